// The script host: the one compiled script world of the engine. It chooses
// the VM mode from `script_vm`, creates the ScriptModule and one context per
// job worker (entry 0, the main thread's, named "main"; the others
// "worker%d"), registers the engine's natives and classes, compiles every
// "scripts/*.script" file of the game, binds the compiled classes and runs
// the scripts' global initialisation. Everything lives in the EngineRoot; a
// reload replaces the module and contexts inside the same root.
//
// Threads: all on the host's main thread, except that the script files are
// read on job workers first. Native code calls script code through the
// calling thread's context (GetThreadScriptContext).
#pragma once

#include "Core/Text/String.h"

#include <cstdint>

class EngineRoot;
class ScriptContext;

// The VM mode a `script_vm` text asks for: "jit" 0, "release" 1, anything
// else 2 ("debug"); letters in any case.
int32_t ScriptVmModeFromName(const String& name);

void StartScriptVm(EngineRoot& root);
// With reload false, first creates the root and starts the debugger link.
bool CompileScripts(bool reload);
bool BindScriptClasses(EngineRoot& root);
bool UnbindScripts(EngineRoot& root);
void ResetScriptVm(EngineRoot& root);
bool ReloadScripts();
// The calling job worker's context; the main context for other threads.
ScriptContext* GetThreadScriptContext(EngineRoot& root);

// Line breaks in a text: every LF counts one, every CR counts one and takes
// an LF right behind it along.
int64_t CountLineBreaks(const uint8_t* bytes, int32_t size);

// One sine period in 65536 single-precision steps, filled at start-up; the
// scripts see it as "__sin_table_64k".
const float* GetSineTable();
void FillSineTable();
