/*
 * Checks the bitmap operations that work on the alpha channel: distance fields, corner filling,
 * comparison and alignment of two bitmaps, and spreading of rows and edges. Most cases draw a tiny
 * bitmap as rows of characters, run one operation and compare the alpha values with a second
 * drawing or with numbers worked out by hand. Where colour must survive, the low 24 bits carry
 * known values that are checked afterwards. The distance field is also compared with a Python
 * script that receives the same masks through OracleProcess. Each test builds its own bitmaps, so
 * the order of the tests does not matter.
 */
#include "Image/AlphaTools.h"
#include "Image/Bitmap.h"

#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

using Image::Bitmap;
using Image::Rect;

namespace {

// A bitmap from rows of characters: '#' alpha 255, '+' alpha 128,
// '.' alpha 0 (AlphaRows also writes 'o' for 100); colour bytes carry the pixel's index.
Bitmap FromRows(const std::vector<std::string>& rows)
{
    // The first row sets the width, so rows must not be empty and no later row may be shorter than
    // the first.
    Bitmap bitmap(int32_t(rows[0].size()), int32_t(rows.size()));
    for (int32_t y = 0; y < bitmap.height; y++)
        for (int32_t x = 0; x < bitmap.width; x++) {
            char c = rows[y][x];
            uint32_t alpha = c == '#' ? 255 : c == '+' ? 128 : 0;
            // The index is row-major: in a bitmap 3 wide, the pixel at x 2, y 1 carries 5.
            bitmap.Row(y)[x] = alpha << 24 | uint32_t(y * bitmap.width + x);
        }
    return bitmap;
}

// Reverses FromRows for comparison. An alpha outside the four known values becomes '?', so an
// unexpected result fails the comparison instead of passing for a legal one.
std::vector<std::string> AlphaRows(const Bitmap& bitmap)
{
    std::vector<std::string> rows;
    for (int32_t y = 0; y < bitmap.height; y++) {
        std::string row;
        for (int32_t x = 0; x < bitmap.width; x++) {
            uint32_t alpha = bitmap.Row(y)[x] >> 24;
            row += alpha == 255 ? '#' : alpha == 128 ? '+' : alpha == 100 ? 'o' : alpha == 0 ? '.' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

uint32_t Alpha(const Bitmap& bitmap, int32_t x, int32_t y)
{
    return bitmap.Row(y)[x] >> 24;
}

} // namespace

TEST(AlphaTools, DistanceFieldAcrossAnEdge)
{
    Bitmap bitmap(8, 3);
    for (int32_t y = 0; y < 3; y++)
        for (int32_t x = 0; x < 8; x++)
            bitmap.Row(y)[x] = (x < 4 ? 0xFF000000u : 0u) | uint32_t(0x123456 + x);
    bitmap.MakeDistanceField(1.0f);
    // The edge lies between columns 3 and 4. Each value is 128 plus the distance to the nearest
    // transparent pixel minus the distance to the nearest opaque one: column 0 is 4 steps from
    // column 4 and gives 132, column 4 is 1 step from column 3 and gives 127.
    const uint32_t expected[8] = { 132, 131, 130, 129, 127, 126, 125, 124 };
    for (int32_t y = 0; y < 3; y++)
        for (int32_t x = 0; x < 8; x++) {
            EXPECT_EQ(Alpha(bitmap, x, y), expected[x]) << x << "," << y;
            EXPECT_EQ(bitmap.Row(y)[x] & 0xFFFFFF, uint32_t(0x123456 + x));
        }

    Bitmap outsideOnly(5, 4);
    // 127 is just under the threshold of 128, so no pixel counts as inside. The distance to the
    // inside stays huge and the result clamps to 0 everywhere.
    outsideOnly.SetAlpha(127);
    outsideOnly.MakeDistanceField(0.5f);
    EXPECT_FALSE(outsideOnly.IsEmpty());
    for (int32_t y = 0; y < 4; y++)
        for (int32_t x = 0; x < 5; x++)
            EXPECT_EQ(Alpha(outsideOnly, x, y), 0u);
}

// The two sweeps and the final mapping, transcribed in numpy float32 from
// their description, agree with ours on every pixel of random masks.
TEST(AlphaTools, DistanceFieldMatchesANumpyTranscription)
{
    // The fixed seed makes the masks the same on each run.
    std::mt19937 random(77);
    std::ostringstream input;
    std::vector<Bitmap> bitmaps;
    // Covers the plain case, a steep ramp that soon hits the clamp, a shallow one, and a negative
    // scale that swaps inside and outside.
    const float scales[] = { 1.0f, 8.0f, 0.3f, -2.0f };
    for (int32_t k = 0; k < 4; k++) {
        int32_t w = 5 + int32_t(random() % 20), h = 3 + int32_t(random() % 17);
        Bitmap bitmap(w, h);
        // Blobs rather than noise, so that distances grow past one step.
        int32_t cx = int32_t(random() % w), cy = int32_t(random() % h), r2 = 4 + int32_t(random() % 40);
        // One line per bitmap: width, height, scale, then the alphas row by row. They are written
        // before MakeDistanceField overwrites them.
        input << w << " " << h << " " << scales[k];
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                // Scattered single pixels outside the blob, about one in 17, also count as inside.
                bool in = (x - cx) * (x - cx) + (y - cy) * (y - cy) < r2 || random() % 17 == 0;
                uint32_t alpha = in ? 128 + random() % 128 : random() % 128;
                bitmap.Row(y)[x] = alpha << 24 | 0x00ABCDEFu;
                input << " " << alpha;
            }
        input << "\n";
        bitmap.MakeDistanceField(scales[k]);
        bitmaps.push_back(bitmap);
    }
    // Neighbours beyond the border count as INF, so they never win the minimum. INF times the
    // largest scale, 8, is 8e37 and still finite in float32. The test "not x >= 0" sends negative
    // values to 0, and the rest are capped at 255 and rounded half up.
    const char* script = R"PY(
import math, sys
import numpy as np
INF = np.float32(1e37)
D = np.float32(math.sqrt(2.0))
STEP = np.array([[D, 1, D], [1, 0, 1], [D, 1, D]], dtype=np.float32)

def sweep(g, ys, xs):
    h, w = g.shape
    for y in ys:
        for x in xs:
            best = g[y, x]
            for dy in (-1, 0, 1):
                for dx in (-1, 0, 1):
                    ny, nx = y + dy, x + dx
                    v = g[ny, nx] if 0 <= ny < h and 0 <= nx < w else INF
                    best = min(best, np.float32(v + STEP[dy + 1, dx + 1]))
            g[y, x] = best

for line in open(sys.argv[1]):
    f = line.split()
    w, h, scale = int(f[0]), int(f[1]), np.float32(float(f[2]))
    alpha = np.array([int(v) for v in f[3:]]).reshape(h, w)
    inside = np.where(alpha >= 128, np.float32(0), INF).astype(np.float32)
    outside = np.where(alpha < 128, np.float32(0), INF).astype(np.float32)
    for g in (inside, outside):
        sweep(g, range(h), range(w))
        sweep(g, range(h - 1, -1, -1), range(w - 1, -1, -1))
    v = (outside - inside) * scale + np.float32(128)
    out = [0 if not x >= 0 else int(math.floor(min(float(x), 255.0) + 0.5)) for x in v.flatten()]
    print(' '.join(str(a) for a in out))
)PY";
    std::string output = OracleProcess::RunPythonOnInput("distance_field.py", script, input.str());
    // Stops here when the script gave no output, instead of reporting each pixel as wrong.
    ASSERT_FALSE(output.empty());
    std::istringstream lines(output);
    for (const Bitmap& bitmap : bitmaps) {
        int32_t mismatches = 0;
        for (int32_t y = 0; y < bitmap.height; y++)
            for (int32_t x = 0; x < bitmap.width; x++) {
                // No alpha can be 999. If the output ends early, the read leaves want as it is and
                // the pixel counts as a mismatch.
                uint32_t want = 999;
                lines >> want;
                EXPECT_EQ(bitmap.Row(y)[x] & 0xFFFFFF, 0xABCDEFu);
                // The increment runs for each mismatch, but only the first five are printed; the
                // total is checked after the loops.
                if (Alpha(bitmap, x, y) != want && mismatches++ < 5)
                    ADD_FAILURE() << x << "," << y << ": " << Alpha(bitmap, x, y) << " want " << want;
            }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(AlphaTools, FillDiagonalCorners)
{
    struct Case {
        const char* what;
        int32_t alpha;
        std::vector<std::string> before, after;
    };
    // A gap is filled when its two opaque neighbours meet at a corner. Opposite neighbours do not
    // count, and the centre of the third case, with all four, stays open. In the last two cases
    // the pixel at x 1, y 2 depends on the one above it, filled just before: at 255 that one
    // counts as opaque, at 100 it is below 128 and the chain stops.
    const Case cases[] = {
        { "diagonal step", 255, { "#.", ".#" }, { "##", "##" } },
        { "inner corner of an L", 255, { "##", "#." }, { "##", "##" } },
        { "three neighbours", 255, { ".#.", "#.#", ".#." }, { "###", "#.#", "###" } },
        { "two opposite neighbours", 255, { "#.#" }, { "#.#" } },
        { "pixel already at the value", 128, { "#+", ".#" }, { "#+", "+#" } },
        { "filled pixels count as on later", 255, { ".#.", "#..", "#.." }, { "##.", "##.", "##." } },
        { "a value below 128 does not chain", 100, { ".#.", "#..", "#.." }, { "o#.", "#o.", "#.." } },
    };
    for (const Case& c : cases) {
        Bitmap bitmap = FromRows(c.before);
        bitmap.FillDiagonalCorners(c.alpha);
        EXPECT_EQ(AlphaRows(bitmap), c.after) << c.what;
        for (int32_t i = 0; i < bitmap.width * bitmap.height; i++)
            EXPECT_EQ(bitmap.Row(i / bitmap.width)[i % bitmap.width] & 0xFFFFFF, uint32_t(i)) << c.what;
    }
}

TEST(AlphaTools, AlphaDeviation)
{
    Bitmap bitmap = FromRows({ "#.+" });
    // A plain sum of squared differences from the given value, not a mean: 24025 + 10000 + 784 =
    // 34809.
    EXPECT_DOUBLE_EQ(bitmap.AlphaDeviation(100.0), 155.0 * 155 + 100.0 * 100 + 28.0 * 28);
    EXPECT_DOUBLE_EQ(Bitmap().AlphaDeviation(3.0), 0.0);
}

TEST(AlphaTools, FindAlphaOffset)
{
    Bitmap glyph = FromRows({ ".....", ".##..", ".#+..", ".....", "....." });
    // Starting from 9 proves that the call writes both results even when the offset is zero.
    int32_t dx = 9, dy = 9;
    glyph.FindAlphaOffset(glyph, dx, dy, 1e-6);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);

    Bitmap right = glyph;
    // The glyph has an empty margin, so moving it by one pixel pushes nothing out. The offset
    // found is how far the argument is shifted against the glyph.
    right.Translate(1, 0, false);
    glyph.FindAlphaOffset(right, dx, dy, 1e-6);
    EXPECT_EQ(dx, 1);
    EXPECT_EQ(dy, 0);
    Bitmap down = glyph;
    down.Translate(1, 1, false);
    glyph.FindAlphaOffset(down, dx, dy, 1e-6);
    EXPECT_EQ(dx, 1);
    EXPECT_EQ(dy, 1);
    // An improvement smaller than asked for keeps the earlier offset.
    glyph.FindAlphaOffset(right, dx, dy, 0.5);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
    dx = dy = 9;
    // The widths differ, 4 against 5, and the result is the zero offset even with no minimum
    // improvement.
    glyph.FindAlphaOffset(Bitmap(4, 5), dx, dy, 0.0);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
}

TEST(AlphaTools, RepeatLastAlphaRow)
{
    Bitmap bitmap = FromRows({ "#..", ".+#", "...", "...", "...", "..." });
    bitmap.RepeatLastAlphaRow();
    // Row 1 is the last one with any alpha and replaces all rows below it. Its pixel at x 2 has
    // index 1 * 3 + 2 = 5, so the copies show 5 where row 2 would have had 8.
    EXPECT_EQ(AlphaRows(bitmap), (std::vector<std::string>{ "#..", ".+#", ".+#", ".+#", ".+#", ".+#" }));
    for (int32_t y = 1; y < 6; y++)
        EXPECT_EQ(bitmap.Row(y)[2], 5u | 0xFF000000u) << "colours are copied too";
    // With no alpha at all there is no row to repeat, and the bitmap stays as it is.
    Bitmap empty = FromRows({ "...", "..." });
    empty.RepeatLastAlphaRow();
    EXPECT_EQ(AlphaRows(empty), (std::vector<std::string>{ "...", "..." }));
}

TEST(AlphaTools, HasAlphaAround)
{
    Bitmap bitmap = FromRows({ "#....", ".....", ".....", ".....", "....#" });
    struct Case {
        int32_t x, y, band;
        bool expected;
    };
    // The opaque pixels are 0,0 and 4,4. With band 0 they are found from one step away, diagonals
    // included, but not from two, and the queried point may lie outside the bitmap. With band 1
    // the pixel in row 0 no longer counts, while the one in row 4 still does.
    const Case cases[] = {
        { 1, 1, 0, true },  { 2, 2, 0, false }, { 3, 3, 0, true },  { 0, -1, 0, true },
        { 5, 5, 0, true },  { 6, 4, 0, false }, { 1, 1, 1, false }, { 3, 3, 1, true },
        { 1, 4, 2, false }, { 4, 0, 1, false }, { 4, 5, 1, true },  { -1, 0, 0, true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(bitmap.HasAlphaAround(c.x, c.y, c.band), c.expected) << c.x << "," << c.y << " band " << c.band;
}

TEST(AlphaTools, ExtendRectEdges)
{
    Bitmap bitmap(4, 4);
    for (int32_t i = 0; i < 16; i++)
        bitmap.Row(i / 4)[i % 4] = uint32_t(i);
    bitmap.ExtendRectEdges(Rect{ 1, 1, 2, 2 });
    // The rectangle holds 5, 6, 9 and 10. Each pixel of the frame around it takes the nearest of
    // these, so the corners repeat the rectangle's corner pixels.
    const uint32_t ring[16] = { 5, 5, 6, 6, 5, 5, 6, 6, 9, 9, 10, 10, 9, 9, 10, 10 };
    for (int32_t i = 0; i < 16; i++)
        EXPECT_EQ(bitmap.Row(i / 4)[i % 4], ring[i]) << i;
}

// A rectangle at or over the bitmap's border writes only the frame pixels
// inside the bitmap and reads only pixels inside it.
TEST(AlphaTools, ExtendRectEdgesStaysInsideTheBitmap)
{
    struct Case {
        Rect rect;
        std::vector<uint32_t> expected; // 3 x 3, row-major
    };
    // The rectangles are x, y, width, height. For 2,-5,4,6 the only pixel inside the bitmap is
    // 2,0, so its value 2 spreads to the three neighbours. The last rectangle starts right at the
    // border: its frame would touch column 2, but it has no pixel inside to copy from, so nothing
    // changes.
    const Case cases[] = {
        { { 0, 0, 2, 2 }, { 0, 1, 1, 3, 4, 4, 3, 4, 4 } },
        { { 1, 1, 2, 2 }, { 4, 4, 5, 4, 4, 5, 7, 7, 8 } },
        { { 0, 0, 3, 3 }, { 0, 1, 2, 3, 4, 5, 6, 7, 8 } },
        { { 2, -5, 4, 6 }, { 0, 2, 2, 3, 2, 2, 6, 7, 8 } },
        { { -4, 1, 5, 1 }, { 3, 3, 2, 3, 3, 5, 3, 3, 8 } },
        { { 5, 5, 2, 2 }, { 0, 1, 2, 3, 4, 5, 6, 7, 8 } },
        { { 3, 0, 1, 3 }, { 0, 1, 2, 3, 4, 5, 6, 7, 8 } },
    };
    for (const Case& c : cases) {
        // The bitmap is a view into the middle of a larger block whose
        // guard words must stay untouched.
        std::vector<uint32_t> block(5 * 5, 0xDEADBEEF);
        Bitmap bitmap;
        bitmap.WrapPixels(3, 3, block.data() + 5 + 1);
        bitmap.rows.Resize(3);
        for (int32_t y = 0; y < 3; y++) {
            bitmap.rows[y] = Image::BitmapRow{ block.data() + (y + 1) * 5 + 1, 5 };
            for (int32_t x = 0; x < 3; x++)
                bitmap.Row(y)[x] = uint32_t(y * 3 + x);
        }
        bitmap.ExtendRectEdges(c.rect);
        for (int32_t i = 0; i < 9; i++)
            EXPECT_EQ(bitmap.Row(i / 3)[i % 3], c.expected[i]) << c.rect.x << "," << c.rect.y << " pixel " << i;
        for (int32_t i = 0; i < 25; i++) {
            int32_t x = i % 5, y = i / 5;
            if (x == 0 || x == 4 || y == 0 || y == 4) {
                EXPECT_EQ(block[i], 0xDEADBEEFu) << c.rect.x << "," << c.rect.y << " guard " << i;
            }
        }
    }
}
