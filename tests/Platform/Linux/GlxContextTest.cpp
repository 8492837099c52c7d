// Contexts on a test window under Xvfb on Mesa's software renderer: the
// legacy 2.1 context and the 3.2 core context, with glxinfo as the oracle of
// the extension sets, shader compilation, debug output, the fallback when
// glXCreateContextAttribsARB refuses, and the frame fences.
// gtest first: Xlib defines macros that clash with its names.
#include <gtest/gtest.h>

#include "Core/Config/CVar.h"
#include "Render/FrameFences.h"
#include "Platform/Linux/GlxContext.h"
#include "Platform/Linux/WindowFlags.h"
#include "Render/OpenGLWrapper.h"
#include "tests/Render/Linux/KeepSystemLibGL.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/LogLines.h"
#include "tests/Support/OracleProcess.h"

#include <set>
#include <sstream>
#include <string>

extern IntCVar cv_gl_debug_context;

// The names listed under a heading of glxinfo's output: the indented,
// comma-separated lines that follow it.
static std::set<std::string> GlxinfoBlock(const std::string& output, const std::string& heading)
{
    // The heading must match the whole line, so "OpenGL extensions:" does not pick up the core
    // profile list. An absent heading yields an empty set.
    std::set<std::string> names;
    std::istringstream lines(output);
    std::string line;
    bool inside = false;
    while (std::getline(lines, line)) {
        if (!inside) {
            inside = line == heading;
            continue;
        }
        if (line.compare(0, 4, "    ") != 0)
            break;
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            if (!word.empty() && word.back() == ',')
                word.pop_back();
            names.insert(word);
        }
    }
    return names;
}

static std::set<std::string> WordSet(const char* text)
{
    // A set drops order and repeats, so two lists compare by content alone. The text must not be
    // null.
    std::set<std::string> names;
    std::istringstream words(text);
    std::string word;
    while (words >> word)
        names.insert(word);
    return names;
}

// Gives each test an open display and a loaded OpenGL library, but no window or context. A test
// first sets the version or debug variable it needs, then calls OpenWindow and CreateGLContext,
// because the context is created from those settings.
class GlxContextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KeepSystemLibGL();
        // The display first, as the application opens it before OpenGL.
        cv_gl_debug_context.value = 0;
        window.display = XOpenDisplay(nullptr);
        // A fatal failure here skips the test body, yet TearDown still runs, which is why it tests
        // handles before it releases them.
        ASSERT_NE(window.display, nullptr);
        OpenGLWrapper::Init();
        ASSERT_NE(g_glx.glXCreateContext, nullptr);
    }

    void TearDown() override
    {
        // Fence objects belong to the context, so they must go while it still exists. The window
        // and colormap follow it, and the display closes last of the X objects because the other
        // calls need it.
        if (window.context)
            DeleteFrameFences(fences);
        DestroyGLContext(window);
        if (window.window)
            XDestroyWindow(window.display, window.window);
        if (colormap)
            XFreeColormap(window.display, colormap);
        // Before the library goes: Mesa's hooks on the display live in it.
        if (window.display)
            XCloseDisplay(window.display);
        OpenGLWrapper::Shutdown();
        // The version and the debug variable are global. LegacyContextMatchesGlxinfo sets neither
        // and relies on 2.1 being back, whichever test ran before.
        OpenGLWrapper::SetGLVersion(2, 1);
        cv_gl_debug_context.value = 0;
    }

    // A window of the chosen visual, as the application makes its own.
    bool OpenWindow(uint32_t flags, int32_t samples)
    {
        window.visual = ChooseVisual(window.display, flags, &window.fbConfig, samples);
        if (!window.visual)
            return false;
        Window root = RootWindow(window.display, window.visual->screen);
        // The window takes the visual chosen for GL, which can differ from the root window's. X
        // then requires a colormap of that visual and an explicit border pixel, or it answers
        // BadMatch; the border pixel is the 0 left by the empty initializer.
        colormap = XCreateColormap(window.display, root, window.visual->visual, AllocNone);
        XSetWindowAttributes attributes = {};
        attributes.colormap = colormap;
        attributes.event_mask = StructureNotifyMask;
        window.window = XCreateWindow(window.display, root, 0, 0, 320, 240, 0, window.visual->depth, InputOutput,
                                      window.visual->visual, CWBorderPixel | CWEventMask | CWColormap, &attributes);
        return window.window != 0;
    }

    // Builds a throwaway program to see whether the sources are accepted. Both shaders are
    // compiled even when the first fails, so errors can hold both logs; linking is tried only when
    // both compile, and a link failure shows in the result alone.
    bool CompileAndLink(const String& vertexSource, const String& fragmentSource, std::string* errors)
    {
        GLuint shaders[2] = { g_gl.glCreateShader(GL_VERTEX_SHADER), g_gl.glCreateShader(GL_FRAGMENT_SHADER) };
        const String* sources[2] = { &vertexSource, &fragmentSource };
        GLuint program = g_gl.glCreateProgram();
        bool ok = true;
        for (int i = 0; i < 2; i++) {
            const char* text = sources[i]->CStr();
            g_gl.glShaderSource(shaders[i], 1, &text, nullptr);
            g_gl.glCompileShader(shaders[i]);
            GLint status = 0;
            g_gl.glGetShaderiv(shaders[i], GL_COMPILE_STATUS, &status);
            if (!status) {
                char log[4096] = {};
                g_gl.glGetShaderInfoLog(shaders[i], sizeof log, nullptr, log);
                *errors += log;
                ok = false;
            }
            g_gl.glAttachShader(program, shaders[i]);
        }
        if (ok) {
            g_gl.glLinkProgram(program);
            GLint status = 0;
            g_gl.glGetProgramiv(program, GL_LINK_STATUS, &status);
            ok = status != 0;
        }
        // An attached shader is only marked for deletion and goes when its program does, so this
        // order frees all three.
        for (GLuint shader : shaders)
            g_gl.glDeleteShader(shader);
        g_gl.glDeleteProgram(program);
        return ok;
    }

    CoreStartup core;
    GlxWindow window = {};
    Colormap colormap = 0;
    FrameFences fences = {};
};

// Old GLSL with attribute, varying and gl_FragColor and no #version line. The legacy context takes
// the vertex source unchanged, while the core test relies on the Adapt functions to make both
// sources compile.
static const char kVertexShader[] =
    "attribute vec4 position;\nattribute vec2 texCoord;\nvarying vec2 uv;\n"
    "void main() { uv = texCoord; gl_Position = position; }\n";
static const char kFragmentShader[] =
    "varying vec2 uv;\nuniform sampler2D image;\nvoid main() { gl_FragColor = texture2D(image, uv); }\n";

TEST_F(GlxContextTest, LegacyContextMatchesGlxinfo)
{
    LogLines log;
    ASSERT_TRUE(OpenWindow(kWindowNoDepth, 0));
    ASSERT_TRUE(CreateGLContext(window));
    EXPECT_EQ(log.Count("creating context using glXCreateContextAttribs"), 0);
    EXPECT_TRUE(OpenGLWrapper::GetSwapInterval());

    std::string glxinfo = OracleProcess::Run("glxinfo");
    ASSERT_FALSE(glxinfo.empty());
    std::set<std::string> expected = GlxinfoBlock(glxinfo, "OpenGL extensions:");
    std::set<std::string> glx = GlxinfoBlock(glxinfo, "GLX extensions:");
    ASSERT_FALSE(expected.empty());
    ASSERT_FALSE(glx.empty());
    // GetExtensions returns the GL and GLX names in one list, so the two glxinfo blocks are merged
    // before comparing.
    expected.insert(glx.begin(), glx.end());
    EXPECT_EQ(WordSet(OpenGLWrapper::GetExtensions().CStr()), expected);

    std::string errors;
    String vertex = OpenGLWrapper::AdaptVertexShader(String::StringFromCStr(kVertexShader));
    String fragment = OpenGLWrapper::AdaptFragmentShader(String::StringFromCStr(kFragmentShader));
    EXPECT_STREQ(vertex.CStr(), kVertexShader);
    EXPECT_TRUE(CompileAndLink(vertex, fragment, &errors)) << errors;

    // No fence throttle below 3.2.
    ThrottleFrame(fences);
    EXPECT_EQ(fences.counter, 0u);
    EXPECT_EQ(fences.slots[0], nullptr);
    g_glx.glXSwapBuffers(window.display, window.window);
}

TEST_F(GlxContextTest, CoreContextMatchesGlxinfoAndCompilesAdaptedShaders)
{
    LogLines log;
    // Must precede CreateGLContext: the 3.2 request is what selects the attribute-based creation
    // counted below.
    OpenGLWrapper::SetGLVersion(3, 2);
    ASSERT_TRUE(OpenWindow(kWindowNoDepth | kWindowSingleBuffer, 0));
    ASSERT_TRUE(CreateGLContext(window));
    EXPECT_EQ(log.Count("creating context using glXCreateContextAttribs"), 1);
    EXPECT_EQ(log.Count("Failed"), 0);

    GLint profile = 0, flags = 0, major = 0;
    g_gl.glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    g_gl.glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
    g_gl.glGetIntegerv(GL_MAJOR_VERSION, &major);
    EXPECT_EQ(profile & GL_CONTEXT_CORE_PROFILE_BIT, GL_CONTEXT_CORE_PROFILE_BIT);
    EXPECT_EQ(flags & GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT, GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT);
    EXPECT_EQ(flags & GL_CONTEXT_FLAG_DEBUG_BIT, 0);
    EXPECT_GE(major, 3);
    EXPECT_EQ(g_gl.glGetString(GL_EXTENSIONS), nullptr); // read through glGetStringi
    // A core context rejects GL_EXTENSIONS in glGetString. Reading the error also clears it; left
    // pending, it would fail the GL_NO_ERROR check at the end.
    EXPECT_EQ(g_gl.glGetError(), GLenum(GL_INVALID_ENUM));

    std::string glxinfo = OracleProcess::Run("glxinfo");
    std::set<std::string> expected = GlxinfoBlock(glxinfo, "OpenGL core profile extensions:");
    std::set<std::string> glx = GlxinfoBlock(glxinfo, "GLX extensions:");
    ASSERT_FALSE(expected.empty());
    expected.insert(glx.begin(), glx.end());
    EXPECT_EQ(WordSet(OpenGLWrapper::GetExtensions().CStr()), expected);

    std::string errors;
    String vertex = OpenGLWrapper::AdaptVertexShader(String::StringFromCStr(kVertexShader));
    String fragment = OpenGLWrapper::AdaptFragmentShader(String::StringFromCStr(kFragmentShader));
    EXPECT_TRUE(CompileAndLink(vertex, fragment, &errors)) << errors;

    // The fence ring: one new fence per frame, the fifth frame reuses slot 0.
    for (int frame = 0; frame < 5; frame++) {
        g_gl.glClear(GL_COLOR_BUFFER_BIT);
        ThrottleFrame(fences);
        // The slot is the frame number modulo 4: frames 0 to 3 fill slots 0 to 3 and frame 4
        // returns to slot 0. The counter itself does not wrap, hence 5 below.
        EXPECT_NE(fences.slots[frame % 4], nullptr);
    }
    EXPECT_EQ(fences.counter, 5u);
    EXPECT_EQ(g_gl.glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GlxContextTest, DebugContextReportsProvokedErrors)
{
    OpenGLWrapper::SetGLVersion(3, 2);
    // SetUp clears this variable, so it is set here, before the context is created.
    cv_gl_debug_context.value = 1;
    ASSERT_TRUE(OpenWindow(kWindowNoDepth, 0));
    ASSERT_TRUE(CreateGLContext(window));
    GLint flags = 0;
    g_gl.glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
    EXPECT_EQ(flags & GL_CONTEXT_FLAG_DEBUG_BIT, GL_CONTEXT_FLAG_DEBUG_BIT);

    LogLines log;
    // 0xFFFF names no capability, so glEnable raises GL_INVALID_ENUM, and the debug context must
    // log it once as well.
    g_gl.glEnable(0xFFFF);
    EXPECT_EQ(g_gl.glGetError(), GLenum(GL_INVALID_ENUM));
    EXPECT_EQ(log.Count("gl_debug: t:824c s:"), 1);
}

TEST_F(GlxContextTest, RefusedCoreRequestFallsBackToLegacyContext)
{
    LogLines log;
    // No such GL version exists, so the request takes the attribute path and is refused. The
    // refusal arrives as an X error, which Xlib's default handler would answer by ending the
    // process; the single logged line shows that it was caught and creation went on.
    OpenGLWrapper::SetGLVersion(9, 9);
    ASSERT_TRUE(OpenWindow(0, 0));
    ASSERT_TRUE(CreateGLContext(window));
    EXPECT_EQ(log.Count("creating context using glXCreateContextAttribs"), 1);
    EXPECT_EQ(log.Count("Failed to create GL context using glxCreateContextAttribs"), 1);
    EXPECT_EQ(log.Count("X error: "), 1);
    GLint profile = 0;
    g_gl.glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    // The variable starts at 0, so the check also holds where the legacy context does not know
    // this query.
    EXPECT_EQ(profile & GL_CONTEXT_CORE_PROFILE_BIT, 0);
    EXPECT_NE(g_gl.glGetString(GL_EXTENSIONS), nullptr);
}

TEST_F(GlxContextTest, VisualFollowsTheWindowFlags)
{
    // Depth and stencil are minimums, as GLX may return a config with more bits than asked, while
    // double buffering must match exactly.
    struct Case { uint32_t flags; int depth; int stencil; int doubleBuffer; };
    for (const Case& c : { Case{ 0, 24, 0, 1 }, { kWindowNoDepth, 0, 0, 1 }, { kWindowStencil, 24, 8, 1 },
                           { kWindowNoDepth | kWindowSingleBuffer, 0, 0, 0 } }) {
        GLXFBConfig config = nullptr;
        XVisualInfo* visual = ChooseVisual(window.display, c.flags, &config, 0);
        ASSERT_NE(visual, nullptr) << c.flags;
        ASSERT_NE(config, nullptr);
        // Starting at -1 makes a failed query fail the checks, even where the expected minimum is
        // 0.
        int depth = -1, stencil = -1, doubleBuffer = -1, red = -1;
        using GetAttrib = int (*)(Display*, GLXFBConfig, int, int*);
        GetAttrib get =
            reinterpret_cast<GetAttrib>(OpenGLWrapper::GetProcAddress("glXGetFBConfigAttrib"));
        ASSERT_NE(get, nullptr);
        get(window.display, config, GLX_DEPTH_SIZE, &depth);
        get(window.display, config, GLX_STENCIL_SIZE, &stencil);
        get(window.display, config, GLX_DOUBLEBUFFER, &doubleBuffer);
        get(window.display, config, GLX_RED_SIZE, &red);
        EXPECT_GE(depth, c.depth) << c.flags;
        EXPECT_GE(stencil, c.stencil) << c.flags;
        EXPECT_EQ(doubleBuffer, c.doubleBuffer) << c.flags;
        EXPECT_GE(red, 8);
        XFree(visual);
    }
}

TEST_F(GlxContextTest, MultisampleSwitchedOffAfterCreation)
{
    ASSERT_TRUE(OpenGLWrapper::SupportsMultisample());
    ASSERT_TRUE(OpenWindow(0, 0));
    ASSERT_TRUE(CreateGLContext(window));
    // GL starts with GL_MULTISAMPLE enabled, so a false here shows that CreateGLContext turned it
    // off for a window with 0 samples.
    EXPECT_EQ(g_gl.glIsEnabled(GL_MULTISAMPLE), GL_FALSE);
    OpenGLWrapper::DisableMultisample();
    EXPECT_FALSE(OpenGLWrapper::SupportsMultisample());
}
