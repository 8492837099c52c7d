// The script natives of configuration variables: reading and changing any
// variable by name through its text form, so one set of natives serves
// every kind, and creating double and string variables from scripts, which
// the manager then owns, lists, saves and sets like the engine's own.
// A name that is not registered changes nothing and is not reported. Main
// thread, like every change of a variable.
#pragma once

#include "script/vm/VmStack.h"

namespace ScriptCVars {

// (string name) -> string: the current value as the variable writes it,
// a quoted string unquoted; an unknown name leaves the result as it was.
void VM_CALL GetCVarString(NativeFrame* frame);
// (string name) -> int / float: the value text read as a number, else 0.
void VM_CALL GetCVarInt(NativeFrame* frame);
void VM_CALL GetCVarFloat(NativeFrame* frame);
// (string name, value) -> previous value; the new value is formatted
// ("%d", "%g", or quoted with escapes) and parsed by the variable.
void VM_CALL SetCVarInt(NativeFrame* frame);
void VM_CALL SetCVarFloat(NativeFrame* frame);
void VM_CALL SetCVarString(NativeFrame* frame);
// (string name): the variable's Reset.
void VM_CALL ResetCVar(NativeFrame* frame);
// (string name, double / string default, int flags): creates the variable,
// or gives an existing one of the same kind the new default and flags.
void VM_CALL RegisterCVarDouble(NativeFrame* frame);
void VM_CALL RegisterCVarString(NativeFrame* frame);

} // namespace ScriptCVars
