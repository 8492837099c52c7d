// The test's "opengl32.dll": the WGL entry points the application layer
// loads by name, and the pixel-format driver behind the GDI stand-in. It
// takes its pixel formats, missing entry points and failures from a table
// the test fills, and records what it was asked (attribute lists, pixel
// format descriptions, swap interval). Its contexts are real GLX contexts on
// X windows of the test's X server and its gl names resolve to the system's
// libGL, so the function table and a frame run for real.
//
// The test opens the same library by name and reaches the table through
// OpenGL32StandInState; the handle is shared with the application's load.
#pragma once

#include "Platform/Windows/Win32GdiStandIn.h"

#include <set>
#include <string>
#include <vector>

struct OpenGL32StandIn {
    // The table.
    int choosePixelFormatResult = 1;  // ChoosePixelFormat's answer; 0 fails
    std::set<int> refusedFormats;     // SetPixelFormat fails for these
    int msaaFormats[4] = {0, 0, 0, 0};  // wglChoosePixelFormatARB per (stencil, 4 samples); 0 fails
    std::set<std::string> missing;    // names wglGetProcAddress does not know, in any spelling
    bool failCreateContext = false;
    bool failCreateContextAttribs = false;
    bool failDeleteContext = false;  // the context still goes; the call reports failure
    int makeCurrentsBeforeFailure = -1;  // successful non-null wglMakeCurrent calls, then failure; -1 never
    std::set<std::string> hiddenGlExtensions;  // left out of glGetString(GL_EXTENSIONS)
    std::string wglExtensions = "WGL_ARB_extensions_string WGL_ARB_pixel_format WGL_ARB_multisample "
                                "WGL_ARB_create_context WGL_ARB_create_context_profile WGL_EXT_swap_control";

    // The records.
    std::vector<std::vector<int>> pixelFormatAttributes;  // wglChoosePixelFormatARB's integer lists
    std::vector<std::vector<int>> contextAttributes;      // wglCreateContextAttribsARB's lists
    std::vector<PIXELFORMATDESCRIPTOR> descriptions;      // ChoosePixelFormat's descriptions
    std::vector<int> formatsSet;                          // SetPixelFormat's formats that were taken
    std::vector<std::string> calls;                       // wgl calls in order, by name
    int liveContexts = 0;
    int swapInterval = -100;  // the last wglSwapIntervalEXT argument
    int swaps = 0;

    // The table to its defaults and the records emptied; contexts stay counted.
    void Reset()
    {
        int live = liveContexts;
        *this = OpenGL32StandIn();
        liveContexts = live;
    }
};

extern "C" OpenGL32StandIn* OpenGL32StandInState();
extern "C" const GdiGlDriver* OpenGL32StandInDriver();
