// Generation of the special functions of a type and of the global store and
// destructor list. Every word goes through ScriptProgram::Emit, so the
// combiner shortens the sequences written here.
#include "script/compiler/LifetimeFunctions.h"

#include "script/compiler/CompileContext.h"
#include "script/vm/Builtins.h"
#include "script/vm/Opcodes.h"
#include "script/vm/ScriptProgram.h"

// Slot of the first argument at function entry, counted from the top of the stack. Slot 0 holds
// the return address unless the program targets the JIT. Each push moves the arguments one slot
// further away, which is why the code below uses a + 1 or a + 2 for the same argument.
static int32_t ArgSlot(const ScriptProgram& program) { return program.jitTarget ? 0 : 1; }

static void Op(ScriptProgram& program, uint32_t opcode, int32_t operand = 0) { program.Emit(MakeWord(opcode, operand)); }
static void Builtin(ScriptProgram& program, int32_t index) { program.Emit(MakeWord(Op_bcall, index)); }
static bool Call(ScriptProgram& program, int32_t entry) { return program.EmitBranch(Op_call, entry); }

// A base equal to DataType::Empty() counts as none, so base.type can be read without a further
// test once this returns true.
static bool HasBase(const DataType* type) { return type->base.type && type->base.type != DataType::Empty(); }
static bool IsNative(const DataType* type) { return (type->declarationFlags & kDeclNative) != 0; }
// The live object counter is changed only in this class's constructor and destructor, so a derived
// object is counted when its chain of calls arrives here.
static bool IsObjectClass(const DataType* type)
{
    return type->kind == Kind_Class && type->name == String::StringFromCStr("object");
}

static void Define(ScriptProgram& program, const char* prefix, const DataType* type)
{
    program.MarkLabel(false);
    program.DefineFunction(String::Printf("%s%s", prefix, type->ToString().CStr()), nullptr, String());
}

// The farthest ancestor reached through bases that are classes.
static DataType* FarthestClassAncestor(DataType* type)
{
    // Returns the type itself when it has no class as base; callers compare the result with the
    // type to detect that. For A derived from B derived from object the result is object.
    while (HasBase(type) && type->base.type->kind == Kind_Class)
        type = type->base.type;
    return type;
}

static bool IsCompositeMember(const TypeRef& ref)
{
    int32_t kind = ref.Kind();
    return kind == Kind_Struct || kind == Kind_Class || kind == Kind_StaticArray;
}

// A static array needs its element's vector form: without it the element
// count pushed for the call would stay on the stack.
static bool ElementLacksVectorForm(const DataType* type, bool constructor)
{
    if (type->kind != Kind_StaticArray || !type->element.type)
        return false;
    const DataType* element = type->element.type;
    if (constructor)
        return element->constructorEntry >= 0 && element->vectorConstructorEntry < 0;
    // String elements are exempt because arrays of them are released by a built-in that takes the
    // count itself.
    return element->kind != Kind_String && element->destructorEntry >= 0 && element->vectorDestructorEntry < 0;
}

// Calls the body through a fresh forward label that the function code
// generator resolves at the body's entry.
static bool CallBody(ScriptProgram& program, DataType* type, void* body, bool destructor, Array<PendingBody>* bodies)
{
    // Without a list there is nowhere to record the label, so a type with a script body can only
    // be generated by a caller that passes one.
    if (!bodies)
        return false;
    // Takes the object address off the stack, so the caller must not count that slot in its final
    // ret.
    Op(program, Op_loadthis);
    int32_t label = program.EmitForwardJump(Op_call);
    Op(program, Op_popthis);
    bodies->Add(PendingBody{type, body, label, destructor});
    return true;
}

// The head shared by the vector functions: the entry, and an empty range
// (count 0 at slot a) returns at once without touching memory.
static int32_t BeginVectorFunction(ScriptProgram& program, const char* prefix, const DataType* type, int32_t a)
{
    Define(program, prefix, type);
    int32_t entry = program.CodeLength();
    Op(program, Op_lpush32, a);
    // A nonzero count skips one word, the ret below. That return must therefore stay a single
    // word.
    Op(program, Op_ibnz_p, 1);
    Op(program, Op_ret, 0);
    program.MarkLabel(false);
    return entry;
}

// Address of the last element not yet visited: base + (count - 1) * size.
static void EmitLastElementAddress(ScriptProgram& program, int32_t baseSlot, int32_t countSlot, int32_t size)
{
    Op(program, Op_lpushptr, baseSlot);
    Op(program, Op_lpush32, countSlot);
    Op(program, Op_push_iconst, -1);
    Op(program, Op_iadd);
    Op(program, Op_aadd, size);
}

// Counts the element count at slot a down and loops while it is not zero.
static bool EndCountdownLoop(ScriptProgram& program, int32_t a, int32_t loop)
{
    // The count is changed in the caller's own argument slot and is 0 at the end; the slot itself
    // stays for the caller to drop. The loop body must have removed what it pushed, otherwise slot
    // a would name something else here.
    program.Emit(MakeWord3(Op_liadd_iconst, uint32_t(a), uint32_t(a), -1));
    Op(program, Op_lpush32, a);
    if (!program.EmitBranch(Op_ibnz_p, loop))
        return false;
    Op(program, Op_ret, 0);
    return true;
}

// ---- Constructor ----

static bool ConstructorPrerequisites(DataType* type, ScriptProgram& program, Array<PendingBody>* bodies)
{
    // An entry below 0 means that the function has not been generated.
    auto missing = [](const TypeRef& ref) { return DataType::NeedsConstructor(ref) && ref.type->constructorEntry < 0; };
    if (missing(type->element) && !GenerateConstructor(type->element.type, program, bodies))
        return false;
    // A base class is constructed even when nothing in it needs construction:
    // its constructor counts live objects, which its destructor uncounts.
    bool baseClass = HasBase(type) && type->kind == Kind_Class && type->base.Kind() == Kind_Class;
    if (HasBase(type) && (missing(type->base) || (baseClass && type->base.type->constructorEntry < 0)) &&
        !GenerateConstructor(type->base.type, program, bodies))
        return false;
    for (int32_t i = type->members.count - 1; i >= 0; i--) {
        const TypeRef& ref = type->members[i].type;
        if (IsCompositeMember(ref) && missing(ref) && !GenerateConstructor(ref.type, program, bodies))
            return false;
    }
    return true;
}

// Member constructors walk one working copy of the object address forward.
static bool ConstructMembers(DataType* type, ScriptProgram& program, int32_t a)
{
    int32_t reached = 0;
    for (const TypeMember& member : type->members) {
        const TypeRef& ref = member.type;
        if (!DataType::NeedsConstructor(ref) || (ref.flags & kDeclNative) || ref.type->constructorEntry < 0)
            continue;
        int32_t offset = int32_t(member.offset);
        // Only the distance from the previous member is added. Members at offsets 16 and 40 give
        // steps of 16 and 24. The called constructor leaves its argument on the stack, so the same
        // copy serves the next member.
        program.EmitPushInt(offset - reached);
        Op(program, Op_aadd, 1);
        if (!Call(program, ref.type->constructorEntry))
            return false;
        reached = offset;
    }
    // The copy now points at the last constructed member. The initialiser body and the array code
    // after this need the start of the object, so the copy is replaced. After the pop the original
    // is at slot a again.
    if (reached != 0) {
        Op(program, Op_pop, 1);
        Op(program, Op_lpushptr, a);
    }
    return true;
}

// The head of the constructor up to the virtual table store.
static bool ConstructBaseAndTable(DataType* type, ScriptProgram& program, int32_t a, bool* skipTable)
{
    *skipTable = false;
    // A script type calls its direct base, which in turn handles its own base. A native type runs
    // its native constructor and then goes straight to the farthest class ancestor, passing over
    // the classes between.
    if (!IsNative(type)) {
        if (HasBase(type) && type->base.type->constructorEntry >= 0 && !Call(program, type->base.type->constructorEntry))
            return false;
    } else if (type->nativeConstructor) {
        program.EmitPushInt(type->typeIndex);
        Builtin(program, Builtin_NATIVE_CTOR);
        DataType* ancestor = FarthestClassAncestor(type);
        if (type->kind == Kind_Class && ancestor != type && ancestor->constructorEntry >= 0 &&
            !Call(program, ancestor->constructorEntry))
            return false;
        *skipTable = type->kind == Kind_Struct;
    }
    // Stored after the base constructor, which writes its own table to the same place; the last
    // store must be that of the class being built. A native struct reports skipTable, and the
    // caller then leaves its members to the native constructor as well.
    if (type->kind == Kind_Class && !*skipTable) {
        program.EmitOp(Op_gloadadr, type->virtualTableOffset);
        // Two slots have been pushed since entry, the working copy and the table address, hence a
        // + 2.
        Op(program, Op_lpushptr, a + 2);
        Op(program, Op_pstoreptr_imm, 8);
    }
    return true;
}

// Elements are constructed from the first to the last.
static bool EmitVectorConstructor(DataType* type, ScriptProgram& program, int32_t a)
{
    // Expects the element count on top and the address of the first element below it. A running
    // index is kept on the stack beside the remaining count: the index gives the address, the
    // count ends the loop.
    type->vectorConstructorEntry = BeginVectorFunction(program, "$vctor$", type, a);
    Op(program, Op_push_iconst, 0);
    program.MarkLabel(false);
    // The loop starts after the index push, so that a jump back does not push a second index.
    int32_t loop = program.CodeLength();
    Op(program, Op_lpushptr, a + 2);
    // The base address has just been pushed on top of the index, which is therefore at slot 1.
    Op(program, Op_lpush32, 1);
    Op(program, Op_aadd, type->size);
    if (!Call(program, type->constructorEntry))
        return false;
    Op(program, Op_pop, 1);
    program.Emit(MakeWord3(Op_liadd_iconst, 0, 0, 1));
    program.Emit(MakeWord3(Op_liadd_iconst, uint32_t(a + 1), uint32_t(a + 1), -1));
    Op(program, Op_lpush32, a + 1);
    if (!program.EmitBranch(Op_ibnz_p, loop))
        return false;
    // Drops the index. The count and the base address belong to the caller.
    Op(program, Op_ret, 1);
    return true;
}

// The order is fixed: object counter, base, virtual table, members, initialiser body, array
// elements. The initialiser body can thus rely on a built base, the class's own table and
// constructed members.
static bool EmitConstructor(DataType* type, ScriptProgram& program, Array<PendingBody>* bodies)
{
    int32_t a = ArgSlot(program);
    Define(program, "$ctor$", type);
    int32_t entry = program.CodeLength();
    if (IsObjectClass(type))
        Builtin(program, Builtin_INCOBJCOUNTER);
    Op(program, Op_lpushptr, a);
    bool nativeStruct = false;
    if (!ConstructBaseAndTable(type, program, a, &nativeStruct))
        return false;
    if (!nativeStruct && !ConstructMembers(type, program, a))
        return false;
    // Slots that the final ret must discard. Normally that is the working copy of the address;
    // CallBody consumes it, which leaves 0; an array call leaves the address and the element
    // count, which makes 2.
    int32_t resultCount = 1;
    if (type->initialiserBody) {
        if (!CallBody(program, type, type->initialiserBody, false, bodies))
            return false;
        resultCount = 0;
    }
    if (type->kind == Kind_StaticArray) {
        program.Emit(program.IntConstantWord(type->elementCount));
        if (type->element.type->vectorConstructorEntry >= 0) {
            if (!Call(program, type->element.type->vectorConstructorEntry))
                return false;
            resultCount = 2;
        }
    }
    Op(program, Op_ret, resultCount);
    // Set before the vector form is written, because its loop calls this entry. If the vector form
    // fails, the entry is withdrawn so that the type does not pass for finished.
    type->constructorEntry = entry;
    if (type->kind != Kind_Class && !EmitVectorConstructor(type, program, a)) {
        type->constructorEntry = -1;
        return false;
    }
    return true;
}

bool GenerateConstructor(DataType* type, ScriptProgram& program, Array<PendingBody>* bodies)
{
    if (!type)
        return false;
    // Each type is generated once; further requests find the entry and emit nothing.
    if (type->constructorEntry >= 0)
        return true;
    // The constructors called from this one must come first: a call needs a known entry, and code
    // for another type written midway would land inside this function.
    if (!ConstructorPrerequisites(type, program, bodies))
        return false;
    // The array constructor hands its elements to the element's vector form, so it cannot be built
    // without one. EmitConstructor writes none for classes.
    if (type->kind == Kind_StaticArray &&
        (ElementLacksVectorForm(type, true) || type->element.type->vectorConstructorEntry < 0))
        return false;
    return EmitConstructor(type, program, bodies);
}

// ---- Destructor ----

static bool DestructorPrerequisites(DataType* type, ScriptProgram& program, Array<PendingBody>* bodies)
{
    // A counted pointer does not need the destructor of the type it points to, since that is
    // reached by a virtual call. Stopping here also ends the recursion for a struct that holds a
    // pointer to its own type.
    if (IsCountedKind(type->kind))
        return true;
    auto missing = [](const TypeRef& ref) { return ref.type && ref.type->destructorEntry < 0; };
    const TypeRef& element = type->element;
    if (DataType::NeedsDestructor(element) && element.Kind() != Kind_String && missing(element) &&
        !GenerateDestructorAndCopy(element.type, program, bodies))
        return false;
    if (HasBase(type) && missing(type->base) && !GenerateDestructorAndCopy(type->base.type, program, bodies))
        return false;
    for (int32_t i = type->members.count - 1; i >= 0; i--) {
        const TypeRef& ref = type->members[i].type;
        int32_t kind = ref.Kind();
        bool candidate = IsPointerKind(kind) || kind == Kind_Struct || kind == Kind_Class || kind == Kind_StaticArray ||
                         kind == Kind_DynamicArray;
        if (candidate && DataType::NeedsDestructor(ref) && missing(ref) &&
            !GenerateDestructorAndCopy(ref.type, program, bodies))
            return false;
    }
    return true;
}

// Members from the last to the first, on one working copy of the address.
static bool DestroyMembers(DataType* type, ScriptProgram& program)
{
    int32_t reached = 0;
    for (int32_t i = type->members.count - 1; i >= 0; i--) {
        const TypeMember& member = type->members[i];
        if (!DataType::NeedsDestructor(member.type))
            continue;
        int32_t offset = int32_t(member.offset);
        if (member.type.Kind() == Kind_String) {
            // The steps are negative after the first member. Destroying offsets 40 and then 16
            // adds 40 and then -24, and the code after the loop adds -16 to return to the start of
            // the object.
            program.EmitPushInt(offset - reached);
            Op(program, Op_aadd, 1);
            Builtin(program, Builtin_PDELSTR_NP);
        } else if (member.type.type->destructorEntry >= 0) {
            program.EmitPushInt(offset - reached);
            Op(program, Op_aadd, 1);
            if (!Call(program, member.type.type->destructorEntry))
                return false;
        } else {
            // Nothing was emitted for this member, so reached must keep the offset at which the
            // working copy really stands.
            continue;
        }
        reached = offset;
    }
    // The tail of the destructor (a native class's destructor) takes the
    // object's address from the stack again.
    if (reached != 0) {
        program.EmitPushInt(-reached);
        Op(program, Op_aadd, 1);
    }
    return true;
}

// The release of the value itself by kind; *held is the count left for ret.
static bool DestroyByKind(DataType* type, ScriptProgram& program, int32_t* held)
{
    *held = 0;
    switch (type->kind) {
    case Kind_WeakPointer:
        // Slot 0 is the working copy of the pointer's address. It is duplicated to load the value,
        // and the final store uses up the original, so held stays 0.
        Op(program, Op_lpushptr, 0);
        Op(program, Op_ploadptr_imm, 0);
        Builtin(program, Builtin_DEC_WEAK);
        Op(program, Op_lswapptr);
        Op(program, Op_pstoreptr_imm, 0);
        return true;
    case Kind_StrongPointer: {
        Op(program, Op_lpushptr, 0);
        Op(program, Op_ploadptr_imm, 0);
        Builtin(program, Builtin_DEC_STRONG);
        // The object's virtual destructor runs only when the count reached 0.
        int32_t alive = program.EmitForwardJump(Op_ibnz_p);
        Op(program, Op_pushthis);
        Op(program, Op_loadthis_imm, 1);
        Op(program, Op_pushthis);
        // Dispatch goes through virtual table entry 0, so this code contains nothing specific to
        // the class pointed to and can be shared among strong pointer types.
        Op(program, Op_vcall, 0);
        Op(program, Op_popthis);
        Op(program, Op_popthis);
        Builtin(program, Builtin_STRONG_ZERO);
        if (!program.ResolveLabel(alive))
            return false;
        Op(program, Op_lswapptr);
        Op(program, Op_pstoreptr_imm, 0);
        return true;
    }
    case Kind_DynamicArray: {
        int32_t reset = program.FindNativeCStr("__da_reset");
        if (reset < 0)
            return false;
        // The working copy becomes the object of the native call and is gone from the stack
        // afterwards, so held stays 0 here too.
        Op(program, Op_loadthis);
        program.EmitPushInt(type->element.type->typeIndex);
        Op(program, Op_nmcall, reset);
        Op(program, Op_pop, 1);
        Op(program, Op_popthis);
        return true;
    }
    case Kind_StaticArray:
        program.Emit(program.IntConstantWord(type->elementCount));
        if (type->element.Kind() == Kind_String) {
            Builtin(program, Builtin_VDELSTR);
            return true;
        }
        if (type->element.type->vectorDestructorEntry >= 0) {
            *held = 2;
            return Call(program, type->element.type->vectorDestructorEntry);
        }
        return true;
    // Nothing to release beyond the members; the working copy is still on the stack, so ret must
    // drop one slot.
    default:
        *held = 1;
        return true;
    }
}

// Elements are destroyed from the last to the first.
static bool EmitVectorDestructor(DataType* type, ScriptProgram& program, int32_t a)
{
    type->vectorDestructorEntry = BeginVectorFunction(program, "$vdtor$", type, a);
    int32_t loop = program.CodeLength();
    // The count is at slot a on entry, but is read after the base address has been pushed, so both
    // arguments are a + 1.
    EmitLastElementAddress(program, a + 1, a + 1, type->size);
    if (!Call(program, type->destructorEntry))
        return false;
    Op(program, Op_pop, 1);
    return EndCountdownLoop(program, a, loop);
}

static bool EmitDestructorTail(DataType* type, ScriptProgram& program, int32_t held)
{
    if (IsNative(type) && type->nativeDestructor) {
        program.EmitPushInt(type->typeIndex);
        Builtin(program, Builtin_NATIVE_DTOR);
        DataType* ancestor = FarthestClassAncestor(type);
        // Native classes reach the farthest ancestor by a direct call, as in the constructor. They
        // are therefore left out of the jump to the base below.
        if (type->kind == Kind_Class && ancestor != type && ancestor->destructorEntry >= 0 &&
            !Call(program, ancestor->destructorEntry))
            return false;
    }
    if (IsObjectClass(type))
        Builtin(program, Builtin_DECOBJCOUNTER);
    // Once the working copy is popped, the stack looks exactly as it did on entry, with the return
    // address and the object address in place. That is what lets the base be entered by a jump
    // instead of a call.
    if (HasBase(type) && !IsNative(type) && type->base.type->destructorEntry >= 0) {
        // The base destructor finishes and returns to this one's caller.
        Op(program, Op_pop, 1);
        return program.EmitBranch(Op_br, type->base.type->destructorEntry);
    }
    Op(program, Op_ret, held);
    return true;
}

static bool EmitDestructor(DataType* type, ScriptProgram& program, Array<PendingBody>* bodies)
{
    int32_t a = ArgSlot(program);
    Define(program, "$dtor$", type);
    int32_t entry = program.CodeLength();
    if (type->kind == Kind_Class) {
        // Virtual calls made while destroying dispatch to this class's methods.
        program.EmitOp(Op_gloadadr, type->virtualTableOffset);
        Op(program, Op_lpushptr, a + 1);
        Op(program, Op_pstoreptr_imm, 8);
    }
    // Runs before the members are destroyed, so the script body still sees them intact. CallBody
    // uses up the address pushed for it, and a fresh working copy follows.
    if (type->destructorBody) {
        Op(program, Op_lpushptr, a);
        if (!CallBody(program, type, type->destructorBody, true, bodies))
            return false;
    }
    Op(program, Op_lpushptr, a);
    int32_t held = 0;
    if (!DestroyMembers(type, program) || !DestroyByKind(type, program, &held) || !EmitDestructorTail(type, program, held))
        return false;
    // The vector form calls this entry, so it is set first and withdrawn if the vector form fails.
    type->destructorEntry = entry;
    if (type->kind == Kind_Class)
        return true;
    if (!EmitVectorDestructor(type, program, a)) {
        type->destructorEntry = -1;
        return false;
    }
    if (IsCountedKind(type->kind)) {
        // The first pointer type of either sort leaves its two entries here, and
        // GenerateDestructorAndCopy gives them to later pointer types.
        int32_t* pair = program.pointerDestructors[type->kind == Kind_StrongPointer ? 1 : 0];
        pair[0] = type->destructorEntry;
        pair[1] = type->vectorDestructorEntry;
    }
    return true;
}

// ---- Copy ----

static void EmitMemberAddress(ScriptProgram& program, int32_t slot, int32_t offset)
{
    Op(program, Op_lpushptr, slot);
    if (offset != 0)
        Op(program, Op_aadd_iconst, offset);
}

static void FlushRun(ScriptProgram& program, int32_t a, int32_t start, int32_t* length)
{
    if (*length == 0)
        return;
    // The source is at slot a + 1 and the destination at slot a. Pushing the source address moves
    // the destination to a + 1, so the same slot number serves both lines.
    EmitMemberAddress(program, a + 1, start);
    EmitMemberAddress(program, a + 1, start);
    Op(program, Op_pcopy, *length);
    *length = 0;
}

// Plain members are copied as raw bytes, adjacent ones merged into one run.
static bool CopyMembers(DataType* type, ScriptProgram& program, int32_t a)
{
    int32_t runStart = 0;
    int32_t runLength = 0;
    for (const TypeMember& member : type->members) {
        int32_t offset = int32_t(member.offset);
        const TypeRef& ref = member.type;
        // Members at offset 0 with 4 bytes, 4 with 4 bytes and 8 with 8 bytes become one copy of
        // 16 bytes. With a gap, such as 1 byte at offset 0 followed by a member at 4, the run is
        // written out and a new one starts. A reference counts as 8 bytes, whatever the size of
        // its type.
        if (!DataType::NeedsDestructor(ref)) {
            int32_t length = ref.IsReference() ? 8 : ref.Size();
            if (runLength > 0 && offset == runStart + runLength) {
                runLength += length;
                continue;
            }
            FlushRun(program, a, runStart, &runLength);
            runStart = offset;
            runLength = length;
            continue;
        }
        FlushRun(program, a, runStart, &runLength);
        EmitMemberAddress(program, a + 1, offset);
        // The copy function of a pointer type takes the pointer's value as its source, not the
        // address where it is stored.
        if (IsPointerKind(ref.Kind()))
            Op(program, Op_ploadptr_imm, 0);
        EmitMemberAddress(program, a + 1, offset);
        if (ref.Kind() == Kind_String) {
            // The routine leaves the source address on top; without this pop
            // the final ret would take it for the return address.
            Builtin(program, Builtin_PCOPYSTR);
            Op(program, Op_pop, 1);
        } else {
            if (ref.type->copyEntry < 0 || !Call(program, ref.type->copyEntry))
                return false;
            // Copy functions leave source and destination on the stack.
            Op(program, Op_pop, 2);
        }
    }
    FlushRun(program, a, runStart, &runLength);
    return true;
}

static bool CopyByKind(DataType* type, ScriptProgram& program, int32_t a)
{
    switch (type->kind) {
    case Kind_WeakPointer:
    case Kind_StrongPointer: {
        bool strong = type->kind == Kind_StrongPointer;
        const DataType* target = type->element.type;
        // The new reference is taken before the old one is released. If a pointer is assigned to
        // itself with a strong count of 1, the count goes to 2 and back to 1, and the object
        // survives.
        Op(program, Op_lpushptr, a + 1);
        program.EmitPushULong(target ? target->className.value : 0, true);
        Builtin(program, strong ? Builtin_FIX_ADD_STRONG : Builtin_FIX_ADD_WEAK);
        Op(program, Op_lpushptr, a + 1);
        // The destructor releases the destination's old value.
        if (!Call(program, type->destructorEntry))
            return false;
        // The destination address left over from the destructor call is used up by this store,
        // together with the new pointer value.
        Op(program, Op_pstoreptr_imm, 0);
        return true;
    }
    case Kind_DynamicArray: {
        int32_t assign = program.FindNativeCStr("__da_assign");
        if (assign < 0)
            return false;
        Op(program, Op_lpushptr, a + 1);
        Op(program, Op_lpushptr, a + 1);
        // Consumes the destination address. The source stays on the stack as an argument and is
        // dropped by the last pop, after the type index.
        Op(program, Op_loadthis);
        program.EmitPushInt(type->element.type->typeIndex);
        Op(program, Op_nmcall, assign);
        Op(program, Op_pop, 1);
        Op(program, Op_popthis);
        Op(program, Op_pop, 1);
        return true;
    }
    case Kind_StaticArray:
        if (type->element.Kind() == Kind_String) {
            Op(program, Op_lpushptr, a + 1);
            Op(program, Op_lpushptr, a + 1);
            program.Emit(program.IntConstantWord(type->elementCount));
            Builtin(program, Builtin_VCOPYSTR);
        } else if (type->element.type->vectorCopyEntry >= 0) {
            Op(program, Op_lpushptr, a + 1);
            Op(program, Op_lpushptr, a + 1);
            program.Emit(program.IntConstantWord(type->elementCount));
            if (!Call(program, type->element.type->vectorCopyEntry))
                return false;
            // The count and both addresses remain after the call.
            Op(program, Op_pop, 3);
        }
        return true;
    default:
        return true;
    }
}

// Elements are copied from the last to the first.
static bool EmitVectorCopy(DataType* type, ScriptProgram& program, int32_t a)
{
    // Expects the count on top, then the destination, then the source. The source element's
    // address is pushed first, which shifts the other slots by one, so the destination is read
    // from a + 2 in the second address computation.
    type->vectorCopyEntry = BeginVectorFunction(program, "$vcopy$", type, a);
    int32_t loop = program.CodeLength();
    EmitLastElementAddress(program, a + 2, a + 1, type->size);
    if (IsPointerKind(type->kind))
        Op(program, Op_ploadptr_imm, 0);
    EmitLastElementAddress(program, a + 2, a + 2, type->size);
    if (!Call(program, type->copyEntry))
        return false;
    Op(program, Op_pop, 2);
    return EndCountdownLoop(program, a, loop);
}

static bool EmitCopy(DataType* type, ScriptProgram& program)
{
    int32_t a = ArgSlot(program);
    Define(program, "$copy$", type);
    int32_t entry = program.CodeLength();
    // An entry that is already set is kept: this code is still written, but the vector form calls
    // the earlier entry. Only an entry set here is withdrawn on failure.
    bool ownEntry = type->copyEntry < 0;
    if (ownEntry)
        type->copyEntry = entry;
    const DataType* base = HasBase(type) ? type->base.type : nullptr;
    bool done = true;
    // The base part is copied before the type's own members, with the same two addresses.
    if (base && base->copyEntry >= 0) {
        Op(program, Op_lpushptr, a + 1);
        Op(program, Op_lpushptr, a + 1);
        done = Call(program, base->copyEntry);
        Op(program, Op_pop, 2);
    }
    done = done && CopyMembers(type, program, a) && CopyByKind(type, program, a);
    Op(program, Op_ret, 0);
    done = done && EmitVectorCopy(type, program, a);
    if (!done && ownEntry)
        type->copyEntry = -1;
    return done;
}

bool GenerateDestructorAndCopy(DataType* type, ScriptProgram& program, Array<PendingBody>* bodies)
{
    if (!type)
        return false;
    // Raw pointers and strings get no functions; strings are handled by built-ins wherever they
    // occur.
    if (type->destructorEntry >= 0 || type->kind == Kind_RawPointer || type->kind == Kind_String)
        return true;
    if (!DestructorPrerequisites(type, program, bodies))
        return false;
    if (ElementLacksVectorForm(type, false))
        return false;
    // Checked before code is written: the array's copy function relies on the element's vector
    // copy just as its destructor relies on the vector destructor.
    if (type->kind == Kind_StaticArray && type->element.Kind() != Kind_String && DataType::NeedsDestructor(type->element) &&
        type->element.type->vectorCopyEntry < 0)
        return false;
    // Destructors are shared among pointer types of one sort, but the copy function has the
    // target's class name built in and is written for each type.
    if (IsCountedKind(type->kind)) {
        const int32_t* pair = program.pointerDestructors[type->kind == Kind_StrongPointer ? 1 : 0];
        if (pair[0] >= 0) {
            type->destructorEntry = pair[0];
            type->vectorDestructorEntry = pair[1];
            return EmitCopy(type, program);
        }
    }
    if (!EmitDestructor(type, program, bodies))
        return false;
    // Classes get a destructor only, neither a copy function nor vector forms.
    if (type->kind == Kind_Class)
        return true;
    return EmitCopy(type, program);
}

// ---- Globals ----

bool EmitStoreGlobal(CompileContext& context, const AstNode* node, DataType* type, int32_t offset)
{
    ScriptProgram& program = context.program;
    int32_t kind = type ? type->kind : Kind_Void;
    // An enum is stored like the integer kind that underlies it.
    if (kind == Kind_Enum)
        kind = TypeRef(type).BaseKind();
    // The value on the stack occupies whole slots of 8 bytes; a struct of 20 bytes takes 3.
    int32_t slots = type ? (type->size + 7) / 8 : 0;
    switch (kind) {
    case Kind_WeakPointer:
    case Kind_StrongPointer:
        // Pointer functions carry no body, so they can be made here on demand.
        if (!GenerateDestructorAndCopy(type, program))
            return false;
        program.EmitOp(Op_gloadadr, offset);
        // The copy takes a reference for the global and the destructor then gives up the one held
        // by the temporary, so the count ends up higher by none or by the temporary's own share
        // moved over.
        if (!Call(program, type->copyEntry))
            return false;
        Op(program, Op_pop, 1);
        Op(program, Op_lpushadr, 0);
        if (!Call(program, type->destructorEntry))
            return false;
        // Removes the temporary's address and the temporary itself.
        Op(program, Op_pop, 2);
        return true;
    case Kind_ArrayRef:
        Op(program, Op_lpushadr, 0);
        program.EmitOp(Op_gloadadr, offset);
        Op(program, Op_pcopy, type->size);
        Op(program, Op_pop, 2);
        return true;
    case Kind_Struct:
        Op(program, Op_lpushadr, 0);
        program.EmitOp(Op_gloadadr, offset);
        if (type->copyEntry < 0) {
            // The raw copy uses up both addresses, so only the value's slots are left. The copy
            // function below leaves the addresses too, hence slots + 2: for 20 bytes that is 3
            // here and 5 there.
            Op(program, Op_pcopy, type->size);
            Op(program, Op_pop, slots);
            return true;
        }
        if (!Call(program, type->copyEntry))
            return false;
        Op(program, Op_pop, slots + 2);
        return true;
    case Kind_String:
        program.EmitPushInt(offset);
        Builtin(program, Builtin_GSTRSTORE);
        return true;
    default:
        if (kind >= Kind_Bool && kind <= Kind_FunctionPointer) {
            program.EmitOp(AccessOpcode(kind, Access_GlobalStore), offset);
            return true;
        }
        return context.Error(node, "unsupported type for global copy");
    }
}

// Because words are added at the front, the global registered last is destroyed first.
bool AddGlobalDestructor(ScriptProgram& program, const DataType* type, int32_t offset)
{
    if (!type)
        return true;
    int32_t low = offset & 0xFFFF;
    // Splits an offset too large for the 24-bit operand. For 20000000 low is 11520 and high is
    // 305, as 305 * 65536 + 11520 gives the offset back. Low is never negative, so for a negative
    // offset high carries the sign and the division is exact.
    int32_t high = int32_t((int64_t(offset) - low) / 65536);
    bool fits = FitsSigned24(offset);
    // Words go in at the front, so each sequence is pushed last word first.
    if (type->kind == Kind_String) {
        program.PushDestructorWord(MakeWord(Op_bcall, Builtin_GDELSTR));
        if (fits) {
            program.PushDestructorWord(MakeWord(Op_push_iconst, offset));
            return true;
        }
        program.PushDestructorWord(MakeWord(Op_iadd, 0));
        // When run, low is pushed first and high second, so the shift applies to high before the
        // two are added.
        program.PushDestructorWord(MakeWord(Op_ishl_iconst, 16));
        program.PushDestructorWord(MakeWord(Op_push_iconst, high));
        program.PushDestructorWord(MakeWord(Op_push_iconst, low));
        return true;
    }
    // A type without a destructor needs no entry in the list, which counts as success.
    if (type->destructorEntry < 0)
        return true;
    // When run, this drops the global's address that the destructor leaves on the stack.
    program.PushDestructorWord(MakeWord(Op_pop, 1));
    program.PushDestructorCall(type->destructorEntry);
    if (fits) {
        program.PushDestructorWord(MakeWord(Op_gloadadr, offset));
        return true;
    }
    program.PushDestructorWord(MakeWord(Op_aaddh_iconst, high));
    program.PushDestructorWord(MakeWord(Op_gloadadr, low));
    return true;
}

// No address is pushed for the call and nothing is popped after it, so the function at entry must
// take no arguments and leave the stack as it found it.
void AddGlobalDestructorCall(ScriptProgram& program, int32_t entry) { program.PushDestructorCall(entry); }
