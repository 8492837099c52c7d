// The editor's start-up, run once when the main loop begins and the window
// with its OpenGL context exists: the job system and the mounts, the engine,
// the GPU programs, the GUI's render target, font and sound, the GUI with the
// main window's layout (menu bar, toolbar, the four map views in a 2 x 2 grid
// and the side panel with its five pages), the first map, the floating
// browser and tool windows and the model definitions. Each step relies on
// the objects of the ones before it.
// The particle definitions use names that Xlib, behind the application
// header, defines as macros: they come first.
#include "Zembra2/views/ParticleBrowser.h"
#include "engine/render/RenderState.h"
#include "Zembra2/app/EditorApp.h"

#include "Audio/HighLevelAudio.h"
#include "Core/Config/CVar.h"
#include "Core/Diag/Log.h"
#include "Core/IO/BufferedStream.h"
#include "Core/IO/FileSystem.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/Thread.h"
#include "Core/Vfs/Vfs.h"
#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/Edit.h"
#include "Gui/GuiContext.h"
#include "Gui/GuiUpscale.h"
#include "Gui/GuiWindowHooks.h"
#include "Gui/Label.h"
#include "Gui/ListBox.h"
#include "Gui/MenuBar.h"
#include "Gui/MessageBox.h"
#include "Gui/ProgressDialog.h"
#include "Gui/PropertyView.h"
#include "Gui/Splitter.h"
#include "Gui/TreeView.h"
#include "Image/Font.h"
#include "Zembra2/builders/BrushBuilderHost.h"
#include "Render/CommandBuffer.h"
#include "Render/Font.h"
#include "Render/OpenGLWrapper.h"
#include "Render/RenderDevice.h"
#include "Render/RenderResources.h"
#include "Zembra2/app/EditorRules.h"
#include "Zembra2/app/ToolbarRow.h"
#include "editor/map/EdMap.h"
#include "Zembra2/views/BrowserDialog.h"
#include "Zembra2/views/ConsolePanel.h"
#include "Zembra2/views/EditorCommandBuffer.h"
#include "Zembra2/views/MapView2D.h"
#include "Zembra2/views/MapView3D.h"
#include "Zembra2/views/MaterialBrowser.h"
#include "Zembra2/views/PolyPanel.h"
#include "Zembra2/views/ModelBrowser.h"
#include "Zembra2/views/SoundBrowser.h"
#include "engine/startup/Engine.h"
#include "engine/world/Runtime.h"

#include <cstring>

extern IntCVar cv_reduce_cpu_workload;
extern IntCVar cv_jit_plugins;
extern StringCVar cv_automount;
extern StringCVar cv_mods;

static const char* const kFontPath = "gui/Skin.default/Fonts/sexy16.fnt";
static const char* const kSkinPath = "gui/Skin.default/Skin.txt";
static const char* const kWatchedFolders[] = {"materials", "shaders", "textures", "models"};
static constexpr int32_t kSoundVoices = 4;

// Engine, mounts and jobs ---------------------------------------------------------------------

static void MountConfiguredFolders()
{
    Vfs* vfs = GetVfs();
    if (!vfs)
        return;
    if (!cv_automount.value.IsEmpty())
        vfs->Mount(cv_automount.value, String(), String(), nullptr, false);
    Array<String> mods = EditorModFolders(cv_mods.value);
    for (int32_t i = 0; i < mods.Count(); i++)
        vfs->Mount(mods[i], String(), String(), nullptr, false);
}

// The asset folders are watched with their subfolders: materials name
// textures in folders of their own (textures/sample/wall.png).
static void WatchAssetFolders(EditorApp* app)
{
    String base = GetCurrentFolder();
    app->watcher.withSubfolders = true;
    for (const char* name : kWatchedFolders) {
        String folder = base;
        folder.AppendPathCStr(name);
        app->watcher.AddFolder(folder.GetNormalizedPath());
    }
    app->watcher.callback = Delegate<void(const String&)>::FromLambda(
        [app](const String& folder) { app->OnWatchedFolderChanged(folder); });
    app->watcher.Start();
}

// Programs and the font -----------------------------------------------------------------------

// The upscale program from the texts held in the program. They carry a
// version line for 2.1 contexts; a core context gets its own from the
// adaptation instead.
static RefPtr<RenderProgram> BuildUpscaleProgram(RenderDevice* device)
{
    auto body = [](const char* text) {
        if (OpenGLWrapper::IsCoreContext() && std::strncmp(text, "#version", 8) == 0)
            if (const char* end = std::strchr(text, '\n'))
                return String::StringFromCStr(end + 1);
        return String::StringFromCStr(text);
    };
    String vertex = OpenGLWrapper::AdaptVertexShader(body(kBlitVertexShader));
    String fragment = OpenGLWrapper::AdaptFragmentShader(body(kBlitFragmentShader));
    RefPtr<RenderProgram> program(device->CreateProgram());
    if (program && !RenderProgram::Build(program.Get(), device, vertex.CStr(), fragment.CStr()))
        program = nullptr;
    return program;
}

static void BuildPrograms(EditorApp* app)
{
    RenderDevice* device = app->device;
    app->upscaleProgram = BuildUpscaleProgram(device);
    app->blendSrgbProgram = LoadProgram(device, "shaders/Editor/blend_srgb.vert", "shaders/Editor/blend_srgb.frag");
    app->blendSrgbArrayProgram =
        LoadProgram(device, "shaders/Editor/blend_srgb.vert", "shaders/Editor/blend_srgb_array.frag");
    app->texturedProgram = LoadProgram(device, "shaders/Editor/linear.vert", "shaders/Editor/tex.frag");
    app->texturedAlphaTestProgram =
        LoadProgram(device, "shaders/Editor/linear.vert", "shaders/Editor/tex_alphatest.frag");
    app->colorProgram = LoadProgram(device, "shaders/Editor/linear.vert", "shaders/Editor/color.frag");
}

static void LoadGuiFont(EditorApp* app)
{
    RefPtr<VfsFile> file = new VfsFile();
    if (!file->Open(String::StringFromCStr(kFontPath), kFileRead, kShareRead))
        return;
    RefPtr<Image::Font> glyphs = new Image::Font();
    if (!glyphs->Load(file.Get()))
        return;
    app->guiGlyphs = glyphs;
    app->guiFont = new Font();
    if (app->device)
        app->guiFont->Init(glyphs.Get(), app->device, Font::kOptionNearest);
    app->guiFont->SetLetterSpacing(1);
}

static void StartSound(EditorApp* app)
{
    app->audio = Audio::StartSoundSystem(kSoundVoices);
    if (app->audio && app->runtime)
        app->runtime->AttachAudio(app->audio.Get());
}

static void BindPlatformHooks(EditorApp* app)
{
    BindGuiWindowHooks(app->gui.Get(), app);
    // The window system draws the pointer.
    app->gui->softwareCursor = false;
}

// The first map ---------------------------------------------------------------------------------

void EditorApp::CreateFirstMap()
{
    currentMap = new EdMap(&materials, &models);
    maps.Add(currentMap);
    LoadNewMapTemplate();
}

// The main window -----------------------------------------------------------------------------

// A row of "Filter:" and an edit, as the Properties and Classes pages begin.
static Edit* AddFilterRow(VertLayout* page)
{
    HorzLayout* row = new HorzLayout(2, 2);
    page->AddChild(row, -24.0f, -1);
    Label* label = new Label();
    label->SetTextCStr("Filter:");
    label->flags |= kWidgetAlignCentreX | kWidgetAlignCentreY;
    row->AddChild(label, 1.0f, -1);
    Edit* edit = new Edit();
    row->AddChild(edit, 4.0f, -1);
    return edit;
}

void EditorApp::SelectTab(Button* button)
{
    for (int32_t i = 0; i < tabButtons.Count(); i++) {
        bool own = tabButtons[i] == button;
        tabButtons[i]->SetChecked(own);
        tabPages[i]->SetVisible(own);
    }
    if (sidePanel)
        sidePanel->Layout();
}

void EditorApp::FitSidePanel()
{
    if (!sidePanel)
        return;
    // What the main row shares out: the GUI's width less its margins and
    // the splitter with its gap.
    const int32_t free = guiWidth - 2 * 2 - 4 - 2;
    float weight = 0.25f;
    if (free > 2 * kSidePanelMinWidth && free * 0.25f / 1.25f < float(kSidePanelMinWidth))
        weight = float(kSidePanelMinWidth) / float(free - kSidePanelMinWidth);
    sidePanel->SetLayoutWeight(weight);
}

void EditorApp::BuildSidePanel(HorzLayout* mainRow)
{
    sidePanel = new VertLayout(0, 0);
    mainRow->AddChild(sidePanel, 0.25f, -1);
    HorzLayout* pageArea = new HorzLayout(0, 0);
    sidePanel->AddChild(pageArea, 1.0f, -1);
    HorzLayout* firstRow = new HorzLayout(1, 1);
    sidePanel->AddChild(firstRow, -24.0f, -1);
    HorzLayout* secondRow = new HorzLayout(1, 1);
    sidePanel->AddChild(secondRow, -24.0f, -1);

    VertLayout* properties = new VertLayout(0, 0);
    propertyFilter = AddFilterRow(properties);
    propertyView = new PropertyView();
    properties->AddChild(propertyView, 1.0f, -1);
    propertyFilter->OnChange = Delegate<void(Edit*)>::FromLambda([this](Edit* edit) { propertyView->SetFilter(edit->text); });
    // A property edit is one undo group of the current map, named by the
    // view's label; a rebuilt view gets the filter applied again.
    propertyView->OnBeginEdit = Delegate<void(const String&)>::FromLambda([this](const String& label) {
        if (currentMap)
            currentMap->BeginUndoGroup(label.IsEmpty() ? String::StringFromCStr("Set property") : label);
    });
    propertyView->OnEndEdit = Delegate<void()>::FromLambda([this]() {
        if (currentMap)
            currentMap->EndUndoGroup();
    });
    propertyView->OnPropertyChanged.BindMethod(this, &EditorApp::OnPropertyValueChanged);
    propertyView->OnArrayChanged.BindMethod(this, &EditorApp::OnPropertyElementChanged);
    propertyView->OnAssetButton.BindMethod(this, &EditorApp::PickForProperty);
    propertyView->OnRefreshed = Delegate<void()>::FromLambda([this]() {
        propertyFilter->OnChange.Invoke(propertyFilter);
        propertyFilter->Layout();
    });

    VertLayout* classes = new VertLayout(0, 0);
    classFilter = AddFilterRow(classes);
    classTree = new TreeView();
    // The tree shows class names only: an empty value column would take
    // half the page and cut the names at its edge.
    classTree->HideValueColumn();
    classes->AddChild(classTree, 1.0f, -1);
    classFilter->OnChange = Delegate<void(Edit*)>::FromLambda([this](Edit* edit) { classTree->SetFilter(edit->text); });
    FillClassTree();

    VertLayout* entities = new VertLayout(0, 0);
    BuildEntitiesPanel(entities);
    VertLayout* geometry = new VertLayout(0, 0);
    BuildGeometryPanel(geometry);
    VertLayout* paint = new VertLayout(2, 2);
    BuildPaintPanel(paint);

    struct Tab {
        const char* caption;
        VertLayout* page;
        HorzLayout* row;
    };
    const Tab tabs[] = {{"Properties", properties, firstRow}, {"Classes", classes, firstRow},
                        {"Entities", entities, firstRow},     {"Geometry", geometry, secondRow},
                        {"Paint", paint, secondRow}};
    for (const Tab& tab : tabs) {
        pageArea->AddChild(tab.page, 1.0f, -1);
        Button* button = new Button();
        button->SetText(tab.caption);
        button->flags |= kWidgetJoinTop;
        button->OnClick = Delegate<void(Button*)>::FromLambda([this](Button* b) { SelectTab(b); });
        tab.row->AddChild(button, 1.0f, -1);
        tabButtons.Add(button);
        tabPages.Add(tab.page);
    }
    secondRow->AddChild(MessageBox::MakeSpacer(), 1.0f, -1);
    SelectTab(tabButtons[0]);
}

void EditorApp::BuildMainLayout()
{
    rootLayout = new VertLayout(0, 0);
    gui->GetRoot()->AddChild(rootLayout, 0.0f, -1);
    rootLayout->SetPosition(0, 0);
    rootLayout->SetSize(guiWidth, guiHeight);
    menuBar = new MenuBar();
    rootLayout->AddChild(menuBar, -24.0f, -1);
    BuildMenuBar();
    RebuildRecentMapsMenu();
    toolbar = new ToolbarRow();
    rootLayout->AddChild(toolbar, -24.0f, -1);
    BuildToolbar();
    rootLayout->AddChild(MessageBox::MakeSpacer(), -2.0f, -1);
    HorzLayout* mainRow = new HorzLayout(2, 2);
    rootLayout->AddChild(mainRow, 1.0f, -1);
    rootLayout->AddChild(MessageBox::MakeSpacer(), -2.0f, -1);

    VertLayout* column = new VertLayout(0, 0);
    mainRow->AddChild(column, 1.0f, -1);
    mainRow->AddChild(new Splitter(), -4.0f, -1);
    BuildSidePanel(mainRow);
    FitSidePanel();

    HorzLayout* rows[2] = {new HorzLayout(0, 0), new HorzLayout(0, 0)};
    column->AddChild(rows[0], 1.0f, -1);
    viewSplitters[1] = new Splitter();
    column->AddChild(viewSplitters[1], -6.0f, -1);
    column->AddChild(rows[1], 1.0f, -1);
    // Top row: perspective and Top; bottom row: Side and Front.
    const int32_t order[2][2] = {{0, 1}, {3, 2}};
    for (int32_t r = 0; r < 2; r++) {
        rows[r]->flags |= kWidgetVisibleThroughChild;
        for (int32_t c = 0; c < 2; c++) {
            int32_t index = order[r][c];
            MapView* view = nullptr;
            if (index == 0) {
                view = new MapView3D(&materials, &models);
            } else {
                MapView2D* flat = new MapView2D(&materials, &models);
                flat->viewType = index == 1 ? 1 : (index == 2 ? 3 : 2);
                view = flat;
            }
            view->SetMap(currentMap.Get());
            view->SetCommandBuffer(viewCommands.Get());
            view->OnRedrawViews = Delegate<void(bool)>::FromLambda([this](bool) { RefreshViews(); });
            view->OnActorsChanged.BindMethod(this, &EditorApp::OnViewSelectionChanged);
            views[index] = view;
            if (c == 1) {
                viewSplitters[r == 0 ? 0 : 2] = new Splitter();
                rows[r]->AddChild(viewSplitters[r == 0 ? 0 : 2], -6.0f, -1);
            }
            rows[r]->AddChild(view, 1.0f, -1);
        }
    }
    rootLayout->Layout();
}

// Floating windows ------------------------------------------------------------------------------

static void PlaceFloating(EditorApp* app, Widget* window)
{
    app->gui->GetRoot()->AddChild(window, 0.0f, -1);
    window->SetSize(app->guiWidth / 2, app->guiHeight / 2);
    window->SetPosition(app->guiWidth / 4, app->guiHeight / 4);
    window->SetVisible(false);
}

// A picker (the second instance of a browser, and the tag and class
// browsers) writes the chosen name into the edit that opened it, which then
// fires its change and commit delegates; choosing or closing forgets that
// edit and ends the picker's modal state. Its close button and Escape close
// it without a choice.
void EditorApp::ConfigurePicker(BrowserDialog* picker)
{
    picker->SetStyle(kDialogResizable | kDialogMovable | kDialogCloseButton);
    picker->OnPick = Delegate<void(BrowserDialog*, const BrowserItem&)>::FromLambda(
        [this](BrowserDialog* from, const BrowserItem& item) {
            ClosePicker(from);
            CommitPick(item.text);
        });
    picker->OnClose = Delegate<void(Widget*)>::FromLambda([this, picker](Widget*) { DismissPicker(picker); });
}

void EditorApp::ClosePicker(BrowserDialog* picker)
{
    if (gui)
        gui->RemoveModal(picker);
    picker->SetVisible(false);
}

void EditorApp::DismissPicker(BrowserDialog* picker)
{
    pickTarget = nullptr;
    pickReturnFocus = 0;
    // A hidden filter or list that kept the keyboard would take the keys
    // meant for the map.
    if (gui)
        if (Widget* focused = gui->GetRoot()->FindById(gui->GetFocused(false)))
            if (focused->IsDescendantOf(picker))
                gui->ClearFocus(focused);
    ClosePicker(picker);
}

BrowserDialog* EditorApp::OpenPicker() const
{
    BrowserDialog* pickers[] = {materialPicker, modelPicker, particlePicker, soundPicker,
                                reverbPicker,   tagBrowser,  classBrowser};
    for (BrowserDialog* picker : pickers)
        if (picker && (picker->flags & kWidgetModal) && gui && gui->IsReachable(picker))
            return picker;
    return nullptr;
}

void EditorApp::CreateFloatingWindows()
{
    materialBrowser = new MaterialBrowser(&materials, blendSrgbProgram, blendSrgbArrayProgram);
    PlaceFloating(this, materialBrowser);
    // A material chosen in the browser becomes the map's current one; it
    // goes onto the selection unless vertex paint is on in an edge or
    // vertex mode, and the polygon panel shows it.
    materialBrowser->OnPick = Delegate<void(BrowserDialog*, const BrowserItem&)>::FromLambda(
        [this](BrowserDialog*, const BrowserItem& item) {
            if (!currentMap)
                return;
            currentMap->SetCurrentMaterial(item.text);
            const EdMapSettings& settings = currentMap->settings;
            bool painting = settings.vertexPaintEnabled &&
                            (settings.editMode == EdMapSettings::ModeEditEdges ||
                             settings.editMode == EdMapSettings::ModeEditVertices);
            if (!painting) {
                if (mapInfoWindow)
                    static_cast<PolyPanel*>(mapInfoWindow)->SetMaterial(item.text);
                currentMap->ApplyMaterial(item.text);
            }
            ShowActiveMaterial();
            RefreshViews();
        });
    materialPicker = new MaterialBrowser(&materials, blendSrgbProgram, blendSrgbArrayProgram);
    PlaceFloating(this, materialPicker);
    ConfigurePicker(materialPicker);
    modelBrowser = new ModelBrowser(&materials, &models, blendSrgbProgram);
    PlaceFloating(this, modelBrowser);
    modelPicker = new ModelBrowser(&materials, &models, blendSrgbProgram);
    PlaceFloating(this, modelPicker);
    ConfigurePicker(modelPicker);
    if (RenderState* state = GetWorldRenderState()) {
        state->particles.LoadAll(String::StringFromCStr("particles"));
        particleBrowser = new ParticleBrowser(&materials, &state->particles, blendSrgbProgram);
        PlaceFloating(this, particleBrowser);
        particlePicker = new ParticleBrowser(&materials, &state->particles, blendSrgbProgram);
        PlaceFloating(this, particlePicker);
    ConfigurePicker(particlePicker);
        particleBrowser->RefreshList();
        particlePicker->RefreshList();
    }
    if (runtime) {
        runtime->sounds.LoadDefs(String::StringFromCStr("sounds"));
        soundBrowser = new SoundBrowser(&runtime->sounds, false);
        PlaceFloating(this, soundBrowser);
        soundPicker = new SoundBrowser(&runtime->sounds, false);
        PlaceFloating(this, soundPicker);
    ConfigurePicker(soundPicker);
        reverbBrowser = new SoundBrowser(&runtime->sounds, true);
        PlaceFloating(this, reverbBrowser);
        reverbPicker = new SoundBrowser(&runtime->sounds, true);
        PlaceFloating(this, reverbPicker);
    ConfigurePicker(reverbPicker);
    }
    tagBrowser = new ListBrowser(String::StringFromCStr("Tag browser:"));
    PlaceFloating(this, tagBrowser);
    ConfigurePicker(tagBrowser);
    classBrowser = new ListBrowser(String::StringFromCStr("Class browser:"));
    PlaceFloating(this, classBrowser);
    ConfigurePicker(classBrowser);
    // The two list browsers fill their lists from the registry and the map
    // whenever they ask.
    tagBrowser->OnReload = Delegate<void(BrowserDialog*, Widget*)>::FromLambda([this](BrowserDialog*, Widget* list) {
        if (ListBox* box = dynamic_cast<ListBox*>(list))
            FillTagBrowser(box);
    });
    classBrowser->OnReload = Delegate<void(BrowserDialog*, Widget*)>::FromLambda([this](BrowserDialog*, Widget* list) {
        if (ListBox* box = dynamic_cast<ListBox*>(list))
            FillClassBrowser(box);
    });
    // Every Reload button reloads its asset kind; the browsers list again
    // after it.
    for (MaterialBrowser* browser : {materialBrowser, materialPicker})
        browser->OnReload = Delegate<void(BrowserDialog*, Widget*)>::FromLambda(
            [this](BrowserDialog*, Widget*) { ReloadMaterials(); });
    for (ModelBrowser* browser : {modelBrowser, modelPicker})
        browser->OnReload =
            Delegate<void(BrowserDialog*, Widget*)>::FromLambda([this](BrowserDialog*, Widget*) { ReloadModels(); });
    for (ParticleBrowser* browser : {particleBrowser, particlePicker})
        if (browser)
            browser->OnReload = Delegate<void(BrowserDialog*, Widget*)>::FromLambda(
                [this](BrowserDialog*, Widget*) { ReloadParticles(); });
    for (SoundBrowser* browser : {soundBrowser, soundPicker, reverbBrowser, reverbPicker})
        if (browser)
            browser->OnReload =
                Delegate<void(BrowserDialog*, Widget*)>::FromLambda([this](BrowserDialog*, Widget*) { ReloadSounds(); });
    // A right click on an item opens the file that defines it.
    for (BrowserDialog* browser : {static_cast<BrowserDialog*>(materialBrowser), static_cast<BrowserDialog*>(materialPicker),
                                   static_cast<BrowserDialog*>(modelBrowser), static_cast<BrowserDialog*>(modelPicker),
                                   static_cast<BrowserDialog*>(particleBrowser), static_cast<BrowserDialog*>(particlePicker),
                                   static_cast<BrowserDialog*>(soundBrowser), static_cast<BrowserDialog*>(soundPicker),
                                   static_cast<BrowserDialog*>(reverbBrowser), static_cast<BrowserDialog*>(reverbPicker),
                                   tagBrowser, classBrowser})
        if (browser)
            browser->OnOpenSource.BindMethod(this, &EditorApp::OpenItemSource);
    console = new ConsolePanel();
    PlaceFloating(this, console);
    console->OnCommand = Delegate<void(const String&)>::FromLambda([this](const String& text) { RunConsoleCommand(text); });
    console->OnLineActivated.BindMethod(this, &EditorApp::OpenConsoleLineSource);
    PolyPanel* panel = new PolyPanel(&currentMap, &materials, texturedProgram.Get());
    gui->GetRoot()->AddChild(panel, 0.0f, -1);
    panel->SetSize(PolyPanel::kWidth, PolyPanel::kHeight);
    panel->SetPosition(guiWidth / 4, guiHeight / 4);
    panel->SetVisible(false);
    panel->OnChanged = Delegate<void()>::FromLambda([this]() { RefreshViews(); });
    panel->OnSelectActiveMaterial = Delegate<void()>::FromLambda([this]() { ShowActiveMaterial(); });
    panel->OnEditMaterial = Delegate<void(const String&)>::FromLambda([this](const String& name) {
        if (Engine::Material* material = materials.FindMaterial(name))
            OpenItemSource(materialBrowser, MaterialBrowserItem(material));
    });
    mapInfoWindow = panel;
    progressDialog = new ProgressDialog(kMessageBoxCancel);
    progressDialog->SetTitle(String::StringFromCStr("Building map"));
    progressDialog->SetRedrawInterval(0.1f);
    PlaceFloating(this, progressDialog);
}

// The start-up ----------------------------------------------------------------------------------

void EditorApp::Initialize()
{
    if (initialized)
        return;
    GetJobSystem()->Start(EditorJobWorkers(cv_reduce_cpu_workload.value != 0, GetLogicalCpuCount()));
    if (GetCurrentFolder() == String::StringFromCStr("/"))
        SetCurrentFolder(GetConfigFolder());
    MountConfiguredFolders();
    StartScriptCheck();
    materials.SetEditorMode(true);
    InitEngine();
    runtime = Engine::Runtime::Create();
    // The brush builders' scripts compile with the engine's classes known.
    BrushBuilderHost::Create();
    if (!GetBrushBuilderHost()->ScanPlugins(cv_jit_plugins.value != 0))
        scriptsFailed = true;
    GetJobSystem()->SetPriority(-1);
    WatchAssetFolders(this);
    mapToolJobs = new JobSystem();

    device = GetRenderDevice();
    if (device) {
        device->SetSwapInterval(0);
        BuildPrograms(this);
    }
    RebuildGuiTarget();
    guiCommands->SetDevice(device, false);
    viewCommands->SetDevice(device, false);
    LoadGuiFont(this);
    StartSound(this);

    // The atlas pixels stay: the map views pick actors by their icons' alpha.
    gui = new GuiContext(false);
    // Buttons play the skin's sounds through the editor's sound system.
    skinSounds.audio = audio.Get();
    gui->Init(guiCommands.Get(), guiFont.Get(), &skinSounds);
    BuildActionTable();
    BindPlatformHooks(this);
    gui->LoadSkin(String::StringFromCStr(kSkinPath));
    gui->SetSize(guiWidth, guiHeight);

    CreateFirstMap();
    BuildMainLayout();
    for (MapView* view : views)
        if (view && device)
            view->LoadPrograms(device);
    RefreshViews();
    LoadAllMaterials();
    CreateFloatingWindows();
    if (device)
        static_cast<MapView3D*>(views[0])->LoadUnlitProgram(device);
    initialized = true;

    ReloadModelDefs();
    if (scriptsFailed || !GetScriptsCompiled()) {
        Log::Printf("failed to compile scripts!");
        console->SetVisible(true);
    }
    BindCurrentMap();
    ShowCurrentMap();
    Maximize();
    for (MapView* view : views)
        if (view)
            view->ScheduleFramebufferRebuild();
}
