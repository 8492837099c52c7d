// NamedScope: one scope of an Orlim program (global, namespace, parameters,
// block, loop, function body, switch) with the names declared in it and the
// stack-frame bookkeeping that code generation keeps for it: the frame in
// use, a running total, the deepest extent (the function's stack need), the
// locals allocated in it and its statements with the pending deferred ones.
// Reference-counted (RefPtr), from the pool "NamedScope" (16 per block);
// a scope owns references to its children, never to its parent.
// Scopes live until the compiler is destroyed, so a kept tree can still be
// inspected. Name lookup (Lookup, LookupMember) and the selection among a
// struct's operator functions (FindBinaryOperator, FindUnaryOperator) live
// here too. Not synchronised: scopes belong to the compiling thread.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/Pool.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"
#include "script/vm/DataType.h"

#include <climits>
#include <cstdint>

class AstNode;
class CompileContext;
class ScriptProgram;
class StringBuilder;

enum ScopeKind : int32_t {
    Scope_Unset = 0,
    Scope_Global = 1,
    Scope_Namespace = 2,
    Scope_Parameters = 3,
    Scope_Block = 4,
    Scope_Loop = 5,
    Scope_FunctionBody = 6,
    Scope_Switch = 7,
    Scope_Struct = 8,
    Scope_Class = 9,
};

struct ScopeLocal {
    int32_t offset; // bytes from the frame base to the end of the slot
    TypeRef type;
};

class NamedScope : public RefCounted {
    DECLARE_POOLED_CLASS(NamedScope)

public:
    NamedScope(NamedScope* parentScope, int32_t scopeKind) : parent(parentScope), kind(scopeKind) {}
    explicit NamedScope(int32_t scopeKind) : parent(nullptr), kind(scopeKind) {}

    // Parameter, block, loop, function-body and switch scopes hold stack
    // locals; the others hold globals and members.
    bool HoldsStackLocals() const { return kind >= Scope_Parameters && kind <= Scope_Switch; }

    // Returns the local's offset: the frame size after it (locals are
    // addressed downwards from the frame base). Size 0 takes no room.
    int32_t AllocLocal(const TypeRef& type, bool multipleOf8);
    // Emits the destruction of the locals from the last down to firstIndex.
    void DestroyLocals(CompileContext& context, int32_t firstIndex) const;
    bool HasLocalsToDestroy() const;

    NamedScope* parent;
    // The base class's scope, searched after the scope's own names.
    NamedScope* base = nullptr;
    int32_t kind;
    HashMap<String, AstNode*> symbols;
    // Named child scopes (namespaces, classes), reopened by name.
    HashMap<String, RefPtr<NamedScope>> subScopes;
    Array<RefPtr<NamedScope>> children; // unnamed child scopes it keeps alive
    String name;
    HashMap<String, AstNode*> labels; // goto labels declared here
    AstNode* owner = nullptr;
    bool hasConstructor = false;
    Array<ScopeLocal> locals;
    int32_t frameSize = 0;        // bytes in use: the scope's current stack depth
    int32_t runningSize = 0;      // bytes allocated, the base of temporaries
    int32_t largestAlignment = 8;
    int32_t largestFrameSize = 0; // the deepest depth reached
    int32_t statementCursor = INT_MAX;
    Array<AstNode*> statements;

    // ---- Names, lookup and the scope tree ----
    // Sets child's parent and keeps a reference to it; returns child.
    static NamedScope* AddChild(NamedScope* parentScope, NamedScope* child);
    void AddSymbol(const String& symbolName, AstNode* node);
    // The general lookup: the scope's self name, its symbols, its base
    // chain (a base member reports the base as foundScope), then, unless
    // membersOnly, its named sub-scopes and the enclosing scopes.
    static AstNode* Lookup(NamedScope* scope, const String& symbolName, NamedScope** foundScope, bool membersOnly);
    static AstNode* LookupMember(NamedScope* scope, const String& symbolName, bool followBases, bool searchParents);
    // Labels of the scope and its parents up to the function body.
    static AstNode* FindLabel(NamedScope* scope, const String& labelName);
    static NamedScope* FindFunctionScope(NamedScope* scope);
    // The nearest struct or class scope; null from a frozen scope and,
    // unless allowStatic, when the walk passes a static function's body.
    static NamedScope* FindClassScope(NamedScope* scope, bool allowStatic);
    static bool IsInsideConstMethod(NamedScope* scope);
    // True when scope is other or lies on other's base chain.
    static bool IsSameOrDerived(const NamedScope* scope, const NamedScope* other);
    static bool IsInside(const NamedScope* scope, const NamedScope* ancestor);
    bool IsClassLevel() const { return kind == Scope_Struct || kind == Scope_Class; }
    bool IsGlobalLevel() const { return kind == Scope_Global || kind == Scope_Namespace; }
    bool IsLocal() const { return HoldsStackLocals(); }
    // Free of symbols and sub-scopes of that name, looking through
    // transparent scopes into their parents.
    bool IsNameFree(const String& symbolName) const;
    bool IsSymbolFree(const String& symbolName) const;
    // The names of the namespace, struct and class scopes from the outside
    // in, joined by "::"; a template instance's name stands for its path.
    void WriteQualifiedName(StringBuilder& out) const;
    bool SetBase(NamedScope* baseScope);
    void ResetStatementCursor() { statementCursor = INT_MAX; }

    // ---- Break and continue jumps (label ids of the program) ----
    void AddBreakLabel(int32_t id) { breakLabels.Add(id); }
    void AddContinueLabel(int32_t id) { continueLabels.Add(id); }
    bool ResolveBreaks(ScriptProgram& program);
    bool ResolveContinues(ScriptProgram& program);
    bool HasBreaks() const { return breakLabels.count > 0; }

    // ---- Operator overload selection ----
    // The one operator function of this struct scope named symbolName whose
    // parameters take the operands' types; null when none is, and null
    // with "overload candidate #%d" per candidate when several are.
    AstNode* FindBinaryOperator(CompileContext& context, const String& symbolName, const TypeRef& left,
                                const TypeRef& right);
    AstNode* FindUnaryOperator(CompileContext& context, const String& symbolName, const TypeRef& operand);

    // The name by which the scope's declaration is known inside it (a
    // class's name; a template instance's plain template name).
    String selfName;
    // Operator functions declared in a struct or class body.
    Array<AstNode*> operators;
    // Code position of the function's stack-check instruction, -1 if none.
    int32_t stackCheckPosition = -1;
    // For a parameter scope, the function it belongs to.
    AstNode* ownerFunction = nullptr;
    bool hasStatements = false;
    // Redefinition checks look through this scope into its parent.
    bool transparent = false;
    // Non-zero: no enclosing class is reported from this scope.
    int32_t frozen = 0;
    Array<int32_t> breakLabels;
    Array<int32_t> continueLabels;
};
