// The recording opengl32 of the WGL tests. Built twice: as "opengl32.dll",
// and with OPENGL32_WITHOUT_SHARE_LISTS as a library that lacks one of the
// base entry points.
#include "OpenGL32StandIn.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dlfcn.h>

#include <cstring>
#include <map>

namespace {

// The system libGL, reached only through these pointers: this library
// exports gl names of its own and must not call itself.
struct SystemGl {
    void* (*getProcAddress)(const GLubyte* name);
    GLXFBConfig* (*chooseFBConfig)(Display*, int, const int*, int*);
    XVisualInfo* (*getVisualFromFBConfig)(Display*, GLXFBConfig);
    GLXContext (*createNewContext)(Display*, GLXFBConfig, int, GLXContext, Bool);
    // Fetched through getProcAddress and not dlsym, and checked for null before use.
    GLXContext (*createContextAttribs)(Display*, GLXFBConfig, GLXContext, Bool, const int*);
    Bool (*makeCurrent)(Display*, GLXDrawable, GLXContext);
    void (*destroyContext)(Display*, GLXContext);
    void (*swapBuffers)(Display*, GLXDrawable);
    const GLubyte* (*getString)(GLenum);
    GLenum (*getError)();
};

struct Surface {
    Window window;
    // Set when the device context is released while it is current; wglMakeCurrent with a null
    // context then destroys the window.
    bool released;
};

// Shared with the tests through OpenGL32StandInState: they set the failures here and read back the
// recorded calls.
OpenGL32StandIn s_state;
SystemGl s_gl;
// Stays open once connected, and tells Connect that the set-up has already been tried.
Display* s_display;
GLXFBConfig s_config;
XVisualInfo* s_visual;
std::map<void*, Surface> s_surfaces;  // by device context
std::map<void*, GLXContext> s_contexts;  // by the handle given out
// Counts up and is never reused, so the handle of a deleted context is not found again.
uintptr_t s_nextContext = 0x7000;
// One value for the whole library, whereas real WGL keeps a current context for each thread.
void* s_currentDC;
int s_successfulMakeCurrents;

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// The type comes from the slot, so the cast fits each pointer. A name the library lacks leaves the
// slot null.
template<class Function>
void Take(void* library, Function& slot, const char* name)
{
    slot = reinterpret_cast<Function>(dlsym(library, name));
}

// Opens the display, the system library and one double-buffered RGBA
// configuration with depth and stencil that every surface uses.
bool Connect()
{
    // With the display open the set-up is not repeated; without one, each call tries again.
    if (s_display)
        return s_config != nullptr;
    // RTLD_LOCAL keeps the system's gl names out of the global lookup, where they would meet the
    // ones exported here.
    void* library = dlopen("libGL.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    s_display = library ? XOpenDisplay(nullptr) : nullptr;
    if (!s_display)
        return false;
    // A context version the server refuses must not end the test program.
    XSetErrorHandler(&IgnoreXError);
    Take(library, s_gl.getProcAddress, "glXGetProcAddressARB");
    Take(library, s_gl.chooseFBConfig, "glXChooseFBConfig");
    Take(library, s_gl.getVisualFromFBConfig, "glXGetVisualFromFBConfig");
    Take(library, s_gl.createNewContext, "glXCreateNewContext");
    Take(library, s_gl.makeCurrent, "glXMakeCurrent");
    Take(library, s_gl.destroyContext, "glXDestroyContext");
    Take(library, s_gl.swapBuffers, "glXSwapBuffers");
    Take(library, s_gl.getString, "glGetString");
    Take(library, s_gl.getError, "glGetError");
    s_gl.createContextAttribs = reinterpret_cast<decltype(s_gl.createContextAttribs)>(
        s_gl.getProcAddress(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
    const int attributes[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE,
                              GLX_RGBA_BIT, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
                              GLX_DEPTH_SIZE, 24, GLX_STENCIL_SIZE, 8, GLX_DOUBLEBUFFER, True, None};
    int count = 0;
    GLXFBConfig* configs = s_gl.chooseFBConfig(s_display, DefaultScreen(s_display), attributes, &count);
    if (!configs || count == 0)
        return false;
    // Only the array is freed; the configuration it names stays valid.
    s_config = configs[0];
    XFree(configs);
    s_visual = s_gl.getVisualFromFBConfig(s_display, s_config);
    return s_visual != nullptr;
}

// An unknown device context is ignored. The sync makes the server finish the destruction before
// the entry goes.
void DestroySurface(void* dc)
{
    auto found = s_surfaces.find(dc);
    if (found == s_surfaces.end())
        return;
    XDestroyWindow(s_display, found->second.window);
    XSync(s_display, False);
    s_surfaces.erase(found);
}

// A name listed without a suffix also hides its ARB and EXT forms: "glFoo" hides "glFooARB", but
// "glFooARB" does not hide "glFoo".
bool IsMissing(const char* name)
{
    std::string text = name;
    if (s_state.missing.count(text))
        return true;
    for (const char* suffix : {"ARB", "EXT"}) {
        size_t n = std::strlen(suffix);
        if (text.size() > n && text.compare(text.size() - n, n, suffix) == 0 &&
            s_state.missing.count(text.substr(0, text.size() - n)))
            return true;
    }
    return false;
}

HGLRC NewContextHandle(GLXContext context)
{
    // A failed creation takes no handle and is not counted, so liveContexts matches the entries in
    // s_contexts.
    if (!context)
        return nullptr;
    void* handle = reinterpret_cast<void*>(s_nextContext++);
    s_contexts[handle] = context;
    s_state.liveContexts++;
    return static_cast<HGLRC>(handle);
}

// Attribute lists are name and value pairs ended by a zero name.
int AttributeValue(const int* attributes, int name, int otherwise)
{
    // Only names are tested for the end, so a value of zero does not stop the search: {0x2023, 0,
    // 0x2042, 4, 0} still yields 4 for 0x2042. A null list gives the default.
    for (const int* at = attributes; at && at[0]; at += 2)
        if (at[0] == name)
            return at[1];
    return otherwise;
}

// The ending zero is left out, and a null list becomes an empty one.
std::vector<int> AttributeList(const int* attributes)
{
    std::vector<int> list;
    for (const int* at = attributes; at && at[0]; at += 2) {
        list.push_back(at[0]);
        list.push_back(at[1]);
    }
    return list;
}

// WGL extensions, handed out by wglGetProcAddress.

HGLRC CreateContextAttribs(HDC dc, HGLRC share, const int* attributes)
{
    // Recorded before any check, so refused attempts show up in the tests too.
    s_state.calls.push_back("wglCreateContextAttribsARB");
    s_state.contextAttributes.push_back(AttributeList(attributes));
    // A device context has a surface only after DriverSetPixelFormat succeeded, so this also
    // ensures that the connection is up.
    if (s_state.failCreateContextAttribs || !s_surfaces.count(dc) || !s_gl.createContextAttribs)
        return nullptr;
    // A share handle that is not known is treated as no sharing.
    GLXContext shared = share && s_contexts.count(share) ? s_contexts[share] : nullptr;
    // The context attributes carry the same numbers in WGL and GLX.
    GLXContext context = s_gl.createContextAttribs(s_display, s_config, shared, True, attributes);
    // Brings a refusal by the server to IgnoreXError now and not in the middle of a later call.
    XSync(s_display, False);
    return NewContextHandle(context);
}

// The pointer belongs to the shared state and holds only until a test changes the string.
const char* GetExtensionsString(HDC) { return s_state.wglExtensions.c_str(); }

// The interval is recorded but not passed on to the system library.
BOOL SwapInterval(int interval)
{
    s_state.calls.push_back("wglSwapIntervalEXT");
    s_state.swapInterval = interval;
    return 1;
}

// An interval of -100 is reported as 0, any other as it was set.
int GetSwapInterval() { return s_state.swapInterval == -100 ? 0 : s_state.swapInterval; }

BOOL ChoosePixelFormatArb(HDC, const int* ints, const float*, UINT maxFormats, int* formats, UINT* count)
{
    s_state.calls.push_back("wglChoosePixelFormatARB");
    s_state.pixelFormatAttributes.push_back(AttributeList(ints));
    int stencil = AttributeValue(ints, 0x2023, 0);   // WGL_STENCIL_BITS_ARB
    int samples = AttributeValue(ints, 0x2042, 0);   // WGL_SAMPLES_ARB
    // Stencil adds 2 and exactly four samples add 1: 8 stencil bits with 4 samples pick entry 3,
    // no stencil with 2 samples entry 0.
    int format = s_state.msaaFormats[(stencil ? 2 : 0) + (samples == 4 ? 1 : 0)];
    // Zeroed before the refusal below, so a caller never reads a stale count. A table entry of 0
    // means no format is found.
    if (count)
        *count = 0;
    if (format == 0 || maxFormats < 1 || !formats)
        return 0;
    formats[0] = format;
    if (count)
        *count = 1;
    return 1;
}

// The pixel-format driver of the GDI stand-in.

int DriverChoosePixelFormat(void*, const PIXELFORMATDESCRIPTOR* description)
{
    s_state.descriptions.push_back(*description);
    return s_state.choosePixelFormatResult;
}

int DriverSetPixelFormat(void* dc, int format, int width, int height)
{
    // A refused format is not recorded and creates no window.
    if (s_state.refusedFormats.count(format) || format <= 0 || !Connect())
        return 0;
    s_state.formatsSet.push_back(format);
    // Setting a format again on the same device context succeeds and keeps its window, whose
    // configuration is the same for all formats.
    if (s_surfaces.count(dc))
        return 1;
    XSetWindowAttributes attributes = {};
    // The chosen visual may differ from the root window's, and X then refuses a window without a
    // colormap of its own.
    attributes.colormap = XCreateColormap(s_display, RootWindow(s_display, s_visual->screen), s_visual->visual,
                                          AllocNone);
    // X rejects a size of zero, so both sides are at least 1.
    Window window = XCreateWindow(s_display, RootWindow(s_display, s_visual->screen), 0, 0,
                                  unsigned(width > 0 ? width : 1), unsigned(height > 0 ? height : 1), 0,
                                  s_visual->depth, InputOutput, s_visual->visual, CWColormap, &attributes);
    XMapWindow(s_display, window);
    XSync(s_display, False);
    s_surfaces[dc] = Surface{window, false};
    return 1;
}

int DriverSwapBuffers(void* dc)
{
    // Without a surface nothing is swapped or counted, so swaps holds only real ones.
    auto found = s_surfaces.find(dc);
    if (found == s_surfaces.end())
        return 0;
    s_gl.swapBuffers(s_display, found->second.window);
    s_state.swaps++;
    return 1;
}

// A surface whose context is still current lives until that context is
// released, as a window's context stays usable for its last calls.
void DriverReleaseSurface(void* dc)
{
    auto found = s_surfaces.find(dc);
    if (found == s_surfaces.end())
        return;
    if (dc == s_currentDC)
        found->second.released = true;
    else
        DestroySurface(dc);
}

const GdiGlDriver kDriver = {&DriverChoosePixelFormat, &DriverSetPixelFormat, &DriverSwapBuffers,
                             &DriverReleaseSurface};

} // namespace

extern "C" {

// Points into this library, so it is usable only while the library stays loaded.
OpenGL32StandIn* OpenGL32StandInState() { return &s_state; }
const GdiGlDriver* OpenGL32StandInDriver() { return &kDriver; }

HGLRC wglCreateContext(HDC dc)
{
    s_state.calls.push_back("wglCreateContext");
    // A known surface implies a successful Connect, so the system pointers used below have been
    // loaded.
    if (s_state.failCreateContext || !s_surfaces.count(dc))
        return nullptr;
    return NewContextHandle(s_gl.createNewContext(s_display, s_config, GLX_RGBA_TYPE, nullptr, True));
}

BOOL wglDeleteContext(HGLRC context)
{
    s_state.calls.push_back("wglDeleteContext");
    // Deleting an unknown or already deleted handle fails and leaves the count alone, though the
    // call is still recorded.
    auto found = s_contexts.find(context);
    if (found == s_contexts.end())
        return 0;
    // A failing delete still lets the context go, so later counts stay exact.
    s_gl.destroyContext(s_display, found->second);
    s_contexts.erase(found);
    s_state.liveContexts--;
    return s_state.failDeleteContext ? 0 : 1;
}

BOOL wglMakeCurrent(HDC dc, HGLRC context)
{
    s_state.calls.push_back(context ? "wglMakeCurrent" : "wglMakeCurrent(null)");
    if (!context) {
        // The context is let go before its window is destroyed below. Without a display there is
        // nothing to release, and the call still succeeds.
        if (s_display)
            s_gl.makeCurrent(s_display, None, nullptr);
        void* previous = s_currentDC;
        s_currentDC = nullptr;
        if (previous && s_surfaces.count(previous) && s_surfaces[previous].released)
            DestroySurface(previous);
        return 1;
    }
    auto surface = s_surfaces.find(dc);
    auto found = s_contexts.find(context);
    if (surface == s_surfaces.end() || found == s_contexts.end())
        return 0;
    // A limit of 2 lets two calls succeed and fails the third; a negative limit never fails.
    // Releases are not counted.
    if (s_state.makeCurrentsBeforeFailure >= 0 && s_successfulMakeCurrents >= s_state.makeCurrentsBeforeFailure)
        return 0;
    if (!s_gl.makeCurrent(s_display, surface->second.window, found->second))
        return 0;
    s_successfulMakeCurrents++;
    s_currentDC = dc;
    return 1;
}

#ifndef OPENGL32_WITHOUT_SHARE_LISTS
// Reports success without sharing anything. The second build leaves it out, so a lookup of this
// entry point fails there.
BOOL wglShareLists(HGLRC, HGLRC) { return 1; }
#endif

void* wglGetProcAddress(const char* name)
{
    // Connect must come before the lookup, since the system's getProcAddress is null until then.
    if (!name || IsMissing(name) || !Connect())
        return nullptr;
    // Names without the wgl prefix go to the system library; wgl names are answered from the table
    // below, or with null.
    if (std::strncmp(name, "wgl", 3) != 0)
        return s_gl.getProcAddress(reinterpret_cast<const GLubyte*>(name));
    struct Entry {
        const char* name;
        void* function;
    };
    const Entry entries[] = {
        {"wglCreateContextAttribsARB", reinterpret_cast<void*>(&CreateContextAttribs)},
        {"wglGetExtensionsStringARB", reinterpret_cast<void*>(&GetExtensionsString)},
        {"wglSwapIntervalEXT", reinterpret_cast<void*>(&SwapInterval)},
        {"wglGetSwapIntervalEXT", reinterpret_cast<void*>(&GetSwapInterval)},
        {"wglChoosePixelFormatARB", reinterpret_cast<void*>(&ChoosePixelFormatArb)},
    };
    for (const Entry& entry : entries)
        if (std::strcmp(entry.name, name) == 0)
            return entry.function;
    return nullptr;
}

const GLubyte* glGetString(GLenum name)
{
    if (!Connect())
        return nullptr;
    const GLubyte* text = s_gl.getString(name);
    if (name != GL_EXTENSIONS || !text || s_state.hiddenGlExtensions.empty())
        return text;
    // Static because the caller keeps the returned pointer; the next filtered call overwrites the
    // text.
    static std::string kept;
    kept.clear();
    std::string all = reinterpret_cast<const char*>(text);
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find(' ', at);
        if (end == std::string::npos)
            end = all.size();
        std::string word = all.substr(at, end - at);
        // Whole words are compared, so hiding one extension keeps longer names that begin with it.
        // Hiding B in "A B C" gives "A C", without a doubled space.
        if (!word.empty() && !s_state.hiddenGlExtensions.count(word))
            kept += (kept.empty() ? "" : " ") + word;
        at = end + 1;
    }
    return reinterpret_cast<const GLubyte*>(kept.c_str());
}
// Without a connection no GL call can have failed, so no error is reported.
GLenum glGetError() { return Connect() ? s_gl.getError() : GL_NO_ERROR; }

} // extern "C"
