// The condition of a branch: `if`, the loops, the conditional operator and
// the logical operators generate their tested value through one routine,
// which leaves it on the stack as an int, float or double for the branch
// that the caller emits (ScriptProgram::BranchOpcodeForKind picks it).
// Needs the program's bound compile context (CodeGenBinding).
#pragma once

class AstNode;
class ScriptProgram;

// Generates node as a condition; with declaration set, the node is a
// declaration and the declared variable's value is pushed after it. The
// value's type entry stays on the type stack for the caller to pop. False
// after "conditional expression must return a value" or a failed operand.
bool GenerateCondition(AstNode* node, ScriptProgram& program, bool declaration);
