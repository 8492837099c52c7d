// The code editor on a device-less command buffer: what one draw records
// (quads with their colours, blend modes and clip rectangles, read back from
// the command stream and the staged vertices), the glyph cells the mouse
// uses, mouse and focus input through the GUI context, and the debugger
// annotations.
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/CodeEdit/CodeEditUndo.h"
#include "Gui/CodeEdit/CodeLanguages.h"
#include "Gui/CodeEdit/CodeText.h"
#include "Gui/ScrollBar.h"
#include "Render/BlendMode.h"
#include "Render/Font.h"
#include "tests/Gui/GuiHarness.h"
#include "tests/Gui/SkinFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace {

String S(const char* text) { return String::StringFromCStr(text); }

// One drawn quad: its box, colour (bytes R, G, B, A), whether it is
// textured (a glyph), and the blend mode and clip in force.
struct DrawnQuad {
    float x0, y0, x1, y1;
    float u0, v0; // smallest texture coordinates: a glyph's place in its page
    uint32_t color;
    bool textured;
    int32_t blendMode; // -1 when the factors match no mode
    Image::Rect clip;
};

int32_t BlendModeOf(uint32_t source, uint32_t destination)
{
    for (int32_t mode = 0; mode < 16; mode++) {
        const BlendPair* pair = GetBlendMode(mode);
        if (pair && uint32_t(pair->source) == source && uint32_t(pair->destination) == destination)
            return mode;
    }
    return -1;
}

// Walks the recorded commands: blend and scissor changes, and every indexed
// triangle draw read as quads of six indices.
std::vector<DrawnQuad> DrawnQuads(const CommandBufferBase& cb)
{
    static const int8_t kWords[kCommandCount] = {
        1, 1, 3, 1, 1, 1, 1, 0, 2, 2, 1, 1, 4, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3,
        3, 3, 4, -1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 4, 2, 4, 4, 0, 2, 1, 2, 1, 3,
    };
    std::vector<DrawnQuad> quads;
    int32_t blend = -1;
    Image::Rect clip{0, 0, 0, 0};
    const uint32_t* w = cb.commands.Data();
    for (int32_t at = 0; at < cb.commands.Count();) {
        const uint32_t code = w[at];
        int32_t length = kWords[code];
        if (length < 0)
            length = 2 + 2 * int32_t(w[at + 2]);
        const uint32_t* o = w + at + 1;
        if (code == kCmdSetBlendFunc)
            blend = BlendModeOf(o[0], o[1]);
        else if (code == kCmdSetScissor)
            clip = cb.rects.KeyAt(int32_t(o[0]));
        else if (code == kCmdDrawIndexed && o[0] == kCmdTriangles) {
            for (uint32_t i = o[1]; i + 6 <= o[1] + o[2]; i += 6) {
                uint16_t first = cb.indexStaging[int32_t(i)];
                for (int32_t k = 1; k < 6; k++)
                    first = std::min(first, cb.indexStaging[int32_t(i) + k]);
                DrawnQuad q{1e9f, 1e9f, -1e9f, -1e9f, 1e9f, 1e9f, 0, false, blend, clip};
                for (int32_t k = 0; k < 4; k++) {
                    CommandVertex v = StagedVertex(cb, first + k);
                    q.x0 = std::min(q.x0, v.x);
                    q.y0 = std::min(q.y0, v.y);
                    q.x1 = std::max(q.x1, v.x);
                    q.y1 = std::max(q.y1, v.y);
                    q.u0 = std::min(q.u0, v.u);
                    q.v0 = std::min(q.v0, v.v);
                    q.textured = q.textured || v.u != 0.0f || v.v != 0.0f;
                    if (k == 0)
                        q.color = v.color;
                }
                quads.push_back(q);
            }
        }
        at += 1 + length;
    }
    return quads;
}

// 0xAARRGGBB as the bytes R, G, B, A.
uint32_t Rgba(uint32_t argb) { return (argb & 0xFF00FF00u) | ((argb >> 16) & 0xFF) | ((argb & 0xFF) << 16); }

std::vector<DrawnQuad> WithColor(const std::vector<DrawnQuad>& quads, uint32_t argb, bool textured)
{
    std::vector<DrawnQuad> out;
    for (const DrawnQuad& q : quads)
        if (q.color == Rgba(argb) && q.textured == textured)
            out.push_back(q);
    return out;
}

} // namespace

// A skin whose only entry is the edit font, so the editor draws its plain
// frame with 2-pixel insets.
class CodeEditView : public GuiHarness {
protected:
    // The shipped font the skin gives the edit-box element.
    virtual const char* EditFont() const { return "sexy16.fnt"; }
    void SetUp() override
    {
        GuiHarness::SetUp();
        std::ifstream in(std::string(TEST_DATA_DIR) + "/../../data/gui/Skin.default/Fonts/" + EditFont(),
                         std::ios::binary);
        folder.AddFile(EditFont(), std::string(std::istreambuf_iterator<char>(in), {}));
        folder.AddFile("Skin.txt", "font edit { source \"" + std::string(EditFont()) +
                                       "\" color 0xFF000000 }\natlas 256\n");
        ASSERT_TRUE(gui->LoadSkin(folder.SkinPath()));
        edit = new CodeEdit();
        edit->rect = Image::Rect{10, 20, 300, 200};
        gui->GetRoot()->AddChild(edit.Get(), 0.0f, -1);
        Restart();
    }
    void TearDown() override
    {
        edit = nullptr;
        GuiHarness::TearDown();
    }
    std::vector<DrawnQuad> DrawNow()
    {
        Restart();
        edit->Draw(cb.Get());
        return DrawnQuads(*cb);
    }
    // Screen position of a character cell (after a draw stored the metrics).
    int32_t CellX(int32_t line, int32_t column)
    {
        CodeTextLayout layout;
        edit->GetTextLayout(layout, false);
        return edit->rect.x + layout.originX + edit->ColumnToVisual(line, column) * edit->GetCharWidth();
    }
    int32_t CellY(int32_t line)
    {
        CodeTextLayout layout;
        edit->GetTextLayout(layout, false);
        return edit->rect.y + layout.originY + line * edit->GetLineHeight();
    }
    // Widget-local point in the middle of the left half of a cell.
    void MouseToCell(int32_t line, int32_t column, bool rightHalf = false)
    {
        const int32_t cw = edit->GetCharWidth();
        Send(MousePosition(CellX(line, column) + (rightHalf ? cw - 1 : 1), CellY(line) + edit->GetLineHeight() / 2));
    }
    void Press() { Send(MouseButton(1, true)); }
    void Release() { Send(MouseButton(1, false)); }

    SkinFolder folder;
    RefPtr<CodeEdit> edit;
};

TEST_F(CodeEditView, MetricsComeFromTheEditFont)
{
    edit->SetText(S("abc"));
    DrawNow();
    Font* font = gui->GetFont(S("edit"));
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(edit->GetCharWidth(), font->MeasureText("W", 1.0f, -1));
    EXPECT_EQ(edit->GetLineHeight(), std::max(1, font->GetHeight()));
    EXPECT_EQ(edit->GetVisibleLineCount(), (200 - 4) / edit->GetLineHeight());
}

TEST_F(CodeEditView, FrameGutterMarginAndClip)
{
    edit->SetText(S("one\ntwo"));
    std::vector<DrawnQuad> quads = DrawNow();
    const int32_t cw = edit->GetCharWidth();
    CodeTextLayout layout;
    edit->GetTextLayout(layout, false);
    EXPECT_EQ(layout.gutterWidth, 5 * cw);
    // Background inside a one-pixel border of the GUI's colours.
    ASSERT_FALSE(quads.empty());
    EXPECT_EQ(quads[0].x0, 11.0f);
    EXPECT_EQ(quads[0].y0, 21.0f);
    EXPECT_EQ(quads[0].x1, 309.0f);
    EXPECT_EQ(quads[0].color, gui->styles.codeEdit.colors[16]);
    // The gutter separator, over the widget's height.
    std::vector<DrawnQuad> grey = WithColor(quads, 0x80808080u, false);
    ASSERT_EQ(grey.size(), 1u);
    EXPECT_EQ(grey[0].x0, float(10 + 2 + 5 * cw - cw / 2));
    EXPECT_EQ(grey[0].x1 - grey[0].x0, 1.0f);
    EXPECT_EQ(grey[0].y1 - grey[0].y0, 200.0f);
    // The right margin at column 79.
    std::vector<DrawnQuad> margin = WithColor(quads, 0x20808080u, false);
    ASSERT_EQ(margin.size(), 1u);
    EXPECT_EQ(margin[0].x0, float(CellX(0, 0) + 79 * cw));
    // Text is clipped to the area right of the gutter, inside the insets.
    const Image::Rect area{10 + 2 + 5 * cw, 22, 300 - 4 - 5 * cw, 196};
    bool clippedText = false;
    for (const DrawnQuad& q : quads)
        if (q.textured && q.color != Rgba(0x80808080u)) {
            EXPECT_EQ(q.clip.x, area.x);
            EXPECT_EQ(q.clip.y, area.y);
            EXPECT_EQ(q.clip.width, area.width);
            EXPECT_EQ(q.clip.height, area.height);
            clippedText = true;
        }
    EXPECT_TRUE(clippedText);
}

TEST_F(CodeEditView, LineNumbersAreRightAlignedOverThreeDigits)
{
    std::string text;
    for (int32_t i = 1; i < 2000; i++)
        text += "x\n";
    edit->SetText(S(text.c_str()));
    const int32_t cw = (DrawNow(), edit->GetCharWidth());
    auto numberLeft = [&](int32_t number) {
        edit->SetScroll(0, (number - 1) * edit->GetLineHeight());
        std::vector<DrawnQuad> glyphs = WithColor(DrawNow(), 0x80808080u, true);
        float left = 1e9f;
        for (const DrawnQuad& q : glyphs)
            if (q.y0 >= CellY(number - 1) && q.y0 < CellY(number - 1) + edit->GetLineHeight())
                left = std::min(left, q.x0);
        return left;
    };
    // Numbers that begin with the same digit start 0, 1 or 2 widths apart.
    const float at1 = numberLeft(1), at11 = numberLeft(11), at101 = numberLeft(101), at1001 = numberLeft(1001);
    EXPECT_EQ(at1, at101 + 2 * cw);
    EXPECT_EQ(at11, at101 + cw);
    EXPECT_EQ(at1001, at101);
}

TEST_F(CodeEditView, GutterMarksAndMarkersInTheirColours)
{
    edit->SetText(S("a\nb\nc\nd\ne"));
    edit->ToggleBreakpoint(1);
    edit->ToggleBreakpoint(3);
    edit->SetBreakpointValid(3, false);
    edit->SetCurrentLine(2);
    edit->AddMarker(4, 1, S("bad"), -1);
    edit->AddMarker(5, 1, S("odd"), 7);
    std::vector<DrawnQuad> quads = DrawNow();
    const int32_t cw = edit->GetCharWidth(), lh = edit->GetLineHeight();
    // The GUI's selection colour is light: the lighter red and blue.
    const uint32_t red = 0xFFC00000u, blue = 0xFF0000C0u;
    std::vector<DrawnQuad> filled = WithColor(quads, red, false);
    // Solid breakpoint on line 1: one inside fill of the mark's size.
    auto hasBox = [&](const std::vector<DrawnQuad>& list, float x, float y, float w, float h) {
        return std::any_of(list.begin(), list.end(), [&](const DrawnQuad& q) {
            return q.x0 == x && q.y0 == y && q.x1 - q.x0 == w && q.y1 - q.y0 == h;
        });
    };
    const float gutterLeft = float(10 + 2), markWidth = float(5 * cw - 1 - cw / 2);
    EXPECT_TRUE(hasBox(filled, gutterLeft + 1, float(CellY(0) + 2), markWidth - 2, float(lh - 4)));
    // The rejected breakpoint on line 3 is hollow: no inside fill.
    EXPECT_FALSE(hasBox(filled, gutterLeft + 1, float(CellY(2) + 2), markWidth - 2, float(lh - 4)));
    EXPECT_TRUE(hasBox(filled, gutterLeft + 1, float(CellY(2) + 1), markWidth - 2, 1.0f)) << "its top edge";
    // The debugger's line, two pixels smaller, in yellow.
    EXPECT_TRUE(hasBox(WithColor(quads, 0xFFFFFF00u, false), gutterLeft + 3, float(CellY(1) + 4), markWidth - 6,
                       float(lh - 8)));
    // The error tints its line, so its text stays readable; its message box
    // sits on the same line two cells after the text ("d", so at column 3),
    // outlined, covering no code.
    const float lineWidth = float(300 - 4 - (edit->GetScrollBar()->flags & kWidgetVisible ? 16 : 0));
    EXPECT_TRUE(hasBox(WithColor(quads, 0x40C00000u, false), gutterLeft, float(CellY(3)), lineWidth, float(lh)));
    EXPECT_FALSE(hasBox(filled, gutterLeft, float(CellY(3)), lineWidth, float(lh))) << "no solid line";
    EXPECT_TRUE(hasBox(filled, float(CellX(3, 3) - 1), float(CellY(3) - 1), float(3 * cw + 2), float(lh + 2)));
    EXPECT_FALSE(WithColor(quads, 0xFF000000u, false).empty());
    EXPECT_FALSE(WithColor(quads, 0xFFFFFFFFu, true).empty()) << "message text";
    EXPECT_TRUE(hasBox(WithColor(quads, blue, false), float(CellX(4, 3) - 1), float(CellY(4) - 1), float(3 * cw + 2),
                       float(lh + 2)));

    // A dark selection colour picks the darker pair.
    SyntaxTheme dark;
    dark.InitBuiltin(0);
    dark.SetArgb(kThemeSelBg, 0xFF202020u);
    edit->SetTheme(dark);
    quads = DrawNow();
    EXPECT_FALSE(WithColor(quads, 0xFF800000u, false).empty());
    EXPECT_FALSE(WithColor(quads, 0xFF000080u, false).empty());
    EXPECT_TRUE(WithColor(quads, red, false).empty());
}

TEST_F(CodeEditView, CursorInvertsAndRestoresBlending)
{
    edit->SetText(S("alpha\nbeta\ngamma"));
    edit->SetFocus();
    edit->cursor.column = 2;
    edit->cursor.line = 1;
    edit->ClampCursor(false);
    std::vector<DrawnQuad> quads = DrawNow();
    const int32_t lh = edit->GetLineHeight();
    std::vector<DrawnQuad> inverted;
    for (const DrawnQuad& q : quads)
        if (q.blendMode == 8)
            inverted.push_back(q);
    ASSERT_EQ(inverted.size(), 1u);
    EXPECT_EQ(inverted[0].color, 0xFFFFFFFFu);
    EXPECT_EQ(inverted[0].x0, float(CellX(1, 2)));
    EXPECT_EQ(inverted[0].x1 - inverted[0].x0, 1.0f);
    EXPECT_EQ(inverted[0].y0, float(CellY(1)));
    EXPECT_EQ(inverted[0].y1 - inverted[0].y0, float(lh));
    // The last blend change of the frame restores ordinary blending.
    const BlendPair* alpha = GetBlendMode(1);
    bool restored = false;
    for (int32_t at = 0; at + 4 < cb->commands.Count(); at++)
        if (cb->commands[at] == kCmdSetBlendFunc)
            restored = cb->commands[at + 1] == uint32_t(alpha->source) && cb->commands[at + 2] == uint32_t(alpha->destination);
    EXPECT_TRUE(restored);

    // A column cursor reaching up two lines covers three, from the top one.
    edit->cursor.blockExtent = -1;
    edit->cursor.line = 2;
    quads = DrawNow();
    for (const DrawnQuad& q : quads)
        if (q.blendMode == 8) {
            EXPECT_EQ(q.y0, float(CellY(1)));
            EXPECT_EQ(q.y1 - q.y0, float(2 * lh));
        }
    // Hidden by the blink phase: nothing inverted.
    edit->ClearFocus();
    quads = DrawNow();
    EXPECT_TRUE(std::none_of(quads.begin(), quads.end(), [](const DrawnQuad& q) { return q.blendMode == 8; }));
}

TEST_F(CodeEditView, SelectionTrailingBlanksAndCurrentLine)
{
    SyntaxTheme theme;
    theme.InitBuiltin(0);
    theme.SetArgb(kThemeSelBg, 0xFF3050A0u);
    theme.SetArgb(kThemeLineBg, 0xFF101020u);
    edit->SetTheme(theme);
    edit->SetText(S("ab  \ncd\t\nef  "));
    edit->selectionStart.column = 1;
    edit->selectionStart.line = 0;
    edit->selectionEnd.column = 1;
    edit->selectionEnd.line = 1;
    edit->cursor.line = 2;
    std::vector<DrawnQuad> quads = DrawNow();
    const int32_t cw = edit->GetCharWidth(), lh = edit->GetLineHeight();
    std::vector<DrawnQuad> selected = WithColor(quads, 0xFF3050A0u, false);
    ASSERT_EQ(selected.size(), 2u);
    // The first line from column 1 to one past its end, the second up to column 1.
    EXPECT_EQ(selected[0].x0, float(CellX(0, 1)));
    EXPECT_EQ(selected[0].x1, float(CellX(0, 4) + cw));
    EXPECT_EQ(selected[1].x0, float(CellX(1, 0)));
    EXPECT_EQ(selected[1].x1, float(CellX(1, 1)));
    // Trailing blanks warn on every line but the cursor's.
    std::vector<DrawnQuad> trailing = WithColor(quads, 0x80FF0000u, false);
    ASSERT_EQ(trailing.size(), 2u);
    EXPECT_EQ(trailing[0].x0, float(CellX(0, 2)));
    EXPECT_EQ(trailing[1].x0, float(CellX(1, 2)));
    EXPECT_EQ(trailing[1].x1, float(CellX(1, 3))) << "the tab reaches the next stop";
    // The cursor's line gets the line colour across the text area.
    std::vector<DrawnQuad> current = WithColor(quads, 0xFF101020u, false);
    ASSERT_EQ(current.size(), 1u);
    EXPECT_EQ(current[0].y0, float(CellY(2)));
    EXPECT_EQ(current[0].y1 - current[0].y0, float(lh));

    // A zero-width selection with the mode byte is half a character wide.
    edit->selectionEnd = edit->selectionStart;
    edit->selectionMode = 1;
    selected = WithColor(DrawNow(), 0xFF3050A0u, false);
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].x1 - selected[0].x0, float(cw / 2));
}

TEST_F(CodeEditView, IndentGuidesOnTabStopsThroughBlankLines)
{
    edit->SetText(S("\t\tx\n\n\t// c\ny"));
    std::vector<DrawnQuad> guides = WithColor(DrawNow(), 0x40808080u, false);
    const int32_t cw = edit->GetCharWidth(), lh = edit->GetLineHeight();
    ASSERT_GT(lh, 3);
    // Column 4 of line 0, carried through blank line 1; two dashes each.
    std::vector<float> tops;
    for (const DrawnQuad& q : guides) {
        EXPECT_EQ(q.x0, float(CellX(0, 0) + 4 * cw + cw / 2));
        tops.push_back(q.y0);
    }
    ASSERT_EQ(tops.size(), 4u);
    EXPECT_EQ(tops[0], float(CellY(0) + lh / 8));
    EXPECT_EQ(tops[1], float(CellY(0) + lh * 5 / 8));
    EXPECT_EQ(tops[2], float(CellY(1) + lh / 8));
}

TEST_F(CodeEditView, GlyphCellsAndPositionAt)
{
    edit->SetText(S("a\tb\n"));
    EXPECT_EQ(edit->PositionAt(50, 50).line, edit->cursor.line) << "nothing drawn yet: the cursor";
    DrawNow();
    const Array<CodeGlyphHit>& hits = edit->GetGlyphHits();
    // Three characters and an end cell on line 0; only the end cell on line 1.
    ASSERT_EQ(hits.Count(), 5);
    const int32_t cw = edit->GetCharWidth();
    EXPECT_EQ(hits[1].width, 3 * cw) << "the tab spans to the next stop";
    EXPECT_EQ(hits[1].code, '\t');
    EXPECT_EQ(hits[3].column, 3);
    EXPECT_EQ(hits[3].code, -1);
    EXPECT_EQ(hits[3].width, 300);
    EXPECT_EQ(hits[4].line, 1);
    EXPECT_EQ(hits[4].column, 0);
    struct Case { int32_t x, y; int32_t column, line; };
    const int32_t top = hits[0].y, left = hits[0].x, lh = edit->GetLineHeight();
    for (const Case& c : { Case{left + 1, top + 1, 0, 0}, {left + cw - 1, top + 1, 1, 0},
                           {left + 4 * cw + 1, top + 1, 2, 0}, {left + 5 * cw - 1, top + 1, 3, 0},
                           {left + 2 * cw + 1, top + 1, 1, 0}, {280, top + 2, 3, 0},
                           {left + 2, top + lh + 1, 0, 1}, {left + 1, 190, 0, 1}, {0, top + 1, 0, 0} }) {
        CodePosition at = edit->PositionAt(c.x, c.y);
        EXPECT_EQ(at.column, c.column) << c.x << "," << c.y;
        EXPECT_EQ(at.line, c.line) << c.x << "," << c.y;
    }
}

TEST_F(CodeEditView, BracketMatchingOnlyOnPunctuation)
{
    edit->SetHighlighter(new CodeHighlighter());
    struct Case { const char* text; int32_t column; size_t redGlyphs; };
    // Each matched bracket is drawn twice, one pixel apart.
    for (const Case& c : { Case{"f(a[1]);", 2, 4}, {"f(a[1]);", 1, 4}, {"f(a[1]);", 6, 4}, {"f(a[1;", 2, 2},
                           {"s = \"(\";", 6, 0}, {"x + y", 2, 0} }) {
        edit->SetText(S(c.text));
        edit->cursor.column = c.column;
        std::vector<DrawnQuad> red = WithColor(DrawNow(), 0xFFFF0000u, true);
        EXPECT_EQ(red.size(), c.redGlyphs) << c.text << " at " << c.column;
    }
}

TEST_F(CodeEditView, WhitespaceMarksAndBoldRuns)
{
    edit->SetText(S("a b\tc"));
    const size_t plain = WithColor(DrawNow(), 0xFF000000u, true).size();
    edit->SetShowWhitespace(true);
    std::vector<DrawnQuad> quads = DrawNow();
    // Black text: grey level ((0^64) * 3) / 3 = 64, alpha 0x60.
    std::vector<DrawnQuad> marks = WithColor(quads, 0x60404040u, true);
    EXPECT_EQ(marks.size(), 2u) << "a dot and an arrow";
    EXPECT_EQ(WithColor(quads, 0xFF000000u, true).size(), plain);

    SyntaxTheme theme;
    theme.InitBuiltin(0);
    theme.SetArgb(kSyntaxDefault, 0xFF102030u);
    theme.styles[kSyntaxDefault] = kSyntaxStyleBold;
    edit->SetTheme(theme);
    edit->SetShowWhitespace(false);
    std::vector<DrawnQuad> bold = WithColor(DrawNow(), 0xFF102030u, true);
    EXPECT_EQ(bold.size(), 2 * plain);
}

TEST_F(CodeEditView, ClickDragAndDoubleClick)
{
    edit->SetText(S("first line\nsecond word here\nthird"));
    DrawNow();
    int32_t buttons = 0;
    edit->OnMouseButtonEvent = Delegate<void(CodeEdit*, int32_t)>::FromLambda([&](CodeEdit*, int32_t b) { buttons += b; });
    // A press places the cursor; the right half of a cell means the column after it.
    MouseToCell(1, 3);
    Press();
    Release();
    EXPECT_EQ(edit->cursor.line, 1);
    EXPECT_EQ(edit->cursor.column, 3);
    EXPECT_EQ(buttons, 1);
    edit->OnUpdate(0.6f);
    MouseToCell(1, 3, true);
    Press();
    EXPECT_EQ(edit->cursor.column, 4);
    // Dragging upward: the start is the mouse, the end the anchor.
    MouseToCell(0, 2);
    EXPECT_EQ(edit->selectionStart.line, 0);
    EXPECT_EQ(edit->selectionStart.column, 2);
    EXPECT_EQ(edit->selectionEnd.line, 1);
    EXPECT_EQ(edit->selectionEnd.column, 4);
    EXPECT_EQ(edit->cursor.line, 0);
    // Back to the anchor: an empty selection there.
    MouseToCell(1, 3, true);
    EXPECT_FALSE(edit->HasSelection());
    Release();
    // After release, moves no longer select.
    MouseToCell(2, 1);
    EXPECT_FALSE(edit->HasSelection());
    edit->OnUpdate(0.6f);

    // Double click at one place selects the word; a click elsewhere resets.
    MouseToCell(1, 8);
    Press(); Release();
    edit->OnUpdate(0.1f);
    Press(); Release();
    ASSERT_TRUE(edit->HasSelection());
    EXPECT_EQ(edit->selectionStart.column, 7);
    EXPECT_EQ(edit->selectionEnd.column, 11);
    edit->OnUpdate(0.1f);
    MouseToCell(0, 1);
    Press(); Release();
    EXPECT_FALSE(edit->HasSelection()) << "a click clears the selection";
    edit->OnUpdate(0.05f);
    Press(); Release();
    EXPECT_FALSE(edit->HasSelection()) << "the differing click reset the timer";
    edit->OnUpdate(0.05f);
    Press(); Release();
    EXPECT_TRUE(edit->HasSelection()) << "a new pair selects";

    // Other buttons report presses only.
    Send(MouseButton(3, true));
    Send(MouseButton(3, false));
    EXPECT_EQ(buttons, 1 + 1 + 1 + 1 + 1 + 1 + 1 + 3);
}

TEST_F(CodeEditView, WheelScrollsAndClamps)
{
    std::string text;
    for (int32_t i = 0; i < 50; i++)
        text += "line\n";
    edit->SetText(S(text.c_str()));
    DrawNow();
    const int32_t lh = edit->GetLineHeight(), cw = edit->GetCharWidth();
    Send(MousePosition(100, 100));
    Send(MouseWheel(-1.0f));
    EXPECT_EQ(edit->GetScrollY(), 3 * lh);
    EXPECT_EQ(edit->GetScrollBar()->value, double(3 * lh));
    Send(MouseWheel(2.0f));
    EXPECT_EQ(edit->GetScrollY(), 0);
    Send(MouseWheel(-100.0f));
    EXPECT_EQ(edit->GetScrollY(), 50 * lh) << "the last line's top";
    Send(MouseWheel(0.5f));
    EXPECT_EQ(edit->GetScrollY(), 50 * lh - (3 * lh + 1) / 2);
    PressKey(1);
    Send(MouseWheel(-1.0f));
    EXPECT_EQ(edit->GetScrollX(), 6 * cw);
    Send(MouseWheel(3.0f));
    EXPECT_EQ(edit->GetScrollX(), 0);
    ReleaseKey(1);

    // A document that fits (the bar hidden) still stops at its last line's top.
    edit->SetText(S("a\nb\nc\nd\ne\nf\ng\nh\ni\nj"));
    ASSERT_FALSE(edit->GetScrollBar()->flags & kWidgetVisible);
    Send(MouseWheel(-5.0f));
    EXPECT_EQ(edit->GetScrollY(), 9 * lh);
    EXPECT_EQ(edit->GetScrollBar()->value, double(9 * lh));
}

TEST_F(CodeEditView, MovesReportAndHoverFires)
{
    edit->SetText(S("hover here"));
    DrawNow();
    std::vector<std::string> events;
    edit->OnMouseMoveEvent =
        Delegate<void(CodeEdit*, int32_t, int32_t)>::FromLambda([&](CodeEdit*, int32_t x, int32_t y) {
            events.push_back("move " + std::to_string(x) + " " + std::to_string(y));
        });
    edit->OnHover = Delegate<void(CodeEdit*, int32_t, int32_t)>::FromLambda([&](CodeEdit*, int32_t column, int32_t line) {
        events.push_back("hover " + std::to_string(column) + " " + std::to_string(line));
    });
    MouseToCell(0, 6);
    edit->OnMouseMove(0, 0);
    edit->OnUpdate(0.02f);
    EXPECT_EQ(events.size(), 1u);
    edit->OnUpdate(0.02f);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], "hover 7 1");
    edit->OnUpdate(1.0f);
    EXPECT_EQ(events.size(), 2u) << "the timer went idle";
}

TEST_F(CodeEditView, FocusShowsCursorAndClosesTypingGroup)
{
    edit->SetText(S("abc"));
    edit->SetFocus();
    EXPECT_TRUE(edit->IsCursorShown());
    edit->OpenTypingGroup();
    edit->Add(new InsertTextUndo(edit->cursor, S("x")));
    edit->ClearFocus();
    EXPECT_FALSE(edit->IsCursorShown());
    // Typing, a click, typing again: two undo steps.
    edit->SetFocus();
    DrawNow();
    edit->OpenTypingGroup();
    edit->Add(new InsertTextUndo(edit->cursor, S("y")));
    MouseToCell(0, 0);
    Press(); Release();
    edit->OpenTypingGroup();
    edit->Add(new InsertTextUndo(edit->cursor, S("z")));
    edit->CloseTypingGroup();
    EXPECT_EQ(std::string(edit->GetLine(0).CStr()), "zxyabc");
    edit->Undo();
    EXPECT_EQ(std::string(edit->GetLine(0).CStr()), "xyabc");
    edit->Undo();
    EXPECT_EQ(std::string(edit->GetLine(0).CStr()), "xabc");

    edit->ClearFocus();
    edit->flags |= kWidgetReadOnly;
    edit->SetFocus();
    EXPECT_FALSE(edit->IsCursorShown()) << "read-only shows no cursor on focus";
}

TEST(CodeEditMarkers, Breakpoints)
{
    RefPtr<CodeEdit> edit = new CodeEdit();
    edit->SetText(S("1\n2\n3\n4\n5\n6\n7\n8\n9\n10"));
    for (int32_t line : {0, 11, -3})
        EXPECT_FALSE(edit->ToggleBreakpoint(line)) << line;
    EXPECT_EQ(edit->GetBreakpoints().Count(), 0);
    for (int32_t line : {9, 3, 5})
        EXPECT_TRUE(edit->ToggleBreakpoint(line));
    const Array<int32_t>& stored = edit->GetBreakpoints();
    ASSERT_EQ(stored.Count(), 3);
    EXPECT_EQ(stored[0], 2);
    EXPECT_EQ(stored[1], 4);
    EXPECT_EQ(stored[2], 8);
    edit->SetBreakpointValid(5, false);
    EXPECT_TRUE(edit->IsBreakpointInvalid(4));
    EXPECT_FALSE(edit->ToggleBreakpoint(5));
    EXPECT_FALSE(edit->HasBreakpoint(4));
    EXPECT_FALSE(edit->IsBreakpointInvalid(4)) << "toggling off drops the invalid mark";
    EXPECT_TRUE(edit->ToggleBreakpoint(5));
    EXPECT_FALSE(edit->IsBreakpointInvalid(4));
    // Many invalid marks removed again shrink the set.
    for (int32_t line = 1; line <= 10; line++)
        edit->SetBreakpointValid(line, false);
    for (int32_t line = 1; line <= 10; line++)
        edit->SetBreakpointValid(line, true);
    EXPECT_FALSE(edit->IsBreakpointInvalid(0));
    edit->ClearBreakpoints();
    EXPECT_EQ(edit->GetBreakpoints().Count(), 0);
    edit->SetCurrentLine(4);
    EXPECT_EQ(edit->GetCurrentLine(), 4);
}

TEST(CodeEditMarkers, MarkerColumnsAndEditsClearThem)
{
    RefPtr<CodeEdit> edit = new CodeEdit();
    edit->SetText(S("\xc3\xa4" "bcd\n\tx"));
    struct Case { int32_t line, byteColumn; int32_t column, storedLine, visual; };
    for (const Case& c : { Case{1, 5, 3, 0, 3}, {1, 1, 0, 0, 0}, {1, 0, 0, 0, 0}, {2, 2, 1, 1, 4},
                           {7, 5, 4, 6, 4}, {-2, 3, 2, 0, 2} }) {
        edit->ClearMarkers();
        edit->AddMarker(c.line, c.byteColumn, S("m"), -1);
        ASSERT_EQ(edit->GetMarkerCount(), 1);
        CodeMarker m = edit->GetMarker(0);
        EXPECT_EQ(m.column, c.column) << c.line << ":" << c.byteColumn;
        EXPECT_EQ(m.line, c.storedLine) << c.line << ":" << c.byteColumn;
        EXPECT_EQ(m.visualColumn, c.visual) << c.line << ":" << c.byteColumn;
        EXPECT_EQ(m.kind, -1);
    }
    // A change of the document removes every marker.
    edit->AddMarker(2, 1, S("w"), 3);
    edit->AddMarker(1, 1, S("v"), 4);
    edit->SetLineEnding(kLineEndingCrLf);
    EXPECT_EQ(edit->GetMarkerCount(), 0);
    edit->AddMarker(2, 1, S("w"), 3);
    edit->TrimTrailingWhitespace();
    edit->SetText(S("new"));
    EXPECT_EQ(edit->GetMarkerCount(), 0);
}

TEST(CodeEditFileBytes, EncodeWaitsAndMatchesTheWriter)
{
    RefPtr<CodeEdit> edit = new CodeEdit();
    Array<uint8_t> bytes;
    for (uint8_t b : {0xFFu, 0xFEu, 0x61u, 0x00u, 0x0Du, 0x00u, 0x0Au, 0x00u, 0x62u, 0x00u})
        bytes.Add(b);
    edit->DecodeText(std::move(bytes));
    EXPECT_EQ(bytes.Count(), 0) << "the taking form empties the caller's bytes";
    EXPECT_EQ(edit->GetEncoding(), 3);
    EXPECT_EQ(edit->GetLineEnding(), 1);
    Array<uint8_t> encoded = edit->EncodeText();
    const uint8_t expected[] = {0xFF, 0xFE, 0x61, 0x00, 0x0D, 0x00, 0x0A, 0x00, 0x62, 0x00};
    ASSERT_EQ(encoded.Count(), int32_t(sizeof expected));
    for (int32_t i = 0; i < encoded.Count(); i++)
        EXPECT_EQ(encoded[i], expected[i]) << i;
}

// The editor on the shipped code font, the fixed-width font the default skin
// gives edit boxes.
class CodeEditGrid : public CodeEditView {
protected:
    const char* EditFont() const override { return "code16.fnt"; }
};

namespace {

// A glyph image by the texture coordinates of its top-left corner, as a
// drawn quad names it; the font's quad table holds them for each code,
// whether it draws from its own page or from the skin's atlas.
struct AtlasPlace {
    float u, v;
    bool operator==(const AtlasPlace&) const = default;
};

// The places the font's glyphs would take for the line, in order, each with
// the visual column of its character (tabs to stops of tab).
std::vector<std::pair<AtlasPlace, int32_t>> ExpectedGlyphs(const Font& font, const std::string& line, int32_t tab)
{
    std::vector<std::pair<AtlasPlace, int32_t>> out;
    int32_t visual = 0;
    for (Utf8Iterator it = Utf8Iterator::Begin(line.data(), line.data() + line.size()); !it.AtEnd(); it.Next()) {
        const Image::FontGlyph* g = font.source->GetGlyph(it.codePoint);
        if (g && g->page >= 0 && g->width > 0 && g->height > 0) {
            const FontQuadVertex& corner = font.quads[(it.codePoint - font.firstCode) * 4];
            out.push_back({AtlasPlace{corner.u, corner.v}, visual});
        }
        visual = it.codePoint == '\t' ? visual + tab - (visual + tab) % tab : visual + 1;
    }
    return out;
}

AtlasPlace PlaceOf(const DrawnQuad& q) { return AtlasPlace{q.u0, q.v0}; }

} // namespace

// Every glyph lies inside the cell of its visual column, x + column x the
// width of "W": all of printable ASCII, highlighted runs that start mid-line,
// and characters the font lacks (a wide CJK character, a combining accent)
// that take one column each without shifting what follows.
TEST_F(CodeEditGrid, EveryGlyphLiesInTheCellOfItsColumn)
{
    std::string ascii;
    for (char c = 32; c < 127; c++)
        ascii += c;
    struct Case { const char* name; std::string line; bool highlighted; };
    const Case cases[] = {
        {"printable ASCII", ascii, false},
        {"printable ASCII, highlighted", ascii, true},
        {"script", "class SlidingDoor : Actor { float openSpeed = 2.5; string s = \"door.wav\"; } // end", true},
        {"tabs, wide and combining", "a\tb\xe4\xb8\xad" "c\xcc\x81" "d\t\xc3\xa9x\t\tyz \xc3\x9f\xc2\xb1!", false},
        {"missing glyphs first and last", "\xe4\xb8\xad\xe4\xb8\xad" "ab\tc\xcc\x81", true},
    };
    edit->rect = Image::Rect{10, 20, 1000, 200};
    Font* font = gui->GetFont(S("edit"));
    ASSERT_NE(font, nullptr);
    ASSERT_TRUE(font->fixedWidth);
    const Image::Font& glyphs = *font->source;
    ASSERT_EQ(glyphs.GetPageCount(), 1);
    edit->SetTabSize(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        edit->SetHighlighter(c.highlighted ? new CodeHighlighter() : nullptr);
        edit->SetText(String::StringFromCStr(c.line.c_str()));
        std::vector<DrawnQuad> quads = DrawNow();
        const int32_t cw = edit->GetCharWidth(), lh = edit->GetLineHeight();
        ASSERT_EQ(cw, font->MeasureText("W", 1.0f, -1));
        const int32_t left = CellX(0, 0), top = CellY(0);
        std::vector<DrawnQuad> drawn;
        for (const DrawnQuad& q : quads)
            if (q.textured && q.color != Rgba(0x80808080u) && q.x0 >= float(left))
                drawn.push_back(q);
        std::vector<std::pair<AtlasPlace, int32_t>> expected = ExpectedGlyphs(*font, c.line, 3);
        ASSERT_EQ(drawn.size(), expected.size());
        for (size_t i = 0; i < drawn.size(); i++) {
            const DrawnQuad& q = drawn[i];
            const int32_t cell = left + expected[i].second * cw;
            EXPECT_TRUE(PlaceOf(q) == expected[i].first) << "glyph " << i << " is another character";
            EXPECT_GE(q.x0, float(cell)) << "glyph " << i << " at column " << expected[i].second;
            EXPECT_LE(q.x1, float(cell + cw)) << "glyph " << i << " at column " << expected[i].second;
            EXPECT_GE(q.y0, float(top));
            EXPECT_LE(q.y1, float(top + lh));
        }
    }
}
