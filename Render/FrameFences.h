// The end-of-frame fence throttle: a ring of four GL sync objects. Each
// frame waits at most 1 ms for the frame issued four frames earlier, so the
// CPU never runs far ahead of the GPU without stalling on it. Only core
// contexts (3.2 and later) with fence syncs use it. Main thread only.
#pragma once

#include "Render/GlFunctions.h"

#include <cstdint>

struct FrameFences {
    GLsync slots[4];
    uint32_t counter;
};

// Waits for and deletes the oldest fence, then puts a new one in its slot.
void ThrottleFrame(FrameFences& fences);
// Deletes every fence still in the ring; the context must be current.
void DeleteFrameFences(FrameFences& fences);
