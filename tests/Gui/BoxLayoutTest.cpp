// Row and column layouts without OpenGL: lengths by weight, gaps, margins,
// the rounding remainder, hidden children, growing to the content and the
// wrap pass of a row.
#include "Gui/BoxLayout.h"
#include "tests/Gui/GuiHarness.h"

#include <gtest/gtest.h>

#include <vector>

using BoxLayouts = GuiHarness;

// A plain child with a fixed minimum size.
class SizedChild : public Widget {
public:
    // The rect starts at 1 by 1, a size that no test expects, so a child the layout passed over
    // shows up as a failure.
    SizedChild(int32_t w, int32_t h) : Widget(nullptr), minW(w), minH(h) { rect = Image::Rect{0, 0, 1, 1}; }
    Image::Rect GetMinSize() override { return Image::Rect{0, 0, minW, minH}; }
    int32_t minW, minH;
};

// Adds one child per weight and returns them in order. A positive weight shares the free length, a
// negative one is a fixed length in pixels (-20 is 20), and 0 takes the child's minimum size.
static std::vector<Widget*> AddChildren(Widget* layout, std::initializer_list<float> weights, int32_t minimum = 10)
{
    std::vector<Widget*> out;
    for (float w : weights) {
        Widget* child = new SizedChild(minimum, minimum);
        layout->AddChild(child, w, -1);
        child->SetLayoutWeight(w);
        out.push_back(child);
    }
    return out;
}

TEST_F(BoxLayouts, RowSharesItsWidthByWeight)
{
    struct Case {
        const char* what;
        int32_t spacing, margin;
        std::vector<float> weights;
        std::vector<int32_t> xs, widths;
        int32_t layoutWidth;
    };
    // First case: 100 less margins 2 * 2, gaps 2 * 4 and the fixed 20 leaves 68, so 34 for each
    // weight of 1; the positions are 2, 2 + 34 + 4 = 40 and 40 + 34 + 4 = 78. Second: 100 / 3 is
    // 33 with 1 left over, which goes to the first child. Last: with no positive weight the row
    // shrinks to 5 + 10 + 3 + 20 + 3 + 10 + 5 = 56.
    const Case cases[] = {
        {"weighted and fixed", 4, 2, {1, 1, -20}, {2, 40, 78}, {34, 34, 20}, 100},
        {"remainder to the first longest", 0, 0, {1, 1, 1}, {0, 34, 67}, {34, 33, 33}, 100},
        {"remainder dropped on weight 0", 0, 0, {0, -5}, {0, 10}, {10, 5}, 15},
        {"fixed and minimum sizes shrink the row", 3, 5, {0, -20, 0}, {5, 18, 41}, {10, 20, 10}, 56},
    };
    for (const Case& c : cases) {
        HorzLayout* row = new HorzLayout(c.spacing, c.margin);
        gui->GetRoot()->AddChild(row, 0.0f, -1);
        std::vector<Widget*> kids;
        // AddChildren takes an initializer list, which cannot be made from a vector, so the
        // children are added one at a time.
        for (float w : c.weights)
            kids.push_back(AddChildren(row, {w})[0]);
        row->SetSize(100, 30);
        row->Layout();
        for (size_t i = 0; i < kids.size(); i++) {
            EXPECT_EQ(kids[i]->rect.x, c.xs[i]) << c.what << " child " << i;
            EXPECT_EQ(kids[i]->rect.width, c.widths[i]) << c.what << " child " << i;
            // The margin applies along the row only: even with a margin of 5 the children start at
            // y 0 and fill the full height.
            EXPECT_EQ(kids[i]->rect.height, 30) << c.what;
            EXPECT_EQ(kids[i]->rect.y, 0) << c.what;
        }
        EXPECT_EQ(row->rect.width, c.layoutWidth) << c.what;
        Widget::DeleteWidget(row);
    }
}

TEST_F(BoxLayouts, ColumnGivesTheRemainderToWeightZeroAndFitsItsHeight)
{
    VertLayout* column = new VertLayout(0, 0);
    gui->GetRoot()->AddChild(column, 0.0f, -1);
    // The same weights make a row drop its remainder and shrink to 15. A column keeps its height
    // of 100 and stretches a child instead.
    std::vector<Widget*> kids = AddChildren(column, {0, -5}, 10);
    column->SetSize(40, 100);
    column->Layout();
    // Free 100 - 15 = 85 goes to the tallest child, of weight 0.
    EXPECT_EQ(kids[0]->rect.height, 95);
    EXPECT_EQ(kids[1]->rect.y, 95);
    EXPECT_EQ(kids[0]->rect.width, 40);
    EXPECT_EQ(column->rect.height, 100);
    EXPECT_STREQ(column->className.ToString().CStr(), "VertLayout");
    EXPECT_NE(column->flags & kWidgetNoDraw, 0u);
}

TEST_F(BoxLayouts, HiddenChildrenTakeNoSpaceAndNoSpacing)
{
    HorzLayout* row = new HorzLayout(4, 0);
    gui->GetRoot()->AddChild(row, 0.0f, -1);
    std::vector<Widget*> kids = AddChildren(row, {-10, -10, -10});
    kids[1]->SetVisible(false);
    row->SetSize(100, 20);
    row->Layout();
    // The hidden child takes neither its 10 pixels nor a gap: 10 + 4 = 14, and the row ends at 14
    // + 10 = 24. Counting it would give 28 and 38.
    EXPECT_EQ(kids[2]->rect.x, 14);
    EXPECT_EQ(row->rect.width, 24);
}

TEST_F(BoxLayouts, WrappedRowBreaksIntoRowsAndAsksForARelayout)
{
    HorzLayout* row = new HorzLayout(2, 2);
    gui->GetRoot()->AddChild(row, 0.0f, -1);
    // The row's own weight is its fixed height in the parent, here 20 pixels, and serves as the
    // height of one wrapped row.
    row->SetLayoutWeight(-20.0f);
    row->SetWrap(true);
    std::vector<Widget*> kids = AddChildren(row, {-30, -30, -30});
    row->SetSize(70, 20);
    // Cleared right before the layout, so that the flag checked at the end can come only from the
    // wrap pass and not from the setup.
    gui->relayoutRequested = false;
    row->Layout();
    // 2..32 and 34..64 fit; the third moves to a second row of 20 pixels.
    EXPECT_EQ(kids[1]->rect.x, 34);
    EXPECT_EQ(kids[2]->rect.x, 2);
    EXPECT_EQ(kids[2]->rect.y, 20);
    EXPECT_EQ(kids[2]->rect.height, 20);
    // rowHeight keeps the weight of a single row, while layoutWeight grows to two rows: 2 * -20 =
    // -40. The parent has to be laid out again to give the row that height.
    EXPECT_EQ(row->rowHeight, -20.0f);
    EXPECT_EQ(row->layoutWeight, -40.0f);
    EXPECT_TRUE(gui->relayoutRequested);
}
