// The bytecode functions that construct, destroy and copy values of a type
// ("$ctor$", "$vctor$", "$dtor$", "$vdtor$", "$copy$", "$vcopy$" + type
// name), generated on demand and recorded in the DataType, plus the store of
// a value into a global and the program's global destructor list. Every code
// generator of the compiler calls these functions through `call`.
// Calling convention: the caller pushes the arguments and pops them after the
// call; the first argument slot is 1 in interpreted programs (the return
// address lies above the arguments) and 0 in JIT-target programs.
// Runs on the compiling thread only.
#pragma once

#include "Core/Containers/Array.h"
#include "script/vm/DataType.h"

#include <cstdint>

class ScriptProgram;
class CompileContext;
class AstNode;

// A constructor or destructor body that the function code generator must
// emit; its entry resolves the label that the special function calls.
struct PendingBody {
    DataType* type;
    void* body;
    int32_t label;
    bool destructor;
};

// Both return false, with nothing recorded for the failing type, when a call
// or branch does not fit, a prerequisite fails, a body has nowhere to go
// (bodies null) or a static array's element has a constructor or destructor
// but no vector form.
bool GenerateConstructor(DataType* type, ScriptProgram& program, Array<PendingBody>* bodies = nullptr);
bool GenerateDestructorAndCopy(DataType* type, ScriptProgram& program, Array<PendingBody>* bodies = nullptr);

// Stores the value on top of the VM stack into the global at offset.
bool EmitStoreGlobal(CompileContext& context, const AstNode* node, DataType* type, int32_t offset);

// Front-fill the global destructor list, so the global added last is
// destroyed first.
bool AddGlobalDestructor(ScriptProgram& program, const DataType* type, int32_t offset);
void AddGlobalDestructorCall(ScriptProgram& program, int32_t entry);
