// Our own stand-in for the kernel32 calls that load a library at run time
// (DirectSound's "dsound.dll"). Written from what the calling code expects of
// each call; on Windows the system headers take its place. The libraries
// are a table that the stand-ins and tests fill: each name (compared without
// regard to case, as Windows does) with its exports. Loads are counted per
// library so tests can see every one was freed. Thread-safe.
#pragma once

#include "Platform/Windows/Win32WindowStandIn.h"

#include <cstdint>
#include <map>
#include <string>

// The generic function pointer, cast to the export's own type by the caller.
using FARPROC = void (*)();

// Null for a name the table does not hold (or an injected failure of
// "LoadLibraryA").
HMODULE LoadLibraryA(LPCSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

namespace Win32ModuleStandIn {

// Adds or replaces a library with its exports.
void AddModule(const std::string& name, const std::map<std::string, FARPROC>& exports);
void RemoveModule(const std::string& name);
// Loads of the library not yet freed.
int32_t LoadCount(const std::string& name);

} // namespace Win32ModuleStandIn
