// The Windows program's entry: splits the command line, drops the program's
// path and runs the application's main function with the rest, returning its
// result as the exit code. The program provides EditorMain.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"
#include "Platform/Windows/Win32WindowStandIn.h"

// The application's main function.
int32_t EditorMain(Array<String>& arguments);

int WinMain(HINSTANCE instance, HINSTANCE previous, char* commandLine, int show);
