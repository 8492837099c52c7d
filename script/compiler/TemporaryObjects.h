// Objects that exist only on the VM stack while an expression uses them: a
// struct value without storage (a struct literal P{...}, a call returning a
// struct by value, an operator result) and the strong pointer a call
// returns, which holds a reference. Member reads and method calls on such
// an object generate its value, address the object through it where it
// lies, and afterwards drop it (releasing what it holds) from under the
// value they produced. Used by the member-access and call nodes; compiling
// thread only.
#pragma once

class AstNode;
class CompileContext;

#include <cstdint>

struct TypeRef;

// True when object is a struct value with no storage of its own, or a call
// whose result is a strong pointer.
bool IsTemporaryObject(AstNode* object, CompileContext& context);

// Generates the temporary object's value on the stack; false, with "argument
// expression must return a value" when it gives none.
bool GenerateTemporary(AstNode* object, CompileContext& context);

// Pushes the address of the object whose temporary value (of type
// temporary) lies slotsAbove slots below the top, and answers the type
// entry that stands for that address.
TypeRef EmitTemporaryAddress(CompileContext& context, const TypeRef& temporary, int32_t slotsAbove);

// The type stack holds a temporary object with a value above it: destroys
// the object when its type needs it, moves the value down into the
// object's place and pops the rest, leaving only the value.
void DropTemporaryBelow(CompileContext& context);

// The type stack holds only a temporary object on top: destroys and pops it.
void DropTemporary(CompileContext& context);
