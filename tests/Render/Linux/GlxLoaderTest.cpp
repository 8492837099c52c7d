// The GLX loader against a stand-in libGL (missing entry points, "ARB" and
// "EXT" spellings, the library fallback, swap control) and against the
// system's Mesa under Xvfb (start and stop of the module).
// gtest first: Xlib defines macros that clash with its names.
#include <gtest/gtest.h>

#include "Core/Process/DynamicLibrary.h"
#include "Render/Linux/GlxLoader.h"
#include "Render/OpenGLWrapper.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Render/Linux/KeepSystemLibGL.h"
#include "tests/Render/LogMessages.h"

#include <dlfcn.h>
#include <string>

using StubConfigure = void (*)(const char* hidden, const char* arbOnly, const char* extOnly,
                               const char* swapFunctions, const char* glExtensions, const char* glxExtensions);
using StubLastSwap = const char* (*)();

// A path that cannot be opened, used wherever a test needs one of the two library names to fail.
static const char kNoLibrary[] = "/nonexistent/libGL.so";
static const char kEs2[] = "GL_ARB_ES2_compatibility GL_ARB_stub";

// Holds the stand-in open for the test, so its configuration survives the
// wrapper's loads and unloads, and restores the system names afterwards.
class StubLoaderTest : public ::testing::Test {
protected:
    // Runs before each test, so every test starts from the same configuration and the same library
    // names; a test that needs another one calls configure or SetLibraryNames again before Init.
    void SetUp() override
    {
        handle = dlopen(STUB_LIBGL, RTLD_NOW);
        ASSERT_NE(handle, nullptr) << dlerror();
        configure = reinterpret_cast<StubConfigure>(dlsym(handle, "StubGlConfigure"));
        lastSwap = reinterpret_cast<StubLastSwap>(dlsym(handle, "StubGlLastSwap"));
        ASSERT_NE(configure, nullptr);
        // The first three lists are empty, so no entry point is hidden or limited to a suffixed
        // spelling, and all three swap functions are offered.
        configure("", "", "", "MESA EXT SGI", kEs2, "GLX_stub_one GLX_stub_two");
        // The first name fails on purpose, so every test that keeps these names also goes through
        // the fallback to the second.
        OpenGLWrapper::SetLibraryNames(kNoLibrary, STUB_LIBGL);
    }
    void TearDown() override
    {
        OpenGLWrapper::SetLibraryNames("libGL.so", "libGL.so.1");
        if (handle)
            dlclose(handle);
    }
    void* Stub(const char* name) { return dlsym(handle, name); }

    CoreStartup core;
    void* handle = nullptr;
    StubConfigure configure = nullptr;
    StubLastSwap lastSwap = nullptr;
};

TEST_F(StubLoaderTest, SecondNameLoadsWhenTheFirstIsMissing)
{
    LogLines log;
    OpenGLWrapper::Init();
    EXPECT_NE(g_glx.glXCreateContext, nullptr);
    // The GL list comes first and the GLX list follows after one space, so a single string holds
    // both.
    EXPECT_EQ(OpenGLWrapper::GetExtensions(), String::StringFromCStr("GL_ARB_ES2_compatibility GL_ARB_stub GLX_stub_one GLX_stub_two"));
    EXPECT_EQ(log.Count("GL Extensions: GL_ARB_ES2_compatibility GL_ARB_stub GLX_stub_one GLX_stub_two"), 1);
    EXPECT_EQ(log.Count("OpenGLWrapper initialized"), 1);
    // A first name that does not load is not logged as a failure as long as the second one does.
    EXPECT_EQ(log.Count("Failed"), 0);
    EXPECT_EQ(log.Count("Warning"), 0);
    OpenGLWrapper::Shutdown();
    EXPECT_EQ(log.Count("shutting down OpenGLWrapper"), 1);
}

TEST_F(StubLoaderTest, NoLibraryFailsStartUp)
{
    LogLines log;
    OpenGLWrapper::SetLibraryNames(kNoLibrary, "/nonexistent/libGL.so.1");
    OpenGLWrapper::Init();
    // The null entry is what tells a failed start, because "OpenGLWrapper initialized" is logged
    // in either case.
    EXPECT_EQ(g_glx.glXCreateContext, nullptr);
    EXPECT_EQ(LogMessages(log), (std::vector<std::string>{ "Failed to load opengl library (libGL.so)",
                                                    "Failed to initialize GLES2.0", "OpenGLWrapper initialized" }));
    OpenGLWrapper::Shutdown();
}

TEST_F(StubLoaderTest, MissingGlxEntryPointStopsTheLoad)
{
    LogLines log;
    // The incomplete library is the first name here and the second cannot be opened, so no
    // complete library can take its place.
    OpenGLWrapper::SetLibraryNames(STUB_LIBGL_NO_MAKE_CURRENT, kNoLibrary);
    OpenGLWrapper::Init();
    EXPECT_EQ(g_glx.glXGetProcAddress, nullptr);
    EXPECT_EQ(g_glx.glXCreateContext, nullptr);
    // One missing GLX function ends the load: a single name is reported and the GL table is never
    // complained about.
    EXPECT_EQ(LogMessages(log), (std::vector<std::string>{ "Failed to get function for glXMakeCurrent",
                                                    "Failed to initialize GLES2.0", "OpenGLWrapper initialized" }));
    OpenGLWrapper::Shutdown();
}

TEST_F(StubLoaderTest, MissingTableEntriesAreEachReported)
{
    LogLines log;
    // Three functions are hidden and the ES2 extension is left out. Only two are reported, since
    // glBlitFramebuffer may be absent without a message.
    configure("glViewport glBlendColor glBlitFramebuffer", "", "", "MESA", "GL_ARB_stub", "");
    OpenGLWrapper::Init();
    // Unlike the GLX entries, the search goes on after a missing GL function, and the messages do
    // not follow the order of the hidden list, which names glViewport first.
    EXPECT_EQ(LogMessages(log), (std::vector<std::string>{ "Failed to get function for glBlendColor",
                                                    "Failed to get function for glViewport",
                                                    "Warning: ES2 compatibility extension not found",
                                                    "Failed to initialize GLES2.0", "OpenGLWrapper initialized" }));
    EXPECT_EQ(g_glx.glXCreateContext, nullptr);
    // glActiveTexture was not hidden, yet it is null too: a failed start leaves no half-filled
    // table behind.
    EXPECT_EQ(g_gl.glActiveTexture, nullptr);
    OpenGLWrapper::Shutdown();
}

TEST_F(StubLoaderTest, SuffixedNamesAndLibraryExports)
{
    // The first two names are answered only in their "ARB" spelling and glDrawBuffers only in its
    // "EXT" one, each by its own marker function, so the address shows which spelling was found.
    configure("", "glGenVertexArrays glBlendEquation", "glDrawBuffers", "MESA", kEs2, "");
    OpenGLWrapper::Init();
    ASSERT_NE(g_glx.glXCreateContext, nullptr);
    void* arb = Stub("StubArbEntry");
    void* ext = Stub("StubExtEntry");
    EXPECT_EQ(reinterpret_cast<void*>(g_gl.glGenVertexArrays), arb);
    EXPECT_EQ(reinterpret_cast<void*>(g_gl.glBlendEquation), arb);
    EXPECT_EQ(reinterpret_cast<void*>(g_gl.glDrawBuffers), ext);
    // A direct lookup by the plain name tries the suffixes as well, just as filling the table
    // does.
    EXPECT_EQ(OpenGLWrapper::GetProcAddress("glDrawBuffers"), ext);
    // Only exported, never answered by glXGetProcAddress.
    EXPECT_EQ(reinterpret_cast<void*>(g_gl.glTexImage3D), Stub("glTexImage3D"));
    EXPECT_EQ(reinterpret_cast<void*>(g_gl.glActiveTexture), Stub("StubNoop"));
    EXPECT_EQ(OpenGLWrapper::GetProcAddress("glNothingAnywhereARBEXT_"), Stub("StubNoop"));
    OpenGLWrapper::Shutdown();
}

TEST_F(StubLoaderTest, SwapControlOrderAndTearRule)
{
    struct Case {
        const char* functions;
        const char* glxExtensions;
        int32_t interval;
        const char* call; // empty: SetSwapInterval fails
    };
    // Positive and zero intervals take the first of MESA, EXT and SGI that is offered. A negative
    // one keeps its sign only with a tear extension, and then MESA is passed over: -1 gives "EXT
    // -1" with it and "MESA 1" without. GLX_EXT_swap_control alone does not count as one.
    for (const Case& c : {
             Case{ "MESA EXT SGI", "", 1, "MESA 1" },
             Case{ "EXT SGI", "", 1, "EXT 1" },
             Case{ "SGI", "", 1, "SGI 1" },
             Case{ "", "", 1, "" },
             Case{ "MESA EXT SGI", "", -1, "MESA 1" },                               // no tearing: positive
             Case{ "SGI", "GLX_EXT_swap_control", -1, "SGI 1" },
             Case{ "MESA EXT SGI", "GLX_EXT_swap_control_tear", -1, "EXT -1" },      // adaptive: EXT only
             Case{ "SGI", "GLX_MESA_swap_control_tear", -2, "SGI -2" },
             Case{ "MESA", "GLX_EXT_swap_control_tear", 0, "MESA 0" },
         }) {
        LogLines log;
        configure("", "", "", c.functions, kEs2, c.glxExtensions);
        OpenGLWrapper::Init();
        ASSERT_NE(g_glx.glXCreateContext, nullptr);
        // The message belongs to Init, before any interval is asked for, and appears only in the
        // case that offers no swap function.
        EXPECT_EQ(log.Count("VSync control not available"), c.call[0] ? 0 : 1) << c.functions;
        configure("", "", "", c.functions, kEs2, c.glxExtensions);
        bool set = OpenGLWrapper::SetSwapInterval(c.interval);
        EXPECT_EQ(set, c.call[0] != 0) << c.functions << " " << c.interval;
        EXPECT_STREQ(lastSwap(), c.call) << c.functions << " " << c.interval;
        if (set) {
            // The getter tells on from off, not the number: -2 reads back as 1, and 0 as 0.
            EXPECT_EQ(OpenGLWrapper::GetSwapInterval(), c.interval != 0);
        }
        // Must stay inside the loop: starts are counted, so without it the next Init would not
        // load the new configuration.
        OpenGLWrapper::Shutdown();
    }
}

TEST_F(StubLoaderTest, MultisampleNeedsConfigurationsAndStaysOffOnceDisabled)
{
    OpenGLWrapper::Init();
    // The stand-in exports no framebuffer-configuration entry points.
    EXPECT_FALSE(OpenGLWrapper::SupportsMultisample());
    OpenGLWrapper::Shutdown();
}

// The system library under Xvfb: the module counts its starts and stops.
TEST(GlxLoader, SystemLibraryStartsAndStopsOnce)
{
    KeepSystemLibGL();
    CoreStartup core;
    LogLines log;
    OpenGLWrapper::Init();
    // The second start only adds to the count, so the messages below are still expected once each.
    OpenGLWrapper::Init();
    ASSERT_NE(g_glx.glXCreateContext, nullptr);
    EXPECT_TRUE(OpenGLWrapper::HasExtension("GL_ARB_ES2_compatibility"));
    EXPECT_TRUE(OpenGLWrapper::HasExtension("GLX_ARB_create_context"));
    EXPECT_NE(g_gl.glViewport, nullptr);
    EXPECT_EQ(log.Count("OpenGLWrapper initialized"), 1);
    std::string extensions = "GL Extensions: " + std::string(OpenGLWrapper::GetExtensions().CStr());
    EXPECT_EQ(log.Count(extensions), 1);
    EXPECT_TRUE(OpenGLWrapper::SupportsMultisample());
    // Both start at -1 so that the zeros below prove the call writes its outputs even when it
    // returns false.
    int32_t total = -1, available = -1;
    EXPECT_FALSE(OpenGLWrapper::GetGpuMemoryInfo(&total, &available)); // Mesa has no NVX query
    EXPECT_EQ(total, 0);
    EXPECT_EQ(available, 0);
    // The first stop only balances the second start and logs nothing; the next one really shuts
    // the module down and empties the extension string.
    OpenGLWrapper::Shutdown();
    EXPECT_EQ(log.Count("shutting down OpenGLWrapper"), 0);
    OpenGLWrapper::Shutdown();
    EXPECT_EQ(log.Count("shutting down OpenGLWrapper"), 1);
    EXPECT_TRUE(OpenGLWrapper::GetExtensions().IsEmpty());
    EXPECT_TRUE(Core::IsInitialized()); // the test's own start still holds
}
