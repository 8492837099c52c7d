/*
 * Tests the material grid by drawing it into a command buffer and reading back the tiles, scroll
 * state and vertices it leaves. The fixture puts one grid on the GUI root over its own material
 * cache, and keeps a list of specs beside the cache so that the same materials can be described to
 * a Python layout model. Tiles come from the last Draw, so after a change of materials, size,
 * filter or scroll a test reads or clicks the old layout until it draws again. Mouse events go
 * through the GUI context, and the click handlers record what was picked.
 */
#include "Zembra2/views/MaterialGridView.h"

#include "Gui/ScrollBar.h"
#include "engine/resources/Material.h"
#include "engine/resources/MaterialCache.h"
#include "tests/Support/OracleProcess.h"
#include "tests/Zembra2/views/BrowserHarness.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Engine::Material;

std::string ModelScript()
{
    // The views' test folder, beside the shared test data.
    const std::string path = std::string(TEST_DATA_DIR) + "/../Zembra2/views/material_grid_model.py";
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Describes one material for both sides of the comparison: AddMaterial builds the cache entry from
// it and ModelText writes it out for the model.
struct MaterialSpec {
    std::string name;
    bool hidden;
    int textureWidth, textureHeight;  // 0 0: no preview texture
    bool textureLoaded;               // false: named, but not in the cache
};

class MaterialGridTest : public BrowserHarness {
protected:
    void SetUp() override
    {
        BrowserHarness::SetUp();
        gui->SetSize(1200, 900);
        grid = new MaterialGridView(&cache);
        gui->GetRoot()->AddChild(grid, 0.0f, -1);
        grid->SetPosition(10, 20);
        grid->SetSize(900, 600);
        // The handlers copy the name into a string, so the record does not depend on the material
        // afterwards. Left and right picks share one list, which also checks their order.
        grid->OnClick = Delegate<void(MaterialGridView*, Material*)>::FromLambda(
            [this](MaterialGridView*, Material* m) { clicks.push_back("left " + std::string(m->name.CStr())); });
        grid->OnRightClick = Delegate<void(MaterialGridView*, Material*)>::FromLambda(
            [this](MaterialGridView*, Material* m) { clicks.push_back("right " + std::string(m->name.CStr())); });
    }
    void TearDown() override
    {
        grid = nullptr;
        BrowserHarness::TearDown();
        // The grid was built on a pointer to this cache and its tiles point at materials, so the
        // cache is emptied only after the base teardown.
        cache.Clear();
    }

    void AddMaterial(const MaterialSpec& spec)
    {
        Material* material = new Material();
        material->name = String::StringFromCStr(spec.name.c_str());
        material->defFile = String::StringFromCStr("materials/test.mat");
        if (spec.hidden)
            material->renderFlags |= Engine::kMaterialHideInEditor;
        // Three cases: loaded with width 0 names no texture at all; loaded with a width names one
        // and puts it in the cache; not loaded names one that the cache lacks, whatever the width.
        if (spec.textureWidth > 0 || !spec.textureLoaded) {
            material->editorTexture = String::StringFromCStr(("preview/" + spec.name + ".png").c_str());
            if (spec.textureLoaded)
                cache.textures.FindOrCreate(material->editorTexture)->deviceTexture =
                    new SizedFakeTexture("preview", spec.textureWidth, spec.textureHeight);
        }
        cache.Insert(material);
        specs.push_back(spec);
    }
    void Draw()
    {
        Restart();
        // Taken after Restart and before the grid draws, so that HighlightVertices looks only at
        // vertices this Draw staged.
        firstVertex = cb->usedVertices;
        grid->Draw(cb.Get());
    }
    // The vertices the last Draw staged in the highlight colour.
    std::vector<CommandVertex> HighlightVertices() const
    {
        std::vector<CommandVertex> out;
        for (int32_t i = firstVertex; i < cb->usedVertices; i++)
            if (StagedVertex(*cb, i).color == MaterialGridView::kHighlightColor)
                out.push_back(StagedVertex(*cb, i));
        return out;
    }
    // Writes the grid's state as text to compare with the model's output: a scroll line, then
    // name, x, y, width and height for each tile in order. An unnamed material is written as "-".
    std::string TileText() const
    {
        std::string out;
        char line[160];
        // The range is written as 0 while the scroll bar is hidden, so a value left in max cannot
        // cause a mismatch.
        std::snprintf(line, sizeof line, "scroll %d shown %d range %d\n", grid->scrollOffset,
                      (grid->scrollBar->flags & kWidgetVisible) ? 1 : 0,
                      (grid->scrollBar->flags & kWidgetVisible) ? int(grid->scrollBar->max) : 0);
        out += line;
        for (const MaterialTile& tile : grid->tiles) {
            const char* name = tile.material->name.IsEmpty() ? "-" : tile.material->name.CStr();
            std::snprintf(line, sizeof line, "%s %d %d %d %d\n", name, tile.image.x, tile.image.y, tile.image.width,
                          tile.image.height);
            out += line;
        }
        return out;
    }
    // Runs the model on one "grid" line and one line per spec, in the order the materials were
    // added. Fields are separated by spaces, so an empty name or filter becomes "-" to keep its
    // place.
    std::string ModelText(int width, int height, double scroll, const std::string& filter) const
    {
        std::ostringstream input;
        input << "grid " << width << " " << height << " " << scroll << " " << (filter.empty() ? "-" : filter) << "\n";
        for (const MaterialSpec& s : specs) {
            // The grid cannot learn the size of a texture that is not loaded, so a 512 x 128 spec
            // with textureLoaded false goes to the model as 0 0.
            const bool sized = s.textureLoaded && s.textureWidth > 0;
            input << (s.name.empty() ? "-" : s.name) << " " << (s.hidden ? 1 : 0) << " " << (sized ? s.textureWidth : 0)
                  << " " << (sized ? s.textureHeight : 0) << "\n";
        }
        return OracleProcess::RunPythonOnInput("material_grid_model.py", ModelScript(), input.str());
    }
    // Mouse events at grid coordinates, routed through the GUI context.
    void Press(int32_t button, int x, int y)
    {
        // The position is sent before the button, so the event lands at this point. Press and
        // Release take separate points, which lets a test press on one tile and let go over
        // another.
        Send(MousePosition(grid->GetScreenRect().x + x, grid->GetScreenRect().y + y));
        Send(MouseButton(button, true));
    }
    void Release(int32_t button, int x, int y)
    {
        Send(MousePosition(grid->GetScreenRect().x + x, grid->GetScreenRect().y + y));
        Send(MouseButton(button, false));
    }

    Engine::MaterialCache cache;
    MaterialGridView* grid = nullptr;
    std::vector<MaterialSpec> specs;
    std::vector<std::string> clicks;
    int32_t firstVertex = 0;
};

// The longer side fills the 192 pixel tile and the other follows: 512 x 128 gives 128 * 192 / 512
// = 48. Fractions are cut off, so 1000 x 3 gives 0.576 and thus height 0. Without a texture the
// image is the full square.
TEST(MaterialGridLayout, TileImageKeepsTheTextureAspect)
{
    struct Case {
        int tw, th, w, h;
    };
    for (const Case& c : {Case{512, 128, 192, 48}, {128, 512, 48, 192}, {256, 256, 192, 192}, {0, 0, 192, 192},
                          {1000, 3, 192, 0}, {300, 200, 192, 128}}) {
        int32_t w = 0, h = 0;
        MaterialGridView::TileImageSize(c.tw, c.th, 192, &w, &h);
        EXPECT_EQ(w, c.w) << c.tw << "x" << c.th;
        EXPECT_EQ(h, c.h) << c.tw << "x" << c.th;
    }
}

// An empty name is shown as "*default". The size label needs both dimensions, so 32 x 0 gets none,
// and it starts with a space when present.
TEST(MaterialGridLayout, LabelsNameTheMaterialAndItsTextureSize)
{
    struct Case {
        const char* name;
        int tw, th;
        const char* first;
        const char* second;
    };
    for (const Case& c : {Case{"rock#ff0000", 512, 128, "rock#ff0000", " [512x128]"}, {"", 64, 64, "*default", " [64x64]"},
                          {"plain", 0, 0, "plain", ""}, {"half", 32, 0, "half", ""}}) {
        Material material;
        material.name = String::StringFromCStr(c.name);
        const MaterialTile tile = {{0, 0, 192, 192}, &material, c.tw, c.th};
        String first, second;
        MaterialGridView::TileLabels(tile, &first, &second);
        EXPECT_STREQ(first.CStr(), c.first) << c.name;
        EXPECT_STREQ(second.CStr(), c.second) << c.name;
    }
}

// Generated materials of many names, flags and texture sizes, laid out at
// several widths, heights, scroll positions and filters, against the
// Python model of the layout.
TEST_F(MaterialGridTest, TilesMatchTheLayoutModel)
{
    // The fixed seed and plain remainders, rather than library distributions, give the same
    // materials on every run. Adding or removing a draw from the generator changes all that
    // follow.
    std::mt19937 random(1234);
    const char letters[] = "abcdezABZ9#_";
    const int sizes[] = {0, 16, 64, 128, 256, 512, 1024};
    for (int i = 0; i < 240; i++) {
        MaterialSpec spec;
        spec.name = (i % 37 == 5) ? "*internal" + std::to_string(i) : "";
        // The bound is drawn again on each pass, so a name gets from 3 to 7 letters. The - 1
        // leaves out the array's terminating null.
        for (int k = 0; k < 3 + int(random() % 5); k++)
            spec.name += letters[random() % (sizeof letters - 1)];
        spec.name += std::to_string(i);
        spec.hidden = random() % 11 == 0;
        spec.textureWidth = sizes[random() % 7];
        // Index 1 and up skips the 0 in sizes, so a texture with a width also has a height.
        spec.textureHeight = spec.textureWidth ? sizes[1 + random() % 6] : 0;
        spec.textureLoaded = random() % 9 != 0;
        AddMaterial(spec);
    }
    AddMaterial({"", false, 64, 32, true});  // shown as "*default"

    struct Config {
        int width, height;
        double scroll;
        const char* filter;
    };
    // The edge cases: scrolls beyond the end (1e9) and before the start (-30), fractions on either
    // side of a half (777.49, 777.5), a width below one tile (100), and 431 against 432, where 16
    // + 2 * 208 would start a third column.
    const Config configs[] = {
        {900, 600, 0, ""},       {900, 600, 1000.5, ""},  {900, 600, 1e9, ""},  {431, 500, 777.49, ""},
        {432, 500, 777.5, ""},   {100, 300, 5000, ""},    {2000, 900, 300, "a"}, {900, 600, 40, "B"},
        {640, 480, 12.5, "zz9"}, {900, 600, -30, "#"},
    };
    for (const Config& c : configs) {
        grid->SetSize(c.width, c.height);
        grid->SetFilter(String::StringFromCStr(c.filter));
        // Clears the position left by the previous configuration. The first Draw then lays out the
        // new size and filter, giving the scroll bar its range before SetValue, and the second
        // places the tiles at that scroll.
        grid->scrollOffset = 0;
        grid->scrollBar->value = grid->scrollBar->target = 0;
        Draw();
        grid->scrollBar->SetValue(c.scroll);
        Draw();
        EXPECT_EQ(TileText(), ModelText(c.width, c.height, c.scroll, c.filter))
            << c.width << "x" << c.height << " scroll " << c.scroll << " filter '" << c.filter << "'";
    }
}

// Maps and models name materials no file defines ("default" on generated
// light hints, "" on faces without one): the cache makes checker stand-ins
// for them, which are no choice to offer.
TEST_F(MaterialGridTest, StandInsForUndefinedNamesAreNotListed)
{
    AddMaterial({"rock", false, 64, 64, true});
    for (const char* name : {"default", "", "models/unknown"})
        cache.FindOrCreateMaterial(String::StringFromCStr(name));
    EXPECT_EQ(cache.materials.Count(), 4);
    Draw();
    ASSERT_EQ(grid->tiles.Count(), 1);
    EXPECT_STREQ(grid->tiles[0].material->name.CStr(), "rock");
}

TEST_F(MaterialGridTest, EmptyCacheOrFilterShowsNoTilesAndNoScrollBar)
{
    // An offset left over with nothing to show must return to 0 on the next Draw.
    grid->scrollOffset = 50;
    Draw();
    EXPECT_EQ(grid->tiles.Count(), 0);
    EXPECT_EQ(grid->scrollOffset, 0);
    EXPECT_FALSE(grid->scrollBar->flags & kWidgetVisible);

    for (int i = 0; i < 40; i++)
        AddMaterial({"stone" + std::to_string(i), false, 64, 64, true});
    Draw();
    grid->scrollBar->SetValue(100);
    // SetValue moves the grid's offset at once, without a Draw.
    EXPECT_EQ(grid->scrollOffset, 100);
    grid->SetFilter(String::StringFromCStr("Stone"));  // case-sensitive: nothing
    Draw();
    EXPECT_EQ(grid->tiles.Count(), 0);
    EXPECT_EQ(grid->scrollOffset, 0);
    EXPECT_FALSE(grid->scrollBar->flags & kWidgetVisible);
}

TEST_F(MaterialGridTest, WheelScrollsOnlyWithinTheRange)
{
    for (int i = 0; i < 4; i++)
        AddMaterial({"m" + std::to_string(i), false, 0, 0, true});
    Draw();
    Send(MousePosition(grid->GetScreenRect().x + 100, grid->GetScreenRect().y + 100));
    Send(MouseWheel(-1.0f));
    EXPECT_EQ(grid->scrollOffset, 0);  // everything fits: no scroll bar, no scrolling

    for (int i = 4; i < 60; i++)
        AddMaterial({"m" + std::to_string(i), false, 0, 0, true});
    Draw();
    ASSERT_TRUE(grid->scrollBar->flags & kWidgetVisible);
    // One wheel step is 64 pixels and negative steps scroll down: -2 gives 128, then +1 gives 64.
    // From there +5 would reach -256 and stops at 0, and -1000 would go 64000 down and stops at
    // the bar's maximum.
    Send(MouseWheel(-2.0f));
    EXPECT_EQ(grid->scrollOffset, 128);
    Send(MouseWheel(1.0f));
    EXPECT_EQ(grid->scrollOffset, 64);
    Send(MouseWheel(5.0f));
    EXPECT_EQ(grid->scrollOffset, 0);
    Send(MouseWheel(-1000.0f));
    EXPECT_EQ(grid->scrollOffset, int(grid->scrollBar->max));
}

TEST_F(MaterialGridTest, ReleaseOverATilePicksItAndHighlightsIt)
{
    AddMaterial({"wide", false, 512, 128, true});  // image 192 x 48 at (16, 16)
    AddMaterial({"tall", false, 128, 512, true});  // 48 x 192 at (224, 16)
    AddMaterial({"plain", false, 0, 0, true});     // 192 x 192 at (432, 16)
    Draw();
    ASSERT_EQ(grid->tiles.Count(), 3);

    // The release point decides the pick. Tall covers x 224 to 272 and y 16 to 208, so (230, 200)
    // is inside it. Wide's image ends at y 64, above the release at 70, and its 192 pixel column
    // ends at x 208, before the one at 212.
    Press(1, 20, 20);
    Release(1, 230, 200);  // pressed on "wide", released over "tall"
    Press(1, 100, 70);
    Release(1, 100, 70);   // under "wide"'s image: the label area
    Press(1, 212, 30);
    Release(1, 212, 30);   // the gap between tiles
    Press(2, 500, 100);
    Release(2, 500, 100);  // right click on "plain"
    Press(3, 500, 100);
    Release(3, 500, 100);  // other buttons do nothing
    EXPECT_EQ(clicks, std::vector<std::string>({"left tall", "right plain"}));
    // The later right click on "plain" was reported but did not change the active name.
    EXPECT_EQ(std::string(grid->activeName.CStr()), "tall");

    // The highlight: the tile's image in screen pixels grown by 8 on each
    // side, in the highlight colour.
    Draw();
    // The start values lie outside any screen position, so the first vertex replaces them. The
    // check that the list is not empty keeps them from being compared.
    int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
    const std::vector<CommandVertex> highlight = HighlightVertices();
    ASSERT_FALSE(highlight.empty());
    for (const CommandVertex& v : highlight) {
        minX = std::min(minX, int(v.x));
        minY = std::min(minY, int(v.y));
        maxX = std::max(maxX, int(v.x));
        maxY = std::max(maxY, int(v.y));
    }
    const Image::Rect screen = grid->GetScreenRect();
    EXPECT_EQ(minX, screen.x + 224 - 8);
    EXPECT_EQ(minY, screen.y + 16 - 8);
    EXPECT_EQ(maxX, screen.x + 224 + 48 + 8);
    EXPECT_EQ(maxY, screen.y + 16 + 192 + 8);

    // Filtered out: nothing is highlighted, but the name is kept.
    grid->SetFilter(String::StringFromCStr("pl"));
    Draw();
    EXPECT_TRUE(HighlightVertices().empty());
    EXPECT_EQ(grid->tiles.Count(), 1);
    EXPECT_EQ(std::string(grid->activeName.CStr()), "tall");
}

TEST_F(MaterialGridTest, ClicksTestTheTilesOfTheLastDraw)
{
    for (int i = 0; i < 30; i++)
        AddMaterial({"m" + std::to_string(i), false, 0, 0, true});
    grid->SetSize(900, 600);
    Draw();  // four per row; rows 230 apart
    // One row of scroll brings the fifth material, m4, to where m0 was drawn, so the same click
    // point tells the old tiles from the new ones.
    grid->scrollBar->SetValue(230);
    // Not drawn since the scroll: the click still finds the old tiles.
    Press(1, 20, 20);
    Release(1, 20, 20);
    Draw();
    Press(1, 20, 20);
    Release(1, 20, 20);
    EXPECT_EQ(clicks, std::vector<std::string>({"left m0", "left m4"}));
}

} // namespace
