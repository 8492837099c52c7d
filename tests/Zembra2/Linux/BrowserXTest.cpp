// The material and model browsers on the X11 application's window under
// Xvfb, driven by XTest as a user would: typing a filter into the filter
// field, turning the wheel over the grid and clicking a tile picks that
// material and highlights it; a 10-pixel drag over the model preview turns
// the model 5 degrees. The GUI records its draws on the test device.
#include "tests/Zembra2/Linux/XTestPointer.h"

#include "Gui/Edit.h"
#include "Gui/GuiContext.h"
#include "Gui/ScrollBar.h"
#include "Image/ImageModule.h"
#include "Render/CommandBuffer.h"
#include "Zembra2/views/MaterialBrowser.h"
#include "Zembra2/views/MaterialGridView.h"
#include "Zembra2/views/ModelBrowser.h"
#include "engine/resources/Material.h"
#include "engine/resources/MaterialCache.h"
#include "engine/resources/ModelCache.h"
#include "tests/Gui/GuiTestDevice.h"

#include <string>
#include <vector>

namespace {

// Each test gets a focused 800 x 600 window with a GUI of the same size, so widget screen
// rectangles can serve directly as pointer positions.
class BrowserOnX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        ImageInit();
        ASSERT_TRUE(OpenFocusedWindow(app, 0, kWidth, kHeight));
        cb = new CommandBuffer();
        cb->SetDevice(&device, false);
        app.gui = new GuiContext(false);
        app.gui->Init(cb.Get(), nullptr, nullptr);
        app.gui->softwareCursor = false;
        app.gui->SetSize(kWidth, kHeight);
    }
    void TearDown() override
    {
        // The GUI was given the command buffer in Init, so it is let go first; ImageShutdown comes
        // last, mirroring ImageInit at the start of SetUp.
        app.gui = nullptr;
        cb = nullptr;
        materials.Clear();
        ImageShutdown();
    }
    void MoveTo(int32_t x, int32_t y) { XTestMoveTo(app, x, y); }
    void Button(unsigned int button, bool down) { XTestButton(app, button, down); }
    // Draws the grid alone in a frame of its own. The test calls this before it reads the scroll
    // bar's visibility or the tile rectangles.
    void DrawGrid(MaterialGridView* grid)
    {
        cb->Reset(false);
        cb->BeginFrame(false);
        grid->Draw(cb.Get());
    }

    static constexpr int32_t kWidth = 800, kHeight = 600;
    GuiX11TestApp app;
    GuiTestDevice device;
    RefPtr<CommandBuffer> cb;
    Engine::MaterialCache materials;
    Engine::ModelCache models;
};

TEST_F(BrowserOnX11, FilterWheelAndClickPickAMaterial)
{
    // Odd numbers become stone001, stone003 and so on, even ones metal000, metal002, so the filter
    // typed below has 150 names to keep and 150 to reject.
    for (int32_t i = 0; i < 300; i++) {
        Engine::Material* material = new Engine::Material();
        material->name = String::Printf(i % 2 ? "stone%03d" : "metal%03d", i);
        material->defFile = String::StringFromCStr("materials/test.mat");
        materials.Insert(material);
    }
    MaterialBrowser* browser = new MaterialBrowser(&materials, nullptr, nullptr);
    app.gui->GetRoot()->AddChild(browser, 0.0f, -1);
    browser->SetSize(kWidth, kHeight);
    // Records every pick as a copied name, so the test can check both which material was chosen
    // and that it was reported once.
    std::vector<std::string> picks;
    browser->OnPick = Delegate<void(BrowserDialog*, const BrowserItem&)>::FromLambda(
        [&picks](BrowserDialog*, const BrowserItem& item) { picks.push_back(item.material->name.CStr()); });
    MaterialGridView* grid = browser->grid;

    const Image::Rect field = browser->filterEdit->GetScreenRect();
    MoveTo(field.x + field.width / 2, field.y + field.height / 2);
    Button(1, true);
    Button(1, false);
    // Input travels through the X server and arrives later, so the keys wait until the click has
    // given the field focus; otherwise they could go elsewhere.
    ASSERT_TRUE(PumpUntil(app, [&] { return browser->filterEdit->HasFocus(); }));
    TapKeys(app, {XK_s, XK_t, XK_o});
    ASSERT_TRUE(PumpUntil(app, [&] { return std::string(grid->filter.CStr()) == "sto"; }));
    DrawGrid(grid);
    // The filtered materials must still overflow the grid, or the wheel would have nothing to
    // scroll.
    ASSERT_TRUE(grid->scrollBar->flags & kWidgetVisible);

    const Image::Rect area = grid->GetScreenRect();
    MoveTo(area.x + 100, area.y + 100);
    // X11 reports the wheel as buttons: a press and release of button 5 is one step down, which
    // must move the grid by exactly 64.
    Button(5, true);  // one notch down
    Button(5, false);
    ASSERT_TRUE(PumpUntil(app, [&] { return grid->scrollOffset == 64; }))
        << "scrolled to " << grid->scrollOffset;
    // Draws again at the new offset, before tile positions are read for the click.
    DrawGrid(grid);

    // The first tile of the second visible row, wholly inside the grid.
    int32_t pick = 0;
    while (pick < grid->tiles.Count() && grid->tiles[pick].image.y < 16)
        pick++;
    // The click goes to the tile after the one found, so that index must be valid too. This also
    // fails when the loop ran off the end without a match.
    ASSERT_LT(pick + 1, grid->tiles.Count());
    // The tile and its name are copied before the click, so the comparison does not depend on what
    // the grid's list holds afterwards.
    const MaterialTile tile = grid->tiles[pick + 1];
    const std::string expected = tile.material->name.CStr();
    // Tile rectangles are relative to the grid, so its screen origin is added to reach the tile's
    // centre. For example, a grid at x 10 with an image at x 70 and width 64 gives 10 + 70 + 32 =
    // 112.
    MoveTo(area.x + tile.image.x + tile.image.width / 2, area.y + tile.image.y + tile.image.height / 2);
    Button(1, true);
    Button(1, false);
    ASSERT_TRUE(PumpUntil(app, [&] { return !picks.empty(); }));
    EXPECT_EQ(picks, std::vector<std::string>({expected}));
    EXPECT_EQ(std::string(grid->activeName.CStr()), expected);
    // Confirms that the filter was in force, since a metal tile could otherwise match its own
    // expected name.
    EXPECT_EQ(expected.substr(0, 5), "stone");
}

TEST_F(BrowserOnX11, DraggingTheModelPreviewTurnsTheModel)
{
    ModelBrowser* browser = new ModelBrowser(&materials, &models, nullptr);
    app.gui->GetRoot()->AddChild(browser, 0.0f, -1);
    browser->SetSize(kWidth, kHeight);
    ModelPreview* preview = browser->preview;
    const Image::Rect screen = preview->GetScreenRect();
    const int32_t x = screen.x + screen.width / 2, y = screen.y + screen.height / 2;
    MoveTo(x, y);
    Button(1, true);
    // Sideways movement with the button held turns yaw by half a degree per pixel, so 10 pixels
    // give 5 degrees.
    MoveTo(x + 10, y);
    EXPECT_FLOAT_EQ(preview->yaw, 5.0f);
    // Only y changes here, so this step moves pitch and leaves yaw alone.
    MoveTo(x + 10, y + 8);
    Button(1, false);
    EXPECT_FLOAT_EQ(preview->pitch, 1.0f);
    // With the button released, movement must no longer turn the model; a drag still active would
    // add 25 degrees of yaw for these 50 pixels.
    MoveTo(x + 60, y + 60);
    EXPECT_FLOAT_EQ(preview->yaw, 5.0f);
}

} // namespace
