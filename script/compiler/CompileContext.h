// CompileContext: what code generation knows about the VM stack while it
// emits a ScriptProgram. It models the typed values pushed and not yet
// consumed (the type stack and its byte depth), the nest of NamedScopes with
// their locals and deferred statements, the unwinding that break, continue,
// goto, return and state breaks emit, the debug records that name locals,
// and the compiler services around them (diagnostics, interned names,
// detached nodes, position bits, profiling hooks).
// Depths are in bytes; every pop emitted is a byte difference / 8.
// Only the interned names (mutex) and the detached nodes (spin lock) may be
// touched from other threads; everything else belongs to the compiling thread.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/HashSet.h"
#include "Core/Locks/Mutex.h"
#include "Core/Locks/SpinLock.h"
#include "Core/Text/String.h"
#include "script/compiler/VariableWrites.h"
#include "script/vm/DataType.h"
#include "script/vm/ScriptProgram.h"

#include <cstdint>

class AstNode;
class NamedScope;

// A debugger record naming one local; last is -1 while its scope is open.
// Where a goto lands: the target scope, the target's code position (-1 for
// a forward goto not yet placed), its statement index, and the scope depth
// and local count at the label.
struct GotoTarget {
    NamedScope* scope;
    int32_t position;
    int32_t statementIndex;
    int32_t depth;
    int32_t localIndex;
};

// Receives compiler messages; position is null when there is none.
using DiagnosticReporter = void (*)(void* user, const String& message, const SourcePosition* position, int32_t number);

class CompileContext {
public:
    explicit CompileContext(ScriptProgram& target);
    ~CompileContext();
    CompileContext(const CompileContext&) = delete;
    CompileContext& operator=(const CompileContext&) = delete;

    // ---- Type stack ----
    void PushTemp(const TypeRef& type);
    // Destroys the value in slot 0 unless kept or a reference; emits no pop.
    void PopTemp(bool keepValue);
    void PopTempsTo(int32_t count);
    // Destroys the value of type in slot 0 (unless a reference or borrowed),
    // leaving the slot and the type stack as they are.
    void DestroyTop(const TypeRef& type);
    int32_t TempCount() const { return typeStack.count; }
    TypeRef& TopTemp() { return typeStack[typeStack.count - 1]; }
    int32_t TempDepth() const { return tempDepth; }

    // ---- Scopes and unwinding ----
    int32_t PushScope(NamedScope* scope);
    bool PopScope(bool noCode);
    // Generates the pending deferred statements from the cursor down to
    // index downTo, skipping those whose modifiers carry skipModifiers.
    bool RunDefers(NamedScope* scope, int32_t downTo, uint64_t skipModifiers = 0);
    NamedScope* FindBreakTarget(bool continueOnly);
    bool EmitGotoUnwind(const GotoTarget& target);
    bool EmitReturnUnwind(bool allowEmptyBody);
    bool EmitStateBreak();
    void EmitDestroyLocal(const TypeRef& type, int32_t byteOffset);
    NamedScope* CurrentScope() const { return current; }
    // Whether an open scope can take a continue (a loop) or a break (a loop
    // or a switch); unlike FindBreakTarget it emits nothing.
    bool HasJumpScope(bool continueOnly) const;
    int32_t CurrentScopeId() const { return currentId; }

    // ---- Debug records ----
    // Enters the record in the program's local-variable table (for a JIT
    // program the table of what stopped frames release); callerSlot for a
    // named result that lives in the caller's result slot.
    void AddLocalDebugInfo(const TypeRef& type, int32_t byteOffset, const String& name, bool callerSlot = false);
    void ResetLocalsBase() { localsBase = 0; }
    void SetLocalsBaseToScope();

    // ---- Diagnostics ----
    bool WarnShadowing(const String& name, const AstNode* declaration);
    bool Error(const AstNode* node, const char* message);
    void Warn(const AstNode* node, const char* message, int32_t number);
    void SetReporters(DiagnosticReporter errors, DiagnosticReporter warnings, void* user);

    // ---- Compiler services ----
    String InternString(const String& text);
    void AddDetachedNode(AstNode* node);
    void FreeDetachedNodes();
    void AddPendingLabel(int32_t id) { program.pendingLabels.Add(id); }
    void AddVirtualTableRange(int32_t offset, int32_t slots) { program.AddVirtualTable(offset, slots); }
    // Writes 0, the owning module and its release callback in the three
    // words before the global object; false when they fall outside the area.
    bool RegisterGlobalObject(int32_t offset);
    DataType* CommonArithmeticType(DataType* a, DataType* b);
    void InitPositionBits(int32_t first, int32_t end);
    void SetPositionBit(int32_t position);
    bool TestPositionBit(int32_t position) const;
    void AddFunctionPosition(int32_t offset) { program.functionPositions.Add(program.CodeLength() + offset); }
    void ResetDepthCounter();
    int32_t NextDepthSlot();
    String SpecialName(int32_t index) const { return index == 0 ? initName : copyName; }
    int32_t CodeLength() const { return program.CodeLength(); }
    void EmitProfileEnter(const String& name);
    void EmitProfileExit();

    ScriptProgram& program;
    // Type queries fold only while set; the driver's second folding round.
    bool lateFolding = false;
    // The module's release callback written by RegisterGlobalObject.
    void* moduleRelease = nullptr;
    // Members of strings and arrays, copied from the compiler.
    NamedScope* stringMembers = nullptr;
    NamedScope* arrayViewMembers = nullptr;
    NamedScope* staticArrayMembers = nullptr;
    NamedScope* dynamicArrayMembers = nullptr;
    // Set while the resolution driver re-runs a node for a second time.
    bool retrying = false;
    // Latent calls that took a resume label so far; loop unrolling leaves
    // a body alone when generating it raised the count.
    int32_t latentResumes = 0;

    // ---- Inline expansions (CallNodes.cpp) ----
    // The type stack and its depth, set aside while an inlined body is
    // generated on a frame of its own.
    struct TempState {
        Array<TypeRef> types;
        Array<int32_t> depths;
        int32_t depth = 0;
    };
    void SaveTemps(TempState& out);
    void RestoreTemps(TempState& saved);
    // Code position where the outermost active inline expansion began.
    int32_t inlineStart = 0;

    // ---- Variable accesses (IdentifierNodes.cpp) ----
    // Writes to variables seen so far; a stale reference is refused.
    VariableWrites writes;

private:
    struct ScopeEntry {
        NamedScope* previous;
        int32_t depth;
        int32_t previousId;
        // Debug records before this index belong to scopes entered earlier.
        int32_t firstRecord = 0;
    };

    NamedScope* ScopeAt(int32_t index) const;
    int32_t ScopeIdAt(int32_t index) const;
    bool UnwindScope(int32_t index, uint64_t skipModifiers);
    void BeginScopeExit(int32_t scopeId);
    void Report(DiagnosticReporter reporter, const AstNode* node, const String& message, int32_t number);

    Array<TypeRef> typeStack;
    Array<int32_t> savedDepths;
    int32_t tempDepth = 0;

    Array<ScopeEntry> scopes;
    NamedScope* current = nullptr;
    int32_t currentId = -1;
    int32_t nextScopeId = 0;
    int32_t stateBreakGuard = 0;

    int32_t localsBase = 0;

    int32_t positionBase = 0;
    int32_t positionCount = 0;
    Array<uint32_t> positionBits;
    int32_t depthCounter = 0;
    int32_t depthCounterDepth = 0;

    Array<String> profileNames;

    Mutex internLock;
    HashSet<String> interned; // guarded by internLock
    String initName;
    String copyName;
    SpinLock detachedLock;
    Array<AstNode*> detached; // guarded by detachedLock

    DiagnosticReporter errorReporter = nullptr;
    DiagnosticReporter warningReporter = nullptr;
    void* reporterUser = nullptr;
};
