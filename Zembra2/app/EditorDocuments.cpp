// The maps the editor has open: the current map shown in the four views and
// its hooks, the "Window" menu and the map-name label; new, open, reopen,
// save and export of maps and prefabs; the clipboard map; closing maps
// behind the unsaved-changes question.
//
// Every file the editor writes goes through a safe save: a temporary file
// beside the target replaces it only when the whole file was written and
// closed, so a failed save keeps the old file and leaves the map modified.
// The particle definitions use names that Xlib, behind the application
// header, defines as macros: they come first.
#include "Zembra2/views/ParticleBrowser.h"
#include "Zembra2/app/EditorApp.h"

#include "Core/Config/CVar.h"
#include "Core/Diag/Log.h"
#include "Core/IO/BufferedStream.h"
#include "Core/IO/File.h"
#include "Core/IO/FileSystem.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Memory/Heap.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Vfs/Vfs.h"
#include "Core/Time/Timer.h"
#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/Edit.h"
#include "Gui/FileDialog.h"
#include "Gui/GuiContext.h"
#include "Gui/Label.h"
#include "Gui/Menu.h"
#include "Gui/MessageBox.h"
#include "Gui/PropertyView.h"
#include "editor/map/EdMap.h"
#include "editor/map/EdMapFile.h"
#include "Zembra2/app/ToolbarRow.h"
#include "Zembra2/views/MapView2D.h"
#include "Zembra2/views/MapView3D.h"
#include "Zembra2/views/MaterialBrowser.h"
#include "Zembra2/views/MaterialGridView.h"
#include "Zembra2/views/PolyPanel.h"
#include "engine/resources/Material.h"
#include "engine/resources/MaterialCache.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

extern StringCVar cv_recent_files;
extern StringCVar cv_ed_new_map_template;

static constexpr int32_t kMaxRecentMaps = 24;
static constexpr int32_t kStreamBuffer = 8192;
static const char* const kOpenMapFilter = "xmap files|*.xmap;*.pfab";
static const char* const kPrefabFilter = "prefab files|*.pfab";
static const char* const kSaveMapFilter =
    "xmap files|*.xmap|prefab files|*.pfab|(engine) cmap files|*.cmap|(engine) cmap files (ultra "
    "compression)|*.cmap|(web) prev files|*.prev|wavefront obj|*.obj|wavefront obj nav|*.nobj|unreal 1 t3d|*.t3d";

static int32_t IndexOfMap(const Array<RefPtr<EdMap>>& maps, const EdMap* map)
{
    for (int32_t i = 0; i < maps.Count(); i++)
        if (maps[i].Get() == map)
            return i;
    return -1;
}

static bool IsUnnamedPath(const String& path)
{
    return path.IsEmpty() || path.CStr()[0] == '*';
}

// How a map is named to the user, the same in the toolbar and the Window
// menu: the first map of a run has no path until it is saved and is called
// "*new"; a map with changes not saved ends in "*". The Window menu names
// saved maps by their path from the current folder, the toolbar by their
// file name.
static String ShownMapName(const String& path, bool modified, const String* relativeTo)
{
    String shown = path.GetNormalizedPath();
    if (shown.IsEmpty())
        shown = String::StringFromCStr("*new");
    else if (!IsUnnamedPath(shown) && relativeTo)
        shown.MakeRelativePath(*relativeTo);
    else if (!IsUnnamedPath(shown))
        shown = shown.GetFileName();
    if (modified)
        shown.AppendCStr("*");
    return shown;
}

// Views -----------------------------------------------------------------------------------------

void EditorApp::UpdateViews(bool markDirty)
{
    for (MapView* view : views) {
        if (!view)
            continue;
        if (markDirty)
            view->RequestRender();
        view->Invalidate();
    }
}

void EditorApp::RefreshViewsAfterKey(bool skip3D)
{
    for (int32_t i = skip3D ? 1 : 0; i < 4; i++) {
        if (!views[i])
            continue;
        views[i]->RequestRender();
        views[i]->Invalidate();
    }
}

void EditorApp::ClearViewCaches()
{
    // 3D, Front, Side, Top.
    for (int32_t index : {0, 2, 3, 1})
        if (views[index])
            views[index]->ClearCaches();
}

// The current map -------------------------------------------------------------------------------

void EditorApp::BindCurrentMap(bool create)
{
    if (create)
        currentMap = new EdMap(&materials, &models);
    EdMap* map = currentMap.Get();
    if (!map)
        return;
    map->editBegins = Delegate<void(String)>::FromLambda([this](String) { entityListDirty.exchange(1); });
    map->SetChangeListener(Delegate<void(int32_t)>::FromLambda([this](int32_t) {
        // The label's "*" follows the undo state; the change may come from
        // inside an operation, so the label is updated in the next loop.
        RunOnMainThread(Delegate<void()>::FromLambda([this]() {
            if (currentMap)
                SetMapPath(currentMap->filePath);
        }));
    }));
    map->polySelected = Delegate<void(int32_t, EdPoly*)>::FromLambda([this](int32_t brush, EdPoly* poly) {
        RefPtr<EdMap> holder = currentMap;
        EdMap* current = holder.Get();
        if (poly && poly->linkBrush >= 0 && poly->linkBrush < current->brushes.Count()) {
            ObjectPtr<Core::Object> actor = current->brushes[poly->linkBrush]->actor;
            if (actor)
                current->SelectActor(actor.Get(), false, false);
        }
        if (brush >= 0 && brush < current->brushes.Count()) {
            ObjectPtr<Core::Object> actor = current->brushes[brush]->actor;
            if (actor)
                current->SelectActor(actor.Get(), false, false);
        }
        if (poly && mapInfoWindow)
            static_cast<PolyPanel*>(mapInfoWindow)->SetPoly(*poly, false);
    });
    // Control+wheel in the 3D view changes the paint radius: the Paint
    // page's Radius field follows.
    map->paintSettingsChanged = Delegate<void()>::FromLambda([this]() {
        if (paintRadiusEdit && currentMap)
            paintRadiusEdit->SetText(String::Printf("%g", double(currentMap->settings.paintRadius)));
    });
    // A rebuild outside an undo step (a script or an import rebuilding the
    // CSG world): the polygons are made ready again, the face being drawn
    // is dropped and the views draw the new world.
    map->polysRebuilt = Delegate<void(bool)>::FromLambda([this](bool keepSelection) {
        EdMap* current = currentMap.Get();
        if (!current)
            return;
        current->FlushPendingEdits();
        current->RebuildPolys();
        current->faceBuildPoints.Resize(0);
        if (!keepSelection)
            current->RefreshSelection();
        RefreshViews();
    });
    map->polyPicked = Delegate<void(EdPoly*)>::FromLambda([this](EdPoly* poly) {
        if (poly && mapInfoWindow)
            static_cast<PolyPanel*>(mapInfoWindow)->SetPoly(*poly, true);
    });
    map->selectionChanged =
        Delegate<void(Array<ObjectPtr<Core::Object>>)>::FromLambda([this](Array<ObjectPtr<Core::Object>> objects) {
            if (propertyFilter)
                propertyFilter->SetText(String());
            if (propertyView)
                propertyView->SetObjects(objects);
            // The objects show on the "Properties" page.
            if (tabButtons.Count() > 0 && !tabButtons[0]->IsChecked())
                SelectTab(tabButtons[0]);
        });
}

void EditorApp::ShowActiveMaterial()
{
    if (!currentMap)
        return;
    for (MaterialBrowser* browser : {materialBrowser, materialPicker})
        if (browser)
            browser->grid->SetActiveMaterial(currentMap->currentMaterial);
}

void EditorApp::ShowCurrentMap()
{
    EdMap* map = currentMap.Get();
    for (MapView* view : views)
        if (view)
            view->SetMap(map);
    if (map && views[0])
        static_cast<MapView3D*>(views[0])->SetCamera(map->settings.cameraPosition, map->settings.cameraAngles);
    // Top, Side, Front.
    for (int32_t index : {1, 3, 2})
        if (map && views[index])
            static_cast<MapView2D*>(views[index])->RestoreCamera();
    RefreshViews();
    RebuildWindowMenu();
}

void EditorApp::RebuildWindowMenu()
{
    if (!windowMenu)
        return;
    windowMenu->Clear();
    Menu* close = new Menu();
    close->AddItem("Close map");
    close->AddItem("Close all maps");
    close->AddItem("Close all other maps");
    windowMenu->AddItem("Close map", "", "", close);
    windowMenu->AddSeparator();
    String here = GetCurrentFolder();
    windowMenuShowsModified = currentMap && !currentMap->IsAtSavePoint();
    for (int32_t i = 0; i < maps.Count(); i++) {
        String path = maps[i]->filePath;
        String shown = ShownMapName(path, !maps[i]->IsAtSavePoint(), &here);
        String label = String::StringFromCStr(maps[i] == currentMap ? "=> " : "   ");
        label.Append(shown);
        int32_t item = windowMenu->AddItem(label, String(), String(), nullptr);
        windowMenu->SetItemDelegate(item, Delegate<void(Menu*)>::FromLambda([this, path](Menu*) {
            for (int32_t j = 0; j < maps.Count(); j++) {
                if (maps[j]->filePath.Equals(path)) {
                    SwitchToMap(maps[j].Get());
                    return;
                }
            }
        }));
    }
}

void EditorApp::SwitchToMap(EdMap* map)
{
    if (currentMap) {
        currentMap->FlushPendingEdits();
        currentMap->RefreshSelection();
    }
    currentMap = map;
    SetMapPath(map->filePath);
    ShowCurrentMap();
    ApplyViewLayout();
    currentMap->FlushPendingEdits();
    currentMap->RefreshSelection();
}

void EditorApp::SetMapPath(const String& path)
{
    bool modified = currentMap && !currentMap->IsAtSavePoint();
    if (mapNameLabel) {
        mapNameLabel->SetText(ShownMapName(path, modified, nullptr));
        mapNameLabel->SetTooltip(path);
    }
    const bool renamed = currentMap && !currentMap->filePath.Equals(path);
    if (currentMap)
        currentMap->filePath = path;
    if (toolbar)
        toolbar->Layout();
    // The Window menu shows the same name and mark.
    if (renamed || modified != windowMenuShowsModified)
        RebuildWindowMenu();
}

// New, open and reopen --------------------------------------------------------------------------

static void ResolveMapResources(EdMap* map, RenderDevice* device)
{
    Engine::MaterialLinkContext link;
    link.device = device;
    map->ResolveMaterials(&link);
    if (device)
        map->UploadLightmapAtlases(*device);
}

void EditorApp::LoadNewMapTemplate()
{
    const String& templatePath = cv_ed_new_map_template.value;
    if (templatePath.IsEmpty() || !currentMap)
        return;
    // The template may lie in a mounted folder.
    RefPtr<VfsFile> file = new VfsFile();
    if (!file->Open(templatePath, kFileRead, kShareAll))
        return;
    RefPtr<BufferedStream> stream = new BufferedStream(file.Get(), kStreamBuffer);
    if (!currentMap->Load(stream.Get())) {
        // What did load is no map to start from: the new map stays empty.
        Log::Printf("EdMap::Load failed");
        ShowLoadFailure(templatePath, LastMapLoadError());
        currentMap->Clear();
        return;
    }
    ResolveMapResources(currentMap.Get(), device);
    // The template opened at start-up is the first map the entity list shows.
    entityListDirty.exchange(1);
}

void EditorApp::NewMap()
{
    BindCurrentMap(true);
    currentMap->Clear();
    LoadNewMapTemplate();
    entityListDirty.exchange(1);
    ClearViewCaches();
    for (int32_t index : {0, 2, 3, 1})
        if (views[index])
            views[index]->ResetView();
    RefreshViews();
    char name[32];
    snprintf(name, sizeof name, "*new%u", ++newMapCounter);
    SetMapPath(String::StringFromCStr(name));
    if (IndexOfMap(maps, currentMap.Get()) < 0)
        maps.Add(currentMap);
    ShowCurrentMap();
    ApplyViewLayout();
}

FileDialog* EditorApp::ShowFileDialog(int32_t mode, const char* filter, const char* title, const String& folder,
                                      const Delegate<void(FileDialog*)>& onChosen)
{
    FileDialog* dialog = new FileDialog(mapToolJobs);
    gui->GetRoot()->AddChild(dialog, 0.0f, -1);
    dialog->SetMode(mode);
    dialog->SetFilters(String::StringFromCStr(filter), 0);
    dialog->SetTitle(String::StringFromCStr(title));
    dialog->SetFolder(folder.IsEmpty() ? GetCurrentFolder() : folder);
    int32_t width = guiWidth, height = guiHeight;
    dialog->SetSize(width / 2, height / 2);
    dialog->SetPosition(width / 4, height / 4);
    dialog->OnOk = onChosen;
    gui->AddModal(dialog);
    return dialog;
}

void EditorApp::AskYesNo(const char* text, const Delegate<void()>& onYes)
{
    MessageBox* box = new MessageBox(kMessageBoxYes | kMessageBoxNo);
    box->SetTitle(String::StringFromCStr("Note:"));
    box->SetText(String::StringFromCStr(text));
    box->OnResult = Delegate<void(int32_t)>::FromLambda([this, onYes](int32_t answer) {
        if (answer == kMessageBoxYes)
            RunOnMainThread(onYes);
    });
    gui->GetRoot()->AddChild(box, 0.0f, -1);
    box->SetSize(400, 200);
    box->SetPosition(256, 256);
    gui->AddModal(box);
}

void EditorApp::ShowOpenMapDialog()
{
    ShowFileDialog(FileDialog::kModeMustExist, kOpenMapFilter, "Open map:", lastMapFolder,
                   Delegate<void(FileDialog*)>::FromLambda([this](FileDialog* dialog) {
                       lastMapFolder = dialog->GetFolder();
                       ReopenMap(dialog->GetFileName());
                   }));
}

void EditorApp::ReopenMap(const String& path)
{
    EdMap* open = nullptr;
    for (int32_t i = 0; i < maps.Count() && !open; i++)
        if (maps[i]->filePath.Equals(path))
            open = maps[i].Get();
    if (!open) {
        OpenMapFrom(path, true);
        return;
    }
    SwitchToMap(open);
    if (open->IsAtSavePoint())
        return;
    AskYesNo("You have unsaved changes. Really reopen?",
             Delegate<void()>::FromLambda([this, path]() { OpenMapFrom(path, false); }));
}

void EditorApp::OpenMapFrom(const String& path, bool newDocument)
{
    RefPtr<File> file = new File();
    if (!file->Open(path, kFileRead, kShareRead | kShareWrite | kShareDelete)) {
        Log::Printf("OpenMapFrom: failed to open %s", path.CStr());
        return;
    }
    ClearViewCaches();
    RefPtr<BufferedStream> stream = new BufferedStream(file.Get(), kStreamBuffer);
    if (newDocument)
        BindCurrentMap(true);
    SetMapPath(path);
    RefPtr<EdMap> map = currentMap;
    if (!map->Load(stream.Get())) {
        Log::Printf("EdMap::Load failed");
        ShowLoadFailure(path, LastMapLoadError());
        map->mapContainer = nullptr;
        map->metaContainer = nullptr;
        // A map that lost its content leaves the open maps; a fresh map
        // takes its place.
        int32_t index = IndexOfMap(maps, map.Get());
        if (index >= 0)
            maps.RemoveAt(index);
        ForgetAutosave(map.Get());
        currentMap = nullptr;
        NewMap();
        return;
    }
    AddRecentMap(path);
    ResolveMapResources(map.Get(), device);
    entityListDirty.exchange(1);
    UpdateViews(true);
    int32_t hiddenActors = 0, hiddenPolys = 0;
    map->CountHidden(hiddenActors, hiddenPolys);
    if (hiddenActors != 0 || hiddenPolys != 0)
        Log::Printf("%d hidden objects, %d hidden polys", hiddenActors, hiddenPolys);
    if (IndexOfMap(maps, map.Get()) < 0)
        maps.Add(map);
    ShowCurrentMap();
    ApplyViewLayout();
}

void EditorApp::AddRecentMap(const String& path)
{
    Array<String> paths = cv_recent_files.value.Split(String::StringFromChars("\0", 1), false);
    String joined = path;
    int32_t kept = 1;
    for (int32_t i = 0; i < paths.Count() && kept < kMaxRecentMaps; i++) {
        if (paths[i].IsEmpty() || paths[i].Equals(path))
            continue;
        joined.Append(String::StringFromChars("\0", 1));
        joined.Append(paths[i]);
        kept++;
    }
    cv_recent_files.value = joined;
    OnSettingChanged(&cv_recent_files);
    RebuildRecentMapsMenu();
}

// Saving ------------------------------------------------------------------------------------------

void EditorApp::SaveMap()
{
    if (IsUnnamedPath(currentMap->filePath)) {
        ShowSaveMapAsDialog();
        return;
    }
    SaveMapAs(currentMap.Get(), currentMap->filePath, 9);
}

void EditorApp::ShowSaveMapAsDialog()
{
    ShowFileDialog(FileDialog::kModeConfirmOverwrite, kSaveMapFilter, "Save map as:", lastMapFolder,
                   Delegate<void(FileDialog*)>::FromLambda([this](FileDialog* dialog) {
                       lastMapFolder = dialog->GetFolder();
                       SaveMapAs(currentMap.Get(), dialog->GetFileName(), dialog->GetFilterIndex() == 3 ? 11 : 9);
                   }));
}

static bool WriteText(Stream* stream, const String& text)
{
    int32_t written = 0;
    return stream->Write(text.CStr(), text.Length(), written) && written == text.Length();
}

// The image behind a material's picture, for readers of the OBJ export: the
// PNG the game converted the texture its editor preview shows from (its
// first unit's unless it names one), found beside the texture under
// "textures/" in the game folders, as a path from the library's folder.
// Empty when the material is not defined or there is no such PNG: a ".tex"
// is no image another program opens.
static String MaterialImagePath(EdMap* map, const String& name, const String& libraryFolder)
{
    Engine::Material* material = map->materialCache ? map->materialCache->FindMaterialExact(name) : nullptr;
    if (!material)
        return String();
    String texture = material->editorTexture;
    if (texture.IsEmpty() && material->unitCount > 0)
        texture = material->unitTextureNames[0];
    if (texture.IsEmpty() || texture.At(0) == '*')
        return String();
    for (const String& root : { GetCurrentFolder(), GetBaseFolder() }) {
        String path = root;
        path.AppendPathCStr("textures");
        path.AppendPath(texture);
        path.SetExtension("png");
        if (FileExists(path)) {
            path.MakeRelativePath(libraryFolder);
            return path;
        }
    }
    return String();
}

// The material names an OBJ text uses, each once, in the order of first
// use: what its "usemtl" lines name.
static Array<String> UsedMaterialNames(const MemoryStream& obj)
{
    Array<String> names;
    HashSet<String> seen;
    const char* text = reinterpret_cast<const char*>(obj.GetData());
    const int64_t size = obj.DataSize();
    for (int64_t at = 0; at < size;) {
        int64_t end = at;
        while (end < size && text[end] != '\n')
            end++;
        if (end - at > 7 && memcmp(text + at, "usemtl ", 7) == 0) {
            String name = String::StringFromChars(text + at + 7, int32_t(end - at - 7));
            if (!seen.Contains(name)) {
                seen.Insert(name);
                names.Add(name);
            }
        }
        at = end + 1;
    }
    return names;
}

// The material library of an OBJ export: an entry for each material its
// faces use, with the image of the material's picture when there is one.
static bool WriteMaterialLibrary(EdMap* map, const Array<String>& names, const String& libraryFolder, Stream* stream)
{
    for (const String& name : names) {
        String text = String::Printf("newmtl %s\n", name.CStr());
        text.AppendCStr("Ka 1.000 1.000 1.000\nKd 1.000 1.000 1.000\nKs 0.000 0.000 0.000\nd 1.0\nillum 2\n");
        String texture = MaterialImagePath(map, name, libraryFolder);
        if (!texture.IsEmpty())
            text.Append(String::Printf("map_Kd %s\n", texture.CStr()));
        text.AppendCStr("\n");
        if (!WriteText(stream, text))
            return false;
    }
    return true;
}

void EditorApp::ShowSaveFailure(const String& path, const String& reason)
{
    ShowFileFailure("Save failed:", String::Printf("Could not save %s:\n%s", path.CStr(), reason.CStr()));
}

void EditorApp::ShowLoadFailure(const String& path, const String& reason)
{
    ShowFileFailure("Open failed:", String::Printf("Could not open %s:\n%s", path.CStr(), reason.CStr()));
}

void EditorApp::ShowFileFailure(const char* title, const String& text)
{
    ShowOkBox(title, text, 500);
}

void EditorApp::ShowNotice(const char* title, const String& text)
{
    ShowOkBox(title, text, 560);
}

void EditorApp::ShowOkBox(const char* title, const String& text, int32_t minWidth)
{
    if (!gui)
        return;
    MessageBox* box = new MessageBox(kMessageBoxOk);
    box->SetTitle(String::StringFromCStr(title));
    box->SetText(text);
    gui->GetRoot()->AddChild(box, 0.0f, -1);
    // The text's label sits inside the dialog's frame and two layouts'
    // margins; the box grows past its usual width when the text needs it.
    static constexpr int32_t kBoxX = 256, kTextPadding = 48;
    int32_t width = std::max(minWidth, box->textLabel->GetMinSize().width + kTextPadding);
    box->SetSize(std::min(width, std::max(minWidth, guiWidth - kBoxX)), 200);
    box->SetPosition(kBoxX, 256);
    gui->AddModal(box);
}

// Logs a failed save as the log has always named it and shows the user why;
// true when the file was saved.
bool EditorApp::ReportSaveResult(MapSaveResult result, const String& path, const String& reason)
{
    if (result == MapSaveResult::kSaved)
        return true;
    if (result == MapSaveResult::kCreateFailed)
        Log::Printf("SaveMapAs: failed to create %s", path.CStr());
    else
        Log::Printf("EdMap::Save failed");
    ShowSaveFailure(path, reason);
    return false;
}

bool EditorApp::SaveMapAs(EdMap* map, const String& path, int32_t compressionLevel)
{
    String normalized = path.GetNormalizedPath();
    String extension = normalized.GetExtension();
    auto is = [&extension](const char* text) { return strcmp(extension.CStr(), text) == 0; };
    bool editable = !(is("prev") || is("cmap") || is("obj") || is("nobj") || is("t3d"));
    // Until a script reload brings its actors back, the map holds empty
    // containers: saved now it would lose them in the file too.
    if (editable && map->scriptReloadSnapshot) {
        Log::PrintLevel(Log::LevelError, "SaveMapAs: %s holds no actors until the scripts reload; not saved",
                        path.CStr());
        return false;
    }
    if (is("cmap") && map->settings.bspRebuildPending) {
        // The map being written, which need not be the current one.
        map->BuildBsp(false, false, false);
        if (mapToolJobs)
            mapToolJobs->WaitForAll();
    }
    String libraryPath = normalized;
    libraryPath.SetExtension("mtl");
    // The OBJ text, kept for the library written after it.
    MemoryStream objText;
    uint32_t start = GetMilliseconds();
    String reason;
    MapSaveResult result = SaveMapSafely(path, Delegate<bool(Stream*)>::FromLambda([&](Stream* stream) {
        if (is("nobj"))
            return map->ExportObj(*stream, true, 1.0f, 33, 0.0f);
        if (is("obj")) {
            String header = String::StringFromCStr("mtllib ");
            header.Append(libraryPath.GetFileName());
            header.AppendCStr("\n");
            int32_t written = 0;
            return WriteText(stream, header) && map->ExportObj(objText, false, 1.0f, 33, 0.0f) &&
                   stream->Write(objText.GetData(), int32_t(objText.GetSize()), written) &&
                   written == int32_t(objText.GetSize());
        }
        if (is("prev"))
            return map->ExportPreview(*stream);
        if (is("cmap"))
            return map->ExportCompiledMap(stream, uint8_t(compressionLevel));
        if (is("t3d"))
            return map->ExportT3d(*stream);
        return map->Save(stream);
    }), &reason);
    if (!ReportSaveResult(result, path, reason))
        return false;
    if (is("obj")) {
        String libraryReason;
        MapSaveResult library = SaveMapSafely(
            libraryPath,
            Delegate<bool(Stream*)>::FromLambda([map, &libraryPath, &objText](Stream* stream) {
                String folder = libraryPath.IsAbsolutePath() ? libraryPath : GetCurrentFolder();
                if (!libraryPath.IsAbsolutePath())
                    folder.AppendPath(libraryPath);
                folder.AppendPathCStr("..");
                return WriteMaterialLibrary(map, UsedMaterialNames(objText), folder, stream);
            }),
            &libraryReason);
        ReportSaveResult(library, libraryPath, libraryReason);
    }
    Log::Printf("saved in %d msec", int32_t(GetMilliseconds() - start));
    if (editable) {
        if (map == currentMap.Get()) {
            map->MarkSaved();
            SetMapPath(path);
            ShowCurrentMap();
        }
        RestartAutosave(map);
        AddRecentMap(path);
    }
    return true;
}

// The clipboard map -------------------------------------------------------------------------------

void EditorApp::ShowLoadPrefabDialog()
{
    ShowFileDialog(FileDialog::kModeMustExist, kPrefabFilter, "Load prefab:", lastPrefabFolder,
                   Delegate<void(FileDialog*)>::FromLambda([this](FileDialog* dialog) {
                       lastPrefabFolder = dialog->GetFolder();
                       LoadClipboardFrom(dialog->GetFileName());
                   }));
}

void EditorApp::LoadClipboardFrom(const String& path)
{
    RefPtr<File> file = new File();
    if (!file->Open(path, kFileRead, kShareRead | kShareWrite | kShareDelete)) {
        Log::Printf("LoadClipboardFrom: failed to open %s", path.CStr());
        return;
    }
    RefPtr<BufferedStream> stream = new BufferedStream(file.Get(), kStreamBuffer);
    clipboardMap = new EdMap(&materials, &models);
    if (clipboardMap->Load(stream.Get())) {
        ResolveMapResources(clipboardMap.Get(), device);
        return;
    }
    Log::Printf("EdMap::Load failed");
    clipboardMap->mapContainer = nullptr;
    clipboardMap->metaContainer = nullptr;
    clipboardMap = nullptr;
}

void EditorApp::ShowSavePrefabDialog()
{
    ShowFileDialog(FileDialog::kModeConfirmOverwrite, kPrefabFilter, "Save prefab as:", lastPrefabFolder,
                   Delegate<void(FileDialog*)>::FromLambda([this](FileDialog* dialog) {
                       lastPrefabFolder = dialog->GetFolder();
                       if (clipboardMap)
                           SaveMapAs(clipboardMap.Get(), dialog->GetFileName(), 9);
                   }));
}

void EditorApp::Paste()
{
    if (!clipboardMap)
        return;
    currentMap->Paste(*clipboardMap, nullptr);
    RefreshViews();
}

void EditorApp::PasteToCamera()
{
    if (!clipboardMap)
        return;
    Geom::Vec3 target = currentMap->settings.cameraPosition;
    currentMap->Paste(*clipboardMap, &target);
    RefreshViews();
}

// Closing maps ------------------------------------------------------------------------------------

void EditorApp::CloseMap()
{
    Delegate<void()> step;
    step.BindMethod(this, &EditorApp::CloseCurrentStep);
    if (currentMap && !currentMap->IsAtSavePoint())
        AskYesNo("You have unsaved changes. Really close?", step);
    else
        RunOnMainThread(step);
}

void EditorApp::CloseAllMaps()
{
    Delegate<void()> step;
    step.BindMethod(this, &EditorApp::CloseAllStep);
    bool modified = currentMap && !currentMap->IsAtSavePoint();
    for (int32_t i = 0; i < maps.Count(); i++)
        modified = modified || !maps[i]->IsAtSavePoint();
    if (modified)
        AskYesNo("You have unsaved changes. Really close?", step);
    else
        RunOnMainThread(step);
}

void EditorApp::CloseOtherMaps()
{
    Delegate<void()> step;
    step.BindMethod(this, &EditorApp::CloseOthersStep);
    bool modified = false;
    for (int32_t i = 0; i < maps.Count(); i++)
        modified = modified || (maps[i] != currentMap && !maps[i]->IsAtSavePoint());
    if (modified)
        AskYesNo("You have unsaved changes. Really close?", step);
    else
        RunOnMainThread(step);
}

void EditorApp::CloseCurrentStep()
{
    ClearViewCaches();
    RefPtr<EdMap> closing = currentMap;
    currentMap = nullptr;
    int32_t index = IndexOfMap(maps, closing.Get());
    int32_t candidate = -1;
    if (index >= 0) {
        maps.RemoveAt(index);
        candidate = index - 1;
    }
    ForgetAutosave(closing.Get());
    closing = nullptr;
    if (maps.Count() == 0) {
        NewMap();
    } else {
        int32_t next = (candidate >= 0 && candidate < maps.Count()) ? candidate : maps.Count() - 1;
        SwitchToMap(maps[next].Get());
    }
    ReleaseClosedMapMemory();
}

void EditorApp::CloseAllStep()
{
    ClearViewCaches();
    currentMap = nullptr;
    maps.Clear();
    NewMap();
    ReleaseClosedMapMemory();
}

void EditorApp::CloseOthersStep()
{
    ClearViewCaches();
    maps.Clear();
    if (currentMap)
        maps.Add(currentMap);
    ShowCurrentMap();
    ReleaseClosedMapMemory();
}

// A closed map's polygons, lightmaps and undo history go back to the heap,
// which keeps its segments: without this the pages stay resident and the
// editor's memory only ever grows over a session of opening and baking maps.
void EditorApp::ReleaseClosedMapMemory()
{
    const uint64_t released = Heap::Process().ReleaseFreePages(kReleaseFreeBlockBytes);
    Log::Printf("closed map: %d kB of free heap pages returned", int32_t(released >> 10));
}
