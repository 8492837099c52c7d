#include "script/compiler/LoopNodes.h"

#include "script/compiler/CodeGenBinding.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/ConditionCode.h"
#include "script/compiler/NamedScope.h"
#include "script/vm/Opcodes.h"

// Unrolling limits: the words all copies of a body may take, and the copies.
static constexpr int32_t kUnrollBudget = 128;
static constexpr int32_t kMaxCopies = 8;

// Generates a part of the loop; a null part is absent and emits nothing.
static bool GeneratePart(AstNode* part, CompileContext& context)
{
    if (!part)
        return true;
    context.program.AddLineInfo(part->position);
    return part->GenerateCode(context.program);
}

// The test: with whenTrue the branch repeats the loop (to target, already
// placed); otherwise it leaves it and its label id comes back in *exit.
static bool GenerateTest(AstNode* condition, CompileContext& context, bool whenTrue, int32_t target, int32_t* exit)
{
    if (!GenerateCondition(condition, context.program, false))
        return false;
    int32_t kind = context.TopTemp().BaseKind();
    uint32_t branch = ScriptProgram::BranchOpcodeForKind(kind, whenTrue ? Op_ibnz_p : Op_ibz_p);
    bool placed = true;
    if (whenTrue)
        placed = context.program.EmitBranch(branch, target);
    else
        *exit = context.program.EmitForwardJump(branch);
    context.PopTemp(true);
    return placed || context.Error(condition, "jump target out of range");
}

// The jump back to the top of the loop: unconditional or the repeat test.
static bool GenerateRepeat(AstNode* condition, CompileContext& context, bool infinite, int32_t top)
{
    if (!infinite)
        return GenerateTest(condition, context, true, top, nullptr);
    if (context.program.EmitBranch(Op_br, top))
        return true;
    return context.Error(condition, "jump target out of range");
}

// Copies beside the first that fit the budget; none after a latent call,
// whose resume label cannot be repeated.
static int32_t ExtraCopies(int32_t bodyWords, bool latentCall)
{
    if (latentCall)
        return 0;
    int32_t fit = kUnrollBudget / (bodyWords > 1 ? bodyWords : 1);
    int32_t copies = fit < kMaxCopies ? fit : kMaxCopies;
    return copies > 1 ? copies - 1 : 0;
}

static bool BindExits(ScriptProgram& program, const int32_t* exits)
{
    for (int32_t i = 0; i < kMaxCopies; i++)
        if (exits[i] >= 0 && !program.ResolveLabel(exits[i]))
            return false;
    return true;
}

// Entry at the test at the bottom: br test; top: body; step; test: cond.
static bool GenerateInterpretedLoop(NamedScope* loopScope, CompileContext& context, const LoopParts& parts,
                                    bool infinite)
{
    ScriptProgram& program = context.program;
    int32_t enter = infinite ? -1 : program.EmitForwardJump(Op_br);
    program.MarkLabel(false);
    int32_t top = program.CodeLength();
    if (!GeneratePart(parts.body, context) || !loopScope->ResolveContinues(program) ||
        !GeneratePart(parts.step, context))
        return false;
    if (enter >= 0 && !program.ResolveLabel(enter))
        return false;
    if (!GenerateRepeat(parts.condition, context, infinite, top))
        return false;
    if (!infinite && parts.nobreak && !parts.nobreak->GenerateInBlockScope(context))
        return false;
    return loopScope->ResolveBreaks(program);
}

// Inverted and unrolled: test once before the loop, then up to 8 copies of
// the body, each but the first after a step and a leaving test, and the
// repeat test at the bottom.
static bool GenerateUnrolledLoop(NamedScope* loopScope, CompileContext& context, const LoopParts& parts, bool infinite)
{
    ScriptProgram& program = context.program;
    int32_t exits[kMaxCopies] = {-1, -1, -1, -1, -1, -1, -1, -1};
    if (!infinite && !GenerateTest(parts.condition, context, false, 0, &exits[0]))
        return false;
    program.MarkLabel(false);
    int32_t top = program.CodeLength();
    program.loopTops.Add(top);
    int32_t latent = context.latentResumes;
    if (!GeneratePart(parts.body, context))
        return false;
    int32_t copies = ExtraCopies(program.CodeLength() - top, context.latentResumes != latent);
    for (int32_t i = 0; i < copies; i++) {
        if (!GeneratePart(parts.step, context))
            return false;
        if (!infinite && !GenerateTest(parts.condition, context, false, 0, &exits[i + 1]))
            return false;
        if (!GeneratePart(parts.body, context))
            return false;
    }
    if (!loopScope->ResolveContinues(program) || !GeneratePart(parts.step, context) ||
        !GenerateRepeat(parts.condition, context, infinite, top) || !BindExits(program, exits))
        return false;
    if (!infinite && parts.nobreak && !parts.nobreak->GenerateInBlockScope(context))
        return false;
    return loopScope->ResolveBreaks(program);
}

bool GenerateLoop(NamedScope* loopScope, ScriptProgram& program, const LoopParts& parts)
{
    CompileContext* context = BoundContext(program);
    if (!context || !loopScope)
        return false;
    int32_t depth = context->TempCount();
    if (parts.initializer && parts.initializer->kind != AST_EMPTY) {
        if (!GeneratePart(parts.initializer, *context))
            return false;
        context->PopTempsTo(depth);
    }
    AstNode* condition = parts.condition && parts.condition->kind != AST_EMPTY ? parts.condition : nullptr;
    int32_t truth = condition ? condition->GetIntValue(*context) : 1;
    if (truth == 0)
        return true;
    LoopParts loop = parts;
    loop.condition = condition;
    bool infinite = truth == 1;
    return program.jitTarget ? GenerateUnrolledLoop(loopScope, *context, loop, infinite)
                             : GenerateInterpretedLoop(loopScope, *context, loop, infinite);
}

// do S while (C): the body, then the repeat test; in JIT mode the body and
// a leaving test are repeated within the unrolling budget.
static bool GenerateDoWhile(AstLoop* loop, CompileContext& context)
{
    ScriptProgram& program = context.program;
    NamedScope* loopScope = loop->scope;
    AstNode* body = loop->Child(0);
    AstNode* condition = loop->Child(1);
    AstNode* nobreak = loop->ChildCount() > 2 ? loop->Child(2) : nullptr;
    program.MarkLabel(false);
    int32_t truth = condition->GetIntValue(context);
    int32_t top = program.CodeLength();
    bool unroll = program.jitTarget && truth != 0;
    if (unroll)
        program.loopTops.Add(top);
    int32_t latent = context.latentResumes;
    if (!GeneratePart(body, context))
        return false;
    int32_t size = program.CodeLength() - top;
    unroll = unroll && context.latentResumes == latent;
    int32_t copies = unroll ? ExtraCopies(size, false) : 0;
    int32_t exits[kMaxCopies] = {-1, -1, -1, -1, -1, -1, -1, -1};
    if (!loopScope->ResolveContinues(program))
        return false;
    for (int32_t i = 0; i < copies; i++) {
        if (truth != 1 && !GenerateTest(condition, context, false, 0, &exits[i]))
            return false;
        if (!GeneratePart(body, context) || !loopScope->ResolveContinues(program))
            return false;
    }
    if (truth != 0 && !GenerateRepeat(condition, context, truth == 1, top))
        return false;
    if (!BindExits(program, exits))
        return false;
    if (truth == -1 && nobreak && !nobreak->GenerateInBlockScope(context))
        return false;
    return loopScope->ResolveBreaks(program);
}

bool AstLoop::GenerateCode(ScriptProgram& program)
{
    CompileContext* context = BoundContext(program);
    if (!context || (nodeFlags & kNodeGenerated))
        return context != nullptr;
    int32_t count = children.count;
    if (kind == AST_DO)
        return count >= 2 && GenerateDoWhile(this, *context);
    if (kind == AST_WHILE) {
        if (count < 2)
            return false;
        return GenerateLoop(scope, program, LoopParts{nullptr, children[0], nullptr, children[1],
                                                      count > 2 ? children[2] : nullptr});
    }
    if (count < 4)
        return false;
    return GenerateLoop(scope, program, LoopParts{children[0], children[1], children[2], children[3],
                                                  count > 4 ? children[4] : nullptr});
}
