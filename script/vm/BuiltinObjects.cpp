// Builtins on objects: creation, strong and weak reference counts, class
// tests, native constructor and destructor hooks, the live object counter,
// delegates compared as values, profiling and state labels. Null objects are
// left alone by every count routine; all count changes are atomic.
#include "script/vm/BuiltinRoutines.h"

#include "Core/Text/Name.h"
#include "script/vm/ScriptObject.h"
#include "script/vm/ScriptProgram.h"
#include "script/vm/VmJit.h"
#include "script/vm/VmValues.h"

// Pops the class name on top and pushes a new object of that class twice
// (null twice when the program has no such class, or when the object does
// not fit in the allocation budget: then *refused holds the runtime error's
// text); returns the class.
static const DataType* NewObject(NativeFrame* frame, const char** refused)
{
    const DataType* type = frame->program->FindClassByName(Name(frame->ArgWord(0)));
    *refused = type ? frame->ChargeAllocation(type->size) : nullptr;
    void* object = type && !*refused ? AllocScriptObject(type) : nullptr;
    if (!object)
        type = nullptr;
    frame->SetPointer(0, object);
    frame->PushPointer(object);
    return type;
}

const char* VM_CALL BuiltinNew(NativeFrame* frame)
{
    const char* refused;
    NewObject(frame, &refused);
    return refused;
}

const char* VM_CALL BuiltinNewDynamic(NativeFrame* frame)
{
    const char* refused;
    const DataType* type = NewObject(frame, &refused);
    if (!type || type->constructorEntry < 0)
        return refused;
    ScriptProgram* program = frame->program;
    const void* constructor = program->code.data + type->constructorEntry;
    if (program->jit)
        constructor = program->jit->CodeAddress(type->constructorEntry);
    frame->PushPointer(constructor);
    return nullptr;
}

void VM_CALL BuiltinDecWeak(NativeFrame* frame)
{
    void* object = frame->ArgPointer(0);
    if (!object)
        return;
    if (DropWeak(object) || StrongCount(object) == 0)
        frame->SetPointer(0, nullptr);
}

void VM_CALL BuiltinTestWeakNull(NativeFrame* frame)
{
    void* object = frame->ArgPointer(0);
    if (object && StrongCount(object) == 0)
        frame->SetPointer(0, nullptr);
}

void VM_CALL BuiltinDecStrong(NativeFrame* frame)
{
    void* object = frame->ArgPointer(0);
    frame->PushInt(object ? AtomicDecrement(&ObjectHeader(object)->strong) : 1);
}

void VM_CALL BuiltinStrongZero(NativeFrame* frame)
{
    void* object = frame->ArgPointer(0);
    if (object)
        DropWeak(object);
    frame->SetPointer(0, nullptr);
}

void VM_CALL BuiltinAddWeak(NativeFrame* frame)
{
    void* object = frame->ArgPointer(0);
    if (object)
        AtomicIncrement(&ObjectHeader(object)->weak);
}

void VM_CALL BuiltinAddWeakNull(NativeFrame* frame)
{
    void* object = frame->ArgPointer(0);
    if (!object)
        return;
    if (StrongCount(object) == 0)
        frame->SetPointer(0, nullptr);
    else
        AtomicIncrement(&ObjectHeader(object)->weak);
}

void VM_CALL BuiltinAddStrong(NativeFrame* frame)
{
    void* object = frame->ArgPointer(0);
    if (object)
        AtomicIncrement(&ObjectHeader(object)->strong);
}

void VM_CALL BuiltinAddStrongAfterNew(NativeFrame* frame)
{
    void* object = frame->ArgPointer(0);
    if (!object)
        return;
    AtomicIncrement(&ObjectHeader(object)->strong);
    const DataType* type = ObjectClass(object);
    void* module = frame->program ? frame->program->owner : nullptr;
    if (type && module && g_vmHostHooks.objectCreated)
        g_vmHostHooks.objectCreated(module, object, type);
}

// An object without a script virtual table belongs to no class.
static bool IsOfClass(void* object, uint64_t className)
{
    const DataType* type = object ? ObjectClass(object) : nullptr;
    return type && type->IsA(Name(className));
}

void VM_CALL BuiltinConvIsa(NativeFrame* frame)
{
    int32_t result = IsOfClass(frame->ArgPointer(1), frame->ArgWord(0));
    frame->Pop(2);
    frame->PushInt(result);
}

void VM_CALL BuiltinIsaNopop(NativeFrame* frame)
{
    frame->SetWord(0, uint32_t(IsOfClass(frame->ArgPointer(1), frame->ArgWord(0))));
}

// Pops the class name; the object below becomes null unless it passes.
// Returns the object when it passed.
static void* FixObject(NativeFrame* frame, bool mustBeAlive)
{
    uint64_t className = frame->ArgWord(0);
    frame->Pop(1);
    void* object = frame->ArgPointer(0);
    bool passes = object && (!mustBeAlive || StrongCount(object) != 0) && IsOfClass(object, className);
    if (!passes)
        frame->SetPointer(0, nullptr);
    return passes ? object : nullptr;
}

void VM_CALL BuiltinFixWeak(NativeFrame* frame) { FixObject(frame, true); }
void VM_CALL BuiltinFixStrong(NativeFrame* frame) { FixObject(frame, false); }

void VM_CALL BuiltinFixAddWeak(NativeFrame* frame)
{
    if (void* object = FixObject(frame, true))
        AtomicIncrement(&ObjectHeader(object)->weak);
}

void VM_CALL BuiltinFixAddStrong(NativeFrame* frame)
{
    if (void* object = FixObject(frame, false))
        AtomicIncrement(&ObjectHeader(object)->strong);
}

void VM_CALL BuiltinFixWeakRef(NativeFrame* frame)
{
    void** variable = static_cast<void**>(frame->ArgPointer(0));
    if (!variable)
        return;
    void* object = __atomic_load_n(variable, __ATOMIC_ACQUIRE);
    if (!object || StrongCount(object) != 0)
        return;
    // Another thread may fix the same variable: only the one that takes the
    // object out drops its weak reference.
    if (__atomic_compare_exchange_n(variable, &object, nullptr, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        DropWeak(object);
}

// The descriptor of a type index pushed by generated code, null when the
// index is not one of the program's types.
static const DataType* TypeOfIndex(NativeFrame* frame, int32_t index)
{
    const Array<DataType*>& types = frame->program->types;
    return index >= 0 && index < types.count ? types[index] : nullptr;
}

void VM_CALL BuiltinNativeCtor(NativeFrame* frame)
{
    const DataType* type = TypeOfIndex(frame, frame->ArgInt(0));
    frame->Pop(1);
    void* object = frame->ArgPointer(0);
    if (object && type && type->nativeConstructor)
        reinterpret_cast<NativeCreate>(type->nativeConstructor)(object);
}

void VM_CALL BuiltinNativeDtor(NativeFrame* frame)
{
    const DataType* type = TypeOfIndex(frame, frame->ArgInt(0));
    frame->Pop(1);
    void* object = frame->ArgPointer(0);
    if (object && type && type->nativeDestructor)
        reinterpret_cast<NativeDestroy>(type->nativeDestructor)(object);
}

void VM_CALL BuiltinIncobjcounter(NativeFrame* frame) { AtomicIncrement(&frame->runtime->liveObjects); }
void VM_CALL BuiltinDecobjcounter(NativeFrame* frame) { AtomicDecrement(&frame->runtime->liveObjects); }

// Slots 0-1 and 2-3 hold two delegates (object, function word); the result
// replaces them.
static void CompareDelegates(NativeFrame* frame, int32_t whenEqual)
{
    bool equal = frame->ArgWord(0) == frame->ArgWord(2) && frame->ArgWord(1) == frame->ArgWord(3);
    frame->Pop(3);
    frame->SetInt(0, equal ? whenEqual : whenEqual ^ 1);
}

void VM_CALL BuiltinCmpdgEq(NativeFrame* frame) { CompareDelegates(frame, 1); }
void VM_CALL BuiltinCmpdgNe(NativeFrame* frame) { CompareDelegates(frame, 0); }
void VM_CALL BuiltinMarkStrDg(NativeFrame* frame) { frame->SetWord(1, frame->ArgWord(1) | 2); }

static void Profile(NativeFrame* frame, void (*hook)(void*, const String&))
{
    int32_t k = frame->ArgInt(0);
    frame->Pop(1);
    if (frame->owner && hook && k >= 0 && k < frame->runtime->strings.count)
        hook(frame->owner, frame->runtime->strings[k]);
}

void VM_CALL BuiltinProfEnter(NativeFrame* frame) { Profile(frame, g_vmHostHooks.profileEnter); }
void VM_CALL BuiltinProfExit(NativeFrame* frame) { Profile(frame, g_vmHostHooks.profileExit); }

// The function word of a named function: a virtual word for a negative
// index, else its code address (machine code when the program has a JIT).
static uint64_t FunctionWord(ScriptProgram* program, const String& function)
{
    const FunctionRecord* record = program->FindFunction(function);
    int32_t index = record ? record->entry : 0;
    if (index < 0)
        return (uint64_t(uint32_t(-index)) << 2) | 1;
    const void* address = program->code.data + index;
    if (program->jit)
        address = program->jit->CodeAddress(index);
    return uint64_t(reinterpret_cast<uintptr_t>(address));
}

void VM_CALL BuiltinSetstatelabel(NativeFrame* frame)
{
    String function = *frame->ArgString(0);
    Name className(frame->ArgWord(1));
    frame->ReleaseString(0);
    frame->Pop(2);
    ScriptProgram* program = frame->program;
    uint64_t delegate[2] = {uint64_t(reinterpret_cast<uintptr_t>(frame->thisReg)), FunctionWord(program, function)};
    void* target = frame->owner && g_vmHostHooks.stateDelegateTarget ? g_vmHostHooks.stateDelegateTarget(frame->owner) : nullptr;
    if (target) {
        memcpy(target, delegate, sizeof delegate);
        return;
    }
    const DataType* type = program->FindClassByName(className);
    if (type && type->stateDelegateOffset >= 0 && frame->thisReg)
        memcpy(static_cast<uint8_t*>(frame->thisReg) + type->stateDelegateOffset, delegate, sizeof delegate);
}
