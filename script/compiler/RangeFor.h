// The range-based for: `for (x : container) body` (AstLoop's resolve step). The parser gives it the
// shape of a counted for over the element itself (x = 0; x < container;
// ++x). For strings, arrays and structs, resolution rewrites that shape in
// place into a loop over a hidden int index "<x>_index" with the element
// declared at the top of the body from container[index] (or, for a struct,
// __index(container, index)); any other container (a number) keeps the
// counted shape. Compiling thread only.
#pragma once

#include "script/compiler/AstNode.h"

// The rewrite decision of a loop's resolve step: true and nothing done
// unless the node is a range-based for over a string, an array or a struct.
bool ResolveRangeFor(AstNode* loop, CompileContext& context);
// Rewrites the loop for a container of type-node kind containerKind.
bool RewriteRangeFor(AstNode* loop, CompileContext& context, int32_t containerKind);

// The node classes of the statements the compiler's plain node factory
// makes (case labels); null for kinds that are plain nodes.
AstNode* NewStatementClassNode(int16_t kind, const SourcePosition& position);
