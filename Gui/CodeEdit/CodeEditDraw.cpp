// CodeEdit drawing: one frame through the GUI's command buffer, under the
// document mutex so that a worker encoding the text never sees it half
// changed. The frame draws only the visible lines and leaves one glyph cell
// per drawn character (and one after each line's end) for the mouse.
//
// Colours below are 0xAARRGGBB; the command buffer takes the bytes red,
// green, blue, alpha, which Packed() produces.
#include "Gui/CodeEdit/CodeEdit.h"

#include "Gui/GuiContext.h"
#include "Gui/ScreenRect.h"
#include "Render/CommandBuffer.h"
#include "Render/Font.h"

#include <cstdio>

static constexpr uint32_t kGutterGrey = 0x80808080u;
static constexpr uint32_t kIndentGuide = 0x40808080u;
static constexpr uint32_t kMarginLine = 0x20808080u;
static constexpr uint32_t kTrailingSpace = 0x80FF0000u;
static constexpr uint32_t kCurrentLineMark = 0xFFFFFF00u;
static constexpr uint32_t kBracketMatch = 0xFFFF0000u;
static constexpr uint32_t kMessageOutline = 0xFF000000u;
static constexpr uint32_t kMessageText = 0xFFFFFFFFu;
// A marked line is tinted at this alpha so that its text stays readable.
static constexpr uint32_t kMarkerLineAlpha = 0x40u;
// Cells between a marked line's last character and its message box.
static constexpr int32_t kMessageGap = 2;
static constexpr uint32_t kCursorColor = 0xFFFFFFFFu;
// Blend mode 8 inverts what the cursor covers; 1 is ordinary alpha blending.
static constexpr int32_t kBlendInvert = 8;
static constexpr int32_t kBlendAlpha = 1;
// Lines below this are highlighted synchronously while drawing.
static constexpr int32_t kSyncHighlightLines = 1000;
// Longer runs are cut so that far-off pieces of a long line are skipped.
static constexpr int32_t kMaxRunBytes = 255;

// The GUI's code-edit colours after the 15 class colours (0xAABBGGRR).
enum GuiCodeColor : int32_t {
    kGuiCodeBackground = 16,
    kGuiCodeBorder = 17,
    kGuiCodeLine = 18,
    kGuiCodeSelection = 19,
};

static uint32_t Packed(uint32_t argb)
{
    return (argb & 0xFF00FF00u) | ((argb >> 16) & 0xFFu) | ((argb & 0xFFu) << 16);
}

static uint32_t PackedTheme(const uint8_t rgba[4])
{
    return uint32_t(rgba[0]) | uint32_t(rgba[1]) << 8 | uint32_t(rgba[2]) << 16 | uint32_t(rgba[3]) << 24;
}

static uint8_t Alpha(uint32_t packed) { return uint8_t(packed >> 24); }

struct CodeEdit::DrawContext {
    CommandBuffer* cb;
    GuiContext* gui;
    Font* font;
    Image::Rect screen;
    CodeTextLayout layout;
    int32_t frameLeft;     // screen x of the gutter's left edge
    int32_t x0, y0;        // screen position of visual column 0 of line 0
    Image::Rect textArea;  // screen pixels
    uint32_t classColors[kSyntaxClassCount]; // packed
    uint8_t classStyles[kSyntaxClassCount];
    uint32_t background, lineBg, selBg, border;
    bool themedBackground; // the widget's theme gives the background
    uint32_t breakpointColor, warningColor; // 0xAARRGGBB
    bool hasSelection;
    bool gridFont; // the font advances every glyph by exactly one character width
    Array<int32_t> shownMarkers; // indices into markers, drawn in the gutter step
};

static bool IsBlank(int32_t code) { return code >= 0 && code <= 32; }

// Code points in UTF-8 bytes: every byte but the continuation bytes.
static int32_t CharCount(const char* text, int32_t length)
{
    int32_t characters = 0;
    for (int32_t i = 0; i < length; i++)
        characters += (uint8_t(text[i]) & 0xC0) != 0x80;
    return characters;
}

// Colours from the widget's theme when it has one, else the GUI's.
static void ChooseColors(const SyntaxTheme& theme, const CodeEditStyle& gui, CodeEdit::DrawContext& dc)
{
    const bool themed = theme.colors[kSyntaxDefault][3] != 0;
    for (int32_t i = 0; i < kSyntaxClassCount; i++) {
        dc.classColors[i] = themed ? PackedTheme(theme.colors[i]) : gui.colors[i];
        dc.classStyles[i] = themed ? theme.styles[i] : gui.flags[i];
    }
    auto pick = [&](int32_t themeIndex, int32_t guiIndex) {
        return theme.colors[themeIndex][3] != 0 ? PackedTheme(theme.colors[themeIndex]) : gui.colors[guiIndex];
    };
    dc.background = pick(kThemeBackground, kGuiCodeBackground);
    dc.themedBackground = theme.colors[kThemeBackground][3] != 0;
    dc.lineBg = pick(kThemeLineBg, kGuiCodeLine);
    dc.selBg = pick(kThemeSelBg, kGuiCodeSelection);
    dc.border = gui.colors[kGuiCodeBorder];
    const bool light = (dc.selBg & 0xFF) >= 128 || ((dc.selBg >> 8) & 0xFF) >= 128 || ((dc.selBg >> 16) & 0xFF) >= 128;
    dc.breakpointColor = light ? 0xFFC00000u : 0xFF800000u;
    dc.warningColor = light ? 0xFF0000C0u : 0xFF000080u;
}

void CodeEdit::Draw(CommandBuffer* cb)
{
    GuiContext* gui = GetGuiContext();
    if (!gui || !cb)
        return;
    MutexLock lock(&documentMutex);
    DrawContext dc;
    dc.cb = cb;
    dc.gui = gui;
    dc.font = FindCodeFont();
    RefreshMetrics(dc.font);
    dc.screen = GetScreenRect();
    GetTextLayout(dc.layout, false);
    dc.frameLeft = dc.screen.x + dc.layout.left - dc.layout.gutterWidth;
    dc.x0 = dc.screen.x + dc.layout.originX;
    dc.y0 = dc.screen.y + dc.layout.originY;
    dc.textArea = Image::Rect{dc.screen.x + dc.layout.left, dc.screen.y + dc.layout.top,
                              dc.screen.width - dc.layout.left - dc.layout.right,
                              dc.screen.height - dc.layout.top - dc.layout.bottom};
    ChooseColors(theme, gui->styles.codeEdit, dc);
    dc.hasSelection = HasSelection();
    dc.gridFont = dc.font && dc.font->fixedWidth && dc.font->fixedAdvance + dc.font->GetLetterSpacing() == charWidth;

    DrawFrameAndGutter(dc);
    cb->PushClipRect(dc.textArea, false);
    DrawIndentGuides(dc);
    DrawLines(dc);
    DrawBrackets(dc);
    DrawMarkerMessages(dc);
    DrawCursor(dc);
    cb->PopClipRect();
    if (ensureVisiblePending) {
        ensureVisiblePending = false;
        EnsureCursorVisible(false);
        Invalidate();
    }
}

static uint32_t MarkerColor(const CodeEdit::DrawContext& dc, const CodeMarker& marker)
{
    return marker.kind < 0 ? dc.breakpointColor : dc.warningColor;
}

static void DrawGutterMark(CommandBuffer* cb, const Image::Rect& r, uint32_t argb, bool hollow)
{
    const Image::Color edge = Image::PixelToColor(argb);
    const Image::Color fill = hollow ? Image::Color{0, 0, 0, 0} : edge;
    DrawFrameRect(cb, r, edge, edge, edge, edge, fill,
                  kFrameFadeTopLeft | kFrameFadeTopRight | kFrameFadeBottomLeft | kFrameFadeBottomRight);
}

static void DrawNumber(CodeEdit::DrawContext& dc, int32_t number, int32_t x, int32_t y, int32_t charWidth)
{
    char digits[16];
    int32_t length = std::snprintf(digits, sizeof digits, "%d", number);
    if (length < 3)
        x += (3 - length) * charWidth;
    dc.font->SetColorRGBA8(Packed(kGutterGrey));
    dc.font->DrawText(dc.cb, StringView(digits, length, 0), Geom::Vec2{float(x), float(y)}, Geom::Vec2{1.0f, 1.0f});
}

// Steps 1 to 4: frame, gutter marks and markers, line numbers, right margin.
void CodeEdit::DrawFrameAndGutter(DrawContext& dc)
{
    CommandBuffer* cb = dc.cb;
    const Image::Rect& s = dc.screen;
    dc.gui->BindGuiProgram(cb);
    const int32_t gutter = dc.layout.gutterWidth;
    if (!dc.gui->DrawFrame(dc.gui->styles.edit[0].element, s, flags & kWidgetJoinMask, 0xFFFFFFFFu)) {
        dc.gui->BindGuiProgram(cb);
        FillRect(cb, Image::Rect{s.x + 1, s.y + 1, s.width - 2, s.height - 2}, dc.background);
        DrawRectOutline(cb, s, dc.border);
    } else if (dc.themedBackground) {
        // The skin's picture is made for dark text; a theme with its own
        // background (a dark one with light text) paints it inside the frame.
        dc.gui->BindGuiProgram(cb);
        FillRect(cb, Image::Rect{dc.frameLeft, s.y + dc.layout.top, s.x + s.width - dc.layout.right - dc.frameLeft,
                                 s.height - dc.layout.top - dc.layout.bottom},
                 dc.background);
    }
    dc.gui->BindGuiProgram(cb);
    FillRect(cb, Image::Rect{dc.frameLeft + gutter - charWidth / 2, s.y, 1, s.height}, Packed(kGutterGrey));
    const int32_t markWidth = gutter - 1 - charWidth / 2;
    for (int32_t line = dc.layout.firstLine; line < dc.layout.endLine; line++) {
        const int32_t top = dc.y0 + line * lineHeight;
        if (HasBreakpoint(line))
            DrawGutterMark(cb, Image::Rect{dc.frameLeft, top + 1, markWidth, lineHeight - 2}, dc.breakpointColor,
                           invalidBreakpoints.Contains(line));
        if (currentLine == line + 1)
            DrawGutterMark(cb, Image::Rect{dc.frameLeft + 2, top + 3, markWidth - 4, lineHeight - 6}, kCurrentLineMark,
                           false);
        for (int32_t i = 0; i < markers.Count(); i++) {
            if (markers[i].line != line)
                continue;
            const uint32_t tint = (MarkerColor(dc, markers[i]) & 0x00FFFFFFu) | kMarkerLineAlpha << 24;
            FillRect(cb, Image::Rect{dc.frameLeft, top, s.x + s.width - dc.layout.right - dc.frameLeft, lineHeight},
                     Packed(tint));
            dc.shownMarkers.Add(i);
        }
    }
    if (dc.font) {
        const bool previous = dc.font->EnableColorCodes(false);
        for (int32_t line = dc.layout.firstLine; line < dc.layout.endLine; line++)
            DrawNumber(dc, line + 1, dc.frameLeft, dc.y0 + line * lineHeight, charWidth);
        dc.font->EnableColorCodes(previous);
        dc.gui->BindGuiProgram(cb);
    }
    const int32_t margin = GetRightMargin();
    if (margin != 0)
        FillRect(cb, Image::Rect{dc.x0 + margin * charWidth, s.y, 1, s.height}, Packed(kMarginLine));
}

// Visual columns of the leading blanks that sit on tab stops, outside comments.
static void FindGuideColumns(const String& text, const Array<uint8_t>& classes, int32_t tab, Array<int32_t>& columns)
{
    columns.Resize(0);
    int32_t visual = 0;
    for (Utf8Iterator it = text.Utf8Begin(); !it.AtEnd(); it.Next()) {
        if (!IsBlank(it.codePoint))
            break;
        const bool comment = it.byteOffset < classes.Count() && classes[it.byteOffset] == kSyntaxComment;
        if (visual != 0 && visual % tab == 0 && !comment)
            columns.Add(visual);
        visual = it.codePoint == '\t' ? visual + tab - (visual + tab) % tab : visual + 1;
    }
}

static bool IsBlankLine(const String& text)
{
    for (int32_t i = 0; i < text.Length(); i++)
        if (!IsBlank(uint8_t(text.At(i))))
            return false;
    return true;
}

// Step 6: dashed guides on tab stops of the leading blanks, carried down
// through the blank lines that follow.
void CodeEdit::DrawIndentGuides(DrawContext& dc)
{
    if (lineHeight <= 3)
        return;
    const int32_t tab = tabSize > 0 ? tabSize : 1;
    const uint32_t color = Packed(kIndentGuide);
    const int32_t dash = lineHeight * 3 / 8 - lineHeight / 8;
    Array<int32_t> columns;
    int32_t first = dc.layout.firstLine - 1 > 0 ? dc.layout.firstLine - 1 : 0;
    for (int32_t line = first; line < dc.layout.endLine; line++) {
        if (IsBlankLine(lines[line].text) && line != first)
            continue;
        FindGuideColumns(lines[line].text, GetLineClasses(line), tab, columns);
        for (int32_t down = line; down < dc.layout.endLine && (down == line || IsBlankLine(lines[down].text)); down++) {
            const int32_t top = dc.y0 + down * lineHeight;
            for (int32_t column : columns) {
                const int32_t x = dc.x0 + column * charWidth + charWidth / 2;
                FillRect(dc.cb, Image::Rect{x, top + lineHeight / 8, 1, dash}, color);
                FillRect(dc.cb, Image::Rect{x, top + lineHeight * 5 / 8, 1, dash}, color);
            }
        }
    }
}

// Step 7: every visible line.
void CodeEdit::DrawLines(DrawContext& dc)
{
    glyphHits.Resize(0);
    for (int32_t line = dc.layout.firstLine; line < dc.layout.endLine; line++)
        DrawLine(dc, line);
}

void CodeEdit::DrawLine(DrawContext& dc, int32_t line)
{
    if (line < kSyncHighlightLines)
        HighlightUpTo(line);
    // The classes live in a cache that the next line may replace.
    Array<uint8_t> classes(GetLineClasses(line));
    const String& text = lines[line].text;
    const int32_t top = dc.y0 + line * lineHeight;
    dc.gui->BindGuiProgram(dc.cb);
    if (line == cursor.line && Alpha(dc.lineBg) != 0)
        FillRect(dc.cb, Image::Rect{dc.textArea.x, top, dc.textArea.width, lineHeight}, dc.lineBg);
    RecordGlyphs(dc, line, classes);
    if (dc.hasSelection && line >= selectionStart.line && line <= selectionEnd.line) {
        const int32_t from = line == selectionStart.line ? ColumnToVisual(line, selectionStart.column) : 0;
        const int32_t to = line == selectionEnd.line ? ColumnToVisual(line, selectionEnd.column)
                                                     : ColumnToVisual(line, text.CharCount()) + 1;
        const int32_t width = to > from ? (to - from) * charWidth : charWidth / 2;
        FillRect(dc.cb, Image::Rect{dc.x0 + from * charWidth, top, width, lineHeight}, dc.selBg);
    }
    if (line != cursor.line) {
        const int32_t count = text.CharCount();
        int32_t trailing = count;
        for (int32_t at = text.Length(); at > 0 && IsBlank(uint8_t(text.At(at - 1))); at--)
            trailing--;
        if (trailing < count) {
            const int32_t from = ColumnToVisual(line, trailing), to = ColumnToVisual(line, count);
            FillRect(dc.cb, Image::Rect{dc.x0 + from * charWidth, top, (to - from) * charWidth, lineHeight},
                     Packed(kTrailingSpace));
        }
    }
    DrawLineText(dc, line, classes);
}

// Glyph cells of the characters between one widget width left of the
// widget and two to its right, then the cell after the line's end.
void CodeEdit::RecordGlyphs(DrawContext& dc, int32_t line, const Array<uint8_t>& classes)
{
    const String& text = lines[line].text;
    const int32_t tab = tabSize > 0 ? tabSize : 1;
    const int32_t localX0 = dc.x0 - dc.screen.x, localTop = dc.y0 - dc.screen.y + line * lineHeight;
    const int32_t minX = -rect.width, maxX = 2 * rect.width;
    int32_t visual = 0, column = 0;
    for (Utf8Iterator it = text.Utf8Begin(); !it.AtEnd(); it.Next(), column++) {
        const int32_t next = it.codePoint == '\t' ? visual + tab - (visual + tab) % tab : visual + 1;
        const int32_t x = localX0 + visual * charWidth, width = (next - visual) * charWidth;
        if (x + width >= minX && x <= maxX) {
            const bool punct = it.byteOffset < classes.Count() && classes[it.byteOffset] == kSyntaxPunct;
            glyphHits.Add(CodeGlyphHit{x, localTop, width, lineHeight, column, line, -1, 0,
                                       punct ? it.codePoint : -1, it.codePoint});
        }
        visual = next;
    }
    glyphHits.Add(CodeGlyphHit{localX0 + visual * charWidth, localTop, rect.width, lineHeight, column, line, -1, 0,
                               -1, -1});
}

// Runs end where the class changes, after a tab, past kMaxRunBytes, and
// around every blank while whitespace is shown.
void CodeEdit::DrawLineText(DrawContext& dc, int32_t line, const Array<uint8_t>& classes)
{
    if (!dc.font)
        return;
    const String& text = lines[line].text;
    const char* bytes = text.CStr();
    const int32_t tab = tabSize > 0 ? tabSize : 1;
    const bool selectedClass = Alpha(dc.classColors[kSyntaxSelected]) != 0;
    const bool lineSelected = dc.hasSelection && line >= selectionStart.line && line <= selectionEnd.line;
    const bool previousCodes = dc.font->EnableColorCodes(false);
    int32_t runStart = 0, runVisual = 0, runClass = -1, visual = 0, column = 0;
    bool endRun = false;
    for (Utf8Iterator it = text.Utf8Begin(); !it.AtEnd(); it.Next(), column++) {
        int32_t syntaxClass = it.byteOffset < classes.Count() ? int32_t(classes[it.byteOffset]) : int32_t(kSyntaxDefault);
        if (lineSelected && selectedClass && (line > selectionStart.line || column >= selectionStart.column) &&
            (line < selectionEnd.line || column < selectionEnd.column))
            syntaxClass = kSyntaxSelected;
        const bool blank = showWhitespace && (it.codePoint == ' ' || it.codePoint == '\t');
        if (runClass >= 0 && (endRun || blank || syntaxClass != runClass || it.byteOffset - runStart >= kMaxRunBytes)) {
            if (DrawToken(dc, bytes + runStart, it.byteOffset - runStart, runVisual, line, runClass) == 1) {
                runClass = -1;
                break;
            }
            runClass = -1;
        }
        if (runClass < 0) {
            runStart = it.byteOffset;
            runVisual = visual;
            runClass = syntaxClass;
        }
        endRun = blank || it.codePoint == '\t';
        visual = it.codePoint == '\t' ? visual + tab - (visual + tab) % tab : visual + 1;
    }
    if (runClass >= 0)
        DrawToken(dc, bytes + runStart, text.Length() - runStart, runVisual, line, runClass);
    dc.font->EnableColorCodes(previousCodes);
}

static void DrawPiece(CodeEdit::DrawContext& dc, StringView text, int32_t x, int32_t y, bool bold)
{
    if (text.length <= 0)
        return;
    dc.font->DrawText(dc.cb, text, Geom::Vec2{float(x), float(y)}, Geom::Vec2{1.0f, 1.0f});
    if (bold)
        dc.font->DrawText(dc.cb, text, Geom::Vec2{float(x + 1), float(y)}, Geom::Vec2{1.0f, 1.0f});
}

// Draws text whose first character starts at x so that character k starts
// at x + k x character width. A fixed-width font of that cell keeps a whole
// piece on the grid by itself; a character the font has no glyph for (a
// wide or combining character past its range) would not advance the pen,
// so it ends the piece and only takes its cell. With any other font each
// character is drawn at its own cell.
static void DrawOnGrid(CodeEdit::DrawContext& dc, StringView text, int32_t x, int32_t y, int32_t cellWidth, bool bold)
{
    const Image::Font* glyphs = dc.font->source;
    int32_t pieceStart = 0, pieceCell = 0, cell = 0;
    for (Utf8Iterator it = text.Utf8Begin(); !it.AtEnd(); it.Next(), cell++) {
        const bool hasGlyph = glyphs && glyphs->GetGlyph(it.codePoint);
        if (dc.gridFont && hasGlyph)
            continue;
        DrawPiece(dc, StringView(text.chars + pieceStart, it.byteOffset - pieceStart, 0), x + pieceCell * cellWidth, y,
                  bold);
        if (hasGlyph)
            DrawPiece(dc, StringView(text.chars + it.byteOffset, it.byteLength, 0), x + cell * cellWidth, y, bold);
        pieceStart = it.byteOffset + it.byteLength;
        pieceCell = cell + 1;
    }
    DrawPiece(dc, StringView(text.chars + pieceStart, text.length - pieceStart, 0), x + pieceCell * cellWidth, y, bold);
}

int32_t CodeEdit::DrawToken(DrawContext& dc, const char* text, int32_t length, int32_t visualColumn, int32_t line,
                            int32_t syntaxClass)
{
    const int32_t x = dc.x0 + visualColumn * charWidth, y = dc.y0 + line * lineHeight;
    if (x >= dc.textArea.x + dc.textArea.width)
        return 1;
    if (x + CharCount(text, length) * charWidth < dc.textArea.x)
        return -1;
    if (!dc.font || length <= 0)
        return 0;
    uint32_t color = dc.classColors[syntaxClass];
    StringView shown(text, length, 0);
    if (showWhitespace && length == 1 && (text[0] == ' ' || text[0] == '\t')) {
        const uint32_t level = (((color & 0xFF) ^ 64) + (((color >> 8) & 0xFF) ^ 64) + (((color >> 16) & 0xFF) ^ 64)) / 3;
        color = level | level << 8 | level << 16 | 0x60u << 24;
        shown = text[0] == ' ' ? StringView("\xc2\xb7", 2, 0) : StringView(">", 1, 0);
    } else if (text[length - 1] == '\t') {
        // A tab only takes room.
        shown.length--;
        if (shown.length == 0)
            return 0;
    }
    dc.font->SetColorRGBA8(color);
    DrawOnGrid(dc, shown, x, y, charWidth, (dc.classStyles[syntaxClass] & kSyntaxStyleBold) != 0);
    return 0;
}

static int32_t BracketPartner(int32_t code)
{
    switch (code) {
    case '(': return ')';
    case ')': return '(';
    case '[': return ']';
    case ']': return '[';
    case '{': return '}';
    case '}': return '{';
    default: return 0;
    }
}

static int32_t FindGlyph(const Array<CodeGlyphHit>& hits, int32_t line, int32_t column)
{
    for (int32_t i = 0; i < hits.Count(); i++)
        if (hits[i].line == line && hits[i].column == column && hits[i].code >= 0)
            return i;
    return -1;
}

// The partner of the bracket at index among the drawn glyphs, or -1.
static int32_t FindPartner(const Array<CodeGlyphHit>& hits, int32_t index)
{
    const int32_t own = hits[index].punctCode, partner = BracketPartner(own);
    const int32_t step = (own == '(' || own == '[' || own == '{') ? 1 : -1;
    int32_t depth = 0;
    for (int32_t i = index; i >= 0 && i < hits.Count(); i += step) {
        if (hits[i].punctCode == own)
            depth++;
        else if (hits[i].punctCode == partner && --depth == 0)
            return i;
    }
    return -1;
}

// Step 8: the bracket at (or before) the cursor and its partner, in red, bold.
void CodeEdit::DrawBrackets(DrawContext& dc)
{
    if (!dc.font)
        return;
    int32_t index = FindGlyph(glyphHits, cursor.line, cursor.column);
    if (index < 0 || glyphHits[index].punctCode < 0)
        index = FindGlyph(glyphHits, cursor.line, cursor.column - 1);
    if (index < 0 || BracketPartner(glyphHits[index].punctCode) == 0)
        return;
    const int32_t pair[2] = {index, FindPartner(glyphHits, index)};
    dc.font->SetColorRGBA8(Packed(kBracketMatch));
    for (int32_t at : pair) {
        if (at < 0)
            continue;
        char glyph[2] = {char(glyphHits[at].code), 0};
        const float x = float(dc.screen.x + glyphHits[at].x), y = float(dc.screen.y + glyphHits[at].y);
        dc.font->DrawText(dc.cb, StringView(glyph, 1, 0), Geom::Vec2{x, y}, Geom::Vec2{1.0f, 1.0f});
        dc.font->DrawText(dc.cb, StringView(glyph, 1, 0), Geom::Vec2{x + 1.0f, y}, Geom::Vec2{1.0f, 1.0f});
    }
}

// Step 9: each shown marker's message in a box on its own line, after the
// line's text, so that it covers no code.
void CodeEdit::DrawMarkerMessages(DrawContext& dc)
{
    for (int32_t index : dc.shownMarkers) {
        const CodeMarker& marker = markers[index];
        const int32_t column = ColumnToVisual(marker.line, lines[marker.line].text.CharCount()) + kMessageGap;
        const int32_t x = dc.x0 + column * charWidth, y = dc.y0 + marker.line * lineHeight;
        const int32_t width = marker.text.CharCount() * charWidth;
        const Image::Rect box{x - 1, y - 1, width + 2, lineHeight + 2};
        dc.gui->BindGuiProgram(dc.cb);
        FillRect(dc.cb, box, Packed(MarkerColor(dc, marker)));
        DrawRectOutline(dc.cb, box, Packed(kMessageOutline));
        if (dc.font) {
            dc.font->SetColorRGBA8(Packed(kMessageText));
            dc.font->DrawText(dc.cb, marker.text, Geom::Vec2{float(x), float(y)}, Geom::Vec2{1.0f, 1.0f});
        }
    }
}

// Step 10: a white bar that inverts what it covers.
void CodeEdit::DrawCursor(DrawContext& dc)
{
    if (!cursorVisible)
        return;
    const int32_t extent = cursor.blockExtent;
    const int32_t topLine = extent < 0 ? cursor.line + extent : cursor.line;
    const int32_t height = lineHeight * ((extent < 0 ? -extent : extent) + 1);
    int32_t width = 1;
    if (IsOverwrite() && !HasSelection() && cursor.line >= 0 && cursor.line < lines.Count() &&
        cursor.column < lines[cursor.line].text.CharCount())
        width = charWidth;
    const int32_t x = dc.x0 + ColumnToVisual(cursor.line, cursor.column) * charWidth;
    dc.gui->BindGuiProgram(dc.cb);
    dc.cb->SetBlendMode(kBlendInvert);
    FillRect(dc.cb, Image::Rect{x, dc.y0 + topLine * lineHeight, width, height}, Packed(kCursorColor));
    dc.cb->SetBlendMode(kBlendAlpha);
}

CodePosition CodeEdit::PositionAt(int32_t x, int32_t y) const
{
    if (glyphHits.Count() == 0)
        return cursor;
    int32_t best = -1;
    int64_t bestDistance = 0;
    for (int32_t i = 0; i < glyphHits.Count(); i++) {
        const CodeGlyphHit& h = glyphHits[i];
        const int64_t dx = x < h.x ? h.x - x : (x >= h.x + h.width ? x - (h.x + h.width - 1) : 0);
        const int64_t dy = y < h.y ? h.y - y : (y >= h.y + h.height ? y - (h.y + h.height - 1) : 0);
        const int64_t distance = dx * dx + dy * dy;
        if (best < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
            if (distance == 0)
                break;
        }
    }
    const CodeGlyphHit& hit = glyphHits[best];
    CodePosition at;
    at.line = hit.line;
    at.column = hit.column;
    // The cell after a line's end is as wide as the widget; its right half
    // must not name a column past the line.
    if (hit.code >= 0 && x >= hit.x + hit.width / 2)
        at.column++;
    at.visualColumn = ColumnToVisual(at.line, at.column);
    return at;
}
