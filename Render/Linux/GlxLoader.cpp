// GLX body of OpenGLWrapper: library loading, entry-point resolution, the
// throw-away context, swap control and the multisampling query.
#include "Render/Linux/GlxLoader.h"

#include "Core/Diag/Log.h"
#include "Core/Process/DynamicLibrary.h"
#include "Render/Linux/XErrorHandler.h"
#include "Render/OpenGLWrapper.h"

#include <cstring>

GlxFunctions g_glx;

static const char* s_libraryNames[2] = { "libGL.so", "libGL.so.1" };
// The library object the wrapper owns, while it is loaded; GetProcAddress
// falls back to its exports.
static DynamicLibrary* s_library;
// The interval last passed to a swap-control function, after ApplyTearRule; it stays as it was
// when no such function exists.
static int32_t s_swapInterval;

// The window and legacy context that the table is first resolved against.
struct ThrowAwayContext {
    Display* display;
    XVisualInfo* visual;
    Colormap colormap;
    Window window;
    GLXContext context;
    // Set only after glXMakeCurrent succeeds; it tells CloseThrowAwayContext whether there is a
    // binding to release.
    bool current;
};

// Reads the library's own exports, because glXGetProcAddress is itself one of the entries fetched
// this way. A missing optional entry is stored as null and still returns true, so the && chain in
// TakeEntryPoints goes on.
template<class Function>
static bool TakeFromLibrary(DynamicLibrary& library, Function& slot, const char* name, bool required)
{
    slot = reinterpret_cast<Function>(library.GetSymbol(name));
    if (slot || !required)
        return true;
    Log::Printf("Failed to get function for %s", name);
    return false;
}

// In the loader's order; stops at the first required entry point missing.
static bool TakeEntryPoints(DynamicLibrary& library)
{
    return TakeFromLibrary(library, g_glx.glXGetProcAddress, "glXGetProcAddress", true) &&
           TakeFromLibrary(library, g_glx.glXChooseVisual, "glXChooseVisual", true) &&
           TakeFromLibrary(library, g_glx.glXCreateContext, "glXCreateContext", true) &&
           TakeFromLibrary(library, g_glx.glXCreateContextAttribsARB, "glXCreateContextAttribsARB", false) &&
           TakeFromLibrary(library, g_glx.glXMakeCurrent, "glXMakeCurrent", true) &&
           TakeFromLibrary(library, g_glx.glXDestroyContext, "glXDestroyContext", true) &&
           TakeFromLibrary(library, g_glx.glXSwapBuffers, "glXSwapBuffers", true) &&
           TakeFromLibrary(library, g_glx.glXGetCurrentDisplay, "glXGetCurrentDisplay", false) &&
           TakeFromLibrary(library, g_glx.glXGetCurrentDrawable, "glXGetCurrentDrawable", false) &&
           TakeFromLibrary(library, g_glx.glXChooseFBConfig, "glXChooseFBConfig", false) &&
           TakeFromLibrary(library, g_glx.glXGetVisualFromFBConfig, "glXGetVisualFromFBConfig", false) &&
           TakeFromLibrary(library, g_glx.glXQueryExtensionsString, "glXQueryExtensionsString", false) &&
           TakeFromLibrary(library, g_gl.glGetString, "glGetString", true) &&
           TakeFromLibrary(library, g_gl.glGetError, "glGetError", true);
}

// The visual comes first so that the window is made with it: GLX only makes
// a context current on a drawable of the context's own visual.
static bool OpenThrowAwayContext(ThrowAwayContext& t)
{
    // Each result goes into t as soon as it exists. The early returns below free nothing; the
    // caller passes t to CloseThrowAwayContext on failure too.
    t.display = XOpenDisplay(nullptr);
    if (!t.display) {
        Log::Printf("Failed to open display");
        return false;
    }
    // GLX_RGBA and GLX_DOUBLEBUFFER are flags without a value, while each size is followed by its
    // minimum; None ends the list.
    int attributes[] = { GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 1, GLX_GREEN_SIZE, 1, GLX_BLUE_SIZE, 1, None };
    t.visual = g_glx.glXChooseVisual(t.display, DefaultScreen(t.display), attributes);
    if (!t.visual) {
        Log::Printf("Failed to choose visual");
        return false;
    }
    Window root = RootWindow(t.display, t.visual->screen);
    // The chosen visual may differ from the root window's. X then refuses a window that inherits
    // the parent's colormap or border, so both are given explicitly; the border pixel is the zero
    // from the initializer.
    t.colormap = XCreateColormap(t.display, root, t.visual->visual, AllocNone);
    XSetWindowAttributes windowAttributes = {};
    windowAttributes.colormap = t.colormap;
    t.window = XCreateWindow(t.display, root, 0, 0, 64, 64, 1, t.visual->depth, InputOutput, t.visual->visual,
                             CWBorderPixel | CWColormap, &windowAttributes);
    // No context to share objects with; True asks for direct rendering.
    t.context = g_glx.glXCreateContext(t.display, t.visual, nullptr, True);
    if (!t.context) {
        Log::Printf("Failed to create GL context");
        return false;
    }
    if (!g_glx.glXMakeCurrent(t.display, t.window, t.context)) {
        Log::Printf("Failed to activate GL context");
        return false;
    }
    t.current = true;
    return true;
}

// Undoes whatever part of OpenThrowAwayContext succeeded, skipping null members. The context is
// unbound before it is destroyed, since GLX puts off destroying a current one, and the display
// closes last because the other calls need the connection.
static void CloseThrowAwayContext(ThrowAwayContext& t)
{
    if (t.current)
        DynamicLibrary::KeepLoadedLibrariesMapped();
    if (t.current && !g_glx.glXMakeCurrent(t.display, None, nullptr))
        Log::Printf("Failed to unmap GL context");
    if (t.context)
        g_glx.glXDestroyContext(t.display, t.context);
    if (t.window)
        XDestroyWindow(t.display, t.window);
    if (t.colormap)
        XFreeColormap(t.display, t.colormap);
    if (t.visual)
        XFree(t.visual);
    if (t.display)
        XCloseDisplay(t.display);
}

// The GLX extensions of the default screen, read through a connection of
// its own.
static String ReadGlxExtensions()
{
    // This entry is optional. An empty result makes ReadExtensionString add no GLX names, so the
    // adaptive swap test answers false.
    if (!g_glx.glXQueryExtensionsString)
        return String();
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return String();
    String extensions = String::StringFromCStr(g_glx.glXQueryExtensionsString(display, DefaultScreen(display)));
    XCloseDisplay(display);
    return extensions;
}

static void ResolveSwapControl()
{
    using OpenGLWrapper::GetProcAddress;
    g_glx.glXSwapIntervalMESA = reinterpret_cast<PFNGLXSWAPINTERVALMESAPROC>(GetProcAddress("glXSwapIntervalMESA"));
    g_glx.glXSwapIntervalEXT = reinterpret_cast<PFNGLXSWAPINTERVALEXTPROC>(GetProcAddress("glXSwapIntervalEXT"));
    g_glx.glXSwapIntervalSGI = reinterpret_cast<PFNGLXSWAPINTERVALSGIPROC>(GetProcAddress("glXSwapIntervalSGI"));
    if (!g_glx.glXSwapIntervalMESA && !g_glx.glXSwapIntervalEXT && !g_glx.glXSwapIntervalSGI)
        Log::Printf("VSync control not available");
}

namespace OpenGLWrapper {

void SetLibraryNames(const char* first, const char* second)
{
    s_libraryNames[0] = first;
    s_libraryNames[1] = second;
}

void ResetFunctions()
{
    g_glx = GlxFunctions{};
    ClearGlFunctions();
}

// Every failure leaves no entry point behind, so callers can test
// glXCreateContext to learn whether OpenGL is usable.
static bool FailLoad()
{
    ResetFunctions();
    s_library = nullptr;
    return false;
}

// Runs in dependency order: library, GLX entry points, error handler, throw-away context, then the
// function table, which needs that context current. The context is closed whether or not the table
// was complete, and any failure ends in FailLoad.
bool LoadLibraryGLX(DynamicLibrary& library)
{
    ResetFunctions();
    if (!library.Load(String::StringFromCStr(s_libraryNames[0])) &&
        !library.Load(String::StringFromCStr(s_libraryNames[1]))) {
        Log::Printf("Failed to load opengl library (libGL.so)");
        return FailLoad();
    }
    // Set before LoadFunctions runs, because GetProcAddress falls back to this pointer.
    s_library = &library;
    if (!TakeEntryPoints(library))
        return FailLoad();

    InstallXErrorHandler();
    // Zeroed so that the clean-up can tell which members were created.
    ThrowAwayContext throwAway = {};
    bool current = OpenThrowAwayContext(throwAway);
    bool loaded = false;
    if (current) {
        loaded = LoadFunctions();
        // Searches the list that LoadFunctions has just stored. A missing extension only logs; it
        // does not change the result.
        if (!HasExtension("GL_ARB_ES2_compatibility"))
            Log::Printf("Warning: ES2 compatibility extension not found");
    }
    CloseThrowAwayContext(throwAway);
    if (!loaded)
        return FailLoad();
    return true;
}

bool StartPlatform(DynamicLibrary& library)
{
    return LoadLibraryGLX(library);
}

void StopPlatform()
{
    s_library = nullptr;
}

bool LoadFunctions()
{
    // The extension list does not depend on the table: it uses glGetString and glGetError, which
    // TakeEntryPoints has already set. The adapters go in last, or the resolving step would
    // replace them.
    String glxExtensions = ReadGlxExtensions();
    // GL and GLX names are joined into one list, which is why HasExtension can also answer for the
    // GLX_ names in SupportsAdaptiveVSync.
    SetExtensions(ReadExtensionString(&GetProcAddress, glxExtensions));
    ResolveSwapControl();
    bool complete = ResolveGlFunctions(&GetProcAddress);
    InstallGlReplacements();
    return complete;
}

// Tries the plain name, then the ARB and EXT spellings, and finally the library's export of the
// plain name. For "glFenceSync" that means "glFenceSync", "glFenceSyncARB", "glFenceSyncEXT", then
// the symbol itself.
void* GetProcAddress(const char* name)
{
    if (!name)
        return nullptr;
    if (g_glx.glXGetProcAddress) {
        static const char* const kSuffixes[] = { "", "ARB", "EXT" };
        char spelled[256];
        size_t length = std::strlen(name);
        for (const char* suffix : kSuffixes) {
            // Using >= keeps a byte for the terminator: a 252-character name plus "ARB" makes 255
            // and fits, while 253 plus 3 makes 256 and stops the loop. The library lookup below
            // still gets the full name.
            if (length + std::strlen(suffix) >= sizeof spelled)
                break;
            std::memcpy(spelled, name, length);
            // Also writes the terminator that memcpy left out, even for the empty suffix.
            std::strcpy(spelled + length, suffix);
            __GLXextFuncPtr entry = g_glx.glXGetProcAddress(reinterpret_cast<const GLubyte*>(spelled));
            if (entry)
                return reinterpret_cast<void*>(entry);
        }
    }
    return s_library ? s_library->GetSymbol(name) : nullptr;
}

bool SupportsAdaptiveVSync()
{
    return HasExtension("GLX_EXT_swap_control_tear") || HasExtension("GLX_MESA_swap_control_tear");
}

// glXSwapIntervalMESA takes an unsigned interval and refuses the negative
// (adaptive) ones, which only glXSwapIntervalEXT accepts; those go there
// first when it can be called.
bool SetSwapInterval(int32_t interval)
{
    // Without tear support -1 becomes 1 here, so a negative value further down means that adaptive
    // sync was reported.
    interval = ApplyTearRule(interval, SupportsAdaptiveVSync());
    // The EXT form needs a display and a drawable, so it counts as usable only when both optional
    // getters were found as well.
    bool extUsable = g_glx.glXSwapIntervalEXT && g_glx.glXGetCurrentDisplay && g_glx.glXGetCurrentDrawable;
    if (interval < 0 && extUsable)
        g_glx.glXSwapIntervalEXT(g_glx.glXGetCurrentDisplay(), g_glx.glXGetCurrentDrawable(), interval);
    else if (g_glx.glXSwapIntervalMESA)
        g_glx.glXSwapIntervalMESA(unsigned(interval));
    else if (extUsable)
        g_glx.glXSwapIntervalEXT(g_glx.glXGetCurrentDisplay(), g_glx.glXGetCurrentDrawable(), interval);
    else if (g_glx.glXSwapIntervalSGI)
        g_glx.glXSwapIntervalSGI(interval);
    else
        return false;
    s_swapInterval = interval;
    return true;
}

bool GetSwapInterval()
{
    // Tells only whether sync is on: 1, 2 and -1 all give true.
    return s_swapInterval != 0;
}

bool SupportsMultisample()
{
    // Checks the DisableMultisample switch and the two optional entry points; it does not ask the
    // server for a multisampled configuration.
    return IsMultisampleAllowed() && g_glx.glXChooseFBConfig && g_glx.glXGetVisualFromFBConfig;
}

} // namespace OpenGLWrapper
