// Shared pieces of the script VM tests: Core brought up around each test (the
// name table and the "DataType" pool) and the listing of a program's code.
#pragma once

#include "script/vm/Disassembler.h"
#include "script/vm/Opcodes.h"
#include "script/vm/ScriptProgram.h"
#include "tests/Support/CoreStartup.h"

#include <gtest/gtest.h>

#include <string>

class ScriptVmTest : public ::testing::Test {
protected:
    CoreStartup core;
};

// The instruction texts (without headers) from position first to the end,
// each without its prefix, one per line.
inline std::string ListCode(const ScriptProgram& program, int32_t first)
{
    std::string text;
    for (int32_t at = first; at < program.code.count; at++) {
        String line = DisassembleWord(program, at, program.code[at]);
        text += std::string(line.CStr()).substr(20);
        text += "\n";
    }
    return text;
}

// The whole listing with headers, as the debugger receives it.
inline std::string ListProgram(const ScriptProgram& program)
{
    std::string text;
    for (int32_t at = 0; at < program.code.count; at++) {
        text += DisassembleLine(program, at).CStr();
        text += "\n";
    }
    return text;
}
