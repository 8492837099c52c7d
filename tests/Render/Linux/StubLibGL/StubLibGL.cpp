// A stand-in libGL for the loader tests. The system's libGL answers every
// "gl*" name from glXGetProcAddress, so missing entry points, the "ARB" and
// "EXT" spellings and the library-export fallback can only be shown with a
// library whose answers the test chooses. Contexts are fakes; the X window
// calls the loader makes go to the real (test) X server.
//
// The test opens the same file and calls StubGlConfigure: the handle is
// shared, so the loader sees the configured answers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>
#include <string>

typedef void (*StubEntry)();
typedef unsigned char GLubyte;

struct StubConfig {
    std::string hidden;          // names no spelling answers
    std::string arbOnly;         // names answered only with "ARB" appended
    std::string extOnly;         // names answered only with "EXT" appended
    std::string swapFunctions;   // "MESA", "EXT", "SGI" (any of them)
    std::string glExtensions;    // glGetString(GL_EXTENSIONS)
    std::string glxExtensions;   // glXQueryExtensionsString
    std::string lastSwap;        // "MESA 1" after glXSwapIntervalMESA(1)
};

static StubConfig s_config;

static bool ListHas(const std::string& list, const std::string& name)
{
    std::string padded = " " + list + " ";
    return padded.find(" " + name + " ") != std::string::npos;
}

static bool EndsWith(const std::string& text, const char* suffix)
{
    size_t n = std::strlen(suffix);
    return text.size() > n && text.compare(text.size() - n, n, suffix) == 0;
}

extern "C" {

void StubNoop() {}
void StubArbEntry() {}
void StubExtEntry() {}

// Exported under a table name, but never answered by glXGetProcAddress: only
// the loader's library fallback finds it.
void glTexImage3D() {}

void StubGlConfigure(const char* hidden, const char* arbOnly, const char* extOnly, const char* swapFunctions,
                     const char* glExtensions, const char* glxExtensions)
{
    s_config = StubConfig{ hidden, arbOnly, extOnly, swapFunctions, glExtensions, glxExtensions, "" };
}

const char* StubGlLastSwap()
{
    return s_config.lastSwap.c_str();
}

static int SwapMesa(unsigned interval)
{
    s_config.lastSwap = "MESA " + std::to_string(int(interval));
    return 0;
}

static void SwapExt(Display*, XID, int interval)
{
    s_config.lastSwap = "EXT " + std::to_string(interval);
}

static int SwapSgi(int interval)
{
    s_config.lastSwap = "SGI " + std::to_string(interval);
    return 0;
}

static StubEntry SwapEntry(const std::string& name)
{
    if (name == "glXSwapIntervalMESA" && ListHas(s_config.swapFunctions, "MESA"))
        return reinterpret_cast<StubEntry>(&SwapMesa);
    if (name == "glXSwapIntervalEXT" && ListHas(s_config.swapFunctions, "EXT"))
        return reinterpret_cast<StubEntry>(&SwapExt);
    if (name == "glXSwapIntervalSGI" && ListHas(s_config.swapFunctions, "SGI"))
        return reinterpret_cast<StubEntry>(&SwapSgi);
    return nullptr;
}

StubEntry glXGetProcAddress(const GLubyte* procName)
{
    std::string name = reinterpret_cast<const char*>(procName);
    if (name.compare(0, 3, "glX") == 0)
        return SwapEntry(name);
    if (name == "glTexImage3D" || ListHas(s_config.hidden, name))
        return nullptr;
    if (EndsWith(name, "ARB"))
        return ListHas(s_config.arbOnly, name.substr(0, name.size() - 3)) ? &StubArbEntry : nullptr;
    if (EndsWith(name, "EXT"))
        return ListHas(s_config.extOnly, name.substr(0, name.size() - 3)) ? &StubExtEntry : nullptr;
    if (ListHas(s_config.arbOnly, name) || ListHas(s_config.extOnly, name))
        return nullptr;
    return &StubNoop;
}

XVisualInfo* glXChooseVisual(Display* display, int screen, int*)
{
    XVisualInfo* info = static_cast<XVisualInfo*>(std::calloc(1, sizeof(XVisualInfo)));
    info->visual = DefaultVisual(display, screen);
    info->visualid = XVisualIDFromVisual(info->visual);
    info->screen = screen;
    info->depth = DefaultDepth(display, screen);
    return info;
}

static int s_fakeContext;

void* glXCreateContext(Display*, XVisualInfo*, void*, int)
{
    return &s_fakeContext;
}

#ifndef STUB_WITHOUT_MAKE_CURRENT
int glXMakeCurrent(Display*, XID, void*)
{
    return 1;
}
#endif

void glXDestroyContext(Display*, void*) {}
void glXSwapBuffers(Display*, XID) {}

Display* glXGetCurrentDisplay()
{
    return nullptr;
}

XID glXGetCurrentDrawable()
{
    return 0;
}

const char* glXQueryExtensionsString(Display*, int)
{
    return s_config.glxExtensions.c_str();
}

const GLubyte* glGetString(unsigned name)
{
    return name == 0x1F03 ? reinterpret_cast<const GLubyte*>(s_config.glExtensions.c_str()) : nullptr;
}

unsigned glGetError()
{
    return 0;
}

} // extern "C"
