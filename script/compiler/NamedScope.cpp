/*
 * Implements the scope tree of a script program: it hands out stack slots for locals, emits their
 * destruction, finds names and picks operator overloads. Names are searched along two chains,
 * parent for nesting and base for inheritance, so both links must be in place before a search
 * relies on them. The lookups along these chains give up after kMaxChainLength steps and answer as
 * if nothing was found. AllocLocal and DestroyLocals share the frame bookkeeping: the first
 * records offsets from the frame base, which the second turns into distances from the current
 * frameSize.
 */
#include "script/compiler/NamedScope.h"

#include "Core/Text/StringBuilder.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/CompileContext.h"

DEFINE_POOLED_CLASS(NamedScope, "NamedScope", 16)

static int32_t RoundUp8(int32_t value) { return (value + 7) & ~7; }

// Every local with a size gets at least 8 bytes and starts at a multiple of 8. In an empty frame a
// 4-byte value gets offset 8; a 12-byte value after it ends at 20, or at 24 with multipleOf8; a
// further 4-byte value then starts at 24 and ends at 32 either way.
int32_t NamedScope::AllocLocal(const TypeRef& type, bool multipleOf8)
{
    int32_t size = type.Size();
    // An empty type is not added to locals either, so DestroyLocals never visits it.
    if (size == 0)
        return frameSize;
    int32_t slotSize = size < 8 ? 8 : size;
    if (multipleOf8)
        slotSize = RoundUp8(slotSize);
    int32_t align = type.Align() < 8 ? 8 : type.Align();
    if (align > largestAlignment)
        largestAlignment = align;
    int32_t padded = RoundUp8(frameSize);
    runningSize += slotSize;
    frameSize = padded + slotSize;
    if (frameSize > largestFrameSize)
        largestFrameSize = frameSize;
    locals.Add(ScopeLocal{frameSize, type});
    return frameSize;
}

// Runs backwards so that a later local, which may depend on an earlier one, is destroyed first.
// The list itself is left unchanged, so the same locals can be destroyed again on another way out
// of the scope.
void NamedScope::DestroyLocals(CompileContext& context, int32_t firstIndex) const
{
    for (int32_t i = locals.count - 1; i >= firstIndex && i >= 0; i--) {
        const TypeRef& type = locals[i].type;
        // NeedsDestructor already answers false for borrowed pointers.
        if (type.IsReference() || !DataType::NeedsDestructor(type))
            continue;
        // The recorded offset counts from the frame base, while this call is given the distance
        // back from the current frame end: with frameSize 32 and a local at offset 8 that is 24.
        context.EmitDestroyLocal(type, frameSize - locals[i].offset);
    }
}

bool NamedScope::HasLocalsToDestroy() const
{
    for (const ScopeLocal& local : locals)
        if (DataType::NeedsDestructor(local.type))
            return true;
    return false;
}

// ---------------------------------------------------------------------------
// The scope tree and names

NamedScope* NamedScope::AddChild(NamedScope* parentScope, NamedScope* child)
{
    // The link upwards is a plain pointer and the one downwards is counted; two counted links
    // would form a cycle that is never freed.
    child->parent = parentScope;
    parentScope->children.Add(RefPtr<NamedScope>(child));
    return child;
}

void NamedScope::AddSymbol(const String& symbolName, AstNode* node)
{
    // A second declaration under the same name silently replaces the first, so a caller that wants
    // a redefinition reported has to ask IsNameFree or IsSymbolFree beforehand.
    symbols.ValueAt(symbols.FindOrAdd(symbolName)) = node;
}

// Base chains come from source text; a cycle the declarations did not
// catch must not hang the lookup, so every walk is bounded.
static constexpr int32_t kMaxChainLength = 65536;

// Each level is searched together with its bases before the parent is tried, so an inherited
// member hides a global of the same name. foundScope is overwritten at every level: after a miss
// it holds the last scope tried, and it stays unwritten when scope is null on entry.
AstNode* NamedScope::Lookup(NamedScope* scope, const String& symbolName, NamedScope** foundScope, bool membersOnly)
{
    for (int32_t outer = 0; scope && outer < kMaxChainLength; scope = scope->parent, outer++) {
        *foundScope = scope;
        // The self name comes first, so it yields the owner even when a symbol of the same name
        // exists in this scope.
        if (scope->selfName.Length() > 0 && scope->selfName == symbolName)
            return scope->owner;
        if (AstNode* const* hit = scope->symbols.FindValue(symbolName))
            return *hit;
        int32_t guard = 0;
        for (NamedScope* base = scope->base; base && guard < kMaxChainLength; base = base->base, guard++) {
            if (AstNode* const* hit = base->symbols.FindValue(symbolName)) {
                *foundScope = base;
                return *hit;
            }
            // A named sub-scope of a base is found here, but foundScope keeps naming the scope
            // this level started from, unlike the symbol case above.
            const RefPtr<NamedScope>* sub = base->subScopes.FindValue(symbolName);
            if (sub && (*sub)->owner)
                return (*sub)->owner;
        }
        if (membersOnly)
            return nullptr;
        // A named sub-scope without a declaration of its own (a namespace
        // opened elsewhere) does not end the walk: the parents may know it.
        const RefPtr<NamedScope>* sub = scope->subScopes.FindValue(symbolName);
        if (sub && (*sub)->owner) {
            *foundScope = sub->Get();
            return (*sub)->owner;
        }
    }
    return nullptr;
}

// A simpler walk than Lookup: it ignores named sub-scopes and does not tell the caller which scope
// held the name. With both flags off only the scope itself is examined.
AstNode* NamedScope::LookupMember(NamedScope* scope, const String& symbolName, bool followBases, bool searchParents)
{
    for (int32_t steps = 0; scope && steps < kMaxChainLength; steps++) {
        if (scope->selfName.Length() > 0 && scope->selfName == symbolName)
            return scope->owner;
        if (AstNode* const* hit = scope->symbols.FindValue(symbolName))
            return *hit;
        if (followBases && scope->base) {
            scope = scope->base;
            continue;
        }
        if (!searchParents)
            return nullptr;
        scope = scope->parent;
    }
    return nullptr;
}

AstNode* NamedScope::FindLabel(NamedScope* scope, const String& labelName)
{
    for (int32_t steps = 0; scope && steps < kMaxChainLength; scope = scope->parent, steps++) {
        if (AstNode* const* hit = scope->labels.FindValue(labelName))
            return *hit;
        // Tested after the lookup, so labels held by the body scope itself are still found, while
        // those of an enclosing function stay out of reach.
        if (scope->kind == Scope_FunctionBody)
            break;
    }
    return nullptr;
}

NamedScope* NamedScope::FindFunctionScope(NamedScope* scope)
{
    for (int32_t steps = 0; scope && steps < kMaxChainLength; scope = scope->parent, steps++)
        if (scope->kind == Scope_FunctionBody)
            return scope;
    return nullptr;
}

// A body scope without an owner counts as non-static, because there are no modifiers to read.
static bool IsStaticFunctionBody(const NamedScope* scope)
{
    return scope->kind == Scope_FunctionBody && scope->owner && (scope->owner->modifiers & kModStatic);
}

// frozen is read on the starting scope alone; a frozen scope met further up does not stop the
// walk. From a block in a static method the walk meets the static body before the class, hence
// null unless allowStatic is set.
NamedScope* NamedScope::FindClassScope(NamedScope* scope, bool allowStatic)
{
    if (scope && scope->frozen)
        return nullptr;
    for (int32_t steps = 0; scope && steps < kMaxChainLength; scope = scope->parent, steps++) {
        if (scope->IsClassLevel())
            return scope;
        if (!allowStatic && IsStaticFunctionBody(scope))
            return nullptr;
    }
    return nullptr;
}

// Both bits are required, so a const flag without the method flag does not count. Just the nearest
// function body is looked at.
bool NamedScope::IsInsideConstMethod(NamedScope* scope)
{
    NamedScope* body = FindFunctionScope(scope);
    return body && body->owner && (body->owner->modifiers & (kModConst | kModMethod)) == (kModConst | kModMethod);
}

// Climbs from other towards its bases, so the argument order matters: with D derived from B, (B,
// D) gives true and (D, B) gives false.
bool NamedScope::IsSameOrDerived(const NamedScope* scope, const NamedScope* other)
{
    for (int32_t steps = 0; other && steps < kMaxChainLength; other = other->base, steps++)
        if (other == scope)
            return true;
    return false;
}

bool NamedScope::IsInside(const NamedScope* scope, const NamedScope* ancestor)
{
    for (int32_t steps = 0; scope && steps < kMaxChainLength; scope = scope->parent, steps++)
        if (scope == ancestor)
            return true;
    return false;
}

// The first scope that is not transparent is still checked before the walk ends, so a name
// declared there is taken too.
bool NamedScope::IsNameFree(const String& symbolName) const
{
    const NamedScope* scope = this;
    for (int32_t steps = 0; scope && steps < kMaxChainLength; scope = scope->parent, steps++) {
        if (scope->symbols.FindValue(symbolName) || scope->subScopes.FindValue(symbolName))
            return false;
        if (!scope->transparent)
            break;
    }
    return true;
}

// Differs from IsNameFree in ignoring sub-scopes: an existing namespace or class scope of that
// name does not by itself make the symbol taken.
bool NamedScope::IsSymbolFree(const String& symbolName) const
{
    const NamedScope* scope = this;
    for (int32_t steps = 0; scope && steps < kMaxChainLength; scope = scope->parent, steps++) {
        if (scope->symbols.FindValue(symbolName))
            return false;
        if (!scope->transparent)
            break;
    }
    return true;
}

// Names are gathered from the inside out and written backwards. Called on a block in a method of
// class C in namespace N, it collects C, then N, and appends "N::C". With no named scope on the
// way, out is left as it was.
void NamedScope::WriteQualifiedName(StringBuilder& out) const
{
    Array<const NamedScope*> path;
    for (const NamedScope* scope = this; scope && path.count < kMaxChainLength; scope = scope->parent) {
        if ((scope->kind == Scope_Namespace || scope->IsClassLevel()) && scope->name.Length() > 0)
            path.Add(scope);
        // A template instance's scope is named by its instance name, which
        // already starts with the template's enclosing path.
        if (scope->owner && (scope->owner->modifiers & kModTemplateInstance))
            break;
    }
    for (int32_t i = path.count - 1; i >= 0; i--) {
        out.Append(path[i]->name.CStr());
        if (i > 0)
            out.Append("::");
    }
}

bool NamedScope::SetBase(NamedScope* baseScope)
{
    // Just direct self-inheritance is refused, with the old base kept; longer cycles are what the
    // bounded walks are for.
    if (baseScope == this)
        return false;
    base = baseScope;
    return true;
}

bool NamedScope::ResolveBreaks(ScriptProgram& program) { return program.ResolveLabels(breakLabels); }
bool NamedScope::ResolveContinues(ScriptProgram& program) { return program.ResolveLabels(continueLabels); }

// ---------------------------------------------------------------------------
// Operator overload selection

namespace {
// One overload under consideration. The arrays have room for two operands; for a unary operator
// the second entries stay null and false.
struct OperatorCandidate {
    AstNode* function;
    const DataType* types[2];
    bool byReference[2];
    int32_t constCount;
    bool removed;
};
}

// Fills candidate from function when it takes exactly the operands' types;
// a const operand never binds a non-const reference.
static bool MatchOperator(AstNode* function, const TypeRef* operands, int32_t count, CompileContext& context,
                          OperatorCandidate& candidate)
{
    AstNode* parameters = function->ChildCount() > 2 ? function->Child(2) : nullptr;
    if (!parameters || parameters->ChildCount() != count)
        return false;
    // From here on candidate is written even if a later parameter fails, so it may be used only
    // after a true result.
    candidate = OperatorCandidate{function, {nullptr, nullptr}, {false, false}, 0, false};
    for (int32_t i = 0; i < count; i++) {
        AstNode* parameter = parameters->Child(i);
        if (!parameter || parameter->kind != AST_ARG || parameter->ChildCount() < 1 || !parameter->Child(0))
            return false;
        AstNode* typeNode = parameter->Child(0);
        TypeRef type;
        typeNode->GetType(type, context);
        // A qualifier may sit on the type node or on the resolved type, so both sets of bits are
        // merged before testing.
        bool reference = ((typeNode->modifiers | type.flags) & kModReference) != 0;
        bool isConst = ((typeNode->modifiers | type.flags) & kModConst) != 0;
        // Types are compared by pointer and no conversion is tried.
        if (!type.type || type.type != operands[i].type)
            return false;
        if (reference && !isConst && (operands[i].flags & kTypeConst))
            return false;
        candidate.types[i] = type.type;
        candidate.byReference[i] = reference;
        candidate.constCount += isConst ? 1 : 0;
    }
    return true;
}

// Between two candidates of the same types and reference-ness the more
// const one goes (the earlier one on a tie); each later candidate with a
// reference parameter is compared once, with the first such earlier one.
static void PruneMoreConst(Array<OperatorCandidate>& candidates, int32_t count)
{
    // Take V& and const V& overloads of a binary operator. Non-const operands match both, with
    // constCount 0 and 2, and the const one goes. For a const operand MatchOperator has already
    // rejected the V& form, so the const one stays. Overloads taking everything by value are
    // skipped, so two identical ones both remain and end up as ambiguous.
    for (int32_t i = 1; i < candidates.count; i++) {
        OperatorCandidate& later = candidates[i];
        if (!later.byReference[0] && !(count > 1 && later.byReference[1]))
            continue;
        for (int32_t j = 0; j < i; j++) {
            OperatorCandidate& earlier = candidates[j];
            if (earlier.removed)
                continue;
            bool same = true;
            for (int32_t k = 0; k < count; k++)
                same = same && earlier.types[k] == later.types[k] && earlier.byReference[k] == later.byReference[k];
            if (!same)
                continue;
            (later.constCount > earlier.constCount ? later : earlier).removed = true;
            break;
        }
    }
}

static AstNode* SelectOperator(NamedScope* scope, CompileContext& context, const String& symbolName,
                               const TypeRef* operands, int32_t count)
{
    Array<OperatorCandidate> candidates;
    for (AstNode* function : scope->operators) {
        OperatorCandidate candidate;
        if (!function || function->kind != AST_FUNC || function->ChildCount() < 2 || !function->Child(1))
            continue;
        const AstNode* nameNode = function->Child(1);
        if (nameNode->kind != AST_IDENT || static_cast<const AstText*>(nameNode)->text != symbolName)
            continue;
        if (MatchOperator(function, operands, count, context, candidate))
            candidates.Add(candidate);
    }
    PruneMoreConst(candidates, count);
    AstNode* chosen = nullptr;
    int32_t left = 0;
    for (const OperatorCandidate& candidate : candidates)
        if (!candidate.removed) {
            chosen = candidate.function;
            left++;
        }
    // With no candidate left, chosen is still null and nothing has been reported, so a message
    // about a missing operator is up to the caller.
    if (left <= 1)
        return chosen;
    int32_t number = 1;
    for (const OperatorCandidate& candidate : candidates) {
        if (candidate.removed)
            continue;
        StringBuilder message;
        message.AppendFormat("overload candidate #%d", number++);
        context.Error(candidate.function, message.CStr());
    }
    return nullptr;
}

// Operand order is kept: left must fit the first parameter, and the swapped order is not tried.
AstNode* NamedScope::FindBinaryOperator(CompileContext& context, const String& symbolName, const TypeRef& left,
                                        const TypeRef& right)
{
    TypeRef operands[2] = {left, right};
    return SelectOperator(this, context, symbolName, operands, 2);
}

AstNode* NamedScope::FindUnaryOperator(CompileContext& context, const String& symbolName, const TypeRef& operand)
{
    return SelectOperator(this, context, symbolName, &operand, 1);
}
