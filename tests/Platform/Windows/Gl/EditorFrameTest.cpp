// WinMain runs a main function with the editor's contract through the
// stand-in: the window opens with a real GL 3.2 context, a frame is drawn
// and read back, scripted input reaches the hooks, and WM_CLOSE ends the
// program with 0.
#include "Platform/Windows/WinMain.h"

#include "Platform/Windows/Win32Application.h"
#include "Platform/Windows/WglStartup.h"
#include "Render/OpenGLWrapper.h"
#include "TestOpenGL32.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct EditorRun {
    std::vector<std::string> arguments;
    std::vector<std::string> events;  // hooks and teardown steps in order
    std::u16string title;
    int32_t width = 0, height = 0;
    uint32_t background = 0, triangle = 0;  // pixels read back as 0xAABBGGRR
    int32_t framesDrawn = 0;
};

EditorRun s_run;
// Only its address is used, as a render device that is not null; nothing here reads through it.
int s_deviceToken;
// Must be set before WinMain runs, since DeleteDevice writes to it.
OpenGL32StandIn* s_gl;

RenderDevice* CreateDevice()
{
    s_run.events.push_back("device created");
    return reinterpret_cast<RenderDevice*>(&s_deviceToken);
}

// Logged twice: among the events to place it after the GUI's release, and among the GL calls to
// place it before wglDeleteContext.
void DeleteDevice(RenderDevice*)
{
    s_run.events.push_back("device deleted");
    s_gl->calls.push_back("device deleted");
}

// Red ends up in the lowest byte, so opaque blue (0, 0, 255, 255) reads as 0xFFFF0000. GL counts y
// from the bottom.
uint32_t ReadPixel(int32_t x, int32_t y)
{
    uint8_t rgba[4] = {};
    g_gl.glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return uint32_t(rgba[0]) | uint32_t(rgba[1]) << 8 | uint32_t(rgba[2]) << 16 | uint32_t(rgba[3]) << 24;
}

GLuint CompileShader(GLenum kind, const String& source)
{
    GLuint shader = g_gl.glCreateShader(kind);
    const char* text = source.CStr();
    // Null lengths mean the text ends at its zero; GL copies it, so the String need not outlive
    // the call.
    g_gl.glShaderSource(shader, 1, &text, nullptr);
    g_gl.glCompileShader(shader);
    GLint compiled = 0;
    g_gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    EXPECT_TRUE(compiled) << source.CStr();
    return shader;
}

// The editor's stand-in: draws a green triangle on a blue background with
// ES 2.0 style shaders, holds a "GUI" that uses the render device, and
// records its hooks.
class EditorApp : public Win32Application {
public:
    EditorApp() : Win32Application(nullptr) {}
    // A derived destructor's body runs before the base destructor, which puts this event ahead of
    // the device's deletion.
    ~EditorApp() override
    {
        // Holders of render resources go before the application deletes the device.
        if (guiHoldsDevice)
            s_run.events.push_back("gui released");
    }

    // The window's title and size are taken here, while the window exists; the test can no longer
    // ask for them after WinMain.
    void OnEnterMainLoop() override
    {
        s_run.events.push_back("enter main loop");
        s_run.title = Win32WindowStandIn::WindowTitle(GetWindow());
        s_run.width = GetWidth();
        s_run.height = GetHeight();
        guiHoldsDevice = GetRenderDevice() != nullptr;
    }
    void Tick(float dt) override
    {
        Win32Application::Tick(dt);
        // With redraw on demand this turns false after a few frames, so framesDrawn stays at 3
        // while the loop runs on to the close request.
        if (ShouldRender())
            DrawFrame();
    }
    void OnKeyEvent(int32_t key, bool down) override { Record("key " + std::to_string(key) + (down ? " down" : " up")); }
    void OnChar(int32_t code) override { Record("char " + std::to_string(code)); }
    void OnMouseMoveEvent(int32_t x, int32_t y) override { Record("move " + std::to_string(x) + " " + std::to_string(y)); }
    void OnMouseButtonEvent(int32_t button, bool down) override
    {
        Record("button " + std::to_string(button) + (down ? " down" : " up"));
    }
    void OnResize(int32_t w, int32_t h) override { Record("resize " + std::to_string(w) + " " + std::to_string(h)); }
    void OnShutdown() override { Record("shutdown"); }

private:
    static void Record(const std::string& line) { s_run.events.push_back(line); }

    void DrawFrame()
    {
        s_run.framesDrawn++;
        // Later frames are only counted; the drawing and the readback happen once.
        if (s_run.framesDrawn > 1)
            return;
        g_gl.glViewport(0, 0, GetWidth(), GetHeight());
        g_gl.glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
        g_gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // The sources use the ES 2.0 words attribute and gl_FragColor, so they pass through the
        // wrapper before they are compiled for the desktop context.
        String vertex = OpenGLWrapper::AdaptVertexShader(
            String::StringFromCStr("attribute vec2 position;\nvoid main() { gl_Position = vec4(position, 0.0, 1.0); }\n"));
        String fragment = OpenGLWrapper::AdaptFragmentShader(
            String::StringFromCStr("void main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }\n"));
        GLuint program = g_gl.glCreateProgram();
        GLuint vs = CompileShader(GL_VERTEX_SHADER, vertex);
        GLuint fs = CompileShader(GL_FRAGMENT_SHADER, fragment);
        g_gl.glAttachShader(program, vs);
        g_gl.glAttachShader(program, fs);
        // Has to come before the link, which is when a binding takes effect; the vertex pointer
        // below relies on location 0.
        g_gl.glBindAttribLocation(program, 0, "position");
        g_gl.glLinkProgram(program);
        GLint linked = 0;
        g_gl.glGetProgramiv(program, GL_LINK_STATUS, &linked);
        EXPECT_TRUE(linked);
        // Clip space corners around the centre. The middle pixel lies inside, while pixel (5, 5)
        // of a 960 x 672 window is near -0.99 on both axes and stays background.
        const float corners[] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.0f, 0.5f};
        GLuint array = 0, buffer = 0;
        // A core profile draws nothing without a bound vertex array object.
        g_gl.glGenVertexArrays(1, &array);
        g_gl.glBindVertexArray(array);
        g_gl.glGenBuffers(1, &buffer);
        g_gl.glBindBuffer(GL_ARRAY_BUFFER, buffer);
        g_gl.glBufferData(GL_ARRAY_BUFFER, sizeof(corners), corners, GL_STATIC_DRAW);
        g_gl.glEnableVertexAttribArray(0);
        g_gl.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        g_gl.glUseProgram(program);
        g_gl.glDrawArrays(GL_TRIANGLES, 0, 3);
        // Read before the buffers are swapped, as the back buffer's content is undefined
        // afterwards.
        s_run.background = ReadPixel(5, 5);
        s_run.triangle = ReadPixel(GetWidth() / 2, GetHeight() / 2);
        g_gl.glDeleteBuffers(1, &buffer);
        g_gl.glDeleteVertexArrays(1, &array);
        // The program is still in use and the shaders are still attached, so GL only marks them
        // here and frees them when that ends.
        g_gl.glDeleteProgram(program);
        g_gl.glDeleteShader(vs);
        g_gl.glDeleteShader(fs);
    }

    bool guiHoldsDevice = false;
};

TEST(EditorFrame, WinMainOpensTheEditorWindowDrawsAFrameAndClosesOnRequest)
{
    s_gl = UseTestOpenGL32();
    ASSERT_TRUE(s_gl);
    Win32WindowStandIn::Reset();
    Win32GdiStandIn::Reset();
    // With no displays listed, the size comes from the 1024 x 768 desktop or from EditorMain's own
    // fallback, which is the same.
    Win32GdiStandIn::SetDisplays({});
    Win32GdiStandIn::SetDesktopSize(1024, 768);
    SetRenderDeviceHooks(RenderDeviceHooks{&CreateDevice, &DeleteDevice});
    Win32WindowStandIn::SetCommandLine(u"\"C:\\Program Files\\Zembra2\\Zembra2.exe\" -nothing");
    OpenGL32StandIn* gl = s_gl;

    // The script: input in the second pass, the close request in the fifth.
    int32_t pass = 0;
    Win32WindowStandIn::SetIdleHook([&pass] {
        // Looked up on each pass, because the window is created inside WinMain, after this hook is
        // set.
        HWND window = Win32WindowStandIn::FindWindowOfClass(kGameWindowClassName);
        pass++;
        if (pass == 2) {
            // Key messages carry the code of the capital letter, 65, and WM_CHAR the typed
            // character, 97; both numbers return in the expected events.
            PostMessageW(window, WM_KEYDOWN, 'A', 0);
            PostMessageW(window, WM_CHAR, 'a', 0);
            PostMessageW(window, WM_KEYUP, 'A', 0);
            PostMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(10, 20));
            PostMessageW(window, WM_LBUTTONDOWN, 1, MAKELPARAM(10, 20));
        }
        if (pass == 5)
            PostMessageW(window, WM_CLOSE, 0, 0);
    });

    EXPECT_EQ(WinMain(nullptr, nullptr, nullptr, 1), 0);

    // The quoted program path is not passed on, although it contains a space.
    EXPECT_EQ(s_run.arguments, (std::vector<std::string>{"-nothing"}));
    EXPECT_TRUE(s_run.title == u"Zembra 2");
    // 1024 * 15 / 16 is 960 and 768 * 7 / 8 is 672.
    EXPECT_EQ(s_run.width, 960);
    EXPECT_EQ(s_run.height, 672);
    EXPECT_EQ(s_run.background, 0xFFFF0000u);  // blue
    EXPECT_EQ(s_run.triangle, 0xFF00FF00u);    // green
    // Redraw on demand: the first three frames render.
    EXPECT_EQ(s_run.framesDrawn, 3);
    EXPECT_EQ(gl->swaps, 3);
    std::vector<std::string> expected = {"device created", "enter main loop", "key 65 down", "char 97",
                                         "key 65 up", "move 10 20", "button 1 down", "shutdown",
                                         "gui released", "device deleted"};
    std::vector<std::string> seen;
    // Resize events are dropped, so the comparison does not depend on how many arrive or when.
    for (const std::string& event : s_run.events)
        if (event.rfind("resize", 0) != 0)
            seen.push_back(event);
    EXPECT_EQ(seen, expected);
    // The render device went before the context, and nothing is left behind.
    auto deviceDeleted = std::find(gl->calls.begin(), gl->calls.end(), "device deleted");
    // Searched from the end to find the last delete; an earlier one would belong to another
    // context.
    auto contextDeleted = std::find(gl->calls.rbegin(), gl->calls.rend(), "wglDeleteContext");
    ASSERT_NE(deviceDeleted, gl->calls.end());
    ASSERT_NE(contextDeleted, gl->calls.rend());
    // Turns the reverse position into a forward index: for the last of 10 calls it gives 10 - 0 -
    // 1 = 9.
    EXPECT_LT(deviceDeleted - gl->calls.begin(), gl->calls.rend() - contextDeleted - 1);
    EXPECT_EQ(gl->liveContexts, 0);
    // Name and value pairs of the last context requested, without the zero that ends the list.
    EXPECT_EQ(gl->contextAttributes.back(), (std::vector<int>{0x2091, 3, 0x2092, 2, 0x2094, 2, 0x9126, 1}));
    EXPECT_EQ(Win32WindowStandIn::WindowCount(), 0);
    EXPECT_EQ(GameApplication::GetInstance(), nullptr);
    // The hooks are static state and would otherwise stay in place for later tests.
    SetRenderDeviceHooks(RenderDeviceHooks{});
    Win32WindowStandIn::Reset();
}

} // namespace

// The program's main function with the editor's contract: OpenGL 3.2, the
// editor's window flags and title, 15/16 by 7/8 of the desktop.
int32_t EditorMain(Array<String>& arguments)
{
    for (int32_t i = 0; i < arguments.Count(); i++)
        s_run.arguments.push_back(arguments[i].CStr());
    EditorApp* app = new EditorApp();
    // Has to precede CreateMainWindow, which makes the context.
    OpenGLWrapper::SetGLVersion(3, 2);
    int32_t desktopWidth = 1024, desktopHeight = 768;
    if (!Win32Application::GetDisplaySize(&desktopWidth, &desktopHeight, 0)) {
        // Set again because a failed call may have written to them.
        desktopWidth = 1024;
        desktopHeight = 768;
    }
    uint32_t flags = kAppOpenGL | kAppFinishFrame | kAppRenderInactive | kAppRedrawOnDemand | kAppResizable;
    // Multiplying first keeps the integer division exact; 15 / 16 on its own would be 0.
    if (!app->CreateMainWindow(desktopWidth * 15 / 16, desktopHeight * 7 / 8, flags, "Zembra 2", nullptr)) {
        delete app;
        return 1;
    }
    int32_t result = app->RunMainLoop();
    // Deleting the application logs the GUI and device events, so it must happen before WinMain
    // returns to the checks.
    delete app;
    return result;
}
