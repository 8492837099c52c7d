// The WGL half of OpenGLWrapper and the main window's context creation.
// OpenGLWrapper's first Init loads "opengl32.dll" through it, takes the seven
// base entry points, opens a throw-away 10 x 10 window with a legacy context
// to resolve the WGL extensions and the GL function table, and finds the four
// multisampled pixel formats. CreateGLContext then makes the window's own
// context (a forward-compatible core context for 3.2 and newer) and loads the
// table again for it.
//
// The entry points are process-wide, written only while loading or creating
// a context, and used on the main thread only.
#pragma once

#include "Platform/Windows/Win32Application.h"
#include "Platform/Windows/Win32GdiStandIn.h"

#include <cstdint>

// Pixel-format attributes of wglChoosePixelFormat.
constexpr int WGL_DRAW_TO_WINDOW_ARB = 0x2001;
constexpr int WGL_ACCELERATION_ARB = 0x2003;
constexpr int WGL_SUPPORT_OPENGL_ARB = 0x2010;
constexpr int WGL_DOUBLE_BUFFER_ARB = 0x2011;
constexpr int WGL_COLOR_BITS_ARB = 0x2014;
constexpr int WGL_DEPTH_BITS_ARB = 0x2022;
constexpr int WGL_STENCIL_BITS_ARB = 0x2023;
constexpr int WGL_FULL_ACCELERATION_ARB = 0x2027;
constexpr int WGL_SAMPLE_BUFFERS_ARB = 0x2041;
constexpr int WGL_SAMPLES_ARB = 0x2042;
// Context attributes of wglCreateContextAttribsARB.
constexpr int WGL_CONTEXT_MAJOR_VERSION_ARB = 0x2091;
constexpr int WGL_CONTEXT_MINOR_VERSION_ARB = 0x2092;
constexpr int WGL_CONTEXT_FLAGS_ARB = 0x2094;
constexpr int WGL_CONTEXT_PROFILE_MASK_ARB = 0x9126;
constexpr int WGL_CONTEXT_DEBUG_BIT_ARB = 0x0001;
constexpr int WGL_CONTEXT_FORWARD_COMPATIBLE_BIT_ARB = 0x0002;
constexpr int WGL_CONTEXT_CORE_PROFILE_BIT_ARB = 0x0001;

struct WglFunctions {
    // Taken from the library by name.
    HGLRC (*wglCreateContext)(HDC dc);
    BOOL (*wglDeleteContext)(HGLRC context);
    BOOL (*wglMakeCurrent)(HDC dc, HGLRC context);
    BOOL (*wglShareLists)(HGLRC first, HGLRC second);
    void* (*wglGetProcAddress)(const char* name);
    // Resolved through the context; null when the driver has none.
    HGLRC (*wglCreateContextAttribsARB)(HDC dc, HGLRC share, const int* attributes);
    const char* (*wglGetExtensionsString)(HDC dc);
    BOOL (*wglSwapInterval)(int interval);
    int (*wglGetSwapInterval)();
    BOOL (*wglChoosePixelFormat)(HDC dc, const int* intAttributes, const float* floatAttributes, UINT maxFormats,
                                 int* formats, UINT* formatCount);
};

extern WglFunctions g_wgl;

// Pixel-format indices of the multisampled formats, 0 = none: 2 and 4 samples
// without stencil, then 2 and 4 samples with an 8-bit stencil.
extern int32_t g_msaaFormats[4];

namespace OpenGLWrapper {

// The library the start-up loads; "opengl32.dll" unless a test points it
// elsewhere. The text must outlive the next start-up.
void SetLibraryName(const char* name);
// Fills the extension string (GL names, then the WGL names of the device
// context) and the function table for the current context.
bool LoadFunctionsForDC(HDC dc);

} // namespace OpenGLWrapper

// Creates the window's GL context into the record (device context and GL
// context), makes it current, loads the function table, sets swap interval
// 1, switches on debug output with gl_debug_context, and switches
// GL_MULTISAMPLE off on a multisampled format. False, with the reason logged,
// when the device context, the pixel format, the context or its activation
// fails.
bool CreateGLContext(uint32_t creationFlags, HWND window, Win32WindowRecord& record);
