// The window and GL context that benchmarks drawing on Mesa draw through:
// a core 3.2 context on a small window of the X server (see XvfbRelaunch.h
// for running without one).
#pragma once

#include "Render/OpenGLWrapper.h"
#include "tests/Render/Linux/GlTestWindow.h"

struct GlBenchWindow {
    GlTestWindow gl;

    // False without an X server or a suitable visual.
    bool Open()
    {
        gl.window.display = XOpenDisplay(nullptr);
        if (!gl.window.display)
            return false;
        OpenGLWrapper::Init();
        OpenGLWrapper::SetGLVersion(3, 2);
        return gl.Open(kWindowNoDepth);
    }

    void Close()
    {
        gl.Close();
        OpenGLWrapper::Shutdown();
    }
};
