// VariableWrites: the writes to variables that code generation has seen.
// It counts the writable addresses taken of each variable during one code
// generation, and keeps the variables each reference variable was bound to
// with the count at binding time, so an access through the reference can
// tell that the variable was modified after the binding. The declaration
// and argument code records the bindings; identifier accesses read them.
// Held by the CompileContext; compiling thread only.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"

#include <cstdint>

class AstNode;

class VariableWrites {
public:
    int32_t Count(const AstNode* variable) const;
    void Increment(const AstNode* variable);
    void Bind(const AstNode* reference, const AstNode* variable);
    // Every variable reference was bound to that was written since.
    void StaleBindings(const AstNode* reference, Array<const AstNode*>& out) const;

private:
    struct Binding {
        const AstNode* reference;
        const AstNode* variable;
        int32_t countAtBinding;
    };
    HashMap<const AstNode*, int32_t> counts;
    Array<Binding> bindings;
};
