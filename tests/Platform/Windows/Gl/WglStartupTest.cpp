#include "Platform/Windows/WglStartup.h"

#include "Core/Config/CVar.h"
#include "Platform/Windows/Win32WindowStandIn.h"
#include "Render/OpenGLWrapper.h"
#include "TestOpenGL32.h"
#include "tests/Platform/Windows/Win32TestApp.h"

#include <algorithm>

extern IntCVar cv_gl_debug_context;
extern IntCVar cv_r_renderdoc;

namespace {

using Attributes = std::vector<int>;

class WglTest : public Win32AppTest {
protected:
    WglTest()
    {
        // Null when the library cannot be found. A constructor cannot stop a test with a fatal
        // assertion, so the tests check gl themselves before using it.
        gl = UseTestOpenGL32();
        OpenGLWrapper::SetGLVersion(2, 1);
        OpenGLWrapper::SetLibraryName("opengl32.dll");
    }
    ~WglTest() override
    {
        // The app goes first, while the wrapper still has the version and library name that the
        // test ran with.
        DeleteApp();
        OpenGLWrapper::SetGLVersion(2, 1);
        OpenGLWrapper::SetLibraryName("opengl32.dll");
    }
    // Runs the wrapper's start-up alone, with the log collected.
    void StartWrapper()
    {
        // The app has to exist before Init, because the messages the tests count are collected in
        // its log.
        MakeApp();
        OpenGLWrapper::Init();
    }
    bool OpenGLWindow(uint32_t flags)
    {
        // An app the test already made is kept, so settings changed after MakeApp still hold when
        // the window opens. After DeleteApp a new one is made here.
        if (!app)
            MakeApp();
        return app->CreateMainWindow(320, 240, kAppOpenGL | flags, "GL window", nullptr);
    }
    bool Called(const char* name) const
    {
        // Compares whole names, so the ARB spelling has to be given where the driver was asked for
        // it.
        return std::find(gl->calls.begin(), gl->calls.end(), name) != gl->calls.end();
    }

    // Points into the loaded library, which owns the table. UseTestOpenGL32 resets that table in
    // place, so tests call it between cases and go on using this pointer.
    OpenGL32StandIn* gl = nullptr;
};

// The attribute list expected for one multisample query, as attribute and value pairs. Between
// queries only the stencil value after 0x2023 and the sample count at the end differ. No closing
// zero is part of the expected record.
Attributes MultisampleAttributes(int stencil, int samples)
{
    return {0x2001, 1, 0x2010, 1, 0x2003, 0x2027, 0x2014, 24, 0x2022, 24, 0x2023, stencil, 0x2011, 1,
            0x2041, 1, 0x2042, samples};
}

TEST_F(WglTest, StartUpResolvesTheTableOnAThrowAwayContextAndFindsMultisampledFormats)
{
    ASSERT_TRUE(gl);
    // The index is 2 for stencil plus 1 for 4 samples. Slot 2, stencil with 2 samples, stays 0, so
    // that query fails and g_msaaFormats must come out as 5, 6, 0, 8.
    gl->msaaFormats[0] = 5;
    gl->msaaFormats[1] = 6;
    gl->msaaFormats[3] = 8;
    StartWrapper();
    EXPECT_TRUE(g_wgl.wglCreateContext);
    for (const char* line : {"GL driver startup (ChoosePixelFormat): ", "GL driver startup (wglMakeCurrent): ",
                             "GL Extensions: ", "OpenGLWrapper initialized"})
        EXPECT_EQ(log->Count(line), 1) << line;
    EXPECT_EQ(log->Count("Failed"), 0);
    EXPECT_EQ(log->Count("Warning"), 0);
    EXPECT_EQ(std::vector<int>(g_msaaFormats, g_msaaFormats + 4), (std::vector<int>{5, 6, 0, 8}));
    // Four queries in slot order: no stencil before stencil, 2 samples before 4. The failing third
    // query must not stop the fourth.
    EXPECT_EQ(gl->pixelFormatAttributes, (std::vector<Attributes>{MultisampleAttributes(0, 2),
                                                                   MultisampleAttributes(0, 4),
                                                                   MultisampleAttributes(8, 2),
                                                                   MultisampleAttributes(8, 4)}));
    // Start-up alone describes a single pixel format, the one for the throw-away window. A real
    // window would add a second description.
    ASSERT_EQ(gl->descriptions.size(), 1u);
    const PIXELFORMATDESCRIPTOR& dummy = gl->descriptions[0];
    EXPECT_EQ(dummy.nSize, 40);
    EXPECT_EQ(dummy.nVersion, 1);
    EXPECT_EQ(dummy.dwFlags, PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER);
    EXPECT_EQ(dummy.cColorBits, 32);
    EXPECT_EQ(dummy.cDepthBits, 16);
    EXPECT_EQ(dummy.cStencilBits, 0);
// GL_REQUIRED_FUNCTIONS applies the macro to its entries, so a function added to that list is
// checked here without changing the test.
#define EXPECT_ENTRY(type, name) EXPECT_TRUE(g_gl.name) << #name;
    GL_REQUIRED_FUNCTIONS(EXPECT_ENTRY)
#undef EXPECT_ENTRY
    EXPECT_TRUE(OpenGLWrapper::HasExtension("WGL_ARB_multisample"));
    EXPECT_TRUE(OpenGLWrapper::HasExtension("GL_ARB_ES2_compatibility"));
    // The throw-away window, its class and its context are gone again.
    EXPECT_EQ(gl->liveContexts, 0);
    EXPECT_EQ(Win32WindowStandIn::WindowCount(), 0);
    EXPECT_FALSE(Win32WindowStandIn::IsClassRegistered(u"gl_init_dummy_class"));
    OpenGLWrapper::Shutdown();
}

// Compares the resolver's answers with direct lookups of the suffixed names, which shows which
// spelling was found and not merely that something was.
TEST_F(WglTest, ResolverTriesSixSpellings)
{
    ASSERT_TRUE(gl);
    StartWrapper();
    // Known only as "...EXT" and "...ARB" to the driver.
    EXPECT_EQ(OpenGLWrapper::GetProcAddress("wglSwapInterval"), g_wgl.wglGetProcAddress("wglSwapIntervalEXT"));
    EXPECT_EQ(OpenGLWrapper::GetProcAddress("wglGetExtensionsString"),
              g_wgl.wglGetProcAddress("wglGetExtensionsStringARB"));
    // Unknown to the driver, found among the library's exports.
    EXPECT_EQ(OpenGLWrapper::GetProcAddress("wglShareLists"), dlsym(TestOpenGL32Handle(), "wglShareLists"));
    // The table hides a name in any spelling, so neither the plain name nor a suffixed one can
    // answer and the lookup has to end in null.
    gl->missing.insert("glFinish");
    EXPECT_EQ(OpenGLWrapper::GetProcAddress("glFinish"), nullptr);
    EXPECT_EQ(OpenGLWrapper::GetProcAddress("wglNoSuchThing"), nullptr);
    EXPECT_TRUE(g_wgl.wglSwapInterval);
    EXPECT_TRUE(g_wgl.wglChoosePixelFormat);
    OpenGLWrapper::Shutdown();
}

TEST_F(WglTest, MissingBaseEntryPointStopsTheStartUp)
{
    ASSERT_TRUE(gl);
    // Names a library that lacks wglShareLists. The fixture's destructor puts the usual name back
    // for the next test.
    OpenGLWrapper::SetLibraryName(OPENGL32_NO_SHARE_LISTS);
    MakeApp();
    EXPECT_FALSE(OpenGLWindow(0));
    for (const char* line : {"Failed to get function for wglShareLists", "Failed to initialize GLES2.0",
                             "Failed to initialize OpenGL!"})
        EXPECT_EQ(log->Count(line), 1) << line;
    // One missing base function empties the whole WGL table, including entry points that were
    // found, so a null check on any of them tells whether start-up got that far.
    EXPECT_FALSE(g_wgl.wglCreateContext);
    EXPECT_FALSE(g_gl.glGetString);
    EXPECT_EQ(Win32WindowStandIn::WindowCount(), 0);
}

TEST_F(WglTest, ThrowAwayContextFailures)
{
    ASSERT_TRUE(gl);
    // One way for the throw-away window or context to fail: arrange sets the failure up and
    // message is the line it must log.
    struct Case {
        const char* name;
        void (*arrange)(OpenGL32StandIn* gl);
        const char* message;
    };
    // The second case works because ChoosePixelFormat answers 1 by default and SetPixelFormat then
    // refuses 1. The last case fails before there is a window to take a pixel format, hence its
    // different message.
    const Case cases[] = {
        {"no pixel format", [](OpenGL32StandIn* t) { t->choosePixelFormatResult = 0; },
         "Failed to create dummy gl context"},
        {"format refused", [](OpenGL32StandIn* t) { t->refusedFormats.insert(1); },
         "Failed to create dummy gl context"},
        {"no context", [](OpenGL32StandIn* t) { t->failCreateContext = true; }, "Failed to create dummy gl context"},
        {"no window", [](OpenGL32StandIn*) { Win32WindowStandIn::FailWindowsOfClass(u"gl_init_dummy_class"); },
         "Failed to create dummy window"},
    };
    for (const Case& c : cases) {
        // Clears the failure armed by the case before. It has to run before arrange, or it would
        // wipe the new one.
        UseTestOpenGL32();
        c.arrange(gl);
        MakeApp();
        OpenGLWrapper::Init();
        EXPECT_EQ(log->Count(c.message), 1) << c.name;
        EXPECT_EQ(log->Count("Failed to initialize GLES2.0"), 1) << c.name;
        // Whichever step failed, the steps before it must be undone: no window, no registered
        // class and no held device context may remain.
        EXPECT_EQ(Win32WindowStandIn::WindowCount(), 0) << c.name;
        EXPECT_FALSE(Win32WindowStandIn::IsClassRegistered(u"gl_init_dummy_class")) << c.name;
        EXPECT_EQ(Win32GdiStandIn::HeldWindowDCs(), 0) << c.name;
        OpenGLWrapper::Shutdown();
        DeleteApp();
        Win32WindowStandIn::Reset();
    }
}

TEST_F(WglTest, CleanupProblemsOnlyWarn)
{
    ASSERT_TRUE(gl);
    gl->failDeleteContext = true;
    Win32WindowStandIn::FailUnregisterOfClass(u"gl_init_dummy_class");
    StartWrapper();
    EXPECT_EQ(log->Count("Warning: dummy context cleanup failed"), 1);
    EXPECT_EQ(log->Count("Warning: dummy window cleanup failed"), 1);
    // Both clean-up failures end in warnings, and start-up still counts as successful.
    EXPECT_EQ(log->Count("Failed to initialize GLES2.0"), 0);
    OpenGLWrapper::Shutdown();
}

TEST_F(WglTest, MissingGlFunctionsAreNamedAndOptionalOnesStayNull)
{
    ASSERT_TRUE(gl);
    // Two required functions and one optional one are hidden. glFenceSync must not show up among
    // the failures below.
    gl->missing = {"glViewport", "glHint", "glFenceSync"};
    gl->hiddenGlExtensions = {"GL_ARB_ES2_compatibility"};
    StartWrapper();
    // Collects the failure lines from the word "Failed" on, dropping any text before it. Comparing
    // the whole list pins the names, their order and that the search goes on after the first
    // missing function.
    std::vector<std::string> failures;
    for (const std::string& line : log->lines)
        if (line.find("Failed to get function for") != std::string::npos)
            failures.push_back(line.substr(line.find("Failed")));
    EXPECT_EQ(failures, (std::vector<std::string>{"Failed to get function for glHint",
                                                  "Failed to get function for glViewport"}));
    EXPECT_EQ(log->Count("Warning: ES2 compatibility extension not found"), 1);
    EXPECT_EQ(log->Count("Failed to initialize GLES2.0"), 1);
    // The table is cleared, the WGL entry points stay, so the window can still try.
    EXPECT_FALSE(g_gl.glActiveTexture);
    EXPECT_TRUE(g_wgl.wglCreateContext);
    // glGetString sits in the same table as glActiveTexture but must survive the clearing.
    EXPECT_TRUE(g_gl.glGetString);
    OpenGLWrapper::Shutdown();
}

TEST_F(WglTest, CoreContextAttributesAndPixelFormats)
{
    ASSERT_TRUE(gl);
    // One window request: the version, the two settings and the window flags, followed by the
    // context attributes and pixel format they must lead to.
    struct Case {
        const char* name;
        int major, minor;
        bool debug, renderdoc;
        uint32_t flags;
        Attributes attributes;  // empty: no wglCreateContextAttribsARB call
        DWORD pfdFlags;
        int depth, stencil;
    };
    // 0x2091 and 0x2092 are followed by the major and minor version, and the debug setting turns
    // the value after 0x2094 from 2 into 3. Version 3.1 makes no attribute call unless renderdoc
    // is set, and then passes the version alone. The descriptor flags 0x25 are draw to window (4),
    // OpenGL support (0x20) and double buffer (1); kAppSingleBuffer drops the last, giving 0x24.
    const Case cases[] = {
        {"3.2 core", 3, 2, false, false, 0, {0x2091, 3, 0x2092, 2, 0x2094, 2, 0x9126, 1}, 0x25, 24, 0},
        {"3.3 debug", 3, 3, true, false, kAppStencil | kAppNoDepth,
         {0x2091, 3, 0x2092, 3, 0x2094, 3, 0x9126, 1}, 0x25, 0, 8},
        {"3.1 legacy", 3, 1, false, false, kAppSingleBuffer, {}, 0x24, 24, 0},
        {"3.1 with renderdoc", 3, 1, false, true, 0, {0x2091, 3, 0x2092, 1}, 0x25, 24, 0},
    };
    for (const Case& c : cases) {
        UseTestOpenGL32();
        OpenGLWrapper::SetGLVersion(c.major, c.minor);
        MakeApp();  // Core's start-up sets the variables to their defaults
        cv_gl_debug_context.value = c.debug;
        cv_r_renderdoc.value = c.renderdoc;
        ASSERT_TRUE(OpenGLWindow(c.flags)) << c.name;
        std::vector<Attributes> expected;
        if (!c.attributes.empty())
            expected.push_back(c.attributes);
        EXPECT_EQ(gl->contextAttributes, expected) << c.name;
        // The first description belongs to the throw-away window and the second to the real one.
        ASSERT_EQ(gl->descriptions.size(), 2u) << c.name;
        const PIXELFORMATDESCRIPTOR& main = gl->descriptions[1];
        EXPECT_EQ(main.dwFlags, c.pfdFlags) << c.name;
        EXPECT_EQ(main.cColorBits, 24) << c.name;
        EXPECT_EQ(main.cDepthBits, c.depth) << c.name;
        EXPECT_EQ(main.cStencilBits, c.stencil) << c.name;
        EXPECT_EQ(gl->swapInterval, 1) << c.name;
        EXPECT_TRUE(g_gl.glGetString(GL_VERSION)) << c.name;
        // Asks the running context itself, so the debug setting is seen to have taken effect and
        // not just to have been requested.
        EXPECT_EQ(g_gl.glIsEnabled(GL_DEBUG_OUTPUT) != 0, c.debug) << c.name;
        // Only the window's context is alive, as the throw-away one was already deleted. DeleteApp
        // must bring the count to zero.
        EXPECT_EQ(gl->liveContexts, 1) << c.name;
        DeleteApp();
        EXPECT_EQ(gl->liveContexts, 0) << c.name;
        EXPECT_EQ(Win32WindowStandIn::WindowCount(), 0) << c.name;
    }
}

TEST_F(WglTest, ContextFallbacksAndFailures)
{
    ASSERT_TRUE(gl);
    // Version 3.2 makes the window ask for its context through the attribute call first. When that
    // fails, plain wglCreateContext must still give a window.
    OpenGLWrapper::SetGLVersion(3, 2);
    gl->failCreateContextAttribs = true;
    ASSERT_TRUE(OpenGLWindow(0));
    EXPECT_TRUE(Called("wglCreateContextAttribsARB"));
    EXPECT_EQ(std::count(gl->calls.begin(), gl->calls.end(), "wglCreateContext"), 2);  // throw-away and window
    DeleteApp();

    UseTestOpenGL32();
    gl->failCreateContextAttribs = true;
    MakeApp();
    OpenGLWrapper::Init();
    // Set only after Init, since the throw-away context is made by the same call and start-up
    // would fail first with another message.
    gl->failCreateContext = true;
    EXPECT_FALSE(OpenGLWindow(0));
    EXPECT_EQ(log->Count("Failed to create GL context"), 1);
    OpenGLWrapper::Shutdown();
    DeleteApp();

    UseTestOpenGL32();
    // The count lets the first activation through, so the failure falls on the window's context.
    // That context already exists by then and must still be deleted, as the count of live contexts
    // checks.
    gl->makeCurrentsBeforeFailure = 1;  // the throw-away context's
    EXPECT_FALSE(OpenGLWindow(0));
    EXPECT_EQ(log->Count("Couldn't activate GL context"), 1);
    DeleteApp();
    EXPECT_EQ(gl->liveContexts, 0);

    UseTestOpenGL32();
    MakeApp();
    OpenGLWrapper::Init();
    // Format 1 is refused only after the throw-away window has used it. The window did not ask for
    // multisampling, so there is nothing to revert to and the failure is final.
    gl->refusedFormats.insert(1);
    EXPECT_FALSE(OpenGLWindow(0));
    EXPECT_EQ(log->Count("Failed to set pixel format on main window!"), 1);
    EXPECT_EQ(log->Count("Reverting to no MSAA"), 0);
    OpenGLWrapper::Shutdown();
}

TEST_F(WglTest, FrameEndsWithFenceOrFinishThenSwap)
{
    ASSERT_TRUE(gl);
    // Fence sync objects are core OpenGL from version 3.2 on.
    OpenGLWrapper::SetGLVersion(3, 2);
    for (uint32_t flags : {0u, uint32_t(kAppFinishFrame), uint32_t(kAppNoFence)}) {
        // Also sets the swap counter back to zero, so six frames must give exactly six swaps for
        // each flag.
        UseTestOpenGL32();
        ASSERT_TRUE(OpenGLWindow(flags));
        for (int32_t frame = 0; frame < 6; frame++) {
            app->BeginFrame();
            app->EndFrame();
        }
        EXPECT_EQ(gl->swaps, 6) << flags;
        DeleteApp();
        EXPECT_EQ(gl->liveContexts, 0);
    }
}

// Last of the multisampling tests: the final case switches multisampling off
// for the rest of the run.
TEST_F(WglTest, MultisampledFormatsFallBack)
{
    ASSERT_TRUE(gl);
    // formats fills the multisample table, refused lists what SetPixelFormat turns down, and
    // formatSet is the format the window must end up with.
    struct Case {
        const char* name;
        int formats[4];
        std::set<int> refused;
        uint32_t flags;
        int formatSet;
        bool reverted;
    };
    // Four samples read slot 1, giving 6, or slot 3 with stencil, giving 8. With slot 1 empty the
    // window takes the 2-sample format 5 from slot 0. When 6 is refused it reverts to the plain
    // format 1. A window asking for 2 samples is not given the 4-sample format 6 and also ends on
    // 1, without a revert.
    const Case cases[] = {
        {"4 samples", {5, 6, 7, 8}, {}, kAppMsaa4, 6, false},
        {"4 samples with stencil", {5, 6, 7, 8}, {}, kAppMsaa4 | kAppStencil, 8, false},
        {"2 samples only", {5, 0, 7, 0}, {}, kAppMsaa4, 5, false},
        {"refused multisampled format", {5, 6, 7, 8}, {6}, kAppMsaa4, 1, true},
        {"no 2-sample format", {0, 6, 0, 8}, {}, kAppMsaa2, 1, false},
    };
    for (const Case& c : cases) {
        UseTestOpenGL32();
        std::copy(c.formats, c.formats + 4, gl->msaaFormats);
        gl->refusedFormats = c.refused;
        ASSERT_TRUE(OpenGLWindow(c.flags)) << c.name;
        // The throw-away window sets a format as well, so the window's is the last one. Refused
        // formats are not recorded.
        EXPECT_EQ(gl->formatsSet.back(), c.formatSet) << c.name;
        EXPECT_EQ(log->Count("Reverting to no MSAA"), c.reverted ? 1 : 0) << c.name;
        EXPECT_EQ(log->Count("Failed to set pixel format on main window!"), c.reverted ? 1 : 0) << c.name;
        bool multisampled = c.formatSet != 1;
        // OpenGL contexts start with GL_MULTISAMPLE enabled. It must be found off on a
        // multisampled format and still on with the plain format 1.
        EXPECT_EQ(g_gl.glIsEnabled(GL_MULTISAMPLE) == 0, multisampled) << c.name;
        DeleteApp();
    }
    EXPECT_FALSE(OpenGLWrapper::SupportsMultisample());
}

} // namespace
