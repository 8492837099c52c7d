// The engine module: one start and one stop, both reference-counted, which
// the host calls once from its main thread after it has started Core (with
// its job workers) and mounted its folders. Start-up registers the engine
// classes, makes the console, mounts the mods, starts the script host (and
// the debugger link when a host asked for it) and compiles every script;
// the host reads the outcome with GetScriptsCompiled.
#pragma once

void InitEngine();
void ShutdownEngine();
// Whether every script compiled at start-up.
bool GetScriptsCompiled();
