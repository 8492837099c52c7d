// The dialog frame without OpenGL: its parts and minimum size, dragging by
// the title bar and the grip through the context, activation and the close
// button.
#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/Dialog.h"
#include "tests/Gui/GuiHarness.h"
#include "tests/Gui/SkinFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

// Puts real dialogs under the context's root and drives them with mouse events, so a press finds
// its widget by position as it does in the program. AddDialog builds a dialog, Drag sends a whole
// gesture, and the tests then read the rects, flags and child order that result. The activations
// counter is shared by the dialogs AddDialog makes. The last test draws instead and measures the
// staged vertices.
class Dialogs : public GuiHarness {
protected:
    // OnActivate is connected last, so nothing the set-up calls do can reach the counter.
    Dialog* AddDialog(Image::Rect r, uint32_t style)
    {
        Dialog* dialog = new Dialog();
        gui->GetRoot()->AddChild(dialog, 0.0f, -1);
        dialog->SetSize(r.width, r.height);
        dialog->SetPosition(r.x, r.y);
        dialog->SetStyle(style);
        dialog->OnActivate = Delegate<void()>::FromLambda([this] { activations++; });
        return dialog;
    }
    // The first move puts the pointer on the part to grab before the press. A dialog follows the
    // distance between the two points, and the release ends the gesture so that the next Drag
    // starts fresh.
    void Drag(double x0, double y0, double x1, double y1)
    {
        Send(MousePosition(x0, y0));
        Send(MouseButton(1, true));
        Send(MousePosition(x1, y1));
        Send(MouseButton(1, false));
    }
    int32_t activations = 0;
};

TEST_F(Dialogs, SizeIsAtLeast128WithATitleBarBodyAndGrip)
{
    Dialog* dialog = new Dialog();
    gui->GetRoot()->AddChild(dialog, 0.0f, -1);
    int32_t resizedW = 0, resizedH = 0;
    dialog->OnResize = Delegate<void(int32_t, int32_t)>::FromLambda([&](int32_t w, int32_t h) {
        resizedW = w;
        resizedH = h;
    });
    // Both sides are raised from 50 to 128, and OnResize must report the raised size, not the
    // requested one.
    dialog->SetSize(50, 50);
    EXPECT_EQ(dialog->rect.width, 128);
    EXPECT_EQ(dialog->rect.height, 128);
    EXPECT_EQ(resizedW, 128);
    EXPECT_EQ(resizedH, 128);
    EXPECT_EQ(dialog->titleBar->rect.height, 24);
    EXPECT_EQ(dialog->titleBar->rect.width, 128);
    EXPECT_EQ(dialog->body->rect.y, 24);
    EXPECT_EQ(dialog->body->rect.height, 104);
    // Positions are relative to the parent: a 16 pixel grip in the 128 x 104 body starts at 128 -
    // 16 = 112 and 104 - 16 = 88.
    EXPECT_EQ(dialog->body->grip->rect.x, 112);
    EXPECT_EQ(dialog->body->grip->rect.y, 88);
    EXPECT_EQ(dialog->titleBar->flags & kWidgetJoinMask, uint32_t(kWidgetJoinBottom));
    EXPECT_EQ(dialog->body->flags & kWidgetJoinMask, uint32_t(kWidgetJoinTop));
    EXPECT_FALSE(dialog->titleBar->closeButton->IsVisible());
    EXPECT_EQ(dialog->style, 0u);
}

TEST_F(Dialogs, TitleBarMovesOnlyAMovableDialogButAlwaysActivates)
{
    Dialog* fixed = AddDialog({10, 10, 200, 150}, 0);
    // The title bar covers y 10 to 34, so the press at y 20 hits it.
    Drag(50, 20, 80, 60);
    EXPECT_EQ(fixed->rect.x, 10);
    EXPECT_EQ(fixed->rect.y, 10);
    EXPECT_EQ(activations, 1) << "a press activates even a fixed dialog in front";

    fixed->SetStyle(kDialogMovable);
    // The dialog has not moved yet, so the same points hit again. The distance is (30, 40), which
    // takes (10, 10) to (40, 50).
    Drag(50, 20, 80, 60);
    EXPECT_EQ(fixed->rect.x, 40);
    EXPECT_EQ(fixed->rect.y, 50);
    EXPECT_FALSE(fixed->titleBar->HasCapture());
}

TEST_F(Dialogs, APressBringsTheBackDialogToTheFront)
{
    Dialog* back = AddDialog({10, 10, 150, 150}, 0);
    Dialog* front = AddDialog({200, 10, 150, 150}, 0);
    EXPECT_TRUE(front->IsLastChild());
    Send(MousePosition(50, 100));  // the back dialog's body
    Send(MouseButton(1, true));
    Send(MouseButton(1, false));
    EXPECT_TRUE(back->IsLastChild());
}

TEST_F(Dialogs, GripResizesAResizableDialogWithTheMinimum)
{
    Dialog* dialog = AddDialog({10, 10, 200, 150}, kDialogResizable);
    EXPECT_EQ(dialog->body->grip->cursorShape, 7);
    // The dialog ends at (210, 160), so (202, 152) is the middle of its grip. Dragging by (50, 30)
    // gives 250 x 180.
    Drag(202, 152, 252, 182);
    EXPECT_EQ(dialog->rect.width, 250);
    EXPECT_EQ(dialog->rect.height, 180);
    // The grip's middle has moved along to (252, 182). This drag asks for 18 x 18, which the
    // minimum raises to 128 x 128.
    Drag(252, 182, 20, 20);
    EXPECT_EQ(dialog->rect.width, 128);
    EXPECT_EQ(dialog->rect.height, 128);

    dialog->SetStyle(0);
    EXPECT_EQ(dialog->body->grip->cursorShape, 0);
    // At 128 x 128 the grip's middle is (130, 130), so the press does hit it and the missing style
    // bit is what prevents the resize.
    Drag(130, 130, 200, 200);
    EXPECT_EQ(dialog->rect.width, 128);
}

TEST_F(Dialogs, CloseButtonNeedsItsStyleBitAndCallsOnClose)
{
    Dialog* dialog = AddDialog({0, 0, 200, 150}, kDialogCloseButton);
    Button* close = dialog->titleBar->closeButton;
    EXPECT_TRUE(close->IsVisible());
    // AddDialog sets the size before the style, so the size is set once more with the button
    // visible before its place is read.
    dialog->SetSize(200, 150);
    EXPECT_EQ(close->rect.x, 200 - 4 - 24);
    Widget* closedBy = nullptr;
    dialog->OnClose = Delegate<void(Widget*)>::FromLambda([&](Widget* w) { closedBy = w; });
    // With the dialog at (0, 0), the button's x is also its screen x; 12 is half of its width of
    // 24.
    Send(MousePosition(close->rect.x + 12, 12));
    Send(MouseButton(1, true));
    Send(MouseButton(1, false));
    EXPECT_EQ(closedBy, close);
    dialog->SetStyle(0);
    EXPECT_FALSE(close->IsVisible());
}

// Bounding box of everything staged since the last restart.
static Image::Rect StagedBounds(const CommandBufferBase& cb)
{
    // The box starts inside out so that the first vertex replaces every bound.
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (int32_t i = 0; i < cb.usedVertices; i++) {
        CommandVertex v = StagedVertex(cb, i);
        x0 = std::min(x0, v.x);
        y0 = std::min(y0, v.y);
        x1 = std::max(x1, v.x);
        y1 = std::max(y1, v.y);
    }
    return Image::Rect{int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
}

TEST_F(Dialogs, TitleFrameFollowsTheFrontDialogAndTheShadowItsInsets)
{
    SkinFolder folder;
    folder.AddImage("a.png", 12, 12, 1);
    folder.AddFile("Skin.txt", R"(
image a { source "a.png" }
frame dialog_title { image a slice_x 4 4 4 slice_y 4 4 4 color 0xFFFFFFFF }
frame dialog_shadow { image a slice_x 4 4 4 slice_y 4 4 4 color 0xFFFFFFFF clip_ofs -3 -2 -5 -6 }
atlas 256
)");
    ASSERT_TRUE(gui->LoadSkin(folder.SkinPath()));
    Dialog* back = AddDialog({10, 10, 150, 150}, 0);
    Dialog* front = AddDialog({200, 10, 150, 150}, 0);
    Restart();
    back->titleBar->Draw(cb.Get());
    EXPECT_EQ(cb->usedVertices, 0) << "an inactive title has no frame in this skin";
    front->titleBar->Draw(cb.Get());
    EXPECT_GT(cb->usedVertices, 0);

    // Drops the title's vertices, which would otherwise widen the measured box.
    Restart();
    front->DrawShadow(cb.Get());
    const Image::Rect shadow = StagedBounds(*cb);
    // The negative clip_ofs values push the left, top, right and bottom edges outwards by 3, 2, 5
    // and 6, so the box starts at (197, 8) and measures 158 x 158.
    EXPECT_EQ(shadow.x, 200 - 3);
    EXPECT_EQ(shadow.y, 10 - 2);
    EXPECT_EQ(shadow.width, 150 + 3 + 5);
    EXPECT_EQ(shadow.height, 150 + 2 + 6);
}
