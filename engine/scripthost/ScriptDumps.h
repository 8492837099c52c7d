// Script debug dumps, switched on by configuration variables and written
// once after every successful compilation:
//   script_dump_jit       "Gantry.jit" (the JIT's machine code) and
//                         "Gantry.jit_func" (one line per function) in the
//                         current folder; nothing without a JIT
//   script_show_types     one log line per script type
//   script_show_bytecode  the bytecode listing in the log, one line per word
// The dumps never stop the binding; failures to write are not reported.
#pragma once

class ScriptModule;

void WriteScriptDumps(ScriptModule& module);
