// The one-line edit field without OpenGL: typing, word-grouped undo, the
// clipboard through a fake hook, Escape and Enter, masked and read-only
// fields, code points beyond 16 bits.
#include "Gui/Edit.h"
#include "Gui/TextWordBoundary.h"
#include "tests/Gui/GuiHarness.h"

#include <gtest/gtest.h>

#include <string>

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
