// WGL body of OpenGLWrapper: library loading, the base entry points, the
// throw-away window and context, the resolver, swap control, multisampled
// formats, and the main window's context.
#include "Platform/Windows/WglStartup.h"

#include "Core/Config/CVar.h"
#include "Core/Diag/Log.h"
#include "Core/Process/DynamicLibrary.h"
#include "Core/Time/Timer.h"
#include "Render/OpenGLWrapper.h"

#include <cstring>

// Brings OpenGL up in two stages that share g_wgl, g_gl and g_msaaFormats. StartPlatform loads the
// library, makes a legacy context on a throw-away window current and resolves the extension
// functions and multisampled formats through it, since WGL extension functions can be looked up
// only while a context is current. CreateGLContext later sets the real window's pixel format,
// creates its context and loads the tables again. It calls through g_wgl, so StartPlatform has to
// come first and StopPlatform, which empties g_wgl, after the last use.
extern IntCVar cv_gl_debug_context;
extern IntCVar cv_r_renderdoc;

WglFunctions g_wgl;
int32_t g_msaaFormats[4];

static const char* s_libraryName = "opengl32.dll";
// The library object the wrapper owns, while it is loaded; the resolver
// falls back to its exports.
static DynamicLibrary* s_library;

static const char kDummyClass[] = "gl_init_dummy_class";

template<class Function>
static bool TakeFromLibrary(DynamicLibrary& library, Function& slot, const char* name)
{
    // Stored even when null, so a failed lookup does not leave an older pointer in the slot.
    slot = reinterpret_cast<Function>(library.GetSymbol(name));
    if (slot)
        return true;
    Log::Printf("Failed to get function for %s", name);
    return false;
}

// In the loader's order; stops at the first that is missing.
static bool TakeBaseEntryPoints(DynamicLibrary& library)
{
    return TakeFromLibrary(library, g_wgl.wglCreateContext, "wglCreateContext") &&
           TakeFromLibrary(library, g_wgl.wglDeleteContext, "wglDeleteContext") &&
           TakeFromLibrary(library, g_wgl.wglMakeCurrent, "wglMakeCurrent") &&
           TakeFromLibrary(library, g_wgl.wglShareLists, "wglShareLists") &&
           TakeFromLibrary(library, g_wgl.wglGetProcAddress, "wglGetProcAddress") &&
           TakeFromLibrary(library, g_gl.glGetString, "glGetString") &&
           TakeFromLibrary(library, g_gl.glGetError, "glGetError");
}

static void ClearEntryPoints()
{
    g_wgl = WglFunctions{};
    ClearGlFunctions();
}

// The throw-away window whose legacy context reaches the WGL extensions.
struct DummyWindow {
    bool classRegistered;
    HWND window;
    HDC dc;
    HGLRC context;
};

static bool OpenDummyWindow(DummyWindow& dummy)
{
    WNDCLASSA windowClass = {};
    windowClass.style = CS_OWNDC | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = &DefWindowProcA;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kDummyClass;
    // A failed registration does not end the start-up by itself: if the class already exists, the
    // window can still be created. The flag keeps the failure paths of the next two functions from
    // unregistering a class they did not register.
    dummy.classRegistered = RegisterClassA(&windowClass) != 0;
    dummy.window = CreateWindowExA(0, kDummyClass, "gl_init_dummy_window", 0, 0, 0, 10, 10, nullptr, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
    if (!dummy.window) {
        Log::Printf("Failed to create dummy window");
        if (dummy.classRegistered)
            UnregisterClassA(kDummyClass, GetModuleHandleW(nullptr));
        return false;
    }
    return true;
}

// On failure it also undoes what OpenDummyWindow made, so StartPlatform can return without any
// clean-up of its own.
static bool CreateDummyContext(DummyWindow& dummy)
{
    dummy.dc = GetDC(dummy.window);
    PIXELFORMATDESCRIPTOR format = {};
    format.nSize = sizeof(format);
    format.nVersion = 1;
    format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    format.iPixelType = PFD_TYPE_RGBA;
    format.cColorBits = 32;
    format.cDepthBits = 16;
    Timer timer;
    timer.Start();
    int chosen = ChoosePixelFormat(dummy.dc, &format);
    Log::Printf("GL driver startup (ChoosePixelFormat): %d msec", int32_t(timer.Peek()));
    if (chosen && SetPixelFormat(dummy.dc, chosen, &format))
        dummy.context = g_wgl.wglCreateContext(dummy.dc);
    // The context is still null from the caller's initialisation if no format was chosen or set,
    // so this one test covers three failures.
    if (dummy.context)
        return true;
    ReleaseDC(dummy.window, dummy.dc);
    DestroyWindow(dummy.window);
    if (dummy.classRegistered)
        UnregisterClassA(kDummyClass, GetModuleHandleW(nullptr));
    Log::Printf("Failed to create dummy gl context");
    return false;
}

// Asks for one format per sample count and stencil choice, in the order of
// g_msaaFormats.
static void FindMultisampleFormats(HDC dc)
{
    for (int32_t entry = 0; entry < 4; entry++) {
        // Bit 1 of the index picks the stencil and bit 0 the samples: entry 0 is 2 samples without
        // stencil, entry 3 is 4 samples with 8 stencil bits. ChooseMultisampleFormat relies on the
        // same layout.
        int stencilBits = entry >= 2 ? 8 : 0;
        int samples = (entry & 1) ? 4 : 2;
        // Pairs of attribute and value, ended by a single 0.
        const int attributes[] = {
            WGL_DRAW_TO_WINDOW_ARB, 1, WGL_SUPPORT_OPENGL_ARB, 1, WGL_ACCELERATION_ARB, WGL_FULL_ACCELERATION_ARB,
            WGL_COLOR_BITS_ARB, 24, WGL_DEPTH_BITS_ARB, 24, WGL_STENCIL_BITS_ARB, stencilBits,
            WGL_DOUBLE_BUFFER_ARB, 1, WGL_SAMPLE_BUFFERS_ARB, 1, WGL_SAMPLES_ARB, samples, 0,
        };
        int format = 0;
        UINT count = 0;
        // The call can succeed and still match nothing, so the count is tested as well; either way
        // the entry becomes 0, meaning none.
        if (!g_wgl.wglChoosePixelFormat(dc, attributes, nullptr, 1, &format, &count) || count == 0)
            format = 0;
        g_msaaFormats[entry] = format;
    }
}

// Takes things down in the order context, device context, window, class, because a class cannot be
// unregistered while a window of it exists. Failures are only logged, and the start-up goes on.
static void CloseDummyWindow(DummyWindow& dummy)
{
    bool released = g_wgl.wglMakeCurrent(nullptr, nullptr) != 0;
    if (!g_wgl.wglDeleteContext(dummy.context) || !released)
        Log::Printf("Warning: dummy context cleanup failed");
    ReleaseDC(dummy.window, dummy.dc);
    bool destroyed = DestroyWindow(dummy.window) != 0;
    bool unregistered = UnregisterClassA(kDummyClass, GetModuleHandleW(nullptr)) != 0;
    if (!destroyed || !unregistered)
        Log::Printf("Warning: dummy window cleanup failed");
}

namespace OpenGLWrapper {

void SetLibraryName(const char* name) { s_libraryName = name; }

bool StartPlatform(DynamicLibrary& library)
{
    // Empties the tables, extension string and formats first, so a start that fails early leaves
    // nothing from a previous one behind.
    ClearEntryPoints();
    SetExtensions(String());
    for (int32_t& format : g_msaaFormats)
        format = 0;
    if (!library.Load(String::StringFromCStr(s_libraryName))) {
        Log::Printf("Failed to load opengl library (opengl32.dll)");
        return false;
    }
    // Set before LoadFunctionsForDC runs, because GetProcAddress falls back to this library's
    // exports.
    s_library = &library;
    if (!TakeBaseEntryPoints(library)) {
        ClearEntryPoints();
        return false;
    }
    DummyWindow dummy = {};
    if (!OpenDummyWindow(dummy) || !CreateDummyContext(dummy))
        return false;

    Timer timer;
    timer.Start();
    g_wgl.wglMakeCurrent(dummy.dc, dummy.context);
    g_wgl.wglCreateContextAttribsARB = reinterpret_cast<decltype(g_wgl.wglCreateContextAttribsARB)>(
        g_wgl.wglGetProcAddress("wglCreateContextAttribsARB"));
    // Here the ARB name is tried before the plain one, the reverse of GetProcAddress.
    // LoadFunctionsForDC does not look this function up, so the pointer found here is the one
    // CreateContextForVersion uses.
    if (!g_wgl.wglCreateContextAttribsARB)
        g_wgl.wglCreateContextAttribsARB = reinterpret_cast<decltype(g_wgl.wglCreateContextAttribsARB)>(
            g_wgl.wglGetProcAddress("wglCreateContextAttribs"));
    Log::Printf("GL driver startup (wglMakeCurrent): %d msec", int32_t(timer.Peek()));

    bool loaded = LoadFunctionsForDC(dummy.dc);
    if (!HasExtension("GL_ARB_ES2_compatibility"))
        Log::Printf("Warning: ES2 compatibility extension not found");
    // Must follow LoadFunctionsForDC, which fills the extension string and the
    // wglChoosePixelFormat pointer tested here, and must precede CloseDummyWindow, which releases
    // the device context.
    if (SupportsMultisample())
        FindMultisampleFormats(dummy.dc);
    CloseDummyWindow(dummy);
    if (!loaded) {
        // The base entry points stay: the window's context loads the table again.
        PFNGLGETSTRINGPROC getString = g_gl.glGetString;
        PFNGLGETERRORPROC getError = g_gl.glGetError;
        // Clears glGetString and glGetError along with the rest, hence the two copies taken above.
        ClearGlFunctions();
        g_gl.glGetString = getString;
        g_gl.glGetError = getError;
    }
    // g_wgl stays filled even when this is false, so window code that tests wglCreateContext can
    // still go on.
    return loaded;
}

// The WGL entry points point into the library, which goes now; the GL table
// stays as the portable half promises, unused once its context is gone.
void StopPlatform()
{
    g_wgl = WglFunctions{};
    // The library object belongs to StartPlatform's caller. With the pointer null, GetProcAddress
    // skips its second pass.
    s_library = nullptr;
}

// Needs a current context. The result tells only whether the GL table is complete; a WGL function
// that is not found just stays null, and its users test for that.
bool LoadFunctionsForDC(HDC dc)
{
    String wglExtensions;
    g_wgl.wglGetExtensionsString =
        reinterpret_cast<decltype(g_wgl.wglGetExtensionsString)>(GetProcAddress("wglGetExtensionsString"));
    if (g_wgl.wglGetExtensionsString)
        wglExtensions = String::StringFromCStr(g_wgl.wglGetExtensionsString(dc));
    // The WGL names are read before this, because both sets of names end up in the one string that
    // HasExtension searches.
    SetExtensions(ReadExtensionString(&GetProcAddress, wglExtensions));
    g_wgl.wglSwapInterval = reinterpret_cast<decltype(g_wgl.wglSwapInterval)>(GetProcAddress("wglSwapInterval"));
    g_wgl.wglGetSwapInterval =
        reinterpret_cast<decltype(g_wgl.wglGetSwapInterval)>(GetProcAddress("wglGetSwapInterval"));
    g_wgl.wglChoosePixelFormat =
        reinterpret_cast<decltype(g_wgl.wglChoosePixelFormat)>(GetProcAddress("wglChoosePixelFormat"));
    // The result is taken before InstallGlReplacements, so replacements do not turn an incomplete
    // table into a complete one.
    bool complete = ResolveGlFunctions(&GetProcAddress);
    InstallGlReplacements();
    return complete;
}

bool LoadFunctions()
{
    return LoadFunctionsForDC(nullptr);
}

// The name, then with "ARB" and "EXT" appended, first through the driver and
// then among the library's exports.
void* GetProcAddress(const char* name)
{
    static const char* const kSuffixes[] = {"", "ARB", "EXT"};
    size_t length = name ? std::strlen(name) : 0;
    char spelled[256];
    // Leaves room for a three-letter suffix and the terminator, so the longest name accepted has
    // 252 characters. Null and empty names give null.
    if (length == 0 || length + 4 > sizeof spelled)
        return nullptr;
    // The driver is asked for all three spellings before the library is asked for one, so an
    // extension function found as name + "ARB" wins over a plain export of the library.
    for (int32_t pass = 0; pass < 2; pass++) {
        for (const char* suffix : kSuffixes) {
            std::memcpy(spelled, name, length);
            std::strcpy(spelled + length, suffix);
            void* entry = nullptr;
            if (pass == 0 && g_wgl.wglGetProcAddress)
                entry = g_wgl.wglGetProcAddress(spelled);
            if (pass == 1 && s_library)
                entry = s_library->GetSymbol(spelled);
            if (entry)
                return entry;
        }
    }
    return nullptr;
}

bool SupportsAdaptiveVSync()
{
    return g_wgl.wglSwapInterval && HasExtension("WGL_EXT_swap_control_tear");
}

bool SetSwapInterval(int32_t interval)
{
    if (!g_wgl.wglSwapInterval)
        return false;
    return g_wgl.wglSwapInterval(ApplyTearRule(interval, HasExtension("WGL_EXT_swap_control_tear"))) != 0;
}

// Reports only whether an interval is set: 1 and -1 both give true, and 0 or a missing function
// gives false.
bool GetSwapInterval()
{
    return g_wgl.wglGetSwapInterval && g_wgl.wglGetSwapInterval() != 0;
}

bool SupportsMultisample()
{
    return IsMultisampleAllowed() && g_wgl.wglChoosePixelFormat && HasExtension("WGL_ARB_multisample");
}

} // namespace OpenGLWrapper

// The window's context -----------------------------------------------------------

static PIXELFORMATDESCRIPTOR WindowPixelFormat(uint32_t flags)
{
    PIXELFORMATDESCRIPTOR format = {};
    format.nSize = sizeof(format);
    format.nVersion = 1;
    format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | ((flags & kAppSingleBuffer) ? 0 : PFD_DOUBLEBUFFER);
    format.iPixelType = PFD_TYPE_RGBA;
    format.cColorBits = 24;
    format.cDepthBits = (flags & kAppNoDepth) ? 0 : 24;
    format.cStencilBits = (flags & kAppStencil) ? 8 : 0;
    return format;
}

// The multisampled format the flags ask for, falling back from 4 to 2
// samples; 0 (and multisampling off for the run) when there is none.
static int32_t ChooseMultisampleFormat(uint32_t flags)
{
    if (!OpenGLWrapper::SupportsMultisample() || !(flags & (kAppMsaa2 | kAppMsaa4)))
        return 0;
    int32_t stencil = (flags & kAppStencil) ? 2 : 0;
    // With kAppStencil and kAppMsaa4 this reads entry 3, and the fallback below reads entry 2, so
    // the stencil is kept when samples are reduced. If both sample flags are set, kAppMsaa2
    // decides.
    int32_t format = g_msaaFormats[stencil + ((flags & kAppMsaa2) ? 0 : 1)];
    if (format == 0 && (flags & kAppMsaa4))
        format = g_msaaFormats[stencil];
    if (format == 0)
        OpenGLWrapper::DisableMultisample();
    return format;
}

// Null sends CreateGLContext to the legacy wglCreateContext. That happens when neither a core
// context nor cv_r_renderdoc asks for a versioned one, when the driver lacks the function, and
// when the creation fails.
static HGLRC CreateContextForVersion(HDC dc)
{
    bool core = OpenGLWrapper::IsCoreContext();
    if (!(core || cv_r_renderdoc.value != 0) || !g_wgl.wglCreateContextAttribsARB)
        return nullptr;
    int32_t major, minor;
    OpenGLWrapper::GetGLVersion(&major, &minor);
    // Nine places hold at most four pairs and the closing 0. Without a core context only the
    // version pairs are used and the 0 goes to index 4.
    int attributes[9] = {WGL_CONTEXT_MAJOR_VERSION_ARB, major, WGL_CONTEXT_MINOR_VERSION_ARB, minor};
    int count = 4;
    if (core) {
        attributes[count++] = WGL_CONTEXT_FLAGS_ARB;
        attributes[count++] = WGL_CONTEXT_FORWARD_COMPATIBLE_BIT_ARB |
                              (cv_gl_debug_context.value != 0 ? WGL_CONTEXT_DEBUG_BIT_ARB : 0);
        attributes[count++] = WGL_CONTEXT_PROFILE_MASK_ARB;
        attributes[count++] = WGL_CONTEXT_CORE_PROFILE_BIT_ARB;
    }
    attributes[count] = 0;
    return g_wgl.wglCreateContextAttribsARB(dc, nullptr, attributes);
}

bool CreateGLContext(uint32_t creationFlags, HWND window, Win32WindowRecord& record)
{
    PIXELFORMATDESCRIPTOR format = WindowPixelFormat(creationFlags);
    // Handles go straight into the record, so after a later failure DestroyMainWindow can find and
    // release them.
    record.glDC = GetDC(window);
    if (!record.glDC) {
        Log::Printf("Failed to obtain main window device context");
        return false;
    }
    int32_t multisampleFormat = ChooseMultisampleFormat(creationFlags);
    // Runs at most twice: a refused multisampled format is dropped for the plain one, and a
    // refused plain one ends the attempt.
    for (;;) {
        int chosen = ChoosePixelFormat(record.glDC, &format);
        if (SetPixelFormat(record.glDC, multisampleFormat ? multisampleFormat : chosen, &format))
            break;
        Log::Printf("Failed to set pixel format on main window!");
        if (!multisampleFormat)
            return false;
        Log::Printf("Reverting to no MSAA");
        multisampleFormat = 0;
    }
    record.glContext = CreateContextForVersion(record.glDC);
    if (!record.glContext)
        record.glContext = g_wgl.wglCreateContext(record.glDC);
    if (!record.glContext) {
        Log::Printf("Failed to create GL context");
        return false;
    }
    if (!g_wgl.wglMakeCurrent(record.glDC, record.glContext)) {
        Log::Printf("Couldn't activate GL context");
        return false;
    }
    // Addresses from wglGetProcAddress belong to the context's pixel format, so those found on the
    // throw-away window are not carried over. SetSwapInterval below already uses the new ones.
    OpenGLWrapper::LoadFunctionsForDC(record.glDC);
    OpenGLWrapper::SetSwapInterval(1);
    if (cv_gl_debug_context.value != 0)
        EnableGlDebugOutput();
    // GL starts with GL_MULTISAMPLE enabled, so it has to be switched off explicitly.
    if (multisampleFormat && g_gl.glDisable)
        g_gl.glDisable(GL_MULTISAMPLE);
    // Takes one pending error, so that an error raised during set-up is not reported by a later,
    // unrelated check.
    if (g_gl.glGetError)
        g_gl.glGetError();
    return true;
}
