// CodeEdit: the multi-line source-text editor widget of Lintrel's tabs and
// panels and of the level editor's script windows. This header holds its
// document model: the lines, the cursor and selection, whole-text setting and
// reading, the modified state and the editing primitives that the undo
// records of CodeEditUndo.h call; the view (layout, drawing, mouse) and the
// debugger annotations live in the CodeEdit*.cpp files named at each group.
// A CodeEdit is at once a Widget and an UndoHistory: every change of the
// text is an undo command added to the widget's own history, so undo and
// redo are per document.
//
// Positions are 0-based: column in UTF-8 code points, line index; view
// geometry is in pixels relative to the widget's rectangle.
// Threads: the widget lives on the main thread; JoinLines, GetLine and the
// encoding for save may run on a worker and take the recursive document
// mutex, as do drawing, every change of the line array's size and of the
// marker list. The file watch runs on the job system under the path
// mutex; the destructor and SetPath wait until its jobs have ended.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/HashSet.h"
#include "Core/Locks/Mutex.h"
#include "Core/Text/String.h"
#include "Core/Lex/Regex.h"
#include "Core/Undo/UndoHistory.h"
#include "Gui/FindRequest.h"
#include "Gui/CodeEdit/SyntaxHighlighter.h"
#include "Gui/CodeEdit/SyntaxTheme.h"
#include "Gui/Widget.h"

#include <atomic>
#include <cstdint>

class CommandBuffer;
class FindDialog;
class Font;
class GotoLineDialog;
class JobSystem;
class ScrollBar;
class Stream;

// One line of the document.
struct CodeLine {
    String text;            // UTF-8, without terminator
    HighlighterState state; // where the highlighter left the line
    int32_t tag = -1;       // owner values that move with the line
    int32_t tagValue = 0;
};

// The cursor, a selection end or a position stored in an undo record.
struct CodePosition {
    int32_t column = 0;        // character index in the line
    int32_t line = 0;          // 0-based
    int32_t visualColumn = -1; // screen column vertical movement tries to keep
    int32_t blockExtent = 0;   // further lines of a column cursor (negative: upwards)
};

// Where the text lies, in pixels relative to the widget's rectangle.
struct CodeTextLayout {
    int32_t left, top, right, bottom; // insets; left includes the gutter
    int32_t gutterWidth;
    int32_t firstLine; // first visible line
    int32_t endLine;   // the line after the last visible one, at most the line count
    int32_t originX;   // where visual column 0 lies (horizontal scroll applied)
    int32_t originY;   // where line 0 starts (vertical scroll applied)
};

// An error or warning shown under its line until the next edit.
struct CodeMarker {
    int32_t column;       // character index
    int32_t line;         // 0-based
    int32_t visualColumn; // where the message box starts
    int32_t reserved;
    String text;
    int32_t kind; // negative: an error; otherwise the warning number
};

// What a draw leaves for the mouse: one drawn character cell, or the space
// after a line's last character (column = the line's length, codes -1).
struct CodeGlyphHit {
    int32_t x, y, width, height; // pixels relative to the widget
    int32_t column, line;
    int32_t tag, tagValue;       // -1 and 0
    int32_t punctCode;           // the character when it is syntax_punct, else -1
    int32_t code;
};

class CodeEdit : public Widget, public UndoHistory {
public:
    static constexpr int32_t kUndoGroupLimit = 10240;

    // Null jobs selects the program's global job system for the file watch.
    explicit CodeEdit(JobSystem* jobs = nullptr);
    // Waits until the file-watch jobs have ended.
    ~CodeEdit() override;

    // Per frame: the file state, the hover delay, the double-click timer,
    // the file watch; while focused, background highlighting in slices of
    // about 10 ms (redrawing at most once a second) and the cursor blink.
    void OnUpdate(float seconds) override;
    float NextUpdateDue() override;
    // The whole frame under the document mutex (CodeEditDraw.cpp).
    void Draw(CommandBuffer* cb) override;

    // Mouse and focus (CodeEditMouse.cpp). Coordinates are widget-local.
    void OnMouseButton(int32_t button, bool down) override;
    void OnMouseWheel(float notches) override;
    void OnMouseMove(int32_t x, int32_t y) override;
    void OnFocusGained() override;
    void OnFocusLost() override;

    // Whole-text operations: each first releases the capture, closes the
    // typing group, clears the undo history, the selection and the scroll.
    void SetText(const String& text);
    // As SetText, with the cursor at the end of the last line.
    virtual void SetLines(const Array<String>& texts);
    // Exchanges the lines, line-ending modes and encodings of two widgets.
    void SwapDocument(CodeEdit* other);
    // Appends a line; a pristine document's single empty line is replaced.
    void AppendLine(const String& text);

    String JoinLines();
    String GetLine(int32_t index);
    String GetSelectedText();
    bool IsEmpty() const;
    int32_t GetLineCount() const { return lines.Count(); }
    const CodeLine& Line(int32_t index) const { return lines[index]; }
    // The owner's value that moves with a line (its first spare value).
    void SetLineTag(int32_t index, int32_t value) { lines[index].tag = value; }
    // Its second spare value.
    void SetLineTagValue(int32_t index, int32_t value) { lines[index].tagValue = value; }

    // Owner settings.
    void SetTabSize(int32_t size);
    // 0 tabs, 1 spaces, 2 mixed.
    void SetIndentMode(int32_t mode);
    void SetShowWhitespace(bool on);
    // Empty selects the GUI's font for edit boxes.
    void SetFont(const String& name);
    // Lets the find dialog offer its filter buttons.
    void SetFilterAllowed(bool on) { filterAllowed = on; }
    void ResetHorizontalScroll() { textScrollX = 0; }
    // Copies the theme and fills the classes it leaves out (FillThemeFallbacks).
    void SetTheme(const SyntaxTheme& newTheme);
    const SyntaxTheme& GetTheme() const { return theme; }
    void SetModified(bool on);
    bool IsModified();
    void MarkSaved();
    void ClearMarkers();

    // Debugger annotations (CodeEditMarkers.cpp); lines are 1-based.
    // True when the line has a breakpoint afterwards.
    bool ToggleBreakpoint(int32_t line);
    void SetBreakpointValid(int32_t line, bool valid);
    void ClearBreakpoints();
    // -1: the game is not stopped in this document.
    void SetCurrentLine(int32_t line);
    int32_t GetCurrentLine() const { return currentLine; }
    // column: 1-based byte column, as the compiler reports it.
    void AddMarker(int32_t line, int32_t column, const String& text, int32_t kind);
    // 0-based, ascending.
    const Array<int32_t>& GetBreakpoints() const { return breakpoints; }
    bool HasBreakpoint(int32_t line0) const;
    bool IsBreakpointInvalid(int32_t line0) const { return invalidBreakpoints.Contains(line0); }
    int32_t GetMarkerCount();
    CodeMarker GetMarker(int32_t index);
    void InvalidateFrom(int32_t line);
    int32_t GetEncoding() const { return encoding; }
    int32_t GetLineEnding() const { return lineEnding; }
    void SetEncodingValue(int32_t value) { encoding = value; }
    // Undoable changes of the save encoding (0-5) and line-ending mode (0-2);
    // the current value or one out of range changes nothing.
    void SetEncoding(int32_t value);
    void SetLineEnding(int32_t value);

    // File bytes (CodeEditFile.cpp): detects the encoding, sets the text and
    // stores the encoding; the second form empties the caller's bytes before
    // the lines are built, so a large file is not held twice.
    void DecodeText(const Array<uint8_t>& bytes);
    void DecodeText(Array<uint8_t>&& bytes);
    // Both wait for the file-watch jobs first, then read under the document
    // mutex: the byte order mark and the joined text in the save encoding.
    Array<uint8_t> EncodeText();
    // Through an 8192-byte buffer; false on a failed or short write.
    bool WriteTo(Stream* stream);

    // File path and watch (CodeEditFile.cpp). SetPath waits for running
    // watch jobs and clears the reported file state.
    void SetPath(const String& path);
    String GetPath();
    // The path resolved through the virtual file system, else the path.
    String GetDisplayPath();
    // Reads the file's time on a worker and checks it every interval seconds
    // (0: no periodic check); false without a path.
    bool StartFileWatch(float interval);
    void SetFileWatchEnabled(bool on) { fileWatchEnabled = on; }
    void SetLineEndingValue(int32_t value) { lineEnding = value; }

    // Cursor, selection and typing group.
    void ClampCursor(bool center);
    // Opens the undo group that consecutive typed characters share.
    void OpenTypingGroup();
    void CloseTypingGroup();
    bool HasSelection() const;
    void ClearSelection();
    // Screen column where a character starts, tabs expanded to the tab size;
    // outside the document the column itself. Caches one line.
    int32_t ColumnToVisual(int32_t line, int32_t column) const;

    // Geometry (CodeEditLayout.cpp), from the metrics the last draw stored.
    // Insets come from the skin's edit-box frame, else 2 pixels each; the
    // scroll bar's width joins the right inset while it shows, unless
    // withoutScrollBar is set.
    void GetTextLayout(CodeTextLayout& layout, bool withoutScrollBar) const;
    // Scrolls so that the cursor lies inside the text area; center keeps it
    // out of the lowest third when scrolling down.
    void EnsureCursorVisible(bool center);
    // Also places the vertical scroll bar.
    void Invalidate() override;
    int32_t GetCharWidth() const { return charWidth; }
    int32_t GetLineHeight() const { return lineHeight; }
    int32_t GetVisibleLineCount() const { return visibleLines; }
    int32_t GetScrollX() const { return textScrollX; }
    int32_t GetScrollY() const { return textScrollY; }
    void SetScroll(int32_t x, int32_t y);
    ScrollBar* GetScrollBar() const { return scrollBar; }
    // The text position under a widget-local point, from the last draw's
    // glyph cells; the cursor when nothing was drawn yet.
    CodePosition PositionAt(int32_t x, int32_t y) const;
    const Array<CodeGlyphHit>& GetGlyphHits() const { return glyphHits; }
    bool IsCursorShown() const { return cursorVisible; }
    // What one draw works with (CodeEditDraw.cpp).
    struct DrawContext;
    static void MaskPercent(String& text);

    // Highlighting (CodeEditHighlight.cpp). Without a highlighter of its own
    // the document gets a PlainHighlighter on first use.
    void SetHighlighter(SyntaxHighlighter* highlighter);
    // Brings the stored line states up to the line (clamped to the last).
    void HighlightUpTo(int32_t line);
    // One class byte per byte of the line; valid until the next call.
    const Array<uint8_t>& GetLineClasses(int32_t line);

    // Editing primitives (CodeEditEditing.cpp); the undo records call them.
    Array<String> DeleteRange(const CodePosition& start, const CodePosition& end, bool discard);
    CodePosition InsertLines(const Array<String>& texts);
    String SplitLine();
    void MoveLineBlock(int32_t first, int32_t count, int32_t step);
    bool TrimTrailingWhitespace();
    bool TrimSpaceBraces();
    // Line array: a new empty line at an index, removal at an index.
    void InsertLineAt(int32_t index, const String& text);
    void RemoveLineAt(int32_t index);
    // Line text for editing; the caller knows the index is valid.
    String& LineText(int32_t index) { return lines[index].text; }

    // Owner callbacks.
    Delegate<void(CodeEdit*)> OnChanged;
    Delegate<void(CodeEdit*)> OnEnterPressed;
    Delegate<void(CodeEdit*, int32_t button)> OnMouseButtonEvent;
    Delegate<void(CodeEdit*, int32_t column, int32_t line)> OnGotoDefinition; // 1-based
    Delegate<void(CodeEdit*, int32_t column, int32_t line)> OnHover;          // 1-based
    Delegate<void(CodeEdit*, int32_t x, int32_t y)> OnMouseMoveEvent;
    Delegate<void(CodeEdit*)> OnModifiedChanged;
    // Every character typed into an editable document, before it takes
    // effect; Delete comes as Backspace (8).
    Delegate<void(CodeEdit*, int32_t character)> OnCharTyped;
    // The cursor rested: fired once when the rest timer runs out while the
    // widget is visible and focused; column and line are 1-based. Input arms
    // the timer at kCursorRestDelay, or kCompletionRestDelay while the
    // owner's completion list is shown.
    Delegate<void(CodeEdit*, int32_t column, int32_t line)> OnCursorRest;
    static constexpr float kCursorRestDelay = 0.75f;          // [s]
    static constexpr float kCompletionRestDelay = 1.0f / 30;  // [s]
    Widget* completionList = nullptr;  // the owner's child list, or null
    float cursorRestTimer = -1.0f;     // [s] below 0: not armed
    void ArmCursorRest();
    Delegate<void(CodeEdit*)> OnCloseRequest;
    // State 1: the file's time changed; 2: the file is gone.
    Delegate<void(CodeEdit*, bool deleted, int32_t state)> OnFileChanged;
    Delegate<void(const String& message)> OnStatus;
    Delegate<void(const Array<String>& lines)> OnFilterResult;

    CodePosition cursor;
    CodePosition selectionStart;
    CodePosition selectionEnd;
    uint8_t selectionMode;
    int32_t firstDirtyLine; // every line before it holds a valid highlighter state

private:
    void ResetForWholeText();
    void FinishWholeText();
    void ReplaceLines(Array<String>& texts);
    void NotifyEdited();
    void WaitForFileJobs();
    void OnScrollBarMoved(ScrollBar* bar);
    void PlaceScrollBar();
    Font* FindCodeFont() const;
    void RefreshMetrics(Font* font);
    // Drawing steps (CodeEditDraw.cpp).
    void DrawFrameAndGutter(DrawContext& dc);
    void DrawIndentGuides(DrawContext& dc);
    void DrawLines(DrawContext& dc);
    void DrawLine(DrawContext& dc, int32_t line);
    void RecordGlyphs(DrawContext& dc, int32_t line, const Array<uint8_t>& classes);
    void DrawLineText(DrawContext& dc, int32_t line, const Array<uint8_t>& classes);
    void DrawBrackets(DrawContext& dc);
    void DrawMarkerMessages(DrawContext& dc);
    void DrawCursor(DrawContext& dc);
    // 1: the run starts right of the text area; -1: it ends left of it; else 0.
    int32_t DrawToken(DrawContext& dc, const char* text, int32_t length, int32_t visualColumn, int32_t line,
                      int32_t syntaxClass);
    void StartDrag(int32_t x, int32_t y);
    void DragTo(int32_t x, int32_t y);
    void UpdateFileWatch(float seconds);
    void QueueFileJob(bool timeJob);
    void RunFileTimeJob();
    void RunFileCheckJob();
    String WatchedPath();

    Array<CodeLine> lines; // at least one after any whole-text operation
    Mutex documentMutex;   // recursive; guards the line array for worker reads
    int32_t lineEnding;
    int32_t encoding;
    int32_t tabSize;
    int32_t indentMode;
    bool showWhitespace;
    bool filterAllowed;
    String fontName;
    bool modified;
    bool typingGroupOpen;
    bool cursorVisible;
    float blinkPhase;
    float redrawThrottle; // seconds until the next redraw while highlighting

    // View. The scroll offsets are the text's, in pixels; the metrics are
    // refreshed from the font by every draw.
    int32_t textScrollX;
    int32_t textScrollY;
    int32_t charWidth;
    int32_t lineHeight;
    int32_t visibleLines;
    ScrollBar* scrollBar; // child widget, owned by the tree
    bool ensureVisiblePending; // the next draw scrolls the cursor into view
    // The visual column of every character of one line, plus one past its
    // end; dropped by every edit and by SetTabSize.
    mutable int32_t visualCacheLine;
    mutable Array<int32_t> visualCache;

    SyntaxTheme theme; // all zero until SetTheme: the GUI's colours are used

    // Mouse state: the cursor when the left button went down, the
    // double-click window and where the last click landed, the hover delay.
    CodePosition dragAnchor;
    CodePosition lastClick;
    float doubleClickTimer;
    float hoverTimer; // -1 idle

    // Debugger annotations. markers is guarded by documentMutex.
    Array<CodeMarker> markers;
    Array<int32_t> breakpoints; // 0-based, sorted, no duplicates
    HashSet<int32_t> invalidBreakpoints;
    int32_t currentLine;        // 1-based, -1 none
    Array<CodeGlyphHit> glyphHits; // the last draw's cells, for the mouse

    RefPtr<SyntaxHighlighter> highlighter;
    // Class bytes of lines before the first dirty line; emptied at 1000 entries.
    HashMap<int32_t, Array<uint8_t>> classCache;
    Array<uint8_t> scratchClasses; // lines at or after the first dirty line

    // File watch. The path strings and fileTime are guarded by pathMutex;
    // the counters and the state are shared with the jobs.
    Mutex pathMutex; // recursive
    String path;
    String resolvedPath;
    JobSystem* jobs;
    std::atomic<int32_t> fileTimeJobs;
    std::atomic<int32_t> fileCheckJobs;
    std::atomic<int32_t> fileState; // 0 nothing, 1 changed on disk, 2 deleted
    int64_t fileTime;
    std::atomic<float> watchInterval; // seconds; a job ends the watch with 0
    float watchPhase;
    bool fileWatchEnabled;

    // Shared with the keyboard commands: the margin and overwrite mode that
    // drawing reads, and the word selection of a double click.
public:
    int32_t GetRightMargin() const { return rightMargin; }
    bool IsOverwrite() const { return overwrite; }
    void SelectWordAtCursor();

private:
    int32_t rightMargin = 79; // 0 draws no margin line
    bool overwrite = false;

    // Keys, typing, the line tools, find and replace (CodeEditKeys.cpp,
    // CodeEditTyping.cpp, CodeEditFind.cpp). Every text change goes through
    // the undo records; typed characters share the open typing group.
public:
    // Presses only; releases are ignored.
    void OnKey(int32_t key, bool down) override;
    void OnChar(int32_t character) override;
    // Returns the number of characters inserted (a Tab may become spaces).
    int32_t InsertChar(const CodePosition& position, int32_t character, bool continuing);
    // One character at (forward) or before the column on every line of the block.
    void DeleteChar(const CodePosition& position, bool forward);
    void InsertNewline();
    void DeleteSelection();
    // "//" and then the character up to the right margin, on a line of its own.
    void InsertSeparatorLine(int32_t character);
    // The leading characters of code 32 or less; empty outside the document.
    String GetLineIndent(int32_t line);
    // 0 draws no margin line.
    void SetRightMargin(int32_t column) { rightMargin = column; }
    void SetOverwrite(bool on);

    // direction -1 up, +1 down (Alt+Up, Alt+Down).
    void MoveLines(int32_t direction);
    // Extends the selection from anchor to point; start stays before end.
    void SetSelection(const CodePosition& anchor, const CodePosition& point);
    // False when there is no selection or the clipboard did not take it.
    bool Copy();
    void Paste(const String& text);
    // One step of the history, with the widget's bookkeeping around it.
    bool Undo();
    bool Redo();
    void RequestGotoDefinition();
    // The shared edit-field rule on a line's text; direction -1 or +1.
    int32_t WordBoundary(int32_t line, int32_t column, int32_t direction);

    // The find dialog's request; a replace-all clears the request's
    // replace-all flag so the dialog does not repeat it. An empty find text
    // is the dialog's cancel: it only gives the widget the focus back.
    void Find(FindRequest* request);
    // A find dialog shared between editors (counted reference); without one
    // the widget makes its own on first use. Either is bound to the widget
    // whose Ctrl+F or Ctrl+H opens it.
    void SetFindDialog(FindDialog* dialog);
    FindDialog* GetFindDialog() const { return dialogs.find; }
    GotoLineDialog* GetGotoLineDialog() const { return dialogs.gotoLine; }
    // continuing: inside a count or replace-all run (no group per replacement).
    bool FindNext(bool backwards, bool continuing);
    // 1-based; returns the preferred visual column.
    int32_t GotoLine(int32_t line, int32_t column);
    const FindRequest& GetFindState() const { return findState; }

private:
    void DeleteRangeStep(const CodePosition& from, const CodePosition& to);
    bool StepHistory(bool redo);
    void IndentBlock(bool outdent);
    void DeleteBackward(bool control);
    void DeleteForward(bool control);
    void JoinWithNextLine();
    void Duplicate();
    void Cut();
    void MoveCursorByKey(int32_t key, bool control, bool alt, bool shift);
    // PageUp (-1) and PageDown (+1): scroll and cursor move by the visible lines.
    void ScrollPage(int32_t direction);
    void OpenFindDialog(bool replace);
    void OpenGotoLineDialog();
    bool HandleCommandKey(int32_t key, bool control, bool shift);
    bool HandleEditKey(int32_t key, bool control, bool shift);
    void ReplaceSelectionForFind(bool continuing);
    bool SearchLine(int32_t line, int32_t column, bool skipOne, bool backwards);
    void RunWholeFind();
    bool HasSearchRange() const { return searchEnd.line >= searchStart.line; }
    void OnGotoLineEntered(int32_t line);

    // The dialogs, each held by a counted reference; on destruction a find
    // dialog that still calls this widget is unbound first.
    struct DialogLink {
        ~DialogLink();
        CodeEdit* owner = nullptr;
        FindDialog* find = nullptr;
        GotoLineDialog* gotoLine = nullptr;
    };
    DialogLink dialogs;

    FindRequest findState; // the last request, find text lower-cased without match case
    Regex findRegex;       // compiled find text of a regular-expression request
    RegexMatches findMatches;
    CodePosition searchStart{0, -1, -1, 0}; // in-selection range; none: start line -1, end line -2
    CodePosition searchEnd{0, -2, -1, 0};
};

// Length of the text without its trailing backspace, tab, LF, VT, CR and space bytes.
int32_t CodeTrimmedLength(const String& text);

// A position with only column and line set.
inline CodePosition CodePositionAt(int32_t column, int32_t line)
{
    CodePosition p;
    p.column = column;
    p.line = line;
    return p;
}
