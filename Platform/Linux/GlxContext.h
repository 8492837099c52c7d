// The window-side GLX steps of the X11 application: choosing a framebuffer
// configuration and visual for the window, creating and activating its GL
// context (a forward-compatible core context through
// glXCreateContextAttribsARB for 3.2 and later, else or as fallback a legacy
// one), and releasing it. The entry points come from OpenGLWrapper's GLX
// loader, which must have loaded (glXCreateContext resolved).
// Main thread only.
#pragma once

#include "Render/Linux/GlxLoader.h"

#include <cstdint>

// The window block the context steps work on; the caller owns the display
// and the window, and the visual once chosen (freed with XFree).
struct GlxWindow {
    Display* display;
    Window window;
    XVisualInfo* visual;
    GLXFBConfig fbConfig; // the configuration the visual came from, or null
    GLXContext context;
};

// A visual for the window flags (kWindowNoDepth, kWindowStencil,
// kWindowSingleBuffer) with `samples` samples per pixel (0 = none); stores
// the first matching configuration in `config` (null first). Null when none.
XVisualInfo* ChooseVisual(Display* display, uint32_t flags, GLXFBConfig* config, int32_t samples);

// Creates the context for window.visual and window.window and makes it
// current, loads the function table for it, sets swap interval 1, switches
// on debug output with gl_debug_context and switches GL_MULTISAMPLE off when
// multisampling is available. On failure logs, frees the visual and returns
// false.
bool CreateGLContext(GlxWindow& window);

// Makes no context current, destroys the context and frees the visual.
void DestroyGLContext(GlxWindow& window);
