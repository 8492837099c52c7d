/*
 * Each binding saves the thread's bound context and restores it on destruction, so bindings must
 * end in reverse order.
 */
#include "script/compiler/CodeGenBinding.h"

#include "script/compiler/CompileContext.h"

static thread_local CompileContext* gBound = nullptr;

CompileContext* BoundContext(ScriptProgram& program)
{
    return gBound && &gBound->program == &program ? gBound : nullptr;
}

CodeGenBinding::CodeGenBinding(CompileContext& context) : previous(gBound) { gBound = &context; }
CodeGenBinding::~CodeGenBinding() { gBound = previous; }
