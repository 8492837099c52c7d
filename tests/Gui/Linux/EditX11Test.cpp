// The edit field on the X11 application's window under Xvfb: characters
// beyond Latin-1 and beyond 16 bits typed through XTest (each on a spare key
// code remapped to its Unicode keysym) arrive whole; Ctrl+C puts the
// selection on the CLIPBOARD, where xclip reads it byte for byte; text that
// xclip puts there is pasted once by Ctrl+V, without a stray "v".
#include "tests/Gui/Linux/GuiX11TestApp.h"

#include "Core/Process/ChildProcess.h"
#include "Gui/Edit.h"
#include "Gui/GuiContext.h"
#include "Platform/Linux/UrlOpener.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

using EditOnX11 = GuiX11TestApp;

// xclip started with an argument vector, its standard output collected.
class XclipRun : public ChildProcess {
public:
    bool Run(const String& program, std::initializer_list<const char*> arguments)
    {
        Array<String> list;
        for (const char* argument : arguments)
            list.Add(String::StringFromCStr(argument));
        return Start(program, String(), list);
    }
    void OnOutput(const char* data, int32_t size, int32_t pipeIndex) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (pipeIndex == 0)
            output.append(data, size_t(size));
    }
    std::string Output()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return output;
    }
    // Pumps the application, which answers xclip's requests, until xclip ends.
    bool PumpUntilExit(X11TestApp& app)
    {
        for (int32_t round = 0; round < 1000; round++) {
            app.PumpEvents();
            if (Wait(5))
                return true;
        }
        Terminate();
        return false;
    }

    std::mutex mutex;
    std::string output;  // guarded by mutex
};

// Key codes that carry no keysym in the server's map, for temporary use;
// a second connection maps and unmaps them, so the application's own
// keyboard map is read only after the change.
class SpareKeys {
public:
    explicit SpareKeys(Display* driver) : display(driver) {}
    ~SpareKeys()
    {
        for (KeyCode code : codes) {
            KeySym none = NoSymbol;
            XChangeKeyboardMapping(display, code, 1, &none, 1);
        }
        XSync(display, False);
    }
    // A free key code now typing the keysym; 0 when none is left.
    KeyCode Map(KeySym keysym)
    {
        int minCode = 0, maxCode = 0;
        XDisplayKeycodes(display, &minCode, &maxCode);
        for (int code = maxCode; code >= minCode; code--) {
            if (std::find(codes.begin(), codes.end(), KeyCode(code)) != codes.end())
                continue;
            int perCode = 0;
            KeySym* syms = XGetKeyboardMapping(display, KeyCode(code), 1, &perCode);
            bool free = true;
            for (int i = 0; syms && i < perCode; i++)
                free = free && syms[i] == NoSymbol;
            if (syms)
                XFree(syms);
            if (!free)
                continue;
            XChangeKeyboardMapping(display, code, 1, &keysym, 1);
            XSync(display, False);
            codes.push_back(KeyCode(code));
            return KeyCode(code);
        }
        return 0;
    }

    Display* display;
    std::vector<KeyCode> codes;
};

} // namespace

TEST(EditOnX11Window, TypesWideCharactersAndExchangesTheClipboardWithXclip)
{
    Display* driver = XOpenDisplay(nullptr);
    if (!driver)
        GTEST_SKIP() << "no X display";
    const String xclip = FindProgramOnPath("xclip", std::getenv("PATH"));
    if (xclip.IsEmpty()) {
        XCloseDisplay(driver);
        GTEST_SKIP() << "xclip is not installed";
    }
    // "é" (the Latin-1 keysym a keyboard sends), a CJK character and U+1F600
    // (Unicode keysyms), each on a key of its own.
    const KeySym typed[3] = {XK_eacute, 0x1004E2D, 0x101F600};
    std::vector<KeyCode> keys;
    {
        SpareKeys spare(driver);
        for (KeySym keysym : typed)
            keys.push_back(spare.Map(keysym));
        ASSERT_NE(keys[2], 0) << "no spare key codes";

        EditOnX11 app;
        ASSERT_TRUE(OpenFocusedWindow(app, 0, 260, 80));
        app.gui = new GuiContext(false);
        GuiContext* gui = app.gui.Get();
        gui->Init(nullptr, nullptr, nullptr);
        gui->SetSize(260, 80);
        gui->getClipboardHook = Delegate<String()>::FromLambda([&app]() { return app.GetClipboardText(); });
        gui->setClipboardHook =
            Delegate<bool(const String&)>::FromLambda([&app](const String& text) { return app.SetClipboardText(text); });
        Edit* edit = new Edit();
        edit->rect = Image::Rect{20, 20, 200, 30};
        gui->GetRoot()->AddChild(edit, 0.0f, -1);

        XTestFakeMotionEvent(driver, DefaultScreen(driver), 60, 35, CurrentTime);
        XTestFakeButtonEvent(driver, 1, True, CurrentTime);
        XTestFakeButtonEvent(driver, 1, False, CurrentTime);
        XSync(driver, False);
        ASSERT_TRUE(PumpUntil(app, [&] { return edit->HasFocus(); }));

        const std::string expected = "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
        for (KeyCode key : keys) {
            XTestFakeKeyEvent(driver, key, True, CurrentTime);
            XTestFakeKeyEvent(driver, key, False, CurrentTime);
            XSync(driver, False);
            const int32_t before = edit->text.CharCount();
            ASSERT_TRUE(PumpUntil(app, [&] { return edit->text.CharCount() > before; })) << "key " << int(key);
        }
        EXPECT_EQ(std::string(edit->text.CStr()), expected);
        EXPECT_EQ(edit->cursor, 3);

        // Shift+Home selects everything, Ctrl+C hands it to the CLIPBOARD.
        auto tap = [&](std::initializer_list<KeySym> held, KeySym key) {
            for (KeySym h : held)
                XTestFakeKeyEvent(driver, XKeysymToKeycode(driver, h), True, CurrentTime);
            XTestFakeKeyEvent(driver, XKeysymToKeycode(driver, key), True, CurrentTime);
            XTestFakeKeyEvent(driver, XKeysymToKeycode(driver, key), False, CurrentTime);
            for (KeySym h : held)
                XTestFakeKeyEvent(driver, XKeysymToKeycode(driver, h), False, CurrentTime);
            XSync(driver, False);
            for (int32_t i = 0; i < 20; i++)
                SyncAndPump(app);
        };
        tap({XK_Shift_L}, XK_Home);
        ASSERT_EQ(edit->selectionStart, 0);
        ASSERT_EQ(edit->selectionEnd, 3);
        tap({XK_Control_L}, XK_c);
        XclipRun out;
        ASSERT_TRUE(out.Run(xclip, {"-o", "-selection", "clipboard"}));
        ASSERT_TRUE(out.PumpUntilExit(app));
        EXPECT_EQ(out.GetExitCode(), 0);
        EXPECT_EQ(out.Output(), expected);

        // xclip takes the CLIPBOARD; the application asks it for its text.
        const char pasted[] = "from xclip \xE2\x9C\x93";
        XclipRun in;
        ASSERT_TRUE(in.Run(xclip, {"-i", "-selection", "clipboard", "-quiet", "-l", "1"}));
        ASSERT_TRUE(in.WriteInput(pasted, -1));
        in.CloseInput();
        ASSERT_TRUE(PumpUntil(app, [&] { return std::string(app.GetClipboardText().CStr()) == pasted; }));
        EXPECT_TRUE(in.PumpUntilExit(app));
        tap({}, XK_End);
        tap({XK_Control_L}, XK_v);
        EXPECT_EQ(std::string(edit->text.CStr()), expected + pasted) << "pasted once, no stray v";
        // The paste is one undo step.
        tap({XK_Control_L}, XK_z);
        EXPECT_EQ(std::string(edit->text.CStr()), expected);
        app.gui = nullptr;
    }
    XCloseDisplay(driver);
}
