// The switch statement's code: the checks of its case labels, the choice
// between a jump table and a chain of comparisons, the cases laid out in
// source order with C-style fallthrough, and a switch on a constant cut
// down to the one case it selects. The parser builds AST_SWITCH (the value
// expression or declaration, then AST_SWITCH_BODY with the cases) inside the
// switch's own scope, where `break` lands. Compiling thread only.
#pragma once

#include "script/compiler/AstNode.h"

// AST_SWITCH. Pool "AstNode".
class AstSwitch : public AstNode {
public:
    explicit AstSwitch(const SourcePosition& where = SourcePosition()) : AstNode(AST_SWITCH, where) {}
    AstNode* Clone() const override;
    bool GenerateCode(ScriptProgram& program) override;
};

// AST_CASE: the case value, then its statements. Its value is resolved in
// the context of the switch value's type (an enumerator named bare).
class AstCase : public AstNode {
public:
    explicit AstCase(const SourcePosition& where = SourcePosition()) : AstNode(AST_CASE, where) {}
    AstNode* Clone() const override;
    AstNode* GetContextType(AstNode* child) override;
};

// The statement node classes of the switch (AST_SWITCH, AST_CASE); null for
// other kinds, which the caller makes as plain nodes.
AstNode* NewSwitchNode(int16_t kind, const SourcePosition& position);

// Largest table the switch instruction's 24-bit operand can index.
constexpr int64_t kMaxSwitchSpan = 0xFFFFFF;

// Whether cases with these values (n of them, smallest and largest compared
// by the switch type's signedness) dispatch through a jump table, and its
// span. Only 32-bit switch types use tables.
bool ChooseJumpTable(bool has32BitCase, int32_t caseCount, int64_t smallest, int64_t largest, int64_t* span);
