// The tree view without OpenGL: row order, collapse state through the hidden
// counts, filtering, wheel scrolling, clicks routed through the context,
// clearing and the ownership of rows and value widgets.
#include "Core/IO/MemoryStream.h"
#include "Gui/BoxLayout.h"
#include "Gui/IconButton.h"
#include "Gui/Label.h"
#include "Gui/ScreenRect.h"
#include "Gui/Splitter.h"
#include "Gui/TreeView.h"
#include "Image/Font.h"
#include "Render/Font.h"
#include "tests/Gui/GuiHarness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Builds small trees by AddItem and checks rows, hidden counts, scrolling and lifetimes through
// the tree's public members. An item is addressed by its index, given in the order of adding,
// while its row sits in the name column in tree order, so the helpers RowTexts and Shown report
// two different orders. Toggling or filtering changes which rows are visible, but positions follow
// only after LayoutColumns, which therefore comes before any click aimed at a row. Items and
// columns both hold references to the widgets, and the last tests separate the two.
static String S(const char* text) { return String::StringFromCStr(text); }

// Keeps the helpers that read a tree back as text, so that a whole state can be compared with one
// short string such as "ABC".
class TreeViewTest : public GuiHarness {
protected:
    // Places the tree at the origin and sizes it through SetSize, which also lays out the columns,
    // so their widths can be read at once.
    TreeView* AddTree(int32_t w = 300, int32_t h = 300)
    {
        TreeView* tree = new TreeView();
        gui->GetRoot()->AddChild(tree, 0.0f, -1);
        tree->rect = Image::Rect{0, 0, 0, 0};
        tree->SetSize(w, h);
        return tree;
    }
    // The item texts of the name column's rows, top to bottom.
    static std::vector<std::string> RowTexts(TreeView* tree)
    {
        std::vector<std::string> texts;
        // Walks the column's children and looks each row up among the items by pointer. A row
        // without an item, as Clear leaves behind, adds no text.
        for (int32_t i = 0; i < tree->nameColumn->GetChildCount(); i++) {
            Widget* row = tree->nameColumn->GetChild(i);
            for (int32_t k = 0; k < tree->GetItemCount(); k++)
                if (tree->GetItem(k)->row.Get() == row)
                    texts.push_back(tree->GetItem(k)->text.CStr());
        }
        return texts;
    }
    // The texts of the items whose rows are visible, in index order.
    static std::string Shown(TreeView* tree)
    {
        std::string shown;
        for (int32_t k = 0; k < tree->GetItemCount(); k++) {
            TreeViewItem* item = tree->GetItem(k);
            // The two halves of a line sit in separate columns, so if only one of them were
            // hidden, all values below would slip against their names.
            EXPECT_EQ(item->row->IsVisible(), item->value->IsVisible()) << item->text.CStr();
            if (item->row->IsVisible())
                shown += item->text.CStr();
        }
        return shown;
    }
    // A, B and C below A, D below B: indices 0 to 3.
    static void AddABCD(TreeView* tree)
    {
        // The third argument is the parent's index, with -1 for the top level, and the result is
        // the new item's own index. The tests use these numbers directly.
        ASSERT_EQ(tree->AddItem(S("A"), nullptr, -1, String()), 0);
        ASSERT_EQ(tree->AddItem(S("B"), nullptr, 0, String()), 1);
        ASSERT_EQ(tree->AddItem(S("C"), nullptr, 0, String()), 2);
        ASSERT_EQ(tree->AddItem(S("D"), nullptr, 1, String()), 3);
    }
    void ClickLabel(TreeView* tree, int32_t index, int32_t button = 1)
    {
        // A toggle since the last layout may have moved the row, and a click at the old place
        // would hit another one.
        tree->LayoutColumns();
        const Image::Rect r = tree->GetItem(index)->label->GetScreenRect();
        Click(r.x + r.width / 2, r.y + r.height / 2, button);
    }
};

TEST_F(TreeViewTest, BuildsColumnsAndDefaults)
{
    TreeView* tree = AddTree();
    EXPECT_EQ(tree->flags & kWidgetWheelStop, uint32_t(kWidgetWheelStop));
    EXPECT_EQ(tree->backgroundColor, 0xffe0e0e0u);
    EXPECT_EQ(tree->rowHeight, 20.0f);
    ASSERT_EQ(tree->GetChildCount(), 1);
    EXPECT_EQ(tree->GetChild(0), tree->columnsRow);
    // The spacing of 1 and the margin of 2 enter the width and height sums in the tests further
    // down.
    EXPECT_EQ(tree->columnsRow->spacing, 1);
    EXPECT_EQ(tree->columnsRow->margin, 2);
    ASSERT_EQ(tree->columnsRow->GetChildCount(), 3);
    EXPECT_EQ(tree->columnsRow->GetChild(0), tree->nameColumn);
    EXPECT_EQ(tree->columnsRow->GetChild(1), tree->splitter);
    EXPECT_EQ(tree->columnsRow->GetChild(2), tree->valueColumn);
    EXPECT_EQ(tree->splitter->layoutWeight, -4.0f);
    EXPECT_EQ(tree->nameColumn->layoutWeight, 1.0f);
    EXPECT_EQ(tree->columnsRow->rect.height, 300);
    // 300 less two margins of 2, the splitter's 4 and two gaps of 1 leaves 290, halved to 145.
    EXPECT_NEAR(tree->nameColumn->rect.width, 145, 1);
    EXPECT_NEAR(tree->valueColumn->rect.width, 145, 1);
}

TEST_F(TreeViewTest, ChildRowLandsAfterParentsLastDescendant)
{
    TreeView* tree = AddTree();
    AddABCD(tree);
    tree->AddItem(S("E"), nullptr, -1, String());
    tree->AddItem(S("F"), nullptr, 3, String());
    // D goes after B, the parent's last line so far, and before C, although C was added first. F,
    // below D, follows D, and E stays last. In index order this would read ABCDEF.
    EXPECT_EQ(RowTexts(tree), (std::vector<std::string>{"A", "B", "D", "F", "C", "E"}));
    // Values line up with rows.
    for (int32_t k = 0; k < tree->GetItemCount(); k++) {
        TreeViewItem* item = tree->GetItem(k);
        // A value has to be inserted at its row's position and not appended, or it would stand
        // beside another item's name.
        EXPECT_EQ(tree->nameColumn->IndexOfChild(item->row.Get()), tree->valueColumn->IndexOfChild(item->value.Get()));
    }
    struct Level { int32_t index, level, parent, rowChildren; };
    // A top-level row holds two widgets, the expander and the label; deeper rows have a spacer in
    // front and so hold three.
    for (const Level& c : {Level{0, 0, -1, 2}, {1, 1, 0, 3}, {3, 2, 1, 3}, {5, 3, 3, 3}, {4, 0, -1, 2}}) {
        TreeViewItem* item = tree->GetItem(c.index);
        EXPECT_EQ(item->level, c.level) << c.index;
        EXPECT_EQ(item->parentIndex, c.parent) << c.index;
        EXPECT_EQ(item->row->GetChildCount(), c.rowChildren) << c.index;
        // Row and value get the same fixed height, 20 pixels, which keeps the columns in step.
        EXPECT_EQ(item->row->layoutWeight, -20.0f);
        EXPECT_EQ(item->value->layoutWeight, -20.0f);
    }
    // The spacer of level 3 is 48 pixels; the label is centred vertically.
    EXPECT_EQ(tree->GetItem(5)->row->GetChild(0)->layoutWeight, -48.0f);
    EXPECT_EQ(tree->GetItem(5)->label->flags & kWidgetAlignMask, uint32_t(kWidgetAlignCentreY));
    EXPECT_EQ(tree->GetItem(5)->label->color, 0xff000000u);
    // The count covers the whole subtree of A, that is B, C, D and F, but neither A itself nor E.
    EXPECT_EQ(tree->CountDescendants(0), 4);
    EXPECT_EQ(tree->rootItem->children.Count(), 2);
}

TEST_F(TreeViewTest, ExpanderIcons)
{
    TreeView* tree = AddTree();
    AddABCD(tree);
    // The icon shows what a click will do: an expanded item with children carries "tree_close", a
    // collapsed one "tree_open".
    EXPECT_STREQ(tree->GetItem(0)->expander->iconName.CStr(), "tree_close");
    EXPECT_STREQ(tree->GetItem(2)->expander->iconName.CStr(), "null");  // a leaf shows nothing
    tree->GetItem(0)->Toggle(tree, true);
    EXPECT_STREQ(tree->GetItem(0)->expander->iconName.CStr(), "tree_open");
    tree->GetItem(0)->Toggle(tree, true);
    EXPECT_STREQ(tree->GetItem(0)->expander->iconName.CStr(), "tree_close");
    // Clicking a leaf flips its bit and changes nothing visible.
    tree->GetItem(2)->Toggle(tree, true);
    // The collapsed bit is kept even without children, so an item's icon has to depend on both.
    EXPECT_TRUE(tree->GetItem(2)->IsCollapsed());
    EXPECT_STREQ(tree->GetItem(2)->expander->iconName.CStr(), "null");
    EXPECT_EQ(Shown(tree), "ABCD");
}

TEST_F(TreeViewTest, CollapseSequences)
{
    // One Toggle call: true flips the item, false only ever folds it.
    struct Step { int32_t item; bool toggle; };
    struct Case { const char* name; std::vector<Step> steps; const char* shown; };
    // An item is shown while its hidden count, the number of collapsed ancestors, is 0. In the
    // fourth case D goes 1, 2, 1 and stays hidden, while B and C go 0, 1, 0 and return. This is
    // how an inner fold survives folding and unfolding the outer one.
    const Case cases[] = {
        {"collapse A", {{0, true}}, "A"},
        {"collapse A, expand A", {{0, true}, {0, true}}, "ABCD"},
        {"collapse B", {{1, true}}, "ABC"},
        {"collapse B, collapse A, expand A", {{1, true}, {0, true}, {0, true}}, "ABC"},
        {"collapse B, collapse A, expand A, expand B", {{1, true}, {0, true}, {0, true}, {1, true}}, "ABCD"},
        {"collapse A, collapse B, expand A", {{0, true}, {1, true}, {0, true}}, "ABC"},
        {"fold A twice", {{0, false}, {0, false}}, "A"},
        {"fold A, toggle A", {{0, false}, {0, true}}, "ABCD"},
        // A click on a hidden item reveals it (not its ancestors).
        {"collapse B, collapse A, click D", {{1, true}, {0, true}, {3, true}}, "AD"},
    };
    for (const Case& c : cases) {
        // Each case starts from a new, fully expanded tree, as the steps would otherwise add up.
        TreeView* tree = AddTree();
        AddABCD(tree);
        for (const Step& s : c.steps)
            tree->GetItem(s.item)->Toggle(tree, s.toggle);
        EXPECT_EQ(Shown(tree), c.shown) << c.name;
        // Clicking a hidden item clears its count while an ancestor is still collapsed. Expanding
        // that ancestor later must not take the count below 0, or the next fold would fail to hide
        // the item.
        for (int32_t k = 0; k < tree->GetItemCount(); k++)
            EXPECT_GE(tree->GetItem(k)->hiddenCount, 0) << c.name;
        Widget::DeleteWidget(tree);
    }
}

TEST_F(TreeViewTest, ChildAddedBelowCollapsedParentStartsHidden)
{
    TreeView* tree = AddTree();
    AddABCD(tree);
    tree->GetItem(1)->Toggle(tree, true);  // B collapsed
    tree->GetItem(0)->Toggle(tree, true);  // A collapsed
    ASSERT_EQ(tree->AddItem(S("E"), nullptr, 1, String()), 4);  // below B: two collapsed ancestors
    ASSERT_EQ(tree->AddItem(S("F"), nullptr, 0, String()), 5);  // below A
    // A new item has to start with the count its collapsed ancestors would have given it; starting
    // at 0 would show it at once and leave later expansions unbalanced.
    EXPECT_EQ(tree->GetItem(4)->hiddenCount, 2);
    EXPECT_EQ(tree->GetItem(5)->hiddenCount, 1);
    EXPECT_EQ(Shown(tree), "A");
    tree->GetItem(0)->Toggle(tree, true);
    // Expanding A lowers every count below it by one: B, C and F reach 0, while D and E keep 1 for
    // the collapsed B.
    EXPECT_EQ(Shown(tree), "ABCF");
    tree->GetItem(1)->Toggle(tree, true);
    EXPECT_EQ(Shown(tree), "ABCDEF");
}

// Folding an item that is already folded must do nothing. Were D counted twice, a single expansion
// of B would leave it at 1 and still hidden.
TEST_F(TreeViewTest, ToggleFalseLeavesCollapsedItemCollapsed)
{
    TreeView* tree = AddTree();
    AddABCD(tree);
    tree->GetItem(1)->Toggle(tree, false);
    EXPECT_TRUE(tree->GetItem(1)->IsCollapsed());
    EXPECT_EQ(tree->GetItem(3)->hiddenCount, 1);
    tree->GetItem(1)->Toggle(tree, false);
    EXPECT_TRUE(tree->GetItem(1)->IsCollapsed());
    EXPECT_EQ(tree->GetItem(3)->hiddenCount, 1);  // not counted twice
    EXPECT_EQ(Shown(tree), "ABC");
}

TEST_F(TreeViewTest, FilterShowsMatchesWithAncestorsAndRestores)
{
    TreeView* tree = AddTree();
    tree->AddItem(S("Transform"), nullptr, -1, String());        // 0
    tree->AddItem(S("Position"), nullptr, 0, String());          // 1
    tree->AddItem(S("Rotation"), nullptr, 0, String());          // 2
    tree->AddItem(S("Light"), nullptr, -1, String());            // 3
    tree->AddItem(S("Colour"), nullptr, 3, String());            // 4
    tree->AddItem(S("Radius"), nullptr, 3, String());            // 5
    tree->AddItem(S("Spot"), nullptr, 5, String());              // 6
    // Hides Colour, Radius and Spot, so the filters below have to look past the collapse state and
    // later bring it back.
    tree->GetItem(3)->Toggle(tree, true);  // Light collapsed
    const std::string before = Shown(tree);
    EXPECT_EQ(before, "TransformPositionRotationLight");

    struct Case { const char* filter; const char* shown; };
    // Matching ignores case and looks anywhere in the text. "o" finds Colour and Spot, and their
    // ancestors Light and Radius appear without matching. "LIGHT" shows Light alone, because a
    // match does not bring its children along.
    for (const Case& c : {Case{"POS", "TransformPosition"}, {"o", "TransformPositionRotationLightColourRadiusSpot"},
                          {"spot", "LightRadiusSpot"}, {"zzz", ""}, {"LIGHT", "Light"}}) {
        // The column is scrolled away first, so that the reset to 0 caused by the new filter can
        // be seen.
        tree->nameColumn->SetScrollOffset(0, -40);
        tree->SetFilter(S(c.filter));
        EXPECT_EQ(Shown(tree), c.shown) << c.filter;
        EXPECT_EQ(tree->nameColumn->scrollY, 0) << c.filter;
        EXPECT_EQ(tree->scrollOffset, 0);
    }
    tree->SetFilter(String());
    // Light is still collapsed after five filters, so filtering must not overwrite the user's
    // folds.
    EXPECT_EQ(Shown(tree), before);
    // The same filter twice changes nothing, not even the scroll position.
    tree->nameColumn->SetScrollOffset(0, -40);
    // The filter is already empty, so this call has to return before it resets the scroll
    // position.
    tree->SetFilter(String());
    EXPECT_EQ(tree->nameColumn->scrollY, -40);
}

TEST_F(TreeViewTest, WheelScrollsWithinContent)
{
    TreeView* tree = AddTree(300, 300);
    for (int32_t i = 0; i < 100; i++)
        tree->AddItem(String::Printf("item %d", i), nullptr, -1, String());
    // The scroll limit depends on the height of the column, which is known only after the layout.
    tree->LayoutColumns();
    const int32_t content = tree->nameColumn->rect.height;
    // Top margin, 100 rows of 20, 99 gaps of 1 and bottom margin make 2103.
    EXPECT_EQ(content, 2 + 100 * 20 + 99 + 2);
    // The wheel goes to the tree even with the pointer over a row's label.
    const Image::Rect label = tree->GetItem(2)->label->GetScreenRect();
    Send(MousePosition(label.x + 5, label.y + 5));
    Send(MouseWheel(-1.0f));
    // One notch down is 64 pixels, and offsets are negative because the content moves up.
    EXPECT_EQ(tree->scrollOffset, -64);
    EXPECT_EQ(tree->nameColumn->scrollY, -64);
    EXPECT_EQ(tree->valueColumn->scrollY, -64);
    for (int32_t i = 0; i < 100; i++)
        Send(MouseWheel(-1.0f));
    // The end is reached at -(2103 - 268) = -1835, long before the 101 notches are used up. The
    // 268 is the tree's height of 300 less 32.
    EXPECT_EQ(tree->scrollOffset, -(content - 268));
    // 200 notches up would be 12800 pixels; the offset stops at 0.
    Send(MouseWheel(200.0f));
    EXPECT_EQ(tree->scrollOffset, 0);
    // Fractions round half away from zero.
    tree->OnMouseWheel(-0.5f);
    EXPECT_EQ(tree->scrollOffset, -32);

    // Content that fits never scrolls.
    TreeView* small = AddTree(300, 300);
    small->rect.x = 0;
    small->AddItem(S("one"), nullptr, -1, String());
    small->LayoutColumns();
    // Both trees lie at the origin, so the call goes straight to the small one and not through the
    // context. Its content is 2 + 20 + 2 = 24 high.
    small->OnMouseWheel(-3.0f);
    EXPECT_EQ(small->scrollOffset, 0);
}

TEST_F(TreeViewTest, LabelAndExpanderClicksToggle)
{
    // Records the indices passed to the right-click hook, to show that button 2 reaches the item.
    struct ClickTree : TreeView {
        void OnItemRightClick(TreeViewItem* item) override { rightClicked.push_back(item->index); }
        std::vector<int32_t> rightClicked;
    };
    ClickTree* tree = new ClickTree();
    gui->GetRoot()->AddChild(tree, 0.0f, -1);
    tree->SetSize(300, 300);
    AddABCD(tree);
    ClickLabel(tree, 0);
    EXPECT_EQ(Shown(tree), "A");
    ClickLabel(tree, 0, 2);
    EXPECT_EQ(tree->rightClicked, std::vector<int32_t>{0});
    // The expander's click does what the label's does.
    const Image::Rect r = tree->GetItem(0)->expander->GetScreenRect();
    Click(r.x + r.width / 2, r.y + r.height / 2);
    // The left click had folded A and the expander unfolds it again, so the right click in between
    // did not toggle anything.
    EXPECT_EQ(Shown(tree), "ABCD");
    // Hidden rows leave the layout: C moves up under A when B's subtree folds.
    ClickLabel(tree, 1);
    tree->LayoutColumns();
    // One row of 20 and one gap of 1, so the hidden row of D takes up neither height nor spacing.
    EXPECT_EQ(tree->GetItem(2)->row->rect.y, tree->GetItem(1)->row->rect.y + 21);
}

TEST_F(TreeViewTest, GetItemOutsideRangeIsNull)
{
    TreeView* tree = AddTree();
    EXPECT_EQ(tree->GetItem(0), nullptr);
    AddABCD(tree);
    // With four items the valid indices are 0 to 3, so 4 is the first one past the end.
    for (int32_t index : {-1, 4, 1000})
        EXPECT_EQ(tree->GetItem(index), nullptr) << index;
    int32_t data = 0;
    EXPECT_EQ(tree->GetItemData(-1), nullptr);
    // An index without an item is ignored, as the unchanged results below show.
    tree->SetItemData(7, &data);
    tree->SetItemData(2, &data);
    EXPECT_EQ(tree->GetItemData(2), &data);
    EXPECT_EQ(tree->GetItem(2)->ownerValue, -1);
    // A parent that names no item adds nothing.
    EXPECT_EQ(tree->AddItem(S("X"), nullptr, 4, String()), -1);
    EXPECT_EQ(tree->GetItemCount(), 4);
    // The rejected call must not leave a row behind either, so the parent is checked before
    // anything is attached.
    EXPECT_EQ(tree->nameColumn->GetChildCount(), 4);
}

TEST_F(TreeViewTest, ClearReleasesItemsAndLeavesRows)
{
    TreeView* tree = AddTree();
    ProbeWidget* value = new ProbeWidget(&log, "value");
    tree->AddItem(S("A"), value, -1, S("tip"));
    tree->AddItem(S("B"), nullptr, 0, String());
    EXPECT_STREQ(tree->GetItem(0)->label->tooltip.CStr(), "tip");
    EXPECT_EQ(tree->GetItem(0)->value.Get(), value);
    // Clear releases the items, so the label is held here to find its place on screen afterwards.
    RefPtr<Label> oldLabel = tree->GetItem(0)->label;
    tree->Clear();
    EXPECT_EQ(tree->GetItemCount(), 0);
    EXPECT_EQ(tree->rootItem->children.Count(), 0);
    // Clear empties the item list only; both columns keep their widgets, which is why the probe is
    // still alive.
    EXPECT_EQ(tree->nameColumn->GetChildCount(), 2);
    EXPECT_EQ(tree->valueColumn->GetChildCount(), 2);
    EXPECT_FALSE(Logged("value destroyed"));
    // A stale row's click reaches no released item.
    tree->LayoutColumns();
    const Image::Rect r = oldLabel->GetScreenRect();
    // The old label can still be clicked, so its handler has to cope with its item being gone.
    Click(r.x + 4, r.y + 4);
    EXPECT_EQ(tree->GetItemCount(), 0);
    // New items start at index 0 again, after the old rows.
    EXPECT_EQ(tree->AddItem(S("C"), nullptr, -1, String()), 0);
    // The two old rows keep positions 0 and 1, so from here on the item's index and its row's
    // position differ.
    EXPECT_EQ(tree->nameColumn->GetChild(2), tree->GetItem(0)->row.Get());
    // The test's own reference is dropped first, so that the label does not outlive the tree it
    // belonged to.
    oldLabel = nullptr;
    Widget::DeleteWidget(tree);
    EXPECT_TRUE(Logged("value destroyed"));
}

TEST_F(TreeViewTest, ValueWidgetLivesWhileItemHoldsIt)
{
    TreeView* tree = AddTree();
    ProbeWidget* value = new ProbeWidget(&log, "value");
    tree->AddItem(S("A"), value, -1, String());
    // Taken out of the column, the widget still has the item's reference.
    tree->valueColumn->RemoveChild(value);
    EXPECT_FALSE(Logged("value destroyed"));
    // The item holds the last reference once the column has let go, so releasing the item destroys
    // the widget.
    tree->Clear();
    EXPECT_TRUE(Logged("value destroyed"));
}

TEST_F(TreeViewTest, HideValueColumnAndBackground)
{
    TreeView* tree = AddTree(200, 100);
    tree->AddItem(S("A"), nullptr, -1, String());
    tree->HideValueColumn();
    EXPECT_FALSE(tree->valueColumn->IsVisible());
    // 200 less two margins of 2, one gap and the splitter's 4 gives 191; the hidden column takes
    // no width and no second gap.
    EXPECT_EQ(tree->nameColumn->rect.width, 200 - 2 - 1 - 4 - 2);
    Restart();
    tree->DrawBackground(cb.Get());
    // Four vertices are a single quad, so the background call does not draw the columns.
    ASSERT_EQ(cb->usedVertices, 4);
    for (int32_t i = 0; i < 4; i++)
        EXPECT_EQ(StagedVertex(*cb, i).color, 0xffe0e0e0u);
}

// The name column is as wide as its widest shown row needs (indentation,
// expander and label text), at most two thirds of the tree; a splitter the
// user moved keeps the user's shares.
TEST_F(TreeViewTest, NameColumnTakesTheWidthItsLabelsNeed)
{
    // The shipped label font measures the texts.
    std::ifstream in(std::string(TEST_DATA_DIR) + "/../../data/gui/Skin.default/Fonts/sexy16.fnt", std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::vector<char> fontBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A font file that could not be opened shows up here as an empty buffer.
    ASSERT_FALSE(fontBytes.empty());
    MemoryStream stream(fontBytes.data(), int32_t(fontBytes.size()));
    RefPtr<Image::Font> glyphs(new Image::Font());
    ASSERT_TRUE(glyphs->Load(&stream));
    RefPtr<Font> font(new Font());
    ASSERT_TRUE(font->Init(glyphs.Get(), &device, 0));
    // Set before the tree is built, so that its labels are measured with this font.
    gui->defaultFont = font.Get();

    TreeView* tree = AddTree(400, 300);
    ASSERT_EQ(tree->AddItem(S("Short"), nullptr, -1, String()), 0);
    ASSERT_EQ(tree->AddItem(S("AFairlyLongPropertyName"), nullptr, 0, String()), 1);
    ASSERT_EQ(tree->AddItem(S("Mid"), nullptr, -1, String()), 2);
    tree->LayoutColumns();
    // Makes sure the font really measures text; with widths of 0 the comparisons below would prove
    // nothing.
    ASSERT_GT(tree->GetItem(1)->label->GetMinSize().width, 100);
    for (int32_t i = 0; i < tree->GetItemCount(); i++) {
        Label* label = tree->GetItem(i)->label;
        EXPECT_GE(label->rect.width, label->GetMinSize().width) << tree->GetItem(i)->text.CStr();
    }
    EXPECT_EQ(tree->nameColumn->rect.width, tree->NameColumnNeed());
    // The need stays below the cap of two thirds, so the width above comes from the labels and not
    // from the limit.
    EXPECT_LT(tree->NameColumnNeed(), 400 * 2 / 3);
    // The long row hidden under its collapsed parent: the column narrows.
    const int32_t wide = tree->nameColumn->rect.width;
    tree->GetItem(0)->Toggle(tree, true);
    tree->LayoutColumns();
    EXPECT_LT(tree->nameColumn->rect.width, wide);
    EXPECT_EQ(tree->nameColumn->rect.width, tree->NameColumnNeed());
    // Shows the long row again, so that the narrow tree below needs more than its cap allows.
    tree->GetItem(0)->Toggle(tree, true);
    tree->LayoutColumns();
    // A narrow tree: two thirds for the names, the rest for the values.
    tree->SetSize(120, 300);
    // 111 * 2 / 3 = 74, with one pixel allowed for rounding.
    EXPECT_NEAR(tree->nameColumn->rect.width, (120 - 4 - 4 - 1) * 2 / 3, 1);
    EXPECT_GT(tree->valueColumn->rect.width, 0);
    // A moved splitter is left alone.
    tree->SetSize(400, 300);
    // Changing the weights directly has the effect of a drag, which also only shifts weight
    // between the two columns.
    tree->nameColumn->SetLayoutWeight(3.0f);
    tree->valueColumn->SetLayoutWeight(1.0f);
    // A new size lays the columns out again, which is when the automatic width would replace the
    // user's 3 to 1.
    tree->SetSize(420, 300);
    EXPECT_EQ(tree->nameColumn->layoutWeight, 3.0f);
    EXPECT_EQ(tree->valueColumn->layoutWeight, 1.0f);
    tree->Clear();
    // The font belongs to this test's local reference, so the context must not go on using it
    // after the test returns.
    gui->defaultFont = nullptr;
}
