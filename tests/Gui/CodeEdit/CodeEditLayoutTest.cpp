// Geometry of the code editor without a GUI context: the stored start
// metrics (8-pixel characters and lines) and 2-pixel insets.
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/ScrollBar.h"

#include <gtest/gtest.h>

#include <string>

namespace {

String S(const char* text)
{
    return String::StringFromCStr(text);
}

RefPtr<CodeEdit> MakeEdit(const std::string& text, int32_t width, int32_t height)
{
    RefPtr<CodeEdit> edit = new CodeEdit();
    edit->rect = Image::Rect{0, 0, width, height};
    edit->SetText(S(text.c_str()));
    return edit;
}

std::string Lines(int32_t count)
{
    std::string text;
    for (int32_t i = 0; i < count; i++)
        text += (i ? "\nline " : "line ") + std::to_string(i + 1);
    return text;
}

} // namespace

TEST(CodeEditLayout, ColumnToVisualExpandsTabs)
{
    struct Case { const char* line; int32_t tab; int32_t column; int32_t visual; };
    for (const Case& c : { Case{"abcde\tx", 4, 5, 5}, {"abcde\tx", 4, 6, 8}, {"abcde\tx", 4, 7, 9},
                           {"abcde\tx", 4, 9, 11}, {"\t\tx", 4, 2, 8}, {"\t\tx", 3, 2, 6},
                           {"ab\tc", 8, 3, 8}, {"\xc3\xa4\tz", 4, 2, 4}, {"", 4, 3, 3} }) {
        RefPtr<CodeEdit> edit = MakeEdit(c.line, 200, 100);
        edit->SetTabSize(c.tab);
        EXPECT_EQ(edit->ColumnToVisual(0, c.column), c.visual) << c.line << " tab " << c.tab << " col " << c.column;
    }
    RefPtr<CodeEdit> edit = MakeEdit("a\tb", 200, 100);
    EXPECT_EQ(edit->ColumnToVisual(5, 7), 7) << "outside the document the column is returned";
    EXPECT_EQ(edit->ColumnToVisual(-1, 2), 2);
}

TEST(CodeEditLayout, VisualCacheFollowsTabSizeAndEdits)
{
    RefPtr<CodeEdit> edit = MakeEdit("\tx\n\t\ty", 200, 100);
    EXPECT_EQ(edit->ColumnToVisual(0, 1), 4);
    EXPECT_EQ(edit->ColumnToVisual(1, 2), 8);
    edit->SetTabSize(2);
    EXPECT_EQ(edit->ColumnToVisual(1, 2), 4);
    edit->LineText(1) = S("y");
    edit->InvalidateFrom(1);
    EXPECT_EQ(edit->ColumnToVisual(1, 1), 1);
}

TEST(CodeEditLayout, GutterWidthFollowsLastVisibleLineNumber)
{
    // Digits of max(1000, end line + 1) plus one, in character widths.
    struct Case { int32_t lines; bool scrollToEnd; int32_t gutterChars; };
    for (const Case& c : { Case{9, false, 5}, {12345, false, 5}, {12345, true, 6}, {100000, true, 7} }) {
        RefPtr<CodeEdit> edit = MakeEdit(Lines(c.lines), 200, 100);
        if (c.scrollToEnd) {
            edit->cursor.line = c.lines - 1;
            edit->ClampCursor(false);
            edit->EnsureCursorVisible(false);
        }
        CodeTextLayout layout;
        edit->GetTextLayout(layout, false);
        EXPECT_EQ(layout.gutterWidth, c.gutterChars * edit->GetCharWidth()) << c.lines;
        EXPECT_EQ(layout.left, 2 + layout.gutterWidth);
        EXPECT_EQ(layout.top, 2);
        EXPECT_LE(layout.endLine, c.lines);
    }
}

TEST(CodeEditLayout, VisibleLinesFromVerticalScroll)
{
    RefPtr<CodeEdit> edit = MakeEdit(Lines(100), 200, 100);
    edit->SetScroll(0, 8 * 40 + 3);
    CodeTextLayout layout;
    edit->GetTextLayout(layout, false);
    // 96 pixels of text: first 40, then ceil(96 / 8) + 1 lines.
    EXPECT_EQ(layout.firstLine, 40);
    EXPECT_EQ(layout.endLine, 40 + 12 + 1);
    EXPECT_EQ(layout.originY, 2 - (8 * 40 + 3));
}

TEST(CodeEditLayout, EnsureCursorVisibleScrollsEachWay)
{
    RefPtr<CodeEdit> edit = MakeEdit(Lines(100) + "\n" + std::string(300, 'x'), 200, 100);
    CodeTextLayout layout;
    edit->GetTextLayout(layout, false);
    const int32_t bar = edit->GetScrollBar()->rect.width;
    ASSERT_EQ(bar, 16);

    // Down: the cursor line's bottom meets the text area's bottom (100 - 2).
    edit->cursor.line = 50;
    edit->EnsureCursorVisible(false);
    EXPECT_EQ(edit->GetScrollY(), 51 * 8 - 98 + 2);
    // Centred: the bottom is moved up by a third of the height.
    edit->SetScroll(0, 0);
    edit->EnsureCursorVisible(true);
    EXPECT_EQ(edit->GetScrollY(), 51 * 8 - (98 - 33) + 2);
    EXPECT_EQ(edit->GetScrollBar()->value, double(edit->GetScrollY()));
    // Up: the line's top meets the text area's top.
    edit->cursor.line = 3;
    edit->EnsureCursorVisible(false);
    EXPECT_EQ(edit->GetScrollY(), 3 * 8);

    // Right: past the right edge it scrolls by the overshoot plus one.
    edit->cursor.line = 100;
    edit->cursor.column = 200;
    edit->EnsureCursorVisible(false);
    edit->GetTextLayout(layout, false);
    const int32_t right = 200 - 2 - bar;
    EXPECT_EQ(200 * 8 + layout.originX, right - 1);
    // Left, far: the cursor lands on the left edge.
    edit->cursor.column = 100;
    edit->EnsureCursorVisible(false);
    edit->GetTextLayout(layout, false);
    EXPECT_EQ(100 * 8 + layout.originX, layout.left);
    // Left, within the first screen: back to 0.
    edit->cursor.column = 3;
    edit->EnsureCursorVisible(false);
    EXPECT_EQ(edit->GetScrollX(), 0);
}

TEST(CodeEditLayout, ScrollBarShowsOnlyForTallDocuments)
{
    struct Case { int32_t lines; bool visible; };
    // The text area is 96 pixels high: 12 lines of 8 fit.
    for (const Case& c : { Case{1, false}, {12, false}, {13, true}, {500, true} }) {
        RefPtr<CodeEdit> edit = MakeEdit(Lines(c.lines), 200, 100);
        ScrollBar* bar = edit->GetScrollBar();
        EXPECT_EQ((bar->flags & kWidgetVisible) != 0, c.visible) << c.lines;
        if (!c.visible)
            continue;
        EXPECT_EQ(bar->rect.x, 200 - 2 - 16);
        EXPECT_EQ(bar->rect.y, 2);
        EXPECT_EQ(bar->rect.height, 96);
        EXPECT_EQ(bar->max, 8.0 * (c.lines - 1));
        // The bar drives the vertical scroll, rounded half away from zero.
        bar->SetValue(24.5);
        EXPECT_EQ(edit->GetScrollY(), 25);
    }
}
