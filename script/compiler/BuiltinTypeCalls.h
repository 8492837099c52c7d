// Calls that reach the functions of the built-in types.
//
// Methods of strings and arrays (s.length(), a.push(x), a.insert(x, i),
// ...): the member scopes hold one AST_NPROP_METHOD node per method, named
// after its native routine; the routine itself is a native function declared
// at global level (the prelude declares every one). A call of such a method
// passes the string or array by address in the `this` register and calls the
// routine with `nmcall`. Array routines get one more int on top of the
// stack: the index of the element type in the program's type list, or for a
// slice the element size. An element argument is passed as a value of the
// array's element type, not as the `int` the declaration names.
//
// The second chance of a call whose plain name found nothing: functions
// declared in the namespace of a built-in type ("__int", "__uint",
// "__long", "__ulong", "__float", "__double", "__name", "__string") are
// called by their plain name when an argument is of that type, so
// `namespace __int { int twice(int v) { ... } }` makes `twice(3)` work.
//
// Compiling thread only.
#pragma once

#include "script/vm/DataType.h"

#include <cstdint>

class AstCall;
class AstFunc;
class AstNode;
class CompileContext;

// The AST_NPROP_METHOD node a call's callee names (a dot access whose member
// is bound to one), or null.
AstNode* NativeMethodOf(const AstNode* call);
// The native function that implements method: the global-level function
// named after its routine, or null when no such function is declared.
AstFunc* NativeMethodFunction(const AstNode* method, const AstNode* from);
// The object the method is called on (the dot access's left side).
AstNode* NativeMethodReceiver(const AstNode* call);

// The result a call of method gives: a view of the receiver's elements for
// slicing methods, else the declared type (left in out).
void NativeMethodResult(AstCall* call, const AstNode* method, TypeRef& out, CompileContext& context);
// For a slicing method, the type node its result is read through: the
// receiver's own (an array reference's, or the dynamic array's, whose
// elements the view shares); null for other calls.
AstNode* NativeMethodViewTypeNode(const AstNode* call);
// The type argument index (0-based) is passed as: the receiver's element
// type for the element parameter, else the declared type (left in out).
void NativeMethodParameter(AstCall* call, const AstNode* method, int32_t index, TypeRef& out, CompileContext& context);
// Whether the arguments are pushed first to last instead of last to first,
// so that the index lies nearest to the top of the stack as the routine
// reads it.
bool NativeMethodPushesInOrder(const AstNode* method);
// The declaration of the receiver's element type when argument index of
// call is an element argument; null otherwise.
AstNode* NativeMethodElementTypeNode(AstCall* call, int32_t index);

// Checks the receiver ("invalid native prop call for type" also for a
// method that an array reference lacks, "cannot modify a constant"), puts
// its address into `this` (the old `this` stays in that stack slot) and
// pushes the extra int the routine needs. extraSlots receives how many
// slots to pop after the call word. A receiver that is a temporary (a
// call's string or array) was generated before the call: temporarySlots
// says how many slots down it lies, -1 for a receiver with storage.
bool LoadNativeMethodReceiver(AstCall* call, const AstNode* method, CompileContext& context, int32_t temporarySlots,
                              int32_t* extraSlots);

// Resolution: a call of a native property (a.size()) becomes the property
// access itself. Returns false when the call was not such a call.
bool RewriteNativePropertyCall(AstCall* call, CompileContext& context);

// Runs while the resolution driver retries left-over nodes: binds the
// callee of call to the one fitting function that the arguments' type
// namespaces hold. Resolve_NoChange when there is none (or the call does not
// qualify), Resolve_Progress when the callee was bound, Resolve_Error after
// "ambiguous call to `%s'" when two arguments find different functions.
int32_t ResolveInTypeNamespaces(AstCall* call, CompileContext& context);
