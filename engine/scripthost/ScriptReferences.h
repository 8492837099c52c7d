// Script function pointers and delegates inside serialised objects. They are
// addresses in the running script program, so a stream carries them by name
// (a function's registered name; a delegate's object and method names) and
// a load looks the names up again in the program that is current when the
// load completes: values survive a script reload as long as the names stay.
// The editor binds these hooks to every serialisation context it creates.
#pragma once

#include "Core/Text/String.h"

#include <cstdint>

class EngineRoot;
struct SerializeContext;

// Binds the context's seven script hooks (write, read and skip of function
// pointers and delegates, and the completion) to the root's script module.
void BindScriptSerializationHooks(EngineRoot& root, SerializeContext& context);

// The root's script module asked by name or address
// (engine/scripthost/ScriptReferencesModule.cpp, apart because the script VM's headers
// and Core's reflection headers do not mix in one file). Without a module
// every answer is empty.
namespace ScriptReferenceLookup {

// The registered name of the function starting at the address (JIT code
// included); empty for any other address.
String FunctionNameAt(EngineRoot& root, const void* address);
// The name of the method a delegate's function word names in its object's
// script class; empty when it names none.
String DelegateMethodName(EngineRoot& root, void* object, uint64_t function);
// The address of the function of that name, or null.
void* FunctionAddress(EngineRoot& root, const String& name);
// The function word of the object's script-class method of exactly that
// name (a virtual slot as -index * 4 + 1), 0 when there is none.
uint64_t MethodWord(EngineRoot& root, void* object, const String& name);

} // namespace ScriptReferenceLookup
