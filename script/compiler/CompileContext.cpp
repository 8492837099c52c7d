/*
 * Mirrors at compile time what the VM stack will hold at run time, so that each exit can emit the
 * right destructor calls and pops. Temporaries are tracked by PushTemp and the pop methods, locals
 * by the frameSize of the open scopes. PopScope closes the innermost scope, while break, goto,
 * return and state breaks walk the same scope stack outward and leave it open, because code after
 * the jump is still generated inside it. Both run a scope's defers first, then destroy its locals,
 * then pop. The walks emit as they go, so a failed one may already have written code.
 */
#include "script/compiler/CompileContext.h"

#include "script/compiler/AstNode.h"
#include "script/compiler/NamedScope.h"
#include "script/vm/Builtins.h"
#include "script/vm/Opcodes.h"

#include <cstring>

// Expects a non-negative value and a positive multiple: RoundUp(12, 8) is 19 / 8 * 8 = 16, and 16
// stays 16.
static int32_t RoundUp(int32_t value, int32_t multiple) { return (value + multiple - 1) / multiple * multiple; }

CompileContext::CompileContext(ScriptProgram& target) : program(target)
{
    // The locks must be ready first, since InternString takes internLock.
    internLock.Init(true);
    detachedLock.Init();
    initName = InternString(String::StringFromCStr("__init"));
    copyName = InternString(String::StringFromCStr("__copy"));
}

CompileContext::~CompileContext()
{
    // Nodes still detached are owned by the context and die with it; this needs detachedLock, so
    // it runs before the teardown goes on.
    FreeDetachedNodes();
    internLock.Destroy();
}

// ---- Type stack ----

void CompileContext::PushTemp(const TypeRef& type)
{
    typeStack.Add(type);
    // The depth before the push is kept, not the size, so that popping also takes back any
    // alignment padding.
    savedDepths.Add(tempDepth);
    int32_t size = type.Size();
    if (IsMethodPointer(type))
        size *= 2;
    // An empty type takes no slot and can only add padding. Others start on a word and fill whole
    // words: at depth 8, a 12-byte value leads to 8 + 16 = 24.
    if (size == 0) {
        int32_t align = type.Align();
        if (align > 0)
            tempDepth = RoundUp(tempDepth, align);
    } else {
        tempDepth = RoundUp(tempDepth, 8) + RoundUp(size, 8);
    }
    // Raises the scope's high-water mark, which has to cover its locals and the temporaries above
    // them.
    if (current && current->runningSize + tempDepth > current->largestFrameSize)
        current->largestFrameSize = current->runningSize + tempDepth;
}

void CompileContext::DestroyTop(const TypeRef& type)
{
    if (type.IsReference())
        return;
    if (type.Kind() == Kind_String && !(type.flags & kTypeBorrowed)) {
        program.EmitDeleteLocalString(0);
        return;
    }
    // Pushes the address of slot 0 as the destructor's argument and afterwards pops only that
    // address, so the value's own slot is still there for the caller to remove.
    if (DataType::NeedsDestructor(type) && type.type->destructorEntry >= 0) {
        program.Emit(MakeWord(Op_lpushadr, 0));
        program.EmitBranch(Op_call, type.type->destructorEntry);
        program.Emit(MakeWord(Op_pop, 1));
    }
}

// Updates the model only, so the caller has to emit the matching pop or consume the value. An
// empty type stack is left alone.
void CompileContext::PopTemp(bool keepValue)
{
    if (typeStack.count == 0)
        return;
    if (!keepValue)
        DestroyTop(TopTemp());
    typeStack.Resize(typeStack.count - 1);
    tempDepth = savedDepths[savedDepths.count - 1];
    savedDepths.Resize(savedDepths.count - 1);
}

void CompileContext::PopTempsTo(int32_t count)
{
    // Destroys and pops one value at a time, because DestroyTop works on slot 0 and the next value
    // only gets there once the one above is gone. With saved depths 0 and 8 and a current depth of
    // 24, it pops 2 words, then 1.
    while (typeStack.count > count && typeStack.count > 0) {
        int32_t before = tempDepth;
        DestroyTop(TopTemp());
        typeStack.Resize(typeStack.count - 1);
        tempDepth = savedDepths[savedDepths.count - 1];
        savedDepths.Resize(savedDepths.count - 1);
        if (before != tempDepth)
            program.Emit(MakeWord(Op_pop, (before - tempDepth) / 8));
    }
}

void CompileContext::SaveTemps(TempState& out)
{
    out.types = static_cast<Array<TypeRef>&&>(typeStack);
    out.depths = static_cast<Array<int32_t>&&>(savedDepths);
    out.depth = tempDepth;
    // Starts an empty model whatever the moves left behind; the inlined body counts its
    // temporaries from depth 0.
    typeStack.Resize(0);
    savedDepths.Resize(0);
    tempDepth = 0;
}

void CompileContext::RestoreTemps(TempState& saved)
{
    // Moves the saved arrays back, so each saved state can be restored only once. Temporaries
    // still in the model are dropped without any code.
    typeStack = static_cast<Array<TypeRef>&&>(saved.types);
    savedDepths = static_cast<Array<int32_t>&&>(saved.depths);
    tempDepth = saved.depth;
}

// ---- Scopes ----

int32_t CompileContext::PushScope(NamedScope* scope)
{
    // A mark left from an earlier generation of this scope would make RunDefers emit a statement
    // that this pass has not reached.
    for (AstNode* statement : scope->statements)
        statement->nodeFlags &= uint16_t(~kNodePendingDefer);
    scope->frameSize = 0;
    scope->runningSize = 0;
    scope->largestFrameSize = 0;
    scope->locals.Resize(0);
    int32_t depth = 0;
    NamedScope* parent = scope->parent;
    // Nested stack scopes share one frame, so the child starts at the parent's current size. If
    // that is 32 and the child grows to 48, leaving it pops (48 - 32) / 8 = 2 words.
    if (parent && scope->HoldsStackLocals() && parent->HoldsStackLocals()) {
        depth = parent->frameSize;
        scope->frameSize = depth;
        scope->runningSize = depth;
        scope->largestFrameSize = parent->largestFrameSize;
    }
    scopes.Add(ScopeEntry{current, depth, currentId, program.LocalTable().Count()});
    current = scope;
    // Ids are not reused within a context, so debug records of sibling scopes stay distinct.
    currentId = nextScopeId++;
    return currentId;
}

// The scope of scope stack entry index: the one its successor replaced.
NamedScope* CompileContext::ScopeAt(int32_t index) const
{
    // An entry stores what was current before it opened, so with three open scopes index 0 is read
    // from scopes[1].previous and index 2 is current itself.
    return index == scopes.count - 1 ? current : scopes[index + 1].previous;
}

bool CompileContext::PopScope(bool noCode)
{
    if (scopes.count == 0 || !current)
        return false;
    ScopeEntry entry = scopes[scopes.count - 1];
    NamedScope* scope = current;
    // Defers come first, while the locals they may use still exist. If one fails, the scope stays
    // open.
    if (!noCode && !RunDefers(scope, 0))
        return false;
    // Ends the records still open for this scope before the destruction code is emitted, so they
    // don't cover it. This happens even when noCode is set.
    if (scope->HoldsStackLocals())
        for (int32_t i = entry.firstRecord; i < program.LocalTable().Count(); i++) {
            LocalDebugRecord& record = program.LocalTable().At(i);
            if (record.scopeId == currentId && record.endPosition < 0)
                record.endPosition = program.CodeLength();
        }
    if (!noCode) {
        if (scope->frameSize != entry.depth) {
            scope->DestroyLocals(*this, 0);
            program.EmitOp(Op_pop, (scope->frameSize - entry.depth) / 8);
        }
        // An inlined body gets no return and runs on into the code that follows the expansion.
        if (scope->kind == Scope_FunctionBody && program.inlineDepth == 0)
            program.EmitOp(Op_ret, 0);
    }
    // Passes the high-water mark outward, so the enclosing scope accounts for its deepest child.
    if (scope->parent && scope->largestFrameSize > scope->parent->largestFrameSize)
        scope->parent->largestFrameSize = scope->largestFrameSize;
    current = entry.previous;
    currentId = entry.previousId;
    scopes.Resize(scopes.count - 1);
    return true;
}

bool CompileContext::RunDefers(NamedScope* scope, int32_t downTo, uint64_t skipModifiers)
{
    int32_t saved = scope->statementCursor;
    // The cursor may stand past the last statement: with 3 statements and cursor 3, the walk
    // starts at index 2 and goes backward, so the latest defer runs first.
    int32_t first = saved < scope->statements.count ? saved : scope->statements.count - 1;
    bool done = true;
    for (int32_t i = first; i >= downTo && i >= 0 && done; i--) {
        AstNode* statement = scope->statements[i];
        // The pending mark is not cleared here, so every exit that passes this scope emits its own
        // copy of the defer. One shared bit in skipModifiers is enough to skip a statement.
        if (!(statement->nodeFlags & kNodePendingDefer) || (statement->modifiers & skipModifiers))
            continue;
        // An unwind inside the deferred statement only sees what lies before it.
        scope->statementCursor = i - 1;
        done = statement->GenerateCode(program);
    }
    scope->statementCursor = saved;
    return done;
}

// The id of scope stack entry index's scope.
int32_t CompileContext::ScopeIdAt(int32_t index) const
{
    return index == scopes.count - 1 ? currentId : scopes[index + 1].previousId;
}

// An early exit is about to destroy the locals of the scope with this id.
void CompileContext::BeginScopeExit(int32_t scopeId)
{
    program.LocalTable().BeginScopeExit(scopeId, program.CodeLength());
}

// Ends, when an early exit's walk is done, the scope exits it began: its
// jump comes next.
struct ScopeExitsEnd {
    // The mark limits the destructor to exits begun after this point, so a walk nested in a
    // deferred statement doesn't end those of the outer walk. It also runs when a walk fails.
    explicit ScopeExitsEnd(ScriptProgram& target) : program(target), mark(target.LocalTable().ScopeExitMark()) {}
    ~ScopeExitsEnd() { program.LocalTable().EndScopeExits(mark, program.CodeLength()); }
    ScriptProgram& program;
    int32_t mark;
};

// Runs the scope's deferred statements and pops what it holds above its
// entry depth.
bool CompileContext::UnwindScope(int32_t index, uint64_t skipModifiers)
{
    NamedScope* scope = ScopeAt(index);
    if (!RunDefers(scope, 0, skipModifiers))
        return false;
    if (scope->frameSize != scopes[index].depth) {
        BeginScopeExit(ScopeIdAt(index));
        scope->DestroyLocals(*this, 0);
        program.EmitOp(Op_pop, (scope->frameSize - scopes[index].depth) / 8);
    }
    return true;
}

// Unwinds the scopes inside the target but not the target itself, which it returns. A continue
// inside a switch unwinds the switch and returns the loop around it. Without a target it returns
// null only after emitting the unwinding, so HasJumpScope is the way to ask beforehand.
NamedScope* CompileContext::FindBreakTarget(bool continueOnly)
{
    ScopeExitsEnd exitsEnd(program);
    for (int32_t i = scopes.count - 1; i >= 0; i--) {
        NamedScope* scope = ScopeAt(i);
        if (scope->kind == Scope_Loop || (scope->kind == Scope_Switch && !continueOnly))
            return scope;
        if (!UnwindScope(i, 0))
            return nullptr;
    }
    return nullptr;
}

bool CompileContext::HasJumpScope(bool continueOnly) const
{
    for (int32_t i = scopes.count - 1; i >= 0; i--) {
        NamedScope* scope = ScopeAt(i);
        if (scope->kind == Scope_Loop || (scope->kind == Scope_Switch && !continueOnly))
            return true;
    }
    return false;
}

bool CompileContext::EmitGotoUnwind(const GotoTarget& target)
{
    ScopeExitsEnd exitsEnd(program);
    for (int32_t i = scopes.count - 1; i >= 0; i--) {
        NamedScope* scope = ScopeAt(i);
        if (scope != target.scope) {
            if (!UnwindScope(i, 0))
                return false;
            continue;
        }
        // For a forward goto the target scope's locals and defers are left untouched, as the
        // label's depth isn't known yet.
        if (target.position < 0)
            return true;
        // Only the defers after the label run, since the jump goes back to before them; the locals
        // are then cut to the label's depth.
        if (!RunDefers(scope, target.statementIndex + 1))
            return false;
        if (scope->frameSize != target.depth) {
            // The exit counts the locals declared before the label as gone
            // too: an error in what it runs leaks them, never frees twice.
            BeginScopeExit(ScopeIdAt(i));
            scope->DestroyLocals(*this, target.localIndex);
            program.EmitOp(Op_pop, (scope->frameSize - target.depth) / 8);
        }
        return true;
    }
    // The target scope is not open, though unwinding for all the open scopes has been emitted by
    // now.
    return false;
}

// Unwinds everything up to and including the function body but emits no return instruction, unlike
// EmitStateBreak.
bool CompileContext::EmitReturnUnwind(bool allowEmptyBody)
{
    ScopeExitsEnd exitsEnd(program);
    for (int32_t i = scopes.count - 1; i >= 0; i--) {
        NamedScope* scope = ScopeAt(i);
        if (scope->kind == Scope_FunctionBody) {
            int32_t count = scope->statements.count;
            // With no statements there are no defers to run, so a pop is enough, provided no local
            // needs destroying.
            if (count == 0) {
                if (!allowEmptyBody || scope->HasLocalsToDestroy())
                    return false;
                if (scope->frameSize != scopes[i].depth)
                    program.EmitOp(Op_pop, (scope->frameSize - scopes[i].depth) / 8);
                return true;
            }
            if (scope->statements[count - 1]->nodeFlags & kNodePendingDefer)
                return false;
        }
        if (!UnwindScope(i, 0))
            return false;
        if (scope->kind == Scope_FunctionBody)
            return true;
    }
    return false;
}

bool CompileContext::EmitStateBreak()
{
    // A state break reached again through a deferred statement would recurse.
    if (stateBreakGuard > 0)
        return false;
    ScopeExitsEnd exitsEnd(program);
    stateBreakGuard++;
    bool done = false;
    for (int32_t i = scopes.count - 1; i >= 0; i--) {
        if (!UnwindScope(i, kModifierStateBreakSafe))
            break;
        if (ScopeAt(i)->kind == Scope_FunctionBody) {
            program.EmitOp(Op_ret, 0);
            done = true;
            break;
        }
    }
    stateBreakGuard--;
    return done;
}

// Slots count from the top of the stack, so byteOffset 16 is slot 2. References and borrowed
// strings are not filtered out as in DestroyTop, so the caller must pass only locals the frame
// owns.
void CompileContext::EmitDestroyLocal(const TypeRef& type, int32_t byteOffset)
{
    if (type.Kind() == Kind_String) {
        program.EmitDeleteLocalString(byteOffset / 8);
        return;
    }
    if (!type.type || type.type->destructorEntry < 0)
        return;
    program.Emit(MakeWord(Op_lpushadr, byteOffset / 8));
    program.EmitBranch(Op_call, type.type->destructorEntry);
    program.Emit(MakeWord(Op_pop, 1));
}

// ---- Debug records ----

void CompileContext::AddLocalDebugInfo(const TypeRef& type, int32_t byteOffset, const String& name, bool callerSlot)
{
    if (program.inlineDepth > 0)
        return;
    LocalDebugRecord record;
    record.scopeId = currentId;
    record.name = name;
    record.type = type;
    // Relative to the base set by SetLocalsBaseToScope or ResetLocalsBase: base 16 and byteOffset
    // 40 give -24.
    record.offset = localsBase - byteOffset;
    record.firstPosition = program.CodeLength();
    record.endPosition = -1;
    record.valid = 1;
    record.callerSlot = callerSlot;
    program.LocalTable().AddLocalDebugInfo(record);
}

void CompileContext::SetLocalsBaseToScope() { localsBase = current ? current->frameSize : 0; }

// ---- Diagnostics ----

bool CompileContext::WarnShadowing(const String& name, const AstNode* declaration)
{
    if (!current || !current->HoldsStackLocals() || !declaration)
        return true;
    if (declaration->kind != AST_VAR_DECL && declaration->kind != AST_ARG)
        return true;
    // Starts at the parent, so a duplicate in the same scope is not reported here. The nearest
    // shadowed variable or argument ends the search with one warning and false.
    for (NamedScope* scope = current->parent; scope; scope = scope->parent) {
        AstNode* const* found = scope->symbols.FindValue(name);
        if (!found || !*found || ((*found)->kind != AST_VAR_DECL && (*found)->kind != AST_ARG))
            continue;
        const SourcePosition& earlier = (*found)->position;
        String message = String::Printf("declaration of %s shadows a previous variable at line %d in %s", name.CStr(),
                                        earlier.line, earlier.file.CStr());
        Report(warningReporter, declaration, message, 6);
        return false;
    }
    return true;
}

void CompileContext::Report(DiagnosticReporter reporter, const AstNode* node, const String& message, int32_t number)
{
    if (reporter)
        reporter(reporterUser, message, node ? &node->position : nullptr, number);
}

// Returns false in every case, so a failing caller can report and return in one statement.
bool CompileContext::Error(const AstNode* node, const char* message)
{
    Report(errorReporter, node, String::StringFromCStr(message), 0);
    return false;
}

void CompileContext::Warn(const AstNode* node, const char* message, int32_t number)
{
    Report(warningReporter, node, String::StringFromCStr(message), number);
}

void CompileContext::SetReporters(DiagnosticReporter errors, DiagnosticReporter warnings, void* user)
{
    errorReporter = errors;
    warningReporter = warnings;
    reporterUser = user;
}

// ---- Compiler services ----

String CompileContext::InternString(const String& text)
{
    // Held over both the lookup and the insertion, so two threads can't add the same text twice,
    // and until the result has been built from the set's key.
    MutexLock lock(&internLock);
    int32_t found = interned.Find(text);
    return interned.KeyAt(found >= 0 ? found : interned.Insert(text));
}

// Takes ownership; a node added twice would be deleted twice.
void CompileContext::AddDetachedNode(AstNode* node)
{
    SpinLockGuard guard(&detachedLock);
    detached.Add(node);
}

void CompileContext::FreeDetachedNodes()
{
    SpinLockGuard guard(&detachedLock);
    for (AstNode* node : detached)
        delete node;
    detached.Resize(0);
}

bool CompileContext::RegisterGlobalObject(int32_t offset)
{
    // The three words take the 24 bytes before the object: offset 40 writes bytes 16 to 39. An
    // offset equal to the area's size passes, as those words still lie inside.
    if (offset < 24 || offset > program.data.globals.count)
        return false;
    uint64_t words[3] = {0, uint64_t(uintptr_t(program.owner)), uint64_t(uintptr_t(moduleRelease))};
    memcpy(program.data.globals.data + offset - 24, words, sizeof(words));
    return true;
}

DataType* CompileContext::CommonArithmeticType(DataType* a, DataType* b)
{
    // Identical types are kept as they are; only differing ones go through promotion, which looks
    // at their kinds alone and yields a builtin type.
    if (a == b)
        return a;
    return program.BuiltinType(PromoteKinds(a->kind, b->kind));
}

void CompileContext::InitPositionBits(int32_t first, int32_t end)
{
    // Covers first up to but not including end; a reversed range is empty. 40 positions need (40 +
    // 31) / 32 = 2 words, cleared because the array may be reused.
    positionBase = first;
    positionCount = end > first ? end - first : 0;
    positionBits.Resize((positionCount + 31) / 32);
    for (uint32_t& word : positionBits)
        word = 0;
}

void CompileContext::SetPositionBit(int32_t position)
{
    // Subtracts in 64 bits so that distant positions can't overflow. With base 100, position 137
    // is bit 37, which is bit 5 of word 1; positions outside the range are ignored.
    int64_t bit = int64_t(position) - positionBase;
    if (bit >= 0 && bit < positionCount)
        positionBits[int32_t(bit / 32)] |= 1u << (bit % 32);
}

bool CompileContext::TestPositionBit(int32_t position) const
{
    int64_t bit = int64_t(position) - positionBase;
    return bit >= 0 && bit < positionCount && (positionBits[int32_t(bit / 32)] & (1u << (bit % 32))) != 0;
}

void CompileContext::ResetDepthCounter()
{
    depthCounter = 0;
    depthCounterDepth = current ? current->frameSize : 0;
}

int32_t CompileContext::NextDepthSlot()
{
    int32_t depth = current ? current->frameSize : 0;
    // Numbers are handed out only while the frame has the size it had at the last reset; otherwise
    // the result is -1 and the counter stays put.
    if (depth != depthCounterDepth)
        return -1;
    return depthCounter++;
}

void CompileContext::EmitProfileEnter(const String& name)
{
    if (!program.profiling || program.inlineDepth > 0)
        return;
    // Remembered so that EmitProfileExit, which takes no name, closes the latest open entry; the
    // two calls must pair up.
    profileNames.Add(name);
    program.EmitPushInt(program.AddStringConstant(name));
    program.Emit(MakeWord(Op_bcall, Builtin_PROF_ENTER));
}

void CompileContext::EmitProfileExit()
{
    if (!program.profiling || program.inlineDepth > 0 || profileNames.count == 0)
        return;
    program.EmitPushInt(program.AddStringConstant(profileNames[profileNames.count - 1]));
    program.Emit(MakeWord(Op_bcall, Builtin_PROF_EXIT));
    profileNames.Resize(profileNames.count - 1);
}
