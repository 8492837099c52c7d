// The GUI on the X11 application's window under Xvfb, driven by XTest:
// pointer motion moves the hover and the cursor shape, a click focuses a
// field, and Ctrl+S fires the application's save action.
#include "tests/Gui/Linux/GuiX11TestApp.h"

#include "Gui/GuiContext.h"
#include "Platform/KeyNames.h"

using GuiOnX11 = GuiX11TestApp;

// Keeps the codes of pressed keys only, so the test can tell whether the key of a shortcut also
// reached the focused widget.
class Field : public Widget {
public:
    Field() : Widget(nullptr) { flags |= kWidgetFocusable; }
    void OnKey(int32_t key, bool down) override
    {
        if (down)
            keys.push_back(key);
    }
    std::vector<int32_t> keys;
};

TEST(GuiOnX11Window, MotionClickAndShortcutReachTheWidgets)
{
    GuiOnX11 app;
    ASSERT_TRUE(OpenFocusedWindow(app, 0, 200, 150));
    app.gui = new GuiContext(false);
    GuiContext* gui = app.gui.Get();
    gui->Init(nullptr, nullptr, nullptr);
    gui->SetSize(200, 150);
    std::vector<int32_t> shapes;
    gui->cursorShapeHook = Delegate<void(int32_t)>::FromLambda([&shapes](int32_t shape) { shapes.push_back(shape); });

    Field* field = new Field();
    // Covers x 20 to 120 and y 20 to 50: the pointer at (50, 30) is inside, at (150, 120) outside.
    field->rect = Image::Rect{20, 20, 100, 30};
    field->SetCursorShape(2);
    gui->GetRoot()->AddChild(field, 0.0f, -1);
    int saves = 0;
    Action save;
    save.name = String::StringFromCStr("save");
    save.shortcut = String::StringFromCStr("Ctrl+S");
    save.globalShortcut = true;
    save.OnTrigger = Delegate<void()>::FromLambda([&saves]() { saves++; });
    gui->AddAction(save);

    Display* display = app.GetDisplay();
    XTestFakeMotionEvent(display, DefaultScreen(display), 50, 30, CurrentTime);
    // XTest events come back through the X server, so each effect is pumped for rather than
    // expected at once.
    ASSERT_TRUE(PumpUntil(app, [&] { return (field->flags & kWidgetHovered) != 0; }));
    ASSERT_FALSE(shapes.empty());
    EXPECT_EQ(shapes.back(), 2);
    EXPECT_EQ(gui->hoveredId, field->id);

    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    ASSERT_TRUE(PumpUntil(app, [&] { return field->HasFocus(); }));

    FakeKey(display, XK_Control_L, true);
    // Control has to be processed as held before S arrives, or S would be a plain key.
    SyncAndPump(app);
    TapKeys(app, {XK_s});
    FakeKey(display, XK_Control_L, false);
    ASSERT_TRUE(PumpUntil(app, [&] { return saves > 0; }));
    EXPECT_EQ(saves, 1);
    // Control's own press may have been recorded, so only the last key is compared with S.
    EXPECT_TRUE(field->keys.empty() || field->keys.back() != KeyCodeFromName("S")) << "the shortcut took the key";

    XTestFakeMotionEvent(display, DefaultScreen(display), 150, 120, CurrentTime);
    ASSERT_TRUE(PumpUntil(app, [&] { return (field->flags & kWidgetHovered) == 0; }));
    EXPECT_EQ(shapes.back(), 0);
    // The hook and the action hold references to shapes and saves, which are destroyed before app,
    // so the context is released while both still exist.
    app.gui = nullptr;
}
