// The editor's asset imports: textures and sounds byte for byte against
// what Crestle and Zyl write for the same source and options, fonts read
// back glyph by glyph from a bit-font fixture, an OBJ cube from Python
// merged at two scales, the failures that must keep an earlier output, and
// the option dialogs' numbers, Ok and Cancel.
// gtest first: the X11 headers behind the application define names it uses.
#include <gtest/gtest.h>

#include "Zembra2/app/EditorApp.h"

#include "Audio/ZylFile.h"
#include "Core/IO/File.h"
#include "Gui/Button.h"
#include "Gui/CheckBox.h"
#include "Gui/Edit.h"
#include "Gui/GuiContext.h"
#include "Image/Font.h"
#include "Render/CommandBuffer.h"
#include "Zembra2/app/AssetImport.h"
#include "Zembra2/app/ImportDialogs.h"
#include "tests/Gui/GuiTestDevice.h"
#include "tests/Support/LogLines.h"
#include "tests/Support/OracleProcess.h"
#include "tests/Support/TempFolder.h"
#include "tests/Zembra2/app/AppGuiFixture.h"

#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs a tool; false when it failed.
bool RunTool(const std::string& command) { return std::system((command + " >/dev/null").c_str()) == 0; }

// Import tests that need a map but no window. The sources are put in the test's own folder, the
// importers write their output beside them, and the results are read back from there. gtest makes
// a new fixture object for each test, so the folder member is new as well.
class AssetImportTest : public EdMapTest {
protected:
    // The importers take the engine's String, while the tools' command lines and the comparisons
    // use std::string; this is the bridge for the first.
    String Path(const std::string& name) { return folder.PathString(name); }
    std::string Bytes(const std::string& name) { return TempFolder::ReadText(folder.Path(name)); }
    // Runs Python with the folder as its argument.
    std::string Python(const char* script) { return OracleProcess::RunPython("import_fixture.py", script, folder.Path("")); }

    TempFolder folder;
};

// An RGBA image with soft and hard alpha edges, made by Pillow.
const char* kAlphaPng = R"PY(
import sys, os
from PIL import Image
im = Image.new("RGBA", (40, 24))
for y in range(24):
    for x in range(40):
        im.putpixel((x, y), (x * 6, y * 10, 255 - x * 6, 0 if (x // 5 + y // 6) % 3 == 0 else x * 6))
im.save(os.path.join(sys.argv[1], "leaves.png"))
)PY";

// Each case converts one PNG twice, through the editor's import and through the command line tool,
// and compares the two outputs byte for byte. The settings and the option string of a case must
// therefore describe the same conversion: when one is changed, the other has to follow.
TEST_F(AssetImportTest, TextureIsWhatCrestleWritesForTheSameOptions)
{
    ASSERT_TRUE(RunTool("cp " GAME_TEXTURE_DIR "/rock01.png " + folder.Path("rock.png")));
    // The script prints nothing when it succeeds, so an empty result is the expected one.
    ASSERT_EQ(Python(kAlphaPng), "");
    struct Case {
        const char* name;
        const char* source;
        TextureImportSettings settings;
        const char* crestleOptions;
    };
    TextureImportSettings defaults;
    // A reference of 0.9 with alpha testing left off. Its case uses the same tool options as the
    // defaults, so the bytes agree only if the import ignores the value.
    TextureImportSettings ignoredRef;
    ignoredRef.alphaRef = 0.9f;
    // Clearing perceptual is what drops -p from this case's options. The alpha reference stays at
    // its default of 0.5, which is the number passed after -C.
    TextureImportSettings tested;
    tested.alphaTested = true;
    tested.perceptual = false;
    tested.premultiply = true;
    TextureImportSettings plain;
    plain.srgb = false;
    plain.mipmaps = false;
    plain.fillAlphaColor = false;
    // Three cases share leaves.png, so the second and third also have to replace the leaves.tex
    // that the case before them wrote. The tool's output goes to one name, crestle.tex, that each
    // case writes again.
    for (const Case& c : { Case{ "defaults", "rock", defaults, "-a -p -s" },
                           Case{ "alpha ref unused unless alpha tested", "leaves", ignoredRef, "-a -p -s" },
                           Case{ "alpha tested at 0.5, premultiplied", "leaves", tested, "-a -s -A -C 0.5" },
                           Case{ "no filter, no mips, linear", "leaves", plain, "-p -m" } }) {
        std::string png = folder.Path(std::string(c.source) + ".png");
        // The import gets no output path: it derives it from the source, so leaves.png becomes
        // leaves.tex in the same folder.
        ASSERT_TRUE(ImportTextureFile(String::StringFromCStr(png.c_str()), c.settings)) << c.name;
        ASSERT_TRUE(RunTool(std::string(CRESTLE_PATH) + " -f " + c.crestleOptions + " " + png + " " +
                            folder.Path("crestle.tex")))
            << c.name;
        // The whole files are compared, so a difference in the header fails the case just as one
        // in the pixels does.
        EXPECT_EQ(Bytes(std::string(c.source) + ".tex"), Bytes("crestle.tex")) << c.name;
    }
    // The reference is scaled to a byte and rounded: 0.5 * 255 = 127.5 gives 128. Without alpha
    // testing the result is 255 whatever the setting holds; 0.9 would otherwise land near 229.
    EXPECT_EQ(TextureImportAlphaRef(tested), 128);
    EXPECT_EQ(TextureImportAlphaRef(ignoredRef), 255);
    // An exact comparison, so a flag too many fails as well as one too few; the five bits add up
    // to 0x6b.
    EXPECT_EQ(TextureImportFlags(defaults), 0x1u | 0x8u | 0x2u | 0x20u | 0x40u);
}

// The two sources fail at different stages, the empty image when its texture is written and the
// missing file when it is read. Neither failure may touch or create an output.
TEST_F(AssetImportTest, FailedTextureImportKeepsTheOldFile)
{
    // A PNG of 0 x 0 pixels reads as an empty image; nothing can be made of it.
    ASSERT_EQ(Python(R"PY(
import sys, os, struct, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 0, 0, 8, 6, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"")) + chunk(b"IEND", b"")
open(os.path.join(sys.argv[1], "empty.png"), "wb").write(png)
)PY"),
              "");
    // Stands where a successful import of empty.png would write, so an import that opened its
    // output too early would destroy this text.
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("empty.tex"), "old"));
    // Made before the two imports so that it is listening when they log their failures.
    LogLines log;
    TextureImportSettings settings;
    EXPECT_FALSE(ImportTextureFile(Path("empty.png"), settings));
    EXPECT_FALSE(ImportTextureFile(Path("missing.png"), settings));
    EXPECT_EQ(log.Count("failed to write tex"), 1);
    EXPECT_EQ(log.Count("failed to read png"), 1);
    EXPECT_EQ(Bytes("empty.tex"), "old");
    // The full listing also shows that no missing.tex and no half-written extra file was left
    // behind.
    EXPECT_EQ(TempFolder::Names(folder.Path("")), "empty.png empty.tex");
}

// One second of two tones, as Python's wave module writes it.
const char* kWavScript = R"PY(
import sys, os, math, struct, wave
def write(name, channels, rate):
    with wave.open(os.path.join(sys.argv[1], name), "wb") as w:
        w.setnchannels(channels); w.setsampwidth(2); w.setframerate(rate)
        frames = []
        for i in range(rate):
            for c in range(channels):
                v = 0.4 * math.sin(2 * math.pi * (220 + 110 * c) * i / rate) + 0.1 * math.sin(i * 0.37 * (c + 1))
                frames.append(struct.pack("<h", int(v * 32767)))
        w.writeframes(b"".join(frames))
write("music.wav", 2, 22050)
write("mono.wav", 1, 11025)
write("quad.wav", 4, 16000)
)PY";

// The same scheme as for textures: the import writes beside the source, the tool writes zyl.zyl,
// and the two files must have the same bytes. Stereo and mono sources at different sample rates
// are covered.
TEST_F(AssetImportTest, SoundIsWhatZylWritesForTheSameOptions)
{
    ASSERT_EQ(Python(kWavScript), "");
    // The first case has to replace this file. Text left over from it would show up in the byte
    // comparison.
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("music.zyl"), "an older import"));
    AudioImportSettings defaults;
    // Differs from the defaults in each field set here, and the option string of its case follows:
    // no -u, -q 8 for the bits and -t -1000 for the disabled ATH.
    AudioImportSettings hq;
    hq.ultra = false;
    hq.disableAth = true;
    hq.quantizerBits = 8;
    struct Case {
        const char* name;
        const char* source;
        AudioImportSettings settings;
        const char* zylOptions;
    };
    for (const Case& c : { Case{ "defaults, replacing an older file", "music", defaults, "-u" },
                           Case{ "8 bits, no ATH, level 10", "music", hq, "-q 8 -t -1000" },
                           Case{ "mono", "mono", defaults, "-u" } }) {
        std::string wav = folder.Path(std::string(c.source) + ".wav");
        ASSERT_TRUE(ImportAudioFile(String::StringFromCStr(wav.c_str()), c.settings)) << c.name;
        ASSERT_TRUE(RunTool(std::string(ZYL_PATH) + " -f " + c.zylOptions + " " + wav + " -o " + folder.Path("zyl.zyl")))
            << c.name;
        EXPECT_EQ(Bytes(std::string(c.source) + ".zyl"), Bytes("zyl.zyl")) << c.name;
    }
}

// There is no tool output to compare with here, so the test opens the encoded file and checks its
// header instead.
TEST_F(AssetImportTest, SoundOfFourChannelsIsEncodedAsTheStereoItIsReadAs)
{
    ASSERT_EQ(Python(kWavScript), "");
    AudioImportSettings settings;
    ASSERT_TRUE(ImportAudioFile(Path("quad.wav"), settings));
    // The stream hands the encoder two channels; the file says so and holds
    // every frame.
    RefPtr<File> file(new File(Path("quad.zyl"), kFileRead, kShareAll));
    RefPtr<ZylFile> decoder(new ZylFile(10));
    ASSERT_TRUE(decoder->OpenRead(file.Get()));
    EXPECT_EQ(decoder->GetHeader().channels, 2);
    // The count is per channel: quad.wav lasts one second at 16000 Hz. If the four channels had
    // been passed on as twice as many stereo frames, this would be 32000.
    EXPECT_EQ(decoder->GetHeader().sampleCount, 16000u);
}

// Characters 32 .. 383 of 16 x 16 cells, a few of them inked; each cell's
// bytes 0-15 are the left eight pixels of its rows, 16-31 the right eight.
const char* kBitFontScript = R"PY(
import sys, os, random
random.seed(7)
cells = bytearray(384 * 32)
for code in (33, 65, 200, 383):
    for i in range(32):
        cells[code * 32 + i] = random.randrange(256) if 2 <= i % 16 <= 13 else 0
open(os.path.join(sys.argv[1], "tiny.f16"), "wb").write(cells)
)PY";

// Tells whether a pixel of a character's cell is set in the raw font file; the test's own reading
// of the format, independent of the importer. For code 65, x = 10, y = 3 the byte is 65 * 32 + 16
// + 3 = 2099 and the mask is 0x80 >> 2 = 0x20, since the highest bit is the leftmost pixel.
bool CellInk(const std::string& cells, int32_t code, int32_t x, int32_t y)
{
    // Positions outside the cell count as blank, so a glyph box that reaches past its cell can be
    // compared without special cases. Without this check a negative x would give a negative shift,
    // and other values would read a neighbouring row or character.
    if (x < 0 || x >= 16 || y < 0 || y >= 16)
        return false;
    uint8_t byte = uint8_t(cells[size_t(code) * 32 + (x / 8) * 16 + y]);
    return (byte & (0x80 >> (x % 8))) != 0;
}

// Compares each inked glyph with its cell in both directions: a pixel in the glyph's box must
// agree with the cell, and the ink found in the box must be as much as the whole cell holds.
TEST_F(AssetImportTest, BitFontGlyphsMatchTheirCells)
{
    ASSERT_EQ(Python(kBitFontScript), "");
    FontImportSettings settings;
    // The same as the cell height, so glyph pixels and cell pixels match one to one. The number
    // also becomes part of the output name, tiny-16.fnt.
    settings.pixelHeight = 16;
    LogLines log;
    ASSERT_TRUE(ImportFontFile(Path("tiny.f16"), settings));
    EXPECT_EQ(log.Count("font built in "), 1);
    std::string cells = Bytes("tiny.f16");
    RefPtr<File> file(new File(Path("tiny-16.fnt"), kFileRead, kShareAll));
    RefPtr<Image::Font> font(new Image::Font());
    ASSERT_TRUE(font->Load(file.Get()));
    int32_t first = 0, last = 0;
    ASSERT_TRUE(font->GetCharRange(first, last));
    // The file has cells for codes 0 to 383, but the built font starts at 32.
    EXPECT_EQ(first, 32);
    EXPECT_EQ(last, 383);
    // The codes that the script gave ink; the list has to stay the same as the one in the script.
    for (int32_t code : { 33, 65, 200, 383 }) {
        const Image::FontGlyph* glyph = font->GetGlyph(code);
        ASSERT_TRUE(glyph && glyph->page >= 0) << code;
        const Image::Bitmap* page = font->GetPage(glyph->page);
        // Ink in the full 16 x 16 cell, counted without regard to the glyph's box.
        int32_t inked = 0;
        for (int32_t y = 0; y < 16; y++)
            for (int32_t x = 0; x < 16; x++)
                inked += CellInk(cells, code, x, y);
        int32_t matched = 0;
        for (int32_t j = 0; j < glyph->height; j++) {
            for (int32_t i = 0; i < glyph->width; i++) {
                // The top byte of a page pixel is its coverage; more than half counts as ink.
                bool ink = (page->Row(glyph->y + j)[glyph->x + i] >> 24) > 127;
                // Takes a pixel of the glyph's box back to its place in the cell. The horizontal
                // position needs adjustX on top of the offset; leaving it out would compare
                // shifted columns.
                int32_t cx = int32_t(glyph->offsetX + glyph->adjustX) + i, cy = int32_t(glyph->offsetY) + j;
                EXPECT_EQ(ink, CellInk(cells, code, cx, cy)) << code << " at " << cx << "," << cy;
                matched += ink;
            }
        }
        // The pixel checks above see nothing outside the glyph's box, so ink cut off by a box that
        // is too small is noticed only through this count.
        EXPECT_EQ(matched, inked) << code;
    }
    // Code 66 lies inside the range but its cell is blank: it still has a glyph, one that is on no
    // page.
    EXPECT_EQ(font->GetGlyph(66)->page, -1);
}

// Advances of the shipped sans font against fontTools' metrics: relative to
// "M", since the pixel height's scale is the builder's choice.
TEST_F(AssetImportTest, TrueTypeAdvancesFollowTheFontsMetrics)
{
    // A font of the system, not of the project, so the test needs it installed at this path and
    // stops at the copy when it is not.
    const char* dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    ASSERT_TRUE(RunTool(std::string("cp ") + dejavu + " " + folder.Path("sans.ttf")));
    FontImportSettings settings;
    settings.pixelHeight = 32;
    ASSERT_TRUE(ImportFontFile(Path("sans.ttf"), settings));
    RefPtr<File> file(new File(Path("sans-32.fnt"), kFileRead, kShareAll));
    RefPtr<Image::Font> font(new Image::Font());
    ASSERT_TRUE(font->Load(file.Get()));
    // Here the script's argument is the font file itself, not the folder as in the fixture's
    // Python helper. It prints one line per character: the code and its advance divided by that of
    // "M".
    std::string metrics = OracleProcess::RunPython("advances.py", R"PY(
import sys
from fontTools.ttLib import TTFont
f = TTFont(sys.argv[1])
cmap = f.getBestCmap(); hmtx = f["hmtx"]
m = hmtx[cmap[ord("M")]][0]
for c in "AWiljmw.,0!?":
    print(ord(c), hmtx[cmap[ord(c)]][0] / m)
)PY",
                                                   folder.Path("sans.ttf"));
    std::istringstream lines(metrics);
    int32_t code = 0;
    double ratio = 0;
    int32_t checked = 0;
    // The built font's own "M" turns the ratios back into pixels, which keeps the builder's scale
    // out of the comparison.
    float m = font->GetGlyph('M')->advance;
    while (lines >> code >> ratio) {
        // Digits are left out because their advances are made equal and need not follow the font's
        // metrics; they are checked separately at the end.
        if (code >= '0' && code <= '9')
            continue;
        // One pixel of tolerance, since the advance may have been rounded when the font was built.
        EXPECT_NEAR(font->GetGlyph(code)->advance, ratio * m, 1.0) << char(code);
        checked++;
    }
    // The script lists twelve characters and "0" is skipped, which leaves eleven. Without this
    // count a script that printed nothing would let the loop pass without checking anything.
    EXPECT_EQ(checked, 11);
    // "Force monospace digits": every digit advances alike.
    for (int32_t digit = '1'; digit <= '9'; digit++)
        EXPECT_EQ(font->GetGlyph(digit)->advance, font->GetGlyph('0')->advance) << char(digit);
}

// The output name carries the height and one suffix, and that name decides which earlier file an
// import replaces. The failures after it must leave such files as they were.
TEST_F(AssetImportTest, FontNamesHeightsAndFailures)
{
    ASSERT_EQ(Python(kBitFontScript), "");
    FontImportSettings mono;
    mono.pixelHeight = 16;
    mono.monospace = true;
    EXPECT_EQ(std::string(FontImportOutput(String::StringFromCStr("/f/a.ttf"), mono).CStr()), "/f/a-16-mono.fnt");
    // With both flags set the name gets -sdf and no -mono. The height was not set, so 32 in the
    // name is the default.
    FontImportSettings sdf;
    sdf.sdf = true;
    sdf.monospace = true;
    EXPECT_EQ(std::string(FontImportOutput(String::StringFromCStr("/f/a.ttf"), sdf).CStr()), "/f/a-32-sdf.fnt");
    ASSERT_TRUE(ImportFontFile(Path("tiny.f16"), mono));
    EXPECT_TRUE(TempFolder::Exists(folder.Path("tiny-16-mono.fnt")));

    LogLines log;
    // The source is the one that was just imported successfully, so the height alone is what makes
    // these two fail.
    for (int32_t height : { 0, 513 }) {
        FontImportSettings settings;
        settings.pixelHeight = height;
        EXPECT_FALSE(ImportFontFile(Path("tiny.f16"), settings)) << height;
    }
    EXPECT_EQ(log.Count("import font: invalid height"), 2);
    // A source that cannot be read leaves the earlier build alone.
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("broken.ttf"), "not a font"));
    // The default height of 32 makes broken-32.fnt and gone-32.fnt the names the two imports would
    // write to, so these old files are really at stake.
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("broken-32.fnt"), "old"));
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("gone-32.fnt"), "old"));
    FontImportSettings settings;
    // broken.ttf can be opened but not loaded as a font, gone.ttf does not exist. Each failure has
    // its own message, so the counts show how far each import got.
    EXPECT_FALSE(ImportFontFile(Path("broken.ttf"), settings));
    EXPECT_FALSE(ImportFontFile(Path("gone.ttf"), settings));
    EXPECT_EQ(log.Count("failed to load broken.ttf"), 1);
    EXPECT_EQ(log.Count("failed to open gone.ttf"), 1);
    EXPECT_EQ(Bytes("broken-32.fnt"), "old");
    EXPECT_EQ(Bytes("gone-32.fnt"), "old");
    // Also proves that the rejected heights left no file such as tiny-0.fnt or tiny-513.fnt.
    EXPECT_EQ(TempFolder::Names(folder.Path("")),
              "broken-32.fnt broken.ttf gone-32.fnt tiny-16-mono.fnt tiny.f16");
}

// The cube's corners lie at 0 and 2. A scale of 4 gives 2 * 4 = 8, and the inverted scale gives 2
// / 4 = 0.5.
TEST_F(AssetImportTest, ObjCubeIsMergedAtTheScaleOrItsInverse)
{
    ASSERT_EQ(Python(R"PY(
import sys, os
lines = ["g box"] + ["v %d %d %d" % (x, y, z) for x in (0, 2) for y in (0, 2) for z in (0, 2)]
for f in ((1, 2, 4, 3), (5, 7, 8, 6), (1, 5, 6, 2), (3, 4, 8, 7), (1, 3, 7, 5), (2, 6, 8, 4)):
    lines.append("f %d %d %d %d" % f)
open(os.path.join(sys.argv[1], "cube.obj"), "w").write("\n".join(lines) + "\n")
)PY"),
              "");
    struct Case {
        bool invert;
        float extent;
    };
    for (const Case& c : { Case{ false, 8.0f }, Case{ true, 0.5f } }) {
        // The import adds to what the map already holds, so without this the second case would
        // find the polygons of both cubes.
        map->Clear();
        ObjImportSettings settings;
        settings.scale = 4.0f;
        settings.invertScale = c.invert;
        ASSERT_TRUE(ImportObjFile(*map, Path("cube.obj"), settings)) << c.invert;
        // One polygon for each of the six faces in the file.
        ASSERT_EQ(map->Brush(0).polys.Count(), 6);
        Geom::Box3 box = Geom::Box3::Empty();
        for (const EdPoly& poly : map->Brush(0).polys)
            for (const EdPolyVertex& vertex : poly.verts)
                box.AddPoint(vertex.pos);
        // The corner at the origin must stay there: the import scales the model but does not move
        // or centre it.
        EXPECT_EQ(box.minv, (Geom::Vec3{ 0, 0, 0 })) << c.invert;
        EXPECT_EQ(box.maxv, (Geom::Vec3{ c.extent, c.extent, c.extent })) << c.invert;
    }
    LogLines log;
    EXPECT_FALSE(ImportObjFile(*map, Path("none.obj"), ObjImportSettings()));
    EXPECT_EQ(log.Count("ImportObjFrom: failed to open "), 1);
}

// The dialogs on a GUI of the recording device.
class ImportDialogTest : public AppGuiTest {
protected:
    String Path(const std::string& name) { return folder.PathString(name); }
    std::string Bytes(const std::string& name) { return TempFolder::ReadText(folder.Path(name)); }
    TempFolder folder;
};

// The dialogs are built directly, without being shown. Setting an edit's text runs its change
// handler, so each setting can be read right after SetText.
TEST_F(ImportDialogTest, NumbersThatDoNotParseReturnToTheirDefaults)
{
    ImportTextureDialog texture(String::StringFromCStr("a.png"));
    texture.edits[0]->SetText(String::StringFromCStr("0.25"));
    EXPECT_EQ(texture.settings.alphaRef, 0.25f);
    // Text that is no number resets both the setting and the edit, so the 0.25 entered before is
    // not kept and the dialog shows the value that will be used.
    texture.edits[0]->SetText(String::StringFromCStr("abc"));
    EXPECT_EQ(texture.settings.alphaRef, 0.5f);
    EXPECT_STREQ(texture.edits[0]->text.CStr(), "0.500000");

    ImportFontDialog font(String::StringFromCStr("a.ttf"));
    EXPECT_STREQ(font.edits[0]->text.CStr(), "32");
    font.edits[0]->SetText(String::StringFromCStr("48"));
    EXPECT_EQ(font.settings.pixelHeight, 48);
    font.edits[0]->SetText(String::StringFromCStr("x"));
    EXPECT_EQ(font.settings.pixelHeight, 32);
    EXPECT_STREQ(font.edits[0]->text.CStr(), "32");
    // SDF greys out the subpixel choice while it is on.
    font.checkBoxes[1]->OnChange(font.checkBoxes[1], true);
    EXPECT_TRUE(font.settings.sdf);
    EXPECT_NE(font.subpixelBox->flags & kWidgetDisabled, 0u);

    ImportScaleDialog scale;
    // The box starts with its own text, "1.0". The reset writes the number with six decimals, so
    // the two texts differ although the value is the same.
    EXPECT_STREQ(scale.edits[0]->text.CStr(), "1.0");
    scale.edits[0]->SetText(String::StringFromCStr("x"));
    EXPECT_EQ(scale.settings.scale, 1.0f);
    EXPECT_STREQ(scale.edits[0]->text.CStr(), "1.000000");

    ImportAudioDialog audio(String::StringFromCStr("a.wav"));
    EXPECT_EQ(audio.settings.quantizerBits, 6);
    // The buttons start at 6 bits: index 0 is 6 and index 2 is 8. Choosing one has to clear the
    // one chosen before.
    EXPECT_TRUE(audio.bitButtons[0]->IsChecked());
    audio.bitButtons[2]->OnClick(audio.bitButtons[2]);
    EXPECT_EQ(audio.settings.quantizerBits, 8);
    EXPECT_FALSE(audio.bitButtons[0]->IsChecked());
    EXPECT_TRUE(audio.bitButtons[2]->IsChecked());
}

// Cancel and Ok are tried one after the other on the same source, so the check that rock.tex is
// absent has to come before Ok creates it.
TEST_F(ImportDialogTest, OkConvertsAndCancelOnlyKeepsThePath)
{
    ASSERT_TRUE(RunTool("cp " GAME_TEXTURE_DIR "/rock01.png " + folder.Path("rock.png")));
    ImportOptionsDialog* dialog = app->ShowTextureImport(Path("rock.png"));
    EXPECT_TRUE(app->gui->HasModal());
    dialog->PressCancel();
    EXPECT_FALSE(app->gui->HasModal());
    EXPECT_FALSE(TempFolder::Exists(folder.Path("rock.tex")));
    // The path is remembered even when the import is cancelled.
    EXPECT_STREQ(app->lastTexturePath.CStr(), folder.Path("rock.png").c_str());

    app->ShowTextureImport(Path("rock.png"))->PressOk();
    EXPECT_FALSE(app->gui->HasModal());
    // These are the tool options that match the default settings, so an untouched dialog must
    // convert exactly as the defaults do.
    ASSERT_TRUE(RunTool(std::string(CRESTLE_PATH) + " -f -a -p -s " + folder.Path("rock.png") + " " +
                        folder.Path("crestle.tex")));
    EXPECT_EQ(Bytes("rock.tex"), Bytes("crestle.tex"));
}

} // namespace
