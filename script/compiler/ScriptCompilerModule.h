// The resolution step the script module runs between parsing and code
// generation: repeated passes of the tree's Resolve until nothing changes,
// with the compiler's error and warning delegates as the reporters.
// Runs on the compiling thread.
#pragma once

class ScriptCompiler;

// True when the whole tree resolved without an error; false without a tree.
// Calls the compiler's resolved delegate with the number of passes; a silent
// run reports nothing.
bool ResolveScriptTree(ScriptCompiler& compiler, bool silent);
