/*
 * Drives a list browser and a material browser through their widgets and delegates. The list
 * browser starts without items: Refresh asks the bound OnReload to fill the list, and text in the
 * filter edit then hides items without removing them. Choices leave through OnPick and
 * OnOpenSource, which the tests turn into event strings so that order and arguments are compared
 * together. The material browser reads a cache owned by its fixture, and its grid is drawn before
 * the test looks up a tile to click.
 */
#include "Zembra2/views/BrowserDialog.h"

#include "Gui/BoxLayout.h"
#include "Gui/Edit.h"
#include "Gui/ListBox.h"
#include "Gui/ScrollBar.h"
#include "Zembra2/views/MaterialBrowser.h"
#include "Zembra2/views/MaterialGridView.h"
#include "engine/resources/Material.h"
#include "engine/resources/MaterialCache.h"
#include "tests/Zembra2/views/BrowserHarness.h"

#include <string>
#include <vector>

namespace {

class ListBrowserTest : public BrowserHarness {
protected:
    void SetUp() override
    {
        BrowserHarness::SetUp();
        browser = AddDialog(new ListBrowser(String::StringFromCStr("Tag browser:")));
    }
    // Binds the fill request the way the editor does: its names, sorted.
    void BindFill(std::vector<std::string> names)
    {
        // The lambda keeps its own copy of the names, because it runs at a later Refresh, when the
        // parameter of this method is gone.
        browser->OnReload = Delegate<void(BrowserDialog*, Widget*)>::FromLambda([names](BrowserDialog*, Widget* w) {
            Array<String> texts;
            for (const std::string& name : names)
                texts.Add(String::StringFromCStr(name.c_str()));
            FillBrowserList(static_cast<ListBox*>(w), texts, false);
        });
    }
    void Type(const char* filter) { browser->filterEdit->SetText(String::StringFromCStr(filter)); }
    // Selects the same row twice in a row, which the list takes as a double click; no mouse events
    // are involved.
    void DoubleClick(int32_t index)
    {
        browser->list->SetSelected(index, false);
        browser->list->SetSelected(index, false);
    }

    ListBrowser* browser = nullptr;
};

TEST_F(ListBrowserTest, StaysEmptyUntilTheOwnerFillsIt)
{
    // An unbound OnReload is allowed: the first Refresh leaves the list at zero items instead of
    // failing.
    EXPECT_EQ(browser->list->GetItemCount(), 0);
    browser->Refresh();
    EXPECT_EQ(browser->list->GetItemCount(), 0);
    BindFill({"torch", "Door", "alarm", "door", "Alarm"});
    browser->Refresh();
    // The order is by character code, so capitals come before small letters: "Door" stands ahead
    // of "alarm".
    EXPECT_EQ(ShownItems(browser->list), std::vector<std::string>({"Alarm", "Door", "alarm", "door", "torch"}));
}

TEST_F(ListBrowserTest, FilterIsACaseSensitiveSubstringThatKeepsTheItems)
{
    BindFill({"door_a", "Door_b", "window", "trapdoor", "DOOR"});
    browser->Refresh();
    struct Case {
        const char* filter;
        std::vector<std::string> shown;
    };
    // The cases run on one browser without a Refresh between them. The empty filter comes last,
    // after "zz" has hidden everything, and has to bring all five items back.
    const Case cases[] = {
        {"door", {"door_a", "trapdoor"}},
        {"DOOR", {"DOOR"}},
        {"oo", {"Door_b", "door_a", "trapdoor"}},
        {"zz", {}},
        {"", {"DOOR", "Door_b", "door_a", "trapdoor", "window"}},
    };
    for (const Case& c : cases) {
        Type(c.filter);
        EXPECT_EQ(ShownItems(browser->list), c.shown) << c.filter;
        EXPECT_EQ(browser->list->GetItemCount(), 5) << c.filter;
    }
}

TEST_F(ListBrowserTest, DoubleClickPicksOnlyForABoundOwnerAndRightClickAsksForTheSource)
{
    BindFill({"b", "a"});
    browser->Refresh();
    std::vector<std::string> events;
    DoubleClick(1);  // no OnPick bound: nothing
    browser->OnPick = Delegate<void(BrowserDialog*, const BrowserItem&)>::FromLambda(
        [&events](BrowserDialog*, const BrowserItem& item) { events.push_back("pick " + std::string(item.text.CStr())); });
    browser->OnOpenSource = Delegate<void(BrowserDialog*, const BrowserItem&)>::FromLambda(
        [&events](BrowserDialog*, const BrowserItem& item) { events.push_back("source " + std::string(item.text.CStr())); });
    // Row 1 was selected last, so this lone selection of row 0 has no equal one before it. The
    // fill is sorted to "a", "b", which makes the double click on row 1 below report "b".
    browser->list->SetSelected(0, false);  // a single selection picks nothing
    DoubleClick(1);
    browser->list->OnRightClick(browser->list, 0);
    EXPECT_EQ(events, std::vector<std::string>({"pick b", "source a"}));
}

TEST_F(ListBrowserTest, KeepsItsMinimumSizeAndAFixedFilterRow)
{
    struct Case {
        int w, h;
        int expectW, expectH;
    };
    // A side below 128 is raised to 128 on its own, without touching the other: 500 x 90 becomes
    // 500 x 128.
    for (const Case& c : {Case{60, 40, 128, 128}, {500, 90, 500, 128}, {300, 400, 300, 400}}) {
        browser->SetSize(c.w, c.h);
        EXPECT_EQ(browser->rect.width, c.expectW);
        EXPECT_EQ(browser->rect.height, c.expectH);
        VertLayout* layout = browser->bodyLayout;
        ASSERT_EQ(layout->GetChildCount(), 2);
        const Image::Rect content = layout->GetChild(0)->rect;
        const Image::Rect filterRow = layout->GetChild(1)->rect;
        // The body is the dialog less 24. At the minimum of 128 it is 104 high: content 104 - 24 -
        // 12 = 68 from y 4, filter row at 4 + 68 + 4 = 76, ending at 100 with the margin of 4
        // below.
        const int bodyHeight = c.expectH - 24;
        EXPECT_EQ(layout->rect.height, bodyHeight);
        EXPECT_EQ(filterRow.height, 24);
        // Margin 4 above the content, spacing 4 between, margin 4 below.
        EXPECT_EQ(content.y, 4);
        EXPECT_EQ(content.height, bodyHeight - 24 - 3 * 4);
        EXPECT_EQ(filterRow.y, content.y + content.height + 4);
    }
}

class MaterialBrowserTest : public BrowserHarness {
protected:
    void TearDown() override
    {
        // The browser was given a pointer to this cache, so the harness goes down first and the
        // materials are cleared after it.
        BrowserHarness::TearDown();
        cache.Clear();
    }
    Engine::MaterialCache cache;
};

TEST_F(MaterialBrowserTest, TilesPickAndOpenTheMaterialAndTheFilterKeepsTheScroll)
{
    for (int i = 0; i < 40; i++) {
        Engine::Material* material = new Engine::Material();
        material->name = String::Printf("rock%02d", i);
        material->defFile = String::StringFromCStr("materials/rock.mat");
        // Each material gets its own line number, so a source event tells which tile was hit:
        // rock01 gives 10 + 1 = 11.
        material->defLine = 10 + i;
        cache.Insert(material);
    }
    MaterialBrowser* browser = AddDialog(new MaterialBrowser(&cache, nullptr, nullptr), 600, 500);
    std::vector<std::string> events;
    browser->OnPick = Delegate<void(BrowserDialog*, const BrowserItem&)>::FromLambda(
        [&events](BrowserDialog*, const BrowserItem& item) {
            events.push_back("pick " + std::string(item.material->name.CStr()));
        });
    browser->OnOpenSource = Delegate<void(BrowserDialog*, const BrowserItem&)>::FromLambda(
        [&events](BrowserDialog*, const BrowserItem& item) {
            events.push_back("source " + std::string(item.file.CStr()) + ":" + std::to_string(item.line));
        });
    MaterialGridView* grid = browser->grid;
    Restart();
    // The tile rectangles are read only after this draw; the assertion below makes sure there is a
    // second tile before it is indexed.
    grid->Draw(cb.Get());
    ASSERT_GT(grid->tiles.Count(), 1);
    const Image::Rect screen = grid->GetScreenRect();
    const Image::Rect second = grid->tiles[1].image;
    // Tile rectangles are relative to the grid, so its screen position is added, and 5 more pixels
    // put the click inside the image. The plain click picks; the one passed 2 asks for the source.
    Click(screen.x + second.x + 5, screen.y + second.y + 5);
    Click(screen.x + second.x + 5, screen.y + second.y + 5, 2);
    EXPECT_EQ(events, std::vector<std::string>({"pick rock01", "source materials/rock.mat:11"}));

    // Scrolled before the filter is typed, so that a filter change which reset the scroll position
    // would show up as something other than 100.
    grid->scrollBar->SetValue(100);
    browser->filterEdit->SetText(String::StringFromCStr("rock3"));
    EXPECT_EQ(std::string(grid->filter.CStr()), "rock3");
    EXPECT_EQ(grid->scrollOffset, 100);
}

} // namespace
