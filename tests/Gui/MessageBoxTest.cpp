// Message boxes and progress dialogs without OpenGL: the button row built
// from flags, results delivered through the context before the box goes
// away, and the progress dialog's bars and "Abort".
#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/Edit.h"
#include "Gui/Label.h"
#include "Gui/MessageBox.h"
#include "Gui/ProgressBar.h"
#include "Gui/ProgressDialog.h"
#include "tests/Gui/GuiHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Builds message boxes and progress dialogs from button flags, presses their buttons with real
// clicks and checks what the result delegate receives and what becomes of the dialog. The fixture
// puts a dialog under the root and on the modal stack, and the progress dialog tests reuse it.
// Closing takes a dialog off the stack at once, but a deletion is only queued, so tests drain the
// queue before checking that a box is gone.
static String S(const char* text) { return String::StringFromCStr(text); }

// The buttons of a row, left to right.
static std::vector<Button*> RowButtons(HorzLayout* row)
{
    std::vector<Button*> buttons;
    // The row also holds spacers, so children are picked by class name, which is what makes the
    // cast valid.
    for (int32_t i = 0; i < row->GetChildCount(); i++)
        if (row->GetChild(i)->className == Name::FromCStr("Button"))
            buttons.push_back(static_cast<Button*>(row->GetChild(i)));
    return buttons;
}

// Joins the captions with commas, giving an empty string for a row without buttons, so one
// comparison checks both the set and its order.
static std::string Captions(HorzLayout* row)
{
    std::string out;
    for (Button* button : RowButtons(row))
        out += (out.empty() ? "" : ",") + std::string(button->text.CStr());
    return out;
}

class MessageBoxes : public GuiHarness {
protected:
    // Added to the root, sized 400 x 200 at (0, 0) and shown as a modal.
    template<class D>
    D* Show(D* dialog)
    {
        // The tree's reference keeps the dialog alive after this returns a plain pointer; a test
        // that looks at the dialog after its deletion must hold a RefPtr of its own.
        gui->GetRoot()->AddChild(dialog, 0.0f, -1);
        dialog->SetSize(400, 200);
        dialog->SetPosition(0, 0);
        gui->AddModal(dialog);
        return dialog;
    }
    // Gives null when no caption matches, which Press turns into a test failure.
    Button* FindButton(HorzLayout* row, const char* caption)
    {
        for (Button* button : RowButtons(row))
            if (button->text.EqualsCStr(caption))
                return button;
        return nullptr;
    }
    void Press(Button* button)
    {
        ASSERT_NE(button, nullptr);
        Image::Rect r = button->GetScreenRect();
        // A button that has not been laid out has no width and could not be hit, so this stops
        // before a pointless click.
        ASSERT_GT(r.width, 0);
        Click(r.x + r.width / 2, r.y + r.height / 2);
    }
    bool OnModalStack(Widget* widget) const
    {
        for (int32_t i = 0; i < gui->modalStack.Count(); i++)
            if (gui->modalStack[i].Get() == widget)
                return true;
        return false;
    }
};

TEST_F(MessageBoxes, ButtonsFollowTheFlagTableLeftToRight)
{
    struct Case {
        int32_t flags;
        const char* captions;
    };
    // Buttons follow the bits from lowest to highest: 0x01 Yes, 0x02 Yes to all, 0x04 No, 0x08 No
    // to all, 0x10 Ok, 0x20 Cancel. Bit 0x40 adds the input line instead of a button, so 0x70
    // gives Ok, Cancel and a line; 0x100 adds no button.
    for (const Case& c : {Case{0x30, "Ok,Cancel"}, {0x3f, "Yes,Yes to all,No,No to all,Ok,Cancel"}, {0x05, "Yes,No"},
                          {0x70, "Ok,Cancel"}, {0x130, "Ok,Cancel"}, {0x40, ""}, {0, ""}}) {
        RefPtr<MessageBox> box = new MessageBox(c.flags);
        EXPECT_EQ(Captions(box->buttonRow), c.captions) << std::hex << c.flags;
        EXPECT_EQ(box->inputLine != nullptr, (c.flags & 0x40) != 0) << std::hex << c.flags;
        for (Button* button : RowButtons(box->buttonRow))
            EXPECT_EQ(button->layoutWeight, 2.0f);
        EXPECT_EQ(box->buttonRow->GetChild(0)->layoutWeight, 1.0f) << "a centring spacer comes first";
        EXPECT_EQ(box->buttonRow->GetChild(box->buttonRow->GetChildCount() - 1)->layoutWeight, 1.0f);
    }
}

TEST_F(MessageBoxes, LayoutPlacesTheButtonsInOrderInsideTheBody)
{
    MessageBox* box = Show(new MessageBox(0x3f));
    std::vector<Button*> buttons = RowButtons(box->buttonRow);
    ASSERT_EQ(buttons.size(), 6u);
    for (size_t i = 1; i < buttons.size(); i++)
        EXPECT_GT(buttons[i]->GetScreenRect().x, buttons[i - 1]->GetScreenRect().x);
    EXPECT_EQ(box->buttonRow->rect.height, 20);
    EXPECT_EQ(box->column->rect.width, box->body->rect.width);
    EXPECT_EQ(box->column->rect.y, 0);
    EXPECT_EQ(box->textLabel->flags & kWidgetAlignMask, uint32_t(kWidgetAlignCentreX | kWidgetAlignCentreY));
    EXPECT_EQ(box->textLabel->color, 0xff000000u);
    EXPECT_EQ(box->style, uint32_t(kDialogMovable));
}

TEST_F(MessageBoxes, CancelFiresItsFlagWhileTheBoxIsWholeThenTheBoxIsDeleted)
{
    RefPtr<MessageBox> box = Show(new MessageBox(0x70));
    box->SetText(S("Name?"));
    box->inputLine->SetText(S("scene"));
    std::vector<std::string> seen;
    // Records the state during the call: the flag, the typed text, and whether the box is still
    // modal and in the tree. Cancel is 0x20, hence the 32 below. Capturing box by reference adds
    // no count, so the strong count of 1 at the end is the test's own RefPtr.
    box->OnResult = Delegate<void(int32_t)>::FromLambda([&](int32_t flag) {
        seen.push_back(std::to_string(flag) + " " + box->inputLine->text.CStr() + (OnModalStack(box.Get()) ? " modal" : "") +
                       (box->GetParent() ? " attached" : ""));
    });
    Press(FindButton(box->buttonRow, "Cancel"));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "32 scene modal attached");
    EXPECT_FALSE(OnModalStack(box.Get()));
    EXPECT_EQ(box->GetParent(), nullptr) << "leaving the modal stack detaches the box";
    Drain();
    EXPECT_EQ(box->counts.strong, 1) << "the queued deletion released the tree's reference";
}

TEST_F(MessageBoxes, EveryButtonReportsItsOwnFlag)
{
    for (int32_t flag : {0x01, 0x02, 0x04, 0x08, 0x10, 0x20}) {
        MessageBox* box = Show(new MessageBox(0x3f));
        // No button carries -1, so a delegate that was not called cannot pass for a result.
        int32_t result = -1;
        box->OnResult = Delegate<void(int32_t)>::FromLambda([&](int32_t f) { result = f; });
        Button* button = nullptr;
        // Finds the button by the flag stored in its userValue, independent of its caption.
        for (Button* b : RowButtons(box->buttonRow))
            if (b->userValue == flag)
                button = b;
        Press(button);
        EXPECT_EQ(result, flag);
        // Runs the queued deletion before the next box is shown; the child count after the loop
        // confirms that none was left behind.
        Drain();
    }
    EXPECT_EQ(gui->GetRoot()->GetChildCount(), 0);
}

TEST_F(MessageBoxes, SecondSetButtonsReplacesTheFirst)
{
    RefPtr<MessageBox> box = new MessageBox(0x10);
    EXPECT_EQ(box->SetButtons(0x05), box.Get());
    EXPECT_EQ(Captions(box->buttonRow), "Yes,No");
    // 0x28 is 0x08 + 0x20. The old buttons and spacers must both go, or the child count would be
    // above four.
    box->SetButtons(0x28);
    EXPECT_EQ(Captions(box->buttonRow), "No to all,Cancel");
    EXPECT_EQ(box->buttonRow->GetChildCount(), 4) << "two buttons between two spacers";
}

TEST_F(MessageBoxes, OverridesRemapsAndPrefixesApplyToTheirFlagOnly)
{
    // Starts without buttons because the overrides have to be in place when SetButtons builds the
    // row.
    RefPtr<MessageBox> box = new MessageBox(0);
    box->captionOverrides.ValueAt(box->captionOverrides.FindOrAdd(0x10)) = S("Fine");
    box->captionOverrides.ValueAt(box->captionOverrides.FindOrAdd(0x01)) = S("Sure");  // bit not set below
    Array<MessageBoxRemap>& remaps = box->elementRemaps.ValueAt(box->elementRemaps.FindOrAdd(0x20));
    remaps.Add(MessageBoxRemap{S("button"), S("button_red")});
    box->elementPrefixes.ValueAt(box->elementPrefixes.FindOrAdd(0x20)) = S("warn_");
    // 0x34 is 0x04 + 0x10 + 0x20. The entry for 0x01 stays unused, since that bit is not set.
    box->SetButtons(0x34);
    EXPECT_EQ(Captions(box->buttonRow), "No,Fine,Cancel");
    Button* cancel = FindButton(box->buttonRow, "Cancel");
    Button* fine = FindButton(box->buttonRow, "Fine");
    ASSERT_NE(cancel, nullptr);
    ASSERT_NE(fine, nullptr);
    // The remap comes first and the prefix goes in front of its result: button, button_red,
    // warn_button_red. The remap needs the whole name to match, so button_over gets only the
    // prefix.
    EXPECT_STREQ(cancel->ResolveElementName(S("button")).CStr(), "warn_button_red");
    EXPECT_STREQ(cancel->ResolveElementName(S("button_over")).CStr(), "warn_button_over");
    EXPECT_STREQ(fine->ResolveElementName(S("button")).CStr(), "button");
}

class ProgressDialogs : public MessageBoxes {};

TEST_F(ProgressDialogs, AbortTakesTheDialogOffTheStackButKeepsIt)
{
    RefPtr<ProgressDialog> dialog = Show(new ProgressDialog(1));
    EXPECT_EQ(Captions(dialog->buttonRow), "Abort");
    // Without this flag, leaving the modal stack does not queue a deletion, so the dialog is still
    // under the root after Drain, unlike a message box.
    EXPECT_EQ(dialog->flags & kWidgetDeleteOnModalClose, 0u);
    std::vector<int32_t> results;
    dialog->OnResult = Delegate<void(int32_t)>::FromLambda([&](int32_t flag) { results.push_back(flag); });
    Press(FindButton(dialog->buttonRow, "Abort"));
    EXPECT_EQ(results, std::vector<int32_t>{1});
    EXPECT_FALSE(OnModalStack(dialog.Get()));
    Drain();
    EXPECT_EQ(dialog->GetParent(), gui->GetRoot()) << "the owner hides it; it is not deleted";
}

TEST_F(ProgressDialogs, ButtonsAndTheTwoBars)
{
    RefPtr<ProgressDialog> plain = new ProgressDialog(0);
    EXPECT_EQ(Captions(plain->buttonRow), "");
    RefPtr<ProgressDialog> dialog = new ProgressDialog(0);
    dialog->captionOverrides.ValueAt(dialog->captionOverrides.FindOrAdd(1)) = S("Stop");
    // Of the eight bits set, only bit 1 yields a button here, and its caption override is stored
    // under the same value.
    dialog->SetButtons(0xff);
    EXPECT_EQ(Captions(dialog->buttonRow), "Stop");

    // The mask picks the bars to change: 1 the first, 2 the second, 3 both. The next call passes
    // 99 for the second bar with mask 1, so that value is ignored.
    dialog->SetProgress(40.0f, 70.0f, 3);
    dialog->SetProgress(50.0f, 99.0f, 1);
    EXPECT_EQ(dialog->firstBar->value, 50.0f);
    EXPECT_EQ(dialog->secondBar->value, 70.0f) << "mask 1 leaves the second bar";
    dialog->SetProgress(0.0f, 20.0f, 2);
    EXPECT_EQ(dialog->firstBar->value, 50.0f);
    EXPECT_EQ(dialog->secondBar->value, 20.0f);
    dialog->SetRedrawInterval(0.1f);
    EXPECT_EQ(dialog->firstBar->redrawInterval, 0.1f);
    EXPECT_EQ(dialog->secondBar->redrawInterval, 0.1f);
}

TEST_F(ProgressDialogs, BarsLieInTwentyPixelRowsAboveTheButtons)
{
    ProgressDialog* dialog = Show(new ProgressDialog(1));
    Image::Rect first = dialog->firstBar->GetScreenRect(), second = dialog->secondBar->GetScreenRect();
    Image::Rect buttons = dialog->buttonRow->GetScreenRect();
    EXPECT_EQ(dialog->firstBar->GetParent()->rect.height, 20);
    EXPECT_LT(first.y, second.y);
    EXPECT_LT(second.y, buttons.y);
    EXPECT_GT(first.width, 300);
}
