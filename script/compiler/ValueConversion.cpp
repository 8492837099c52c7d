/*
 * Turns a request to convert the top value into code words plus a matching change of the
 * compile-time type stack. EmitConvert tries its rules in a fixed order: const and identity
 * checks, then SpecialCases, then either ConvertOther or a single word from kConversionTable.
 * Pairs without a rule end in CannotConvert, so the caller gets the error's result as its own.
 * Emitted code and type stack have to stay in step, which is the work of FinishAs and RetypeTop.
 * EmitArrayRefToDynamicArray also serves callers directly and leaves the type entry to them.
 */
#include "script/compiler/ValueConversion.h"

#include "script/compiler/AstNode.h"
#include "script/compiler/CompileContext.h"
#include "script/vm/Builtins.h"
#include "script/vm/Opcodes.h"

// Marks a forbidden pair. EmitConvert compares the entry with it before emitting, so the halt word
// itself never reaches the program from the table.
static constexpr uint32_t X = Op_halt;
// Marks a pair whose bits already serve as the target: no word is emitted, but the type entry
// still changes.
static constexpr uint32_t N = kNopWord;
// Or-ed onto an entry whose conversion can lose information. N | L, as for uint to int, emits
// nothing and still warns when the conversion is implicit.
static constexpr uint32_t L = kConversionPrecisionMark;
static constexpr uint32_t B(int32_t builtin) { return AccessBuiltin(uint32_t(builtin)); }

// Rows: target class, columns: source class (bool, char, int, uint, long,
// ulong, float, double, name, string, null).
static const uint32_t kConversionTable[11][11] = {
    {N, Op_icmpnz, Op_icmpnz, Op_icmpnz, B(Builtin_LCMPNZ), B(Builtin_LCMPNZ), Op_fcmpnz, Op_dcmpnz, B(Builtin_LCMPNZ),
     B(Builtin_CONV_STOBOOL), X},
    {N, N, N, N | L, B(Builtin_CONV_LTOI) | L, B(Builtin_CONV_LTOI) | L, Op_conv_ftoi | L, Op_conv_dtoi | L, X, X, X},
    {N, N, N, N | L, B(Builtin_CONV_LTOI) | L, B(Builtin_CONV_LTOI) | L, Op_conv_ftoi | L, Op_conv_dtoi | L, X, X, X},
    {N, N, N, N, B(Builtin_CONV_LTOI) | L, B(Builtin_CONV_LTOI) | L, Op_conv_ftoui | L, Op_conv_dtoui | L, X, X, X},
    {B(Builtin_CONV_ITOL), B(Builtin_CONV_ITOL), B(Builtin_CONV_ITOL), B(Builtin_CONV_UITOL), N, N | L,
     B(Builtin_CONV_FTOL) | L, B(Builtin_CONV_DTOL) | L, X, X, X},
    {B(Builtin_CONV_ITOL), B(Builtin_CONV_ITOL), B(Builtin_CONV_ITOL), B(Builtin_CONV_UITOL), N, N,
     B(Builtin_CONV_FTOUL) | L, B(Builtin_CONV_DTOUL) | L, X, X, X},
    {Op_conv_itof, Op_conv_itof | L, Op_conv_itof | L, Op_conv_uitof | L, B(Builtin_CONV_LTOF) | L,
     B(Builtin_CONV_ULTOF) | L, N, Op_conv_dtof | L, X, X, X},
    {Op_conv_itod, Op_conv_itod, Op_conv_itod, Op_conv_uitod, B(Builtin_CONV_LTOD) | L, B(Builtin_CONV_ULTOD) | L,
     Op_conv_ftod, N, X, X, X},
    {X, X, X, X, X, X, X, X, N, B(Builtin_CONV_STON), X},
    {X, B(Builtin_CONV_CTOS), B(Builtin_CONV_ITOS), B(Builtin_CONV_UITOS), B(Builtin_CONV_LTOS), B(Builtin_CONV_ULTOS),
     B(Builtin_CONV_FTOS), B(Builtin_CONV_DTOS), B(Builtin_CONV_NTOS), N, X},
    {X, X, X, X, X, X, X, X, X, X, N},
};

// The result doubles as row or column index of kConversionTable. The small integer kinds share
// Conv_Int with int itself; kinds without a case become Conv_Other, one past the last table index,
// which EmitConvert must route to ConvertOther.
int32_t ConversionClassOf(int32_t kind)
{
    switch (kind) {
    case Kind_Bool:
        return Conv_Bool;
    case Kind_Char:
        return Conv_Char;
    case Kind_Byte:
    case Kind_SByte:
    case Kind_Short:
    case Kind_UShort:
    case Kind_Int:
        return Conv_Int;
    case Kind_UInt:
        return Conv_UInt;
    case Kind_Long:
        return Conv_Long;
    case Kind_ULong:
        return Conv_ULong;
    case Kind_Float:
        return Conv_Float;
    case Kind_Double:
        return Conv_Double;
    case Kind_Name:
        return Conv_Name;
    case Kind_String:
        return Conv_String;
    case Kind_Null:
        return Conv_Null;
    default:
        return Conv_Other;
    }
}

// Bounds are checked against Conv_Null (10), so Conv_Other (11) yields X instead of an index
// beyond the table. Target Conv_Int (2) with source Conv_Float (6) gives Op_conv_ftoi with the
// precision mark set.
uint32_t ConversionEntry(int32_t targetClass, int32_t sourceClass)
{
    if (targetClass < 0 || targetClass > Conv_Null || sourceClass < 0 || sourceClass > Conv_Null)
        return X;
    return kConversionTable[targetClass][sourceClass];
}

static bool CannotConvert(CompileContext& context, const AstNode* node, const TypeRef& source, const TypeRef& target)
{
    String message = String::Printf("cannot convert from %s to %s", source.ToString().CStr(), target.ToString().CStr());
    return context.Error(node, message.CStr());
}

// Overwrites the type entry and emits nothing, for code that has already put the value in its new
// form. An empty type stack is left alone.
static void RetypeTop(CompileContext& context, const TypeRef& type)
{
    if (context.TempCount() > 0)
        context.TopTemp() = type;
}

// Step shared by the value conversions: the top becomes const t.
static bool FinishAs(CompileContext& context, const TypeRef& target)
{
    // The entry is popped and pushed rather than overwritten, so a target that takes more slots
    // than the source is counted; the null to delegate rule depends on that.
    if (context.TempCount() > 0)
        context.PopTemp(true);
    context.PushTemp(target.Const());
    return true;
}

// Only unsigned byte elements qualify. An array ref without an element type is tested for first
// and gives false.
static bool IsByteArrayRef(const DataType* type)
{
    return type->kind == Kind_ArrayRef && type->element.type && type->element.type->kind == Kind_Byte;
}

static void Emit(CompileContext& context, uint32_t opcode, int32_t operand = 0) { context.program.Emit(MakeWord(opcode, operand)); }

// The value {address, count} of a static array as an array ref.
static void EmitStaticArrayAsRef(CompileContext& context, const DataType* array)
{
    // The address is copied to the top, then the count is stored over the slot that held the
    // original address. The address thus ends on top with the count below it, the order the array
    // ref to bool rule counts on.
    Emit(context, Op_lpushptr, 0);
    context.program.EmitPushInt(array->elementCount);
    Emit(context, Op_lstore32, 2);
}

// The size of 16 covers an 8-byte address slot and an 8-byte count slot. Callers use the pointer
// that AddType returns.
static DataType* ArrayRefOf(ScriptProgram& program, const TypeRef& element)
{
    DataType* type = DataType::New();
    type->kind = Kind_ArrayRef;
    type->element = element;
    type->size = 16;
    type->alignment = 8;
    return program.AddType(type);
}

// Calls the destructor on the value at the given slot and then drops the pushed address, so the
// stack is as deep afterwards as before. The caller must have checked that destructorEntry is not
// negative.
static bool ReleaseSource(CompileContext& context, const DataType* source, int32_t slot)
{
    Emit(context, Op_lpushadr, slot);
    if (!context.program.EmitBranch(Op_call, source->destructorEntry))
        return false;
    Emit(context, Op_pop, 1);
    return true;
}

// A pointer to bool: the 0 or 1 replaces the pointer, whose reference is
// released when the value owned one.
static bool PointerToBool(CompileContext& context, const TypeRef& source)
{
    bool owned = source.Kind() != Kind_RawPointer && !(source.flags & kTypeBorrowed);
    if (context.TempCount() > 0)
        context.TopTemp().flags |= kTypeBorrowed;
    // The test leaves the pointer in place and puts its result above it. The pointer is therefore
    // at slot 1 for the release, the result is then moved down from slot 0 to slot 1, and one pop
    // leaves just the result.
    Emit(context, Op_pcmpnz);
    if (owned && source.type->destructorEntry >= 0 && !ReleaseSource(context, source.type, 1))
        return false;
    context.program.Emit(MakeWord2(Op_lmove32, 1, 0));
    Emit(context, Op_pop, 1);
    return true;
}

// When the element types are assignable at compile time, no check is emitted. Otherwise the
// target's class name is pushed and a builtin decides at run time. The type entry is replaced at
// the end in both cases.
static bool PointerCast(CompileContext& context, const TypeRef& source, const TypeRef& target)
{
    ScriptProgram& program = context.program;
    const DataType* s = source.type;
    const DataType* t = target.type;
    bool isStatic = TypeRef::CanAssign(t->element, s->element, false, false);
    bool owning = s->kind != Kind_RawPointer && !(source.flags & kTypeBorrowed);
    // A change of pointer kind gives up the reference the source owned, so the result is marked
    // borrowed below. A caller that needs its own reference has to add one, as
    // GenerateInitialValue does.
    if (owning && s->kind != t->kind) {
        if (s->destructorEntry >= 0 && !ReleaseSource(context, s, 0))
            return false;
        owning = false;
    }
    if (!isStatic) {
        uint64_t name = t->element.type ? t->element.type->className.value : 0;
        program.EmitPushULong(name, true);
        if (owning && s->destructorEntry >= 0) {
            // A failed cast gives null and releases the reference.
            program.Emit(MakeWord(Op_bcall, Builtin_ISA_NOPOP));
            int32_t passed = program.EmitForwardJump(Op_ibnz_p);
            Emit(context, Op_lpushadr, 0);
            if (!program.EmitBranch(Op_call, s->destructorEntry))
                return false;
            // Two slots go, the pushed address and the released pointer, and one null slot comes
            // back. Both paths therefore reach the label with the same stack depth.
            Emit(context, Op_pop, 2);
            Emit(context, Op_pushz_raw, 1);
            if (!program.ResolveLabel(passed))
                return false;
        } else {
            program.Emit(MakeWord(Op_bcall, t->kind == Kind_StrongPointer ? Builtin_FIX_STRONG : Builtin_FIX_WEAK));
        }
    }
    RetypeTop(context, TypeRef(target.type, target.flags | (owning ? 0 : kTypeBorrowed)));
    return true;
}

static bool ArrayConversion(CompileContext& context, const AstNode* node, const TypeRef& source, const TypeRef& target)
{
    const DataType* s = source.type;
    const DataType* t = target.type;
    bool matches = s->element.type && t->element.type && t->element.type->Matches(s->element.type);
    // This branch comes before the const check because it makes a new array: elements copied out
    // of a const source may be writable in the result.
    if (t->kind == Kind_DynamicArray && matches && (s->kind == Kind_StaticArray || s->kind == Kind_ArrayRef)) {
        if (s->kind == Kind_StaticArray) {
            EmitStaticArrayAsRef(context, s);
            // EmitArrayRefToDynamicArray refuses a top entry that is not an array ref, so the
            // static array has to be retyped before the call.
            RetypeTop(context, TypeRef(ArrayRefOf(context.program, t->element)));
        }
        if (!EmitArrayRefToDynamicArray(context, target))
            return CannotConvert(context, node, source, target);
        RetypeTop(context, target);
        return true;
    }
    // An array ref shares its elements with the source. Const may be added, as from int to const
    // int elements, but not dropped.
    bool constOk = t->element.IsConst() || !s->element.IsConst();
    if (t->kind == Kind_ArrayRef && matches && constOk && (s->kind == Kind_StaticArray || s->kind == Kind_ArrayRef)) {
        if (s->kind == Kind_StaticArray) {
            EmitStaticArrayAsRef(context, s);
            RetypeTop(context, target.RemoveReference());
        }
        return true;
    }
    return CannotConvert(context, node, source, target);
}

// Pointers, arrays, callables and the enum cases the table does not cover.
static bool ConvertOther(CompileContext& context, const AstNode* node, const TypeRef& source, const TypeRef& target)
{
    const DataType* s = source.type;
    const DataType* t = target.type;
    if (t->kind == Kind_Bool && (s->kind == Kind_FunctionPointer || s->kind == Kind_Delegate)) {
        // A delegate takes one slot more than a function pointer; the upper one is dropped so that
        // the test runs on a single slot.
        if (s->kind == Kind_Delegate)
            Emit(context, Op_pop, 1);
        Emit(context, Op_conv_ptob);
        return true;
    }
    if (t->kind == Kind_FunctionPointer && s->kind == Kind_FunctionPointer && !IsMethodPointer(source))
        return TypeRef::CanAssign(target, source, false, false) || CannotConvert(context, node, source, target);
    if (t->kind == Kind_Delegate && IsMethodPointer(source))
        return TypeRef::CanAssign(target, source, false, false) || CannotConvert(context, node, source, target);
    if (IsPointerKind(t->kind) && IsPointerKind(s->kind))
        return PointerCast(context, source, target);
    if (t->kind == Kind_Bool && s->kind == Kind_ArrayRef) {
        // The address on top is dropped and the count below it is tested, so an array ref of zero
        // elements converts to false.
        Emit(context, Op_pop, 1);
        Emit(context, Op_icmpnz);
        return FinishAs(context, TypeRef(context.program.BuiltinType(Kind_Bool)));
    }
    if ((t->kind == Kind_DynamicArray || t->kind == Kind_ArrayRef) && IsArrayKind(s->kind))
        return ArrayConversion(context, node, source, target);
    return CannotConvert(context, node, source, target);
}

// Steps before the table: true with *handled set when the rule decided.
static bool SpecialCases(CompileContext& context, const TypeRef& source, const TypeRef& target, bool implicit,
                         bool* handled, bool* other)
{
    const DataType* s = source.type;
    const DataType* t = target.type;
    *handled = true;
    if (IsByteArrayRef(s) && t->kind == Kind_String) {
        context.program.Emit(MakeWord(Op_bcall, Builtin_CONV_AREF_TO_STR));
        return FinishAs(context, target);
    }
    // The target is compared by its spelling, so an array ref with writable bytes does not match
    // this rule.
    if (s->kind == Kind_String && t->kind == Kind_ArrayRef && t->ToString() == String::StringFromCStr("[](const byte)")) {
        context.program.Emit(MakeWord(Op_bcall, Builtin_CONV_STR_TO_AREF));
        return FinishAs(context, target);
    }
    // Decided here because ConvertOther has no rule for a pointer tested as bool.
    if (t->kind == Kind_Bool && IsPointerKind(s->kind))
        return PointerToBool(context, source);
    if (t->kind == Kind_Enum) {
        // An integral value whose base type is this enum already has the right form. Any other
        // implicit conversion, and one from a different enum, is sent to ConvertOther, which has
        // no enum rule and refuses it. An explicit cast from int goes on to the table.
        if (IsIntegralKind(s->kind) && s->base.type == t)
            return true;
        *other = implicit || s->kind == Kind_Enum;
    }
    // Null needs no code here, and its type entry is left as it is.
    if (s->kind == Kind_Null && (IsPointerKind(t->kind) || t->kind == Kind_FunctionPointer))
        return true;
    if (s->kind == Kind_Null && t->kind == Kind_Delegate) {
        // The second slot makes the value a delegate's size; the type stack
        // must count it too, or every slot below is addressed one off.
        Emit(context, Op_pushz_raw, 1);
        return FinishAs(context, target);
    }
    *handled = false;
    return true;
}

bool EmitConvert(CompileContext& context, const AstNode* node, const TypeRef& source, const TypeRef& target, bool implicit)
{
    const DataType* s = source.type;
    const DataType* t = target.type;
    if (!s || !t)
        return CannotConvert(context, node, source, target);
    // This has to come before the identity test: a const pointer and a non-const one can share the
    // same DataType, and the shortcut would let the const be dropped.
    if (source.IsConst() && !target.IsConst() && IsPointerKind(s->kind)) {
        // The message spells the const itself, so the source is named without it.
        String message = String::Printf("cannot convert from const %s to (non-const) %s",
                                        TypeRef(source.type).ToString().CStr(), target.ToString().CStr());
        return context.Error(node, message.CStr());
    }
    if (s == t)
        return true;
    int32_t kind = s->kind;
    // For plain kinds an equal kind means an equal value form. The excluded kinds can differ in
    // element, layout or signature although the kind is the same, so they go through the rules
    // below.
    if (kind == t->kind && kind != Kind_Enum && kind != Kind_Struct && !IsArrayKind(kind) && !IsPointerKind(kind) &&
        !IsCallableKind(kind))
        return true;
    bool handled = false;
    bool other = false;
    bool result = SpecialCases(context, source, target, implicit, &handled, &other);
    if (handled)
        return result;
    int32_t targetClass = ConversionClassOf(TypeRef(target.type).BaseKind());
    int32_t sourceClass = ConversionClassOf(TypeRef(source.type).BaseKind());
    if (other || targetClass == Conv_Other || sourceClass == Conv_Other)
        return ConvertOther(context, node, source, target);
    // Implicit float to int reads Op_conv_ftoi with the mark; the mark is noted and cleared, the
    // warning is given, and the bare opcode is emitted. An explicit cast emits the same word
    // silently.
    uint32_t entry = ConversionEntry(targetClass, sourceClass);
    bool losesPrecision = (entry & kConversionPrecisionMark) != 0;
    // The mark sits inside the operand field: it must never reach the code.
    entry &= ~kConversionPrecisionMark;
    if (implicit && losesPrecision) {
        String message = String::Printf("conversion may lose precision (%s to %s)", source.ToString().CStr(),
                                        target.ToString().CStr());
        context.Warn(node, message.CStr(), 2);
    }
    if (entry == X)
        return CannotConvert(context, node, source, target);
    // Even when nothing is emitted, FinishAs has to run so that later code sees the target type.
    if (entry != N)
        context.program.Emit(entry);
    return FinishAs(context, target);
}

// Consumes the ref at run time but leaves the compile-time entry an array ref; ArrayConversion
// retypes it afterwards. False is returned without a message, so the caller has to report it.
bool EmitArrayRefToDynamicArray(CompileContext& context, const TypeRef& target)
{
    if (target.Kind() != Kind_DynamicArray || context.TempCount() == 0 || context.TopTemp().Kind() != Kind_ArrayRef)
        return false;
    int32_t native = context.program.FindNativeCStr("__da_fromaref");
    if (native < 0)
        return false;
    // The native also needs the element's type index, with -1 standing for an element without a
    // type.
    context.program.EmitPushInt(target.type->element.type ? target.type->element.type->typeIndex : -1);
    context.program.Emit(MakeWord(Op_bcall, native));
    return true;
}
