// The compile context bound to a program while its code is generated.
// AstNode::GenerateCode receives only the ScriptProgram, yet the nodes that
// push values must keep the compile-time type stack, the scopes and the
// diagnostics of the CompileContext that drives them. The driver binds its
// context for as long as it generates code (CodeGenBinding); nodes find it
// with BoundContext. Bindings nest (the inner one wins until it ends) and
// belong to the calling thread, since one thread generates one program.
#pragma once

class CompileContext;
class ScriptProgram;

// The context bound on this thread for program, or null when none is.
CompileContext* BoundContext(ScriptProgram& program);

class CodeGenBinding {
public:
    explicit CodeGenBinding(CompileContext& context);
    ~CodeGenBinding();
    CodeGenBinding(const CodeGenBinding&) = delete;
    CodeGenBinding& operator=(const CodeGenBinding&) = delete;

private:
    CompileContext* previous;
};
