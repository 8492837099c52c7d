/*
 * Checks how texture sizes are taken from the headers of PNG, JPEG and TGA files. A Python script
 * writes real files into a temporary folder and prints the size Pillow reads from each winner; the
 * first test asks the reader for the same materials and compares. The other two write their bytes
 * by hand, to test the reader's cache and the walk through damaged JPEG segments. Width and height
 * go in holding the default and are overwritten only by a measured size, so an odd starting value
 * shows whether anything was found.
 */
#include "Import/QMapReader.h"

#include "tests/Support/CoreStartup.h"
#include "tests/Support/LogLines.h"
#include "tests/Support/PythonOracle.h"
#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

namespace {

// Writes the texture files with zlib (PNG), cjpeg (baseline and progressive
// JPEG) and plain bytes (TGA, damaged files), then prints for each material
// the size Pillow reads from the file that must win, or "default".
const char* const kWriteTextures = R"PY(
import os, struct, subprocess, sys, zlib
from PIL import Image
folder = open(sys.argv[1]).read().strip()
os.makedirs(os.path.join(folder, 'base'), exist_ok=True)
def path(name): return os.path.join(folder, name)
def png(name, w, h):
    raw = b''.join(b'\0' + bytes(3 * w) for _ in range(h))
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    with open(path(name), 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))
                + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
def jpeg(name, w, h, progressive=False):
    ppm = path(name + '.ppm')
    with open(ppm, 'wb') as f:
        f.write(b'P6 %d %d 255\n' % (w, h) + bytes(3 * w * h))
    args = ['cjpeg'] + (['-progressive'] if progressive else []) + ['-outfile', path(name), ppm]
    subprocess.run(args, check=True)
    os.remove(ppm)
def tga(name, w, h):
    header = struct.pack('<BBBHHBHHHHBB', 0, 0, 2, 0, 0, 0, 0, 0, w, h, 24, 0)
    with open(path(name), 'wb') as f:
        f.write(header + bytes(3 * w * h))
png('base/plain.png', 37, 19)
png('upper.PNG', 20, 10)
png('both.png', 8, 8); png('both.PNG', 16, 16)
open(path('short.png'), 'wb').write(b'\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR')
jpeg('short.jpg', 33, 17)
jpeg('progressive.jpg', 40, 20, progressive=True); tga('progressive.tga', 7, 5)
jpeg('upperjpeg.JPG', 12, 6)
tga('targa.tga', 300, 2); tga('uppertarga.TGA', 3, 4)
open(path('empty.png'), 'wb').write(b'\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR' + struct.pack('>II', 0, 0))
jpeg('lonely.jpg', 9, 9, progressive=True)
for material, winner in [('base/plain', 'base/plain.png'), ('upper', 'upper.PNG'), ('both', 'both.png'),
                         ('short', 'short.jpg'), ('progressive', 'progressive.tga'),
                         ('upperjpeg', 'upperjpeg.JPG'), ('targa', 'targa.tga'),
                         ('uppertarga', 'uppertarga.TGA')]:
    w, h = Image.open(path(winner)).size
    print(material, w, h)
for material in ['empty', 'lonely', 'missing']:
    print(material, 'default')
)PY";

class TextureSizeProbe : public ::testing::Test {
protected:
    // Comes first so that it outlives the folder and the readers made inside the tests.
    CoreStartup core;
    TempFolder folder;
};

} // namespace

// A file that cannot be measured is passed over for the next candidate. The PNG of "short" ends
// inside its header, so the 33 x 17 JPEG counts; the progressive JPEG of "progressive" is 40 x 20,
// but the 7 x 5 TGA wins.
TEST_F(TextureSizeProbe, SizesFromHeadersInProbeOrder)
{
    std::string listing = RunPython(kWriteTextures, folder.Path(""));
    ASSERT_FALSE(listing.empty());
    QMapReader reader;
    reader.textureFolder = folder.FolderString();
    LogLines log;
    std::istringstream lines(listing);
    std::string material, first;
    int32_t cases = 0;
    // The word behind the material is either the width or "default"; only in the first case does a
    // height follow, and it has to be read before the next turn.
    while (lines >> material >> first) {
        // None of the written files is 77 pixels wide or high, so an unchanged 77 proves that the
        // default was kept.
        int32_t width = 77, height = 77;
        reader.GetTextureSize(String::StringFromCStr(material.c_str()), width, height);
        if (first == "default") {
            EXPECT_EQ(width, 77) << material;
            EXPECT_EQ(height, 77) << material;
        } else {
            int32_t expectedHeight;
            lines >> expectedHeight;
            EXPECT_EQ(width, std::stoi(first)) << material;
            EXPECT_EQ(height, expectedHeight) << material;
        }
        cases++;
    }
    // Eight measured materials and three defaults; a script that stopped halfway would otherwise
    // pass with fewer.
    EXPECT_EQ(cases, 11);
    // Only the materials with no readable file are logged; a header that
    // claims 0 pixels takes the default quietly.
    EXPECT_EQ(log.Count("failed to load texture"), 2);
    // With a texture folder set, the message gives the path without an extension, since several
    // were tried, and the sizes the caller passed in.
    std::string expected = "failed to load texture " + folder.Path("missing") + ", using default dims 77 x 77";
    EXPECT_EQ(log.Count(expected), 1);
}

// The cache is keyed by the material name: a file that appears later is not
// looked at again, and a default is logged once however often it is asked.
TEST_F(TextureSizeProbe, CachesPerMaterial)
{
    QMapReader reader;
    reader.textureFolder = folder.FolderString();
    LogLines log;
    String name = String::StringFromCStr("late");
    // The first turn finds no file and caches the default. The file is written only after that, so
    // the 32 in the later turns can only come from the cache.
    for (int i = 0; i < 3; i++) {
        int32_t width = 32, height = 32;
        reader.GetTextureSize(name, width, height);
        EXPECT_EQ(width, 32);
        // A TGA header has its width and height at bytes 12 and 14, low byte first, so 0x40 0x00
        // is 64. The length of 4 is given because the literal contains zero bytes.
        ASSERT_TRUE(TempFolder::WriteText(folder.Path("late.tga"), std::string(12, '\0') + std::string("\x40\0\x40\0", 4)));
    }
    EXPECT_EQ(log.Count("failed to load texture"), 1);
    // A new reader has an empty cache and measures the same file, which shows that the file was
    // readable all along.
    QMapReader fresh;
    fresh.textureFolder = folder.FolderString();
    int32_t width = 32, height = 32;
    fresh.GetTextureSize(name, width, height);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 64);
}

// JPEG segments are walked with their lengths checked against the bytes
// left: cut or lying files are not measured, and never read past the end.
TEST_F(TextureSizeProbe, DamagedJpegIsNotMeasured)
{
    struct Case { const char* what; std::string bytes; bool found; };
    // A baseline frame header: marker, length 0x0011 = 17, precision 8, then the height 0x0020 =
    // 32 before the width 0x0040 = 64. The filler leaves room for the stated length.
    std::string sof = std::string("\xFF\xC0\x00\x11\x08\x00\x20\x00\x40", 9) + std::string(12, '\x01');
    // A segment's length counts its own two bytes, so 4 means two bytes of data. The walk has to
    // step over this segment to reach the frame header.
    std::string app = std::string("\xFF\xE0\x00\x04\x00\x00", 6);
    // Each damaged case breaks one condition. The length 0x7FFF is 32767, far more than the file
    // holds; the cut header loses the last byte of the width; a length of 6 ends before the width,
    // which needs 7.
    for (const Case& c : {
             Case{ "baseline", std::string("\xFF\xD8", 2) + app + sof, true },
             Case{ "no start marker", std::string("\xFF\xD9", 2) + sof, false },
             Case{ "segment longer than file", std::string("\xFF\xD8\xFF\xE0\x7F\xFF", 6) + sof, false },
             Case{ "missing 0xFF", std::string("\xFF\xD8\x00\xC0\x00\x11", 6) + sof, false },
             Case{ "frame header cut", std::string("\xFF\xD8", 2) + sof.substr(0, 8), false },
             Case{ "frame header too short", std::string("\xFF\xD8\xFF\xC0\x00\x06\x08\x00", 8), false },
             Case{ "only start marker", std::string("\xFF\xD8", 2), false },
             Case{ "one byte", std::string("\xFF", 1), false },
         }) {
        ASSERT_TRUE(TempFolder::WriteText(folder.Path("probe.jpg"), c.bytes));
        int32_t width = -1, height = -1;
        // Calling the function directly goes round the reader's cache, so one file name can serve
        // every case. The path is given without ".jpg", which the function adds itself.
        EXPECT_EQ(ReadJpegSize(folder.PathString("probe"), width, height), c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(width, 64) << c.what;
            EXPECT_EQ(height, 32) << c.what;
        }
    }
}
