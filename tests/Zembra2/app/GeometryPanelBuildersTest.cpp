// The geometry page's "Build:" rows over the real brush-builder host: the
// box lists the scanned plug-ins in their order, choosing one lets it fill
// the options panel, "Build" runs the chosen one on the current map, and
// without plug-ins both do nothing.
// With the shipped .map import chosen, "Build" shows the progress dialog
// while the import holds the main thread, names each stage with its share
// done, and the dialog's Abort calls the import off, leaving the map, its
// undo history and its selection as they were (the map saves to the same
// bytes).
// gtest first: the X11 headers behind the application define names it uses.
#include <gtest/gtest.h>

#include "tests/Zembra2/app/AppGuiFixture.h"

#include "Core/IO/FileSystem.h"
#include "Core/Vfs/Vfs.h"
#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/ComboBox.h"
#include "Gui/Edit.h"
#include "Gui/Label.h"
#include "Gui/ListBox.h"
#include "Gui/ProgressDialog.h"
#include "Zembra2/builders/BrushBuilderHost.h"
#include "tests/Support/TempFolder.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

std::string ReadSource(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class GeometryPanelBuildersTest : public AppGuiTest {
protected:
    void SetUp() override
    {
        AppGuiTest::SetUp();
        previousFolder = GetCurrentFolder();
        ASSERT_TRUE(SetCurrentFolder(folder.FolderString()));
        ASSERT_TRUE(GetVfs()->Mount(folder.FolderString(), String(), String(), nullptr, false));
        mkdir(folder.Path("plugins").c_str(), 0775);
        page = new VertLayout(0, 0);
        app->gui->GetRoot()->AddChild(page, 0.0f, -1);
        page->SetSize(300, 600);
    }
    void TearDown() override
    {
        BrushBuilderHost::Destroy();
        app->DrainMainThreadQueue();
        app->geometryPanel = nullptr;
        app->brushBuilderBox = nullptr;
        app->brushBuilderOptions = nullptr;
        GetVfs()->Unmount(folder.FolderString());
        SetCurrentFolder(previousFolder);
        AppGuiTest::TearDown();
    }
    // The shipped declarations and the test plug-ins, scanned by a new host.
    void ScanTestPlugins()
    {
        ASSERT_TRUE(TempFolder::WriteText(folder.Path("plugins/BrushBuilder.script"),
                                          ReadSource(GAME_PLUGINS_DIR "/BrushBuilder.script")));
        ASSERT_TRUE(TempFolder::WriteText(folder.Path("plugins/TestPlugins.script"),
                                          ReadSource(TEST_DATA_DIR "/plugins/TestPlugins.script")));
        BrushBuilderHost::Create();
        GetBrushBuilderHost()->ScanPlugins(false);
    }
    // The shipped plug-ins as the game folder has them.
    void ScanShippedPlugins()
    {
        for (const char* name : { "BrushBuilder.script", "InitPlugins.script", "QuakeMapImport.script" })
            ASSERT_TRUE(TempFolder::WriteText(folder.Path(std::string("plugins/") + name),
                                              ReadSource(std::string(GAME_PLUGINS_DIR "/") + name)));
        BrushBuilderHost::Create();
        ASSERT_TRUE(GetBrushBuilderHost()->ScanPlugins(false));
    }
    Button* BuildButton()
    {
        for (int32_t i = 0; i < page->GetChildCount(); i++)
            if (Button* button = dynamic_cast<Button*>(page->GetChild(i)))
                if (button->text == String::StringFromCStr("Build"))
                    return button;
        return nullptr;
    }
    std::vector<std::string> OptionLabels()
    {
        std::vector<std::string> labels;
        std::vector<Widget*> pending = {app->brushBuilderOptions};
        while (!pending.empty()) {
            Widget* widget = pending.back();
            pending.pop_back();
            if (Label* label = dynamic_cast<Label*>(widget))
                labels.push_back(label->text.CStr());
            for (int32_t i = widget->GetChildCount() - 1; i >= 0; i--)
                pending.push_back(widget->GetChild(i));
        }
        return labels;
    }

    TempFolder folder;
    String previousFolder;
    VertLayout* page = nullptr;
};

TEST_F(GeometryPanelBuildersTest, BoxListsThePluginsAndTheChosenOneBuilds)
{
    ScanTestPlugins();
    BrushBuilderHost* host = GetBrushBuilderHost();
    ASSERT_GT(host->GetPluginNames().Count(), 0);
    app->BuildGeometryPanel(page);
    ComboBox* box = app->brushBuilderBox;
    ASSERT_NE(box, nullptr);
    Array<Name> names = host->GetPluginNames();
    ASSERT_EQ(box->GetItemCount(), names.Count());
    for (int32_t i = 0; i < names.Count(); i++)
        EXPECT_STREQ(box->list->GetItemText(i).CStr(), names[i].ToString().CStr()) << i;
    // The first builder is chosen at once.
    EXPECT_EQ(box->list->GetSelected(), 0);
    EXPECT_STREQ(box->edit->text.CStr(), "Quad");
    EXPECT_EQ(host->guiParent, app->brushBuilderOptions);
    EXPECT_TRUE(host->selectFile.IsBound());

    // "Settings" puts its rows into the options panel; another choice
    // replaces them.
    int32_t settings = box->FindItem(String::StringFromCStr("Settings"));
    ASSERT_GE(settings, 0);
    ASSERT_TRUE(box->SelectItem(settings, false));
    std::vector<std::string> labels = OptionLabels();
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Label:"), labels.end());
    EXPECT_NE(std::find(labels.begin(), labels.end(), "File:"), labels.end());
    ASSERT_TRUE(box->SelectItem(0, false));
    EXPECT_TRUE(OptionLabels().empty());

    // "Quad" adds one polygon as the step "Build geometry".
    Button* build = BuildButton();
    ASSERT_NE(build, nullptr);
    int32_t before = map->Brush(0).polys.Count();
    build->OnClick.Invoke(build);
    EXPECT_EQ(map->Brush(0).polys.Count(), before + 1);
    EXPECT_STREQ(map->GetUndoName().CStr(), "Build geometry");

    // Rebuilding the page (after a reload) keeps one set of rows.
    int32_t children = page->GetChildCount();
    app->BuildGeometryPanel(page);
    EXPECT_EQ(page->GetChildCount(), children);
}

TEST_F(GeometryPanelBuildersTest, WithoutPluginsTheBoxIsEmptyAndBuildDoesNothing)
{
    for (bool withHost : {false, true}) {
        SCOPED_TRACE(withHost ? "host without plug-ins" : "no host");
        if (withHost) {
            BrushBuilderHost::Create();
            GetBrushBuilderHost()->ScanPlugins(false);
        }
        app->BuildGeometryPanel(page);
        EXPECT_EQ(app->brushBuilderBox->GetItemCount(), 0);
        Button* build = BuildButton();
        ASSERT_NE(build, nullptr);
        std::string undo = map->GetUndoName().CStr();
        build->OnClick.Invoke(build);
        EXPECT_EQ(map->GetUndoName().CStr(), undo);
        EXPECT_EQ(map->Brush(0).polys.Count(), 0);
    }
}

// An axis-aligned box brush in the classic face form; the points of each
// face run so that the plane's normal points out of the box.
std::string BoxBrush(const int lo[3], const int hi[3], const char* material)
{
    std::string text = "{\n";
    for (int axis = 0; axis < 3; axis++) {
        for (bool positive : { true, false }) {
            int a = (axis + 1) % 3, b = (axis + 2) % 3;
            int p1[3] = { 0, 0, 0 };
            p1[axis] = positive ? hi[axis] : lo[axis];
            int p2[3] = { p1[0], p1[1], p1[2] }, p3[3] = { p1[0], p1[1], p1[2] };
            (positive ? p3 : p2)[a] += 64;
            (positive ? p2 : p3)[b] += 64;
            char line[200];
            std::snprintf(line, sizeof line, "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 1 1 0 0 0\n", p1[0],
                          p1[1], p1[2], p2[0], p2[1], p2[2], p3[0], p3[1], p3[2], material);
            text += line;
        }
    }
    return text + "}\n";
}

// count overlapping boxes on a square grid inside a sealed shell of six
// slabs, with a player start inside: the CSG world has work to do at every
// box, and its outside removal floods a closed level.
std::string BoxLevel(int count, const char* material = "base/wall")
{
    int side = 1;
    while (side * side < count)
        side++;
    std::string text = "{\n\"classname\" \"worldspawn\"\n";
    for (int i = 0; i < count; i++) {
        int cx = (i % side) * 64 - side * 32, cy = (i / side) * 64 - side * 32;
        int half = 20 + (i * 7) % 25;
        int lo[3] = { cx - half, cy - half, 0 }, hi[3] = { cx + half, cy + half, 16 + (i * 13) % 144 };
        text += BoxBrush(lo, hi, material);
    }
    int lo[3] = { -side * 32 - 128, -side * 32 - 128, -64 }, hi[3] = { side * 32 + 64, side * 32 + 64, 320 };
    for (int axis = 0; axis < 3; axis++) {
        for (int end = 0; end < 2; end++) {
            int slabLo[3] = { lo[0] - 32, lo[1] - 32, lo[2] - 32 }, slabHi[3] = { hi[0] + 32, hi[1] + 32, hi[2] + 32 };
            (end == 0 ? slabHi : slabLo)[axis] = end == 0 ? lo[axis] : hi[axis];
            text += BoxBrush(slabLo, slabHi, material);
        }
    }
    return text + "}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"0 0 256\"\n}\n";
}

// One report the import gave, with what the window showed then.
struct Report {
    float done;
    float total;
    std::string caption;
    bool dialogUp;
    bool modal;
};

class MapImportProgressTest : public GeometryPanelBuildersTest {
protected:
    void SetUp() override
    {
        GeometryPanelBuildersTest::SetUp();
        ScanShippedPlugins();
        app->progressDialog = new ProgressDialog(kMessageBoxCancel);
        app->gui->GetRoot()->AddChild(app->progressDialog, 0.0f, -1);
        app->progressDialog->SetVisible(false);
        app->BuildGeometryPanel(page);
        int32_t plugin = app->brushBuilderBox->FindItem(String::StringFromCStr("QuakeMapImport"));
        ASSERT_GE(plugin, 0);
        ASSERT_TRUE(app->brushBuilderBox->SelectItem(plugin, false));
        // The test hears every report before the editor does.
        BrushBuilderHost* host = GetBrushBuilderHost();
        ASSERT_TRUE(host->importProgress.IsBound());
        editorReceiver = host->importProgress;
        host->importProgress = Delegate<bool(float, float, String)>::FromLambda(
            [this](float done, float total, String caption) { return Hear(done, total, caption); });
    }
    void TearDown() override
    {
        app->progressDialog = nullptr;
        GeometryPanelBuildersTest::TearDown();
    }

    bool Hear(float done, float total, String caption)
    {
        if (done >= 0.0f && !abortStage.empty() && !aborted && std::string(caption.CStr()).rfind(abortStage, 0) == 0 &&
            done >= abortShare * total) {
            PressAbort();
            aborted = true;
        }
        bool goOn = editorReceiver.Invoke(done, total, caption);
        if (done >= 0.0f)
            reports.push_back({ done, total, caption.CStr(), app->progressDialog->IsVisible(), app->gui->HasModal() });
        return goOn;
    }

    // The dialog's own Abort button, as a click reaches it.
    void PressAbort()
    {
        Button* abort = nullptr;
        HorzLayout* row = app->progressDialog->buttonRow;
        for (int32_t i = 0; i < row->GetChildCount(); i++)
            if (Button* button = dynamic_cast<Button*>(row->GetChild(i)))
                abort = button->userValue == kProgressDialogAbort ? button : abort;
        ASSERT_NE(abort, nullptr);
        app->progressDialog->OnButtonClicked(abort);
    }

    // Writes the level and presses "Build" with its path in the file row.
    void Import(const std::string& mapText)
    {
        std::string path = folder.Path("level.map");
        ASSERT_TRUE(TempFolder::WriteText(path, mapText));
        Edit* file = static_cast<Edit*>(app->brushBuilderOptions->GetChild(0)->GetChild(1));
        file->SetText(String::StringFromCStr(path.c_str()));
        reports.clear();
        aborted = false;
        Button* build = BuildButton();
        ASSERT_NE(build, nullptr);
        build->OnClick.Invoke(build);
    }

    std::vector<uint8_t> Saved()
    {
        MemoryStream stream;
        EXPECT_TRUE(map->Save(&stream));
        return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.DataSize());
    }

    // The reports of the stage whose caption starts with prefix.
    std::vector<Report> Stage(const char* prefix) const
    {
        std::vector<Report> stage;
        for (const Report& report : reports)
            if (report.caption.rfind(prefix, 0) == 0)
                stage.push_back(report);
        return stage;
    }

    Delegate<bool(float, float, String)> editorReceiver;
    std::vector<Report> reports;
    std::string abortStage;
    float abortShare = 0.0f;
    bool aborted = false;
};

TEST_F(MapImportProgressTest, EveryStageReportsItsShareUnderTheModalDialog)
{
    const int kBoxes = 400;
    Import(BoxLevel(kBoxes));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().caption, "Reading the map");
    for (const Report& report : reports) {
        EXPECT_TRUE(report.dialogUp) << report.caption;
        EXPECT_TRUE(report.modal) << report.caption;
    }

    // Each brush of the file in turn, up to the whole.
    std::vector<Report> brushes = Stage("Brushes ");
    ASSERT_EQ(brushes.size(), size_t(kBoxes + 6 + 1));
    for (size_t i = 0; i < brushes.size(); i++) {
        EXPECT_EQ(brushes[i].done, float(i));
        EXPECT_EQ(brushes[i].total, float(kBoxes + 6));
    }
    EXPECT_EQ(brushes.back().caption, "Brushes 406 of 406");
    ASSERT_EQ(Stage("Pasting").size(), 1u);
    // The world build's share never falls and stays within its whole.
    std::vector<Report> world = Stage("CSG world");
    float last = 0.0f;
    for (const Report& report : world) {
        EXPECT_GE(report.done, last);
        EXPECT_LE(report.done, report.total);
        last = report.done;
    }

    // The final report took the dialog down; the import is in the map.
    EXPECT_FALSE(app->progressDialog->IsVisible());
    EXPECT_FALSE(app->gui->HasModal());
    EXPECT_FALSE(map->IsBusy());
    EXPECT_EQ(map->csgCancel, nullptr);
    int32_t csgBrushes = 0;
    for (const RefPtr<EdBrush>& brush : map->brushes)
        csgBrushes += brush->IsCsgBrush() ? 1 : 0;
    EXPECT_EQ(csgBrushes, kBoxes + 6);
    EXPECT_GT(map->Brush(1).polys.Count(), 6);
    EXPECT_EQ(CountLogged("cancelled"), 0);
}

TEST_F(MapImportProgressTest, AbortLeavesTheMapItsHistoryAndSelectionAsTheyWere)
{
    struct Case {
        const char* stage;
        float share;
    };
    for (const Case& c : { Case{ "Brushes ", 0.5f }, Case{ "Pasting", 0.0f }, Case{ "CSG world", 0.05f } }) {
        SCOPED_TRACE(c.stage);
        // A map with a world, an undo step, a redo step, a selection and
        // the save point behind the undo step.
        map = RefPtr<EdMap>(new EdMap(nullptr, nullptr));
        app->currentMap = map;
        abortStage.clear();
        Import(BoxLevel(20));
        // Squares of a second material, saved before the world's first
        // polygon: the file keeps the table's order only while every
        // entry is used.
        int32_t trim = map->FindOrAddMaterial(String::StringFromCStr("base/trim"));
        AddSquares(0, 2, 2.0f);
        for (EdPoly& poly : map->Brush(0).polys)
            poly.materialIndex = trim;
        map->MarkSaved();
        AddSquares(0, 3, 2.0f);
        map->Undo();
        map->selection.Insert(PolyKey{ 0, 1 });
        std::vector<uint8_t> before = Saved();
        std::string undoName = map->GetUndoName().CStr(), redoName = map->GetRedoName().CStr();
        ASSERT_FALSE(redoName.empty());
        int32_t brushCount = map->brushes.Count();
        s_log.clear();

        // The level's material is new to the map: the paste adds it to the
        // map's material table, which the map file numbers by it.
        abortStage = c.stage;
        abortShare = c.share;
        Import(BoxLevel(1500, "base/floor"));
        ASSERT_TRUE(aborted) << "the import ended before the stage was half done";
        EXPECT_EQ(map->brushes.Count(), brushCount);
        EXPECT_TRUE(Saved() == before) << "the map saves to other bytes after the abort";
        EXPECT_STREQ(map->GetUndoName().CStr(), undoName.c_str());
        EXPECT_STREQ(map->GetRedoName().CStr(), redoName.c_str());
        EXPECT_TRUE(map->IsAtSavePoint());
        EXPECT_EQ(map->selection.Count(), 1);
        EXPECT_TRUE(map->selection.Contains(PolyKey{ 0, 1 }));
        EXPECT_EQ(CountLogged("cancelled: the map is as it was"), 1);
        EXPECT_FALSE(app->progressDialog->IsVisible());
        EXPECT_FALSE(app->gui->HasModal());
        EXPECT_FALSE(map->IsBusy());
        // The import stopped at the stage it was called off in; the world
        // build stopped early rather than running to its end.
        EXPECT_EQ(reports.back().caption.rfind(c.stage, 0), 0u) << reports.back().caption;
        EXPECT_EQ(CountLogged("CSG world build cancelled"), std::string(c.stage) == "CSG world" ? 1 : 0);
    }
}

}  // namespace
