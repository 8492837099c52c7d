// Loop statements: `do`-`while`, `while` and `for` (also the range-based
// for after the parser's rewrite), with their `nobreak` statement. The
// parser wraps each loop in a block that owns the loop scope (kind 5), so
// the block enters and leaves it; the loop binds the scope's `continue` and
// `break` jumps. Outside JIT mode a `while` or `for` enters at its test at
// the bottom; in JIT mode (ScriptProgram::jitTarget) loops are inverted and
// small bodies unrolled: at most 8 copies within a budget of 128 code
// words, never around a latent call (CompileContext::latentResumes).
// No fields of their own: the "AstNode" pool. Compiling thread only.
#pragma once

#include "script/compiler/AstNodes.h"

// AST_DO: body, condition, optional nobreak statement.
// AST_WHILE: condition, body, optional nobreak statement.
// AST_FOR, AST_FOR_RANGE: initializer, condition, step, body, optional
// nobreak statement; an absent part is AST_EMPTY.
class AstLoop : public AstNode {
public:
    explicit AstLoop(int16_t nodeKind, const SourcePosition& where = SourcePosition()) : AstNode(nodeKind, where) {}
    AstNode* Clone() const override;
    bool GenerateCode(ScriptProgram& program) override;
    // Rewrites a range-based for over a string, array or struct once its
    // container's type is known (RangeFor.cpp).
    bool ResolveSelf(CompileContext& context) override;
};

// The parts of a `while` or `for` for the common generator; null parts are
// absent (a null condition loops forever).
struct LoopParts {
    AstNode* initializer;
    AstNode* condition;
    AstNode* step;
    AstNode* body;
    AstNode* nobreak;
};

// Generates a `while` or `for` whose loop scope is loopScope; false after
// an error in any part.
bool GenerateLoop(NamedScope* loopScope, ScriptProgram& program, const LoopParts& parts);
