// The geometry page's "Build:" rows over the real brush-builder host: the
// box lists the scanned plug-ins in their order, choosing one lets it fill
// the options panel, "Build" runs the chosen one on the current map, and
// without plug-ins both do nothing.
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
#include "Zembra2/builders/BrushBuilderHost.h"
#include "tests/Support/TempFolder.h"

#include <algorithm>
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

}  // namespace
