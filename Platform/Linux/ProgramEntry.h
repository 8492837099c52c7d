// The process entry of the Linux GUI programs: `main` hands its arguments,
// without the program name, to the program's own main function and returns
// that function's result as the exit code. Lintrel's `main` is
// `return RunProgramMain(argc, argv, &LintrelMain);`.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

#include <cstdint>

using ProgramMain = int32_t (*)(const Array<String>& arguments);

int32_t RunProgramMain(int argc, char** argv, ProgramMain programMain);
