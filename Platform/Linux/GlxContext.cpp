/*
 * Picks a framebuffer configuration and visual, then creates and activates a GL context for a
 * window made with them. ChooseVisual runs before the window exists, because the window must be
 * created with that visual, and CreateGLContext runs after it. GlxWindow carries the handles
 * between the steps, and released handles are set to null so that DestroyGLContext can be
 * repeated.
 */
#include "Platform/Linux/GlxContext.h"

#include "Core/Config/CVar.h"
#include "Core/Diag/Log.h"
#include "Core/Process/DynamicLibrary.h"
#include "Platform/Linux/WindowFlags.h"
#include "Render/Linux/XErrorHandler.h"
#include "Render/OpenGLWrapper.h"

extern IntCVar cv_gl_debug_context;

XVisualInfo* ChooseVisual(Display* display, uint32_t flags, GLXFBConfig* config, int32_t samples)
{
    *config = nullptr;
    // Both entry points are needed: one lists the configurations, the other turns the first of
    // them into a visual.
    if (!g_glx.glXChooseFBConfig || !g_glx.glXGetVisualFromFBConfig)
        return nullptr;
    int attributes[] = {
        GLX_X_RENDERABLE, True,
        GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT,
        GLX_RENDER_TYPE, GLX_RGBA_BIT,
        GLX_X_VISUAL_TYPE, GLX_TRUE_COLOR,
        GLX_RED_SIZE, 8,
        GLX_GREEN_SIZE, 8,
        GLX_BLUE_SIZE, 8,
        GLX_ALPHA_SIZE, 0,
        GLX_DEPTH_SIZE, (flags & kWindowNoDepth) ? 0 : 24,
        GLX_STENCIL_SIZE, (flags & kWindowStencil) ? 8 : 0,
        GLX_DOUBLEBUFFER, (flags & kWindowSingleBuffer) ? False : True,
        GLX_SAMPLE_BUFFERS, samples != 0 ? 1 : 0,
        GLX_SAMPLES, samples,
        None,
    };
    int count = 0;
    GLXFBConfig* configs = g_glx.glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
    XVisualInfo* visual = nullptr;
    if (configs && count >= 1 && configs[0]) {
        *config = configs[0];
        // This may be null although a configuration was stored, so callers must test the visual.
        visual = g_glx.glXGetVisualFromFBConfig(display, configs[0]);
    }
    // Frees only the returned array; the configuration handle copied out of it stays usable.
    if (configs)
        XFree(configs);
    return visual;
}

// A refused request raises an X error that the handler logs; XSync makes it
// arrive here rather than at some later call.
static GLXContext CreateCoreContext(GlxWindow& window)
{
    int32_t major = 0;
    int32_t minor = 0;
    OpenGLWrapper::GetGLVersion(&major, &minor);
    Log::Printf("creating context using glXCreateContextAttribs");
    int contextFlags = GLX_CONTEXT_FORWARD_COMPATIBLE_BIT_ARB;
    if (cv_gl_debug_context.value != 0)
        contextFlags |= GLX_CONTEXT_DEBUG_BIT_ARB;
    int attributes[] = {
        GLX_CONTEXT_MAJOR_VERSION_ARB, major,
        GLX_CONTEXT_MINOR_VERSION_ARB, minor,
        GLX_CONTEXT_FLAGS_ARB, contextFlags,
        GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB,
        None,
    };
    GLXContext context = g_glx.glXCreateContextAttribsARB(window.display, window.fbConfig, nullptr, True, attributes);
    XSync(window.display, False);
    if (!context)
        Log::Printf("Failed to create GL context using glxCreateContextAttribs");
    return context;
}

static void FreeVisual(GlxWindow& window)
{
    if (window.visual)
        XFree(window.visual);
    window.visual = nullptr;
}

bool CreateGLContext(GlxWindow& window)
{
    InstallXErrorHandler();
    window.context = nullptr;
    if (OpenGLWrapper::IsCoreContext() && g_glx.glXCreateContextAttribsARB)
        window.context = CreateCoreContext(window);
    // Reached when no core context is wanted, when its entry point is absent and when its creation
    // failed.
    if (!window.context)
        window.context = g_glx.glXCreateContext(window.display, window.visual, nullptr, True);
    if (!window.context) {
        FreeVisual(window);
        Log::Printf("Failed to create GL context");
        return false;
    }
    // The GL calls below need a current context, so this has to come first. On failure the context
    // and the visual are both released here.
    if (!g_glx.glXMakeCurrent(window.display, window.window, window.context)) {
        Log::Printf("Failed to activate GL context");
        g_glx.glXDestroyContext(window.display, window.context);
        window.context = nullptr;
        FreeVisual(window);
        return false;
    }
    DynamicLibrary::KeepLoadedLibrariesMapped();
    OpenGLWrapper::LoadFunctions();
    OpenGLWrapper::SetSwapInterval(1);
    if (cv_gl_debug_context.value != 0)
        EnableGlDebugOutput();
    if (OpenGLWrapper::SupportsMultisample()) {
        g_gl.glDisable(GL_MULTISAMPLE);
        // Reads away an error that glDisable may have raised, so that a later check does not
        // report it.
        g_gl.glGetError();
    }
    return true;
}

void DestroyGLContext(GlxWindow& window)
{
    if (window.context) {
        // GLX delays the destruction of a context that is still current, so it is released from
        // the thread first.
        g_glx.glXMakeCurrent(window.display, None, nullptr);
        g_glx.glXDestroyContext(window.display, window.context);
        window.context = nullptr;
    }
    FreeVisual(window);
}
