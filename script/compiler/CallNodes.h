// Calls that operator nodes make of a struct's operator functions. The call
// node itself (AstCall) is declared with the other expression nodes in
// AstNodes.h; its code lives in CallNodes.cpp. Compiling thread only.
#pragma once

#include <cstdint>

class AstNode;
class CompileContext;

// The operator function symbol takes the operands (the first operandCount
// children of node) in the left struct's scope, or in the right one's when
// that is a different struct; the hit is called with the operands (through
// its reference result when byAddress is set). False after an error:
// "ambiguous operator", "matching operator not found!", "no struct scope
// for lhs" / "rhs".
bool GenerateStructOperatorCall(CompileContext& context, AstNode* node, const char* symbol, int32_t operandCount,
                                bool byAddress);
