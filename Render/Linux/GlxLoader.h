// The GLX half of OpenGLWrapper: loads libGL at run time (the program links
// no OpenGL library), resolves the GLX entry points and, on a throw-away
// 64 x 64 window and legacy context, the GL function table. The window's
// context steps (Platform/Linux/GlxContext) call through g_glx.
//
// The entry points are process-wide, written only while loading, and used on
// the main thread only.
#pragma once

#include "Render/GlFunctions.h"
#include "Render/Linux/XlibHeaders.h"

class DynamicLibrary;

struct GlxFunctions {
    // Required from the library.
    PFNGLXGETPROCADDRESSPROC glXGetProcAddress;
    decltype(&::glXChooseVisual) glXChooseVisual;
    decltype(&::glXCreateContext) glXCreateContext;
    decltype(&::glXMakeCurrent) glXMakeCurrent;
    decltype(&::glXDestroyContext) glXDestroyContext;
    decltype(&::glXSwapBuffers) glXSwapBuffers;
    // Optional from the library.
    PFNGLXCREATECONTEXTATTRIBSARBPROC glXCreateContextAttribsARB;
    decltype(&::glXGetCurrentDisplay) glXGetCurrentDisplay;
    decltype(&::glXGetCurrentDrawable) glXGetCurrentDrawable;
    decltype(&::glXChooseFBConfig) glXChooseFBConfig;
    decltype(&::glXGetVisualFromFBConfig) glXGetVisualFromFBConfig;
    decltype(&::glXQueryExtensionsString) glXQueryExtensionsString;
    // Swap control, resolved with the GL functions; null when absent.
    PFNGLXSWAPINTERVALMESAPROC glXSwapIntervalMESA;
    PFNGLXSWAPINTERVALEXTPROC glXSwapIntervalEXT;
    PFNGLXSWAPINTERVALSGIPROC glXSwapIntervalSGI;
};

extern GlxFunctions g_glx;

namespace OpenGLWrapper {

// The library names tried in turn; "libGL.so" and "libGL.so.1" unless a test
// points them elsewhere. The texts must outlive the next load.
void SetLibraryNames(const char* first, const char* second);
// Loads the library into the object, resolves the GLX entry points and, on
// a throw-away context, the function table; false (entry points cleared)
// when any step fails.
bool LoadLibraryGLX(DynamicLibrary& library);
// Clears the GLX entry points and the function table.
void ResetFunctions();

} // namespace OpenGLWrapper
