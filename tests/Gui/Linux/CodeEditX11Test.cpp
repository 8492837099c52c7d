// The code editor on the X11 application's window under Xvfb with Mesa:
// an XTest drag selects text, and the read-back frame shows the cursor's
// pixels inverted against the same frame without the cursor, and the
// breakpoint colour in the gutter.
#include "tests/Gui/Linux/GuiX11TestApp.h"

#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/GuiContext.h"
#include "Image/Bitmap.h"
#include "Render/CommandBuffer.h"
#include "Render/RenderDevice.h"
#include "tests/Gui/SkinFixture.h"

#include <fstream>
#include <iterator>

namespace {

using CodeEditApp = GuiX11TestApp;

// The window, the GUI and the projection all use this size, so one GUI unit is one pixel and
// layout positions can be used directly for pointer events and read-back pixels.
constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 200;

} // namespace

// Puts one CodeEdit over the whole window, with a real device and command buffer behind it. Input
// comes through the X server, while frames are drawn only when a test calls DrawFrame().
class CodeEditViewOnX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OpenFocusedWindow(app, kWindowGLContext, kWidth, kHeight));
        device = app.GetRenderDevice();
        ASSERT_NE(device, nullptr);
        cb = new CommandBuffer();
        cb->SetDevice(device, false);
        app.gui = new GuiContext(false);
        gui = app.gui.Get();
        gui->Init(cb.Get(), nullptr, nullptr);
        gui->softwareCursor = false;
        std::ifstream in(std::string(GUI_TEST_SCRIPTS) + "/../../../data/gui/Skin.default/Fonts/sexy16.fnt",
                         std::ios::binary);
        folder.AddFile("sexy16.fnt", std::string(std::istreambuf_iterator<char>(in), {}));
        folder.AddFile("Skin.txt", "font edit { source \"sexy16.fnt\" color 0xFF000000 }\natlas 256\n");
        ASSERT_TRUE(gui->LoadSkin(folder.SkinPath()));
        gui->SetSize(kWidth, kHeight);
        gui->SetProjection(Geom::Mat4::Ortho(0, 0, float(kWidth), float(kHeight), -1, 1));
        edit = new CodeEdit();
        edit->rect = Image::Rect{0, 0, kWidth, kHeight};
        gui->GetRoot()->AddChild(edit, 0.0f, -1);
    }
    void TearDown() override
    {
        // The context was given a plain pointer to the command buffer, so it goes first. Both go
        // before the app, whose device they use.
        app.gui = nullptr;
        cb = nullptr;
    }

    // Draws one whole frame to the window's own frame buffer and, if pixels is not null, reads it
    // back. The read comes after EndFrame, once the frame's commands have been handed over.
    void DrawFrame(Image::Bitmap* pixels)
    {
        cb->BeginFrame(false);
        device->BindFrameBuffer(nullptr);
        cb->SetViewport(Image::Rect{0, 0, kWidth, kHeight});
        cb->SetClearColor(0xFF000000u);
        cb->Clear(kClearColor);
        cb->SetBlendMode(1);
        gui->Render();
        ASSERT_TRUE(cb->EndFrame(false));
        if (pixels) {
            ASSERT_TRUE(device->ReadFrameBufferPixels(0, 0, kWidth, kHeight, *pixels));
        }
    }
    // Window position inside a character cell of the last draw.
    void CellCentre(int32_t line, int32_t column, int32_t* x, int32_t* y)
    {
        // Takes the layout afresh, so a frame must have been drawn before the first call. The
        // point is one pixel right of the cell's left edge and half a line down.
        CodeTextLayout layout;
        edit->GetTextLayout(layout, false);
        *x = layout.originX + edit->ColumnToVisual(line, column) * edit->GetCharWidth() + 1;
        *y = layout.originY + line * edit->GetLineHeight() + edit->GetLineHeight() / 2;
    }

    CodeEditApp app;
    RenderDevice* device = nullptr;
    RefPtr<CommandBuffer> cb;
    GuiContext* gui = nullptr;
    SkinFolder folder;
    CodeEdit* edit = nullptr;
};

// Each injected event is followed by a wait for its effect, because it comes back through the X
// server some time later. Without the waits the press could arrive before the editor is hovered,
// or the release before the selection has grown.
TEST_F(CodeEditViewOnX11, DragSelectsTextAndTheFrameShowsCursorAndBreakpoint)
{
    edit->SetText(String::StringFromCStr("hello world\nsecond line\nthird"));
    // Breakpoint lines count from 1, while cursor and layout lines count from 0, so this is the
    // line "third" at index 2.
    edit->ToggleBreakpoint(3);
    DrawFrame(nullptr);

    Display* display = app.GetDisplay();
    int32_t x = 0, y = 0;
    CellCentre(0, 6, &x, &y);
    XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
    ASSERT_TRUE(PumpUntil(app, [&] { return (edit->flags & kWidgetHovered) != 0; }));
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    ASSERT_TRUE(PumpUntil(app, [&] { return edit->HasCapture(); }));
    CellCentre(1, 6, &x, &y);
    XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
    ASSERT_TRUE(PumpUntil(app, [&] { return edit->selectionEnd.line == 1; }));
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    ASSERT_TRUE(PumpUntil(app, [&] { return !edit->HasCapture(); }));
    EXPECT_EQ(std::string(edit->GetSelectedText().CStr()), "world\nsecond");
    EXPECT_TRUE(edit->HasFocus());

    // The cursor shown and hidden on otherwise equal frames.
    edit->ClearSelection();
    edit->cursor.line = 0;
    edit->cursor.column = 1;
    edit->ClampCursor(false);
    ASSERT_TRUE(edit->IsCursorShown());
    Image::Bitmap shown, hidden;
    DrawFrame(&shown);
    // Losing the focus hides the cursor and should change no other pixel, which the loop below
    // checks.
    edit->ClearFocus();
    ASSERT_FALSE(edit->IsCursorShown());
    DrawFrame(&hidden);

    CodeTextLayout layout;
    edit->GetTextLayout(layout, false);
    const int32_t cursorX = layout.originX + edit->ColumnToVisual(0, 1) * edit->GetCharWidth();
    const int32_t lh = edit->GetLineHeight();
    int32_t inverted = 0, differing = 0;
    for (int32_t row = 0; row < kHeight; row++)
        for (int32_t column = 0; column < kWidth; column++) {
            // The top byte is masked off so that only the colour is compared.
            const uint32_t a = shown.Row(row)[column] & 0xFFFFFFu, b = hidden.Row(row)[column] & 0xFFFFFFu;
            const bool onCursor = column == cursorX && row >= layout.originY && row < layout.originY + lh;
            if (onCursor) {
                EXPECT_EQ(a, ~b & 0xFFFFFFu) << column << "," << row;
                inverted++;
            } else if (a != b && differing++ < 5) {
                ADD_FAILURE() << "pixel " << column << "," << row << " changed off the cursor";
            }
        }
    // The cursor is one pixel wide and one line high, so a full line height of inverted pixels
    // shows that none of it fell outside the window.
    EXPECT_EQ(inverted, lh);
    EXPECT_EQ(differing, 0);

    // The breakpoint on line 3, inside its mark in the gutter. The GUI's
    // default selection colour is light, so the lighter red is used.
    const int32_t gutterLeft = 2;
    // Samples x = 2 + 3 = 5 at half height of the third line. The same x on the first line, which
    // has no breakpoint, must not have the mark's colour.
    const uint32_t mark = hidden.Row(layout.originY + 2 * lh + lh / 2)[gutterLeft + 3] & 0xFFFFFFu;
    EXPECT_EQ(mark, 0xC00000u);
    const uint32_t noMark = hidden.Row(layout.originY + lh / 2)[gutterLeft + 3] & 0xFFFFFFu;
    EXPECT_NE(noMark, 0xC00000u);
}
