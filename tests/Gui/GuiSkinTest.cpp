/*
 * Checks how a skin text becomes records: the properties of each kind, inheritance from a base,
 * redefinition, shared source files, and the messages with their positions. Each test builds its
 * own SkinFolder, writes the files the text names, creates LogLines before loading, and then looks
 * the records up by name or index. Frames, icons and cursors refer to images by index, with -1 for
 * none. Colours are written in the text as 0xAARRGGBB and stored with red and blue exchanged.
 */
#include "Gui/GuiSkin.h"

#include "Core/Lex/Keywords.h"
#include "tests/Gui/SkinFixture.h"
#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kShippedFonts = std::string(TEST_DATA_DIR) + "/../../data/gui/Skin.default/Fonts/";

String S(const char* text) { return String::StringFromCStr(text); }

// A failed assertion here ends only this helper; the test is marked as failed but runs on.
void CopyFile(const std::string& from, const std::string& to)
{
    std::vector<unsigned char> bytes = OracleProcess::ReadFile(from);
    ASSERT_FALSE(bytes.empty()) << from;
    ASSERT_TRUE(OracleProcess::WriteFile(to, bytes.data(), bytes.size()));
}

} // namespace

TEST(GuiSkin, MissingFileFailsWithoutMessage)
{
    SkinFolder folder;
    LogLines log;
    GuiSkin skin;
    // Failure is told by the return value alone, so a caller that wants a message must write it
    // itself.
    EXPECT_FALSE(skin.Load(folder.folder.PathString("NoSuchSkin.txt")));
    EXPECT_TRUE(log.lines.empty());
}

TEST(GuiSkin, ReadsEveryKindWithItsProperties)
{
    SkinFolder folder;
    folder.AddImage("a.png", 16, 16, 1);
    CopyFile(kShippedFonts + "sexy16.fnt", folder.Path("sexy16.fnt"));
    LogLines log;
    GuiSkin skin;
    ASSERT_TRUE(folder.Load(R"(
// every kind once, keywords as names
atlas +512
sound click { source "Sounds/click.wav" }
sound quiet { }
image a { source 'a.png' hotspot -3 +4 }
frame button {
    image a min_size 10 20 slice_x 4 8 4 slice_y 4 8 4
    wrap_middle yes wrap_edges 1 clip true clip_ofs 1 -2 3 4
    color 0x80FF0000 hollow yes
}
frame button_over : button { hollow no wrap_middle false color 0xFF00FF00 }
frame masked : button { mask 7 mask 0x1FF hollow 2 }
font label { source "sexy16.fnt" color 0xFF102030 color_shadow 0x80000000 shadow yes spacing -2 nofilter }
font plain { }
cursor arrow { image a }
icon image { image a color 0x01020304 spacing 5 }
)", skin)) << (log.lines.empty() ? "" : Messages(log)[0]);
    // The text says +512: a leading plus is accepted.
    EXPECT_EQ(skin.GetAtlasSize(), 512);

    ASSERT_EQ(skin.sounds.Count(), 2);
    // The stored path is the skin's folder joined with the source. The test writes no such sound
    // file, so loading does not depend on its being there.
    EXPECT_STREQ(skin.FindSound(S("click")).CStr(), (folder.folder.path + "/Sounds/click.wav").c_str());
    // A sound without a source and an unknown name both give an empty path, so the result cannot
    // tell them apart.
    EXPECT_TRUE(skin.FindSound(S("quiet")).IsEmpty());
    EXPECT_TRUE(skin.FindSound(S("none")).IsEmpty());

    const GuiSkin::Image* image = skin.GetImage(0);
    ASSERT_NE(image, nullptr);
    EXPECT_STREQ(image->source.CStr(), "a.png");
    EXPECT_EQ(image->hotspotX, -3);
    EXPECT_EQ(image->hotspotY, 4);
    ASSERT_TRUE(image->bitmap);
    EXPECT_EQ(image->bitmap->bitmap.width, 16);

    const GuiSkin::Frame* button = skin.FindFrame(S("button"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->image, 0);
    EXPECT_EQ(button->joinedImage, -1);
    EXPECT_EQ(button->minWidth, 10);
    EXPECT_EQ(button->minHeight, 20);
    EXPECT_EQ(button->sliceX[1], 8);
    EXPECT_EQ(button->sliceY[2], 4);
    // Each wrap property sets its own bit; "yes" and 1 mean the same.
    EXPECT_EQ(button->wrap, GuiSkin::kWrapMiddle | GuiSkin::kWrapEdges);
    EXPECT_EQ(button->clip, 1u);
    EXPECT_EQ(button->clipOfs[1], -2);
    // Hollow clears bit 4, the middle slice: 0x1FF without 0x10 is 0x1EF.
    EXPECT_EQ(button->mask, 0x1EFu);
    // Half-transparent red: red goes to the low byte, alpha stays on top.
    EXPECT_EQ(button->color, 0x800000FFu);

    // A base copy takes the whole record; the derived frame's own properties win.
    const GuiSkin::Frame* over = skin.FindFrame(S("button_over"));
    ASSERT_NE(over, nullptr);
    // Here "hollow no" sets the middle bit again, which the copied mask had lost.
    EXPECT_EQ(over->mask, 0x1FFu);
    // Turning wrap_middle off clears that bit alone, so the edges bit from the base survives.
    EXPECT_EQ(over->wrap, uint32_t(GuiSkin::kWrapEdges));
    EXPECT_EQ(over->minWidth, 10);
    EXPECT_EQ(over->clipOfs[3], 4);
    EXPECT_EQ(over->color, 0xFF00FF00u);
    const GuiSkin::Frame* masked = skin.FindFrame(S("masked"));
    ASSERT_NE(masked, nullptr);
    // Properties apply in the order written: mask 7 is replaced by 0x1FF, and then hollow, for
    // which 2 counts as yes, clears bit 4.
    EXPECT_EQ(masked->mask, 0x1EFu);

    const GuiSkin::Font* label = skin.FindFont(S("label"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->color, 0xFF302010u);
    EXPECT_EQ(label->colorShadow, 0x80000000u);
    EXPECT_EQ(label->shadow, 1u);
    EXPECT_EQ(label->spacing, -2);
    EXPECT_TRUE(label->nofilter);
    ASSERT_TRUE(label->glyphs);
    const GuiSkin::Font* plain = skin.FindFont(S("plain"));
    ASSERT_NE(plain, nullptr);
    // The defaults of a font that names no properties: white with a black shadow, spacing 1 and
    // filtering on.
    EXPECT_EQ(plain->color, GuiSkin::kOpaqueWhite);
    EXPECT_EQ(plain->colorShadow, GuiSkin::kOpaqueBlack);
    EXPECT_EQ(plain->spacing, 1);
    EXPECT_FALSE(plain->nofilter);

    // Returns the index of the cursor's image, not of the cursor itself.
    EXPECT_EQ(skin.FindCursor(S("arrow")), 0);
    EXPECT_EQ(skin.FindCursor(S("none")), -1);
    // Icon and image are keywords of the format, yet "image" works as a name where a name is
    // expected.
    const GuiSkin::Icon* icon = skin.FindIcon(S("image"));
    ASSERT_NE(icon, nullptr);
    // Alpha 01 stays on top while 02 and 04 change places, so 0x01020304 is stored as 0x01040302.
    EXPECT_EQ(icon->color, 0x01040302u);
    EXPECT_EQ(icon->spacing, 5);
    EXPECT_EQ(icon->tile.w, 16);
    EXPECT_EQ(icon->tile.page, 0);
}

TEST(GuiSkin, ErrorsEndTheLoadWithTheirMessage)
{
    struct Case {
        const char* text;
        const char* message;
        int32_t line;
        int32_t column;
    };
    // Lines and columns count from 1 and point at the token that could not be used. In "frame f {
    // min_size 1 }" that is the brace at column 22, found where the second number should be; for
    // text that just ends it is the column after the last character. A base has to be defined
    // earlier: g on the third line does not help f on the second.
    const Case cases[] = {
        {"atlas -4", "positive integer expected", 1, 7},
        {"atlas 2147483648", "integer overflow", 1, 7},
        {"frame f { min_size -2147483649 0 }", "integer overflow", 1, 21},
        {"frame f { mask -1 }", "Unexpected token", 1, 16},
        {"frame f { mask 4294967296 }", "integer overflow", 1, 16},
        {"frame f { color 0x1FFFFFFFFFFFFFFFF }", "integer overflow", 1, 17},
        {"frame f { min_size 1.5 2 }", "Unexpected token", 1, 20},
        {"frame f { min_size 1 }", "Unexpected token", 1, 22},
        {"frame f { source \"x\" }", "Unexpected token", 1, 11},
        {"frame f { wrap_edges maybe }", "Unexpected token", 1, 22},
        {"image i { source x }", "Unexpected token", 1, 18},
        {"\n  frame f : g { }\nframe g { }", "Base def not found: g", 2, 13},
        {"frame f { image nope }", "Image ref not found: nope", 1, 17},
        {"icon i { image nope }", "Image ref not found: nope", 1, 16},
        {"cursor c { image nope }", "Image ref not found: nope", 1, 18},
        {"button { }", "Unexpected token", 1, 1},
        {"frame { }", "Unexpected token", 1, 7},
        {"frame f ( }", "Unexpected token", 1, 9},
        {"frame f {", "Unexpected token", 1, 10},
        {"sound s { hotspot 1 2 }", "Unexpected token", 1, 11},
        {"font f { nofilter yes }", "Unexpected token", 1, 19},
    };
    for (const Case& c : cases) {
        SkinFolder folder;
        LogLines log;
        GuiSkin skin;
        EXPECT_FALSE(folder.Load(c.text, skin)) << c.text;
        // The first error ends the load, so exactly one message is expected.
        ASSERT_EQ(log.lines.size(), 1u) << c.text;
        EXPECT_EQ(Messages(log)[0], c.message + folder.At(c.line, c.column)) << c.text;
    }
}

TEST(GuiSkin, AcceptsAtlasZeroAndNumbersAsBools)
{
    SkinFolder folder;
    LogLines log;
    GuiSkin skin;
    // Any number other than zero counts as true, also 0.5 and -1, and clip is stored as plain 1.
    // Frame g starts from f's hollow mask and switches the middle back on.
    ASSERT_TRUE(folder.Load("atlas 0 frame f { hollow 0.5 clip -1 wrap_middle 0 } frame g : f { hollow false }",
                            skin));
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(skin.GetAtlasSize(), 0);
    EXPECT_EQ(skin.FindFrame(S("f"))->mask, 0x1EFu);
    EXPECT_EQ(skin.FindFrame(S("f"))->clip, 1u);
    EXPECT_EQ(skin.FindFrame(S("g"))->mask, 0x1FFu);
}

TEST(GuiSkin, RedefinitionWarnsAndReplacesInPlace)
{
    SkinFolder folder;
    folder.AddImage("a.png", 4, 4, 1);
    folder.AddImage("b.png", 6, 6, 2);
    folder.AddImage("c.png", 8, 8, 3);
    LogLines log;
    GuiSkin skin;
    ASSERT_TRUE(folder.Load("image x { source \"a.png\" }\n"
                            "image y { source \"b.png\" }\n"
                            "cursor arrow { image x }\n"
                            "frame f { image x, y }\n"
                            "image x { source \"c.png\" }\n"
                            "frame f { image y }\n"
                            "sound s { } sound s { } font t { } font t { } cursor arrow { image y }\n"
                            "icon i { } icon i { }\n",
                            skin));
    // Six redefinitions, one for each kind, and two warnings for the fonts without a file.
    ASSERT_EQ(log.lines.size(), 8u);
    EXPECT_EQ(Messages(log)[0], "warning: redefinition of image x" + folder.At(5, 26));
    EXPECT_EQ(Messages(log)[1], "warning: redefinition of frame f" + folder.At(6, 19));
    for (const char* kind : {"sound s", "font t", "cursor arrow", "icon i"})
        EXPECT_EQ(log.Count(std::string("warning: redefinition of ") + kind + " at line"), 1) << kind;
    // The two empty fonts also say that no file opened.
    EXPECT_EQ(log.Count("warning: failed to open font file"), 2);

    // Image x keeps index 0 and now holds c.png, also for the earlier cursor.
    ASSERT_EQ(skin.images.Count(), 2);
    EXPECT_STREQ(skin.GetImage(0)->source.CStr(), "c.png");
    EXPECT_EQ(skin.GetImage(0)->bitmap->bitmap.width, 8);
    // The second cursor replaced the first and names y, which has index 1.
    EXPECT_EQ(skin.FindCursor(S("arrow")), 1);
    EXPECT_EQ(skin.frames.Count(), 1);
    EXPECT_EQ(skin.FindFrame(S("f"))->image, 1);
    // A redefinition starts from a fresh record: the earlier frame joined x and y, and nothing of
    // that remains.
    EXPECT_EQ(skin.FindFrame(S("f"))->joinedImage, -1);
}

TEST(GuiSkin, SharesBitmapsAndGlyphsOfOneSource)
{
    SkinFolder folder;
    folder.AddImage("a.png", 4, 4, 1);
    CopyFile(kShippedFonts + "sexy16.fnt", folder.Path("gui.fnt"));
    LogLines log;
    GuiSkin skin;
    ASSERT_TRUE(folder.Load("image x { source \"a.png\" } image y { source \"a.png\" hotspot 1 1 }\n"
                            "image z : x { }\n"
                            "font f { source \"gui.fnt\" } font g { source \"gui.fnt\" color 0xFF000000 }\n"
                            "font h : f { }\n",
                            skin));
    EXPECT_TRUE(log.lines.empty());
    ASSERT_TRUE(skin.GetImage(0)->bitmap);
    // The cache goes by source file, so differing properties such as the hotspot do not cause a
    // second load; z receives the bitmap through its base x.
    EXPECT_EQ(skin.GetImage(0)->bitmap.Get(), skin.GetImage(1)->bitmap.Get());
    EXPECT_EQ(skin.GetImage(0)->bitmap.Get(), skin.GetImage(2)->bitmap.Get());
    EXPECT_EQ(skin.loadedBitmaps.Count(), 1);
    const GuiSkin::Font* f = skin.FindFont(S("f"));
    ASSERT_TRUE(f->glyphs);
    EXPECT_GT(f->glyphs->GetPageCount(), 0);
    EXPECT_EQ(f->glyphs.Get(), skin.FindFont(S("g"))->glyphs.Get());
    EXPECT_EQ(f->glyphs.Get(), skin.FindFont(S("h"))->glyphs.Get());
    EXPECT_EQ(skin.loadedGlyphs.Count(), 1);

    // Both the references in the records and the caches are dropped, so the shared data has no
    // holder left in the skin.
    skin.ReleaseSourceData(false);
    EXPECT_FALSE(skin.GetImage(0)->bitmap);
    EXPECT_FALSE(skin.FindFont(S("f"))->glyphs);
    EXPECT_EQ(skin.loadedBitmaps.Count(), 0);
    EXPECT_EQ(skin.loadedGlyphs.Count(), 0);
    // No frame or icon was defined, so loading the images alone opened no page.
    ASSERT_EQ(skin.GetAtlas().GetPageCount(), 0);
}

TEST(GuiSkin, MissingAndDamagedFiles)
{
    SkinFolder folder;
    folder.AddFile("bad.png", "not a png");
    folder.AddFile("bad.fnt", "not a font");
    std::string base = folder.folder.path;
    struct Case {
        const char* text;
        bool loads;
        std::vector<std::string> lines;
    };
    // A file that is missing only warns, and so does a damaged font. A damaged image is the one
    // case that ends the load, with a warning and then an error. An empty source gives the folder
    // path itself with a slash at its end.
    const Case cases[] = {
        {"image i { source \"none.png\" }", true, {"warning: failed to open image file " + base + "/none.png"}},
        {"image i { }", true, {"warning: failed to open image file " + base + "/"}},
        {"image i { source \"bad.png\" }",
         false,
         {"warning: failed to load image file " + base + "/bad.png", "error: image is empty: " + base + "/bad.png"}},
        {"font f { source \"none.fnt\" }", true, {"warning: failed to open font file " + base + "/none.fnt"}},
        {"font f { source \"bad.fnt\" }", true, {"warning: failed to load font file " + base + "/bad.fnt"}},
    };
    for (const Case& c : cases) {
        LogLines log;
        GuiSkin skin;
        EXPECT_EQ(folder.Load(c.text, skin), c.loads) << c.text;
        ASSERT_EQ(log.lines.size(), c.lines.size()) << c.text;
        // Each text is one line that ends in its closing brace, so its length is the column of
        // that brace, and every message of the case carries that position.
        for (size_t i = 0; i < c.lines.size(); i++)
            EXPECT_EQ(Messages(log)[i], c.lines[i] + folder.At(1, int32_t(std::string(c.text).size()))) << c.text;
    }
    // A frame and an icon over an image that did not load place nothing.
    LogLines log;
    GuiSkin skin;
    // Slices and icon are well formed, so a page would be opened if the image had loaded.
    ASSERT_TRUE(folder.Load("image i { source \"none.png\" } frame f { image i slice_x 1 1 1 slice_y 1 1 1 }"
                            " icon c { image i } font f { source \"bad.fnt\" }",
                            skin));
    EXPECT_EQ(skin.GetAtlas().GetPageCount(), 0);
    EXPECT_EQ(skin.FindFrame(S("f"))->slices[4].page, -1);
    EXPECT_EQ(skin.FindIcon(S("c"))->tile.page, -1);
    // The font record exists even though its file could not be read, so code that uses a font has
    // to test its glyphs.
    EXPECT_FALSE(skin.FindFont(S("f"))->glyphs);
}

// The script editor numbers the data-file keywords its own way; the same
// file reads the same.
TEST(GuiSkin, ReadsTheSameUnderTheScriptEditorsKeywordNumbering)
{
    SkinFolder folder;
    folder.AddImage("a.png", 12, 12, 1);
    const std::string text = "atlas 256 image a { source \"a.png\" hotspot 1 2 }\n"
                             "frame f { image a slice_x 4 4 4 slice_y 4 4 4 hollow yes clip_ofs 1 2 3 4 }\n"
                             "icon i { image a spacing 3 } cursor c { image a } sound s { source \"s.wav\" }\n";
    // The current numbering is tried as well, so both must give the same records from the same
    // text.
    for (KeywordNumbering numbering : {kKeywordNumberingLintrel, kKeywordNumberingCurrent}) {
        SetKeywordNumbering(numbering);
        LogLines log;
        GuiSkin skin;
        bool loaded = folder.Load(text, skin);
        // The numbering is shared state and is put back before the first assertion, since a failed
        // ASSERT leaves the test at once and would hand the other numbering to later tests.
        SetKeywordNumbering(kKeywordNumberingCurrent);
        ASSERT_TRUE(loaded) << numbering;
        EXPECT_TRUE(log.lines.empty()) << numbering;
        EXPECT_EQ(skin.GetAtlasSize(), 256);
        EXPECT_EQ(skin.GetImage(0)->hotspotY, 2);
        EXPECT_EQ(skin.FindFrame(S("f"))->mask, 0x1EFu);
        EXPECT_EQ(skin.FindFrame(S("f"))->clipOfs[3], 4);
        EXPECT_EQ(skin.FindIcon(S("i"))->spacing, 3);
        EXPECT_EQ(skin.FindCursor(S("c")), 0);
        EXPECT_FALSE(skin.FindSound(S("s")).IsEmpty());
    }
}
