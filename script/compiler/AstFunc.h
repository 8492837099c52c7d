// Parameter counts of a function's argument list (AST_ARG_LIST), for the code
// generation of calls: one AST_ARG per parameter (type, name and, when given,
// a default value) and a trailing AST_ARG_ELLIPSIS for `...`. An empty list
// and a list holding one `void` type node both mean no parameters.
#pragma once

#include <cstdint>

class AstNode;

namespace AstFunc {

// all: the declared parameters without a trailing `...`; otherwise the
// required ones, leaving out the trailing parameters with a default value.
int32_t ParamCount(const AstNode* argList, bool all);
// Whether the last parameter is `...`.
bool HasEllipsis(const AstNode* argList);

} // namespace AstFunc
