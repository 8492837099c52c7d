// The layout list of the JIT's translation loop: the entry word of every
// function of a program in ascending order, ended by the program's code
// length. The loop walks it to align each function's code to 16 bytes and
// record where the function begins.
#pragma once

#include "Core/Containers/Array.h"

#include <cstdint>

class ScriptProgram;

void BuildFunctionStarts(const ScriptProgram& program, Array<int32_t>& starts);
