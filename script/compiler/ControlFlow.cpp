// Code of blocks, `if`, `return`, `break`, `continue`, `defer`, labels and
// `goto`. Every exit from a scope (its end, a return, a break, a continue, a
// goto) goes through the CompileContext's unwinding, which runs the scope's
// active deferred statements (last declared first), destroys its locals and
// pops its words; jumps whose targets are not yet placed are label ids of the
// program, bound when the target is reached.
#include "Core/Text/StringBuilder.h"
#include "script/compiler/CodeGenBinding.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/ConditionCode.h"
#include "script/compiler/IdentifierNodes.h"
#include "script/compiler/NamedScope.h"
#include "script/compiler/StatementNodes.h"
#include "script/vm/Opcodes.h"

// ---------------------------------------------------------------------------
// Blocks

// Statements after which control never reaches the next one.
static bool LeavesFlow(const AstNode* statement)
{
    return (statement->kind >= AST_RETURN && statement->kind <= AST_CONTINUE) || statement->kind == AST_GOTO;
}

// The statements in order. The first one that cannot be reached (after a
// jump and no label between) draws one warning; it and the statements after
// it generate nothing until a label makes the code reachable again, so a
// forward goto to a later label still finds its target.
static bool GenerateStatements(AstBlock* block, CompileContext& context)
{
    // A body generated again (an unrolled loop, an inlined function) places
    // its labels anew: a goto before a label always jumps forward.
    for (AstNode* statement : block->children)
        if (statement && statement->kind == AST_LABEL)
            static_cast<AstLabel*>(statement)->codePosition = -1;
    bool jumped = false;
    bool warned = false;
    for (AstNode* statement : block->children) {
        if (!statement)
            continue;
        if (jumped && statement->kind != AST_LABEL) {
            if (!warned)
                context.Warn(statement, "unreachable code", 0);
            warned = true;
            continue;
        }
        context.program.AddLineInfo(statement->position);
        if (!statement->GenerateCode(context.program))
            return false;
        jumped = LeavesFlow(statement) || (jumped && statement->kind != AST_LABEL);
    }
    return true;
}

bool AstBlock::GenerateCode(ScriptProgram& program)
{
    CompileContext* context = BoundContext(program);
    if (!context || (nodeFlags & kNodeGenerated))
        return context != nullptr;
    // Blocks that the parser put around hoisted declarations share the
    // enclosing scope; entering it again would reset its frame.
    bool ownScope = scope && scope != context->CurrentScope();
    if (ownScope)
        context->PushScope(scope);
    bool ok = GenerateStatements(this, *context);
    if (ok && endPosition.file.Length() > 0)
        program.AddLineInfo(endPosition);
    if (ok && ownScope && scope->kind == Scope_FunctionBody) {
        ok = program.ResolvePendingLabels();
        context->EmitProfileExit();
    }
    if (ownScope && !context->PopScope(!ok))
        ok = false;
    return ok;
}

// ---------------------------------------------------------------------------
// if

// if (a && b) S without else reads as if (a) if (b) S: each operand gets its
// own jump to the end and no and-operator code is needed.
static void UnfoldLogicalAnd(AstIf* node, CompileContext& context)
{
    while (node->ChildCount() == 2 && node->Child(0) && node->Child(0)->kind == AST_OP_LAND &&
           node->Child(0)->ChildCount() == 2) {
        AstNode* conjunction = node->DetachChild(0);
        AstNode* left = conjunction->DetachChild(0);
        AstNode* right = conjunction->DetachChild(1);
        AstNode* then = node->DetachChild(1);
        AstIf* inner = new AstIf(conjunction->position);
        inner->scope = node->scope;
        inner->nodeFlags |= kNodeResolved;
        inner->AddChild(right);
        inner->AddChild(then);
        node->SetChild(0, left);
        node->SetChild(1, inner);
        context.AddDetachedNode(conjunction);
    }
}

// A ret as the last word, with no jump target after it, ends every path
// that reaches the end of the then-statement.
static bool EndsInReturn(const ScriptProgram& program)
{
    int32_t last = program.CodeLength() - 1;
    return last >= 0 && last >= program.fusionBarrier && WordOpcode(program.code[last]) == Op_ret;
}

static bool GenerateBranch(AstNode* statement, ScriptProgram& program)
{
    program.AddLineInfo(statement->position);
    return statement->GenerateCode(program);
}

bool AstIf::GenerateCode(ScriptProgram& program)
{
    CompileContext* context = BoundContext(program);
    if (!context || (nodeFlags & kNodeGenerated))
        return context != nullptr;
    if (children.count < 2)
        return false;
    AstNode* otherwise = children.count > 2 ? children[2] : nullptr;
    int32_t truth = children[0]->GetIntValue(*context);
    if (truth == 1)
        return GenerateBranch(children[1], program);
    if (truth == 0)
        return otherwise ? GenerateBranch(otherwise, program) : true;
    if (!otherwise)
        UnfoldLogicalAnd(this, *context);
    if (!GenerateCondition(children[0], program, true))
        return false;
    int32_t kind = context->TopTemp().BaseKind();
    int32_t skipThen = program.EmitForwardJump(ScriptProgram::BranchOpcodeForKind(kind, Op_ibz_p));
    context->PopTemp(true);
    if (!GenerateBranch(children[1], program))
        return false;
    if (!otherwise)
        return program.ResolveLabel(skipThen);
    int32_t skipElse = EndsInReturn(program) ? -1 : program.EmitForwardJump(Op_br);
    if (!program.ResolveLabel(skipThen) || !GenerateBranch(otherwise, program))
        return false;
    return skipElse < 0 || program.ResolveLabel(skipElse);
}

// ---------------------------------------------------------------------------
// return

// The declaration whose storage an lvalue designates: a name's target, the
// array or object of a subscript or member access, else what the node
// reports.
static AstNode* DesignatedDeclaration(AstNode* value)
{
    AstNode* at = value;
    while (at && (at->kind == AST_OP_SUBSCRIPT || at->kind == AST_OP_DOT) && at->ChildCount() > 0)
        at = at->Child(0);
    if (at && at->kind == AST_IDENT)
        return at->target;
    return value->GetStorageNode(false);
}

// A member access through a pointer designates heap storage, whatever
// declared the pointer.
static bool ReachedThroughPointer(AstNode* value, CompileContext& context)
{
    for (AstNode* at = value; at && at->ChildCount() > 0; at = at->Child(0)) {
        if (at->kind != AST_OP_DOT && at->kind != AST_OP_SUBSCRIPT)
            return false;
        TypeRef object;
        at->Child(0)->GetType(object, context);
        if (at->kind == AST_OP_DOT && IsPointerKind(object.Kind()))
            return true;
    }
    return false;
}

// Where a returned reference may point: into storage that outlives the
// call, and not at a member a const method may not hand out for writing.
static bool CheckReturnedReference(AstNode* node, AstNode* value, const TypeRef& returned, CompileContext& context)
{
    AstNode* declaration = DesignatedDeclaration(value);
    NamedScope* owner = declaration ? declaration->scope : nullptr;
    if (!owner || (declaration->modifiers & kModStatic))
        return true;
    TypeRef declared = DeclaredType(declaration, context);
    if (ReachedThroughPointer(value, context) || !owner->IsLocal() || declared.IsReference()) {
        if (!returned.IsConst() && owner->IsClassLevel() && NamedScope::IsInsideConstMethod(node->scope))
            return context.Error(node, "cannot return non-const member reference from a const method");
        return true;
    }
    return context.Error(node, "returning address of a local variable");
}

// The right operand of the parser's result assignment, or null.
static AstNode* ReturnedExpression(AstNode* node)
{
    AstNode* statement = node->ChildCount() > 0 ? node->Child(0) : nullptr;
    AstNode* assign = statement && statement->kind == AST_EXPR && statement->ChildCount() > 0 ? statement->Child(0)
                                                                                               : nullptr;
    return assign && assign->kind == AST_OP_ASSIGN && assign->ChildCount() == 2 ? assign->Child(1) : nullptr;
}

// Stores the address of the returned lvalue into the result slot.
static bool GenerateReferenceReturn(AstNode* node, AstNode* function, const TypeRef& returned, CompileContext& context)
{
    AstNode* value = ReturnedExpression(node);
    TypeRef type;
    if (value)
        value->GetType(type, context);
    if (!value || !type.type || !returned.type || !type.type->Matches(returned.type) ||
        !returned.type->Matches(type.type))
        return context.Error(node, "incompatible types");
    if (!returned.IsConst() && type.IsConst())
        return context.Error(node, "cannot return non-const reference (input is const)");
    if (!CheckReturnedReference(node, value, returned, context))
        return false;
    int32_t before = context.TempCount();
    if (!value->GenerateAddress(context, true, false))
        return false;
    if (context.TempCount() <= before)
        return context.Error(value, "not an lvalue");
    NamedScope* scope = context.CurrentScope();
    int32_t bytes = (scope ? scope->frameSize : 0) - function->Child(0)->slot + context.TempDepth();
    if (function->Child(0)->slot < 0 || bytes < 0)
        return context.Error(node, "negative stack frame offset");
    context.program.EmitOp(Op_lstoreptr, bytes / 8);
    context.PopTemp(true);
    return true;
}

// The value's store into the result: the parser's assignment or a brace
// literal built in place. A struct value must fit the result exactly.
static bool GenerateValueReturn(AstNode* node, const TypeRef& returned, CompileContext& context)
{
    AstNode* value = ReturnedExpression(node);
    if (value && returned.Kind() == Kind_Struct) {
        TypeRef type;
        value->GetType(type, context);
        if (!TypeRef::CanAssign(returned, type, false, true)) {
            StringBuilder message;
            message.AppendFormat("cannot return %s derived struct by value", returned.ToString().CStr());
            return context.Error(node, message.CStr());
        }
    }
    int32_t before = context.TempCount();
    for (AstNode* child : node->children)
        if (!child->GenerateCode(context.program))
            return false;
    context.PopTempsTo(before);
    return true;
}

bool AstReturnValue::GenerateCode(ScriptProgram& program)
{
    CompileContext* context = BoundContext(program);
    if (!context || (nodeFlags & kNodeGenerated))
        return context != nullptr;
    program.AddLineInfo(position);
    bool withValue = children.count > 0 || (nodeFlags & kNodeInPlaceResult);
    AstNode* function = EnclosingFunction(this);
    if (withValue && !function)
        return context->Error(this, "return outside of a function");
    if (children.count > 0) {
        TypeRef returned;
        function->Child(0)->GetType(returned, *context);
        bool reference = (returned.IsReference() || (function->Child(0)->modifiers & kModReference)) && scope;
        if (reference ? !GenerateReferenceReturn(this, function, returned, *context)
                      : !GenerateValueReturn(this, returned, *context))
            return false;
    }
    bool direct = program.inlineDepth == 0 && !program.profiling;
    if (context->EmitReturnUnwind(direct)) {
        program.Emit(MakeWord(Op_ret, 0));
    } else {
        context->AddPendingLabel(program.EmitForwardJump(Op_br));
    }
    if (withValue)
        context->AddFunctionPosition(0);
    return true;
}

// ---------------------------------------------------------------------------
// break, continue, defer

bool AstJump::GenerateCode(ScriptProgram& program)
{
    CompileContext* context = BoundContext(program);
    if (!context || (nodeFlags & kNodeGenerated))
        return context != nullptr;
    program.AddLineInfo(position);
    bool isContinue = kind == AST_CONTINUE;
    // Only an earlier failure can leave a jump without its loop or switch.
    if (!context->HasJumpScope(isContinue))
        return context->Error(this, isContinue ? "illegal continue" : "illegal break");
    NamedScope* target = context->FindBreakTarget(isContinue);
    if (!target)
        return false;
    int32_t jump = program.EmitForwardJump(Op_br);
    if (isContinue)
        target->AddContinueLabel(jump);
    else
        target->AddBreakLabel(jump);
    return true;
}

// The function body scope of an inline function cannot hold defers: the
// inlined body has no single end at which they could run.
static bool InInlineFunctionBody(const AstNode* node)
{
    if (!node->scope || node->scope->kind != Scope_FunctionBody)
        return false;
    AstNode* function = EnclosingFunction(node);
    return function && (function->modifiers & kModInline);
}

bool AstDefer::GenerateCode(ScriptProgram& program)
{
    CompileContext* context = BoundContext(program);
    if (!context || (nodeFlags & kNodeGenerated))
        return context != nullptr;
    if (InInlineFunctionBody(this))
        return context->Error(this, "defer statement cannot be used in inline functions");
    if (children.count > 0)
        children[0]->nodeFlags |= kNodePendingDefer;
    return true;
}

// ---------------------------------------------------------------------------
// Labels and goto

bool AstLabel::Declare(CompileContext& context)
{
    if (!(nodeFlags & kNodeReferenced) && !(modifiers & kModMaybeUnused) && !warned) {
        warned = true;
        StringBuilder message;
        message.AppendFormat("unreferenced label `%s'", name.CStr());
        context.Warn(this, message.CStr(), 0);
    }
    return AstNode::Declare(context);
}

// Index + 1 of the last deferred statement of scope that is active.
static int32_t ActiveDeferCount(const NamedScope* scope)
{
    for (int32_t i = scope->statements.count - 1; i >= 0; i--)
        if (scope->statements[i]->nodeFlags & kNodePendingDefer)
            return i + 1;
    return 0;
}

bool AstLabel::GenerateCode(ScriptProgram& program)
{
    CompileContext* context = BoundContext(program);
    if (!context)
        return false;
    program.MarkLabel(false);
    NamedScope* current = context->CurrentScope();
    codePosition = program.CodeLength();
    bool local = current && current->IsLocal();
    depth = local ? current->frameSize : -1;
    localCount = local ? current->locals.count : 0;
    activeDefers = local ? ActiveDeferCount(current) : 0;
    return program.ResolveLabels(pendingGotos);
}

int32_t AstGoto::Resolve(CompileContext& context)
{
    if (nodeFlags & kNodeResolved)
        return Resolve_NoChange;
    AstNode* label = NamedScope::FindLabel(scope, text);
    if (!label) {
        StringBuilder message;
        message.AppendFormat("target label not found: `%s' (maybe trying to jump over var decl)", text.CStr());
        context.Error(this, message.CStr());
        return Resolve_Error;
    }
    label->nodeFlags |= kNodeReferenced;
    target = label;
    nodeFlags |= kNodeResolved;
    return Resolve_Progress;
}

bool AstGoto::GenerateCode(ScriptProgram& program)
{
    CompileContext* context = BoundContext(program);
    if (!context || (nodeFlags & kNodeGenerated))
        return context != nullptr;
    program.AddLineInfo(position);
    if (!target || target->kind != AST_LABEL)
        return context->Error(this, "cannot resolve node");
    AstLabel* label = static_cast<AstLabel*>(target);
    GotoTarget unwind{label->scope, label->codePosition, label->activeDefers - 1, label->depth, label->localCount};
    if (!context->EmitGotoUnwind(unwind))
        return false;
    if (label->codePosition < 0) {
        label->pendingGotos.Add(program.EmitForwardJump(Op_br));
        return true;
    }
    if (!program.EmitBranch(Op_br, label->codePosition))
        return context->Error(this, "jump target out of range");
    return true;
}
