#include "script/compiler/TemporaryObjects.h"

#include "script/compiler/AstNode.h"
#include "script/compiler/CompileContext.h"
#include "script/vm/Opcodes.h"

bool IsTemporaryObject(AstNode* object, CompileContext& context)
{
    if (!object)
        return false;
    TypeRef type;
    object->GetType(type, context);
    if (type.Kind() != Kind_Struct || type.IsReference())
        return false;
    // A call is addressable only through a reference result, which the
    // type above would carry.
    return object->kind == AST_CALL || !object->IsAddressable();
}

void DropTemporaryBelow(CompileContext& context)
{
    ScriptProgram& program = context.program;
    TypeRef value = context.TopTemp();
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
