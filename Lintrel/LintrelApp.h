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

class CodeEdit;
class CommandBuffer;
class ComboBox;
class Edit;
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

    Thread* connectionThread = nullptr;  // owned; main thread only
    Thread* receiverThread = nullptr;    // owned; the connection thread's, then shutdown's
    int32_t connectionStopRequest = 0;   // guarded by link.connectionMutex
    String activeContext;                // the context the game stopped in; main thread
    String debugHost;                    // debug_ip when the connection thread started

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
    // Steps 1-8 of the main window: the net module, the device's swap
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
};

int32_t LintrelMain(const Array<String>& arguments);
