// The main window: the widget tree, the toolbar's handlers, the tab filter
// and the status bar.
#include "Lintrel/MainWindow.h"

#include "Core/IO/BufferedStream.h"
#include "Core/IO/File.h"
#include "Core/IO/FileSystem.h"
#include "Core/Vfs/Vfs.h"
#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/CodeEdit/CodeLanguages.h"
#include "Gui/ComboBox.h"
#include "Gui/Edit.h"
#include "Gui/GuiContext.h"
#include "Gui/GuiWindowHooks.h"
#include "Gui/Label.h"
#include "Gui/ListBox.h"
#include "Gui/MenuBar.h"
#include "Gui/Splitter.h"
#include "Gui/TreeView.h"
#include "Image/Font.h"
#include "Lintrel/LintrelApp.h"
#include "Gui/GuiUpscale.h"
#include "Lintrel/LintrelConfig.h"
#include "Lintrel/LintrelStartup.h"
#include "Lintrel/ProjectFileList.h"
#include "Platform/Net.h"
#include "Render/CommandBuffer.h"
#include "Render/Font.h"
#include "Render/RenderDevice.h"

#include <cstring>
#include <utility>

static constexpr float kStatusMessageSeconds = 10.0f;
static constexpr uint32_t kStatusBarBackground = 0xffe0e0e0u;
static constexpr uint32_t kStatusTextColor = 0xff000000u;

// Item order of the tab size box. It must stay in step with tabSizeTexts in BuildToolbarRow and
// with the index arithmetic in TabSizeItemFor.
static const int32_t kTabSizeValues[] = {1, 2, 3, 4, 8};
static const char* const kLineEndingNames[] = {"UNIX LF", "DOS CR LF", "MAC CR"};
static const char* const kEncodingNames[] = {"UTF-8", "UTF-8 BOM", "UTF-16LE", "UTF-16LE BOM", "UTF-16BE", "UTF-16BE BOM"};

// Rules ---------------------------------------------------------------------------------------

int32_t TabSizeItemFor(int32_t tabSize)
{
    // Sizes 1 to 4 sit at items 0 to 3, and everything else falls to item 4, whose value is 8. A
    // stored size of 6 therefore selects 8, and OnTabSizeSelected then writes 8 back to the
    // variable.
    return tabSize >= 1 && tabSize <= 4 ? tabSize - 1 : 4;
}

int32_t IndentModeOf(const String& text)
{
    if (text.EqualsCStr("tabs"))
        return 0;
    if (text.EqualsCStr("spaces"))
        return 1;
    // Text that is neither of the two words counts as mixed, so a mistyped setting still gives a
    // valid mode.
    return 2;
}

const char* IndentModeText(int32_t mode)
{
    return mode == 0 ? "tabs" : mode == 1 ? "spaces" : "mixed";
}

const char* LineEndingName(int32_t mode)
{
    return mode >= 0 && mode < 3 ? kLineEndingNames[mode] : "";
}

const char* EncodingName(int32_t encoding)
{
    return encoding >= 0 && encoding < 6 ? kEncodingNames[encoding] : "";
}

String FormatEncodingLabel(int32_t lineEnding, int32_t encoding)
{
    return String::Printf("%s (%s)", LineEndingName(lineEnding), EncodingName(encoding));
}

String FormatPositionLabel(int32_t lineCount, int32_t line, int32_t visualColumn, int32_t character)
{
    return String::Printf("%d lines   ln: %d col:%d ch:%d", lineCount, line + 1, visualColumn + 1, character + 1);
}

String FormatHiddenTabs(int32_t hidden, int32_t total)
{
    return String::Printf("%d/%d tabs hidden", hidden, total);
}

Array<String> SplitTabFilter(const String& filter)
{
    // Plus and minus are plain separators like the blanks, so "-main" looks for "main" and does
    // not exclude it. The words are lowered here once because TabMatchesFilter lowers only the
    // caption.
    Array<String> words = filter.SplitCStr("+- \t", false);
    for (int32_t i = 0; i < words.Count(); i++)
        words[i].ToLower();
    return words;
}

bool TabMatchesFilter(const String& caption, const Array<String>& words)
{
    if (words.Count() == 0)
        return true;
    String lower = caption;
    lower.ToLower();
    // One matching word is enough: with the words "main" and "font", the caption "Font.cpp"
    // passes.
    for (int32_t i = 0; i < words.Count(); i++)
        if (lower.FindString(words[i]) >= 0)
            return true;
    return false;
}

// Building ------------------------------------------------------------------------------------

// A plain widget that is never drawn, used as fixed spacing.
static void AddGap(Widget* parent, float weight)
{
    Widget* gap = new Widget(nullptr);
    gap->SetFlags(kWidgetNoDraw);
    parent->AddChild(gap, weight, -1);
}

static Label* AddLabel(Widget* parent, const char* text, float weight)
{
    Label* label = new Label();
    label->SetTextCStr(text);
    label->SetTextAlign(kWidgetAlignCentreY);
    parent->AddChild(label, weight, -1);
    return label;
}

static ComboBox* AddCombo(Widget* parent, float weight, const char* const* texts, const int32_t* values, int32_t count)
{
    ComboBox* box = new ComboBox();
    for (int32_t i = 0; i < count; i++)
        box->AddItem(texts[i], "", "", values[i]);
    parent->AddChild(box, weight, -1);
    return box;
}

static int32_t ItemValue(ComboBox* box, int32_t item)
{
    // Maps a box position to the value stored with the item. Positions outside the list give -1,
    // which the selection handlers treat as no choice.
    return item >= 0 && item < box->list->GetItemCount() ? box->list->items[item].value : -1;
}

static void BuildToolbarRow(LintrelApp* app)
{
    static const char* const tabSizeTexts[] = {"1", "2", "3", "4", "8"};
    static const char* const indentTexts[] = {"Tabs", "Spaces", "Mixed"};
    static const int32_t indentValues[] = {0, 1, 2};
    static const char* const highlightTexts[] = {"Text", "C++", "C", "GLSL", "Script"};
    static const int32_t highlightValues[] = {0, 1, 2, 3, 4};

    HorzLayout* row = app->toolbarRow;
    AddLabel(row, "Color theme:", -80);
    app->themeBox = AddCombo(row, -128, nullptr, nullptr, 0);
    // The handler has to be attached before ListThemes runs, because the selection made there is
    // what loads the first theme into the application.
    app->themeBox->OnSelect = Delegate<void(ListBox*, int32_t)>::FromLambda([app](ListBox*, int32_t item) { app->OnThemeSelected(item); });
    app->ListThemes();
    AddGap(row, -8);
    AddLabel(row, "Tab size:", -60);
    app->tabSizeBox = AddCombo(row, -48, tabSizeTexts, kTabSizeValues, 5);
    app->tabSizeBox->OnSelect = Delegate<void(ListBox*, int32_t)>::FromLambda([app](ListBox*, int32_t item) { app->OnTabSizeSelected(item); });
    // Viewer mode has no indent box, so code that uses indentBox outside its own handler must test
    // it first, as SelectToolbarItems does.
    if (!app->viewer) {
        AddGap(row, -8);
        AddLabel(row, "Indent:", -48);
        app->indentBox = AddCombo(row, -80, indentTexts, indentValues, 3);
        app->indentBox->OnSelect = Delegate<void(ListBox*, int32_t)>::FromLambda([app](ListBox*, int32_t item) { app->OnIndentSelected(item); });
    }
    AddGap(row, -8);
    AddLabel(row, "Highlight:", -60);
    app->highlightBox = AddCombo(row, -80, highlightTexts, highlightValues, 5);
    app->highlightBox->OnSelect = Delegate<void(ListBox*, int32_t)>::FromLambda([app](ListBox*, int32_t item) { app->OnHighlightSelected(item); });
    AddGap(row, -8);
    if (!app->viewer) {
        Button* trimTrailing = new Button();
        trimTrailing->SetText("Trim trailing wspc");
        // The lambda looks up currentDocument at the time of the click, so the button follows tab
        // changes and does nothing when no document is open.
        trimTrailing->OnClick = Delegate<void(Button*)>::FromLambda([app](Button*) {
            if (app->currentDocument)
                app->currentDocument->TrimTrailingWhitespace();
        });
        row->AddChild(trimTrailing, -128, -1);
        AddGap(row, -8);
        Button* trimBraces = new Button();
        trimBraces->SetText("Trim space braces");
        trimBraces->OnClick = Delegate<void(Button*)>::FromLambda([app](Button*) {
            if (app->currentDocument)
                app->currentDocument->TrimSpaceBraces();
        });
        row->AddChild(trimBraces, -128, -1);
        AddGap(row, -8);
    }
    AddGap(row, 1.0f);
    AddLabel(row, "Tab filter:", 0);
    app->tabFilterEdit = new Edit();
    // The stored filter is put in before OnChange is attached, so restoring it does not run
    // OnTabFilterChanged while the window is still being built.
    app->tabFilterEdit->SetText(cv_tab_filter.value);
    app->tabFilterEdit->OnChange = Delegate<void(Edit*)>::FromLambda([app](Edit*) { app->OnTabFilterChanged(); });
    app->tabFilterEdit->OnAccept = Delegate<void(Edit*)>::FromLambda([app](Edit*) {
        if (app->currentDocument)
            app->currentDocument->SetFocus();
    });
    row->AddChild(app->tabFilterEdit, -192, -1);
}

// The selections fire the handlers, which fill the cached values.
static void SelectToolbarItems(LintrelApp* app)
{
    app->tabSizeBox->SelectItem(TabSizeItemFor(cv_tab_size.value), false);
    if (app->indentBox)
        app->indentBox->SelectItem(IndentModeOf(cv_indent_mode.value), false);
    // While there is no current document, the handler discards the highlighter it creates, so this
    // selection only sets what the box shows.
    app->highlightBox->SelectItem(0, false);
}

static void BuildContentRow(LintrelApp* app, HorzLayout* content)
{
    VertLayout* documentColumn = new VertLayout(0, 0);
    content->AddChild(documentColumn, 1.0f, -1);
    content->AddChild(new Splitter(), -4, -1);
    VertLayout* fileColumn = new VertLayout(0, 0);
    content->AddChild(fileColumn, 0.3f, -1);

    app->tabBar = new HorzLayout(2, 2);
    app->tabBar->SetWrap(true);
    documentColumn->AddChild(app->tabBar, -20, -1);
    HorzLayout* documentRow = new HorzLayout(2, 2);
    documentColumn->AddChild(documentRow, 1.0f, -1);
    app->documentArea = new HorzLayout(0, 0);
    documentRow->AddChild(app->documentArea, 2.0f, -1);

    HorzLayout* filterRow = new HorzLayout(2, 2);
    fileColumn->AddChild(filterRow, -24, -1);
    AddLabel(filterRow, "Filter:", 0);
    app->fileFilterEdit = new Edit();
    app->fileFilterEdit->SetText(cv_file_filter.value);
    filterRow->AddChild(app->fileFilterEdit, 4.0f, -1);
    app->fileFilterEdit->OnChange = Delegate<void(Edit*)>::FromLambda([app](Edit*) { app->OnFileFilterChanged(); });
    AddGap(fileColumn, -3);
    // Both members point to the same widget, so replacing one means replacing the other.
    app->fileList = app->projectFiles = new FileListView();
    fileColumn->AddChild(app->fileList, 1.0f, -1);
}

static Label* AddStatusLabel(HorzLayout* bar, float weight)
{
    Label* label = AddLabel(bar, "", weight);
    label->SetColor(kStatusTextColor);
    return label;
}

void LintrelApp::BuildMainLayout(int32_t width, int32_t height)
{
    ForgetDebuggerPanels();
    mainLayout = new VertLayout(0, 0);
    mainLayout->SetSize(width, height);
    menuBar = new MenuBar();
    mainLayout->AddChild(menuBar, -20, -1);
    BuildMenuBar(menuBar);
    AddGap(mainLayout, -4);
    // The controls have fixed widths; on a narrow GUI (a small window, or a
    // large UI scale) those that do not fit flow into further rows instead
    // of vanishing past the window's edge.
    toolbarRow = new HorzLayout(2, 6);
    toolbarRow->SetWrap(true);
    mainLayout->AddChild(toolbarRow, -24, -1);
    // A hidden toolbar is still built in full, since its boxes are what the selections below work
    // on to fill the cached tab size and indent mode.
    if (cv_show_toolbar.value == 0)
        toolbarRow->SetVisible(false);
    BuildToolbarRow(this);
    SelectToolbarItems(this);
    AddGap(mainLayout, -8);

    currentDocument = nullptr;
    HorzLayout* content = new HorzLayout(2, 2);
    mainLayout->AddChild(content, 1.0f, -1);
    BuildContentRow(this, content);
    mainLayout->AddChild(new Splitter(), -4, -1);
    panelArea = new VertLayout(2, 2);
    mainLayout->AddChild(panelArea, 0.34f, -1);
    BuildDebuggerPanels();
    statusBar = new HorzLayout(2, 2);
    statusBar->backgroundColor = kStatusBarBackground;
    // Clearing the no-draw flag lets the bar paint the background colour set above.
    statusBar->flags &= ~(uint32_t)kWidgetNoDraw;
    mainLayout->AddChild(statusBar, -24, -1);
    statusLabel = AddStatusLabel(statusBar, 4.0f);
    positionLabel = AddStatusLabel(statusBar, 2.5f);
    encodingLabel = AddStatusLabel(statusBar, 1.5f);

    gui->GetRoot()->AddChild(mainLayout, 0, -1);
}

// Creation ------------------------------------------------------------------------------------

static const char* const kDataArchive = "Lintrel.dat";
static const char* const kUiFontPath = "Gui/Skin.default/Fonts/sexy16.fnt";
static const char* const kSkinPath = "Gui/Skin.default/Skin.txt";

// The glyph source read through the Vfs and the UI font made from it on
// the device; without a device the font stays empty.
static void LoadUiFont(LintrelApp* app)
{
    // Both early returns leave uiGlyphs and uiFont untouched, so a missing or unreadable font file
    // does not stop the start-up. The font is stored only after its glyphs have loaded.
    RefPtr<VfsFile> file = new VfsFile();
    if (!file->Open(String::StringFromCStr(kUiFontPath), kFileRead, kShareRead))
        return;
    RefPtr<Image::Font> glyphs = new Image::Font();
    if (!glyphs->Load(file.Get()))
        return;
    app->uiGlyphs = glyphs;
    app->uiFont = new Font();
    if (app->device)
        app->uiFont->Init(glyphs.Get(), app->device, Font::kOptionNearest);
    app->uiFont->SetLetterSpacing(1);
}

void LintrelApp::PrepareRendering()
{
    // Net::Init runs once per application object, even if this method is entered again.
    if (!netStarted) {
        Net::Init();
        netStarted = true;
    }
    // Must be known before the layout is built and the start files are opened, as both leave
    // things out in viewer mode.
    viewer = HasViewerArgument(arguments);
    if (!device)
        device = GetRenderDevice();
    commandBuffer = new CommandBuffer();
    if (device) {
        device->SetSwapInterval(0);
        commandBuffer->SetDevice(device, false);
        blitProgram = device->CreateProgram();
        // A program that fails to build is dropped, so blitProgram is either usable or null.
        if (blitProgram && !RenderProgram::Build(blitProgram.Get(), device, kBlitVertexShader, kBlitFragmentShader))
            blitProgram = nullptr;
    }
    // The archive is mounted before the UI font is loaded and, later, the themes are listed,
    // because both are looked up through the Vfs.
    if (Vfs* vfs = GetVfs())
        vfs->Mount(String::StringFromCStr(kDataArchive), String(), String(), nullptr, true);
    LoadUiFont(this);
    // A GuiContext given before start-up (the tests' device-less one) is kept.
    if (!gui) {
        gui = new GuiContext(true);
        gui->AddRef();
        // The context takes the command buffer and the UI font, so both have to be set up before
        // this point. The AddRef above gives the application its own reference.
        gui->Init(commandBuffer.Get(), uiFont.Get(), nullptr);
        // The window system draws the pointer.
        gui->softwareCursor = false;
    }
    RegisterActions();
    ResizeFrameBuffer();
    BindGuiWindowHooks(gui, this);
    gui->LoadSkin(String::StringFromCStr(kSkinPath));
}

bool LintrelApp::OpenStartFiles()
{
    // A stored file list only holds back the blank tab here; this method does not open the files
    // in it.
    bool remembered = !viewer && !cv_open_files.value.IsEmpty();
    bool opened = false;
    for (int32_t i = 0; i < arguments.Count(); i++) {
        const String& argument = arguments[i];
        // Arguments with a leading dash are taken as switches, "-view" among them, and so a file
        // whose name starts with a dash has to be given with a folder, as in "./-notes.txt".
        if (argument.IsEmpty() || argument.CStr()[0] == '-')
            continue;
        String path = AbsoluteArgumentPath(argument, GetCurrentFolder());
        // The second argument tells OpenFile that the path does not exist on disk.
        OpenFile(path, !FileExists(path));
        opened = true;
    }
    if (!opened && !remembered && !viewer)
        NewTab();
    // True means that a file argument was found and passed on, not that OpenFile succeeded with
    // it.
    return opened;
}

void LintrelApp::CreateMainWindow()
{
    // Built once: the fonts and widgets of a second build would replace
    // what the first one's widgets still draw with.
    if (mainLayout)
        return;
    PrepareRendering();
    // The size is set before the root's rectangle is read below, since that rectangle sizes the
    // whole layout. Without a device the root keeps the size it already has.
    if (device)
        gui->SetSize(GetGuiWidth(), GetGuiHeight());
    Image::Rect size = gui->GetRoot()->rect;
    BuildMainLayout(size.width, size.height);
    OpenStartFiles();
    // Runs after the start files have their tabs, so the stored filter applies to them, and before
    // the layout pass that places what is left visible.
    FilterTabs();
    mainLayout->Layout();
    if (currentDocument)
        currentDocument->SetFocus();
    StartDebuggerConnection();
}

// Toolbar handlers ----------------------------------------------------------------------------

static bool LoadThemeFile(const String& path, SyntaxTheme* theme)
{
    // False covers both a file that cannot be opened and one whose contents the theme rejects;
    // ListThemes skips either kind.
    RefPtr<VfsFile> file = new VfsFile();
    if (!file->Open(path, kFileRead, kShareRead))
        return false;
    RefPtr<BufferedStream> stream = new BufferedStream(file.Get(), 8192);
    return theme->Load(stream.Get());
}

void LintrelApp::ListThemes()
{
    // The box and the array are emptied together because each item's value is an index into
    // themes.
    themeBox->Clear();
    themes.Clear();
    Vfs* vfs = GetVfs();
    if (!vfs)
        return;
    Array<String> paths = vfs->ListFiles(String::StringFromCStr("syntax_themes/*.stheme"), false);
    for (int32_t i = 0; i < paths.Count(); i++) {
        SyntaxTheme loaded;
        if (LoadThemeFile(paths[i], &loaded))
            themes.Add(loaded);
    }
    // Byte order of the names; a plain insertion sort keeps equal names in
    // listing order.
    for (int32_t i = 1; i < themes.Count(); i++)
        for (int32_t j = i; j > 0 && std::strcmp(themes[j - 1].name.CStr(), themes[j].name.CStr()) > 0; j--)
            std::swap(themes[j - 1], themes[j]);
    // Items are added only after sorting, as moving a theme later would leave its item pointing at
    // another one.
    for (int32_t i = 0; i < themes.Count(); i++)
        themeBox->AddItem(themes[i].name, String(), String(), i);
    if (themes.Count() == 0)
        return;
    int32_t item = themeBox->FindItem(cv_syntax_theme.value);
    // An unknown theme name falls back to the first item. The handler then stores that theme's
    // name in the variable and schedules a save, so the old name is replaced.
    themeBox->SelectItem(item < 0 ? 0 : item, false);
}

void LintrelApp::OnThemeSelected(int32_t item)
{
    int32_t value = ItemValue(themeBox, item);
    if (value < 0 || value >= themes.Count())
        return;
    theme = themes[value];
    // Selecting the theme that is already stored, as at start-up, changes no setting and so
    // schedules no write. The theme is still handed to the documents and panels below.
    if (!(theme.name == cv_syntax_theme.value)) {
        cv_syntax_theme.value = theme.name;
        cv_syntax_theme.onChange.Invoke();
        ScheduleConfigSave();
    }
    for (int32_t i = 0; i < documents.Count(); i++)
        documents[i]->SetTheme(theme);
    ApplyPanelTheme();
}

void LintrelApp::OnTabSizeSelected(int32_t item)
{
    int32_t value = ItemValue(tabSizeBox, item);
    // Rejects the -1 of an empty selection before it can reach the setting or a document.
    if (value < 1)
        return;
    tabSize = value;
    if (cv_tab_size.value != value) {
        cv_tab_size.value = value;
        cv_tab_size.onChange.Invoke();
        ScheduleConfigSave();
    }
    for (int32_t i = 0; i < documents.Count(); i++)
        documents[i]->SetTabSize(value);
}

void LintrelApp::OnIndentSelected(int32_t item)
{
    int32_t value = ItemValue(indentBox, item);
    if (value < 0)
        return;
    indentMode = value;
    // Modes are compared, not texts, so an unrecognised word in the configuration, which already
    // counts as mixed, is left as it stands when Mixed is selected.
    if (IndentModeOf(cv_indent_mode.value) != value) {
        cv_indent_mode.value = String::StringFromCStr(IndentModeText(value));
        cv_indent_mode.onChange.Invoke();
        ScheduleConfigSave();
    }
    for (int32_t i = 0; i < documents.Count(); i++)
        documents[i]->SetIndentMode(value);
}

void LintrelApp::OnHighlightSelected(int32_t item)
{
    // Affects the current document alone and is not stored in a setting, unlike the theme, tab
    // size and indent choices. An unknown item leaves the pointer null, and the document is given
    // that null.
    SyntaxHighlighter* highlighter = nullptr;
    switch (ItemValue(highlightBox, item)) {
    case 0: highlighter = new TextHighlighter(); break;
    case 1: highlighter = new CppHighlighter(); break;
    case 2: highlighter = new CHighlighter(); break;
    case 3: highlighter = new GlslHighlighter(); break;
    case 4: highlighter = new CodeHighlighter(); break;
    default: break;
    }
    // Without a document nobody would own the new highlighter, so a temporary RefPtr takes it and
    // releases it at the end of its scope.
    if (currentDocument)
        currentDocument->SetHighlighter(highlighter);
    else if (highlighter)
        RefPtr<SyntaxHighlighter> drop = highlighter;
}

// Tab filter ----------------------------------------------------------------------------------

void LintrelApp::OnTabFilterChanged()
{
    // No save is scheduled here: this variable carries the user-global flag, and the delayed save
    // writes only the user file. SaveGlobalState writes it out.
    cv_tab_filter.value = tabFilterEdit->text;
    cv_tab_filter.onChange.Invoke();
    FilterTabs();
}

void LintrelApp::FilterTabs()
{
    // The tab bar does not exist until BuildContentRow has run.
    if (!tabBar)
        return;
    Array<String> words = SplitTabFilter(cv_tab_filter.value);
    int32_t total = tabBar->GetChildCount();
    int32_t hidden = 0;
    for (int32_t i = 0; i < total; i++) {
        // The cast relies on the tab bar holding nothing but buttons, each with its document in
        // userPointer.
        Button* tab = static_cast<Button*>(tabBar->GetChild(i));
        bool current = currentDocument && tab->userPointer == currentDocument;
        // The current tab stays visible whatever the filter says, so the document being edited
        // does not lose its tab.
        bool visible = current || TabMatchesFilter(tab->text, words);
        tab->SetVisible(visible);
        if (!visible)
            hidden++;
    }
    // Reported even when nothing is hidden: five tabs with two filtered out give "2/5 tabs
    // hidden", and no filter gives "0/5 tabs hidden". This replaces the status text shown before.
    ShowStatus(FormatHiddenTabs(hidden, total));
    tabBar->Layout();
    gui->GetRoot()->Layout();
}

// Status bar ----------------------------------------------------------------------------------

void LintrelApp::ShowStatus(const String& text)
{
    if (statusLabel)
        statusLabel->SetText(text);
    // Each message starts the full time again, whatever was left from the one before.
    statusSeconds = kStatusMessageSeconds;
}

void LintrelApp::UpdateStatusLabels()
{
    // One test covers the labels as well, because BuildMainLayout creates them together with the
    // bar.
    if (!statusBar)
        return;
    // The active file's name takes the place of a message still on show.
    statusLabel->SetText(activeFile);
    if (currentDocument)
        encodingLabel->SetText(FormatEncodingLabel(currentDocument->GetLineEnding(), currentDocument->GetEncoding()));
    else
        encodingLabel->SetText(String());
    UpdateStatusBar();
    statusBar->Layout();
}

void LintrelApp::UpdateStatusBar()
{
    if (!positionLabel)
        return;
    String text;
    if (currentDocument) {
        // The cursor's own screen column: the position's visual column is the
        // one vertical moves aim for, and is unset after a load.
        const CodePosition& at = currentDocument->cursor;
        // With a tab size of 4, a cursor just behind one leading tab is at character 1 but visual
        // column 4, shown as "col:5 ch:2".
        int32_t visual = currentDocument->ColumnToVisual(at.line, at.column);
        text = FormatPositionLabel(currentDocument->GetLineCount(), at.line, visual, at.column);
    }
    // The label is touched only when its text differs. With no document the text is empty, which
    // clears the last position.
    if (!(positionLabel->text == text))
        positionLabel->SetText(text);
}
