/*
 * These tests pin down the OpenGL layer without a window or a driver. One group drives the static
 * helpers of the wrapper: extension search, requested version, swap interval, shader text and
 * debug log lines. The other fills the function table g_gl through a fake resolver, whose gaps
 * each test sets in s_missing before it resolves. The requested version, g_gl and the console
 * variable are global state, so a test that changes one puts it back before it ends.
 */
#include "Core/Config/CVar.h"
#include "Render/OpenGLWrapper.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Render/LogMessages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// Declared here so that the debug callback test can switch the filter through its value member.
extern IntCVar cv_gl_debug_context_ignore_notifications;

// The name has to stand between separators or the ends of the list. A hit inside a longer name
// must not end the search, since a real match may follow it. An empty list or an empty name finds
// nothing.
TEST(OpenGLWrapper, ExtensionWholeWordSearch)
{
    struct Case { const char* list; const char* name; bool found; };
    for (const Case& c : {
             Case{ "GL_ARB_foo GL_ARB_bar", "GL_ARB_foo", true },              // at the very start
             Case{ "GL_ARB_bar GL_ARB_foo", "GL_ARB_foo", true },              // after a blank at the end
             Case{ "GL_ARB_foo_bar", "GL_ARB_foo", false },                    // only as a longer name
             Case{ "GL_ARB_foo_bar GL_ARB_foo", "GL_ARB_foo", true },          // a later occurrence counts
             Case{ "XGL_ARB_foo", "GL_ARB_foo", false },                       // inside a longer name
             Case{ "a\tGL_ARB_foo\nb", "GL_ARB_foo", true },                   // any control character separates
             Case{ "GL_ARB_foo ", "GL_ARB_foo", true },                        // the trailing blank of core lists
             Case{ "", "GL_ARB_foo", false },
             Case{ "GL_ARB_foo", "", false },
         })
        EXPECT_EQ(OpenGLWrapper::ExtensionListHas(String::StringFromCStr(c.list), c.name), c.found)
            << c.list << " / " << c.name;
}

TEST(OpenGLWrapper, RequestedVersionAndCoreContexts)
{
    // Both start at 0, so the 2 and 1 expected below can only come from GetGLVersion.
    int32_t major = 0, minor = 0;
    OpenGLWrapper::GetGLVersion(&major, &minor);
    // Holds only while no version has been set or each earlier test has put 2.1 back, which is why
    // the tests here end with that call.
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 1);
    EXPECT_FALSE(OpenGLWrapper::IsCoreContext());
    struct Case { int32_t major, minor; bool core; };
    // Core starts at 3.2: the pairs on both sides of the limit are 3.1 and 3.2, and 4.0 shows that
    // a minor number below 2 doesn't matter once the major is above 3.
    for (const Case& c : { Case{ 2, 1, false }, { 3, 0, false }, { 3, 1, false }, { 3, 2, true }, { 3, 3, true },
                           { 4, 0, true }, { 4, 6, true } }) {
        OpenGLWrapper::SetGLVersion(c.major, c.minor);
        EXPECT_EQ(OpenGLWrapper::IsCoreContext(), c.core) << c.major << "." << c.minor;
    }
    OpenGLWrapper::SetGLVersion(2, 1);
}

// Without tearing a negative interval loses its sign but keeps its size, so -2 becomes 2 and not
// 1. Zero and positive intervals pass through.
TEST(OpenGLWrapper, TearRuleKeepsNegativeIntervalsOnlyWithTearing)
{
    struct Case { int32_t interval; bool tear; int32_t result; };
    for (const Case& c : { Case{ -1, false, 1 }, { -1, true, -1 }, { -2, false, 2 }, { 0, false, 0 }, { 1, true, 1 } })
        EXPECT_EQ(OpenGLWrapper::ApplyTearRule(c.interval, c.tear), c.result) << c.interval << " " << c.tear;
}

static const char kVertexShader[] = "attribute vec4 position;\nvarying vec2 uv;\nvoid main() { gl_Position = position; }\n";
static const char kFragmentShader[] =
    "varying vec2 uv;\nuniform sampler2D image;\nvoid main() { gl_FragColor = texture2D(image, uv); }\n";

TEST(OpenGLWrapper, ShaderAdaptation)
{
    String vertex = String::StringFromCStr(kVertexShader);
    String fragment = String::StringFromCStr(kFragmentShader);
    // Below a core context both adapters must hand the text back unchanged, without even a version
    // line.
    OpenGLWrapper::SetGLVersion(2, 1);
    EXPECT_STREQ(OpenGLWrapper::AdaptVertexShader(vertex).CStr(), kVertexShader);
    EXPECT_STREQ(OpenGLWrapper::AdaptFragmentShader(fragment).CStr(), kFragmentShader);

    OpenGLWrapper::SetGLVersion(3, 2);
    EXPECT_STREQ(OpenGLWrapper::AdaptVertexShader(vertex).CStr(),
                 "#version 140\nin vec4 position;\nout vec2 uv;\nvoid main() { gl_Position = position; }\n");
    // The fragment side gets a declared output, because core GLSL has no gl_FragColor. "varying"
    // turns into "in" here but into "out" in the vertex shader, so the two stages still meet.
    EXPECT_STREQ(OpenGLWrapper::AdaptFragmentShader(fragment).CStr(),
                 "#version 140\nout vec4 fragColor;\nin vec2 uv;\nuniform sampler2D image;\n"
                 "void main() { fragColor = texture(image, uv); }\n");
    // Plain text replacement in the given order: "attribute" and "varying"
    // change wherever they occur, also inside longer words.
    EXPECT_STREQ(OpenGLWrapper::AdaptVertexShader(String::StringFromCStr("float varyingScale;")).CStr(),
                 "#version 140\nfloat outScale;");
    OpenGLWrapper::SetGLVersion(2, 1);
}

TEST(OpenGLWrapper, DebugCallbackLinesAndNotifications)
{
    CoreStartup core;
    LogLines log;
    const char message[] = "GL_INVALID_ENUM in glEnable(0xffff) and more";
    // The length of 35 ends right after "(0xffff)", so " and more" must not reach the log. The
    // line shows type and severity in hex: 824c is GL_DEBUG_TYPE_ERROR and 9146 is
    // GL_DEBUG_SEVERITY_HIGH.
    GlDebugCallback(GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_ERROR, 1, GL_DEBUG_SEVERITY_HIGH, 35, message, nullptr);
    EXPECT_EQ(cv_gl_debug_context_ignore_notifications.value, 1);
    // Dropped, because the variable is still 1. The same call after it is set to 0 gives the
    // single "note" line; its length of -1 means the text runs to its terminating zero.
    GlDebugCallback(GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_OTHER, 2, GL_DEBUG_SEVERITY_NOTIFICATION, -1, "note", nullptr);
    cv_gl_debug_context_ignore_notifications.value = 0;
    GlDebugCallback(GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_OTHER, 2, GL_DEBUG_SEVERITY_NOTIFICATION, -1, "note", nullptr);
    cv_gl_debug_context_ignore_notifications.value = 1;
    EXPECT_EQ(LogMessages(log), (std::vector<std::string>{ "gl_debug: t:824c s:9146 GL_INVALID_ENUM in glEnable(0xffff)",
                                                    "gl_debug: t:8251 s:826b note" }));
}

// A resolver that knows every name but the ones listed, and a glClearDepth
// and glDepthRange that record what the replacements hand them.
static std::vector<std::string> s_missing;
// Filled in call order by both recorders, so one comparison covers the values and their sequence.
static std::vector<double> s_depths;

static void APIENTRY RecordClearDepth(GLdouble depth)
{
    s_depths.push_back(depth);
}

static void APIENTRY RecordDepthRange(GLdouble nearValue, GLdouble farValue)
{
    s_depths.push_back(nearValue);
    s_depths.push_back(farValue);
}

// Its address stands for any entry the resolver finds. The tests compare that address and don't
// call through it, as the signature wouldn't fit.
static void APIENTRY Untouched() {}

// The missing list is searched first, so a name in it gives null even if a recorder exists for it.
static void* ResolveAllBut(const char* name)
{
    for (const std::string& missing : s_missing)
        if (missing == name)
            return nullptr;
    if (std::strcmp(name, "glClearDepth") == 0)
        return reinterpret_cast<void*>(&RecordClearDepth);
    if (std::strcmp(name, "glDepthRange") == 0)
        return reinterpret_cast<void*>(&RecordDepthRange);
    return reinterpret_cast<void*>(&Untouched);
}

TEST(GlFunctions, TableNamesInOrder)
{
    EXPECT_STREQ(kGlRequiredNames[0], "glActiveTexture");
    EXPECT_STREQ(kGlRequiredNames[18], "glClearDepthf");
    EXPECT_STREQ(kGlRequiredNames[kGlRequiredCount - 1], "glViewport");
    EXPECT_STREQ(kGlOptionalNames[0], "glMultiDrawElements");
    EXPECT_STREQ(kGlOptionalNames[kGlOptionalCount - 1], "glBlitFramebuffer");
    // No name may be in both tables, or one missing function would count as required and optional
    // at once.
    for (int32_t i = 0; i < kGlRequiredCount; i++)
        for (int32_t j = 0; j < kGlOptionalCount; j++)
            EXPECT_STRNE(kGlRequiredNames[i], kGlOptionalNames[j]);
}

TEST(GlFunctions, MissingRequiredEntriesAreAllReported)
{
    CoreStartup core;
    LogLines log;
    // The order is reversed on purpose of the check: the log follows the table, with glBlendColor
    // before glViewport. glBlitFramebuffer is optional, so it gives neither a log line nor a
    // failure by itself.
    s_missing = { "glViewport", "glBlendColor", "glBlitFramebuffer" };
    // Empties the table first, so a pointer left by an earlier resolve can't pass for one found
    // now.
    ClearGlFunctions();
    EXPECT_FALSE(ResolveGlFunctions(&ResolveAllBut));
    EXPECT_EQ(LogMessages(log), (std::vector<std::string>{ "Failed to get function for glBlendColor",
                                                    "Failed to get function for glViewport" }));
    EXPECT_EQ(g_gl.glBlendColor, nullptr);
    EXPECT_NE(g_gl.glBlendEquation, nullptr); // the loop went on past the gap
    EXPECT_EQ(g_gl.glBlitFramebuffer, nullptr);
    EXPECT_NE(g_gl.glTexImage2DMultisample, nullptr);

    s_missing = {};
    EXPECT_TRUE(ResolveGlFunctions(&ResolveAllBut));
    ClearGlFunctions();
}

TEST(GlFunctions, ReplacementsWidenToTheDoubleForms)
{
    s_missing = { "glClearDepthf", "glDepthRangef", "glGetShaderPrecisionFormat" };
    ClearGlFunctions();
    // The result is left unchecked: glClearDepthf is a required name and is missing here, so this
    // pass can't succeed.
    ResolveGlFunctions(&ResolveAllBut);
    InstallGlReplacements();
    ASSERT_NE(g_gl.glClearDepthf, nullptr);
    ASSERT_NE(g_gl.glGetShaderPrecisionFormat, nullptr);
    s_depths.clear();
    // These values are exact in binary, so widening them from float to double changes nothing and
    // the comparison can be exact.
    g_gl.glClearDepthf(0.25f);
    g_gl.glDepthRangef(0.125f, 0.75f);
    EXPECT_EQ(s_depths, (std::vector<double>{ 0.25, 0.125, 0.75 }));
    // The sevens are markers: precision still holding 7 afterwards shows that the replacement
    // didn't write to it.
    GLint range[2] = { 7, 7 };
    GLint precision = 7;
    g_gl.glGetShaderPrecisionFormat(GL_FRAGMENT_SHADER, GL_HIGH_FLOAT, range, &precision);
    EXPECT_EQ(precision, 7);

    // Installed even when the driver has its own.
    s_missing = {};
    ResolveGlFunctions(&ResolveAllBut);
    // First proves that the resolver's own pointer is in the table, so the inequality after the
    // install shows a real change.
    EXPECT_EQ(reinterpret_cast<void*>(g_gl.glClearDepthf), reinterpret_cast<void*>(&Untouched));
    InstallGlReplacements();
    EXPECT_NE(reinterpret_cast<void*>(g_gl.glClearDepthf), reinterpret_cast<void*>(&Untouched));
    ClearGlFunctions();
}
