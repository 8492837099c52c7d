// The one-line edit field without OpenGL: typing, word-grouped undo, the
// clipboard through a fake hook, Escape and Enter, masked and read-only
// fields, code points beyond 16 bits; with the GUI font, the mouse,
// drawing and horizontal scrolling.
#include "Core/IO/MemoryStream.h"
#include "Gui/Edit.h"
#include "Gui/TextWordBoundary.h"
#include "Image/Font.h"
#include "Render/Font.h"
#include "tests/Gui/GuiHarness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

class EditField : public GuiHarness {
protected:
    void SetUp() override
    {
        GuiHarness::SetUp();
        edit = new Edit();
        edit->rect = Image::Rect{10, 10, 200, 24};
        gui->GetRoot()->AddChild(edit, 0.0f, -1);
        gui->getClipboardHook = Delegate<String()>::FromLambda([this]() { return String::StringFromCStr(clipboard.c_str()); });
        gui->setClipboardHook = Delegate<bool(const String&)>::FromLambda([this](const String& t) {
            clipboard = t.CStr();
            return true;
        });
        edit->OnChange = Delegate<void(Edit*)>::FromLambda([this](Edit*) { events += "change "; });
        edit->OnCancel = Delegate<void(Edit*)>::FromLambda([this](Edit*) { events += "cancel "; });
        edit->OnAccept = Delegate<void(Edit*)>::FromLambda([this](Edit*) { events += "accept "; });
    }
    void Type(const char* s)
    {
        for (; *s; s++)
            edit->OnChar(*s);
    }
    void Ctrl(int32_t key)
    {
        PressKey(2);
        edit->OnKey(key, true);
        ReleaseKey(2);
    }
    std::string Text() const { return edit->text.CStr(); }
    Edit* edit = nullptr;
    std::string clipboard;
    std::string events;
};

TEST_F(EditField, UndoGroupsTypingByWord)
{
    Type("ab cd");
    EXPECT_EQ(Text(), "ab cd");
    Ctrl(90);
    EXPECT_EQ(Text(), "ab ");
    Ctrl(90);
    EXPECT_EQ(Text(), "ab");
    Ctrl(90);
    EXPECT_EQ(Text(), "");
    Ctrl(89);
    EXPECT_EQ(Text(), "ab");
}

TEST_F(EditField, ClipboardCopyPasteCut)
{
    Type("hello");
    edit->selectionStart = 1;
    edit->selectionEnd = 3;
    Ctrl(67);
    EXPECT_EQ(clipboard, "el");
    Ctrl(88);
    EXPECT_EQ(Text(), "hlo");
    Ctrl(88);  // nothing selected: no change
    EXPECT_EQ(Text(), "hlo");
    clipboard = "XY";
    edit->cursor = 3;
    Ctrl(86);
    EXPECT_EQ(Text(), "hloXY");
    edit->SetMasked(true);
    clipboard = "zz";
    Ctrl(86);
    EXPECT_EQ(Text(), "hloXY");
    edit->selectionStart = 0;
    edit->selectionEnd = 2;
    Ctrl(67);
    EXPECT_EQ(clipboard, "zz");
}

TEST_F(EditField, CutKeepsTheTextTheClipboardRefused)
{
    gui->setClipboardHook = Delegate<bool(const String&)>::FromLambda([](const String&) { return false; });
    Type("hello");
    edit->selectionStart = 1;
    edit->selectionEnd = 3;
    Ctrl(88);
    EXPECT_EQ(Text(), "hello");
    // A masked field never offers its text, and cuts all the same.
    edit->SetMasked(true);
    Ctrl(88);
    EXPECT_EQ(Text(), "hlo");
}

TEST_F(EditField, CtrlASelectsAllAndTypingReplacesIt)
{
    Type("hello");
    edit->cursor = 2;
    app->skipNextChar = false;
    Ctrl(65);
    EXPECT_EQ(edit->selectionStart, 0);
    EXPECT_EQ(edit->selectionEnd, 5);
    EXPECT_EQ(edit->cursor, 5);
    EXPECT_TRUE(app->skipNextChar) << "the A typed with Control is dropped";
    Type("x");
    EXPECT_EQ(Text(), "x");
}

TEST_F(EditField, BackspaceAndDeleteAtEnds)
{
    Type("abc");
    edit->cursor = 0;
    edit->selectionStart = 0;
    edit->selectionEnd = 2;
    edit->OnChar(8);
    EXPECT_EQ(Text(), "abc");
    edit->selectionStart = edit->selectionEnd = 0;
    edit->cursor = 3;
    edit->Clear(false);
    edit->OnKey(99, true);
    EXPECT_EQ(Text(), "abc");
    EXPECT_FALSE(edit->CanUndo());
    edit->OnChar(8);
    EXPECT_EQ(Text(), "ab");
}

TEST_F(EditField, EscapeRestoresCommittedText)
{
    edit->SetText(String::StringFromCStr("keep"));
    events.clear();
    Type("xy");
    events.clear();
    edit->OnChar(27);
    EXPECT_EQ(Text(), "keep");
    EXPECT_EQ(events, "change cancel ");
    EXPECT_FALSE(edit->CanUndo());
}

TEST_F(EditField, ReadOnlyIgnoresInput)
{
    edit->flags |= kWidgetReadOnly;
    Type("ab");
    edit->OnKey(99, true);
    EXPECT_EQ(Text(), "");
}

TEST_F(EditField, WideCodePointsStayWhole)
{
    edit->OnChar(0x1F600);
    edit->OnChar(0xE9);
    edit->OnChar(0x110000);
    EXPECT_EQ(Text(), "\xF0\x9F\x98\x80\xC3\xA9");
    EXPECT_EQ(edit->cursor, 2);
    edit->OnChar(8);
    EXPECT_EQ(Text(), "\xF0\x9F\x98\x80");
    Ctrl(90);
    EXPECT_EQ(Text(), "\xF0\x9F\x98\x80\xC3\xA9");
}

TEST_F(EditField, WordBoundaries)
{
    const String t = String::StringFromCStr("foo bar,baz");
    EXPECT_EQ(TextWordBoundary(t, 0, 1), 4);
    EXPECT_EQ(TextWordBoundary(t, 4, 1), 7);
    EXPECT_EQ(TextWordBoundary(t, 11, -1), 8);
    EXPECT_EQ(TextWordBoundary(t, 4, -1), 0);
    // Columns count characters; "é" and "😀" are word characters.
    const String wide = String::StringFromCStr("a\xC3\xA9\xF0\x9F\x98\x80 -- x");
    const struct {
        int32_t column, direction, expected;
    } cases[] = {{0, 1, 4}, {4, 1, 7}, {7, 1, 8}, {8, 1, 8}, {99, 1, 8}, {8, -1, 7},
                 {7, -1, 4}, {4, -1, 0}, {-3, -1, 0}, {99, -1, 7}, {-3, 1, 4}};
    for (const auto& c : cases)
        EXPECT_EQ(TextWordBoundary(wide, c.column, c.direction), c.expected) << c.column << " " << c.direction;
}

// The field drawn with the shipped GUI font: the character positions of the
// last Draw place the cursor under the mouse, drags select, a second press
// on the same place within half a second selects the word, and the drawn
// selection, caret, masked text and horizontal scroll follow the text's
// measured widths. The first click focuses the field and keeps select-all.
class EditDrawn : public EditField {
protected:
    void SetUp() override
    {
        EditField::SetUp();
        std::ifstream in(std::string(TEST_DATA_DIR) + "/../../data/gui/Skin.default/Fonts/sexy16.fnt", std::ios::binary);
        fontBytes.assign(std::istreambuf_iterator<char>(in), {});
        ASSERT_FALSE(fontBytes.empty());
        MemoryStream stream(fontBytes.data(), int32_t(fontBytes.size()));
        glyphs = new Image::Font();
        ASSERT_TRUE(glyphs->Load(&stream));
        font = new Font();
        ASSERT_TRUE(font->Init(glyphs.Get(), &device, 0));
        gui->defaultFont = font.Get();
    }
    void TearDown() override
    {
        gui->defaultFont = nullptr;
        EditField::TearDown();
        font = nullptr;
    }
    void Draw()
    {
        Restart();
        edit->Draw(cb.Get());
    }
    // Focuses the field with a click, as a user would, and draws it.
    void FocusAndDraw(const char* text)
    {
        edit->SetText(String::StringFromCStr(text));
        Click(edit->rect.x + 2, edit->rect.y + 5);
        ASSERT_TRUE(edit->HasFocus());
        Draw();
    }
    // The left edge of the first `chars` characters' successor.
    int32_t Width(const char* text, int32_t chars) const
    {
        const String s = String::StringFromCStr(text);
        const int32_t offset = s.ByteOffsetOfChar(chars);
        const int32_t next = offset < s.Length() ? s.GetCodePointAt(offset) : -1;
        return font->MeasureText(StringView::StringViewChars(text, offset), 1.0f, next);
    }
    void Press(int32_t x) { Send(MousePosition(x, edit->rect.y + 5)); Send(MouseButton(1, true)); }
    void Release() { Send(MouseButton(1, false)); }
    void ClickAt(int32_t x) { Press(x); Release(); }
    // Staged quads of one colour, as {x, y, w, h}.
    std::vector<Image::Rect> QuadsOf(uint32_t color) const
    {
        std::vector<Image::Rect> out;
        for (int32_t q = 0; q + 4 <= cb->usedVertices; q += 4) {
            const CommandVertex a = StagedVertex(*cb, q), c = StagedVertex(*cb, q + 2);
            if (a.color == color)
                out.push_back(Image::Rect{int32_t(a.x), int32_t(a.y), int32_t(c.x - a.x), int32_t(c.y - a.y)});
        }
        return out;
    }

    std::string fontBytes;
    RefPtr<Image::Font> glyphs;
    RefPtr<Font> font;
};

// Before the first Draw there are no character positions: the cursor goes
// to 0 wherever the click lands.
TEST_F(EditDrawn, ClickBeforeTheFirstDrawPutsTheCursorAtZero)
{
    edit->SetText(String::StringFromCStr("hello"));
    edit->SetFocus();
    ClickAt(edit->rect.x + edit->rect.width - 3);
    EXPECT_EQ(edit->cursor, 0);
    EXPECT_FALSE(edit->HasSelection());
    Draw();
    ClickAt(edit->rect.x + edit->rect.width - 3);
    EXPECT_EQ(edit->cursor, 5);
}

TEST_F(EditDrawn, FocusingClickKeepsSelectAllAndTheNextPlacesTheCursor)
{
    FocusAndDraw("abc");
    EXPECT_EQ(edit->selectionStart, 0);
    EXPECT_EQ(edit->selectionEnd, 3);
    gui->Update(1.0f);  // past the double-click time
    ClickAt(edit->rect.x + 4 + Width("abc", 1) + 1);
    EXPECT_EQ(edit->cursor, 1);
    EXPECT_FALSE(edit->HasSelection());
}

TEST_F(EditDrawn, ClickPositions)
{
    const char* text = "Wi\xC3\xA9ld W";  // "Wiéld W": wide, narrow and two-byte characters
    FocusAndDraw(text);
    const int32_t x0 = edit->rect.x + 4;  // left inset 2, then 2 more
    ASSERT_EQ(edit->charX.Count(), 8);
    for (int32_t i = 0; i <= 7; i++)
        EXPECT_EQ(edit->charX[i], x0 + Width(text, i)) << i;
    struct Case {
        int32_t x;
        int32_t cursor;
    };
    std::vector<Case> cases = {{edit->rect.x, 0}, {edit->rect.x + 1, 0}, {edit->rect.x + 190, 7}};
    for (int32_t i = 0; i < 7; i++) {
        const int32_t left = x0 + Width(text, i), right = x0 + Width(text, i + 1);
        const int32_t mid = (left + right) / 2;
        cases.push_back({left + (mid > left + 1 ? 1 : 0), i});  // left half: before the character
        cases.push_back({mid, i + 1});                           // from the midpoint on: after it
    }
    for (const Case& c : cases) {
        gui->Update(1.0f);
        ClickAt(c.x);
        EXPECT_EQ(edit->cursor, c.cursor) << "x " << c.x;
    }
}

TEST_F(EditDrawn, DragSelects)
{
    const char* text = "abcdef";
    FocusAndDraw(text);
    const int32_t x0 = edit->rect.x + 4;
    Press(x0 + Width(text, 1) + 1);
    Send(MousePosition(x0 + Width(text, 4) + 1, edit->rect.y + 5));
    EXPECT_EQ(edit->selectionStart, 1);
    EXPECT_EQ(edit->selectionEnd, 4);
    EXPECT_EQ(edit->cursor, 4);
    Send(MousePosition(edit->rect.x - 30, edit->rect.y + 50));  // outside, still captured
    EXPECT_EQ(edit->selectionStart, 0);
    EXPECT_EQ(edit->selectionEnd, 1);
    EXPECT_EQ(edit->cursor, 0);
    Release();
    Send(MousePosition(x0 + Width(text, 6), edit->rect.y + 5));
    EXPECT_EQ(edit->selectionEnd, 1) << "no drag after the release";
    Ctrl(67);
    EXPECT_EQ(clipboard, "a");
}

TEST_F(EditDrawn, DoubleClickSelectsTheWord)
{
    const char* text = "foo_bar, baz";
    FocusAndDraw(text);
    const int32_t x0 = edit->rect.x + 4;
    gui->Update(1.0f);
    ClickAt(x0 + Width(text, 5) + 1);
    ClickAt(x0 + Width(text, 5) + 1);
    EXPECT_EQ(edit->selectionStart, 0);
    EXPECT_EQ(edit->selectionEnd, 7);
    EXPECT_EQ(edit->cursor, 7);

    // Too slow: the second press starts over.
    gui->Update(1.0f);
    ClickAt(x0 + Width(text, 10) + 1);
    gui->Update(0.6f);
    ClickAt(x0 + Width(text, 10) + 1);
    EXPECT_FALSE(edit->HasSelection());
    // Elsewhere: the timer stops, and the next press starts it again.
    gui->Update(1.0f);
    ClickAt(x0 + Width(text, 10) + 1);
    ClickAt(x0 + Width(text, 2) + 1);
    EXPECT_FALSE(edit->HasSelection());
    ClickAt(x0 + Width(text, 2) + 1);
    EXPECT_FALSE(edit->HasSelection());
    ClickAt(x0 + Width(text, 2) + 1);
    EXPECT_EQ(edit->selectionEnd, 7);
    // On the space, the word after it.
    gui->Update(1.0f);
    ClickAt(x0 + Width(text, 8) + 1);
    ClickAt(x0 + Width(text, 8) + 1);
    EXPECT_EQ(edit->selectionStart, 9);
    EXPECT_EQ(edit->selectionEnd, 12);
}

TEST_F(EditDrawn, SelectionAndCaretAreDrawnAtTheMeasuredPlaces)
{
    const char* text = "abcdef";
    FocusAndDraw(text);
    const EditStyle& style = gui->styles.edit[0];
    const int32_t x0 = edit->rect.x + 4, top = edit->rect.y + 2, inner = edit->rect.height - 4;
    edit->selectionStart = 1;
    edit->selectionEnd = 3;
    edit->cursor = 3;
    edit->caretVisible = true;
    Draw();
    const std::vector<Image::Rect> selection = QuadsOf(style.selectionColor);
    ASSERT_EQ(selection.size(), 1u);
    EXPECT_EQ(selection[0].x, x0 + Width(text, 1));
    EXPECT_EQ(selection[0].y, top);
    EXPECT_EQ(selection[0].width, Width(text, 3) - Width(text, 1));
    EXPECT_EQ(selection[0].height, inner);
    std::vector<Image::Rect> caret;
    for (const Image::Rect& r : QuadsOf(0xFFFFFFFFu))
        if (r.width == 1 && r.height == inner)
            caret.push_back(r);
    ASSERT_EQ(caret.size(), 1u);
    EXPECT_EQ(caret[0].x, x0 + Width(text, 3));

    edit->caretVisible = false;
    edit->selectionStart = edit->selectionEnd = 0;
    Draw();
    EXPECT_TRUE(QuadsOf(style.selectionColor).empty());
    for (const Image::Rect& r : QuadsOf(0xFFFFFFFFu))
        EXPECT_FALSE(r.width == 1 && r.height == inner) << "no caret while hidden";
}

TEST_F(EditDrawn, MaskedTextIsDrawnAsAsterisks)
{
    FocusAndDraw("Wm!");
    edit->SetMasked(true);
    Draw();
    ASSERT_EQ(edit->charX.Count(), 4);
    for (int32_t i = 0; i <= 3; i++)
        EXPECT_EQ(edit->charX[i] - edit->charX[0], Width("***", i)) << i;
    EXPECT_NE(Width("***", 3), Width("Wm!", 3));
}

// The caret stays inside the field: scrolling right leaves it 5 pixels
// inside the right edge; scrolling left leaves one "W" of text before it.
TEST_F(EditDrawn, ScrollKeepsTheCaretVisibleWithOneWLeftOfIt)
{
    edit->rect.width = 80;
    const char* text = "the quick brown fox jumps over the lazy dog";
    FocusAndDraw(text);
    const int32_t count = 43, wW = font->MeasureText("W", 1.0f, -1);
    ASSERT_GT(Width(text, count), 80);
    edit->selectionStart = edit->selectionEnd = 0;
    edit->cursor = count;
    Draw();
    EXPECT_EQ(edit->scroll, 8 + 1 + Width(text, count) - 80);
    EXPECT_EQ(edit->charX[count], edit->rect.x + 80 - 5);

    // The last character left of the visible part that is more than a "W"
    // from the start.
    int32_t hidden = count;
    while (hidden > 0 && Width(text, hidden) - edit->scroll >= 8)
        hidden--;
    ASSERT_GT(Width(text, hidden), wW);
    edit->cursor = hidden;
    Draw();
    EXPECT_EQ(edit->scroll, Width(text, hidden) - wW);
    EXPECT_EQ(edit->charX[hidden], edit->rect.x + 4 + wW);

    edit->cursor = 1;  // near the start: no negative scroll
    Draw();
    EXPECT_EQ(edit->scroll, 0);
    EXPECT_EQ(edit->charX[0], edit->rect.x + 4);

    edit->SetText(String::StringFromCStr("short"));
    edit->scroll = 30;
    Draw();
    EXPECT_EQ(edit->scroll, 0) << "text that fits never scrolls";
}
