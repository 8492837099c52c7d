// What a level designer meets on a second visit, through the application's
// own entry points on the recording GUI: a picked name and the keyboard
// focus, the selection and the map file, the OBJ export read by Python and
// an independent reader, damaged maps, the names of the open maps, Enter in
// the save dialog, the gizmo after a typed origin, actor placement and undo.
// gtest first: the X11 headers behind the application define names it uses.
#include <gtest/gtest.h>

#include "Zembra2/app/EditorApp.h"

#include "Core/Config/CVar.h"
#include "Core/IO/FileSystem.h"
#include "Core/IO/MemoryStream.h"
#include "Gui/Edit.h"
#include "Gui/Label.h"
#include "Core/Reflect/ValueText.h"
#include "Zembra2/views/BrowserDialog.h"
#include "Gui/FileDialog.h"
#include "Gui/GuiContext.h"
#include "Gui/Menu.h"
#include "Gui/MenuBar.h"
#include "Gui/MessageBox.h"
#include "tests/Zembra2/app/ActionTableFixture.h"
#include "tests/Gui/GuiHarness.h"
#include "tests/Support/TempFolder.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <utility>
#include <vector>

extern StringCVar cv_recent_files;
extern StringCVar cv_ed_new_map_template;

namespace {

const std::string kSampleMap = std::string(GAME_TEXTURE_DIR) + "/../maps/sample.xmap";

class EditorDesignerVisitTest : public ActionTableTest {
protected:
    void BeforeCreatingApp() override { SetConfigFolder(folder.FolderString()); }
    void SetUp() override
    {
        ActionTableTest::SetUp();
        app->menuBar = new MenuBar();
        app->gui->GetRoot()->AddChild(app->menuBar, 0.0f, -1);
        app->BuildMenuBar();
        app->BindCurrentMap();
    }
    std::string Read(const std::string& path) { return TempFolder::ReadText(path); }
    // The newest child of the root of that kind (a message box, a file
    // dialog), or null.
    template <typename T>
    T* Top()
    {
        Widget* root = app->gui->GetRoot();
        for (int32_t i = root->GetChildCount() - 1; i >= 0; i--)
            if (T* widget = dynamic_cast<T*>(root->GetChild(i)))
                return widget;
        return nullptr;
    }
    std::vector<std::string> MenuLabels(Menu* menu)
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < menu->items.Count(); i++)
            out.push_back(menu->items[i]->separator ? "-" : menu->items[i]->label.CStr());
        return out;
    }
    void Send(const InputEvent& event) { app->gui->HandleInput(event); }
    // The sample map's first half, as a file of the test's folder.
    std::string CutSampleMap()
    {
        std::string bytes = Read(kSampleMap);
        EXPECT_GT(bytes.size(), 1000u);
        std::string path = folder.Path("cut.xmap");
        EXPECT_TRUE(TempFolder::WriteText(path, bytes.substr(0, bytes.size() / 2)));
        return path;
    }
    // The reason the map loader logged for its last refusal.
    static std::string LoggedRefusal()
    {
        const std::string mark = "EdMap::Load => ";
        for (size_t i = s_log.size(); i-- > 0;) {
            size_t at = s_log[i].find(mark);
            if (at == std::string::npos)
                continue;
            std::string reason = s_log[i].substr(at + mark.size());
            while (!reason.empty() && reason.back() == '\n')
                reason.pop_back();
            return reason;
        }
        return std::string();
    }
    static int32_t PolyCount(EdMap* m)
    {
        int32_t count = 0;
        for (const RefPtr<EdBrush>& brush : m->brushes)
            count += brush->polys.Count();
        return count;
    }
    static int32_t ActorCount(EdMap* m)
    {
        int32_t count = 0;
        for (const ObjectPtr<Core::Object>& child : m->mapContainer->children)
            count += MapActors::IsActor(child.Get()) ? 1 : 0;
        return count;
    }
    static std::string Bytes(MemoryStream& stream)
    {
        return std::string(reinterpret_cast<const char*>(stream.GetData()), size_t(stream.GetSize()));
    }
    TempFolder folder;
};

// A probe beside the property field that notes the keys the GUI hands it.
class KeyProbe : public Widget {
public:
    explicit KeyProbe(GuiContext* context) : Widget(context) {}
    void OnKey(int32_t key, bool down) override
    {
        if (down)
            keys.push_back(key);
    }
    std::vector<int32_t> keys;
};

} // namespace

// The property field asked a picker for a name: the choice lands in the field
// and is committed once, and the keyboard focus goes back to where it was
// (nowhere), so M and its character reach the widgets (the view under the
// mouse among them) and not the field.
TEST_F(EditorDesignerVisitTest, APickedNameKeepsNoFocusSoKeysReachTheViews)
{
    Widget* root = app->gui->GetRoot();
    Edit* field = new Edit();
    root->AddChild(field, 0.0f, -1);
    KeyProbe* probe = new KeyProbe(app->gui.Get());
    root->AddChild(probe, 0.0f, -1);
    ListBrowser* picker = new ListBrowser(String::StringFromCStr("Class browser:"));
    root->AddChild(picker, 0.0f, -1);
    app->classBrowser = picker;
    app->ConfigurePicker(picker);
    int commits = 0;
    field->OnAccept = Delegate<void(Edit*)>::FromLambda([&commits](Edit*) { commits++; });
    ASSERT_EQ(app->gui->GetFocused(false), 0);

    app->PickForProperty(field, EditorApp::kPickClass);
    EXPECT_NE(app->gui->GetFocused(false), 0) << "the picker's filter has the focus";
    BrowserItem fire;
    fire.text = String::StringFromCStr("fire");
    picker->OnPick.Invoke(picker, fire);
    EXPECT_STREQ(field->text.CStr(), "fire");
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(app->gui->GetFocused(false), 0);

    Send(KeyEvent('M', true));
    Send(CharEvent('m'));
    Send(KeyEvent('M', false));
    EXPECT_STREQ(field->text.CStr(), "fire");
    EXPECT_EQ(probe->keys, (std::vector<int32_t>{'M'}));

    // A field that had the focus when the pick began has it again after.
    field->SetFocus();
    const int64_t fieldId = app->gui->GetFocused(false);
    app->PickForProperty(field, EditorApp::kPickClass);
    fire.text = String::StringFromCStr("smoke");
    picker->OnPick.Invoke(picker, fire);
    EXPECT_STREQ(field->text.CStr(), "smoke");
    EXPECT_EQ(app->gui->GetFocused(false), fieldId);
    app->classBrowser = nullptr;
}

// A map cut at half its length, opened from "Recent maps": a message box
// names the file and why it did not load; the maps open before stay, and the
// current map is a fresh one with nothing of the damaged file.
TEST_F(EditorDesignerVisitTest, ADamagedMapFromRecentMapsSaysWhyAndLeavesNoHalfMap)
{
    const std::string cut = CutSampleMap();
    cv_recent_files.value = String::StringFromCStr(cut.c_str());
    app->RebuildRecentMapsMenu();
    ASSERT_GE(app->recentMapsMenu->items.Count(), 1);
    app->recentMapsMenu->items[0]->OnSelect.Invoke(app->recentMapsMenu);
    app->DrainMainThreadQueue();

    MessageBox* box = Top<MessageBox>();
    ASSERT_NE(box, nullptr);
    const std::string reason = LoggedRefusal();
    ASSERT_FALSE(reason.empty());
    EXPECT_EQ(std::string(box->textLabel->text.CStr()), "Could not open " + cut + ":\n" + reason);
    EXPECT_STREQ(box->titleBar->title.CStr(), "Open failed:");
    RefPtr<EdMap> fresh = new EdMap(nullptr, nullptr);
    fresh->Clear();

    EXPECT_EQ(app->maps[0].Get(), map.Get());
    EdMap* current = app->currentMap.Get();
    EXPECT_NE(current, map.Get());
    EXPECT_EQ(current->filePath.CStr()[0], '*');
    EXPECT_EQ(PolyCount(current), PolyCount(fresh.Get()));
    EXPECT_EQ(ActorCount(current), 0);
    for (const RefPtr<EdMap>& open : app->maps)
        EXPECT_FALSE(open->filePath.EqualsCStr(cut.c_str()));
    cv_recent_files.value = String();
}

// The same map as the new-map template: the message box names the template,
// and the new map starts empty instead of with the part that loaded; the
// whole sample map as the template still gives its polygons and actors.
TEST_F(EditorDesignerVisitTest, ADamagedTemplateSaysWhyAndTheNewMapStartsEmpty)
{
    const std::string cut = CutSampleMap();
    cv_ed_new_map_template.value = String::StringFromCStr(kSampleMap.c_str());
    app->NewMap();
    EXPECT_GT(PolyCount(app->currentMap.Get()), 0);
    EXPECT_GT(ActorCount(app->currentMap.Get()), 0);
    EXPECT_EQ(Top<MessageBox>(), nullptr);

    cv_ed_new_map_template.value = String::StringFromCStr(cut.c_str());
    app->NewMap();
    cv_ed_new_map_template.value = String();
    MessageBox* box = Top<MessageBox>();
    ASSERT_NE(box, nullptr);
    const std::string reason = LoggedRefusal();
    ASSERT_FALSE(reason.empty());
    EXPECT_EQ(std::string(box->textLabel->text.CStr()), "Could not open " + cut + ":\n" + reason);
    RefPtr<EdMap> fresh = new EdMap(nullptr, nullptr);
    fresh->Clear();
    EXPECT_EQ(PolyCount(app->currentMap.Get()), PolyCount(fresh.Get()));
    EXPECT_EQ(ActorCount(app->currentMap.Get()), 0);
}

// The toolbar and the Window menu name a map alike: "*new" for the first map
// before it has a path, with a "*" while it has unsaved changes, also in the
// Window menu and also for a map that is not the current one.
TEST_F(EditorDesignerVisitTest, OpenMapsHaveOneNameWithTheirModifiedMark)
{
    app->mapNameLabel = new Label();
    app->gui->GetRoot()->AddChild(app->mapNameLabel, 0.0f, -1);
    map->filePath = String();
    map->MarkSaved();
    app->SetMapPath(String());
    app->ShowCurrentMap();
    EXPECT_STREQ(app->mapNameLabel->text.CStr(), "*new");
    EXPECT_EQ(MenuLabels(app->windowMenu), (std::vector<std::string>{"Close map", "-", "=> *new"}));

    AddSquares(0, 1, 2.0f);
    app->DrainMainThreadQueue();
    EXPECT_STREQ(app->mapNameLabel->text.CStr(), "*new*");
    EXPECT_EQ(MenuLabels(app->windowMenu), (std::vector<std::string>{"Close map", "-", "=> *new*"}));

    // Saved under a name, then another map made current: the first keeps
    // its mark in the menu once it changes again.
    std::string path = folder.Path("room.xmap");
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(folder.Path("").c_str()), 0);
    ASSERT_TRUE(app->SaveMapAs(map.Get(), String::StringFromCStr(path.c_str()), 9));
    app->DrainMainThreadQueue();
    EXPECT_STREQ(app->mapNameLabel->text.CStr(), "room.xmap");
    AddSquares(0, 1, 4.0f);
    app->DrainMainThreadQueue();
    EXPECT_STREQ(app->mapNameLabel->text.CStr(), "room.xmap*");
    EXPECT_EQ(MenuLabels(app->windowMenu)[2], "=> room.xmap*");
    RefPtr<EdMap> other = new EdMap(nullptr, nullptr);
    other->filePath = String::StringFromCStr("*new2");
    app->maps.Add(other);
    app->SwitchToMap(other.Get());
    EXPECT_EQ(MenuLabels(app->windowMenu), (std::vector<std::string>{"Close map", "-", "   room.xmap*", "=> *new2"}));
    ASSERT_EQ(chdir(here), 0);
}

// "Save map as": a name typed into the dialog's name field and Enter save the
// map as "Ok" does.
TEST_F(EditorDesignerVisitTest, EnterInTheSaveAsDialogSavesTheMap)
{
    AddSquares(0, 2, 2.0f);
    app->lastMapFolder = folder.FolderString();
    app->ShowSaveMapAsDialog();
    FileDialog* dialog = Top<FileDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->nameEdit->SetFocus();
    for (char c : std::string("level"))
        Send(CharEvent(c));
    Send(CharEvent(13));
    app->DrainMainThreadQueue();
    const std::string path = folder.Path("level.xmap");
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0) << "no file saved";
    EXPECT_TRUE(map->IsAtSavePoint());
    EXPECT_STREQ(map->filePath.GetNormalizedPath().GetFileName().CStr(), "level.xmap");
}

// An actor's origin typed in Properties moves the selection bounds, at whose
// centre the views draw the move gizmo; undo moves them back.
TEST_F(EditorDesignerVisitTest, TypedOriginMovesTheGizmo)
{
    Core::Object* light = AddActor("Engine::Light", {1, 1, 1});
    map->RefreshSelection();
    map->SelectActor(light, false, false);
    ASSERT_EQ(map->GetSelectionBounds().Centre(), (Geom::Vec3{1, 1, 1}));
    // The property view edits the vector's members: "origin.x", "origin.z".
    for (const auto& [member, text] : {std::pair{"x", "4"}, std::pair{"z", "6"}}) {
        PropertyPath path;
        PropertyPathElement origin = {Name::FromCStr("origin"), 0, 0, nullptr};
        PropertyPathElement axis = {Name::FromCStr(member), 0, 0, nullptr};
        path.Append(origin);
        path.Append(axis);
        // The property view brackets each edit in an undo step.
        map->BeginUndoGroup(String::StringFromCStr("Set property"));
        ASSERT_TRUE(app->OnPropertyValueChanged(light, path, String::StringFromCStr(text)));
        map->EndUndoGroup();
    }
    EXPECT_EQ(MapActors::GetVec3(light, "origin"), (Geom::Vec3{4, 1, 6}));
    EXPECT_EQ(map->GetSelectionBounds().Centre(), (Geom::Vec3{4, 1, 6}));
    map->Undo();
    EXPECT_EQ(map->GetSelectionBounds().Centre(), (Geom::Vec3{4, 1, 1}));
}

// "Save map as" level.obj, beside a game folder whose "brick" material shows
// a PNG and whose "plain" one only a ".tex": Python reads both files. Every
// face lies under a "usemtl" the library defines (the polygon without a
// material under "default"), the library lists exactly the names used, and
// its only image path leads from the library's folder to the PNG. assimp
// reads the export with the three materials.
TEST_F(EditorDesignerVisitTest, ObjExportNamesImagesFromTheLibraryAndEveryFacesMaterial)
{
    for (const char* sub : {"game", "game/textures", "game/textures/pics", "out"})
        ASSERT_EQ(mkdir(folder.Path(sub).c_str(), 0700), 0) << sub;
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("game/textures/pics/brick.png"), "png"));
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("game/textures/pics/plain.tex"), "tex"));
    const std::string definitions = "material brick {\n unit 0 \"pics/brick.png\"\n}\n"
                                    "material plain {\n unit 0 \"pics/plain.tex\"\n}\n";
    MemoryStream source(definitions.data(), int32_t(definitions.size()));
    ASSERT_TRUE(app->materials.ParseFile(String::StringFromCStr("materials/test.mat"), &source));

    RefPtr<EdMap> level = new EdMap(&app->materials, &app->models);
    level->BeginUndoGroup(String::StringFromCStr("Add poly"));
    const char* materials[] = {"plain", "", "brick", "plain"};
    for (int32_t i = 0; i < 4; i++) {
        EdPoly poly = MakeSquare(float(i) * 2.0f, 0, 0, 1);
        if (*materials[i])
            poly.materialIndex = level->FindOrAddMaterial(String::StringFromCStr(materials[i]));
        level->AddPoly(0, poly, false);
    }
    level->EndUndoGroup();

    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(folder.Path("game").c_str()), 0);
    const std::string path = folder.Path("out/level.obj");
    const bool saved = app->SaveMapAs(level.Get(), String::StringFromCStr(path.c_str()), 9);
    ASSERT_EQ(chdir(here), 0);
    ASSERT_TRUE(saved);

    std::string script = folder.Path("check.py");
    ASSERT_TRUE(TempFolder::WriteText(script, R"(import os, sys
obj, = sys.argv[1:]
lines = open(obj).read().splitlines()
assert lines[0] == 'mtllib level.mtl', lines[0]
lib = os.path.join(os.path.dirname(obj), 'level.mtl')
used, current = [], None
for l in lines[1:]:
    if l.startswith(('g ', 'o ')):
        current = None
    elif l.startswith('usemtl '):
        current = l[7:]
        used.append(current)
    elif l.startswith('f '):
        assert current is not None, 'a face before any usemtl: ' + l
names, images = [], {}
for l in open(lib).read().splitlines():
    if l.startswith('newmtl '):
        names.append(l[7:])
    elif l.startswith('map_Kd '):
        image = l[7:]
        assert not os.path.isabs(image) and not image.endswith('.tex'), image
        assert os.path.isfile(os.path.join(os.path.dirname(lib), image)), image
        images[names[-1]] = os.path.normpath(os.path.join(os.path.dirname(lib), image))
assert sorted(set(used)) == sorted(names), (used, names)
print(' '.join(names), ' '.join('%s=%s' % (k, os.path.relpath(v, os.path.dirname(lib))) for k, v in images.items()))
)"));
    const std::string command = std::string(PYTHON3) + " " + script + " " + path + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    EXPECT_EQ(pclose(pipe), 0) << output;
    EXPECT_EQ(output, "default plain brick brick=../game/textures/pics/brick.png\n");

    const std::string info = "assimp info " + path + " -r 2>&1";
    pipe = popen(info.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string report;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        report.append(buffer, got);
    EXPECT_EQ(pclose(pipe), 0) << report;
    for (const char* name : {"'default'", "'brick'", "'plain'"})
        EXPECT_NE(report.find(name), std::string::npos) << name << report;
}
