// The editor console's map commands through EditorApp::RunConsoleCommand:
// the words matched exactly, the map check showing the console, the
// lightmap pages written as PNG files (read back by Pillow) and the brush
// list. The files land in the current folder, a fresh one per test.
// gtest first: the X11 headers behind the application define names it uses.
#include <gtest/gtest.h>

#include "Zembra2/app/EditorApp.h"

#include "Gui/GuiContext.h"
#include "Image/Bitmap.h"
#include "Render/CommandBuffer.h"
#include "Zembra2/views/ConsolePanel.h"
#include "tests/Gui/GuiTestDevice.h"
#include "tests/Support/OracleProcess.h"
#include "tests/Support/TempFolder.h"
#include "tests/editor/map/EdMapFixture.h"

#include <sstream>
#include <string>
#include <unistd.h>

namespace {

class MapConsoleCommandsTest : public EdMapTest {
protected:
    void SetUp() override
    {
        EdMapTest::SetUp();
        char* cwd = getcwd(nullptr, 0);
        oldFolder = cwd ? cwd : ".";
        free(cwd);
        ASSERT_EQ(chdir(folder.Path("").c_str()), 0);
        app = new EditorApp();
        app->AddRef();
        app->currentMap = map;
        app->maps.Add(map);
    }
    void TearDown() override
    {
        app->currentMap = nullptr;
        app->maps.Clear();
        app->console = nullptr;
        app->gui = nullptr;
        guiCommands = nullptr;
        app->Release();
        EXPECT_EQ(chdir(oldFolder.c_str()), 0);
        EdMapTest::TearDown();
    }

    void Run(const char* command) { app->RunConsoleCommand(String::StringFromCStr(command)); }

    // The console on a GUI of the recording device, hidden.
    void StartConsole()
    {
        guiCommands = new CommandBuffer();
        guiCommands->SetDevice(&device, false);
        app->gui = new GuiContext(false);
        app->gui->Init(guiCommands.Get(), nullptr, nullptr);
        app->gui->SetSize(800, 600);
        app->console = new ConsolePanel();
        app->gui->GetRoot()->AddChild(app->console, 0.0f, -1);
        app->console->SetVisible(false);
    }

    // Pages of a lightmap group, 2 x 1 pixels each, from the given words.
    void AddPage(int32_t group, uint32_t left, uint32_t right)
    {
        Image::Bitmap page(2, 1);
        page.Row(0)[0] = left;
        page.Row(0)[1] = right;
        map->lightmapAtlases[group].Add(page);
    }

    TempFolder folder;
    std::string oldFolder;
    GuiTestDevice device;
    RefPtr<CommandBuffer> guiCommands;
    EditorApp* app = nullptr;
};

// Pillow's reading of each named PNG as "name mode r,g,b,a r,g,b,a" lines;
// the expected pixels come from a Python decode of the RGB9E5 words (or the
// bytes of the plain pages) handed in on the command line.
std::string ReadPngs(const std::string& folder)
{
    return OracleProcess::RunPython("lightmap_pngs.py", R"PY(
import os, sys
from PIL import Image
folder = sys.argv[1]
for name in sorted(os.listdir(folder)):
    with Image.open(os.path.join(folder, name)) as im:
        pixels = " ".join(",".join(str(c) for c in im.convert("RGBA").getpixel((x, 0))) for x in range(im.width))
        print(name, im.size[0], im.size[1], pixels)
)PY",
                                    folder);
}

// RGB9E5 words of 0.5, 0.25 and 2.0 (clamped to 1 on the way to bytes), and
// of 1.0, 0, 0.125: values a half float holds exactly.
std::string Rgb9e5Bytes(uint32_t word)
{
    return OracleProcess::RunPython("rgb9e5.py", R"PY(
import sys
w = int(sys.argv[1]); e = (w >> 27) - 15 - 9
c = [((w >> s) & 511) * 2.0 ** e for s in (0, 9, 18)]
print(",".join(str(int(min(max(v, 0.0), 1.0) * 255 + 0.5)) for v in c) + ",255", end="")
)PY",
                                    std::to_string(word));
}

TEST_F(MapConsoleCommandsTest, WordsMatchExactlyAndCheckShowsTheConsole)
{
    StartConsole();
    map->AddPoly(0, MakeSquare(0, 0, 0, 16), true);
    EdPoly two = MakeSquare(0, 0, 0, 16);
    two.verts.Resize(2);
    map->Brush(0).polys.Add(two);
    for (const char* ignored : { "Check", "check ", " check", "brushes!", "" })
        Run(ignored);
    EXPECT_EQ(CountLogged("errors"), 0);
    EXPECT_EQ(CountLogged("map brushes"), 0);
    EXPECT_FALSE(app->console->IsVisible());

    Run("check");
    EXPECT_EQ(CountLogged("empty brush polygon: [0 1], 2 verts"), 1);
    EXPECT_EQ(CountLogged("1 errors"), 1);
    EXPECT_TRUE(app->console->IsVisible());
    EXPECT_TRUE(map->selection.Contains(PolyKey{ 0, 1 }));

    // A sound map is reported as such, in the console the check opens.
    map->Brush(0).polys.RemoveAt(1);
    app->console->SetVisible(false);
    s_log.clear();
    Run("check");
    EXPECT_EQ(CountLogged("1 errors"), 0);
    EXPECT_EQ(CountLogged("map check: no errors found"), 1);
    EXPECT_TRUE(app->console->IsVisible());
}

TEST_F(MapConsoleCommandsTest, LightmapPagesAreWrittenPageFirstThenGroup)
{
    Run("save_lmaps");
    EXPECT_EQ(TempFolder::Names(folder.Path("")), "");

    const uint32_t half = Image::EncodeRgb9e5(0.5f, 0.25f, 2.0f);
    const uint32_t one = Image::EncodeRgb9e5(1.0f, 0.0f, 0.125f);
    AddPage(0, half, one);
    AddPage(0, one, half);
    AddPage(1, one, one);
    AddPage(2, 0x80112233u, 0x00FFFFFFu);
    Run("save_lmaps");
    std::ostringstream expected;
    std::string h = Rgb9e5Bytes(half), o = Rgb9e5Bytes(one);
    expected << "$lightmap_0_0.png 2 1 " << h << " " << o << "\n"
             << "$lightmap_0_1.png 2 1 " << o << " " << o << "\n"
             << "$lightmap_0_2.png 2 1 17,34,51,128 255,255,255,0\n"
             << "$lightmap_1_0.png 2 1 " << o << " " << h << "\n";
    EXPECT_EQ(ReadPngs(folder.Path("")), expected.str());
}

TEST_F(MapConsoleCommandsTest, OldLightmapExportWritesTheFirstGroupOpaque)
{
    const uint32_t one = Image::EncodeRgb9e5(1.0f, 0.0f, 0.125f);
    AddPage(0, one, one);
    AddPage(1, one, one);
    AddPage(2, 0x80112233u, 0x00FFFFFFu);
    Run("save_old_lmaps");
    std::string o = Rgb9e5Bytes(one);
    EXPECT_EQ(ReadPngs(folder.Path("")), "$lightmap_0_0.png 2 1 " + o + " " + o + "\n");
}

// The log lines without their time stamps.
std::vector<std::string> LoggedTexts(const std::vector<std::string>& lines)
{
    std::vector<std::string> texts;
    for (const std::string& line : lines) {
        size_t gap = line.find("  ");
        texts.push_back(gap == std::string::npos ? line : line.substr(gap + 2));
    }
    return texts;
}

TEST_F(MapConsoleCommandsTest, BrushListNamesEachBrushAndCountsThosePurgedOnLoad)
{
    AddBrushesUpTo(5);
    AddSquares(0, 2, 2.0f);
    Core::Object* actor = AddActor("Engine::Brush");
    MapActors::SetInt(actor, "mapBrush", 4);
    AddSquares(4, 1, 2.0f);
    map->Brush(4).polys.Add(EdPoly());
    s_log.clear();
    Run("brushes");
    std::vector<std::string> expected = {
        "6 map brushes",
        "brush 0: 2 polys (0 empty), (world)",
        "brush 1: " + std::to_string(map->Brush(1).polys.Count()) + " polys (0 empty), (CSG world)",
        "brush 2: 0 polys (0 empty), (CSG active - unused)",
        "brush 3: 0 polys (0 empty), (null)",
        "brush 4: 2 polys (1 empty), " + std::string(actor->name.ToString().CStr()),
        "brush 5: 0 polys (0 empty), (null)",
        "-------------------------",
        "note: 2 brushes will be purged upon map load",
    };
    EXPECT_EQ(LoggedTexts(s_log), expected);

    // Without brushes only the count is logged.
    map->brushes.Clear();
    s_log.clear();
    Run("brushes");
    EXPECT_EQ(LoggedTexts(s_log), std::vector<std::string>{ "0 map brushes" });
}

TEST_F(MapConsoleCommandsTest, NavmeshBuildsAtOnceAndShowsIt)
{
    AddBrushesUpTo(2);
    AddSquares(0, 3, 64.0f);
    map->settings.showNavmesh = false;
    Run("navmesh");
    EXPECT_EQ(CountLogged("full navmesh built in"), 1);
    EXPECT_TRUE(map->settings.showNavmesh);
}

} // namespace
