// List box and combo box without OpenGL: selection and its delegate order,
// mouse and keyboard through the context, the filter, the scroll bar, the
// rows drawn (read back from the staged vertices) and the combo box's popup
// placement, picking and closing.
#include "Gui/Button.h"
#include "Gui/ComboBox.h"
#include "Gui/Edit.h"
#include "Gui/GuiContext.h"
#include "Gui/ListBox.h"
#include "Gui/ScrollBar.h"
#include "Render/Font.h"
#include "tests/Gui/ListBoxFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

static String S(const char* text) { return String::StringFromCStr(text); }

// Key codes of the toolkit.
enum { kUp = 14, kDown = 15, kEscape = 27, kHome = 96, kEnd = 97, kPageUp = 100, kPageDown = 101 };

TEST_F(ListBoxes, ContentRectOfAnEmptyListIs24By24AndFollowsTheItems)
{
    ListBox* list = AddList(0, 4);
    // With no items the size is a fixed 24 x 24, not the 4 pixels of height that the formula for
    // filled lists would give.
    const Image::Rect empty = list->GetContentRect();
    EXPECT_EQ(empty.width, 24);
    EXPECT_EQ(empty.height, 24);
    list->AddItem(S("a"), String(), String(), 0);
    list->AddItem(S("b"), String(), String(), 0);
    const Image::Rect two = list->GetContentRect();
    // The width comes from the list and not from its texts: 200 less a border pixel on each side,
    // plus 4, is 202. The height counts the rows and adds the same 4.
    EXPECT_EQ(two.width, 200 - 2 + 4);
    EXPECT_EQ(two.height, 2 * h + 4);

    RefPtr<ListBox> detached = new ListBox();
    // This list was never added to a root, so it has no context to ask for a font or a row height.
    detached->rect = Image::Rect{3, 4, 50, 60};
    EXPECT_TRUE(detached->GetContentRect().Equals(detached->rect)) << "without a context, the widget's rect";
}

TEST_F(ListBoxes, NotifiedSelectionFiresInOrderAndASecondWithinHalfASecondIsADoubleClick)
{
    ListBox* list = AddList(3, 3);
    // Watch hooks only the items present when it is called, so it has to follow the filling of the
    // list.
    Watch(list);
    // The second argument is the silent flag. With false the item's own delegate runs first, then
    // the owner's, then the list's OnSelect.
    EXPECT_TRUE(list->SetSelected(1, false));
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"item 1", "owner 1", "select 1"}));
    // Only Update advances the double-click time, so the test needs no real waiting: 0.3 s is
    // inside the half second, the 0.6 s further down is outside.
    gui->Update(0.3f);
    list->SetSelected(1, false);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"item 1", "owner 1", "select 1", "double 1"}));
    // The timer was used up by the double click: the third one starts again.
    list->SetSelected(1, false);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"item 1", "owner 1", "select 1"}));
    gui->Update(0.6f);
    list->SetSelected(1, false);
    EXPECT_EQ(TakeLog().size(), 3u) << "too late for a double click";
    // No time has passed since the selection of item 1, so only the changed index can prevent the
    // double click here.
    list->SetSelected(2, false);
    EXPECT_EQ(TakeLog().back(), "select 2") << "another index is no double click";

    EXPECT_TRUE(list->SetSelected(0, true));
    EXPECT_TRUE(TakeLog().empty()) << "silent";
    // Index 3 is one past the last of three items. An index out of range returns false and also
    // drops the selection of item 0 made just before.
    EXPECT_FALSE(list->SetSelected(3, false));
    EXPECT_EQ(list->GetSelected(), -1);
    EXPECT_FALSE(list->SetSelected(-1, false));
    EXPECT_TRUE(TakeLog().empty()) << "no selection, no delegates";
}

TEST_F(ListBoxes, ReleaseSelectsTakesTheFocusAndOverNoItemClears)
{
    // Six rows of height for three items leave empty space inside the list, which the click on row
    // 4 needs.
    ListBox* list = AddList(3, 6);
    Watch(list);
    ClickRow(list, 2);
    EXPECT_EQ(list->GetSelected(), 2);
    EXPECT_TRUE(list->HasFocus());
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"item 2", "owner 2", "select 2"}));
    // No Update runs between the two clicks, so the second one falls within the double-click time.
    // It logs the three selection entries first, hence the look at the last entry only.
    ClickRow(list, 2);
    EXPECT_EQ(TakeLog().back(), "double 2");

    ClickRow(list, 4);  // below the last row
    EXPECT_EQ(list->GetSelected(), -1);
    EXPECT_TRUE(TakeLog().empty());

    // Starts with nothing selected, so a selection made by button 2 would show as index 1.
    ClickRow(list, 1, 2);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"right 1"}));
    EXPECT_EQ(list->GetSelected(), -1) << "button 2 does not select";

    // A press outside reaches the list only while it holds the capture.
    list->SetCapture(false);
    // The list ends at x 210, so this point lies beside it. The outside click is reported once and
    // ends the capture.
    Click(390, 290);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"outside -1"}));
    EXPECT_FALSE(list->HasCapture());
}

TEST_F(ListBoxes, KeyboardMovesAreSilent)
{
    // Each case sets a start index silently, sends the keys in order and compares the final index.
    // From no selection both Up and Down go to item 0, an empty list stays at -1, and moves stop
    // at the ends: with 12 items, Page Down from 10 would reach 14 and gives 11, and Page Up from
    // 2 would reach -2 and gives 0.
    struct Case {
        int32_t count, start;
        std::vector<int32_t> keys;
        int32_t expected;
    };
    // The list shows 4 rows: a page is 4 items (the height 4h + 2 divided by h).
    const Case cases[] = {
        {5, -1, {kDown}, 0},
        {5, -1, {kUp}, 0},
        {5, 2, {kUp, kUp, kUp}, 0},
        {5, 3, {kDown, kDown, kDown}, 4},
        {5, 2, {kHome}, 0},
        {5, 1, {kEnd}, 4},
        {0, -1, {kEnd}, -1},
        {0, -1, {kDown}, -1},
        {12, 1, {kPageDown}, 5},
        {12, 10, {kPageDown}, 11},
        {12, 6, {kPageUp}, 2},
        {12, 2, {kPageUp}, 0},
    };
    for (const Case& c : cases) {
        ListBox* list = AddList(c.count, 4);
        list->SetSelected(c.start, true);
        list->SetFocus();
        Watch(list);
        for (int32_t key : c.keys) {
            // The release follows each press to show that it does not move the selection a second
            // time.
            Send(KeyEvent(key, true));
            Send(KeyEvent(key, false));
        }
        EXPECT_EQ(list->GetSelected(), c.expected) << "case with start " << c.start << " and " << c.count << " items";
        EXPECT_TRUE(TakeLog().empty());
        // Every case puts its list at the same place on the root, so the old one goes before the
        // next is added.
        Widget::DeleteWidget(list);
    }
}

TEST_F(ListBoxes, PageKeysMoveOneRowWhenTheFontHasNoHeight)
{
    // The skin and the fonts already looked up both have to go, or the list would still find a row
    // height. The fixture's h was read in SetUp and stays, so AddList still gives the list its
    // normal size.
    gui->skin = nullptr;
    gui->skinFonts.Clear();
    ListBox* list = AddList(5, 4);
    ASSERT_EQ(list->GetItemHeight(), 0) << "no skin font and no default font";
    list->SetSelected(1, true);
    list->SetFocus();
    // The page size is the list's height divided by the row height, which is zero here. The step
    // falls back to one row: 1 to 2, then with two Page Ups back to 0.
    Send(KeyEvent(kPageDown, true));
    EXPECT_EQ(list->GetSelected(), 2);
    Send(KeyEvent(kPageUp, true));
    Send(KeyEvent(kPageUp, true));
    EXPECT_EQ(list->GetSelected(), 0);
}

TEST_F(ListBoxes, EnterNotifiesThenActivatesAndOtherCharactersAreTyped)
{
    ListBox* list = AddList(3, 3);
    Watch(list);
    list->SetFocus();
    // Character 13 is Enter. With nothing selected there is nothing to activate, so it is passed
    // on like any typed character.
    Send(CharEvent(13));
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"char 13"})) << "Enter without a selection";
    // The two moves go from -1 to 0 and then to 1 without a log entry. Enter makes up for that
    // silence: it sends the full selection sequence for item 1 before the activation.
    Send(KeyEvent(kDown, true));
    Send(KeyEvent(kDown, true));
    Send(CharEvent(13));
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"item 1", "owner 1", "select 1", "activate 1"}));
    Send(CharEvent('x'));
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"char 120"}));

    list->ClearFocus();
    // Had the list taken these two, the selection would be 2 and the log would hold "char 121"
    // ahead of the escape entry.
    Send(KeyEvent(kDown, true));
    Send(CharEvent('y'));
    EXPECT_EQ(list->GetSelected(), 1) << "keys need the focus";
    Send(KeyEvent(kEscape, true));
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"escape -1"})) << "Escape does not";
}

TEST_F(ListBoxes, EscapeClosesAModalPopupList)
{
    ListBox* list = AddList(3, 3);
    // The popup flag is set before ShowModal, so that Escape finds a list that is both popup and
    // modal. It then leaves the modal stack and reports the close exactly once.
    list->flags |= kWidgetPopup;
    int32_t closed = 0;
    list->OnModalClose = Delegate<void(ListBox*)>::FromLambda([&closed](ListBox*) { closed++; });
    list->ShowModal();
    Send(KeyEvent(kEscape, true));
    EXPECT_FALSE(gui->HasModal());
    EXPECT_EQ(closed, 1);
}

TEST_F(ListBoxes, FilterCountsOnlyMatchingRowsAndScrollsToTheTop)
{
    ListBox* list = AddList(0, 3);
    const char* names[] = {"apple", "Banana", "grape", "pineapple", "plum", "APPLE", "crabapple"};
    for (const char* name : names)
        list->AddItem(S(name), String(), String(), 0);
    // Only three of the seven rows fit, so selecting the last one scrolls the list. Without this
    // the checks for a return to the top would pass trivially.
    list->SetSelected(6, true);
    ASSERT_LT(list->verticalOffset, 0.0f) << "the last item was scrolled into view";

    list->SetFilter(S("apple"));
    // The filter matches anywhere in the text: items 0, 3 and 6 contain "apple", while "grape" and
    // "APPLE" do not.
    EXPECT_EQ(list->shownCount, 3) << "case-sensitive";
    EXPECT_EQ(list->scrollBar->value, 0.0) << "a new filter starts at the top";
    EXPECT_EQ(list->verticalOffset, 0.0f);
    EXPECT_FALSE(list->scrollBar->IsVisible()) << "three rows fit";
    // Items keep their index in the full list while filtered. A hidden item has an empty rect, and
    // the shown ones close up: item 3 takes the second row and item 6 the third.
    EXPECT_TRUE(list->GetItemRect(1).IsEmpty());
    EXPECT_EQ(list->GetItemRect(3).y, 1 + h);
    EXPECT_EQ(list->GetItemRect(6).y, 1 + 2 * h);
    // GetItemAt is the reverse mapping and has to skip hidden items too. One pixel into the second
    // row gives item 3, not item 1, and the space below the last shown row gives -1.
    EXPECT_EQ(list->GetItemAt(5, 1 + h + 1), 3);
    EXPECT_EQ(list->GetItemAt(5, 1 + 2 * h + 1), 6);
    EXPECT_EQ(list->GetItemAt(5, 1 + 3 * h + 1), -1);

    list->SetFilter(String());
    EXPECT_EQ(list->shownCount, 7);
    EXPECT_TRUE(list->scrollBar->IsVisible());
}

TEST_F(ListBoxes, ScrollBarAppearsWhenTheRowsDoNotFitAndTheWheelMovesFourRows)
{
    // The list is 4h + 2 high, which holds exactly four rows between its border pixels, so the
    // fifth item is the first that does not fit.
    ListBox* list = AddList(4, 4);
    EXPECT_FALSE(list->scrollBar->IsVisible());
    list->AddItem(S("one more"), String(), String(), 0);
    ASSERT_TRUE(list->scrollBar->IsVisible());
    const Image::Rect bar = list->scrollBar->rect;
    EXPECT_EQ(bar.width, 16);
    EXPECT_EQ(bar.height, 4 * h);
    // The bar starts at 183 and ends at 199, which leaves the right border pixel free.
    EXPECT_EQ(bar.x, 200 - 2 - 16 + 1);
    EXPECT_EQ(bar.y, 1);
    // The range is the height of the rows that do not fit, here a single row. The rows give up the
    // bar's 16 pixels of width, so the two never overlap.
    EXPECT_EQ(list->scrollBar->max, double(5 * h - 4 * h));
    EXPECT_EQ(list->GetItemRect(0).width, 200 - 2 - 16);

    // Brings the list to 25 items, enough that four rows of scrolling do not run into the end of
    // the range.
    for (int32_t i = 0; i < 20; i++)
        list->AddItem(S("more"), String(), String(), 0);
    Send(MousePosition(50, 30));
    Send(MouseWheel(-1.0f));
    // One notch down adds four rows to the bar's value. The vertical offset is that value negated,
    // since the rows move up.
    EXPECT_EQ(list->scrollBar->value, double(4 * h));
    EXPECT_EQ(list->verticalOffset, float(-4 * h));
    // The pointer has not moved, so the hover has to be worked out again after scrolling: 9 pixels
    // below the first row's top, plus the four rows scrolled away.
    EXPECT_EQ(list->hovered, 4 + (30 - 20 - 1) / h) << "the hover follows the scrolled rows";
    // Two notches up would be eight rows, twice what was scrolled, so the value stops at 0.
    Send(MouseWheel(2.0f));
    EXPECT_EQ(list->scrollBar->value, 0.0);

    list->SetSelected(20, true);
    const Image::Rect row = list->GetItemRect(20);
    // Item rects do not include the scroll offset. Row 20 starts at 20h + 1 and the list is 4h + 2
    // high, so the value is 17h - 1, which puts the row's bottom on the list's lower edge.
    EXPECT_EQ(list->scrollBar->value, double(row.y - (list->rect.height - h))) << "scrolled to the bottom row";
    list->SetSelected(2, true);
    // Row 2 lies above the visible part, so the list scrolls up only as far as the row's own top,
    // 2h + 1.
    EXPECT_EQ(list->scrollBar->value, double(1 + 2 * h)) << "scrolled to the top row";

    // A list grown to hold everything shows it from the top.
    list->SetSize(200, 40 * h);
    // All 25 rows fit into the height of 40. The offset must return to 0 along with the hidden
    // bar, or the first rows would stay out of reach.
    EXPECT_FALSE(list->scrollBar->IsVisible());
    EXPECT_EQ(list->verticalOffset, 0.0f);
}

TEST_F(ListBoxes, SortKeepsTheSelectedIndexNumber)
{
    ListBox* list = AddList(0, 4);
    for (const char* name : {"pear", "Zebra", "apple", "fig"})
        list->AddItem(S(name), String(), String(), 0);
    list->SetSelected(0, true);
    list->Sort();
    std::vector<std::string> order;
    for (int32_t i = 0; i < list->GetItemCount(); i++)
        order.push_back(list->GetItemText(i).CStr());
    // Upper-case letters have smaller byte values than lower-case ones, so "Zebra" comes before
    // "apple".
    EXPECT_EQ(order, (std::vector<std::string>{"Zebra", "apple", "fig", "pear"})) << "byte-wise";
    // The selection is a number and does not follow its item: index 0 was "pear" before the sort
    // and is "Zebra" after it. Code that needs the same item has to find it again.
    EXPECT_EQ(list->GetSelected(), 0);
    EXPECT_STREQ(list->GetItemText(list->GetSelected()).CStr(), "Zebra");
    EXPECT_EQ(list->FindItem(S("fig")), 2);
    EXPECT_EQ(list->FindItem(S("Fig")), -1);
    // An index past the end gives an empty text.
    EXPECT_TRUE(list->GetItemText(7).IsEmpty());
}

TEST_F(ListBoxes, RowsShadeByTheirPlaceAmongShownRows)
{
    ListBox* list = AddList(0, 6);
    for (const char* name : {"a1", "b", "a2", "a3", "c", "a4"})
        list->AddItem(S(name), String(), String(), 0);
    // Leaves items 0, 2, 3 and 5, which take the shown rows 0 to 3. Selection and hover are set by
    // item index, so item 3 is drawn in row 2 and item 5 in row 3.
    list->SetFilter(S("a"));
    list->SetSelected(3, true);
    list->hovered = 5;
    const GuiStyles& styles = gui->styles;
    const Image::Rect screen = list->GetScreenRect();
    // The row here is the place among the shown rows, not the item index.
    struct Want {
        int32_t row;
        uint32_t color;
    };
    // Shown rows a1, a2, a3, a4: odd positions 1 and 3 are shaded, a3 is
    // also selected and a4 also hovered, drawn over the shade.
    const Want wants[] = {{1, styles.listItem[1].fillColor},
                          {2, styles.listItem[3].fillColor},
                          {3, styles.listItem[1].fillColor},
                          {3, styles.listItem[2].fillColor}};
    const std::vector<ListFan> fans = Drawn(list);
    for (const Want& want : wants) {
        const float top = float(screen.y + 1 + want.row * h);
        // Searches all fans, since row 3 has two fills of the same bounds that differ only in
        // colour. A row fill spans the width between the two border pixels.
        const bool found = std::any_of(fans.begin(), fans.end(), [&](const ListFan& f) {
            return f.color == want.color && f.y0 == top && f.y1 == top + h && f.x0 == screen.x + 1 &&
                   f.x1 == screen.x + screen.width - 1;
        });
        EXPECT_TRUE(found) << "row " << want.row << " colour " << std::hex << want.color;
    }
    // Rows 1 and 2 have one fill each and row 3 has two. A fifth would mean that row 0, or a
    // hidden item, was drawn with a fill.
    const size_t rowFills = std::count_if(fans.begin(), fans.end(), [&](const ListFan& f) {
        return f.x0 == screen.x + 1 && f.x1 == screen.x + screen.width - 1 && f.y1 - f.y0 == float(h);
    });
    EXPECT_EQ(rowFills, 4u) << "row 0 is not shaded";
    // Glyphs by their style's font colour: a3 selected, a4 hovered.
    auto inkRows = [&](uint32_t ink) {
        std::vector<int32_t> rows;
        for (const ListFan& f : fans)
            if (f.color == ink) {
                const int32_t row = (int32_t(f.y0) - screen.y - 1) / h;
                if (rows.empty() || rows.back() != row)
                    rows.push_back(row);
            }
        return rows;
    };
    EXPECT_EQ(inkRows(kItemInk), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(inkRows(kSelectedInk), (std::vector<int32_t>{2}));
    EXPECT_EQ(inkRows(kOverInk), (std::vector<int32_t>{3}));
}

TEST_F(ListBoxes, RightTextIsDroppedWithinFourPixelsOfTheText)
{
    ListBox* list = AddList(0, 2);
    const String right = S("1 234");
    const int32_t rightWidth = font->MeasureText(right, 1.0f, -1);
    const Image::Rect screen = list->GetScreenRect();
    // The left edge of the right text, which ends 4 pixels before the list's right edge.
    const int32_t u = screen.x + screen.width - rightWidth - 4;
    // The text starts 3 pixels inside the one-pixel border.
    const int32_t textX = screen.x + 1 + 3;
    // Texts of growing width until the right text no longer fits.
    String text;
    int32_t width = 0;
    // Stops at the first text that comes within 4 pixels of the right text. Measuring with the
    // font keeps the limit exact for any glyph widths.
    while (u > textX + width + 4) {
        text.AppendChar('m');
        width = font->MeasureText(text, 1.0f, -1);
    }
    // One letter less is the last text that still passed the loop's condition, so the two items
    // lie on either side of the limit.
    String shorter = text.Mid(0, text.Length() - 1);
    list->AddItem(shorter, String(), right, 0);
    list->AddItem(text, String(), right, 0);
    const std::vector<ListFan> fans = Drawn(list);
    // The right end of the ink in each of the two rows, whichever text it belongs to.
    float rightmost[2] = {0.0f, 0.0f};
    for (const ListFan& f : fans)
        if (f.color == kItemInk) {
            const int32_t row = (int32_t(f.y0) - screen.y - 1) / h;
            if (row >= 0 && row < 2)
                rightmost[row] = std::max(rightmost[row], f.x1);
        }
    // The text alone ends at most one letter past u - 4; the right text
    // reaches u + its width.
    const float mark = float(u + rightWidth / 2);
    EXPECT_GT(rightmost[0], mark) << "drawn when it keeps its distance";
    EXPECT_LT(rightmost[1], mark) << "dropped when it would come within 4 pixels";
}

TEST_F(ListBoxes, IconShiftsTheTextByItsWidthAndSpacing)
{
    ListBox* list = AddList(0, 2);
    list->AddItem(S("i"), S("dot"), String(), 0);
    list->AddItem(S("i"), String(), String(), 0);
    const Image::Rect screen = list->GetScreenRect();
    const std::vector<ListFan> fans = Drawn(list);
    // The smallest x of any glyph in each row. Both rows show the same letter, so the space in
    // front of its ink cancels out in the difference.
    float left[2] = {1e9f, 1e9f};
    bool iconFound = false;
    for (const ListFan& f : fans) {
        const int32_t row = (int32_t(f.y0) - screen.y - 1) / h;
        if (f.color == kItemInk && row >= 0 && row < 2)
            left[row] = std::min(left[row], f.x0);
        // The icon takes the place where the text would start, 4 pixels from the list's left edge,
        // and is centred in the row's height. It is recognised by its 8 x 6 size.
        if (f.x0 == screen.x + 4 && f.x1 - f.x0 == 8 && f.y1 - f.y0 == 6 && f.y0 == screen.y + 1 + (h - 6) / 2)
            iconFound = true;
    }
    EXPECT_TRUE(iconFound);
    // The dot is 8 wide and its spacing is 2, so the text moves by 10.
    EXPECT_EQ(left[0] - left[1], 8.0f + 2.0f);
}

// Combo box ----------------------------------------------------------------------------------

class ComboBoxes : public ListBoxes {
protected:
    ComboBox* AddCombo(Image::Rect at, int32_t itemCount)
    {
        ComboBox* combo = new ComboBox();
        gui->GetRoot()->AddChild(combo, 0.0f, -1);
        combo->SetSize(at.width, at.height);
        combo->SetPosition(at.x, at.y);
        for (int32_t i = 0; i < itemCount; i++)
            combo->AddItem(String::Printf("choice %d", i), String(), String(), i);
        // Each entry holds the sender, the index and the edit's text at the moment of the call.
        // This shows that the delegate passes the inner list, and that the edit is already up to
        // date when it runs.
        combo->OnSelect = Delegate<void(ListBox*, int32_t)>::FromLambda([this, combo](ListBox* from, int32_t i) {
            log.push_back((from == combo->list.Get() ? "list " : "other ") + std::to_string(i) + " " +
                          combo->edit->text.CStr());
        });
        return combo;
    }
    void ClickButton(ComboBox* combo)
    {
        const Image::Rect b = combo->button->GetScreenRect();
        Click(b.x + b.width / 2, b.y + b.height / 2);
    }
    // The popup is a child of the root only while it is open, so this tells whether closing has
    // really taken it off.
    bool ListOnRoot(ComboBox* combo) { return combo->list->parent == gui->GetRoot(); }
};

TEST_F(ComboBoxes, ChildrenAreLaidOutAndJoined)
{
    ComboBox* combo = AddCombo(Image::Rect{10, 10, 120, 20}, 0);
    // The edit only displays the choice: it takes no focus and no typing.
    EXPECT_FALSE(combo->edit->flags & kWidgetFocusable);
    EXPECT_TRUE(combo->edit->flags & kWidgetReadOnly);
    EXPECT_STREQ(combo->button->text.CStr(), "v");
    // The button takes the last 16 of the 120 pixels, from 104. The edit reaches to 105, so the
    // two share one pixel column where they join.
    EXPECT_TRUE(combo->edit->rect.Equals(Image::Rect{0, 0, 105, 20}));
    EXPECT_TRUE(combo->button->rect.Equals(Image::Rect{104, 0, 16, 20}));
    EXPECT_EQ(combo->edit->flags & kWidgetJoinMask, uint32_t(kWidgetJoinRight));
    EXPECT_EQ(combo->button->flags & kWidgetJoinMask, uint32_t(kWidgetJoinLeft));
    // Edges joined on the box are passed on to both children, and each must keep the inner edge it
    // shares with the other.
    combo->SetJoinedEdges(kWidgetJoinTop);
    EXPECT_EQ(combo->edit->flags & kWidgetJoinMask, uint32_t(kWidgetJoinTop | kWidgetJoinRight));
    EXPECT_EQ(combo->button->flags & kWidgetJoinMask, uint32_t(kWidgetJoinTop | kWidgetJoinLeft));
    // The tooltip goes to the two children, which cover the box, and the box itself keeps none.
    combo->SetTooltip(S("pick one"));
    EXPECT_STREQ(combo->edit->tooltip.CStr(), "pick one");
    EXPECT_STREQ(combo->button->tooltip.CStr(), "pick one");
    EXPECT_TRUE(combo->tooltip.IsEmpty());
}

TEST_F(ComboBoxes, PopupPlacement)
{
    // The box is where the combo goes, the list is the expected popup rect on the root, and joined
    // is the box's edge that the popup touches.
    struct Case {
        const char* what;
        Image::Rect box;
        int32_t items;
        Image::Rect list;
        uint32_t joined;
    };
    // The root is 400 x 300; content heights are items * h + 4.
    const Case cases[] = {
        {"wide box: the list takes its width", {10, 10, 200, 20}, 3, {10, 29, 200, 3 * h + 4}, kWidgetJoinBottom},
        {"half the root at most", {10, 10, 200, 20}, 40, {10, 29, 200, 150}, kWidgetJoinBottom},
        {"narrow box: the list keeps 128 x 128", {10, 10, 100, 20}, 3, {10, 29, 128, 128}, kWidgetJoinBottom},
        {"no room below: upwards", {10, 270, 200, 20}, 3, {10, 270 - (3 * h + 4) + 1, 200, 3 * h + 4}, kWidgetJoinTop},
        {"no room right: right-aligned", {330, 10, 60, 20}, 3, {330 + 60 - 128, 29, 128, 128}, kWidgetJoinBottom},
    };
    // The popup overlaps the box by one pixel: a box from 10 to 30 gives a list at 29. Forty rows
    // are cut to 150, half the root's height. Upwards, the list's bottom lies one pixel inside the
    // box's top. On the right, a list 128 wide at 330 would pass 400, so it ends with the box at
    // 390 and starts at 262.
    for (const Case& c : cases) {
        ComboBox* combo = AddCombo(c.box, c.items);
        ClickButton(combo);
        ASSERT_TRUE(combo->IsOpen()) << c.what;
        EXPECT_TRUE(ListOnRoot(combo));
        EXPECT_TRUE(combo->list->flags & kWidgetModal);
        EXPECT_TRUE(combo->list->rect.Equals(c.list))
            << c.what << ": " << combo->list->rect.x << "," << combo->list->rect.y << " " << combo->list->rect.width
            << "x" << combo->list->rect.height;
        EXPECT_EQ(combo->flags & kWidgetJoinMask, c.joined) << c.what;
        // Escape has to undo the opening completely, the joined edge included, or the box would
        // keep looking attached to a list that is gone.
        Send(KeyEvent(kEscape, true));
        EXPECT_FALSE(combo->IsOpen()) << c.what;
        EXPECT_EQ(combo->flags & kWidgetJoinMask, 0u);
        Widget::DeleteWidget(combo);
    }
}

TEST_F(ComboBoxes, PickingAnItemSetsTheTextFiresOnceAndCloses)
{
    ComboBox* combo = AddCombo(Image::Rect{10, 10, 200, 20}, 4);
    ClickButton(combo);
    ASSERT_TRUE(combo->IsOpen());
    ClickRow(combo->list.Get(), 2);
    // One entry means one notification for the press and release together, and its text shows that
    // the edit was set first.
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"list 2 choice 2"}));
    EXPECT_FALSE(combo->IsOpen());
    EXPECT_FALSE(ListOnRoot(combo));
    EXPECT_FALSE(gui->HasModal());
    // The list keeps its selection while it is off the root.
    EXPECT_EQ(combo->list->GetSelected(), 2);

    // The edit opens it too.
    const Image::Rect e = combo->edit->GetScreenRect();
    Click(e.x + 5, e.y + 5);
    EXPECT_TRUE(combo->IsOpen());
}

TEST_F(ComboBoxes, OutsideClicksOnlyClose)
{
    ComboBox* combo = AddCombo(Image::Rect{10, 10, 200, 20}, 4);
    ClickButton(combo);
    ASSERT_TRUE(combo->IsOpen());
    // The list is modal, so a press on the button counts as outside it and closes the popup. The
    // release then lands on the button and must not count as a new click.
    ClickButton(combo);
    EXPECT_FALSE(combo->IsOpen()) << "the press closes, the release does not reopen";
    EXPECT_FALSE(gui->HasModal());
    ClickButton(combo);
    ASSERT_TRUE(combo->IsOpen());
    Click(390, 290);
    EXPECT_FALSE(combo->IsOpen());
    EXPECT_FALSE(ListOnRoot(combo));
    // Covers both ways of closing: neither one picked an item.
    EXPECT_TRUE(TakeLog().empty());
}

TEST_F(ComboBoxes, SelectItemQuietCopiesTheTextAndLoudFires)
{
    ComboBox* combo = AddCombo(Image::Rect{10, 10, 200, 20}, 3);
    // The quiet form still updates the edit and only leaves out the delegate.
    EXPECT_TRUE(combo->SelectItem(1, true));
    EXPECT_STREQ(combo->edit->text.CStr(), "choice 1");
    EXPECT_TRUE(TakeLog().empty());
    EXPECT_TRUE(combo->SelectItem(2, false));
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"list 2 choice 2"}));
    // Index 5 is past the three items, so the call fails and the earlier selection of item 2 is
    // cleared rather than kept.
    EXPECT_FALSE(combo->SelectItem(5, true));
    EXPECT_EQ(combo->list->GetSelected(), -1);
    EXPECT_EQ(combo->FindItem(S("choice 2")), 2);
    EXPECT_EQ(combo->GetItemCount(), 3);
    combo->Clear();
    EXPECT_EQ(combo->GetItemCount(), 0);
}

TEST_F(ComboBoxes, DestroyingTheBoxWithItsPopupOpenLeavesTheModalStack)
{
    ComboBox* combo = AddCombo(Image::Rect{10, 10, 200, 20}, 3);
    ClickButton(combo);
    ASSERT_TRUE(combo->IsOpen());
    // This reference keeps the list alive after the box is gone, so that its parent can still be
    // read.
    RefPtr<ListBox> list = combo->list;
    Widget::DeleteWidget(combo);
    EXPECT_FALSE(gui->HasModal());
    EXPECT_EQ(list->parent, nullptr);
    // Both have to be gone from the root: the box itself and the open popup, which was a separate
    // child of the root.
    EXPECT_EQ(gui->GetRoot()->GetChildCount(), 0);
    // Input is routed by way of the modal stack, so an entry left behind for the destroyed box
    // would show up here.
    Click(100, 100);  // the context works on
}
