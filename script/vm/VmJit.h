// VmJit: the interface through which the script module, the execution
// context and the builtins reach the machine-code translator. The translator
// itself lives in the JIT library; the module creates it for programs that
// run as machine code and deletes it through this interface. The order of
// the operations is the virtual-table order that callers rely on: the
// destructors first, then the six operations below.
#pragma once

#include <cstdint>

class ScriptProgram;
class VmState;

class VmJit {
public:
    virtual ~VmJit() = default;
    // The machine code translated for a code word, null when the position is
    // negative or beyond the translated code.
    virtual void* CodeAddress(int32_t position) = 0;
    // The generated machine code and its size in bytes; false when none.
    virtual bool GetMachineCode(void** code, int32_t* size) = 0;
    // Translates the whole program; false fails the module's compile.
    virtual bool Compile(ScriptProgram* program) = 0;
    // Runs a function in machine code on the state's stack; a run result.
    virtual int32_t CallFunction(VmState* state, int32_t functionIndex) = 0;
    // Runs machine code from a code address; a run result.
    virtual int32_t Enter(VmState* state, const uint32_t* address) = 0;
    // The code position of the function containing a machine-code address,
    // negative when none.
    virtual int32_t FunctionPositionOf(const void* address) = 0;
};
