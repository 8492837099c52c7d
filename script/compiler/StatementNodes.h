// Statement nodes with code of their own: labels, `goto`, `if`, `break`,
// `continue` and `defer` (blocks and `return` are AstBlock, AstFuncBody and
// AstReturnValue in AstNodes.h; loops are in LoopNodes.h). The code of all
// of them lives in ControlFlow.cpp: scopes are entered and left through the
// bound CompileContext, which runs the active deferred statements, destroys
// locals and pops their words on every way out of a scope.
// Labels come from the pool "AstLabel", gotos from "AstText"; the others add
// no field and use the "AstNode" pool. Compiling thread only.
#pragma once

#include "script/compiler/AstNodes.h"

// AST_LABEL: a jump target inside a block, resolved when made. Its code
// records where it stands (code position and, of the scope it lives in, the
// frame depth, the local count and the active defers) so that a backward
// goto can unwind to it; forward gotos wait in pendingGotos.
class AstLabel : public AstNode {
public:
    AstLabel(const String& labelName, const SourcePosition& where = SourcePosition())
        : AstNode(AST_LABEL, where), name(labelName)
    {
        nodeFlags |= kNodeResolved;
    }
    static void* operator new(size_t size);
    static void operator delete(void* item);
    AstNode* Clone() const override;
    void CopyTo(AstNode* fresh) const override;
    String* Describe(String& out) const override;
    // "unreferenced label `%s'" (warning 0), unless maybe_unused.
    bool Declare(CompileContext& context) override;
    bool GenerateCode(ScriptProgram& program) override;

    String name;
    int32_t codePosition = -1;  // -1 until generated
    int32_t depth = -1;         // frame bytes of its scope at the label; -1 outside a function
    int32_t localCount = 0;     // locals of its scope at the label
    int32_t activeDefers = 0;   // index + 1 of the last active defer of its scope, 0 for none
    StackArray<int32_t, 1> pendingGotos; // forward-jump label ids bound when it is generated
    bool warned = false;
};

// AST_GOTO: the label name; the target is the label, bound when resolved.
class AstGoto : public AstText {
public:
    AstGoto(const String& labelName, const SourcePosition& where = SourcePosition())
        : AstText(AST_GOTO, labelName, where) {}
    AstNode* Clone() const override;
    // Finds the label in the enclosing scopes up to the function body.
    int32_t Resolve(CompileContext& context) override;
    bool GenerateCode(ScriptProgram& program) override;
};

// AST_IF: condition, then-statement, optional else-statement.
class AstIf : public AstNode {
public:
    explicit AstIf(const SourcePosition& where = SourcePosition()) : AstNode(AST_IF, where) {}
    AstNode* Clone() const override;
    bool GenerateCode(ScriptProgram& program) override;
};

// AST_BREAK and AST_CONTINUE: no children. A break that a switch took over
// carries kNodeGenerated and emits nothing.
class AstJump : public AstNode {
public:
    explicit AstJump(int16_t nodeKind, const SourcePosition& where = SourcePosition()) : AstNode(nodeKind, where) {}
    AstNode* Clone() const override;
    bool GenerateCode(ScriptProgram& program) override;
};

// AST_DEFER: the deferred statement, which the parser also appended to its
// scope's defer list. Its code only marks the statement active; the exits
// of the scope generate it.
class AstDefer : public AstNode {
public:
    explicit AstDefer(const SourcePosition& where = SourcePosition()) : AstNode(AST_DEFER, where) {}
    AstNode* Clone() const override;
    bool GenerateCode(ScriptProgram& program) override;
};

// The node class of a statement kind (if, break, continue, defer, goto,
// return and the loops); a plain AstNode for other kinds. scope is set.
AstNode* NewStatementNode(int16_t kind, NamedScope* scope, const SourcePosition& position);
