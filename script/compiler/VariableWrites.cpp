/*
 * Detects stale references by comparing counters: a binding stores the variable's write count, and
 * a later query reports the variable once its count differs.
 */
#include "script/compiler/VariableWrites.h"

int32_t VariableWrites::Count(const AstNode* variable) const
{
    const int32_t* count = counts.FindValue(variable);
    return count ? *count : 0;
}

void VariableWrites::Increment(const AstNode* variable) { counts.ValueAt(counts.FindOrAdd(variable))++; }

void VariableWrites::Bind(const AstNode* reference, const AstNode* variable)
{
    bindings.Add(Binding{reference, variable, Count(variable)});
}

void VariableWrites::StaleBindings(const AstNode* reference, Array<const AstNode*>& out) const
{
    // Bindings are never dropped, so a variable bound twice before a write is listed twice.
    for (const Binding& binding : bindings)
        if (binding.reference == reference && Count(binding.variable) != binding.countAtBinding)
            out.Add(binding.variable);
}
