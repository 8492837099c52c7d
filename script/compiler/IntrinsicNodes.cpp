/*
 * Turns a call of an intrinsic function into a few instructions placed directly in the caller's
 * code. GenerateIntrinsicCall picks the path by the function's qualified name: the class test of
 * objects and "unused" have their own generators, and the other names are looked up in a table of
 * single-argument operations. The generators keep the emitted code and the context's stack of
 * temporary types in step. For a table operation the argument is generated and converted first,
 * then the instruction is emitted, then the argument's type entry gives way to the result's. A
 * failed step returns false at once, and words emitted before it are not taken back here.
 */
#include "script/compiler/IntrinsicNodes.h"

#include "Core/Text/StringBuilder.h"
#include "script/compiler/AstFunc.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/ValueConversion.h"
#include "script/vm/Builtins.h"
#include "script/vm/Opcodes.h"

#include <cstring>

namespace {

// One row: the names that select it, the argument's target kind, the word
// emitted after the converted argument and the result kind.
struct IntrinsicRow {
    const char* names[2];
    int32_t argumentKind;
    uint32_t word;
    int32_t resultKind;
    const char* countMessage; // null: "invalid number of arguments to %s"
};

} // namespace

// An operation with one argument and one result needs only a row here. Bit scans and counts yield
// an int even for a ulong argument, while byte swaps keep the argument's kind.
static const IntrinsicRow kIntrinsics[] = {
    {{"sqrt", "__float::sqrt"}, Kind_Float, MakeWord(Op_fsqrt, 0), Kind_Float, "invalid number of arguments to sqrt"},
    {{"dsqrt", "__double::sqrt"}, Kind_Double, MakeWord(Op_dsqrt, 0), Kind_Double,
     "invalid number of arguments to dsqrt"},
    {{"bsf", "__uint::bsf"}, Kind_UInt, MakeWord(Op_bcall, Builtin_BSF), Kind_Int, nullptr},
    {{"bsr", "__uint::bsr"}, Kind_UInt, MakeWord(Op_bcall, Builtin_BSR), Kind_Int, nullptr},
    {{"popcnt", "__uint::popcnt"}, Kind_UInt, MakeWord(Op_bcall, Builtin_POPCNT), Kind_Int, nullptr},
    {{"bswap", "__uint::bswap"}, Kind_UInt, MakeWord(Op_bcall, Builtin_BSWAP), Kind_UInt, nullptr},
    {{"bsfl", "__ulong::bsf"}, Kind_ULong, MakeWord(Op_bcall, Builtin_BSFL), Kind_Int, nullptr},
    {{"bsrl", "__ulong::bsr"}, Kind_ULong, MakeWord(Op_bcall, Builtin_BSRL), Kind_Int, nullptr},
    {{"popcntl", "__ulong::popcnt"}, Kind_ULong, MakeWord(Op_bcall, Builtin_POPCNTL), Kind_Int, nullptr},
    {{"bswapl", "__ulong::bswap"}, Kind_ULong, MakeWord(Op_bcall, Builtin_BSWAPL), Kind_ULong, nullptr},
};

// Matches either spelling exactly; null means the name is not in the table, which the caller
// reports as an error.
static const IntrinsicRow* FindRow(const String& name)
{
    for (const IntrinsicRow& row : kIntrinsics)
        if (name == row.names[0] || name == row.names[1])
            return &row;
    return nullptr;
}

// Rule 4: a constant is converted in place, the value generated and
// converted to kind; the argument's type entry is left on the type stack.
static bool GenerateArgument(CompileContext& context, AstCall* call, int32_t index, int32_t kind)
{
    AstNode* argument = call->Child(index);
    if (AstNode::IsLiteralKind(argument->kind)) {
        if (!argument->ConvertConstant(kind, context))
            return context.Error(argument, "cannot convert constant");
        // The child is fetched again because the conversion may have put another node in its
        // place.
        argument = call->Child(index);
    }
    int32_t before = context.TempCount();
    if (!argument->GenerateCode(context.program))
        return false;
    // An expression without a value, such as a call of a void function, adds no type entry, so
    // there would be nothing to convert.
    if (context.TempCount() <= before)
        return context.Error(argument, "argument expression must return a value");
    TypeRef target(context.program.BuiltinType(kind));
    return EmitConvert(context, argument, context.TopTemp(), target, false);
}

static bool GenerateRow(CompileContext& context, AstCall* call, const IntrinsicRow& row, const String& name)
{
    // Child 0 is the callee, so one argument means two children.
    if (call->ChildCount() - 1 != 1) {
        String message = row.countMessage ? String::StringFromCStr(row.countMessage)
                                          : String::Printf("invalid number of arguments to %s", name.CStr());
        return context.Error(call, message.CStr());
    }
    if (!GenerateArgument(context, call, 1, row.argumentKind))
        return false;
    context.program.Emit(row.word);
    // The instruction has replaced the argument by its result on the value stack; the type stack
    // must follow, for example from ulong to int for "popcntl".
    context.PopTemp(true);
    context.PushTemp(TypeRef(context.program.BuiltinType(row.resultKind)));
    return true;
}

// "object::IsA": the object, then the class name, tested by "*CONV_ISA".
static bool GenerateIsA(CompileContext& context, AstCall* call)
{
    if (call->ChildCount() - 1 != 1)
        return context.Error(call, "invalid number of arguments to IsA");
    AstNode* callee = call->Child(0);
    // The object is not among the arguments: it is the left side of the dot expression that forms
    // the callee.
    AstNode* object = callee && callee->kind == AST_OP_DOT && callee->ChildCount() > 0 ? callee->Child(0) : nullptr;
    int32_t before = context.TempCount();
    if (!object || !object->GenerateAddress(context, true, true))
        return false;
    if (context.TempCount() <= before)
        return context.Error(object, "argument expression must return a value");
    if (!GenerateArgument(context, call, 1, Kind_Name))
        return false;
    context.program.Emit(MakeWord(Op_bcall, Builtin_CONV_ISA));
    // Two entries go, the class name's and the object's, and a single bool takes their place.
    context.PopTemp(true);
    context.PopTemp(true);
    context.PushTemp(TypeRef(context.program.BuiltinType(Kind_Bool)));
    return true;
}

// Whether evaluating node can have an effect: not for constants and plain
// names of parameters and variables.
static bool MayHaveEffect(const AstNode* node)
{
    if (AstNode::IsLiteralKind(node->kind))
        return false;
    // A name that is unresolved or refers to a variable or parameter is skipped. Other expressions
    // count as having an effect, even a sum of two plain variables.
    return node->kind != AST_IDENT || (node->target && node->target->kind != AST_VAR_DECL && node->target->kind != AST_ARG);
}

// Takes any number of arguments and leaves no result. For unused(x, f()) with a variable x, only
// f() is generated.
static bool GenerateUnused(CompileContext& context, AstCall* call)
{
    for (int32_t i = 1; i < call->ChildCount(); i++) {
        AstNode* argument = call->Child(i);
        if (!argument || !MayHaveEffect(argument))
            continue;
        int32_t before = context.TempCount();
        if (!argument->GenerateCode(context.program))
            return false;
        // Going back to the earlier count also suits an argument that left no value.
        context.PopTempsTo(before);
    }
    return true;
}

bool GenerateIntrinsicCall(CompileContext& context, AstCall* call, AstFunc* function)
{
    if (!(function->modifiers & kModNative) && !function->IsMethod())
        return context.Error(call, "intrinsics must be native functions");
    String name = function->QualifiedName();
    if (name == "object::IsA" || name == "object::is")
        return GenerateIsA(context, call);
    // Tested before the table because its argument count is free, while GenerateRow insists on
    // one.
    if (name == "unused")
        return GenerateUnused(context, call);
    if (const IntrinsicRow* row = FindRow(name))
        return GenerateRow(context, call, *row, name);
    String message = String::Printf("intrinsic function not found: %s", name.CStr());
    return context.Error(call, message.CStr());
}
