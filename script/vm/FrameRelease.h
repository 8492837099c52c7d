// Releasing what the locals of a stopped run's frames own. A run that ends
// in the middle of its functions (a runtime error, a breakpoint in a run
// that cannot resume) never reaches the code that destroys their strings,
// arrays, object references and structs on return; the run's caller hands
// the frames to ReleaseFrameLocals before it drops them.
// The frames come from the stack's record of frame slots; the locals live
// at a code position, and where they lie in their frame, from the program's
// local-variable table. What that table does not name stays as it was: the
// temporaries of an expression, the locals of inlined code and of programs
// made for the JIT (which have no table), and the locals of a scope whose
// early exit had begun to destroy them.
#pragma once

#include <cstdint>

class ScriptContext;

// Destroys the live locals of every frame of the run entered at entrySlot
// (the slot holding the run's return address to native code), innermost
// first, on the context's own stack below the stopped frames. result is the
// run's result, which tells how its stop position was recorded.
void ReleaseFrameLocals(ScriptContext* context, const uint8_t* entrySlot, int32_t result);
