// OpenGLWrapper: the module that makes OpenGL usable for the render device.
// Its first Init loads the system's OpenGL library through the platform half
// (Render/Linux for GLX), resolves the function table of GlFunctions.h on a
// throw-away context and keeps the extension string; the window's context
// creation loads the table again for the real context. It also answers the
// small queries the render device asks (extensions, requested version, swap
// interval, multisampling) and rewrites ES 2.0 style shader sources for core
// contexts.
//
// Init and Shutdown are reference-counted and start and stop Core. Everything
// else runs on the main thread, which owns the context.
#pragma once

#include "Core/Text/String.h"
#include "Render/GlFunctions.h"

#include <cstdint>

class DynamicLibrary;

namespace OpenGLWrapper {

// The first call starts Core and the platform half and logs "GL Extensions:
// %s" or "Failed to initialize GLES2.0", then "OpenGLWrapper initialized".
// Callers check the platform's context-creation entry point for success.
void Init();
// The last call logs "shutting down OpenGLWrapper", clears the extension
// string, unloads the library and stops Core. The function table stays.
void Shutdown();

// The context version that context creation asks for; 2.1 until set.
void SetGLVersion(int32_t major, int32_t minor);
void GetGLVersion(int32_t* major, int32_t* minor);
// The requested version is 3.2 or newer.
bool IsCoreContext();

// Fills the extension string and the function table for the current
// context; false when a required function is missing (platform body).
bool LoadFunctions();
// One entry point by name, through the platform's resolver; null when absent.
void* GetProcAddress(const char* name);

const String& GetExtensions();
// Whole-word search in the extension string.
bool HasExtension(const char* name);
// The name occurs in the list at the start or after a character <= 32, and
// is followed by the end or a character < 33. Occurrences are tried in turn.
bool ExtensionListHas(const String& list, const char* name);

// Swap control (platform body). A negative interval asks for adaptive
// vertical sync; the driver's answer is not checked.
bool SetSwapInterval(int32_t interval);
// True when the last interval set is not 0.
bool GetSwapInterval();
bool SupportsAdaptiveVSync();
// A negative interval stays negative only when tearing is supported;
// otherwise it becomes its absolute value.
int32_t ApplyTearRule(int32_t interval, bool tearSupported);

// Multisampling: allowed until DisableMultisample, and the platform must
// offer framebuffer configurations.
bool SupportsMultisample();
void DisableMultisample();
bool IsMultisampleAllowed();

// Shader sources for a core context (3.2 or newer): "attribute" -> "in" and
// "varying" -> "out" (vertex) or "in" (fragment), in fragment shaders also
// "texture2D(" -> "texture(" and "gl_FragColor" -> "fragColor", with the
// GLSL 1.40 preamble in front. Older versions get the source unchanged.
String AdaptVertexShader(const String& source);
String AdaptFragmentShader(const String& source);

// Total and currently available video memory in kilobytes, where the driver
// reports them ("GL_NVX_gpu_memory_info"); false and zeroes otherwise.
bool GetGpuMemoryInfo(int32_t* totalKb, int32_t* availableKb);

// For the platform halves: the GL part of the extension string of the
// current context (glGetString, or glGetStringi on core contexts), followed
// by a blank and the platform's extensions when those are not empty.
String ReadExtensionString(GlResolver resolve, const String& platformExtensions);
void SetExtensions(const String& extensions);

// The platform half's start-up (LoadLibraryGLX on Linux) and its forgetting
// of the library object at shutdown.
bool StartPlatform(DynamicLibrary& library);
void StopPlatform();

} // namespace OpenGLWrapper

// The GL debug-output callback: logs "gl_debug: t:%04x s:%04x %s" with type,
// severity and message, except notifications while
// gl_debug_context_ignore_notifications is not 0.
void APIENTRY GlDebugCallback(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                              const GLchar* message, const void* userParam);

// On a debug context just made current: synchronous debug output of every
// message through GlDebugCallback, then the error flag cleared. Does nothing
// while the function table is empty.
void EnableGlDebugOutput();
