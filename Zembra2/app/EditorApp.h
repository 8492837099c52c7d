// EditorApp: the level editor's application object, the one object that owns
// everything Zembra2 has open: the maps, the GUI with its views, side panel
// and floating windows, the sound system, the editor's GPU programs, the
// second job system of the long map tools, the build-progress and
// deferred-step queues and the delayed save of the user configuration. It
// derives from the X11 application and overrides its frame, input and
// lifecycle hooks; EditorMain (EditorMain.cpp) makes the one instance.
//
// Main thread only, except three members other threads reach: the
// folder-changed flag (the watcher thread sets it), the build-progress queue
// (workers of the second job system fill it, under its mutex) and
// RunOnMainThread of the base.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Containers/RingQueue.h"
#include "Core/IO/DirectoryWatcher.h"
#include "Core/Locks/Mutex.h"
#include "Core/Text/Name.h"
#include "Core/Text/String.h"
#include "Core/Threads/JobSystem.h"
#include "Zembra2/app/EditorTextFiles.h"
#include "Platform/Linux/X11Application.h"
#include "engine/resources/MaterialCache.h"
#include "engine/resources/ModelCache.h"
#include "Zembra2/app/ScriptSourceSet.h"
#include "Zembra2/app/SkinSounds.h"

#include <atomic>
#include <cstdint>
#include <memory>

class Action;
class BrowserDialog;
struct BrowserItem;
class Button;
class CVar;
class CheckBox;
class ClassInfo;
class ComboBox;
class CodeEdit;
class Dialog;
class FileDialog;
class CommandBuffer;
class ConsolePanel;
class EdMap;
class EdMapSettings;
class Edit;
class EditorCommandBuffer;
class FileDialog;
class Font;
class GuiContext;
class HighLevelAudio;
class HorzLayout;
class ImportOptionsDialog;
class Job;
class JobSystem;
class Label;
class ListBox;
class PropertyPath;
class MapView;
class MaterialBrowser;
class Menu;
class MenuBar;
class ModelBrowser;
class ParticleBrowser;
class ProgressDialog;
class PropertyView;
class RenderDevice;
class RenderFrameBuffer;
class RenderProgram;
class RenderTexture;
class ToolbarRow;
class ScriptSourceSet;
class ScriptCodeAssist;
class SoundBrowser;
class TreeView;
class VertLayout;
class Widget;
struct ObjImportSettings;
class LightmapBuilder;
namespace Core {
class Object;
}
namespace Engine {
class Runtime;
}
namespace Image {
class Font;
}

// Deletes a lightmap builder where its type is complete (EditorMapBuilds.cpp).
struct LightmapBuilderDelete {
    void operator()(LightmapBuilder* builder) const;
};

// Key codes the editor's own keys use (the application's key table).
enum EditorKey : int32_t {
    kEditorKeyShift = 1,
    kEditorKeyControl = 2,
    kEditorKeyAlt = 3,
    kEditorKeyTab = 9,
    kEditorKeyEnter = 13,
    kEditorKeyEscape = 27,
    kEditorKeyNumEnter = 139,
};

// One message of a running build, from a worker: a non-empty caption
// replaces the dialog's text; a percent of 0 or more moves the bars (the
// second only when secondary is 0 or more); a negative percent ends the
// build.
struct BuildProgress {
    float percent = 0.0f;
    float secondary = -1.0f;
    String caption;
};

enum class MapSaveResult : int32_t;

class EditorApp : public X11Application {
public:
    static constexpr const char* kLogFile = "Zembra2.log";
    static constexpr const char* kGlobalConfigFile = "Zembra2_global.cfg";
    static constexpr const char* kUserConfigFile = "Zembra2_user.cfg";
    // A changed setting is written this long after the first change. [s]
    static constexpr float kConfigSaveDelay = 60.0f;
    // The grey behind the views and panels (8-bit 107).
    static constexpr float kClearGrey = 0.42f;
    static constexpr float kSharpenStrength = 0.4375f;

    EditorApp();
    ~EditorApp() override;

    static EditorApp* Get();

    // GameApplication hooks (EditorApp.cpp; the tick in EditorTick.cpp, the
    // start-up in EditorStartup.cpp).
    bool HandleEvent(InputEvent* event) override;
    void Tick(float dt) override;
    // Ends the pass: the GUI's catch-up (CatchUpGuiTimers) starts afresh.
    void OnLoopIteration() override;
    // Nothing to draw or step: the loop may sleep until input, a post from
    // a job, or the GUI's next timer step.
    int32_t IdleWaitMs() override;
    void OnResize(int32_t newWidth, int32_t newHeight) override;
    void OnKeyEvent(int32_t key, bool down) override;
    void OnChar(int32_t) override {}
    bool CanQuit() override;
    void OnEnterMainLoop() override;
    void OnShutdown() override;

    // The start-up, run once when the loop starts (EditorStartup.cpp).
    void Initialize();
    // Named start-up steps whose content other parts of the editor fill;
    // each does nothing until then.
    void BuildActionTable();
    void BuildMenuBar();
    void RebuildRecentMapsMenu();
    // The toolbar row under the menu bar (EditorToolbar.cpp).
    void BuildToolbar();
    void BuildEntitiesPanel(VertLayout* panel);
    // The "Geometry" page (GeometryPanel.cpp); run again after the brush
    // builders are reloaded, it first empties the page.
    void BuildGeometryPanel(VertLayout* panel);
    // After the brush-builder scripts were reloaded: the page again.
    void RebuildGeometryPanel()
    {
        if (geometryPanel)
            BuildGeometryPanel(geometryPanel);
    }
    VertLayout* geometryPanel = nullptr;
    ComboBox* brushBuilderBox = nullptr;
    VertLayout* brushBuilderOptions = nullptr;  // the builders' option widgets
    // The "Build:" box's choice: the builder puts its option widgets into
    // the options panel.
    void SelectBrushBuilder(ListBox* list, int32_t index);
    // "Build": the chosen builder on the current map, unless none is chosen.
    void RunSelectedBrushBuilder();
    // The "Paint" page (PaintPanel.cpp).
    void BuildPaintPanel(VertLayout* page);
    void BuildPlantingRows(VertLayout* panel, const EdMapSettings& shown);
    CheckBox* AddPaintCheck(VertLayout* panel, const char* label, bool EdMapSettings::*setting, bool refresh);
    // Makes the edit the pick target and opens the picker with its filter
    // focused.
    void OpenPickerFor(Edit* edit, BrowserDialog* picker);
    ComboBox* paintModeBox = nullptr;
    Edit* paintRadiusEdit = nullptr;
    void FillClassTree();
    // Reloads every "materials/*.mat" into the cache (sorted) and rebinds
    // the open maps and the model definitions to it (EditorAssetReload.cpp);
    // false when some file did not parse (the others still load).
    bool LoadAllMaterials();
    // Binds the editor's hooks to the current map; with create, a new
    // empty map becomes the current one first.
    void BindCurrentMap(bool create = false);
    void ShowCurrentMap();
    // The background check compile of the game scripts
    // (EditorScriptCheck.cpp): false when the last check still runs (the
    // countdown then retries a second later).
    bool StartScriptCheck();
    // Stamps a new generation and copies the text of every open ".script"
    // tab into the snapshot the next compile reads.
    void SnapshotScriptTabs();
    // Compiles every "scripts/*.script" through the file system, the
    // snapshot's text replacing a file; with parallel the files are read on
    // the job system and the result is taken at once (the caller is the
    // main thread), else it is handed to the main thread.
    bool CompileScripts(bool parallel);
    // Main thread: the check's module becomes current and the tabs stamped
    // with its generation take its line numbers.
    void AcceptCompiledScripts(ScriptSourceSet* compiled, ScriptCodeAssist* assist, int64_t generation);
    // Main thread, after every check: the errors become markers on the
    // lines of the open script windows, and a file that failed before and
    // compiles now is reported fixed, once.
    void ShowScriptCheckResult(const ScriptSourceSet* checked, bool ok);
    // Markers of the last check's errors in one script window.
    void MarkScriptErrors(const String& windowPath, CodeEdit* edit);
    // A console line that names a script position ("file(line): ...")
    // opens that script at the line.
    void OpenConsoleLineSource(const String& line);
    // Waits for the script check and the autosave and runs their
    // completions.
    void WaitForBackgroundJobs();
    // The autosave of one open map (EditorAutosave.cpp): true when this
    // tick started one.
    bool TickAutosave(EdMap* map, float dt);
    float NextTimerDue();
    float AutosaveInterval(EdMap* map);
    // Seconds until the map's autosave is due, kNoUpdateDue when none runs.
    float AutosaveDue(EdMap* map);
    // Runs on a worker: saves the copy, writes it when its digest changed,
    // then hands the completion back to the main thread.
    void Autosave(EdMap* copy, EdMap* source);
    // "<base>/autosave/autosave_<name>.xmap": the map's name ("*new" before
    // its first save) with "*", separators, ":" and ".." made "_".
    static String AutosavePath(const String& mapPath);
    // After a save the map's autosave counts its full interval again.
    void RestartAutosave(EdMap* map);
    // A closed map's countdown is dropped.
    void ForgetAutosave(EdMap* map);
    float& AutosaveCountdown(EdMap* map);
    // Opens a shipped document (relative to the game folder) read-only in
    // the text window.
    void OpenDocumentForReading(const String& path);
    // The entity list (EntitiesPanel.cpp): rebuilt by the tick when a
    // rebuild was requested (any thread), left alone when unchanged.
    void RebuildEntityList();
    void RequestEntityListRebuild();
    void SelectListedEntity(ListBox* list, int32_t index);
    // Moves the listed actor up (0), down (1), first (2) or last (3).
    void ReorderListedEntity(int32_t mode);
    ListBox* entityList = nullptr;
    Label* entityCountLabel = nullptr;
    Edit* entityFilterEdit = nullptr;
    String entityFilter;
    // The console's map commands (MapConsoleCommands.cpp): "check",
    // "save_lmaps", "save_old_lmaps", "navmesh" and "brushes", matched
    // exactly; any other text does nothing.
    void RunConsoleCommand(const String& command);
    // Checks the current map for geometry that breaks its builds; when
    // anything was found, logs the count, redraws the views and shows the
    // console.
    void ValidateCsgBrushes();

    // The imports after their file dialogs (EditorImports.cpp): each keeps
    // the path as its kind's last one and opens its option dialog, whose Ok
    // runs the conversion. The OBJ import merges into the current map.
    void ImportFont(const String& path) { ShowFontImport(path); }
    void ImportAudio(const String& path) { ShowAudioImport(path); }
    void ImportTexture(const String& path) { ShowTextureImport(path); }
    void ImportObjFrom(const String& path) { ShowObjImport(path); }
    ImportOptionsDialog* ShowTextureImport(const String& path);
    ImportOptionsDialog* ShowAudioImport(const String& path);
    ImportOptionsDialog* ShowFontImport(const String& path);
    ImportOptionsDialog* ShowObjImport(const String& path);
    void ImportObjFrom(const ObjImportSettings& settings);
    String lastObjPath;
    String lastFontPath;
    String lastAudioPath;
    String lastTexturePath;

    // The frame (EditorTick.cpp). Each step of the tick is its own function
    // so that tests can drive the timers on a scripted clock.
    void StepScriptCheck(float dt);
    // True when the flag was raised since the last frame (then cleared).
    bool TakeFolderChange();
    // True when this frame wrote the user configuration.
    bool StepConfigSave(float dt);
    // Any setting change: arms the delayed write unless it is running.
    void ScheduleConfigSave();
    // Drains the build-progress queue into the progress dialog; true when a
    // build finished.
    bool DrainBuildProgress();
    // Runs the oldest deferred step unless a build is in progress; true
    // when one ran.
    bool RunDeferredStep();
    void QueueDeferredStep(const Delegate<void()>& step);
    // Any thread: appends a message for the progress dialog.
    void PostBuildProgress(const BuildProgress& message);
    // The watcher thread's callback.
    void OnWatchedFolderChanged(const String& folder);
    // Reloads the materials after a change in a watched folder.
    void ReloadMaterials();
    void DrawFrame();
    // Marks every view for redrawing and invalidates it.
    void RefreshViews();

    // The GUI render target (EditorGuiTarget.cpp).
    void RebuildGuiTarget();
    bool CreateGuiTarget(int32_t width, int32_t height, int32_t scaleX, int32_t scaleY);
    // The window icon (Linux/WindowIcon.cpp): _NET_WM_ICON from the icon
    // images under "gui/".
    void SetWindowIcon();

    // The question before quitting with unsaved changes.
    bool HasUnsavedChanges();
    void AskBeforeQuit();
    // Escape: hides the first visible browser, else cancels the map's edit.
    void HandleEscape();
    void CatchUpGuiTimers();

    // Configuration and timers.
    float scriptCheckCountdown = -1.0f;  // [s] below 0: not running
    float configSaveCountdown = 0.0f;    // [s] 0 or less: nothing pending
    int32_t autosaveReady = 1;
    struct AutosaveTimer {
        EdMap* map;         // identifies the map only; never dereferenced
        float countdown;    // [s] 0 or less: starts from the interval
    };
    Array<AutosaveTimer> autosaveTimers;
    // The script check: the snapshot of the open script tabs {path, text}
    // under its mutex, its generation, the job and the last good module.
    Mutex scriptSnapshotMutex;
    Array<String> scriptSnapshotPaths;
    Array<String> scriptSnapshotTexts;
    int64_t scriptGeneration = 0;
    int64_t scriptSnapshotGeneration = 0;
    RefPtr<Job> scriptCheckJob;
    RefPtr<Job> autosaveJob;
    RefPtr<ScriptSourceSet> compiledScripts;
    // The errors of the last check, and the files that had errors since the
    // last clean check (file names as the check saw them).
    RefPtr<ScriptSourceSet> lastScriptCheck;
    Array<String> scriptFilesWithErrors;
    // Filled by the script tabs: snapshot adds each open ".script" tab's
    // text and stamps the generation; commit moves the stamped tabs' line
    // markers to the compiled text.
    Delegate<void(int64_t generation)> snapshotScriptTabs;
    Delegate<void(int64_t generation)> commitScriptTabs;
    bool forceQuit = false;
    bool redrawEachFrame = false;
    // Time of the pass in progress already given to the GUI before its
    // input (CatchUpGuiTimers). [s]
    float guiTimeGiven = 0.0f;
    bool initialized = false;
    std::atomic<int32_t> folderChanged{0};  // set by the watcher thread
    int32_t materialReloads = 0;            // reloads run so far

    // Render objects, on the window's device.
    RenderDevice* device = nullptr;  // the window's; not owned
    RefPtr<CommandBuffer> guiCommands;
    RefPtr<EditorCommandBuffer> viewCommands;
    RefPtr<RenderProgram> upscaleProgram;
    RefPtr<RenderProgram> blendSrgbProgram;
    RefPtr<RenderProgram> blendSrgbArrayProgram;
    RefPtr<RenderProgram> texturedProgram;
    RefPtr<RenderProgram> texturedAlphaTestProgram;
    RefPtr<RenderProgram> colorProgram;
    RefPtr<RenderFrameBuffer> guiFrameBuffer;
    RefPtr<RenderTexture> guiColorTexture;
    RefPtr<RenderTexture> guiDepthTexture;
    int32_t guiWidth = 0, guiHeight = 0;  // the GUI's logical size [GUI pixels]
    RefPtr<Image::Font> guiGlyphs;
    RefPtr<Font> guiFont;

    // Engine and documents.
    Engine::MaterialCache materials;
    Engine::ModelCache models;
    DirectoryWatcher watcher;
    RefPtr<HighLevelAudio> audio;
    // What the GUI plays its skin sounds through; lives as long as the GUI.
    SkinSounds skinSounds;
    Engine::Runtime* runtime = nullptr;  // the engine's; not owned
    RefPtr<EdMap> currentMap;
    Array<RefPtr<EdMap>> maps;  // every open map, the current one included
    RefPtr<EdMap> clipboardMap;
    JobSystem* mapToolJobs = nullptr;  // owned; no workers until a map tool starts
    bool scriptsFailed = false;

    // Queues.
    RingQueue<Delegate<void()>> deferredSteps;
    Mutex progressMutex;                   // guards progressQueue
    RingQueue<BuildProgress> progressQueue;
    // Runs when a build's final message arrives, before the dialog closes
    // (the lightmap hand-off of a bake).
    Delegate<void()> onBuildFinished;

    // Widgets, owned by the GUI tree (null before the start-up).
    RefPtr<GuiContext> gui;
    VertLayout* rootLayout = nullptr;
    MenuBar* menuBar = nullptr;
    ToolbarRow* toolbar = nullptr;
    MapView* views[4] = {};  // by view index: 0 perspective, 1 Top, 2 Front, 3 Side
    VertLayout* sidePanel = nullptr;
    Array<Button*> tabButtons;
    Array<Widget*> tabPages;
    PropertyView* propertyView = nullptr;
    Edit* propertyFilter = nullptr;
    TreeView* classTree = nullptr;
    Edit* classFilter = nullptr;
    MaterialBrowser* materialBrowser = nullptr;
    MaterialBrowser* materialPicker = nullptr;
    ModelBrowser* modelBrowser = nullptr;
    ModelBrowser* modelPicker = nullptr;
    ParticleBrowser* particleBrowser = nullptr;
    ParticleBrowser* particlePicker = nullptr;
    SoundBrowser* soundBrowser = nullptr;
    SoundBrowser* soundPicker = nullptr;
    SoundBrowser* reverbBrowser = nullptr;
    SoundBrowser* reverbPicker = nullptr;
    BrowserDialog* tagBrowser = nullptr;
    BrowserDialog* classBrowser = nullptr;
    ConsolePanel* console = nullptr;
    Widget* mapInfoWindow = nullptr;
    ProgressDialog* progressDialog = nullptr;

    // The edit a picker writes its choice into; null when none is open.
    Edit* pickTarget = nullptr;
    // The class browser lists only the classes that can be placed as
    // actors while it picks for planting.
    bool classPickForPlanting = false;
    // The widget that held the keyboard focus when the pick began (0: none);
    // a choice gives the focus back to it once the target has taken it.
    int64_t pickReturnFocus = 0;
    void RememberFocusForPick();
    void ConfigurePicker(BrowserDialog* picker);
    void ClosePicker(BrowserDialog* picker);
    // A picker closed without a choice: forgets the pick target and hides
    // the picker; the keyboard leaves it with it.
    void DismissPicker(BrowserDialog* picker);
    // The picker that is the top modal widget, or null.
    BrowserDialog* OpenPicker() const;

    // The action table (EditorActions.cpp). AddEditorAction registers one
    // row on the GUI; the fields not given keep an action's defaults.
    Action* AddEditorAction(const char* name, const char* text, const char* shortcut,
                            const Delegate<bool()>& isEnabled, const Delegate<void()>& onTrigger);
    void AddActionFamilies();
    void AddFileActions();
    // The enable predicates the rows share.
    bool HasSelectionBounds();
    bool HasSelectionBox();
    bool HasClipboard() { return clipboardMap.Get() != nullptr; }
    bool CanUndoEdit();
    bool CanRedoEdit();
    bool HasPolySelection();
    bool HasVertexSelection();
    bool IsUiScaleFractional();
    // OnUpdate of "Undo" and "Redo": "Undo %s" / "Redo %s" of the next
    // step's label, as text and tooltip.
    void UpdateUndoLabel(Action* action);
    void UpdateRedoLabel(Action* action);
    void LogKeyboardState();
    // A setting toggled by an action: its change delegate runs and the
    // delayed save of the user configuration is armed.
    void OnSettingChanged(CVar* variable);

    // Open maps and the current map (EditorDocuments.cpp).
    void SwitchToMap(EdMap* map);
    void SetMapPath(const String& path);
    void UpdateViews(bool markDirty);
    void RefreshViewsAfterKey(bool skip3D);
    // Shows the views of the current map's layout and hides the others.
    void ApplyViewLayout();
    void RebuildWindowMenu();
    // Whether the Window menu marks the current map as modified.
    bool windowMenuShowsModified = false;
    // Map files.
    void NewMap();
    void LoadNewMapTemplate();
    void ShowOpenMapDialog();
    void ReopenMap(const String& path);
    void OpenMapFrom(const String& path, bool newDocument);
    void SaveMap();
    void ShowSaveMapAsDialog();
    // False when the file could not be written; the old file is then kept.
    bool SaveMapAs(EdMap* map, const String& path, int32_t compressionLevel);
    // A message box naming the file that could not be saved and why.
    void ShowSaveFailure(const String& path, const String& reason);
    // A map file that did not load: a message box naming the file and why.
    void ShowLoadFailure(const String& path, const String& reason);
    void ShowFileFailure(const char* title, const String& text);
    // An Ok box with one line of text where the editor shows its boxes,
    // wide enough for the text (up to the GUI's right edge).
    void ShowNotice(const char* title, const String& text);
    // Both: an Ok box at least minWidth wide, wider when the text needs it.
    void ShowOkBox(const char* title, const String& text, int32_t minWidth);
    bool ReportSaveResult(MapSaveResult result, const String& path, const String& reason);
    void ReportAutosaveFailure(const String& path, const String& reason);
    void ShowLoadPrefabDialog();
    void LoadClipboardFrom(const String& path);
    void ShowSavePrefabDialog();
    void Paste();
    void PasteToCamera();
    void AddRecentMap(const String& path);
    // A modal file dialog as every map dialog is made: flags, filter, title,
    // folder (the current folder when empty), centred at half the GUI size.
    FileDialog* ShowFileDialog(int32_t mode, const char* filter, const char* title, const String& folder,
                               const Delegate<void(FileDialog*)>& onChosen);
    // The "Note:" Yes/No question; onYes runs after a Yes.
    void AskYesNo(const char* text, const Delegate<void()>& onYes);
    // Closing maps.
    void CloseMap();
    // Free heap blocks at least this large give their pages back after a map
    // closes; smaller ones are reused too soon to be worth a system call.
    static constexpr uint64_t kReleaseFreeBlockBytes = 1u << 20;
    void ReleaseClosedMapMemory();
    void CloseAllMaps();
    void CloseOtherMaps();
    void CloseCurrentStep();
    void CloseAllStep();
    void CloseOthersStep();
    void ClearViewCaches();

    Menu* recentMapsMenu = nullptr;  // owned by the File menu
    Menu* windowMenu = nullptr;      // owned by the menu bar
    Label* mapNameLabel = nullptr;   // the toolbar's map name; null until the toolbar exists
    String lastMapFolder;
    String lastPrefabFolder;
    std::atomic<int32_t> entityListDirty{0};
    static inline uint32_t newMapCounter = 0;  // for the whole run

    // Class and tag lists (EditorClassLists.cpp). The registry's classes in
    // registration order, bases before the classes derived from them.
    static Array<ClassInfo*> RegisteredClasses();
    void FillClassTree(const Array<ClassInfo*>& classes);
    // The placeable brush classes; "Engine::Mover" selected when present.
    void FillBrushClassBox();
    void FillBrushClassBox(ComboBox* box, const Array<ClassInfo*>& classes);
    // Every class but the brush classes and the state classes, sorted;
    // with placeableActorsOnly (or, for the first form, while picking for
    // planting) only the placeable actor classes among them.
    void FillClassBrowser(ListBox* list);
    void FillClassBrowser(ListBox* list, const Array<ClassInfo*>& classes, bool placeableActorsOnly = false);
    // One item per tag of the current map's listed actors: "%d actors".
    void FillTagBrowser(ListBox* list);
    ComboBox* brushClassBox = nullptr;  // the toolbar's; null until the toolbar exists

    // Edit modes and CSG (EditorCsgActions.cpp).
    void AddEditModeActions();
    // Drops from the polygon selection every polygon of a brush other than
    // the brush of unbuilt polygons.
    void KeepWorldPolySelection();
    // shift: the key was held when the command fired (keeps the sources).
    void MakeCsgBrushFromSelection(int32_t operation, bool shift);
    void IntersectSelectionWithWorld(bool deintersect);
    void MakeMoverBrushFromSelection(bool shift);

    // Edit and selection (EditorEditActions.cpp).
    void AddEditActions();
    // A face being drawn loses its last point first, then pending edits are
    // committed, then the history steps back.
    void UndoEdit();
    void RedoEdit();
    // After either: views, property values and the entity list follow.
    void AfterHistoryStep();
    // A new clipboard map holding a copy of the selection.
    void CopySelection();
    // The 2D views centre on the selection (keeping their zoom), the 3D view
    // turns towards it without moving.
    void CenterViewsOnSelection();
    // Opens the 3D view's menu of actor classes; the chosen class replaces
    // the class of the selected actors. Returns the menu, null without a
    // 3D view or GUI.
    Menu* ShowActorClassMenu();
    void ChangeSelectedActorsClass(Name className);
    // Text windows (EditorTextWindows.cpp): one floating code editor per
    // file, keyed by the resolved path.
    struct TextWindow {
        Dialog* window = nullptr;  // owned by the GUI tree
        CodeEdit* edit = nullptr;  // the window's editor
        // The script check whose line numbers the window waits for; 0 none.
        int64_t pendingGeneration = 0;
    };
    // The background check's snapshot of the script windows: their texts
    // for the compile, and each line's number in that text kept beside the
    // line until the check that compiled it succeeds (commit).
    void SnapshotScriptWindows(int64_t generation);
    void CommitScriptWindows(int64_t generation);
    HashMap<String, TextWindow> textWindows;
    uint64_t textWindowPlacement = 0x2545f4914f6cdd1dull;  // offsets of new windows
    // Opens or raises the file's window and moves its cursor to the line
    // (and the column when gotoColumn is set). Returns the window's editor.
    CodeEdit* OpenTextWindow(const FileLocation& location, bool gotoColumn, bool readOnly);
    // Hides a ".txt" window; deletes any other, discarding unsaved edits.
    void CloseTextWindow(Dialog* window);
    // Writes the document over its file (safely: the old file stays when
    // the write fails); false, leaving it modified, when that failed.
    bool SaveTextWindow(CodeEdit* edit);
    // The window of an editor; null when it has none.
    TextWindow* FindTextWindow(const CodeEdit* edit);
    // True when some text window holds unsaved edits.
    bool HasModifiedTextWindows();
    // Deletes every text window (their editors use the second job system).
    void DeleteTextWindows();
    void ShowNewFileDialog(const String& folder, const String& filter);
    void OpenClassSource(const FileLocation& location);
    // A browser's request to show where an item is defined.
    void OpenItemSource(BrowserDialog* browser, const BrowserItem& item);
    void GoToDefinitionInDefFile(CodeEdit* edit, int32_t column, int32_t line);
    void GoToIncludeInShader(CodeEdit* edit, int32_t column, int32_t line);
    void OnTextWindowGotoDefinition(CodeEdit* edit, int32_t column, int32_t line);
    // The cursor rested in a script: lists the names in scope that start
    // with the word before it, from the last script check's tree.
    void ShowCompletion(CodeEdit* edit, int32_t column, int32_t line);
    // What the last script check resolved (a counted reference, dropped
    // with the text windows); null until one finished.
    ScriptCodeAssist* scriptAssist = nullptr;
    void SetScriptAssist(ScriptCodeAssist* assist);
    // Reloads of the text-defined assets (EditorAssetReload.cpp), from the
    // reload actions and from the text windows after a save. Each clears
    // its definitions, loads them again, refreshes the views and its
    // browsers.
    void ReloadParticles();
    void ReloadSounds();
    void ReloadModels();
    // Clears and reloads the model definitions and refreshes both model
    // browsers; false when a file did not parse.
    bool ReloadModelDefs();
    // Rebuilds the model file of every definition with an import source
    // from its FBX file (force: also the ones that are up to date), with
    // the folder watcher paused, then reloads the definitions.
    void ReimportModels(bool force);
    // Rebuilds one definition's model file; false when it was skipped as up
    // to date or failed (the old file then stays).
    bool ImportModel(const Engine::ModelDef& definition, bool force);
    bool modelsChanged = false;  // set whenever the model definitions reload

    // The script reload (EditorScriptReload.cpp): parks every open map's
    // actor containers in memory, has the engine compile its scripts again
    // and loads the containers back so the actors take the new classes.
    // Clears every map's undo history. False, changing nothing, when a map
    // holds no containers; false, leaving the maps empty but keeping their
    // parked content for the next reload, when the scripts do not compile.
    bool ReloadScripts();

    // Pickers (EditorPickers.cpp): property hint bits, tested in this order.
    enum PickHint : uint32_t {
        kPickMaterial = 0x200,
        kPickModel = 0x1000,
        kPickParticle = 0x2000,
        kPickSound = 0x400,
        kPickReverb = 0x10000,
        kPickTag = 0x8000,
        kPickClass = 0x100,
        kPickMusic = 0x800,
        kPickFont = 0x40000,
        kPickImage = 0x80000,
        kPickMultilineText = 0x20000,
    };
    // Opens the picker of the first hint set, writing into the edit.
    void PickForProperty(Edit* target, uint32_t hints);
    // A view changed or chose actors: the property view shows the object
    // (null: re-reads the values it shows) and the entity list is rebuilt
    // in the next frame.
    void OnViewSelectionChanged(Core::Object* object);
    // The material browsers highlight the current map's current material.
    void ShowActiveMaterial();
    // The property view's edits of the current map: one undoable step each
    // (inside the view's undo group), then the views redraw. A new name that
    // is empty or already taken in the object's package is refused.
    bool OnPropertyValueChanged(Core::Object* object, const PropertyPath& path, const String& text);
    void OnPropertyElementChanged(Core::Object* object, const PropertyPath& path, int32_t operation, int32_t index);
    // The brush builders' file picker: sets the edit's text only.
    void ShowSelectFileDialog(Edit* target, const String& filter);
    // A picker's choice: the pick target's text, focus, change and commit.
    void CommitPick(const String& text);
    // The map dialogs' file dialog for pickers and text windows; the caller
    // sets OnOk. A cancel clears the pick target.
    FileDialog* ShowFileDialog(const char* title, int32_t mode, const String& filter, const String& folder);
    CodeEdit* ShowMultilineTextDialog(const String& text);

    // Views, panels and display (EditorViewActions.cpp).
    void AddViewActions();
    void SetViewLayout(int32_t layout);
    // Marks the Top, Front and Side views dirty and invalidates them.
    void RefreshFlatViews();
    // The grid size times the factor, kept within 2^-10 and 1024.
    void ScaleGrid(float factor);
    // Sets resolution_scale_percent, lays the GUI out at the new scale and
    // arms the delayed save.
    void SetUiScale(int32_t percent);
    // The map's information actor in the property view, on its page.
    void ShowMapInfo();
    // Between the 3D and Top views, between the two rows, between the Side
    // and Front views; only the four-view layout shows them.
    Widget* viewSplitters[3] = {};

    // Polygon and patch operations (EditorPolyActions.cpp).
    void AddPolyActions();

    // The toolbar's own elements (EditorToolbar.cpp).
    ComboBox* AddExtrudeDepthBox(HorzLayout* row);
    void AddToggleButtons(HorzLayout* row);
    // The "structural" toggle only applies to a hollow world whose outside
    // is removed.
    bool IsHollowWorldWithoutOutside();
    ComboBox* extrudeDepthBox = nullptr;

    // Background map builds (EditorMapBuilds.cpp). The starters run on the
    // main thread: each closes the progress dialog, shows it again as the
    // modal, binds the current map's progress to the build-progress queue
    // and starts its stage on the map-tool job system.
    void RebuildCsg();
    void RebuildNavmesh();
    // Each option is 0 or 1; fullVisibility is dropped for a map whose map
    // information disables visibility.
    void RebuildPvs(int32_t fullVisibility, int32_t option2, int32_t option3);
    // quality: 0 full, 1 fast, 2 ambient only.
    void RebuildLighting(int32_t quality);
    // Edit-faces mode, the automatic light hints and vis seeds, then the
    // CSG, navigation mesh, visibility and lighting steps, one after the
    // other as deferred steps.
    void QueueFullRebuild(bool fast);
    // Any thread: the map's progress delegate.
    void OnBuildProgress(float percent, float secondary, String caption);
    // The dialog's Abort: stops the running stage and drops the queued ones.
    void CancelBuild();
    // Empties the queue, redraws the views and takes the dialog down.
    void ResetBuildProgress();
    // The brush builders' .map import reporting from inside the plug-in's
    // Build (main thread): shows the progress dialog, keeps the window
    // drawn and answers false once its Abort was pressed.
    bool OnImportProgress(float done, float total, String caption);
    // One pass of the window while the import holds the main thread: its
    // input (the modal dialog takes it), the GUI's timers and a frame. [dt: s]
    void PumpImportFrame(float dt);
    bool importShown = false;
    bool importCancelled = false;
    uint32_t importFrameMs = 0;  // the clock at the import's last frame
    void FinishLightmapBake();
    void DeleteLightmapBuilder();
    // The last bake's builder and its map, kept until the tick applies it.
    std::unique_ptr<LightmapBuilder, LightmapBuilderDelete> lightmapBuilder;
    RefPtr<EdMap> bakeMap;

    // Play tests (EditorPlayTest.cpp): the current map compiled into the
    // play-test file, the game runtime started on it and waited for. The
    // editor blocks until the runtime exits; the file is deleted after.
    void PlayTest(bool fromCamera);
    // The same with the script debugger started first and waited for after
    // the runtime.
    void DebugPlayTest(bool fromCamera);
    // Settles the map (BSP rebuilt when out of date, an autosave of unsaved
    // changes started) and returns the runtime's play-from option:
    // --playfrom "x y z a b c" from the 3D camera, empty from the map start.
    String FormatPlayFromOption(bool fromCamera);
    void SettleMapForPlayTest();
    void RunPlayTest(bool fromCamera, bool debug);
    // Logs the failed start and shows a message box naming the runtime
    // program and the path it was looked for at.
    void ReportMissingRuntime(const String& program);
    // The six camera numbers, "%0.6f" each, separated by blanks.
    String PlayFromCameraNumbers();
    // The runtime's argument vector: the map path, "--playfrom" and the
    // numbers when given, "--debug" for a debug play, "--log".
    static Array<String> PlayTestArguments(const String& mapPath, const String& cameraNumbers, bool debug);
    // "<user folder>/____play_test____.cmap".
    static String PlayTestFilePath();
    // A helper program beside the editor, by absolute path.
    static String PlayTestProgramPath(const char* program);

    // Build, reload and play rows (EditorBuildActions.cpp).
    void AddBuildActions();
    // Flips reduce_cpu_workload and restarts the main job system with
    // max(1, (8 or 10) x logical processors / 10) workers.
    void ToggleReducedCpuWorkload();
    // Recompiles the brush-builder plug-ins (for the JIT when jit_plugins is
    // set) and rebuilds the geometry page; on failure the console shows.
    bool ReloadPluginScripts();
    // "Edit faces", the map operation, a redraw.
    void RunInEditFacesMode(void (EdMap::*operation)());

private:
    void ReleaseRenderObjects();
    void SelectTab(Button* button);
    void BuildMainLayout();
    void BuildSidePanel(HorzLayout* mainRow);
    // The side panel's share of the main row: a quarter of the views', but
    // at least kSidePanelMinWidth GUI pixels, so its labels and buttons show
    // their text at large GUI scales too.
    void FitSidePanel();
    static constexpr int32_t kSidePanelMinWidth = 340;
    void CreateFloatingWindows();
    void CreateFirstMap();
};

// The "Plant model" text split at every ";" and "," into model names,
// empty parts dropped (PaintPanel.cpp).
void SplitPlantModels(const String& text, Array<String>& names);
// A one-line text (a backslash and "n" for each line break) as lines, and back.
String MultilineEditText(const String& text);
String SingleLineEditText(const String& text);

// The program's main function: the crash report, the heap segment, the
// configuration, the window and the main loop. Returns the exit code.
int32_t EditorMain(Array<String>& arguments);
