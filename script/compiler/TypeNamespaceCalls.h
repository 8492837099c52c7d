// The second chance of a call whose plain name found nothing: functions
// declared in the namespace of a built-in type ("__int", "__uint",
// "__long", "__ulong", "__float", "__double", "__name", "__string") are
// called by their plain name when an argument is of that type, so
// `namespace __int { int twice(int v) { ... } }` makes `twice(3)` work.
// Compiling thread only.
#pragma once

#include <cstdint>

class AstCall;
class CompileContext;

// Runs while the resolution driver retries left-over nodes: binds the
// callee of call to the one fitting function that the arguments' type
// namespaces hold. Resolve_NoChange when there is none (or the call does not
// qualify), Resolve_Progress when the callee was bound, Resolve_Error after
// "ambiguous call to `%s'" when two arguments find different functions.
int32_t ResolveInTypeNamespaces(AstCall* call, CompileContext& context);
