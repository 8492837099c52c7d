#include "script/compiler/ConditionCode.h"

#include "script/compiler/AstNode.h"
#include "script/compiler/CodeGenBinding.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/ValueConversion.h"
#include "script/vm/Opcodes.h"

bool GenerateCondition(AstNode* node, ScriptProgram& program, bool declaration)
{
    CompileContext* context = BoundContext(program);
    if (!context)
        return false;
    int32_t before = context->TempCount();
    if (!node->GenerateCode(program))
        return false;
    if (declaration)
        node->GenerateDeclaredValue(*context);
    if (context->TempCount() <= before)
        return context->Error(node, "conditional expression must return a value");
    TypeRef value = context->TopTemp();
    int32_t base = value.BaseKind();
    // The branch opcodes test 32-bit, float and double words only.
    if (!IsArithmeticKind(value.Kind()) || base == Kind_Long || base == Kind_ULong) {
        if (!EmitConvert(*context, node, value, TypeRef(program.BuiltinType(Kind_Bool)), false))
            return false;
    }
    // A branch on zero tests what icmpnz would compute; the word stays as a
    // no-op because a jump may already target the position after it.
    if (program.CodeLength() > 0 && program.code[program.CodeLength() - 1] == MakeWord(Op_icmpnz, 0))
        program.code[program.CodeLength() - 1] = kNopWord;
    return true;
}
