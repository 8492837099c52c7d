// LintrelApp: the script editor's application object, the one object that
// owns everything the program has open (documents, widget tree, the debugger
// link's state, the deferred settings save). It derives from the X11
// application and overrides the base's frame, input and lifecycle hooks.
// One instance; LintrelApp::Get reaches it from code without another path.
// Main thread only, except the debugger link (see DebuggerLink.h).
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"
#include "Gui/CodeEdit/SyntaxTheme.h"
#include "Lintrel/DebuggerLink.h"
#include "Lintrel/LintrelConfig.h"
#include "Platform/Linux/X11Application.h"

#include <cstdint>

class Button;
class CodeEdit;
class CommandBuffer;
class ComboBox;
class ListBox;
class Edit;
class FileDialog;
class FileListView;
class GuiContext;
class HorzLayout;
class Label;
class Font;
class MenuBar;
class RenderDevice;
class RenderFrameBuffer;
class RenderProgram;
class RenderTexture;
class TreeView;
class VertLayout;
class Widget;
namespace Image {
class Font;
}

class LintrelApp : public X11Application {
public:
    explicit LintrelApp(const Array<String>& arguments);
    ~LintrelApp() override;

    static LintrelApp* Get();

    // GameApplication hooks.
    bool HandleEvent(InputEvent* event) override;
    void Tick(float dt) override;
    void OnActiveChanged(bool active) override;
    void OnKeyEvent(int32_t key, bool down) override;
    void OnChar(int32_t character) override;
    bool CanQuit() override;
    void OnShutdown() override;

    // Every setting handler that changes a flag-1 variable calls this.
    void ScheduleConfigSave() { configSave.Schedule(); }
    // The user-global state at an accepted close; nothing in viewer mode.
    void SaveGlobalConfig();
    // The messages the game sends; handled by the debugger client.
    void HandleDebuggerMessage(const String& message);

    // Whether a widget holds the keyboard focus (the answer of the key and
    // character hooks).
    bool GuiHasFocus();
    int32_t CountModifiedDocuments();
    // A GUI-pixel coordinate for a window-pixel one on one axis.
    int32_t ToGuiX(double x) const;
    int32_t ToGuiY(double y) const;

    Array<String> arguments;
    bool viewer = false;
    bool quitConfirmed = false;

    GuiContext* gui = nullptr;  // owned; null until the main window is built

    Array<CodeEdit*> documents;     // one per tab, in tab order
    CodeEdit* currentDocument = nullptr;
    String activeFile;              // the path shown in the status bar
    String watchText;               // the Watch input's text

    DeferredConfigSave configSave;
    DebuggerLink link;

    // Debugger client (DebuggerConnection.cpp, DebuggerMessages.cpp). The
    // connection thread keeps the link to the game and starts one receiver
    // thread per connection; every received message is handled on the main
    // thread in arrival order.
    // Starts the connection thread once; the main window calls it when built.
    void StartDebuggerConnection();
    // Says goodbye to the game, ends both threads and deletes the socket;
    // safe to call more than once.
    void StopDebuggerConnection();
    void ConnectionThread(class Thread* self);
    void ReceiveLoop(Thread* self);
    void HandleMessageTask(const String& message);
    // Main-thread tasks in the queue's order with the messages: a lost link
    // ends the stop it showed (flag, context, line mark, value tooltips); a
    // new one gets every open document's breakpoints, after a clean slate.
    void HandleLinkLost();
    void HandleLinkUp();

    Thread* connectionThread = nullptr;  // owned; main thread only
    Thread* receiverThread = nullptr;    // owned; the connection thread's, then shutdown's
    int32_t connectionStopRequest = 0;   // guarded by link.connectionMutex
    int32_t linkUps = 0;                 // connections made so far; main thread
    String activeContext;                // the context the game stopped in; main thread
    String debugHost;                    // debug_ip when the connection thread started

    // Debugger panels and watches (DebuggerPanels.cpp). The panel area under
    // the documents: one page shown at a time, chosen by its tab button; the
    // message handlers fill the pages directly.
    void BuildDebuggerPanels();
    // Drops the panel pointers before a new widget tree is built.
    void ForgetDebuggerPanels();
    void SelectPanelTab(Button* button);
    // The Callstack list's selection handler: opens the entry's source line.
    void OpenCallstackEntry(int32_t index);
    // Evaluates every line of the Watch input into the watch results.
    void RefreshWatches();
    // One watch against the Locals, This and Globals panels; also the hover
    // value of the code editor.
    String EvaluateWatch(const String& expression, bool withName);
    // Gives the seven panel editors the current theme.
    void ApplyPanelTheme();

    ListBox* contextsList = nullptr;
    ListBox* callstackList = nullptr;
    HorzLayout* watchPage = nullptr;
    CodeEdit* watchInput = nullptr;
    CodeEdit* watchResults = nullptr;
    CodeEdit* localsPanel = nullptr;
    CodeEdit* thisPanel = nullptr;
    CodeEdit* globalsPanel = nullptr;
    CodeEdit* errorsPanel = nullptr;
    CodeEdit* outputPanel = nullptr;
    HorzLayout* panelTabBar = nullptr;
    Array<Button*> panelTabs;  // in page order; each button's userPointer is its page

    // The game's messages (DebuggerMessages.cpp): one handler per message,
    // each given the whole message text; HandleDebuggerMessage dispatches.
    void HandleProjectFolder(const String& text);
    void HandleDebugOutput(const String& text);
    void HandleClearErrors();
    void HandleError(const String& text);
    void HandleFileAnswer(const String& text);
    void HandleInternalScript(const String& text);
    void HandleDisassembly(const String& text);
    void HandleFileList(const String& text);
    void HandleGotoDefinition(const String& text);
    void HandleDebugBreak(const String& text);
    void HandleDebugContinue(const String& text);
    void HandleContexts(const String& text);
    void HandleGlobals(const String& text);
    void HandleCallStack(const String& text);
    void HandleInvalidBreakpoint(const String& text);
    // Opens a read-only tab with a text the game sent ("*internal", "*disassembly").
    void ShowGameText(const char* path, const Array<String>& lines, bool scriptHighlighter);
    // The Errors panel's line: "[err] %s [%d:%d %s]" for a negative level,
    // else "[warn %d] %s [%d:%d %s]".
    static String FormatErrorLine(const String& file, int32_t line, int32_t column, const String& text, int32_t level);

    // Main window (MainWindow.cpp). The widgets below belong to the tree
    // under the GuiContext's root; these pointers only name them.
    void CreateMainWindow();
    // Builds the widget tree under the root; the toolbar's selections fire
    // their handlers, which fill the cached tab size and indent mode.
    void BuildMainLayout(int32_t width, int32_t height);
    // Fills the themes list (sorted by name) and the color theme box.
    void ListThemes();
    void OnThemeSelected(int32_t item);
    void OnTabSizeSelected(int32_t item);
    void OnIndentSelected(int32_t item);
    void OnHighlightSelected(int32_t item);
    void OnTabFilterChanged();
    void FilterTabs();
    void UpdateStatusLabels();
    void UpdateStatusBar();
    // Shows a message in the status label for 10 seconds.
    void ShowStatus(const String& text);

    VertLayout* mainLayout = nullptr;
    MenuBar* menuBar = nullptr;
    HorzLayout* toolbarRow = nullptr;
    ComboBox* themeBox = nullptr;
    ComboBox* tabSizeBox = nullptr;
    ComboBox* indentBox = nullptr;   // null in viewer mode
    ComboBox* highlightBox = nullptr;
    Edit* tabFilterEdit = nullptr;
    HorzLayout* tabBar = nullptr;
    HorzLayout* documentArea = nullptr;
    Edit* fileFilterEdit = nullptr;
    TreeView* fileList = nullptr;
    VertLayout* panelArea = nullptr;
    HorzLayout* statusBar = nullptr;
    Label* statusLabel = nullptr;
    Label* positionLabel = nullptr;
    Label* encodingLabel = nullptr;
    Array<SyntaxTheme> themes;  // the box's item values index it
    SyntaxTheme theme;          // the current theme, a copy
    int32_t tabSize = 4;        // the tab-size box's value, given to new documents
    int32_t indentMode = 0;     // the indent box's value (0 tabs, 1 spaces, 2 mixed)
    float statusSeconds = 0.0f; // time left of a status message

    // Window, rendering and the frame (LintrelApp.cpp, MainWindow.cpp,
    // FrameUpdate.cpp). The GUI is drawn into an off-screen picture of the
    // GUI size (the pixel size divided by resolution_scale_percent), which
    // the blit stretches onto the window. The render objects live on the
    // window's device and are released before the base deletes it.
    // Builds the main window once, when the loop starts.
    void OnEnterMainLoop() override;
    void OnResize(int32_t newWidth, int32_t newHeight) override;
    void OnFilesDropped(const Array<String>& paths) override;
    void OnInstanceMessage(const String& text) override;
    // The rendering half of the main window: the net module, the device's swap
    // interval, the command buffer, the blit program, the data archive,
    // the UI font and the GuiContext (unless one was given), the actions,
    // the frame buffer, the platform hooks and the skin.
    void PrepareRendering();
    // Opens the command line's files, or an empty tab when there are none
    // and no remembered files; true when a file argument was opened.
    bool OpenStartFiles();
    // The window's size in pixels (window size x display scale) and the
    // GUI size derived from it. [units: pixels]
    int32_t GetPixelWidth() const;
    int32_t GetPixelHeight() const;
    int32_t GetGuiWidth() const;
    int32_t GetGuiHeight() const;
    // Gives the GUI root and the main layout the GUI size.
    void ApplyGuiSize();
    // Re-creates the off-screen frame buffer when the GUI size changed.
    void ResizeFrameBuffer();
    // Makes the frame buffer and its colour texture; false when the frame
    // buffer is incomplete.
    bool CreateFrameBuffer(int32_t frameWidth, int32_t frameHeight);
    // Draws the GUI into the frame buffer and blits it onto the window.
    void RenderFrame();
    // Counts the status message down; the active file returns after it.
    void StepStatusMessage(float dt);

    RenderDevice* device = nullptr;  // the window's; not owned, null without one
    RefPtr<CommandBuffer> commandBuffer;
    RefPtr<RenderProgram> blitProgram;
    RefPtr<RenderFrameBuffer> frameBuffer;
    RefPtr<RenderTexture> frameTexture;
    int32_t frameBufferWidth = 0, frameBufferHeight = 0;
    RefPtr<Image::Font> uiGlyphs;  // read by uiFont while it lives
    RefPtr<Font> uiFont;
    bool netStarted = false;
    // Documents and tabs (Documents.cpp). Each document is a CodeEdit in the
    // document area with a Button in the tab bar, both in tab order: the
    // button's user pointer names its document, the document's user pointer
    // its button, and the document's user value holds its file kind (a
    // CodeLanguage). Removed tabs leave the tree at once and are freed from
    // the main-thread queue, so a document may close itself from its own
    // key handler.
    // A new document with its tab, selected; null before the main window
    // exists.
    CodeEdit* CreateTab(const String& path);
    // An empty "*new%d" tab with the next number; nothing in viewer mode.
    // Start-up and the frame update open their empty tab with it too.
    void NewTab();
    void SelectTab(CodeEdit* document);
    // Asks first when the document is modified; the answer comes later.
    void CloseTab(CodeEdit* document);
    void RemoveTab(CodeEdit* document);
    void CloseCurrentTab();
    void CloseAllButCurrent();
    void CloseAll();
    void DetectFileKind(CodeEdit* document, const String& path);
    void UpdateTabCaption(CodeEdit* document);
    void ShowError(const String& text);
    // A modal box on the root, 400 x 200 at (256, 256), deleted when it closes.
    void ShowMessageBox(const char* title, const String& text, int32_t buttons,
                        const Delegate<void(int32_t)>& onResult);
    Button* GetTabButton(CodeEdit* document) const;
    // The open document with this widget id; null once its tab has gone.
    CodeEdit* FindDocument(int64_t widgetId) const;

    uint32_t nextNewDocument = 0;  // the number of the next "*new%d" tab
    String projectFolder;          // reported by the game; empty until then

    // Loading (DocumentLoad.cpp). OpenFile selects an open tab of the same
    // normalised path, else reads the file into a new tab before it returns;
    // a file missing here is asked from the game ("query_file").
    // newFile: the path came from the command line and names no file here;
    // the empty tab is then marked modified.
    void OpenFile(const String& path, bool newFile);
    void OpenFileDialog();
    // A relative path joined to the project folder when that is known.
    void ResolvePath(String& path) const;
    // The Open and Save dialogs: 640 x 480 at (128, 128), modal, starting in
    // the folder of the resolved path (the current folder for an empty one).
    FileDialog* ShowFileDialog(const String& title, int32_t mode, const String& startPath);

    // Saving (DocumentSave.cpp). SaveDocument is true when the document's
    // text is on disk afterwards (written now, or nothing to write); a
    // document without a file opens "Save %s as:" and answers false.
    bool SaveDocument(CodeEdit* document);
    // closeWhenSaved: the tab goes once the dialog's file was written.
    void SaveAs(CodeEdit* document, bool closeWhenSaved = false);
    void SaveCopyAs(CodeEdit* document);
    bool WriteCopy(CodeEdit* document, const String& path);
    void SaveAll();

    // Commands (Actions.cpp): every action on the GUI root, then the menus
    // that name them. The debugger actions are registered without a handler
    // and greyed while disconnected; the debugger commands bind them by name.
    void RegisterActions();
    void BuildMenuBar(MenuBar* bar);

    // Debugger commands (DebuggerCommands.cpp): the handlers of the Debug
    // actions, go to definition and the value tooltips. Main thread; every
    // request goes out by the link's send rule.
    // Gives the Debug actions that RegisterActions made their handlers.
    void BindDebugActions();
    void BreakAll();
    void ViewDisassembly();
    // Clears the stopped flag before the request goes out.
    void ResumeAll();
    void StepOver();
    void StepInto();
    void StepOut();
    void ContinueContext();
    // The current document's cursor line; the request goes out whether the
    // mark was set or removed.
    void ToggleBreakpointAtCursor();
    void DeleteAllBreakpoints();
    void ReloadScripts();
    // The "Goto definition" action: the current document fires its own
    // OnGotoDefinition with its cursor.
    void GotoDefinitionAtCursor();
    // Each document's OnGotoDefinition and OnHover; both positions 1-based,
    // the character counted in characters.
    void GotoDefinition(CodeEdit* document, int32_t character, int32_t line);
    void ShowHoverValue(CodeEdit* document, int32_t character, int32_t line);

    // Project file list (ProjectFileList.cpp). Rebuilds the tree from the
    // game's list of paths; a click on a file opens it.
    void FillFileList(const Array<String>& paths);
    void OpenFileListEntry(int32_t item);
    void OnFileFilterChanged();
    FileListView* projectFiles = nullptr;  // the file tree; the same widget as fileList

    // File-change prompts (FileChangeWatch.cpp). Each document's
    // OnFileChanged: marks it modified, stops its watch and asks whether to
    // reload (changed) or keep it (deleted).
    void CheckModifiedFiles(CodeEdit* document, bool deleted);
    void AnswerFileChanged(CodeEdit* document, int32_t answer);
    void AnswerFileDeleted(CodeEdit* document, int32_t answer);
    void FocusCurrentDocument();
};

int32_t LintrelMain(const Array<String>& arguments);
