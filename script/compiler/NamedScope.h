// NamedScope: one scope of an Orlim program (global, namespace, parameters,
// block, loop, function body, switch) with the names declared in it and the
// stack-frame bookkeeping that code generation keeps for it: the frame in
// use, a running total, the deepest extent (the function's stack need), the
// locals allocated in it and its statements with the pending deferred ones.
// Reference-counted (RefPtr), from the pool "NamedScope" (16 per block);
// a scope owns references to its children, never to its parent.
// Not synchronised: scopes belong to the compiling thread.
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
    // Operator functions declared in a struct body, in declaration order;
    // not entered by name.
    Array<AstNode*> operators;
};
