// Struct values that exist only on the VM stack while an expression uses
// them: a struct literal P{...}, a call that returns a struct by value, an
// operator result. Member reads and method calls on such an object
// generate its value, address it where it lies, and afterwards drop it
// from under the value they produced. Used by the member-access and call
// nodes; compiling thread only.
#pragma once

class AstNode;
class CompileContext;

// True when object is a struct value with no storage of its own (it
// cannot generate an address).
bool IsTemporaryObject(AstNode* object, CompileContext& context);

// The type stack holds a temporary object with a value above it: destroys
// the object when its type needs it, moves the value down into the
// object's place and pops the rest, leaving only the value.
void DropTemporaryBelow(CompileContext& context);

// The type stack holds only a temporary object on top: destroys and pops it.
void DropTemporary(CompileContext& context);
