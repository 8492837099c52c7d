// Disassembler: one code word of a program as one line of text, as the script
// debugger shows it, optionally with the function header and source-line note
// that belong in front of it. Reads the program only; positions or indices
// outside the program's tables give empty or plain texts, never a fault.
#pragma once

#include "Core/Text/String.h"

#include <cstdint>

class ScriptProgram;

// The instruction text of word at position (no line feed).
String DisassembleWord(const ScriptProgram& program, int32_t position, uint32_t word);
// The word at position with its headers; empty when position is outside the code.
String DisassembleLine(const ScriptProgram& program, int32_t position);
