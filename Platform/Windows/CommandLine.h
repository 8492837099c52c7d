// Splitting the program's UTF-16 command line into arguments the way the
// Windows entry does: characters up to code 32 separate arguments outside
// double quotes, and a double quote toggles quoting. WinMain uses it.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

// Appends the arguments of the line, the program's path among them.
// At a closing quote the quoted text, when not empty, is one argument; at any
// quote the next argument starts after it, so unquoted characters written
// directly before an opening quote are dropped. Text still open at the end,
// quoted or not, is the last argument.
void SplitCommandLine(const char16_t* line, Array<String>& arguments);
