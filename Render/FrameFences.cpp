/*
 * Uses a running frame counter to pick the ring slot, so the fence found there is always the
 * oldest one left.
 */
#include "Render/FrameFences.h"

#include "Render/OpenGLWrapper.h"

// The longest wait for an old frame [Units: ns].
static constexpr GLuint64 kFenceWaitNs = 1000000;

void ThrottleFrame(FrameFences& fences)
{
    if (!OpenGLWrapper::IsCoreContext() || !g_gl.glFenceSync || !g_gl.glClientWaitSync || !g_gl.glDeleteSync)
        return;
    // The counter's wrap keeps the ring order, because 2^32 is a multiple of 4.
    uint32_t slot = fences.counter % 4;
    fences.counter++;
    if (fences.slots[slot]) {
        // A timeout is ignored: the fence is deleted either way.
        g_gl.glClientWaitSync(fences.slots[slot], GL_SYNC_FLUSH_COMMANDS_BIT, kFenceWaitNs);
        g_gl.glDeleteSync(fences.slots[slot]);
    }
    fences.slots[slot] = g_gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
}

void DeleteFrameFences(FrameFences& fences)
{
    for (GLsync& fence : fences.slots) {
        if (fence && g_gl.glDeleteSync)
            g_gl.glDeleteSync(fence);
        fence = nullptr;
    }
}
