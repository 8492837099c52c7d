/*
 * Tests the PNG reader on three kinds of input: generated and real files whose pixels are compared
 * with libpng's, files assembled by hand to reach one rule at a time, and damaged or hostile files
 * that must fail cleanly. Hand-made files are layered: scanlines go into a zlib stream of stored
 * blocks, that goes into chunks, and the chunks go into a file. Checksums are computed at each
 * layer from the data it is given, so a test chooses which check it breaks by choosing the layer
 * at which it changes a byte. Results are read either as bitmap pixels or as the raw record of
 * samples.
 */
#include "Image/PngRead.h"

#include "Core/Compress/Checksum.h"
#include "Core/Crypto/Sha.h"
#include "Core/IO/File.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Memory/Heap.h"
#include "Core/Text/String.h"
#include "Image/Bitmap.h"
#include "tests/Support/PngOracle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using Image::Bitmap;

namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Files made by hand: chunks with correct CRCs around a zlib stream of
// stored blocks, so that every byte is where a test expects it.

uint32_t Big32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// PNG numbers are stored with the high byte first. The loop variable has to be signed, since it
// ends the loop by going below 0.
void PutBig32(Bytes& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

// Wraps data as a zlib stream without compressing it: 2 header bytes, 5 bytes in front of each
// block, the data itself and a 4-byte Adler-32. The 14 scanline bytes of the small RGB image
// become 25, with the first scanline byte at offset 7. Tests count on this layout when they cut or
// damage the stream.
Bytes StoredZlib(const Bytes& data)
{
    Bytes out = {0x78, 0x01};
    size_t at = 0;
    // The body runs at least once, so empty data still gets a final block of length 0 and the
    // stream stays valid.
    do {
        // A stored block's length field has 16 bits, so longer data is split: 100014 bytes become
        // blocks of 65535 and 34479.
        size_t n = std::min<size_t>(data.size() - at, 65535);
        bool last = at + n == data.size();
        out.push_back(last ? 1 : 0);
        out.push_back(uint8_t(n));
        out.push_back(uint8_t(n >> 8));
        // The length is followed by its complement, low byte first like the length itself; an
        // inflater compares the two.
        out.push_back(uint8_t(~n));
        out.push_back(uint8_t(~n >> 8));
        out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + n));
        at += n;
    } while (at < data.size());
    // Unlike the block lengths, this checksum is stored high byte first, and it covers the
    // uncompressed data only.
    PutBig32(out, Adler32(data.data(), data.size(), 1));
    return out;
}

struct Chunk {
    std::string type;
    Bytes data;
};

// The bytes around the data add up to 12: length, type and CRC at 4 each. Tests use this to find a
// chunk's position in a file.
Bytes ChunkBytes(const Chunk& chunk)
{
    Bytes out;
    // The length counts the data alone, without the type or the CRC.
    PutBig32(out, uint32_t(chunk.data.size()));
    Bytes typed(chunk.type.begin(), chunk.type.end());
    typed.insert(typed.end(), chunk.data.begin(), chunk.data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    // The CRC covers type and data but not the length, so a test can falsify a length afterwards
    // and leave the CRC correct.
    PutBig32(out, Crc32Update(typed.data(), typed.size(), 0));
    return out;
}

// Writes the chunks in the order given and checks nothing, so that tests can also leave chunks
// out, repeat them or put them in the wrong place.
Bytes PngFile(const std::vector<Chunk>& chunks)
{
    Bytes out = {137, 80, 78, 71, 13, 10, 26, 10};
    for (const Chunk& chunk : chunks) {
        Bytes bytes = ChunkBytes(chunk);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

Chunk Ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType, uint8_t interlace = 0)
{
    Bytes data;
    PutBig32(data, width);
    PutBig32(data, height);
    // Bytes 10 and 11 are the compression and filter methods, 0 here; the header test patches them
    // by index. Byte 12 is the interlace method.
    data.insert(data.end(), {depth, colorType, 0, 0, interlace});
    return {"IHDR", data};
}

// Scanlines with filter None before every row of rowBytes bytes.
Bytes Unfiltered(const Bytes& samples, size_t rowBytes)
{
    Bytes out;
    // The samples must be a whole number of rows, because each step copies rowBytes bytes without
    // looking at what is left.
    for (size_t at = 0; at < samples.size(); at += rowBytes) {
        out.push_back(0);
        out.insert(out.end(), samples.begin() + long(at), samples.begin() + long(at + rowBytes));
    }
    return out;
}

// Each call makes a complete zlib stream. To spread one stream over several chunks, a test cuts
// the result of StoredZlib itself.
Chunk Idat(const Bytes& scanlines) { return {"IDAT", StoredZlib(scanlines)}; }
const Chunk kIend = {"IEND", {}};

bool Decode(const Bytes& file, Bitmap& bitmap)
{
    // The stream lives only for this call; tests that need its position afterwards create their
    // own.
    MemoryStream stream(file.data(), int32_t(file.size()));
    return PngRead::Read(&stream, bitmap);
}

bool Decodes(const Bytes& file)
{
    Bitmap bitmap;
    return Decode(file, bitmap);
}

// A failed decode is recorded without stopping the test, and the caller's comparison then usually
// fails too, showing what was left in the bitmap.
std::vector<uint32_t> Pixels(const Bytes& file)
{
    Bitmap bitmap;
    EXPECT_TRUE(Decode(file, bitmap));
    return PngOracle::BitmapPixels(bitmap);
}

// A 2 x 2 RGB image: red, green / blue, white.
const Bytes kRgbSamples = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
// Puts the first list between the header and the image data, the second between the image data and
// IEND. The first inserted chunk starts at byte 33, after 8 signature bytes and the 25 of IHDR,
// and several tests patch the file there.
Bytes SmallRgb(std::vector<Chunk> before, std::vector<Chunk> after = {})
{
    std::vector<Chunk> chunks = {Ihdr(2, 2, 8, 2)};
    chunks.insert(chunks.end(), before.begin(), before.end());
    chunks.push_back(Idat(Unfiltered(kRgbSamples, 6)));
    chunks.insert(chunks.end(), after.begin(), after.end());
    chunks.push_back(kIend);
    return PngFile(chunks);
}

Bytes ReadWholeFile(const std::string& path)
{
    std::vector<unsigned char> bytes = OracleProcess::ReadFile(path);
    return Bytes(bytes.begin(), bytes.end());
}

std::string Hex(const uint8_t* bytes, size_t size) { return OracleProcess::ToHex(bytes, size); }

// ---------------------------------------------------------------------------
// Generated files: every colour type and depth, plain and interlaced, with
// and without tRNS, random filters per row, image data cut into several
// IDAT chunks. Each case writes the file, the samples it encodes (in the raw
// record's layout) and libpng's RGBA decode, and prints one line:
// name width height colourType depth interlace.

const char* kGenerator = R"PY(
import os, random, struct, sys, zlib
out = sys.argv[1]
rng = random.Random(20240611)
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
DEPTHS = {0: [1, 2, 4, 8, 16], 2: [8, 16], 3: [1, 2, 4, 8], 4: [8, 16], 6: [8, 16]}
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

def pack(samples, depth):
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    packed, acc, bits = bytearray(), 0, 0
    for s in samples:
        acc, bits = acc << depth | s, bits + depth
        if bits == 8:
            packed.append(acc)
            acc, bits = 0, 0
    if bits:
        packed.append(acc << (8 - bits))
    return bytes(packed)

def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c

def filtered(kind, row, prev, bpp):
    result = bytearray(len(row))
    for i, x in enumerate(row):
        a = row[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        result[i] = (x - [0, a, b, (a + b) >> 1, paeth(a, b, c)][kind]) & 255
    return bytes(result)

def scanlines(pixels, w, h, depth, bpp, interlace):
    data = bytearray()
    for x0, y0, dx, dy in (ADAM7 if interlace else [(0, 0, 1, 1)]):
        xs, ys = range(x0, w, dx), range(y0, h, dy)
        if not xs or not ys:
            continue
        prev = None
        for y in ys:
            row = pack([s for x in xs for s in pixels[y][x]], depth)
            prev = prev or bytes(len(row))
            kind = rng.randrange(5)
            data += bytes([kind]) + filtered(kind, row, prev, bpp)
            prev = row
    return data

def write_case(name, w, h, ct, depth, interlace, pixels, plte, trns):
    bpp = 1 if depth < 8 or ct == 3 else CHANNELS[ct] * depth // 8
    z = zlib.compress(bytes(scanlines(pixels, w, h, depth, bpp, interlace)), rng.choice([0, 1, 6, 9]))
    parts = [chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ct, 0, 0, interlace))]
    if plte is not None:
        parts.append(chunk(b"PLTE", b"".join(bytes(c) for c in plte)))
    if trns is not None:
        parts.append(chunk(b"tRNS", trns))
    cuts = sorted(rng.randrange(len(z) + 1) for _ in range(rng.randrange(3)))
    for a, b in zip([0] + cuts, cuts + [len(z)]):
        parts.append(chunk(b"IDAT", z[a:b]))
    parts.append(chunk(b"IEND", b""))
    path = os.path.join(out, name)
    with open(path + ".png", "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + b"".join(parts))
    with open(path + ".raw", "wb") as f:
        f.write(b"".join(s.to_bytes(2 if depth == 16 else 1, "big") for row in pixels for px in row for s in px))
    with open(path + ".rgba", "wb") as f:
        f.write(decode(path + ".png")[2])
    print(name, w, h, ct, depth, interlace)

for ct, depths in DEPTHS.items():
    for depth in depths:
        for w, h in [(1, 1), (3, 5), (7, 9), (37, 29)]:
            for keyed in ([False, True] if ct in (0, 2, 3) else [False]):
                top = (1 << depth) - 1
                plte = trns = None
                if ct == 3:
                    count = rng.randint(1, top + 1)
                    plte = [tuple(rng.randrange(256) for _ in range(3)) for _ in range(count)]
                    top = count - 1
                    if keyed:
                        trns = bytes(rng.randrange(256) for _ in range(rng.randint(1, count)))
                pixels = [[tuple(rng.randint(0, top) for _ in range(CHANNELS[ct])) for x in range(w)] for y in range(h)]
                if keyed and ct != 3:
                    key = pixels[0][0]
                    for y in range(h):
                        for x in range(w):
                            if rng.random() < 0.3:
                                pixels[y][x] = key
                            elif depth == 16 and rng.random() < 0.3:
                                pixels[y][x] = tuple(k ^ 1 for k in key)
                    trns = b"".join(struct.pack(">H", k) for k in key)
                for interlace in (0, 1):
                    name = "t%d_d%d_%dx%d_%s_i%d" % (ct, depth, w, h, "k" if keyed else "n", interlace)
                    write_case(name, w, h, ct, depth, interlace, pixels, plte, trns)
)PY";

// The fields follow the order of the generator's printed line, which is read straight into them.
struct GeneratedCase {
    std::string name;
    int32_t width, height, colorType, depth, interlace;
};

// Grey and palette images have one channel. So do the invalid colour types 1, 5 and 7 here, which
// the header test passes in to size its row.
int32_t ChannelsOf(int32_t colorType) { return colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1; }

TEST(PngRead, MatchesLibpngOnEveryColourTypeDepthAndInterlace)
{
    std::string folder = OracleProcess::TempPath("pngread_cases");
    ASSERT_EQ(std::system(("mkdir -p " + folder).c_str()), 0);
    std::istringstream manifest(PngOracle::RunWithLibpng("pngread_gen.py", kGenerator, folder));
    std::vector<GeneratedCase> cases;
    GeneratedCase c;
    // Extraction stops at the first incomplete line, so a generator that failed partway leaves a
    // short list, which the count below catches.
    while (manifest >> c.name >> c.width >> c.height >> c.colorType >> c.depth >> c.interlace)
        cases.push_back(c);
    // Four sizes, each plain and interlaced, give 8 files per combination. Grey has 5 depths with
    // and without a key, 80 files; RGB has 2 depths, 32; palette has 4, 64; grey with alpha and
    // RGBA have 2 depths each and no key, 16 apiece. Any change to the generator's loops has to
    // change this number.
    ASSERT_EQ(cases.size(), 208u) << "the generator or libpng failed";

    // Holds the pixels of the latest plain file for the interlaced one that follows it, so the
    // order of the manifest matters.
    std::vector<uint32_t> plain;
    for (const GeneratedCase& k : cases) {
        SCOPED_TRACE(k.name);
        std::string base = folder + "/" + k.name;
        Bytes file = ReadWholeFile(base + ".png");
        Bytes rgba = ReadWholeFile(base + ".rgba");
        Bytes samples = ReadWholeFile(base + ".raw");

        Bitmap bitmap;
        ASSERT_TRUE(Decode(file, bitmap));
        ASSERT_EQ(bitmap.width, k.width);
        ASSERT_EQ(bitmap.height, k.height);
        std::vector<uint32_t> ours = PngOracle::BitmapPixels(bitmap);
        EXPECT_EQ(PngOracle::FirstDifference(ours, PngOracle::RgbaToPixels(rgba.data(), rgba.size() / 4), k.width),
                  "");
        // Cases come in pairs, plain first: the interlaced file holds the same pixels.
        if (k.interlace == 0)
            plain = ours;
        else
            EXPECT_EQ(ours, plain);

        raw_png_image raw;
        // Decoding above used up its own stream, so the raw read starts on a new one over the same
        // bytes.
        MemoryStream stream(file.data(), int32_t(file.size()));
        ASSERT_TRUE(PngRead::ReadRaw(&stream, raw));
        EXPECT_EQ(raw.width, k.width);
        EXPECT_EQ(raw.height, k.height);
        EXPECT_EQ(raw.channels, ChannelsOf(k.colorType));
        EXPECT_EQ(raw.bit_depth, k.depth);
        EXPECT_EQ(raw.palette.Count() > 0, k.colorType == 3);
        // The samples are compared as the generator knew them before filtering and interlacing.
        // Depths below 8 are thus expected as one byte per sample, unscaled, and 16-bit samples as
        // two bytes with the high one first.
        EXPECT_EQ(Hex(raw.data.Data(), size_t(raw.data.Count())), Hex(samples.data(), samples.size()));
        // Keyed files carry "_k_" in their names. On palette images tRNS lists alpha values for
        // the entries instead of naming a key colour, so has_key must stay 0 there.
        bool keyed = k.name.find("_k_") != std::string::npos;
        EXPECT_EQ(raw.has_key, keyed && k.colorType != 3 ? 1 : 0);
    }
    std::system(("rm -rf " + folder).c_str());
}

// Real textures and pictures as their tools wrote them: ours and libpng's
// decodes are compared through SHA-1 digests of the RGBA bytes, and a few
// files are also rewritten by Pillow in other modes and interlaced by
// ImageMagick.
TEST(PngRead, MatchesLibpngOnRealImages)
{
    // Takes one group of installed images whole and every eighth file of the other. Of the first
    // 40, every fourth is also saved again in six Pillow modes and once interlaced. Without Pillow
    // the extra files are simply left out. Printing a digest instead of the pixels keeps the
    // output to one short line per file.
    const char* script = R"PY(
import glob, hashlib, os, subprocess, sys
files = sorted(glob.glob("/usr/share/games/etr/**/*.png", recursive=True))
files += sorted(glob.glob("/usr/share/games/frozen-bubble/**/*.png", recursive=True))[::8]
out = sys.argv[1]
extra = []
try:
    from PIL import Image
    for i, path in enumerate(files[:40:4]):
        im = Image.open(path)
        for mode in ["L", "LA", "P", "RGB", "RGBA", "I"]:
            name = os.path.join(out, "pillow_%d_%s.png" % (i, mode))
            converted = im.convert("RGBA").convert(mode) if mode != "P" else im.convert("RGB").quantize(200)
            converted.save(name, optimize=(i % 2 == 0))
            extra.append(name)
        name = os.path.join(out, "interlaced_%d.png" % i)
        if subprocess.call(["/usr/bin/convert", path, "-interlace", "PNG", name], stderr=subprocess.DEVNULL) == 0:
            extra.append(name)
except ImportError:
    pass
for path in files + extra:
    w, h, rgba = decode(path)
    print(path, w, h, hashlib.sha1(rgba).hexdigest())
)PY";
    std::string folder = OracleProcess::TempPath("pngread_real");
    ASSERT_EQ(std::system(("mkdir -p " + folder).c_str()), 0);
    std::istringstream listing(PngOracle::RunWithLibpng("pngread_real.py", script, folder));
    std::string path, digest;
    int32_t width, height, count = 0;
    while (listing >> path >> width >> height >> digest) {
        SCOPED_TRACE(path);
        Bitmap bitmap;
        ASSERT_TRUE(Decode(ReadWholeFile(path), bitmap));
        EXPECT_EQ(bitmap.width, width);
        EXPECT_EQ(bitmap.height, height);
        // The bitmap's words are turned back into RGBA bytes first, so that both digests cover the
        // same byte order.
        EXPECT_EQ(PngOracle::Sha1Hex(PngOracle::RgbaBytes(bitmap)), digest);
        count++;
    }
    std::system(("rm -rf " + folder).c_str());
    // Without this the test would pass having compared nothing; a skip makes the missing images
    // visible.
    if (count == 0)
        GTEST_SKIP() << "no PNG files of extremetuxracer-data or frozen-bubble-data here";
}

TEST(PngRead, ReadsFromAFile)
{
    std::string path = OracleProcess::TempPath("pngread_file.png");
    Bytes file = SmallRgb({});
    ASSERT_TRUE(OracleProcess::WriteFile(path, file.data(), file.size()));
    RefPtr<File> stream = new File();
    // Binary mode matters: text mode on some platforms would change the line-end bytes in the
    // signature and the image data.
    ASSERT_TRUE(stream->OpenWithMode(String::StringFromCStr(path.c_str()), "rb"));
    Bitmap bitmap;
    ASSERT_TRUE(PngRead::Read(stream.Get(), bitmap));
    EXPECT_EQ(PngOracle::BitmapPixels(bitmap),
              (std::vector<uint32_t>{0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu}));
    // The file is closed before it is removed, since some platforms refuse to delete an open one.
    stream->Close();
    std::remove(path.c_str());
}

// ---------------------------------------------------------------------------
// Pixel values

TEST(PngRead, ConvertsSamplesToPixels)
{
    struct Case {
        const char* what;
        Chunk header;
        std::vector<Chunk> extra;
        Bytes samples;
        // Bytes of one packed row, without the filter byte, which Unfiltered adds.
        size_t rowBytes;
        std::vector<uint32_t> pixels;
    };
    // Small depths are scaled to the full range: the 2-bit sample 2 becomes 2 * 85 = 0xAA and the
    // 4-bit sample 5 becomes 5 * 17 = 0x55. Samples of 16 bits keep their high byte. The key is
    // compared before that: 0x1234 matches and 0x1235 does not, although both come out as 0x12. A
    // keyed pixel keeps its colour and loses only its alpha. Palette entries beyond the tRNS list,
    // such as index 2 here, are opaque.
    const Case cases[] = {
        {"1-bit grey", Ihdr(2, 1, 1, 0), {}, {0x40}, 1, {0xFF000000u, 0xFFFFFFFFu}},
        {"1-bit grey keyed white", Ihdr(2, 1, 1, 0), {{"tRNS", {0, 1}}}, {0x40}, 1, {0xFF000000u, 0x00FFFFFFu}},
        {"2-bit grey", Ihdr(1, 1, 2, 0), {}, {0x80}, 1, {0xFFAAAAAAu}},
        {"4-bit grey", Ihdr(1, 1, 4, 0), {}, {0x50}, 1, {0xFF555555u}},
        {"16-bit grey keyed on the full sample",
         Ihdr(2, 1, 16, 0),
         {{"tRNS", {0x12, 0x34}}},
         {0x12, 0x34, 0x12, 0x35},
         4,
         {0x00121212u, 0xFF121212u}},
        {"16-bit RGBA", Ihdr(1, 1, 16, 6), {}, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}, 8, {0xDE12569Au}},
        {"16-bit grey and alpha", Ihdr(1, 1, 16, 4), {}, {0x80, 0x01, 0x40, 0x02}, 4, {0x40808080u}},
        {"RGB keyed", Ihdr(2, 1, 8, 2), {{"tRNS", {0, 1, 0, 2, 0, 3}}}, {1, 2, 3, 1, 2, 4}, 6,
         {0x00010203u, 0xFF010204u}},
        {"palette with two tRNS entries",
         Ihdr(4, 1, 8, 3),
         {{"PLTE", {10, 20, 30, 40, 50, 60, 70, 80, 90}}, {"tRNS", {0x11, 0x22}}},
         {0, 1, 2, 1},
         4,
         {0x110A141Eu, 0x2228323Cu, 0xFF46505Au, 0x2228323Cu}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Chunk> chunks = {c.header};
        chunks.insert(chunks.end(), c.extra.begin(), c.extra.end());
        chunks.push_back(Idat(Unfiltered(c.samples, c.rowBytes)));
        chunks.push_back(kIend);
        EXPECT_EQ(Pixels(PngFile(chunks)), c.pixels);
    }
}

// Where this reader and libpng part ways on purpose.
TEST(PngRead, DepartsFromLibpngOnPurpose)
{
    // A tRNS chunk on images that carry alpha fails the read.
    for (uint8_t colorType : {4, 6}) {
        // The data is complete and valid for each type, so the tRNS chunk is the only reason left
        // to fail.
        Bytes samples(colorType == 4 ? 2 : 4, 0x80);
        EXPECT_FALSE(Decodes(PngFile(
            {Ihdr(1, 1, 8, colorType), {"tRNS", {0, 0}}, Idat(Unfiltered(samples, samples.size())), kIend})))
            << int(colorType);
    }

    // "iDAT" is IDAT whatever the letter case, so it continues the run.
    Bytes zlib = StoredZlib(Unfiltered(kRgbSamples, 6));
    // The 25 bytes are cut into 5, 7 and 13. The first cut falls inside the stored block's header
    // and the second inside the first row, so the inflater has to carry its state from chunk to
    // chunk.
    Bytes first(zlib.begin(), zlib.begin() + 5), middle(zlib.begin() + 5, zlib.begin() + 12),
        last(zlib.begin() + 12, zlib.end());
    EXPECT_EQ(Pixels(PngFile({Ihdr(2, 2, 8, 2), {"IDAT", first}, {"iDAT", middle}, {"IDAT", last}, kIend})),
              (std::vector<uint32_t>{0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu}));

    // Width 0 decodes to an empty bitmap.
    Bitmap bitmap(3, 3);
    // The bitmap starts at 3 x 3 to show that it is really reset. The header's height of 4 is not
    // kept either: one empty side makes both 0.
    ASSERT_TRUE(Decode(PngFile({Ihdr(0, 4, 8, 2), Idat(Bytes(4, 0)), kIend}), bitmap));
    EXPECT_EQ(bitmap.width, 0);
    EXPECT_EQ(bitmap.height, 0);

    // A palette index past the PLTE entries is transparent black.
    EXPECT_EQ(Pixels(PngFile({Ihdr(2, 1, 8, 3), {"PLTE", {1, 2, 3}}, Idat(Unfiltered({0, 7}, 2)), kIend})),
              (std::vector<uint32_t>{0xFF010203u, 0u}));
}

// ---------------------------------------------------------------------------
// Chunk structure

TEST(PngRead, FollowsTheChunkRules)
{
    // A single palette entry is enough, since the image rows below use index 0 only.
    const Chunk plte = {"PLTE", {9, 9, 9}};
    const Bytes indexRows = Unfiltered({0, 0, 0, 0}, 2);
    struct Case {
        const char* what;
        Bytes file;
        bool succeeds;
    };
    // The letter case of a chunk type carries meaning: a capital first letter marks a chunk the
    // reader must understand, so "TeXt" fails where "teXt" is skipped, and a small third letter is
    // the reserved bit. Positions in the patched files follow from the layout: dropping 12 bytes
    // removes the whole IEND chunk, and byte 33 is the top byte of the inserted chunk's length,
    // where 0x80 makes it negative as a signed number. The longest palette is 256 entries, or 768
    // bytes.
    const Case cases[] = {
        {"unknown ancillary chunk skipped", SmallRgb({{"teXt", {1, 2, 3}}}, {{"zzZz", {}}}), true},
        {"unknown critical chunk", SmallRgb({{"TeXt", {1, 2, 3}}}), false},
        {"reserved bit set", SmallRgb({{"text", {}}}), false},
        {"IDAT with the reserved bit", PngFile({Ihdr(2, 2, 8, 2), {"IDaT", StoredZlib(Unfiltered(kRgbSamples, 6))},
                                                kIend}),
         false},
        {"second IHDR", SmallRgb({Ihdr(2, 2, 8, 2)}), false},
        {"first chunk not IHDR", PngFile({{"teXt", {}}, Ihdr(2, 2, 8, 2), Idat(Unfiltered(kRgbSamples, 6)), kIend}),
         false},
        {"IHDR shorter than 13 bytes", PngFile({{"IHDR", Bytes(12, 0)}, kIend}), false},
        {"IHDR longer than 13 bytes",
         PngFile({{"IHDR", [] { Bytes d = Ihdr(2, 2, 8, 2).data; d.push_back(7); return d; }()},
                  Idat(Unfiltered(kRgbSamples, 6)), kIend}),
         true},
        {"palette image", PngFile({Ihdr(2, 2, 8, 3), plte, Idat(indexRows), kIend}), true},
        {"palette image without PLTE", PngFile({Ihdr(2, 2, 8, 3), Idat(indexRows), kIend}), false},
        {"PLTE after IDAT", PngFile({Ihdr(2, 2, 8, 3), plte, Idat(indexRows), plte, kIend}), false},
        {"second PLTE", PngFile({Ihdr(2, 2, 8, 3), plte, plte, Idat(indexRows), kIend}), false},
        {"PLTE not a multiple of 3", PngFile({Ihdr(2, 2, 8, 3), {"PLTE", {1, 2, 3, 4}}, Idat(indexRows), kIend}),
         false},
        {"PLTE of 256 entries", PngFile({Ihdr(2, 2, 8, 3), {"PLTE", Bytes(768, 5)}, Idat(indexRows), kIend}), true},
        {"PLTE of 257 entries", PngFile({Ihdr(2, 2, 8, 3), {"PLTE", Bytes(771, 5)}, Idat(indexRows), kIend}), false},
        {"PLTE on a grey image", PngFile({Ihdr(2, 2, 8, 0), plte, Idat(indexRows), kIend}), false},
        {"PLTE on an RGB image", SmallRgb({plte}), true},
        {"tRNS longer than the palette",
         PngFile({Ihdr(2, 2, 8, 3), plte, {"tRNS", {1, 2}}, Idat(indexRows), kIend}), false},
        {"tRNS shorter than a grey key", PngFile({Ihdr(2, 2, 8, 0), {"tRNS", {1}}, Idat(indexRows), kIend}), false},
        {"tRNS shorter than an RGB key", SmallRgb({{"tRNS", {0, 1, 0, 2, 0}}}), false},
        {"IDAT after the run ended", SmallRgb({}, {{"teXt", {}}, Idat(Bytes())}), false},
        {"no IDAT", PngFile({Ihdr(2, 2, 8, 2), kIend}), false},
        {"no IEND", [] { Bytes f = SmallRgb({}); f.resize(f.size() - 12); return f; }(), false},
        {"filter type 5",
         PngFile({Ihdr(2, 1, 8, 0), Idat({5, 1, 2}), kIend}), false},
        {"negative chunk length",
         [] { Bytes f = SmallRgb({{"teXt", {}}}); f[33] = 0x80; return f; }(), false},
        {"bad signature", [] { Bytes f = SmallRgb({}); f[1] = 'p'; return f; }(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Decodes(c.file), c.succeeds) << c.what;
}

TEST(PngRead, AcceptsOnlyTheStandardHeaderValues)
{
    struct Case {
        uint32_t width, height;
        uint8_t depth, colorType, compression, filter, interlace;
        bool succeeds;
    };
    const Case cases[] = {
        {1, 1, 8, 0, 0, 0, 0, true},   {1, 1, 3, 0, 0, 0, 0, false},  {1, 1, 16, 3, 0, 0, 0, false},
        {1, 1, 4, 2, 0, 0, 0, false},  {1, 1, 2, 4, 0, 0, 0, false},  {1, 1, 1, 6, 0, 0, 0, false},
        {1, 1, 8, 1, 0, 0, 0, false},  {1, 1, 8, 5, 0, 0, 0, false},  {1, 1, 8, 7, 0, 0, 0, false},
        {1, 1, 8, 0, 1, 0, 0, false},  {1, 1, 8, 0, 0, 1, 0, false},  {1, 1, 8, 0, 0, 0, 2, false},
        {1, 1, 8, 0, 0, 0, 1, true},   {0x7FFFFFFF, 1, 8, 0, 0, 0, 0, false},
        {1, 0x7FFFFFFF, 8, 0, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        Chunk header = Ihdr(c.width, c.height, c.depth, c.colorType, c.interlace);
        // The two methods are patched in the chunk's data before PngFile computes the CRC, so the
        // header still passes its checksum and is judged by its values.
        header.data[10] = c.compression;
        header.data[11] = c.filter;
        int32_t sampleBytes = c.depth == 16 ? 2 : 1;
        // One filter byte and one pixel at a byte or two per channel: 2 bytes for 8-bit grey. This
        // is exactly what both accepted cases need, because an interlaced 1 x 1 image has its
        // pixel in the first pass and no other rows.
        Bytes row(size_t(1 + sampleBytes * ChannelsOf(c.colorType)), 0);
        EXPECT_EQ(Decodes(PngFile({header, Idat(row), kIend})), c.succeeds)
            << "depth " << int(c.depth) << " type " << int(c.colorType) << " width " << c.width;
    }
}

TEST(PngRead, AppliesTransparencyGivenAfterTheImageData)
{
    // The key 0, 255, 0 matches only the green pixel, which keeps its colour and gets alpha 0. It
    // arrives after the image data, so transparency has to be settled once the later chunks have
    // been read.
    EXPECT_EQ(Pixels(SmallRgb({}, {{"tRNS", {0, 0, 0, 255, 0, 0}}})),
              (std::vector<uint32_t>{0xFFFF0000u, 0x0000FF00u, 0xFF0000FFu, 0xFFFFFFFFu}));
}

TEST(PngRead, NeverReadsPastIend)
{
    Bytes file = SmallRgb({});
    size_t end = file.size();
    // The extra bytes look like the start of another chunk of length 5, so a reader that went on
    // would try to read them.
    file.insert(file.end(), {0, 0, 0, 5, 'J', 'U', 'N', 'K'});
    MemoryStream stream(file.data(), int32_t(file.size()));
    Bitmap bitmap;
    EXPECT_TRUE(PngRead::Read(&stream, bitmap));
    // The position must be exactly behind the CRC of IEND, which leaves the stream ready for
    // whatever the caller stored next.
    EXPECT_EQ(stream.Tell(), int64_t(end));
}

// ---------------------------------------------------------------------------
// Checksums and the zlib stream

TEST(PngRead, ChecksEveryChunkCrcAndTheAdler32)
{
    Bytes file = SmallRgb({{"teXt", {'a', 'b'}}});
    // Signature 8, IHDR 25 bytes, teXt 14, IDAT, IEND 12: one byte of each
    // chunk's type or data in turn.
    for (size_t at : {size_t(13), size_t(20), size_t(8 + 25 + 4), size_t(8 + 25 + 9), size_t(8 + 25 + 14 + 9),
                      file.size() - 8}) {
        // The offsets hit, in order: the type of IHDR, its height, the type of teXt, its second
        // data byte, the second byte of the zlib header inside IDAT, and the type of IEND. A fresh
        // copy each time keeps the damage to a single bit, and the stored CRC stays the one for
        // the original bytes.
        Bytes broken = file;
        broken[at] ^= 0x01;
        EXPECT_FALSE(Decodes(broken)) << "byte " << at;
    }

    // The Adler-32 of the zlib stream is the last 4 bytes of the IDAT data.
    Bytes zlib = StoredZlib(Unfiltered(kRgbSamples, 6));
    // PngFile computes the chunk's CRC from the already changed bytes, so only the Adler-32 can
    // reveal this damage.
    zlib[zlib.size() - 1] ^= 0x01;
    EXPECT_FALSE(Decodes(PngFile({Ihdr(2, 2, 8, 2), {"IDAT", zlib}, kIend})));
}

TEST(PngRead, IgnoresSurplusDataButStillChecksIt)
{
    // Scanlines beyond the image, inflated and checked but not used.
    Bytes scanlines = Unfiltered(kRgbSamples, 6);
    Bytes longer = scanlines;
    // The 100014 bytes need two stored blocks and stay well below the limit tested further down,
    // so the extra data has to be inflated to its end.
    longer.resize(longer.size() + 100000, 0x55);
    EXPECT_EQ(Pixels(PngFile({Ihdr(2, 2, 8, 2), Idat(longer), kIend})),
              (std::vector<uint32_t>{0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu}));
    Bytes zlib = StoredZlib(longer);
    // This byte belongs to the Adler-32, and the CRC is computed after the change. The failure
    // shows that the checksum is verified even when it follows data the image does not need.
    zlib[zlib.size() - 2] ^= 0x10;
    EXPECT_FALSE(Decodes(PngFile({Ihdr(2, 2, 8, 2), {"IDAT", zlib}, kIend})));

    // Surplus far beyond the image (more than as much again plus 1 MiB)
    // is taken for damage rather than decoded to its end.
    longer.resize(scanlines.size() + (3 << 20), 0);
    // The surplus is 3 MiB over an image of 14 scanline bytes, far above the limit of about 1 MiB.
    // The stream itself is valid, so its length is the only reason to fail.
    EXPECT_FALSE(Decodes(PngFile({Ihdr(2, 2, 8, 2), Idat(longer), kIend})));

    // Bytes after the end of the zlib stream inside the IDAT data.
    zlib = StoredZlib(scanlines);
    // Extra bytes follow the stream both in the same chunk and in a second IDAT, and neither
    // counts as damage as long as the chunk CRCs are right.
    zlib.insert(zlib.end(), {1, 2, 3, 4});
    EXPECT_TRUE(Decodes(PngFile({Ihdr(2, 2, 8, 2), {"IDAT", zlib}, {"IDAT", {5, 6}}, kIend})));

    // Fewer scanline bytes than the image needs.
    scanlines.pop_back();
    // 13 bytes remain of the 14 needed. StoredZlib computes a matching Adler-32 for them, so it is
    // the shortage that must be noticed.
    EXPECT_FALSE(Decodes(PngFile({Ihdr(2, 2, 8, 2), Idat(scanlines), kIend})));
}

// ---------------------------------------------------------------------------
// Hostile input

// The largest block the heap handed out while reading the file; 0 when the
// process heap is not in use (the sanitizer build).
uint64_t PeakBlockWhileReading(const Bytes& file, bool& decoded)
{
    // The file is already built at this point, so resetting here leaves only the reader's own
    // blocks in the peak.
    Heap::Process().ResetStats();
    decoded = Decodes(file);
    // With the heap off the result is 0 and the size limit in the test below holds trivially; the
    // check that decoding fails still counts.
    return Heap::IsEnabled() ? Heap::Process().GetStats().peakBlockSize : 0;
}

TEST(PngRead, HostileSizesFailWithoutLargeAllocations)
{
    Bytes rows = Unfiltered(kRgbSamples, 6);
    // Takes the file by value and returns the changed copy. Overwriting the length does not
    // disturb the CRC, which does not cover it. Offset 33 in the cases below is the length of the
    // chunk after IHDR.
    auto withLength = [](Bytes file, size_t at, uint32_t length) {
        for (int i = 0; i < 4; i++)
            file[at + size_t(i)] = uint8_t(length >> (24 - 8 * i));
        return file;
    };
    struct Case {
        const char* what;
        Bytes file;
    };
    // The cases stop at different limits. 20000 x 20000 RGBA needs 1600020000 scanline bytes,
    // which still fits below 2^31, so only the lack of data can end it, and memory must not be
    // reserved for the full size beforehand. The 16-bit case needs about 17 GB for a single row.
    // The 1-bit image of 65536 x 65536 needs only about 537 MB of scanlines, but its 2^32 pixels
    // are too many for a 32-bit count.
    const Case cases[] = {
        // The chunk length says 2 GB; the stream ends long before.
        {"IDAT length", withLength(PngFile({Ihdr(2, 2, 8, 2), Idat(rows), kIend}), 33, 0x7FFFFFF0u)},
        {"ancillary chunk length", withLength(SmallRgb({{"teXt", {1}}}), 33, 0x7FFFFFFFu)},
        {"PLTE length", withLength(PngFile({Ihdr(2, 2, 8, 3), {"PLTE", {1, 2, 3}}, Idat(rows), kIend}), 33,
                                   0x7FFFFFF8u)},
        // A header of 20000 x 20000 RGBA pixels (1.6 GB of scanlines) over
        // a few bytes of data, or over 3 MB of it.
        {"large image, little data", PngFile({Ihdr(20000, 20000, 8, 6), Idat(rows), kIend})},
        {"large image, short data", PngFile({Ihdr(20000, 20000, 8, 6), Idat(Bytes(3000000, 0)), kIend})},
        // More than the byte arrays can hold.
        {"scanlines past 2^31 bytes", PngFile({Ihdr(0x7FFFFFFE, 2, 16, 6), Idat(rows), kIend})},
        {"pixels past 2^31", PngFile({Ihdr(65536, 65536, 1, 0), Idat(rows), kIend})},
    };
    for (const Case& c : cases) {
        bool decoded = true;
        uint64_t peak = PeakBlockWhileReading(c.file, decoded);
        EXPECT_FALSE(decoded) << c.what;
        // 16 MiB leaves room for the reader's buffers and the 3 MB of real data, but for nothing
        // sized by the false lengths or dimensions.
        EXPECT_LT(peak, 16u << 20) << c.what;
    }
}

// Scanlines of random samples with the filter types in turn, interlaced
// or not; pixelBytes is the size of one pixel (8 bits or more).
Bytes RandomScanlines(int32_t width, int32_t height, int32_t pixelBytes, bool interlaced, std::mt19937& random)
{
    // Each entry holds the first column, first row, column step and row step. Entries 0 to 6 are
    // the seven Adam7 passes; entry 7 covers every pixel once and serves images that are not
    // interlaced.
    const int32_t passes[8][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}, {0, 0, 1, 1}};
    Bytes scanlines;
    int32_t filter = 0;
    for (int32_t p = interlaced ? 0 : 7; p < (interlaced ? 7 : 8); p++) {
        // A pass whose first column lies beyond the image writes nothing, not even filter bytes.
        // An extra byte here would shift the scanlines after it and the undamaged file would no
        // longer decode.
        for (int32_t y = passes[p][1]; y < height && passes[p][0] < width; y += passes[p][3]) {
            // The count runs on across passes, so the five filter types also occur in images whose
            // passes have only a row or two.
            scanlines.push_back(uint8_t(filter++ % 5));
            for (int32_t x = passes[p][0]; x < width; x += passes[p][2])
                for (int32_t k = 0; k < pixelBytes; k++)
                    scanlines.push_back(uint8_t(random()));
        }
    }
    return scanlines;
}

TEST(PngRead, SurvivesTruncatedAndCorruptedFiles)
{
    // Files with every filter in several IDATs: a palette image with PLTE
    // and tRNS (one-byte pixels), 16-bit RGBA and 8-bit RGB (the wide-pixel
    // filters).
    struct Base {
        Chunk header;
        std::vector<Chunk> extra;
        // Must agree with the header's colour type and depth, for example 4 channels of 2 bytes
        // for 16-bit RGBA; nothing derives it.
        int32_t pixelBytes;
    };
    // The palette has 5 entries while the random samples reach 255. The file is still valid, since
    // an index past the palette decodes to transparent black.
    const Base bases[] = {
        {Ihdr(12, 10, 8, 3, 1), {{"PLTE", Bytes(15, 200)}, {"tRNS", {1, 2, 3}}}, 1},
        {Ihdr(7, 5, 16, 6, 1), {}, 8},
        {Ihdr(9, 4, 8, 2, 0), {{"tRNS", {0, 1, 0, 2, 0, 3}}}, 3},
    };
    // The fixed seed gives the same files and the same damage in every run, so a failure can be
    // repeated.
    std::mt19937 random(7);
    for (const Base& base : bases) {
        uint32_t width = Big32(base.header.data.data()), height = Big32(base.header.data.data() + 4);
        Bytes zlib = StoredZlib(RandomScanlines(int32_t(width), int32_t(height), base.pixelBytes,
                                                base.header.data[12] == 1, random));
        // Cutting the stream in the middle puts the boundary between the two IDAT chunks inside
        // the scanline data.
        Bytes half1(zlib.begin(), zlib.begin() + long(zlib.size() / 2));
        Bytes half2(zlib.begin() + long(zlib.size() / 2), zlib.end());
        std::vector<Chunk> chunks = {base.header};
        chunks.insert(chunks.end(), base.extra.begin(), base.extra.end());
        chunks.insert(chunks.end(), {{"IDAT", half1}, {"IDAT", half2}, kIend});
        Bytes file = PngFile(chunks);
        // The undamaged file has to decode, otherwise the failures expected below would prove
        // nothing.
        ASSERT_TRUE(Decodes(file));

        // Every shorter length is tried, from an empty file to one that lacks only the last byte
        // of IEND's CRC.
        for (size_t n = 0; n < file.size(); n++)
            EXPECT_FALSE(Decodes(Bytes(file.begin(), file.begin() + long(n)))) << n;

        // Damage inside the chunks with their CRCs made right again, so
        // that it reaches the decoder: a clean result or a failure, never a
        // crash (the sanitizer build watches the reads and writes).
        for (int trial = 0; trial < 2000; trial++) {
            // Each trial starts from the intact chunks, so damage does not build up from one trial
            // to the next.
            std::vector<Chunk> damaged = chunks;
            Chunk& target = damaged[random() % damaged.size()];
            // IEND has no data to change, and the remainder below would divide by 0; such a trial
            // is skipped.
            if (target.data.empty())
                continue;
            // One to three bytes are changed, each by a nonzero value, so a single hit is never
            // without effect. The number of bytes stays the same, so the chunk lengths stay true.
            for (int k = 0, n = 1 + int(random() % 3); k < n; k++)
                target.data[random() % target.data.size()] ^= uint8_t(1 + random() % 255);
            Bitmap bitmap;
            if (Decode(PngFile(damaged), bitmap)) {
                // The header's size, or 0 x 0 when one side is 0.
                uint32_t w = Big32(damaged[0].data.data()), h = Big32(damaged[0].data.data() + 4);
                // The damage may have hit the header, so the expected size is read from the
                // changed chunk and not from the base. If 12 x 10 becomes 12 x 0, the bitmap must
                // be 0 x 0.
                EXPECT_EQ(uint32_t(bitmap.width), h == 0 ? 0 : w);
                EXPECT_EQ(uint32_t(bitmap.height), w == 0 ? 0 : h);
            } else {
                // Failure can come at any stage, even after rows were decoded, and must still
                // leave no partly filled bitmap behind.
                EXPECT_EQ(bitmap.width, 0);
                EXPECT_EQ(bitmap.height, 0);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The raw record

TEST(PngRead, RawRecordKeepsSamplesKeyAndPalette)
{
    raw_png_image raw;
    // The first pixel equals the key and must still appear unchanged in the data, because the raw
    // record only reports the key. The palette is not needed for an RGB image but is kept as well.
    Bytes file = PngFile({Ihdr(2, 1, 16, 2), {"PLTE", {1, 2, 3}}, {"tRNS", {0x12, 0x34, 0, 2, 0xFF, 0xFE}},
                          Idat(Unfiltered({0x12, 0x34, 0, 2, 0xFF, 0xFE, 0xAB, 0xCD, 0, 0, 0, 1}, 12)), kIend});
    MemoryStream stream(file.data(), int32_t(file.size()));
    ASSERT_TRUE(PngRead::ReadRaw(&stream, raw));
    EXPECT_EQ(raw.width, 2);
    EXPECT_EQ(raw.height, 1);
    EXPECT_EQ(raw.channels, 3);
    EXPECT_EQ(raw.bit_depth, 16);
    EXPECT_EQ(raw.has_key, 1);
    // Key values keep their full 16 bits, with the first byte as the high one: 0x12, 0x34 gives
    // 0x1234.
    EXPECT_EQ(raw.key_r, 0x1234);
    EXPECT_EQ(raw.key_g, 0x0002);
    EXPECT_EQ(raw.key_b, 0xFFFE);
    ASSERT_EQ(raw.palette.Count(), 1);
    // Palette entries are stored as opaque pixel words with red above green and blue.
    EXPECT_EQ(raw.palette[0], 0xFF010203u);
    EXPECT_EQ(Hex(raw.data.Data(), size_t(raw.data.Count())), "12340002fffeabcd00000001");

    // A failed read leaves every field zero and both arrays empty.
    MemoryStream broken(file.data(), 40);
    // 40 bytes end inside the type field of the PLTE chunk, so the header has been read by then.
    // The record still holds the successful result from above, so any field that is not cleared
    // would show.
    EXPECT_FALSE(PngRead::ReadRaw(&broken, raw));
    EXPECT_EQ(raw.width, 0);
    EXPECT_EQ(raw.height, 0);
    EXPECT_EQ(raw.channels, 0);
    EXPECT_EQ(raw.bit_depth, 0);
    EXPECT_EQ(raw.has_key, 0);
    EXPECT_EQ(raw.key_r + raw.key_g + raw.key_b, 0);
    // Checks the capacity and not the count: the arrays must have given up their storage, not just
    // been emptied.
    EXPECT_EQ(raw.palette.Capacity(), 0);
    EXPECT_EQ(raw.data.Capacity(), 0);
}

TEST(PngRead, SwapRawExchangesOwnership)
{
    raw_png_image a, b;
    a.width = 3;
    a.bit_depth = 8;
    a.key_g = 7;
    a.data.Resize(9);
    a.palette.Add(0xFF000000u);
    // Remembered before the swap. Finding the same address in b afterwards shows that the storage
    // itself changed hands and the samples were not copied.
    const uint8_t* data = a.data.Data();
    PngRead::SwapRaw(a, b);
    EXPECT_EQ(b.width, 3);
    EXPECT_EQ(b.bit_depth, 8);
    EXPECT_EQ(b.key_g, 7);
    EXPECT_EQ(b.data.Data(), data);
    EXPECT_EQ(b.palette.Count(), 1);
    // The record a must now hold what b had, which was empty, so the arrays have a single owner
    // after the swap.
    EXPECT_EQ(a.width, 0);
    EXPECT_EQ(a.data.Count(), 0);
    EXPECT_EQ(a.palette.Count(), 0);
}

TEST(PngRead, FailureLeavesAnEmptyBitmap)
{
    Bitmap bitmap(5, 5);
    Bytes file = SmallRgb({});
    // Counting from the end, IEND takes 12 bytes and the CRC of IDAT 4, so this is the first byte
    // of the Adler-32. The damage lies behind the last scanline, where the pixels could already
    // have been decoded.
    file[file.size() - 20] ^= 0xFF;
    EXPECT_FALSE(Decode(file, bitmap));
    EXPECT_EQ(bitmap.width, 0);
    EXPECT_EQ(bitmap.height, 0);
    // A null stream is a permitted argument and counts as a failed read.
    EXPECT_FALSE(PngRead::Read(nullptr, bitmap));
}

} // namespace
