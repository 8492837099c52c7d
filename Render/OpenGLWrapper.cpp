// The platform-independent half of OpenGLWrapper: module start and stop, the
// requested version, the extension string and its test, the swap-interval
// sign rule, shader adaptation and the debug callback.
#include "Render/OpenGLWrapper.h"

#include "Core/Base/ModuleCount.h"
#include "Core/Config/CVar.h"
#include "Core/Core.h"
#include "Core/Diag/Log.h"
#include "Core/Process/DynamicLibrary.h"

#include <cstring>

extern IntCVar cv_gl_debug_context_ignore_notifications;

// The GPU memory queries of GL_NVX_gpu_memory_info.
static constexpr GLenum kGpuMemoryTotalNvx = 0x9048;
static constexpr GLenum kGpuMemoryAvailableNvx = 0x9049;

static ModuleCount s_starts;
static RefPtr<DynamicLibrary> s_library; // the loaded OpenGL library, while started
static String s_extensions;
static int32_t s_glMajor = 2;
static int32_t s_glMinor = 1;
static bool s_multisampleAllowed = true;
static int32_t s_nvxMemoryInfo = -1; // -1 untested, else 0 or 1

namespace OpenGLWrapper {

void Init()
{
    if (!s_starts.Enter())
        return;
    Core::Init(nullptr);
    s_library = new DynamicLibrary();
    // StartPlatform stores the extension list through SetExtensions, so it can be printed here. A
    // failure is only logged, and the module still counts as started.
    if (StartPlatform(*s_library))
        Log::Printf("GL Extensions: %s", s_extensions.CStr());
    else
        Log::Printf("Failed to initialize GLES2.0");
    Log::Printf("OpenGLWrapper initialized");
}

void Shutdown()
{
    if (!s_starts.Leave())
        return;
    Log::Printf("shutting down OpenGLWrapper");
    s_extensions = String();
    // The platform half keeps a plain pointer to the same library object, so it has to forget it
    // before the reference below is dropped.
    StopPlatform();
    s_library = nullptr;
    Core::Shutdown();
}

void SetGLVersion(int32_t major, int32_t minor)
{
    s_glMajor = major;
    s_glMinor = minor;
}

void GetGLVersion(int32_t* major, int32_t* minor)
{
    *major = s_glMajor;
    *minor = s_glMinor;
}

// Judges by the version stored with SetGLVersion and does not ask the driver: 2.1 and 3.1 give
// false, 3.2 and 4.0 give true. Shader adaptation and the frame fences follow this answer, so the
// stored version must match the context in use.
bool IsCoreContext()
{
    return s_glMajor > 3 || (s_glMajor == 3 && s_glMinor >= 2);
}

const String& GetExtensions()
{
    return s_extensions;
}

void SetExtensions(const String& extensions)
{
    s_extensions = extensions;
}

bool HasExtension(const char* name)
{
    return ExtensionListHas(s_extensions, name);
}

// Matches whole words only. Looking for "GL_EXT_texture" in "GL_EXT_texture3D GL_EXT_texture", the
// hit at 0 is followed by '3' and rejected; the search resumes at 1 and finds the hit at 17, which
// has a space before it and the end of the text after it.
bool ExtensionListHas(const String& list, const char* name)
{
    size_t nameLength = name ? std::strlen(name) : 0;
    if (nameLength == 0)
        return false;
    // Unsigned, so that bytes above 127 do not compare as negative and pass for separators.
    const unsigned char* text = reinterpret_cast<const unsigned char*>(list.CStr());
    for (int32_t at = list.FindCStr(name, 0); at >= 0; at = list.FindCStr(name, at + 1)) {
        bool startsWord = at == 0 || text[at - 1] <= 32;
        unsigned char after = text[at + nameLength];
        if (startsWord && (after == 0 || after < 33))
            return true;
    }
    return false;
}

int32_t ApplyTearRule(int32_t interval, bool tearSupported)
{
    // Only the sign is dropped: -2 becomes 2, an ordinary interval of the same length.
    if (interval < 0 && !tearSupported)
        return -interval;
    return interval;
}

bool IsMultisampleAllowed()
{
    return s_multisampleAllowed;
}

void DisableMultisample()
{
    s_multisampleAllowed = false;
}

String AdaptVertexShader(const String& source)
{
    if (!IsCoreContext())
        return source;
    String body = source;
    body.ReplaceCStr("attribute", "in");
    body.ReplaceCStr("varying", "out");
    // GLSL wants #version ahead of everything but comments and white space, so the source must not
    // bring a version line of its own.
    return String::ConcatCStrString("#version 140\n", body);
}

String AdaptFragmentShader(const String& source)
{
    if (!IsCoreContext())
        return source;
    String body = source;
    body.ReplaceCStr("attribute", "in");
    // A varying is an input here but an output in AdaptVertexShader: "varying vec2 uv;" becomes
    // "in vec2 uv;" on this side and "out vec2 uv;" on the other, so the two stages still link.
    body.ReplaceCStr("varying", "in");
    body.ReplaceCStr("texture2D(", "texture(");
    // The new name refers to the output declared in the header that is prepended below.
    body.ReplaceCStr("gl_FragColor", "fragColor");
    return String::ConcatCStrString("#version 140\nout vec4 fragColor;\n", body);
}

// Core contexts answer glGetString(GL_EXTENSIONS) with null; their names
// come one by one from glGetStringi.
static void AppendIndexedExtensions(GlResolver resolve, String& extensions)
{
    PFNGLGETINTEGERVPROC getIntegerv = g_gl.glGetIntegerv;
    // During loading this runs before ResolveGlFunctions, while the table entry is still null, so
    // the function is looked up directly.
    if (!getIntegerv)
        getIntegerv = reinterpret_cast<PFNGLGETINTEGERVPROC>(resolve("glGetIntegerv"));
    if (!g_gl.glGetStringi || !getIntegerv)
        return;
    // Stays 0 if the query fails, and then nothing is appended.
    GLint count = 0;
    getIntegerv(GL_NUM_EXTENSIONS, &count);
    g_gl.glGetError();
    for (GLint i = 0; i < count; i++) {
        const GLubyte* name = g_gl.glGetStringi(GL_EXTENSIONS, GLuint(i));
        g_gl.glGetError();
        if (name)
            extensions.AppendCStr(reinterpret_cast<const char*>(name));
        extensions.AppendChar(' ');
    }
}

String ReadExtensionString(GlResolver resolve, const String& platformExtensions)
{
    // Stored here because ResolveGlFunctions does not cover the base entries, and
    // AppendIndexedExtensions needs it.
    g_gl.glGetStringi = reinterpret_cast<PFNGLGETSTRINGIPROC>(resolve("glGetStringi"));
    String extensions;
    if (g_gl.glGetString && g_gl.glGetError) {
        const GLubyte* text = g_gl.glGetString(GL_EXTENSIONS);
        extensions = String::StringFromCStr(reinterpret_cast<const char*>(text));
        // A core context raises GL_INVALID_ENUM for the query above; reading the error keeps it
        // from showing up in a later check.
        g_gl.glGetError();
        if (extensions.IsEmpty())
            AppendIndexedExtensions(resolve, extensions);
    }
    if (!platformExtensions.IsEmpty()) {
        extensions.AppendChar(' ');
        extensions.Append(platformExtensions);
    }
    return extensions;
}

bool GetGpuMemoryInfo(int32_t* totalKb, int32_t* availableKb)
{
    *totalKb = 0;
    *availableKb = 0;
    // Tested once and then kept, so the extension list has to be loaded before the first call.
    if (s_nvxMemoryInfo < 0)
        s_nvxMemoryInfo = HasExtension("GL_NVX_gpu_memory_info") ? 1 : 0;
    if (s_nvxMemoryInfo == 0 || !g_gl.glGetIntegerv)
        return false;
    GLint total = 0;
    // Starts at -1 because 0 KB available is a valid answer; a value left untouched is rejected
    // below.
    GLint available = -1;
    g_gl.glGetIntegerv(kGpuMemoryTotalNvx, &total);
    g_gl.glGetIntegerv(kGpuMemoryAvailableNvx, &available);
    if (total < 1 || available < 0)
        return false;
    *totalKb = total;
    *availableKb = available;
    return true;
}

} // namespace OpenGLWrapper

void APIENTRY GlDebugCallback(GLenum, GLenum type, GLuint, GLenum severity, GLsizei length, const GLchar* message,
                              const void*)
{
    if (severity == GL_DEBUG_SEVERITY_NOTIFICATION && cv_gl_debug_context_ignore_notifications.value != 0)
        return;
    String text = message ? String::StringFromChars(message, length) : String();
    Log::Printf("gl_debug: t:%04x s:%04x %s", unsigned(type), unsigned(severity), text.CStr());
}

void EnableGlDebugOutput()
{
    if (!g_gl.glEnable)
        return;
    g_gl.glEnable(GL_DEBUG_OUTPUT);
    // Makes the driver call back inside the GL call that caused the message, so a breakpoint in
    // GlDebugCallback shows the caller.
    g_gl.glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    // With no filter on source, type or severity, this also turns on the low-severity messages
    // that are off by default.
    if (g_gl.glDebugMessageControl)
        g_gl.glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
    if (g_gl.glDebugMessageCallback)
        g_gl.glDebugMessageCallback(&GlDebugCallback, nullptr);
    // Clears the error that the glEnable calls raise on a context that does not know these debug
    // flags.
    g_gl.glGetError();
}
