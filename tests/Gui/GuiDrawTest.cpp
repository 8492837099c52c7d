// Skin drawing without OpenGL: element names and style defaults, skin
// textures, fonts and sounds, nine-slice frames (joined, hollow, tinted),
// rotated icons, icon alpha, and the screen rectangle primitives, read back
// from the command buffer's staged vertices.
#include "Gui/GuiContext.h"
#include "Gui/ScreenRect.h"
#include "Render/Font.h"
#include "tests/Gui/GuiHarness.h"
#include "tests/Gui/SkinFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

// Checks what the GUI draws by reading geometry back rather than comparing pixels. The skin
// fixture writes a small skin into a temporary folder, loads it into the harness's context and
// restarts, so that each test begins with nothing of its own staged. A test then draws through the
// context or the rectangle functions, and StagedQuads turns the vertices waiting in the command
// buffer into boxes, UVs and colours to compare. Quads are compared by index, so drawing order is
// part of what is checked. The draw call, texture and sound tests look at the recording device and
// audio instead.
static String S(const char* text) { return String::StringFromCStr(text); }

// One staged quad: its bounding box, the first vertex's UV and colour.
// Each test file reads back quads of its own shape: keep the type local.
namespace {
// The box is taken over all four vertices, so it also holds for a rotated quad, whose first vertex
// need not be its top left corner. The second UV pair comes from the third vertex.
struct Quad {
    float x0, y0, x1, y1;
    float u0, v0, u1, v1;
    uint32_t color;
};
}

// Reads the staged vertices four at a time, in drawing order. One to three vertices left over at
// the end are ignored, and an empty buffer gives an empty list.
static std::vector<Quad> StagedQuads(const CommandBufferBase& cb)
{
    std::vector<Quad> quads;
    for (int32_t q = 0; q + 4 <= cb.usedVertices; q += 4) {
        // The box starts inside out, so the first vertex replaces all four limits.
        Quad out{1e9f, 1e9f, -1e9f, -1e9f, 0, 0, 0, 0, 0};
        for (int32_t i = 0; i < 4; i++) {
            CommandVertex v = StagedVertex(cb, q + i);
            out.x0 = std::min(out.x0, v.x);
            out.y0 = std::min(out.y0, v.y);
            out.x1 = std::max(out.x1, v.x);
            out.y1 = std::max(out.y1, v.y);
        }
        // Vertices 0 and 2 are opposite corners: FillRect at (5, 6) sized 7 x 8 puts vertex 2 at
        // (12, 14). Their UVs therefore span the quad's whole texture area.
        CommandVertex first = StagedVertex(cb, q), third = StagedVertex(cb, q + 2);
        out.u0 = first.u;
        out.v0 = first.v;
        out.u1 = third.u;
        out.v1 = third.v;
        out.color = first.color;
        quads.push_back(out);
    }
    return quads;
}

TEST(GuiStyles, ElementNamesAndDefaults)
{
    // Names and default styles need neither a command buffer nor a loaded skin, so all of Init's
    // arguments are null here.
    RefPtr<GuiContext> gui = new GuiContext(false);
    gui->Init(nullptr, nullptr, nullptr);
    const struct {
        int32_t index;
        const char* name;
    } names[] = {{0, "button"}, {9, "button_click_disabled"}, {16, "scrollbar_background"}, {22, "code_edit"},
                 {33, "progressbar_progress"}, {34, "tooltip"}, {41, "menubar_item_open"}};
    for (const auto& n : names)
        EXPECT_STREQ(gui->GetElementName(n.index).CStr(), n.name);
    // Index 41 is the highest name checked above; the next index has to give an empty string.
    EXPECT_TRUE(gui->GetElementName(42).IsEmpty());
    const GuiStyles& s = gui->styles;
    EXPECT_STREQ(s.progressBar[1].element.CStr(), "progressbar");
    EXPECT_EQ(s.progressBar[1].color2, 0xffff3020u);
    EXPECT_STREQ(s.button[1].element.CStr(), "button_disabled");
    EXPECT_EQ(s.button[1].textColor, 0xffa0a0a0u);
    // The disabled button differs from the normal one in element and text colour, but keeps its
    // fill.
    EXPECT_EQ(s.button[1].fillColor, s.button[0].fillColor);
    EXPECT_STREQ(s.edit[1].element.CStr(), "edit_disabled");
    EXPECT_EQ(s.edit[1].selectionColor, 0xffd88800u);
    EXPECT_STREQ(s.checkBox[1].element.CStr(), "checkbox_disabled");
    EXPECT_TRUE(s.checkBox[3].element.IsEmpty());
    EXPECT_EQ(s.toolButton[1].fillColor, 0x00e0e0e0u);
    EXPECT_EQ(s.listItem[2].fillColor, 0x80805030u);
    EXPECT_EQ(s.codeEdit.colors[4], 0xff980000u);
    EXPECT_EQ(s.codeEdit.colors[19], 0xffffd6adu);
    EXPECT_STREQ(s.scrollBar[1].sliderElement.CStr(), "scrollbar_slider_over");
    EXPECT_EQ(s.tooltip.font, nullptr);
    EXPECT_STREQ(s.menuBarItem[2].element.CStr(), "menubar_item_open");
}

// Loads one small skin for all the tests below. Their expected numbers depend on the image sizes
// and on the order of the skin's entries, so a change to either has to be carried into the tests.
class SkinDraw : public GuiHarness {
protected:
    void SetUp() override
    {
        GuiHarness::SetUp();
        folder.AddImage("a.png", 12, 12, 1);
        folder.AddImage("j.png", 12, 12, 2);
        folder.AddImage("icon.png", 8, 4, 3);
        Image::Bitmap ramp(16, 2);
        // Each pixel's alpha encodes its position as x * 16 + y, so an alpha read back tells which
        // pixel was hit: (8, 0) gives 128 and (15, 1) gives 241, the largest value, which still
        // fits in a byte.
        for (int32_t y = 0; y < 2; y++)
            for (int32_t x = 0; x < 16; x++)
                ramp.Row(y)[x] = uint32_t(x * 16 + y) << 24 | 0x00FFFFFFu;
        ASSERT_TRUE(WritePng(folder.Path("ramp.png"), ramp));
        // The font is a real one from the default skin, opened as binary so that its bytes are
        // copied unchanged.
        std::ifstream in(std::string(TEST_DATA_DIR) + "/../../data/gui/Skin.default/Fonts/sexy16.fnt", std::ios::binary);
        folder.AddFile("sexy16.fnt", std::string(std::istreambuf_iterator<char>(in), {}));
        // Both fonts name the same source, and only the click sound is defined; the font and sound
        // tests rely on this. The 12 x 12 images are cut 4 4 4 each way, so every slice is 4 x 4.
        folder.AddFile("Skin.txt", R"(
image a { source "a.png" }
image j { source "j.png" }
image icon { source "icon.png" }
image ramp { source "ramp.png" }
frame f { image a, j slice_x 4 4 4 slice_y 4 4 4 color 0xFFFFFFFF }
frame hollow { image a slice_x 4 4 4 slice_y 4 4 4 hollow yes color 0xFFFFFFFF }
icon arrow { image icon }
icon ramp { image ramp }
font one { source "sexy16.fnt" color 0xFF112233 spacing 1 }
font two { source "sexy16.fnt" color 0xFF445566 spacing 3 }
sound button_click { source "click.wav" }
atlas 256
)");
        ASSERT_TRUE(gui->LoadSkin(folder.SkinPath()));
        Restart();
    }

    SkinFolder folder;
};

TEST_F(SkinDraw, ApplySkinMakesPageTexturesFontsAndPrecaches)
{
    ASSERT_EQ(gui->atlasTextures.Count(), gui->skin->GetAtlas().GetPageCount());
    ASSERT_NE(gui->atlasTextures[0].Get(), nullptr);
    EXPECT_EQ(gui->atlasTextures[0]->GetWidth(), gui->skin->GetAtlas().pageWidth);
    EXPECT_EQ(gui->skinFonts.Count(), 1) << "fonts of one source share one Font";
    // Comparing the whole list also shows that loading a skin plays nothing.
    EXPECT_EQ(audio.calls, (std::vector<std::string>{"precache " + folder.Path("click.wav")}));
    EXPECT_FALSE(gui->skin->GetAtlas().GetPage(0).bitmap.IsEmpty()) << "this context keeps the atlas pixels";
}

TEST_F(SkinDraw, GetFontAppliesTheDefinitionOnEveryFetch)
{
    Font* one = gui->GetFont(S("one"));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->GetLetterSpacing(), 1);
    // The skin writes 0xFF112233 with red above blue, while RGBA8 keeps red in the lowest byte, so
    // 0x11 and 0x33 change places.
    EXPECT_EQ(one->GetColorRGBA8(), 0xFF332211u);
    Font* two = gui->GetFont(S("two"));
    // Both names give the same Font object, so this fetch also changes what the pointer from the
    // first one draws with. A caller has to fetch a font again just before using it.
    EXPECT_EQ(two, one);
    EXPECT_EQ(two->GetLetterSpacing(), 3);
    // Fetching the first name again has to undo the spacing of 3 that the second one left behind.
    EXPECT_EQ(gui->GetFont(S("one"))->GetLetterSpacing(), 1);
    EXPECT_EQ(gui->GetFont(S("none")), nullptr);
}

TEST_F(SkinDraw, SkinFontsKeepTheirGlyphsAfterTheSkinReleasedItsOwn)
{
    EXPECT_EQ(gui->skin->fonts.FindValue(S("one"))->glyphs.Get(), nullptr) << "the skin dropped its reference";
    Font* font = gui->GetFont(S("one"));
    ASSERT_NE(font, nullptr);
    ASSERT_NE(font->source, nullptr);
    EXPECT_GT(font->GetHeight(), 0);
    EXPECT_GT(font->MeasureText("Hello", 1.0f, -1), 0);
}

// A skin font's text drawn from the atlas with the textured program joins
// the frames around it in one draw call; on its own pages and program it
// splits them. Either way the glyph quads name the same glyph images.
TEST_F(SkinDraw, FramesAndTheTextBetweenThemJoinOneDrawCall)
{
    struct Case {
        bool textFromAtlas;
        int32_t draws;
    };
    for (const Case& c : {Case{true, 1}, Case{false, 3}}) {
        gui->textFromAtlas = c.textFromAtlas;
        // The skin is loaded again after the flag changes, so that its fonts are set up under the
        // new setting.
        ASSERT_TRUE(gui->LoadSkin(folder.SkinPath()));
        Restart();
        cb->SetDepthTest(0); // as GuiContext::Render starts
        // Drops the calls recorded while loading and restarting, so that only this frame's draws
        // are counted.
        device.Take();
        ASSERT_NE(gui->DrawFrame(S("f"), Image::Rect{0, 0, 40, 20}, 0, 0xFFFFFFFFu), nullptr);
        Font* font = gui->GetFont(S("one"));
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->pageTextures[0].Get() == gui->atlasTextures[0].Get(), c.textFromAtlas);
        font->DrawText(cb.Get(), "Hi", Geom::Vec2{4, 2}, Geom::Vec2{1, 1});
        ASSERT_NE(gui->DrawFrame(S("f"), Image::Rect{40, 0, 40, 20}, 0, 0xFFFFFFFFu), nullptr);
        // The staged quads have to reach the device before its calls are counted.
        ASSERT_TRUE(cb->EndFrame(false));
        int32_t draws = 0;
        for (const std::string& call : device.Take())
            draws += call.compare(0, 11, "DrawIndexed") == 0;
        EXPECT_EQ(draws, c.draws) << (c.textFromAtlas ? "from the atlas" : "from the font's pages");
    }
}

TEST_F(SkinDraw, AFailedLoadKeepsTheCurrentSkin)
{
    // Holding a reference keeps the old skin alive, so a new skin could not turn up at the same
    // address and pass the comparison.
    RefPtr<GuiSkin> before = gui->skin;
    RenderTexture* page = gui->atlasTextures[0].Get();
    EXPECT_FALSE(gui->LoadSkin(folder.folder.PathString("missing.txt")));
    EXPECT_EQ(gui->skin.Get(), before.Get());
    EXPECT_EQ(gui->atlasTextures[0].Get(), page);
}

// With 4 pixel slices the box 40 x 30 at (100, 50) splits at x 104 and 136 and at y 54 and 76.
// Slices 0 to 8 belong to the first image and 9 to 17 to the joined one, so the joined bottom row
// is 9 + 6 = 15 to 17.
TEST_F(SkinDraw, BottomJoinedFrameUsesJoinedSlicesBelowOnly)
{
    const GuiSkin::Frame* frame = gui->DrawFrame(S("f"), Image::Rect{100, 50, 40, 30}, kWidgetJoinBottom, 0xFFFFFFFFu);
    ASSERT_NE(frame, nullptr);
    std::vector<Quad> quads = StagedQuads(*cb);
    ASSERT_EQ(quads.size(), 9u);
    const float page = float(gui->skin->GetAtlas().pageWidth);
    // Part order TL, T, TR, L, C, R, BL, B, BR; the bottom row is joined.
    const struct {
        int32_t slice;
        float x0, y0, x1, y1;
    } expected[9] = {{0, 100, 50, 104, 54},  {1, 104, 50, 136, 54}, {2, 136, 50, 140, 54},
                     {3, 100, 54, 104, 76},  {4, 104, 54, 136, 76}, {5, 136, 54, 140, 76},
                     {15, 100, 76, 104, 80}, {16, 104, 76, 136, 80}, {17, 136, 76, 140, 80}};
    for (int32_t i = 0; i < 9; i++) {
        const GuiSkin::Place& slice = frame->slices[expected[i].slice];
        EXPECT_EQ(quads[i].x0, expected[i].x0) << i;
        EXPECT_EQ(quads[i].y0, expected[i].y0) << i;
        EXPECT_EQ(quads[i].x1, expected[i].x1) << i;
        EXPECT_EQ(quads[i].y1, expected[i].y1) << i;
        EXPECT_FLOAT_EQ(quads[i].u0, float(slice.x) / page) << i;
        EXPECT_FLOAT_EQ(quads[i].v1, float(slice.y + slice.h) / page) << i;
    }
    // If both images shared a place in the atlas, the UV checks above would pass even with the
    // wrong slices.
    EXPECT_TRUE(frame->slices[15].x != frame->slices[6].x || frame->slices[15].y != frame->slices[6].y)
        << "the joined image was placed apart";
}

TEST_F(SkinDraw, TexturesDivideByThePageNotTheLateAtlasSize)
{
    // The file sets atlas 256 after the pages were sized by the first placement.
    EXPECT_EQ(gui->skin->atlasSize, 256);
    EXPECT_EQ(gui->skin->GetAtlas().pageWidth, GuiSkin::kDefaultAtlasSize);
    float u0, v0, u1, v1;
    const GuiSkin::Icon* icon = gui->FindSkinIcon(S("arrow"));
    ASSERT_TRUE(gui->GetIconUV(icon, &u0, &v0, &u1, &v1));
    // The icon is 8 x 4 and the page 1024 wide. Dividing by the later size of 256 would make the
    // UVs four times too large.
    EXPECT_FLOAT_EQ(u1 - u0, 8.0f / 1024.0f);
    EXPECT_FLOAT_EQ(v1 - v0, 4.0f / 1024.0f);
    EXPECT_FALSE(gui->GetIconUV(nullptr, &u0, &v0, &u1, &v1));
}

// The frames' own colour is white, so the staged colour equals the tint. The part mask has one bit
// for each of the nine parts: 0x1FF keeps them all, and 0x111 has bits 0, 4 and 8 set and leaves
// three quads.
TEST_F(SkinDraw, HollowMaskedAndTintedFrames)
{
    struct Case {
        const char* name;
        uint32_t tint;
        uint32_t parts;
        size_t quads;
        uint32_t color;
    };
    const Case cases[] = {
        {"hollow", 0xFFFFFFFFu, 0xFFFFFFFFu, 8, 0xFFFFFFFFu},
        {"f", 0x80FFFFFFu, 0xFFFFFFFFu, 9, 0x80FFFFFFu},
        {"f", 0xFF00FF40u, 0x1FFu, 9, 0xFF00FF40u},
        {"f", 0xFFFFFFFFu, 0x111u, 3, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        Restart();
        gui->DrawFrame(c.tint, S(c.name), Image::Rect{0, 0, 20, 20}, 0, c.parts);
        std::vector<Quad> quads = StagedQuads(*cb);
        ASSERT_EQ(quads.size(), c.quads) << c.name;
        EXPECT_EQ(quads[0].color, c.color) << c.name;
        // In a 20 x 20 box with 4 pixel slices only the centre starts at (4, 4); the top edge
        // starts at (4, 0) and the left edge at (0, 4).
        if (std::string(c.name) == "hollow") {
            for (const Quad& q : quads)
                EXPECT_FALSE(q.x0 == 4 && q.y0 == 4) << "no centre";
        }
    }
    EXPECT_EQ(gui->DrawFrame(S("nope"), Image::Rect{0, 0, 20, 20}, 0, 0xFFFFFFFFu), nullptr);
}

TEST_F(SkinDraw, AnIconAtNinetyDegreesKeepsItsCentreAndSwapsItsExtent)
{
    // A size of zero means the icon's own 8 x 4, so it covers 50 to 58 by 60 to 64 with its centre
    // at (54, 62). Turned by 90 degrees it is 4 x 8 about that point: 52 to 56 by 58 to 66. The
    // rotation works in floats, hence the tolerance.
    ASSERT_NE(gui->DrawIcon(S("arrow"), Image::Rect{50, 60, 0, 0}, 90.0f, false, false), nullptr);
    ASSERT_NE(gui->DrawIcon(S("arrow"), Image::Rect{50, 60, 20, 30}, 0.0f, true, true), nullptr);
    std::vector<Quad> quads = StagedQuads(*cb);
    ASSERT_EQ(quads.size(), 2u);
    EXPECT_NEAR(quads[0].x0, 52, 1e-4);
    EXPECT_NEAR(quads[0].x1, 56, 1e-4);
    EXPECT_NEAR(quads[0].y0, 58, 1e-4);
    EXPECT_NEAR(quads[0].y1, 66, 1e-4);
    EXPECT_EQ(quads[1].x1 - quads[1].x0, 20);
    EXPECT_EQ(quads[1].y1 - quads[1].y0, 30);
    EXPECT_EQ(cb->program, gui->greyscaleProgram.Get());
}

TEST_F(SkinDraw, IconAlphaReadsTheAtlasInsideTheTileOnly)
{
    struct Case {
        float u, v;
        int32_t alpha;
    };
    // On the 16 x 2 ramp u = 1 still belongs to the tile and reads the last column, 15 * 16 = 240,
    // and v = 1 adds the second row's 1. Half way is column 8, or 128. The 0 at (0, 0) is that
    // pixel's real alpha; the other zeros stand for coordinates outside the tile, NaN and infinity
    // included.
    const Case cases[] = {{0, 0, 0},      {1, 0, 240},      {1, 1, 241},     {0.5f, 0, 128}, {1.5f, 0, 0},
                          {-0.1f, 0, 0}, {0, 2, 0},        {NAN, 0, 0},     {0, -INFINITY, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(gui->GetIconAlpha(S("ramp"), c.u, c.v), c.alpha) << c.u << " " << c.v;
    EXPECT_EQ(gui->GetIconAlpha(S("nope"), 0, 0), 0);
}

TEST_F(SkinDraw, ReleasedAtlasPixelsGiveNoAlpha)
{
    // A context made with true gives up the atlas pixels after loading. The same lookup gives 241
    // in the fixture's context, which keeps them.
    RefPtr<GuiContext> lean = new GuiContext(true);
    lean->Init(cb.Get(), nullptr, nullptr);
    ASSERT_TRUE(lean->LoadSkin(folder.SkinPath()));
    EXPECT_EQ(lean->GetIconAlpha(S("ramp"), 1, 1), 0);
}

TEST_F(SkinDraw, AFailedPageTextureLeavesAnEmptyEntry)
{
    // A texture that can't be made does not fail the load. Its entry stays in the list as null,
    // and drawing a frame still finds and returns the frame.
    device.failTextures = true;
    ASSERT_TRUE(gui->LoadSkin(folder.SkinPath()));
    ASSERT_EQ(gui->atlasTextures.Count(), 1);
    EXPECT_EQ(gui->atlasTextures[0].Get(), nullptr);
    EXPECT_NE(gui->DrawFrame(S("f"), Image::Rect{0, 0, 20, 20}, 0, 0xFFFFFFFFu), nullptr);
}

TEST_F(SkinDraw, ButtonsPlayTheirSkinSoundCentred)
{
    ProbeWidget* button = AddProbe("button", {0, 0, 10, 10});
    EXPECT_TRUE(button->PlaySkinSound(kElementButtonClick));
    EXPECT_FALSE(button->PlaySkinSound(kElementButtonEnter));
    // This is checked after the enter sound was refused, so the last call still being the click
    // shows that the refused one played nothing.
    EXPECT_EQ(audio.calls.back(), "play " + folder.Path("click.wav") + " 1 0.5 1");
}

using ScreenRects = GuiHarness;

TEST_F(ScreenRects, FillAndOutlineEdges)
{
    // A rectangle without area counts as drawn although it stages nothing, so true does not mean
    // that there are quads. An outline one row high needs two quads instead of four.
    struct Case {
        const char* what;
        bool outline;
        Image::Rect rect;
        size_t quads;
    };
    const Case cases[] = {
        {"zero width", false, {5, 5, 0, 4}, 0},  {"negative height", false, {5, 5, 4, -1}, 0},
        {"one pixel", false, {5, 5, 1, 1}, 1},   {"outline", true, {5, 5, 10, 10}, 4},
        {"one row", true, {5, 5, 10, 1}, 2},      {"empty outline", true, {5, 5, 0, 10}, 0},
    };
    for (const Case& c : cases) {
        Restart();
        bool drawn = c.outline ? DrawRectOutline(cb.Get(), c.rect, 0xFF0000FFu) : FillRect(cb.Get(), c.rect, 0xFF0000FFu);
        EXPECT_TRUE(drawn) << c.what;
        EXPECT_EQ(StagedQuads(*cb).size(), c.quads) << c.what;
    }
    Restart();
    FillRect(cb.Get(), Image::Rect{5, 6, 7, 8}, Image::Color{1, 2, 3, 4});
    // Vertex 2 is the far corner, (5 + 7, 6 + 8). The colour packs red into the lowest byte and
    // alpha into the highest.
    CommandVertex v = StagedVertex(*cb, 2);
    EXPECT_EQ(v.x, 12);
    EXPECT_EQ(v.y, 14);
    EXPECT_EQ(v.color, 0x04030201u);
    EXPECT_EQ(v.u, 0);
}

// The border is one pixel wide and is made of four corners and four edges, followed by the fill.
// That gives 9 quads, 8 when the fill has no alpha, and 4 when the box is too small to leave
// anything between its corners.
TEST_F(ScreenRects, FrameRectCornersEdgesAndFill)
{
    const Image::Color white{255, 255, 255, 255}, black{0, 0, 0, 255}, none{0, 0, 0, 0}, grey{9, 9, 9, 255};
    Restart();
    DrawFrameRect(cb.Get(), Image::Rect{0, 0, 2, 2}, white, white, black, black, grey, 0);
    EXPECT_EQ(StagedQuads(*cb).size(), 4u) << "a 2 x 2 box is its four corners";
    Restart();
    DrawFrameRect(cb.Get(), Image::Rect{0, 0, 10, 10}, white, white, black, black, none, kFrameFadeTopLeft);
    std::vector<Quad> quads = StagedQuads(*cb);
    ASSERT_EQ(quads.size(), 8u) << "a fill without alpha leaves the box hollow";
    // 128 lies midway between the white and black edge colours, and 255 / 4 gives 63, or 0x3F. The
    // corner checked next keeps its full alpha, so the fade stays with the corner it names.
    EXPECT_EQ(quads[0].color, 0x3F808080u) << "(128, 128, 128) with its alpha divided by 4";
    EXPECT_EQ(quads[2].color, 0xFF808080u);
    Restart();
    DrawFrameRect(cb.Get(), Image::Rect{0, 0, 10, 10}, white, white, black, black, grey, kFrameFillTop | kFrameFillLeft);
    quads = StagedQuads(*cb);
    ASSERT_EQ(quads.size(), 9u);
    EXPECT_EQ(quads[1].color, 0xFF090909u) << "top edge in the fill colour";
    EXPECT_EQ(quads[6].color, 0xFF090909u) << "left edge in the fill colour";
    // An edge that was not named in the flags keeps its own white.
    EXPECT_EQ(quads[7].color, 0xFFFFFFFFu);
    // The fill lies inside the border, from 1 to 9 in a box 10 wide.
    EXPECT_EQ(quads[8].x0, 1);
    EXPECT_EQ(quads[8].x1, 9);
}

TEST_F(ScreenRects, BindGuiProgramUsesTheContextBufferByDefault)
{
    Restart();
    gui->BindGuiProgram(nullptr);
    EXPECT_EQ(cb->program, gui->colorProgram.Get());
    // Without this check the comparison above would also hold if both programs were null.
    ASSERT_NE(gui->colorProgram.Get(), nullptr);
}
