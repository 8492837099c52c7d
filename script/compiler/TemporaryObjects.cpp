#include "script/compiler/TemporaryObjects.h"

#include "script/compiler/AstNode.h"
#include "script/compiler/CompileContext.h"
#include "script/vm/Opcodes.h"

// A member or an element of a temporary is one too: it has no storage
// that outlives the expression (Make().next, Make()[0]).
static bool ReadsFromTemporary(AstNode* object, CompileContext& context)
{
    return (object->kind == AST_OP_DOT || object->kind == AST_OP_SUBSCRIPT) && object->ChildCount() > 0 &&
           IsTemporaryObject(object->Child(0), context);
}

bool IsTemporaryObject(AstNode* object, CompileContext& context)
{
    if (!object)
        return false;
    TypeRef type;
    object->GetType(type, context);
    if (type.IsReference())
        return false;
    // The reference the result holds must be released after the use.
    if (type.Kind() == Kind_StrongPointer)
        return object->kind == AST_CALL || ReadsFromTemporary(object, context);
    // A string or an array a call returns: its methods and properties
    // work on it where it lies, and it is freed after.
    if (type.Kind() == Kind_String || type.Kind() == Kind_DynamicArray)
        return object->kind == AST_CALL || ReadsFromTemporary(object, context);
    if (type.Kind() != Kind_Struct)
        return false;
    // A call is addressable only through a reference result, which the
    // type above would carry.
    return object->kind == AST_CALL || !object->IsAddressable() || ReadsFromTemporary(object, context);
}

bool GenerateTemporary(AstNode* object, CompileContext& context)
{
    int32_t before = context.TempCount();
    if (!object->GenerateCode(context.program))
        return false;
    return context.TempCount() > before || context.Error(object, "argument expression must return a value");
}

TypeRef EmitTemporaryAddress(CompileContext& context, const TypeRef& temporary, int32_t slotsAbove)
{
    if (IsPointerKind(temporary.Kind())) {
        context.program.EmitOp(Op_lpushptr, slotsAbove);
        return TypeRef(temporary.type->element.type, kTypeReference);
    }
    context.program.EmitOp(Op_lpushadr, slotsAbove);
    return TypeRef(temporary.type, kTypeReference);
}

void DropTemporaryBelow(CompileContext& context)
{
    ScriptProgram& program = context.program;
    TypeRef value = context.TopTemp();
    // An object pointer read from the temporary borrows the temporary's
    // reference: it takes its own before the temporary releases that one.
    if (IsCountedKind(value.Kind()) && !value.IsReference() && (value.flags & kTypeBorrowed)) {
        program.EmitAddRef(value);
        value.flags &= ~kTypeBorrowed;
        context.TopTemp() = value;
    }
    int32_t top = context.TempDepth();
    context.PopTemp(true);
    TypeRef temporary = context.TopTemp();
    int32_t valueTop = context.TempDepth();
    context.PopTemp(true);
    int32_t valueSlots = (top - valueTop) / 8;
    int32_t temporarySlots = (valueTop - context.TempDepth()) / 8;
    if (DataType::NeedsDestructor(temporary))
        context.EmitDestroyLocal(temporary, valueSlots * 8);
    if (valueSlots == 1) {
        program.EmitOp(Op_lstoreptr, temporarySlots);
        if (temporarySlots > 1)
            program.EmitOp(Op_pop, temporarySlots - 1);
    } else {
        if (valueSlots > 1) {
            // memmove handles the overlap of a value larger than half the object.
            program.EmitOp(Op_lpushadr, 0);
            program.EmitOp(Op_lpushadr, temporarySlots + 1);
            program.EmitOp(Op_pcopy, valueSlots * 8);
        }
        if (temporarySlots > 0)
            program.EmitOp(Op_pop, temporarySlots);
    }
    context.PushTemp(value);
}

void DropTemporary(CompileContext& context)
{
    int32_t top = context.TempDepth();
    context.PopTemp(false);
    int32_t slots = (top - context.TempDepth()) / 8;
    if (slots > 0)
        context.program.EmitOp(Op_pop, slots);
}
