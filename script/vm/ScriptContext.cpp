// The context's construction, its calls into script code, objects made and
// destroyed from native code and the debugger queries. Profiling is in
// ScriptContextProfile.cpp.
#include "script/vm/ScriptContext.h"

#include "Core/Diag/Profile.h"
#include "Core/Text/StringBuilder.h"
#include "Core/Threads/Thread.h"
#include "script/vm/BuiltinRoutines.h"
#include "script/vm/DebugDump.h"
#include "script/vm/FrameRelease.h"
#include "script/vm/ScriptObject.h"
#include "script/vm/ScriptProgram.h"
#include "script/vm/ValueText.h"
#include "script/vm/VmJit.h"

#include <cinttypes>
#include <cstring>

static void ForwardError(ScriptContext* context, const String& text) { context->errorDelegate(text); }

static bool ForwardDebugBreak(ScriptContext* context, void*, int32_t* result)
{
    return context->debugBreak(context, result);
}

static bool DefaultDebugBreakHandler(ScriptContext*, ScriptContext* context, int32_t* result)
{
    return context->DefaultDebugBreak(result);
}

static ScriptContext* AsContext(void* owner) { return static_cast<ScriptContext*>(owner); }

// The interpreter reaches a context only through its stack's owner pointer
// and these hooks; the module fills the object-created hook itself.
static void InstallContextHooks()
{
    g_vmHostHooks.profileEnter = [](void* owner, const String& function) {
        const int32_t* key = AsContext(owner)->State().program->data.stringIndex.FindValue(function);
        if (key)
            AsContext(owner)->ProfileEnter(*key);
    };
    g_vmHostHooks.profileExit = [](void* owner, const String& function) {
        const int32_t* key = AsContext(owner)->State().program->data.stringIndex.FindValue(function);
        if (key)
            AsContext(owner)->ProfileExit(*key);
    };
    g_vmHostHooks.stateDelegateTarget = [](void* owner) { return AsContext(owner)->stateDelegateTarget; };
}

ScriptContext::ScriptContext(int32_t slotCount) : stack(VmStack::ContextSlotCount(slotCount))
{
    InstallContextHooks();
    debugBreak.Bind(this, &DefaultDebugBreakHandler);
    stack.owner = this;
    state.BindStack(&stack);
    state.errorCallback.Bind(this, &ForwardError);
    state.debugCallback.Bind(this, &ForwardDebugBreak);
    mutex.Init(true);
}

ScriptContext::~ScriptContext()
{
    if (profileRecords.Count() > 0)
        WriteProfileReport();
    detach(this);
    mutex.Destroy();
}

void ScriptContext::Bind(ScriptProgram* program, int32_t mode, VmJit* machineCode)
{
    state.BindProgram(program);
    vmMode = mode;
    jit = mode == 0 ? machineCode : nullptr;
    state.runMode = RunModeForVmMode(mode);
}

String ScriptContext::GetDisplayName() const
{
    return String::Printf("%s (0x%" PRIxPTR ")", name.CStr(), reinterpret_cast<uintptr_t>(this));
}

void ScriptContext::Send(const String& line) { messageSink(line); }

// Puts the stack pointer and the this register back where a call into
// script code found them, as a return does: a run that stops inside its
// functions (a runtime error) leaves both where it stopped, in the
// interpreter and in machine code alike.
class CallerStackTop {
public:
    explicit CallerStackTop(VmStack& used) : stack(used), sp(used.sp), thisReg(used.thisReg) {}
    ~CallerStackTop()
    {
        stack.sp = sp;
        stack.thisReg = thisReg;
    }
    CallerStackTop(const CallerStackTop&) = delete;
    CallerStackTop& operator=(const CallerStackTop&) = delete;

private:
    VmStack& stack;
    uint8_t* sp;
    void* thisReg;
};

// Runs from a start address with word 0 (halt) as the return address. A call
// made by a native function that script code called runs in the checked
// loop when debugging, so its errors come back to that native. A run that
// stops inside its functions leaves them for good: what their locals own
// is released as their returns would have, before the frames are dropped.
int32_t ScriptContext::RunFrom(const uint32_t* start)
{
    CallerStackTop callerTop(stack);
    int32_t savedMode = state.runMode;
    if (stack.nativeDepth > 0)
        state.runMode |= VmMode_Direct;
    stack.PushPointer(state.program->code.data);
    uint8_t* entrySlot = stack.sp;
    stack.EnterFrame(entrySlot);
    int32_t result = state.Run(start);
    if (result != VmResult_Halt)
        ReleaseFrameLocals(this, entrySlot, result);
    stack.LeaveFrame(entrySlot);
    state.runMode = savedMode;
    return result;
}

// Runs machine code from an address, or from a function's entry word when
// the address is null. A run that a trap stopped inside its functions leaves
// the frames the JIT found in the stack; what their locals own is released
// before the frames are dropped, as RunFrom does.
int32_t ScriptContext::RunMachineCode(int32_t functionIndex, const void* address)
{
    CallerStackTop callerTop(stack);
    int32_t result = address ? jit->Enter(&state, static_cast<const uint32_t*>(address))
                             : jit->CallFunction(&state, functionIndex);
    if (result != VmResult_Halt && stack.stoppedFrames.count > 0) {
        // Destructors run below the frames and may stop machine code again.
        Array<StoppedFrame> frames(static_cast<Array<StoppedFrame>&&>(stack.stoppedFrames));
        stack.stoppedFrames.Resize(0);
        ReleaseStoppedFrames(this, frames);
    }
    return result;
}

int32_t ScriptContext::CallFunctionIndex(int32_t functionIndex)
{
    ProfileScope scope(8, "ScriptContext::CallFunctionIndex");
    if (functionIndex < 0)
        return CallResult_BadIndex;
    if (jit)
        return RunMachineCode(functionIndex, nullptr);
    if (!state.program || functionIndex >= state.program->code.count)
        return CallResult_NotReady;
    return RunFrom(state.program->code.data + functionIndex);
}

int32_t ScriptContext::CallAddress(const void* address)
{
    ProfileScope scope(8, "ScriptContext::CallAddress");
    if (!address)
        return CallResult_NullAddress;
    if (jit)
        return RunMachineCode(-1, address);
    if (!state.program)
        return CallResult_NotReady;
    return RunFrom(static_cast<const uint32_t*>(address));
}

int32_t ScriptContext::Call(const String& function)
{
    ProfileScope scope(9, "ScriptContext::Call");
    if (!state.program || !state.stack)
        return CallResult_NotReady;
    const FunctionRecord* record = state.program->FindFunction(function);
    if (!record || record->entry < 0)
        return CallResult_NoFunction;
    if (jit)
        return RunMachineCode(record->entry, nullptr);
    return RunFrom(state.program->code.data + record->entry);
}

// Runs a method on an object: a negative index is a virtual slot of the
// object's script table, a positive one a function index; else the address.
int32_t ScriptContext::CallOnObject(void* object, int32_t methodIndex, const void* address)
{
    if (methodIndex < 0) {
        const uint64_t* table = ObjectHeader(object)->scriptTable;
        if (!table)
            return CallResult_NoMethod;
        address = reinterpret_cast<const void*>(uintptr_t(table[-int64_t(methodIndex)]));
        if (!address)
            return CallResult_NullTarget;
    }
    void* savedThis = stack.thisReg;
    stack.thisReg = object;
    stack.PushZeros(1);
    int32_t result = methodIndex > 0 ? CallFunctionIndex(methodIndex) : CallAddress(address);
    stack.Pop(1);
    stack.thisReg = savedThis;
    return result;
}

int32_t ScriptContext::CallMethod(const String& method, void* object)
{
    ProfileScope scope(8, "ScriptContext::CallMethod");
    if (!object)
        return CallResult_NullTarget;
    const DataType* type = ObjectClass(object);
    if (!type)
        return CallResult_NoMethod;
    int32_t index = type->FindMethod(method, false);
    if (index == 0)
        return CallResult_NoMethod;
    return CallOnObject(object, index, nullptr);
}

int32_t ScriptContext::CallMethodByIndex(int32_t methodIndex, void* object)
{
    ProfileScope scope(8, "ScriptContext::CallMethodByIndex");
    if (!object)
        return CallResult_NullTarget;
    if (methodIndex == 0)
        return CallResult_NoMethod;
    return CallOnObject(object, methodIndex, nullptr);
}

int32_t ScriptContext::CallMethodByPointer(const ScriptDelegate& delegate)
{
    ProfileScope scope(8, "ScriptContext::CallMethodByPointer");
    void* object = delegate.object;
    if (!object)
        return CallResult_NullTarget;
    const void* target = reinterpret_cast<const void*>(uintptr_t(delegate.function & ~uint64_t(3)));
    if (delegate.function & 1) {
        // Objects from "*NEW" have no script table: nothing to read a slot from.
        const uint64_t* table = ObjectHeader(object)->scriptTable;
        if (!table)
            return CallResult_NullTarget;
        target = reinterpret_cast<const void*>(uintptr_t(table[uint32_t(delegate.function) >> 2]));
    }
    if (!target)
        return CallResult_NullTarget;
    return CallOnObject(object, 0, target);
}

int32_t ScriptContext::RunGlobalFunction(int32_t entry)
{
    if (jit)
        return entry < 0 ? 0 : RunMachineCode(entry, nullptr);
    if (!state.program || !state.stack)
        return CallResult_NotReady;
    if (entry < 0 || entry >= state.program->code.count)
        return 0;
    return RunFrom(state.program->code.data + entry);
}

int32_t ScriptContext::RunGlobalConstructors()
{
    ProfileScope scope(8, "ScriptContext::RunGlobalConstructors");
    if (!state.program)
        return jit ? 0 : CallResult_NotReady;
    state.program->ForgetStringGlobals();
    const Array<int32_t>& files = state.program->globalCtorFiles;
    if (files.count == 0)
        return RunGlobalFunction(state.program->globalCtorEntry);
    // Each file's initialisers start with the budget the host armed, and a
    // file that fails does not keep the next ones from running.
    int64_t steps = stack.stepsLeft;
    int64_t bytes = stack.bytesLeft;
    int32_t result = 0;
    for (int32_t entry : files) {
        stack.stepsLeft = steps;
        stack.bytesLeft = bytes;
        stack.nativeFailure = nullptr;
        int32_t fileResult = RunGlobalFunction(entry);
        if (result == 0)
            result = fileResult;
    }
    return result;
}

int32_t ScriptContext::RunGlobalDestructors()
{
    ProfileScope scope(8, "ScriptContext::RunGlobalDestructors");
    if (!state.program)
        return jit ? 0 : CallResult_NotReady;
    return RunGlobalFunction(state.program->globalDtorEntry);
}

const void* ScriptContext::EntryAddress(int32_t entry) const
{
    if (jit)
        return jit->CodeAddress(entry);
    return state.program->code.data + entry;
}

void* ScriptContext::NewObject(Name className)
{
    ProfileScope scope(8, "ScriptContext::NewObject");
    if (!state.program)
        return nullptr;
    uint8_t* before = stack.sp;
    stack.PushWord(className.value);
    BuiltinNewDynamic(&stack);
    // The builtin leaves the object twice, plus the constructor's address
    // when it has one to run: the depth tells, never the top slot's value.
    if (before - stack.sp == 3 * 8) {
        const void* constructor = stack.ArgPointer(0);
        stack.Pop(1);
        CallAddress(constructor);
    }
    void* object = stack.ArgPointer(0);
    stack.sp = before;
    return object;
}

int32_t ScriptContext::ConstructInPlace(Name className, void* memory)
{
    ProfileScope scope(8, "ScriptContext::ConstructInPlace");
    const DataType* type = state.program && memory ? state.program->FindClassByName(className) : nullptr;
    if (!type) {
        stack.PushPointer(nullptr);
        stack.PushPointer(nullptr);
        stack.Pop(2);
        return 0;
    }
    size_t size = type->size > int32_t(sizeof(ScriptObjectHeader)) ? size_t(type->size) : sizeof(ScriptObjectHeader);
    memset(memory, 0, size);
    ScriptObjectHeader* header = ObjectHeader(memory);
    header->nativeTable = kScriptObjectBaseTable;
    header->weak = 1;
    int32_t result = 0;
    stack.PushPointer(memory);
    stack.PushPointer(memory);
    if (type->constructorEntry >= 0)
        result = CallAddress(EntryAddress(type->constructorEntry));
    stack.Pop(2);
    return result;
}

int32_t ScriptContext::DestroyObject(Name className, void* object)
{
    ProfileScope scope(8, "ScriptContext::DestroyObject");
    const DataType* type = state.program && object ? state.program->FindClassByName(className) : nullptr;
    if (!type || type->destructorEntry < 0)
        return 0;
    stack.PushPointer(object);
    int32_t result = CallFunctionIndex(type->destructorEntry);
    stack.Pop(1);
    return result;
}

void ScriptContext::GetCallStack(Array<String>& lines, int32_t limit)
{
    if (state.program)
        DumpCallStack(state.program, &stack, CodePosition(state.program, stack.currentCode), limit, lines);
}

int32_t ScriptContext::GetCallDepth()
{
    return state.program ? CountFrames(state.program, &stack, CodePosition(state.program, stack.currentCode)) : 0;
}

bool ScriptContext::GetSourcePosition(String* file, int32_t* line)
{
    if (!state.program)
        return false;
    int32_t position = CodePosition(state.program, stack.currentCode);
    const Array<LineRecord>& lines = state.program->lines;
    int32_t found = 0;
    while (found < lines.count && lines[found].position < position)
        found++;
    if (position < 0 || found == lines.count)
        return false;
    if (lines[found].position > position && found > 0)
        found--;
    *file = lines[found].file;
    *line = lines[found].line;
    return true;
}

void ScriptContext::GetGlobals(Array<String>& lines, int32_t depth)
{
    if (!state.program)
        return;
    const ProgramData& data = state.program->data;
    for (int32_t i = 0; i < data.namedGlobals.Count(); i++) {
        const NamedGlobal& global = data.namedGlobals.ValueAt(i);
        if (global.offset < 0 || global.offset >= data.globals.count)
            continue;
        String prefix = String::Printf("%s = ", data.namedGlobals.KeyAt(i).CStr());
        lines.Add(FormatValueLine(prefix, global.type, data.globals.data + global.offset, 0, depth, true));
    }
}

int32_t ScriptContext::LockedArrayOp(const DataType* elementType, ArrayOperation operation, void* array, void* out,
                                     void* argument)
{
    MutexLock lock(&mutex);
    return operation ? operation(elementType, array, out, argument) : 0;
}

bool ScriptContext::DefaultDebugBreak(int32_t*)
{
    Array<String> lines;
    GetCallStack(lines, kCallStackValueLimit);
    Send(String::Printf("debug break in context 0x%" PRIxPTR, reinterpret_cast<uintptr_t>(this)));
    for (const String& line : lines)
        Send(line);
    while (__atomic_load_n(&stack.pauseFlag, __ATOMIC_RELAXED) != 0)
        Thread::Sleep(10);
    return false;
}
