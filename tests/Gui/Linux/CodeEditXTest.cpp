// The code editor on the X11 window under Xvfb: XTest types into it, Ctrl+C
// hands the text to the "CLIPBOARD" selection where xclip reads it byte for
// byte, and text that xclip puts there is pasted exactly once.
#include "tests/Gui/Linux/GuiX11TestApp.h"

#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/GuiContext.h"
#include "tests/Support/OracleProcess.h"

#include <future>

namespace {

using EditorOnX11 = GuiX11TestApp;

// Runs a shell command on a thread while the caller pumps the window, which
// must answer the selection requests the command makes.
std::string RunWhilePumping(EditorOnX11& app, const std::string& command)
{
    std::future<std::string> result = std::async(std::launch::async, [command] { return OracleProcess::Run(command); });
    for (int32_t round = 0; round < 2000; round++) {
        SyncAndPump(app);
        if (result.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready)
            return result.get();
    }
    return "timed out";
}

void Chord(EditorOnX11& app, KeySym modifier, KeySym key)
{
    FakeKey(app.GetDisplay(), modifier, true);
    SyncAndPump(app);
    TapKeys(app, {key});
    FakeKey(app.GetDisplay(), modifier, false);
    SyncAndPump(app);
}

} // namespace

TEST(CodeEditClipboardOnX11, TypedTextGoesToXclipAndXclipTextIsPastedOnce)
{
    ASSERT_EQ(std::system("command -v xclip > /dev/null"), 0) << "xclip is not installed";
    EditorOnX11 app;
    ASSERT_TRUE(OpenFocusedWindow(app, 0, 300, 200));
    app.gui = new GuiContext(false);
    GuiContext* gui = app.gui.Get();
    gui->Init(nullptr, nullptr, nullptr);
    gui->SetSize(300, 200);
    gui->getClipboardHook = Delegate<String()>::FromLambda([&app]() { return app.GetClipboardText(); });
    gui->setClipboardHook = Delegate<bool(const String&)>::FromLambda([&app](const String& t) { return app.SetClipboardText(t); });

    RefPtr<CodeEdit> edit = new CodeEdit();
    edit->rect = Image::Rect{0, 0, 300, 200};
    gui->GetRoot()->AddChild(edit.Get(), 0.0f, -1);
    edit->SetFocus();
    ASSERT_TRUE(edit->HasFocus());

    TapKeys(app, {XK_a, XK_b, XK_space, XK_c, XK_Return, XK_d, XK_period});
    ASSERT_TRUE(PumpUntil(app, [&] { return edit->GetLineCount() == 2 && edit->GetLine(1).Length() == 2; }));
    EXPECT_STREQ(edit->JoinLines().CStr(), "ab c\nd.");

    // Ctrl+A and Ctrl+C select and copy; their letters are not typed.
    Chord(app, XK_Control_L, XK_a);
    Chord(app, XK_Control_L, XK_c);
    EXPECT_STREQ(edit->JoinLines().CStr(), "ab c\nd.");
    EXPECT_EQ(RunWhilePumping(app, "xclip -o -selection clipboard"), "ab c\nd.");

    // xclip takes the clipboard with a text of its own; the window fetches it.
    const char kPeerText[] = "Gr\xC3\xBC\xC3\x9F" "e\n\xE2\x9C\x93 line";
    std::string path = OracleProcess::TempPath("codeedit_clip.txt");
    ASSERT_TRUE(OracleProcess::WriteFile(path, kPeerText, sizeof kPeerText - 1));
    std::future<std::string> peer = std::async(std::launch::async, [path] {
        return OracleProcess::Run("xclip -i -quiet -l 1 -selection clipboard < " + path + " > /dev/null 2>&1; echo done");
    });
    ASSERT_TRUE(PumpUntil(app, [&] { return std::string(app.GetClipboardText().CStr()) == kPeerText; }));
    for (int32_t round = 0; round < 2000 && peer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready; round++)
        SyncAndPump(app);
    std::remove(path.c_str());

    TapKeys(app, {XK_End});
    Chord(app, XK_Control_L, XK_End);
    Chord(app, XK_Control_L, XK_v);
    EXPECT_STREQ(edit->JoinLines().CStr(), "ab c\nd.Gr\xC3\xBC\xC3\x9F" "e\n\xE2\x9C\x93 line");
    EXPECT_EQ(edit->cursor.line, 2);

    // One undo step takes the paste back.
    Chord(app, XK_Control_L, XK_z);
    EXPECT_STREQ(edit->JoinLines().CStr(), "ab c\nd.");
    edit = nullptr;
    app.gui = nullptr;
}
