// The find and replace dialog and the go-to-line dialog without OpenGL: the
// options bound to the request, what Enter, Escape and the buttons hand to
// the receiver, the regular-expression check, unescaping, and reading the
// line number.
#include "Core/Lex/Regex.h"
#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/CheckBox.h"
#include "Gui/Edit.h"
#include "Gui/FindDialog.h"
#include "Gui/GotoLineDialog.h"
#include "Gui/Label.h"
#include "tests/Gui/GuiHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

static String S(const char* text) { return String::StringFromCStr(text); }

// What one OnFind delivered.
struct Received {
    // The texts are copied out during the callback, because the receiver gets a pointer to a
    // request that the dialog goes on using for later searches.
    std::string find, replace;
    FindRequest flags;
};

// Holds one dialog that can be shown, closed and shown again, and collects each request it hands
// out. Tests read the dialog's own fields for its state and the received entries for what the
// owner would see.
class FindDialogs : public GuiHarness {
protected:
    void SetUp() override
    {
        GuiHarness::SetUp();
        dialog = new FindDialog();
        dialog->OnFind = Delegate<void(FindRequest*)>::FromLambda([this](FindRequest* r) {
            received.push_back(Received{r->findText.CStr(), r->replaceText.CStr(), *r});
        });
    }
    // Lets go of the dialog while the GUI still exists. As a member it would otherwise outlive the
    // base TearDown and be destroyed after it.
    void TearDown() override
    {
        dialog = nullptr;
        GuiHarness::TearDown();
    }
    // As the owner does: into the root, placed and sized, then shown.
    void Show()
    {
        // Closing takes the dialog out of the tree, so it has to be added again on each showing,
        // not just the first.
        gui->GetRoot()->AddChild(dialog.Get(), 0.0f, -1);
        dialog->SetSize(380, 260);
        dialog->SetPosition(10, 10);
        dialog->ShowModal();
    }
    void ClickWidget(Widget* widget)
    {
        // Clicks the middle of the widget's screen rectangle, so the dialog must have been shown.
        // The assertion in this void helper ends the helper and not the calling test, but it
        // prevents a click at a meaningless position.
        Image::Rect r = widget->GetScreenRect();
        ASSERT_GT(r.width, 0) << "not laid out";
        Click(r.x + r.width / 2, r.y + r.height / 2);
    }
    void Type(const char* text)
    {
        // The cast keeps bytes above 127 positive where char is signed, so the character code does
        // not turn negative.
        for (const char* p = text; *p; p++)
            Send(CharEvent(uint8_t(*p)));
    }
    // Both halves matter, because closing removes the dialog from the root and hides it as well.
    bool OnScreen() const { return dialog->GetParent() == gui->GetRoot() && dialog->IsVisible(); }

    RefPtr<FindDialog> dialog;
    std::vector<Received> received;
};

TEST_F(FindDialogs, StartsInFindModeWithTheFilterControlsHidden)
{
    EXPECT_STREQ(dialog->titleBar->title.CStr(), "Find text:");
    EXPECT_EQ(dialog->style, uint32_t(kDialogResizable | kDialogMovable));
    // The dialog is used again after closing, so the flag that deletes a widget when its modal
    // state ends must be clear.
    EXPECT_EQ(dialog->flags & kWidgetDeleteOnModalClose, 0u);
    EXPECT_FALSE(dialog->replaceRow->IsVisible());
    EXPECT_STREQ(dialog->actionButton->text.CStr(), "Count");
    EXPECT_FALSE(dialog->filterButton->IsVisible());
    EXPECT_FALSE(dialog->invertFilterBox->IsVisible());
    EXPECT_FALSE(dialog->findEdit->commitOnFocusLoss);
    EXPECT_FALSE(dialog->replaceEdit->commitOnFocusLoss);
    EXPECT_EQ(dialog->statusLabel->color, 0xff202080u);

    // One call changes three things that must agree: the replace row, the caption of the shared
    // action button, and the mode in the request that the receiver reads.
    dialog->SetReplaceMode(true);
    EXPECT_TRUE(dialog->replaceRow->IsVisible());
    EXPECT_STREQ(dialog->actionButton->text.CStr(), "Replace all");
    EXPECT_EQ(dialog->request.replaceMode, 1);
}

TEST_F(FindDialogs, OptionBoxesCopyTheirStateIntoTheRequest)
{
    // The invert box is hidden by default and could not be clicked without this.
    dialog->ShowFilterControls(true);
    Show();
    struct Case {
        CheckBox* box;
        uint8_t* byte;
    };
    // A reference to the dialog's live request, so the byte pointers below see each click at once.
    FindRequest& r = dialog->request;
    const Case cases[] = {{dialog->matchCaseBox, &r.matchCase},       {dialog->wholeWordBox, &r.wholeWord},
                          {dialog->regexBox, &r.regularExpression},   {dialog->escapeBox, &r.escapeSequences},
                          {dialog->inSelectionBox, &r.inSelection},  {dialog->invertFilterBox, &r.invertFilter}};
    for (const Case& c : cases) {
        // Each option starts at 0. After the click sets its byte to 1, the byte is put back to 0
        // and ten bytes from matchCase on are compared with the copy, so a box wired to a
        // neighbour's flag is caught. The byte is then set to 1 again, so that the second click
        // has something to clear. The comparison relies on these flags lying next to each other in
        // FindRequest.
        FindRequest before = r;
        ClickWidget(c.box);
        EXPECT_EQ(*c.byte, 1) << c.box->text.CStr();
        *c.byte = 0;
        EXPECT_EQ(std::memcmp(&before.matchCase, &r.matchCase, 10), 0) << c.box->text.CStr() << " touched another flag";
        *c.byte = 1;
        ClickWidget(c.box);
        EXPECT_EQ(*c.byte, 0) << c.box->text.CStr();
    }
    // Changing options starts no search; the receiver hears of them with the next request.
    EXPECT_TRUE(received.empty());
}

TEST_F(FindDialogs, EnterHandsTheTextsOverAndTakesTheDialogOffScreen)
{
    dialog->SetReplaceMode(true);
    Show();
    EXPECT_TRUE(dialog->findEdit->HasFocus());
    Type("needle");
    // Filled in directly, so the focus stays in the find edit and Enter is pressed there.
    dialog->replaceEdit->SetText(S("thread"));
    Send(CharEvent(13));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].find, "needle");
    EXPECT_EQ(received[0].replace, "thread");
    EXPECT_FALSE(gui->HasModal());
    EXPECT_EQ(dialog->GetParent(), nullptr);
    EXPECT_FALSE(dialog->IsVisible());
    EXPECT_EQ(gui->focusedId, 0);
    // Carries out any deletion still queued. A count of one afterwards means that the fixture's
    // reference is the last: the tree has let go and nothing was deleted.
    Drain();
    EXPECT_EQ(dialog->counts.strong, 1) << "closing never deletes the dialog";

    Show();  // reused
    EXPECT_TRUE(OnScreen());
    EXPECT_TRUE(dialog->findEdit->HasFocus());
}

TEST_F(FindDialogs, ReplaceTextIsEmptyOutsideReplaceMode)
{
    Show();
    dialog->findEdit->SetText(S("a"));
    // The replace edit keeps its "b", yet the request must carry an empty text, so that leftovers
    // from an earlier replace do not reach the receiver.
    dialog->replaceEdit->SetText(S("b"));
    Send(CharEvent(13));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].replace, "");
}

TEST_F(FindDialogs, EscapeSequencesApplyToFindOnlyWithoutRegexAndAlwaysToReplace)
{
    struct Case {
        bool regex;
        const char* find;
        const char* expectFind;
    };
    // In plain mode the two characters backslash and t become one tab. In regular-expression mode
    // they pass unchanged, as the engine reads such escapes itself. The replacement is unescaped
    // in both rounds, so "x\ny" arrives with a line break.
    for (const Case& c : {Case{false, "a\\tb", "a\tb"}, {true, "a\\tb", "a\\tb"}}) {
        received.clear();
        dialog->SetReplaceMode(true);
        // Request and box are set as a pair, so they agree without a click.
        dialog->request.escapeSequences = 1;
        dialog->escapeBox->SetChecked(true);
        dialog->request.regularExpression = c.regex;
        dialog->regexBox->SetChecked(c.regex);
        Show();
        dialog->findEdit->SetText(S(c.find));
        dialog->replaceEdit->SetText(S("x\\ny"));
        Send(CharEvent(13));
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].find, c.expectFind) << c.regex;
        EXPECT_EQ(received[0].replace, "x\ny") << c.regex;
    }
}

TEST_F(FindDialogs, EscapeKeyCancelsWithAnEmptyFindText)
{
    Show();
    dialog->findEdit->SetText(S("kept"));
    // Cancelling still calls the receiver once, with an empty find text in place of "kept". A
    // receiver must therefore take an empty text as a cancel and not as a search.
    Send(CharEvent(27));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].find, "");
    EXPECT_FALSE(OnScreen());
    EXPECT_FALSE(gui->HasModal());
}

TEST_F(FindDialogs, AnInvalidPatternShowsTheEngineErrorAndKeepsTheDialogOpen)
{
    // The expected message comes from the engine itself, so the test does not depend on its
    // wording. Should the engine give no text, the size check further down fails.
    Regex oracle;
    ASSERT_FALSE(oracle.Compile(StringView(S("(")), ""));
    const char* engineText = oracle.TakeError();
    const std::string expected = std::string("regex error: ") + (engineText ? engineText : "");

    dialog->request.regularExpression = 1;
    dialog->regexBox->SetChecked(true);
    Show();
    dialog->findEdit->SetText(S("("));
    Send(CharEvent(13));
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(std::string(dialog->statusLabel->text.CStr()), expected);
    EXPECT_GT(expected.size(), std::string("regex error: ").size()) << "the engine names the fault";
    EXPECT_TRUE(OnScreen());
    EXPECT_TRUE(gui->HasModal());

    // The same open dialog accepts a corrected pattern, so the error has not blocked it.
    dialog->findEdit->SetText(S("(a)"));
    Send(CharEvent(13));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].find, "(a)");
    Show();
    EXPECT_STREQ(dialog->statusLabel->text.CStr(), "") << "showing empties the status line";
}

TEST_F(FindDialogs, CountAndFilterAreOneShotButReplaceAllStays)
{
    dialog->ShowFilterControls(true);
    Show();
    dialog->findEdit->SetText(S("x"));
    ClickWidget(dialog->actionButton);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].flags.count, 1);
    EXPECT_EQ(received[0].flags.filter, 0);
    EXPECT_EQ(received[0].flags.replaceAll, 0);

    Show();
    // The count flag was 1 in the request just received and is 0 once the dialog is shown again.
    // Without that reset, the press on the filter button would ask for a count as well.
    EXPECT_EQ(dialog->request.count, 0);
    ClickWidget(dialog->filterButton);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].flags.filter, 1);
    EXPECT_EQ(received[1].flags.count, 0);

    dialog->SetReplaceMode(true);
    Show();
    EXPECT_EQ(dialog->request.filter, 0);
    // The button that counted before now replaces all, because its meaning follows the replace
    // mode.
    ClickWidget(dialog->actionButton);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[2].flags.replaceAll, 1);
    EXPECT_EQ(received[2].flags.count, 0);
    Show();
    EXPECT_EQ(dialog->request.replaceAll, 1) << "resetting replace-all is the receiver's business";
}

TEST_F(FindDialogs, FilterControlsShowOnlyOutsideReplaceMode)
{
    dialog->SetReplaceMode(true);
    dialog->ShowFilterControls(true);
    EXPECT_FALSE(dialog->filterButton->IsVisible());
    EXPECT_FALSE(dialog->invertFilterBox->IsVisible());
    // The controls are asked for again after leaving replace mode, since the earlier request had
    // no visible effect.
    dialog->SetReplaceMode(false);
    dialog->ShowFilterControls(true);
    EXPECT_TRUE(dialog->filterButton->IsVisible());
    EXPECT_TRUE(dialog->invertFilterBox->IsVisible());
    dialog->ShowFilterControls(false);
    EXPECT_FALSE(dialog->filterButton->IsVisible());
}

TEST_F(FindDialogs, TabMovesToTheReplaceEditOnlyInReplaceMode)
{
    Show();
    Send(CharEvent(9));
    EXPECT_TRUE(dialog->findEdit->HasFocus());
    // Closes the dialog before the mode changes, so that Show can add it to the root again.
    Send(CharEvent(27));
    dialog->SetReplaceMode(true);
    Show();
    Send(CharEvent(9));
    EXPECT_TRUE(dialog->replaceEdit->HasFocus());
}

TEST_F(FindDialogs, SetInSelectionSetsBoxAndRequestQuietly)
{
    int32_t changes = 0;
    // The counter takes the place of the box's handler. With no change reported, the request can
    // have got its value from SetInSelection alone, which must write both places itself.
    dialog->inSelectionBox->OnChange = Delegate<void(CheckBox*, bool)>::FromLambda([&](CheckBox*, bool) { changes++; });
    dialog->SetInSelection(true);
    EXPECT_TRUE(dialog->inSelectionBox->checked);
    EXPECT_EQ(dialog->request.inSelection, 1);
    dialog->SetInSelection(false);
    EXPECT_FALSE(dialog->inSelectionBox->checked);
    EXPECT_EQ(dialog->request.inSelection, 0);
    EXPECT_EQ(changes, 0);
}

TEST(FindDialogUnescape, Table)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // A known letter gives its control character, while another escaped character stands for
    // itself, as q does. A lone backslash at the end vanishes. Invalid UTF-8 bytes are dropped
    // even inside an escape: backslash, 0xFF, n still gives a line break. An escaped character may
    // have several bytes and stays whole. The literal "a\xff" "b" is split because b would
    // otherwise be read as a further hex digit.
    for (const Case& c : {Case{"a\\tb", "a\tb"}, {"\\a\\b\\n\\r\\t\\v", "\a\b\n\r\t\v"}, {"\\\\", "\\"},
                          {"\\q\\\"", "q\""}, {"end\\", "end"}, {"\\", ""}, {"", ""}, {"plain", "plain"},
                          {"a\xff" "b", "ab"}, {"\xc3\xa9\\\xc3\xa9", "\xc3\xa9\xc3\xa9"}, {"x\xc3", "x"},
                          {"\\\xff" "n", "\n"}, {"\xe2\x82\xac\\t", "\xe2\x82\xac\t"}})
        EXPECT_STREQ(FindDialog::Unescape(S(c.in)).CStr(), c.out) << c.in;
}

class GotoLineDialogs : public GuiHarness {};

TEST_F(GotoLineDialogs, EnterReadsASignedNumberAndFiresOnlyWhenOneWasRead)
{
    struct Case {
        const char* text;
        bool fires;
        int32_t line;
    };
    RefPtr<GotoLineDialog> dialog = new GotoLineDialog();
    EXPECT_STREQ(dialog->titleBar->title.CStr(), "Goto line:");
    EXPECT_EQ(dialog->style, uint32_t(kDialogResizable | kDialogMovable));
    // Reading stops at the first character that does not fit, so "12a" gives 12. Leading spaces
    // and a plus sign are accepted, "0x10" is read as hexadecimal 16 and "010" as octal 8. The
    // largest 32-bit value passes; one more does not fire, rather than wrap or clamp. A bare minus
    // sign has no digits and counts as no number.
    for (const Case& c : {Case{"-5", true, -5}, {"12a", true, 12}, {"abc", false, 0}, {"", false, 0},
                          {"  42", true, 42}, {"+7", true, 7}, {"0x10", true, 16}, {"010", true, 8},
                          {"2147483647", true, 2147483647}, {"2147483648", false, 0}, {"-", false, 0}}) {
        std::vector<int32_t> lines;
        // Bound anew in each round, because the handler refers to a vector that lives for one
        // round only.
        dialog->OnGoto = Delegate<void(int32_t)>::FromLambda([&](int32_t line) { lines.push_back(line); });
        gui->GetRoot()->AddChild(dialog.Get(), 0.0f, -1);
        dialog->SetSize(200, 130);
        dialog->ShowModal();
        EXPECT_TRUE(dialog->lineEdit->HasFocus());
        dialog->lineEdit->SetText(S(c.text));
        Send(CharEvent(13));
        EXPECT_EQ(lines.size(), c.fires ? 1u : 0u) << c.text;
        // EXPECT_EQ does not stop the test, so an empty vector has to be ruled out before its
        // first element is read.
        if (c.fires && !lines.empty()) {
            EXPECT_EQ(lines[0], c.line) << c.text;
        }
        EXPECT_EQ(dialog->GetParent(), nullptr) << c.text << ": closes either way";
        EXPECT_FALSE(gui->HasModal());
    }
}

TEST_F(GotoLineDialogs, EscapeClosesWithoutGoing)
{
    RefPtr<GotoLineDialog> dialog = new GotoLineDialog();
    int32_t fired = 0;
    dialog->OnGoto = Delegate<void(int32_t)>::FromLambda([&](int32_t) { fired++; });
    gui->GetRoot()->AddChild(dialog.Get(), 0.0f, -1);
    dialog->ShowModal();
    // A valid number, so nothing but the Escape key can be the reason that OnGoto stays silent.
    // Unlike the find dialog, this one does not report a cancel.
    dialog->lineEdit->SetText(S("3"));
    Send(CharEvent(27));
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(dialog->GetParent(), nullptr);
    EXPECT_FALSE(dialog->IsVisible());
}
