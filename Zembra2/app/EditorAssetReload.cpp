// The reloads of the editor's text-defined assets (materials, model,
// particle and sound definitions) while it runs. Each reload empties its
// store, loads the definitions again from the game folders, rebinds what
// points into the store and refreshes the views and the browsers that list
// it. Main thread only.
// The particle definitions use names that Xlib, behind the application
// header, defines as macros: they come first.
#include "Zembra2/views/ParticleBrowser.h"
#include "engine/render/RenderState.h"
#include "Zembra2/app/EditorApp.h"

#include "Core/Config/CVar.h"
#include "Core/Diag/Log.h"
#include "Core/IO/File.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Text/StringSort.h"
#include "Core/Vfs/Vfs.h"
#include "Zembra2/app/ModelReimport.h"
#include "editor/map/EdMap.h"
#include "Zembra2/views/MapView.h"
#include "Zembra2/views/MaterialBrowser.h"
#include "Zembra2/views/ModelBrowser.h"
#include "Zembra2/views/SoundBrowser.h"
#include "engine/scripthost/DebugMessages.h"
#include "engine/resources/ModelFile.h"
#include "engine/world/Runtime.h"
#include "engineexport/model/ModelFileExport.h"
#include "Import/FbxDocument.h"

bool EditorApp::LoadAllMaterials()
{
    materials.Clear();
    Vfs* vfs = GetVfs();
    if (!vfs)
        return false;
    Array<String> files = vfs->ListFiles(String::StringFromCStr("materials/*.mat"), true);
    SortStrings(files);
    bool ok = true;
    for (const String& file : files) {
        if (materials.LoadFile(file))
            continue;
        Log::PrintLevel(Log::LevelError, "failed to parse material %s", file.CStr());
        ok = false;
    }
    // The maps and models held the cleared materials: they look theirs up
    // again.
    Engine::MaterialLinkContext link;
    link.device = device;
    for (const RefPtr<EdMap>& map : maps) {
        map->RefreshMaterials();
        map->ResolveMaterials(&link);
    }
    models.ReleaseMaterials();
    if (materialBrowser)
        materialBrowser->Invalidate();
    return ok;
}

static void RefreshModelBrowsers(EditorApp& app)
{
    for (ModelBrowser* browser : {app.modelBrowser, app.modelPicker})
        if (browser)
            browser->RefreshList();
}

bool EditorApp::ReloadModelDefs()
{
    modelsChanged = true;
    BindEditorModelLightmaps(models);
    models.Clear();
    bool ok = models.LoadDefinitions(String::StringFromCStr("models"));
    RefreshModelBrowsers(*this);
    return ok;
}

void EditorApp::ReloadModels()
{
    ReloadModelDefs();
    RefreshViews();
    RefreshModelBrowsers(*this);
}

void EditorApp::ReloadParticles()
{
    if (RenderState* state = GetWorldRenderState()) {
        state->particles.Clear();
        state->particles.LoadAll(String::StringFromCStr("particles"));
    }
    RefreshViews();
    for (ParticleBrowser* browser : {particleBrowser, particlePicker})
        if (browser)
            browser->RefreshList();
}

void EditorApp::ReloadSounds()
{
    // The running world reloads its own sound definitions on its next frame
    // when this is set.
    if (CVarManager* manager = CVarManager::Get())
        SetCVarFromText(manager->Find(String::StringFromCStr("s_reload_sdefs")), String::StringFromCStr("1"));
    if (Engine::Runtime* world = Engine::GetRuntime()) {
        world->sounds.Clear();
        world->sounds.LoadDefs(String::StringFromCStr("sounds"));
    }
    RefreshViews();
    for (SoundBrowser* browser : {soundBrowser, soundPicker, reverbBrowser, reverbPicker})
        if (browser)
            browser->RefreshList();
}

void EditorApp::ReimportModels(bool force)
{
    // The written model files must not trigger the watched-folder reload.
    bool watching = watcher.IsActive();
    watcher.Stop();
    ReloadModelDefs();
    for (const RefPtr<Engine::ModelDef>& definition : models.ListDefs())
        if (!definition->import.source.IsEmpty())
            ImportModel(*definition, force);
    ReloadModelDefs();
    RefreshViews();
    if (watching)
        watcher.Start();
}

// A source found in a mod folder builds its model in that mod folder: the
// model path takes the folder prefix of the file the source opened as.
static void ResolveImportPaths(const Engine::ModelDef& definition, String& sourcePath, String& modelPath)
{
    sourcePath = definition.import.source;
    modelPath = definition.modelPath;
    RefPtr<VfsFile> file(new VfsFile());
    if (!file->Open(sourcePath, kFileRead, kShareAll))
        return;
    String location = file->GetSourceName();
    file->Close();
    if (location.IsEmpty() || location == sourcePath || location.Length() < sourcePath.Length())
        return;
    String prefix = location.Mid(0, location.Length() - sourcePath.Length());
    sourcePath = location;
    modelPath = prefix;
    modelPath.Append(definition.modelPath);
}

// The model into memory, then through a safe save: a failed write keeps the
// old model file.
static bool WriteModelFile(Engine::ModelFile& model, const String& path)
{
    RefPtr<MemoryStream> bytes(new MemoryStream());
    if (!model.Save(bytes.Get()))
        return false;
    RefPtr<File> file(new File());
    if (!file->CreateSafe(path, kShareRead))
        return false;
    int32_t written = 0;
    if (!file->Write(bytes->GetData(), int32_t(bytes->GetSize()), written) || written != int32_t(bytes->GetSize())) {
        file->Discard();
        return false;
    }
    return file->Close();
}

bool EditorApp::ImportModel(const Engine::ModelDef& definition, bool force)
{
    const Engine::ModelBillboardDef& billboard = definition.billboard;
    if (billboard.width * billboard.width + billboard.height * billboard.height != 0.0f)
        return false;
    String sourcePath, modelPath;
    ResolveImportPaths(definition, sourcePath, modelPath);
    int64_t sourceTime = 0, modelTime = 0;
    if (!force && GetFileModificationTime(sourcePath, sourceTime) && GetFileModificationTime(modelPath, modelTime) &&
        modelTime >= sourceTime) {
        Log::Printf("model up to date: %s", definition.modelPath.CStr());
        return false;
    }
    const Engine::ModelImportDef& import = definition.import;
    FbxDocument document;
    if (!document.Load(sourcePath, import.scale, import.rotate[0], import.rotate[1], import.rotate[2])) {
        Log::Printf("Failed to load fbx file %s", sourcePath.CStr());
        return false;
    }
    RefPtr<Engine::ModelFile> model(new Engine::ModelFile());
    if (!BuildModelFromFbx(*model, document)) {
        Log::Printf("Failed to import fbx file %s", sourcePath.CStr());
        return false;
    }
    ApplyModelDefinition(*model, definition);
    Log::Printf("imported model %s", modelPath.CStr());
    Log::Printf("%d keyframes removed", 0);
    Log::Printf("bone anim key size: %d bytes", 16 * model->keys.Count());
    Log::Printf("keyframe size: %d bytes", 40 * model->frames.Count());
    if (!WriteModelFile(*model, modelPath)) {
        Log::Printf("Failed to create/save %s", modelPath.CStr());
        return false;
    }
    Log::Printf("<<< success");
    return true;
}
