// The flags of the X11 application's window: what creation asks for (the
// low 15 bits) and the state bits the application keeps beside them.
#pragma once

#include <cstdint>

enum WindowFlags : uint32_t {
    kWindowFullscreen = 0x1,
    kWindowGLContext = 0x2,         // create an OpenGL context and the render device
    kWindowFinishFrame = 0x4,       // end each frame with glFinish instead of the fence throttle
    kWindowStencil = 0x8,           // an 8-bit stencil buffer
    kWindowNoDepth = 0x10,          // no depth buffer (else 24 bits)
    kWindowMsaa2 = 0x20,
    kWindowMsaa4 = 0x40,            // falls back to 2x, then none
    kWindowRunInactive = 0x80,
    kWindowStayFullscreen = 0x100,
    kWindowRedrawOnDemand = 0x200,
    kWindowAcceptDrops = 0x400,
    kWindowResizable = 0x800,
    kWindowSingleBuffer = 0x1000,
    kWindowNoFenceThrottle = 0x2000,
    kWindowFullscreenModeSize = 0x4000, // creation only
    kWindowPointerGrabbed = 0x4000000,
    kWindowRelativeMouse = 0x8000000,
    kWindowReleaseWithRelative = 0x10000000,
    kWindowActive = 0x40000000,
    kWindowSwallowMotion = 0x80000000,
};
