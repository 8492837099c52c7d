// Releasing what the locals of a stopped run's frames own. A run that ends
// in the middle of its functions (a runtime error, a breakpoint in a run
// that cannot resume) never reaches the code that destroys their strings,
// arrays, object references and structs on return; the run's caller hands
// the frames to ReleaseFrameLocals (interpreted runs) or
// ReleaseStoppedFrames (machine code, whose frames the JIT found) before it
// drops them.
// The locals live at a code position, and where they lie in their frame,
// from the program's local table. What that table does not name stays as
// it was: the temporaries of an expression, the locals of inlined code, and
// the locals of a scope whose early exit had begun to destroy them.
// When the run stopped on a spent step budget, the destructors that the
// release runs get a small allowance of their own, so that they run to
// their end instead of failing on the budget a second time.
#pragma once

#include "Core/Containers/Array.h"
#include "script/vm/VmStack.h"

#include <cstdint>

class ScriptContext;

// Destroys the live locals of every frame of the run entered at entrySlot
// (the slot holding the run's return address to native code), innermost
// first, on the context's own stack below the stopped frames. result is the
// run's result, which tells how its stop position was recorded.
void ReleaseFrameLocals(ScriptContext* context, const uint8_t* entrySlot, int32_t result);

// Destroys the live locals of the frames, innermost first.
void ReleaseStoppedFrames(ScriptContext* context, const Array<StoppedFrame>& frames);

// Steps the destructors run by a release get when the run stopped on a
// spent step budget: enough for the destructors of a large object graph,
// still an end for one that loops.
constexpr int64_t kReleaseSteps = 1000000;
