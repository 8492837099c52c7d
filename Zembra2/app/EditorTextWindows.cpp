// The editor's text windows: one floating code editor per file, for
// scripts, shaders, definition files and notes, with saving that reloads
// what depends on the file and go to definition across files.
#include "Zembra2/app/EditorApp.h"

#include "Core/Diag/Log.h"
#include "Core/IO/File.h"
#include "Core/IO/FileSystem.h"
#include "Core/Vfs/Vfs.h"
#include "Gui/Action.h"
#include "Gui/BoxLayout.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/CodeEdit/CodeLanguages.h"
#include "Gui/CodeEdit/SyntaxTheme.h"
#include "Gui/Dialog.h"
#include "Gui/FileDialog.h"
#include "Gui/GuiContext.h"
#include "Gui/ListBox.h"
#include "Zembra2/views/BrowserDialog.h"
#include "script/vm/ScriptCodeAssist.h"
#include "script/vm/ScriptModule.h"

namespace {

constexpr int32_t kTextWindowWidth = 900;
constexpr int32_t kTextWindowHeight = 650;
constexpr int32_t kTextWindowLeft = 320;
constexpr int32_t kTextWindowTop = 240;
constexpr int32_t kBuiltinThemeIndex = 5;
// The largest int32_t, so in practice a file is read whole.
constexpr int32_t kMaxTextFileSize = 0x7fffffff;
constexpr float kScriptCheckTypingDelay = 1.0f; // [s]
constexpr int32_t kCompletionWidth = 400;
constexpr int32_t kCompletionMaxHeight = 80;
// Highlighter classes of comment and string bytes.
constexpr uint8_t kClassComment = 2;
constexpr uint8_t kClassString = 6;
const char* const kInternalSourcePath = "*internal";

// A 0..127 offset from the window-placement state (xorshift64).
int32_t NextPlacementOffset(uint64_t& state)
{
    // The state must not be zero: these shifts map 0 to 0, and every window would then get offset
    // 0. The result uses bits 24 to 30 of the new state.
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return int32_t((state >> 24) & 127);
}

// Fits the layout to the area the dialog body currently offers. It runs on each resize, and once
// by hand when a window is first sized.
void LayOutBody(Dialog* window, Widget* layout)
{
    const Image::Rect area = window->body->GetScrolledRect();
    layout->SetSize(area.width, area.height);
    layout->Relayout();
}

} // namespace

// Searches by editor, since the table is keyed by path. The result points into the table itself,
// so don't hold it after entries are added or removed.
EditorApp::TextWindow* EditorApp::FindTextWindow(const CodeEdit* edit)
{
    for (int32_t i = 0; i < textWindows.Count(); i++)
        if (textWindows.ValueAt(i).edit == edit)
            return &textWindows.ValueAt(i);
    return nullptr;
}

// Asks the editors directly, so notes windows that were closed, and are therefore only hidden,
// count too.
bool EditorApp::HasModifiedTextWindows()
{
    for (int32_t i = 0; i < textWindows.Count(); i++)
        if (textWindows.ValueAt(i).edit->IsModified())
            return true;
    return false;
}

// Opens a file in its one window. The resolved path is the table key, so a second request finds
// the first window and shows it with its current text, without reading the file again. The
// readOnly argument takes effect only when a window is created. Returns null only when there is no
// GUI.
CodeEdit* EditorApp::OpenTextWindow(const FileLocation& location, bool gotoColumn, bool readOnly)
{
    if (!gui)
        return nullptr;
    const String path = ResolveTextWindowPath(location.path);
    const int32_t column = gotoColumn ? location.column : 1;

    if (TextWindow* open = textWindows.FindValue(path)) {
        open->window->SetVisible(true);
        open->window->BringToFront();
        // Notes keep the cursor where the user left it; other files jump to the requested line.
        if (!path.EndsWithCStr(".txt"))
            open->edit->GotoLine(location.line, column);
        open->edit->SetFocus();
        return open->edit;
    }

    Dialog* window = new Dialog();
    window->SetStyle(kDialogResizable | kDialogMovable | kDialogCloseButton);
    window->SetTitle(path);
    VertLayout* body = new VertLayout(4, 8);
    HorzLayout* row = new HorzLayout(4, 8);
    CodeEdit* edit = new CodeEdit(mapToolJobs);
    row->AddChild(edit, 1.0f, -1);
    body->AddChild(row, 1.0f, -1);
    window->body->AddChild(body, 1.0f, -1);
    gui->GetRoot()->AddChild(window, 0.0f, -1);
    // The slot is created under the resolved path and filled right after. The table holds plain
    // pointers, so an entry has to go whenever its window does.
    textWindows.FindOrAdd(path);
    *textWindows.FindValue(path) = TextWindow{window, edit};

    // The handlers capture raw widget pointers, which works because they are stored on widgets of
    // the same window.
    window->OnClose = Delegate<void(Widget*)>::FromLambda([this, window](Widget*) { CloseTextWindow(window); });
    window->OnActivate = Delegate<void()>::FromLambda([edit] { edit->SetFocus(); });
    window->OnResize =
        Delegate<void(int32_t, int32_t)>::FromLambda([window, body](int32_t, int32_t) { LayOutBody(window, body); });
    edit->OnGotoDefinition = Delegate<void(CodeEdit*, int32_t, int32_t)>::FromLambda(
        [this](CodeEdit* from, int32_t c, int32_t l) { OnTextWindowGotoDefinition(from, c, l); });
    edit->OnMouseButtonEvent = Delegate<void(CodeEdit*, int32_t)>::FromLambda([window](CodeEdit* from, int32_t) {
        window->SetVisible(true);
        window->BringToFront();
        from->SetFocus();
    });
    // The path is captured by value because the handler outlives this call. The title is rebuilt
    // from it each time, so stars cannot pile up.
    edit->OnModifiedChanged = Delegate<void(CodeEdit*)>::FromLambda([window, path](CodeEdit* from) {
        String title;
        if (from->IsModified())
            title = String::StringFromCStr("*");
        title.Append(path);
        window->SetTitle(title);
    });

    // Typing in a script schedules the background check: at once after a
    // closing brace or a semicolon, else a second after the last key. A
    // resting cursor lists the names in scope.
    if (path.EndsWithCStr(".script")) {
        ListBox* completion = new ListBox();
        edit->AddChild(completion, 0.0f, -1);
        completion->SetVisible(false);
        // The kind beside each name is grey through a colour code.
        completion->SetColorCodes(true);
        edit->completionList = completion;
        edit->OnCursorRest = Delegate<void(CodeEdit*, int32_t, int32_t)>::FromLambda(
            [this](CodeEdit* from, int32_t c, int32_t l) { ShowCompletion(from, c, l); });
    }
    // The background check compiles the open script windows' texts, unsaved
    // edits included, in place of their files.
    if (path.EndsWithCStr(".script") && !snapshotScriptTabs.IsBound()) {
        // Bound once, by the first script window. The handlers walk the whole table, so later
        // script windows need no binding of their own. Both are bound together, which is why
        // testing one is enough.
        snapshotScriptTabs.BindMethod(this, &EditorApp::SnapshotScriptWindows);
        commitScriptTabs.BindMethod(this, &EditorApp::CommitScriptWindows);
    }
    if (path.EndsWithCStr(".script"))
        edit->OnCharTyped = Delegate<void(CodeEdit*, int32_t)>::FromLambda([this](CodeEdit*, int32_t character) {
            if (character == '}' || character == ';')
                StartScriptCheck();
            else
                scriptCheckCountdown = kScriptCheckTypingDelay;
        });

    Action close;
    close.name = close.text = String::StringFromCStr("Close dialog");
    close.shortcut = String::StringFromCStr("Ctrl+F4");
    close.OnTrigger = Delegate<void()>::FromLambda([this, window] { CloseTextWindow(window); });
    // Added to the editor as well as the window, so that the shortcut is known to both.
    edit->AddAction(close);
    window->AddAction(close);
    Action save;
    save.name = save.text = String::StringFromCStr("Save script file");
    save.shortcut = String::StringFromCStr("Ctrl+S");
    // Saving is offered only while there are unsaved changes.
    save.IsEnabled = Delegate<bool()>::FromLambda([edit] { return edit->IsModified(); });
    save.OnTrigger = Delegate<void()>::FromLambda([this, edit] { SaveTextWindow(edit); });
    edit->AddAction(save);

    edit->SetShowWhitespace(true);
    if (path.EndsWithCStr(".vert") || path.EndsWithCStr(".frag"))
        edit->SetHighlighter(new GlslHighlighter());
    else if (!path.EndsWithCStr(".txt"))
        edit->SetHighlighter(new CodeHighlighter());
    SyntaxTheme theme;
    theme.InitBuiltin(kBuiltinThemeIndex);
    edit->SetTheme(theme);

    // This key names no file: the text is generated, so there is nothing to save it to and the
    // window is read-only.
    if (path.EqualsCStr(kInternalSourcePath)) {
        edit->SetText(BuildScriptPrelude(false, false));
        edit->flags |= kWidgetReadOnly;
    } else {
        RefPtr<VfsFile> file = new VfsFile();
        Array<uint8_t> bytes;
        // A path that does not open leaves the bytes empty and the window starts blank. A new file
        // begins this way.
        if (file->Open(path, kFileRead, kShareAll)) {
            file->ReadAll(bytes, 0, kMaxTextFileSize);
            file->Close();
        }
        edit->DecodeText(std::move(bytes));
    }
    if (readOnly)
        edit->flags |= kWidgetReadOnly;
    // Saving, closing and go to definition read the path back from the editor, so it must be the
    // same string as the table key.
    edit->SetPath(path);
    if (path.EndsWithCStr(".script")) {
        // A tag is the line's 1-based number in the text the script data refers to. Freshly loaded
        // text matches its file, so index 0 gets tag 1, index 1 gets tag 2, and so on.
        for (int32_t i = 0; i < edit->GetLineCount(); i++)
            edit->SetLineTag(i, i + 1);
        MarkScriptErrors(path, edit);
    }

    window->SetSize(kTextWindowWidth, kTextWindowHeight);
    // Each offset is 0 to 127, so the left edge falls between 320 and 447 and the top between 240
    // and 367. Windows opened in a row rarely cover each other exactly.
    const int32_t x = kTextWindowLeft + NextPlacementOffset(textWindowPlacement);
    const int32_t y = kTextWindowTop + NextPlacementOffset(textWindowPlacement);
    window->SetPosition(x, y);
    LayOutBody(window, body);
    edit->SetFocus();
    window->SetVisible(true);
    // The jump comes last, once the text is loaded and the editor has its size.
    edit->GotoLine(location.line, column);
    return edit;
}

void EditorApp::CloseTextWindow(Dialog* window)
{
    for (int32_t i = 0; i < textWindows.Count(); i++) {
        if (textWindows.ValueAt(i).window != window)
            continue;
        // Notes keep their window (and text) for the next opening.
        if (textWindows.ValueAt(i).edit->GetPath().EndsWithCStr(".txt")) {
            window->SetVisible(false);
            return;
        }
        // The entry goes before the widget does, so no lookup can reach a window that is waiting
        // for deletion. Opening the same path again then builds a new window.
        textWindows.RemoveAt(i);
        break;
    }
    // Deleted after the current event: the close may come from a shortcut
    // the window's own editor is handling.
    window->SetVisible(false);
    Widget::PostDeletion(window);
}

// Writes the editor's text to its path, then refreshes what depends on that kind of file. Any
// failure returns early, before the modified flag is cleared, so the title keeps its star and the
// user can try again.
bool EditorApp::SaveTextWindow(CodeEdit* edit)
{
    const String path = edit->GetPath();
    Array<uint8_t> bytes = edit->EncodeText();
    RefPtr<File> file = new File();
    if (!file->Open(path, kFileWrite | kFileCreate | kFileTruncate | kFileSafeSave, kShareRead)) {
        Log::PrintLevel(Log::LevelError, "failed to create %s", path.CStr());
        return false;
    }
    int32_t written = 0;
    // A short write counts as a failure even if Write itself reports success.
    bool wrote = file->Write(bytes.Data(), bytes.Count(), written) && written == bytes.Count();
    // A failed write leaves the old file in place: the temporary one goes.
    if (!wrote) {
        file->Discard();
        Log::PrintLevel(Log::LevelError, "failed to write %s", path.CStr());
        return false;
    }
    // Closing can fail as well, so the save counts as done only after it.
    if (!file->Close()) {
        Log::PrintLevel(Log::LevelError, "failed to write %s", path.CStr());
        return false;
    }
    if (path.EndsWithCStr(".script"))
        StartScriptCheck();
    // MarkSaved tells the title, so the flag is cleared first.
    edit->SetModified(false);
    edit->MarkSaved();
    // The suffix picks at most one reload. It runs after Close, so the reload finds the new
    // contents on disk.
    if (path.EndsWithCStr(".mat") || path.EndsWithCStr(".frag") || path.EndsWithCStr(".vert"))
        ReloadMaterials();
    else if (path.EndsWithCStr(".pdef"))
        ReloadParticles();
    else if (path.EndsWithCStr(".sdef"))
        ReloadSounds();
    else if (path.EndsWithCStr(".mdef"))
        ReloadModels();
    return true;
}

// Goes to the given line but always to column 1, because the column is not passed on. An empty
// path means there is no source to show.
void EditorApp::OpenClassSource(const FileLocation& location)
{
    if (!location.path.IsEmpty())
        OpenTextWindow(location, false, false);
}

void EditorApp::OpenDocumentForReading(const String& path)
{
    FileLocation location;
    location.path = path;
    OpenTextWindow(location, false, true);
}

void EditorApp::OpenItemSource(BrowserDialog*, const BrowserItem& item)
{
    if (item.file.IsEmpty())
        return;
    FileLocation location;
    location.path = item.file;
    location.line = item.line > 0 ? item.line : 1;
    location.column = item.column > 0 ? item.column : 1;
    OpenTextWindow(location, true, false);
}

void EditorApp::ShowNewFileDialog(const String& folder, const String& filter)
{
    if (!gui)
        return;
    // The file need not exist: saving the window creates it.
    FileDialog* dialog =
        ShowFileDialog("New file:", 0, filter, folder.IsEmpty() ? GetCurrentFolder() : folder);
    dialog->OnOk = Delegate<void(FileDialog*)>::FromLambda([this](FileDialog* from) {
        String path = from->GetFileName();
        // A file that does not exist yet cannot be resolved by opening it, so OpenTextWindow would
        // use the path as given for its key. Making it relative here yields the same key the file
        // will have once saved.
        path.NormalizePath();
        path.MakeRelativePath(GetCurrentFolder());
        FileLocation location;
        location.path = path;
        OpenTextWindow(location, false, false);
    });
    dialog->ShowModal();
}

// Under the snapshot mutex (the caller holds it).
void EditorApp::SnapshotScriptWindows(int64_t generation)
{
    // Copies each open script window's text for the compile and numbers its lines to match. The
    // numbers go into the tag value, not the tag, so completion keeps using the tags of the
    // previous result until CommitScriptWindows replaces them.
    for (int32_t i = 0; i < textWindows.Count(); i++) {
        if (!textWindows.KeyAt(i).EndsWithCStr(".script"))
            continue;
        TextWindow& window = textWindows.ValueAt(i);
        window.pendingGeneration = generation;
        for (int32_t line = 0; line < window.edit->GetLineCount(); line++)
            window.edit->SetLineTagValue(line, line + 1);
        // Paths and texts are parallel arrays: the same index must refer to the same window, so
        // always add to both.
        scriptSnapshotPaths.Add(textWindows.KeyAt(i));
        scriptSnapshotTexts.Add(window.edit->JoinLines());
    }
}

// A window snapshotted again by a later check keeps waiting for that one.
// Lines typed since the snapshot carry no number of the compiled text.
void EditorApp::CommitScriptWindows(int64_t generation)
{
    for (int32_t i = 0; i < textWindows.Count(); i++) {
        TextWindow& window = textWindows.ValueAt(i);
        // Zero marks a window with no snapshot pending, so a generation of 0 must never match.
        if (window.pendingGeneration != generation || generation == 0)
            continue;
        for (int32_t line = 0; line < window.edit->GetLineCount(); line++) {
            // Suppose three lines were snapshotted as 1, 2, 3 and a line was then typed after the
            // first. The values now read 1, none, 2, 3, and the tags become 1, -1, 2, 3.
            const int32_t number = window.edit->Line(line).tagValue;
            window.edit->SetLineTag(line, number > 0 ? number : -1);
            window.edit->SetLineTagValue(line, -1);
        }
        window.pendingGeneration = 0;
    }
}

void EditorApp::OnTextWindowGotoDefinition(CodeEdit* edit, int32_t column, int32_t line)
{
    // The suffix decides how a name is looked up: definition files and shaders use quoted names,
    // scripts ask the compiled result. Other files, such as notes, do nothing.
    const String path = edit->GetPath();
    if (path.EndsWithCStr(".mat") || path.EndsWithCStr("mdef") || path.EndsWithCStr("pdef")) {
        GoToDefinitionInDefFile(edit, column, line);
    } else if (path.EndsWithCStr(".frag") || path.EndsWithCStr(".vert")) {
        GoToIncludeInShader(edit, column, line);
    } else if (path.EndsWithCStr(".script")) {
        // The answer comes from a compile of what the windows hold now,
        // unsaved edits included: a running check is waited for and its
        // result taken in first, so that it cannot replace this newer one.
        if (scriptCheckJob)
            scriptCheckJob->Wait();
        // Takes in the finished check's queued result before the new snapshot is made.
        DrainMainThreadQueue();
        SnapshotScriptTabs();
        CompileScripts(true);
        if (!scriptAssist)
            return;
        // The window's line is passed without translation through tags, because the compile just
        // above used exactly this text. ShowCompletion has no such guarantee and must translate.
        SourcePosition found = scriptAssist->FindDefinition(column, line, path);
        // A negative line or an empty file name means that no definition was found.
        if (found.line >= 0 && !found.file.IsEmpty())
            OpenTextWindow({found.column, found.line, found.file}, true, false);
    }
}

// Lists the names that fit at the cursor, using the latest script result, which may be older than
// the text on screen. The cursor line is therefore first mapped to a line of the compiled text.
void EditorApp::ShowCompletion(CodeEdit* edit, int32_t column, int32_t line)
{
    ListBox* list = static_cast<ListBox*>(edit->completionList);
    if (!list)
        return;
    // Hidden before any check, so that each early return below leaves no outdated list on screen.
    list->SetVisible(false);
    if (line < 1 || line > edit->GetLineCount())
        return;
    int32_t snapshotLine = -1;
    for (int32_t i = line - 1; i >= 0 && snapshotLine < 0; i--)
        if (edit->Line(i).tag >= 0)
            snapshotLine = edit->Line(i).tag;
    if (snapshotLine < 0 || !scriptAssist)
        return;

    // The word before the cursor: the line's bytes up to the cursor after
    // its last comment or string byte.
    const String text = edit->GetLine(line - 1);
    int32_t end = 0;
    // The column counts characters while the text is UTF-8 bytes, so continuation bytes are
    // skipped along with their lead byte. In "é=ab" with the cursor at column 4, three characters
    // are passed and end becomes 4, because the first takes two bytes.
    for (int32_t chars = 0; end < text.Length() && chars < column - 1; chars++) {
        end++;
        while (end < text.Length() && (uint8_t(text.CStr()[end]) & 0xc0) == 0x80)
            end++;
    }
    // Classes are per byte, like end. If a string covers bytes 4 to 6, start becomes 7 and the
    // prefix holds only what follows it. A cursor right behind a comment gives an empty prefix.
    const Array<uint8_t>& classes = edit->GetLineClasses(line - 1);
    int32_t start = 0;
    for (int32_t i = 0; i < end && i < classes.Count(); i++)
        if (classes[i] == kClassComment || classes[i] == kClassString)
            start = i + 1;
    const String prefix = text.Mid(start, end - start);

    Array<CompletionItem> items = scriptAssist->Complete(column, snapshotLine, edit->GetPath(), prefix);
    if (items.Count() == 0)
        return;
    list->Clear();
    for (const CompletionItem& item : items) {
        String kind = String::StringFromCStr("#808080");
        kind.Append(String::StringFromCStr(CompletionKindLabel(item.kind)));
        list->AddItem(item.name, String(), kind, 0);
    }
    // A list never shown before has no height of its own: it takes what its
    // rows need, up to the limit.
    const int32_t needed = items.Count() * list->GetItemHeight() + 2;
    const int32_t height = needed < kCompletionMaxHeight ? needed : kCompletionMaxHeight;
    list->SetSize(kCompletionWidth, height);
    CodeTextLayout layout;
    edit->GetTextLayout(layout, false);
    // The visual column can differ from the character column, so the cursor column is converted
    // before it is multiplied by the character width.
    const int32_t x = layout.originX + edit->ColumnToVisual(line - 1, edit->cursor.column) * edit->GetCharWidth();
    int32_t y = layout.originY + (line - 1) * edit->GetLineHeight();
    // Near the window's bottom the list moves up so that every row shows.
    if (y + height > edit->rect.height)
        y = edit->rect.height - height > 0 ? edit->rect.height - height : 0;
    list->SetPosition(x + 2, y);
    list->SetVisible(true);
    list->Invalidate();
}

void EditorApp::GoToDefinitionInDefFile(CodeEdit* edit, int32_t column, int32_t line)
{
    const String path = edit->GetPath();
    String name;
    FileLocation target;
    // The second lookup runs only if the first found a name, and a miss in either leaves the
    // current window as it is.
    if (FindQuotedNameInFile(path, kDefinitionTokenMode, column, line, name) &&
        FindDefinitionTarget(materials, name, path, target))
        OpenTextWindow(target, true, false);
}

void EditorApp::GoToIncludeInShader(CodeEdit* edit, int32_t column, int32_t line)
{
    const String path = edit->GetPath();
    String name;
    FileLocation target;
    // Works like the definition file version, but with the shader token mode and without materials
    // or textures as targets.
    if (FindQuotedNameInFile(path, kShaderTokenMode, column, line, name) && FindIncludeTarget(name, path, target))
        OpenTextWindow(target, true, false);
}

void EditorApp::DeleteTextWindows()
{
    // Removes every window, including hidden notes windows that CloseTextWindow keeps. The table
    // is cleared straight after, so no entry refers to a deleted widget, and the reference to the
    // script data is dropped too.
    for (int32_t i = 0; i < textWindows.Count(); i++)
        Widget::DeleteWidget(textWindows.ValueAt(i).window);
    textWindows.Clear();
    SetScriptAssist(nullptr);
}

void EditorApp::SetScriptAssist(ScriptCodeAssist* assist)
{
    // The new reference is taken before the old one is released. If both are the same object, its
    // count never drops to zero in between. Null just drops the current one, and the caller keeps
    // its own reference.
    if (assist)
        assist->AddRef();
    if (scriptAssist)
        scriptAssist->Release();
    scriptAssist = assist;
}
