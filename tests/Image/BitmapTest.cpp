/*
 * Checks that a bitmap acts as the picture it shows, however its pixels are stored. Test pictures
 * encode each pixel's own coordinates, so after a copy, resize, flip or blit an expectation can
 * name the source pixel it wants. Shrunk, row-reversed and caller-owned memory go through the same
 * operations as plain bitmaps. Two stream classes change what a memory stream reports about
 * itself, to steer the raw read and write paths.
 */
#include "Image/Bitmap.h"

#include "Core/IO/MemoryStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using Image::Bitmap;
using Image::BitMask;
using Image::Color;
using Image::Rect;

// A bitmap whose pixel (x, y) is the word 0xFF000000 | y << 8 | x.
static Bitmap Numbered(int32_t w, int32_t h)
{
    Bitmap b(w, h);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            b.Row(y)[x] = 0xFF000000u | uint32_t(y) << 8 | uint32_t(x);
    return b;
}

// Repeats the formula of Numbered, so the two must change together. NumberedPixel(2, 1) is
// 0xFF000102; an x above 255 would spill into the y byte.
static uint32_t NumberedPixel(int32_t x, int32_t y)
{
    return 0xFF000000u | uint32_t(y) << 8 | uint32_t(x);
}

// A stream over caller data that cannot tell its size, like a socket.
class UnsizedStream : public MemoryStream {
public:
    UnsizedStream(const void* data, int32_t size) : MemoryStream(data, size) {}
    int64_t GetSize() override { return -1; }
    int64_t Tell() override { return -1; }
};

// An owned memory stream reports itself readable too; serializers must
// see a stream that only writes.
class WriteOnlyStream : public MemoryStream {
public:
    int32_t GetFlags() override { return kStreamOpen | kStreamWritable; }
};

TEST(Bitmap, ResizeKeepsTheOverlapAndFillsTheRest)
{
    Bitmap b(2, 2);
    b.Row(0)[0] = 1;
    b.Row(0)[1] = 2;
    b.Row(1)[0] = 3;
    b.Row(1)[1] = 4;
    // The fill colour has red in its low byte while a pixel keeps red in bits 16 to 23, so
    // 0x800000FF shows up as 0x80FF0000.
    ASSERT_TRUE(b.Resize(3, 3, 0x800000FFu));
    const uint32_t expected[9] = { 1, 2, 0x80FF0000u, 3, 4, 0x80FF0000u, 0x80FF0000u, 0x80FF0000u, 0x80FF0000u };
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(b.Row(i / 3)[i % 3], expected[i]) << i;
    EXPECT_TRUE(b.OwnsPixels());

    // A refused size leaves the bitmap as it was.
    EXPECT_FALSE(b.Resize(-1, 5, 0));
    EXPECT_EQ(b.width, 3);
    // One zero side is a valid request for an empty bitmap: the height becomes 0 too, although 5
    // was asked for.
    EXPECT_TRUE(b.Resize(0, 5, 0));
    EXPECT_EQ(b.width, 0);
    EXPECT_EQ(b.height, 0);
    EXPECT_EQ(b.pixels, nullptr);
    EXPECT_EQ(b.rows.Count(), 0);
    // 2^31 pixels or more do not fit a 32-bit count.
    EXPECT_FALSE(b.Resize(65536, 32768, 0));
    EXPECT_FALSE(b.Allocate(65536, 32768));
    EXPECT_TRUE(b.Allocate(4, 2));
    EXPECT_EQ(b.rows.Count(), 2);
}

// Shrunk (stride > width) and row-reversed bitmaps copy, resize and fill as
// what they show.
TEST(Bitmap, CopiesAndResizesGoThroughTheRowTable)
{
    Bitmap shrunk = Numbered(4, 4);
    ASSERT_TRUE(shrunk.ShrinkTo(2, 3));
    // Shrinking leaves the pixels in place, so row 1 still starts four words after row 0 though
    // only two are shown.
    EXPECT_EQ(shrunk.rows[1].stride, 4);

    Bitmap copy(shrunk);
    Bitmap assigned;
    assigned.CopyFrom(shrunk);
    for (const Bitmap* b : { &copy, &assigned }) {
        ASSERT_EQ(b->width, 2);
        ASSERT_EQ(b->height, 3);
        EXPECT_TRUE(b->OwnsPixels());
        EXPECT_EQ(b->storage.Count(), 6);
        for (int32_t y = 0; y < 3; y++)
            for (int32_t x = 0; x < 2; x++)
                EXPECT_EQ(b->Row(y)[x], NumberedPixel(x, y)) << x << "," << y;
    }

    Bitmap grown = shrunk;
    ASSERT_TRUE(shrunk.Resize(3, 4, 0xFF0000FFu));
    for (int32_t y = 0; y < 3; y++)
        for (int32_t x = 0; x < 2; x++)
            EXPECT_EQ(shrunk.Row(y)[x], NumberedPixel(x, y));
    // Column 2 was hidden by the shrink, with its old pixel still in storage. Growing again must
    // show the fill colour, not that pixel.
    EXPECT_EQ(shrunk.Row(0)[2], 0xFFFF0000u);
    EXPECT_EQ(shrunk.Row(3)[0], 0xFFFF0000u);

    Bitmap reversed = Numbered(3, 3);
    reversed.ReverseRows();
    Bitmap upright(reversed);
    for (int32_t y = 0; y < 3; y++)
        EXPECT_EQ(upright.Row(y)[1], NumberedPixel(1, 2 - y));

    // Fill touches the visible pixels only.
    Bitmap filled = Numbered(4, 4);
    filled.ShrinkTo(2, 2);
    filled.Fill(Color{ 1, 2, 3, 4 });
    EXPECT_EQ(filled.Row(0)[1], 0x04010203u);
    // With a stride of 4, index 2 of row 0 is hidden, storage[4] starts visible row 1 and
    // storage[8] starts the cut-off row 2.
    EXPECT_EQ(filled.Row(0)[2], NumberedPixel(2, 0));
    EXPECT_EQ(filled.storage[4], 0x04010203u);
    EXPECT_EQ(filled.storage[8], NumberedPixel(0, 2));
    filled.Fill(Color{ 9, 9, 9, 9 });
    EXPECT_EQ(filled.Row(1)[1], 0x09090909u);
}

TEST(Bitmap, WrappedMemoryIsSharedByCopies)
{
    uint32_t memory[6] = { 1, 2, 3, 4, 5, 6 };
    Bitmap wrapped;
    ASSERT_TRUE(wrapped.WrapPixels(3, 2, memory));
    EXPECT_FALSE(wrapped.OwnsPixels());
    // The copy points at the same caller memory, which must therefore outlive both. Row 1, column
    // 2 is word 1 * 3 + 2 = 5.
    Bitmap copy(wrapped);
    copy.Row(1)[2] = 60;
    EXPECT_EQ(memory[5], 60u);
    EXPECT_EQ(wrapped.Row(1)[2], 60u);

    Bitmap owning(2, 1);
    Bitmap independent(owning);
    independent.Row(0)[0] = 7;
    EXPECT_EQ(owning.Row(0)[0], 0xFF000000u);

    // Resizing copies the caller memory into owned storage.
    ASSERT_TRUE(wrapped.Resize(2, 2, 0));
    EXPECT_TRUE(wrapped.OwnsPixels());
    EXPECT_EQ(wrapped.Row(1)[1], 5u);

    ASSERT_TRUE(wrapped.WrapPixels(0, 2, memory));
    EXPECT_EQ(wrapped.width, 0);
    EXPECT_EQ(wrapped.pixels, nullptr);
}

TEST(Bitmap, AlphaQueries)
{
    Bitmap empty;
    EXPECT_FALSE(empty.HasAlpha());
    EXPECT_TRUE(empty.IsAlphaBinary());
    Bitmap b(2, 1);
    EXPECT_FALSE(b.HasAlpha());
    b.Row(0)[1] = 0x00123456;
    EXPECT_TRUE(b.HasAlpha());
    EXPECT_TRUE(b.IsAlphaBinary());
    b.Row(0)[0] = 0x80FFFFFF;
    EXPECT_FALSE(b.IsAlphaBinary());
    b.PremultiplyAlpha();
    // 255 * 128 / 255 = 128, so each colour channel becomes 0x80; at alpha 0 the colour is wiped.
    EXPECT_EQ(b.Row(0)[0], 0x80808080u);
    EXPECT_EQ(b.Row(0)[1], 0x00000000u);
    // 300 is clamped to 255; cutting it to a byte would give 0x2C.
    b.SetAlpha(300);
    EXPECT_EQ(b.Row(0)[0], 0xFF808080u);
}

TEST(Bitmap, FlipsAndBlits)
{
    Bitmap b = Numbered(3, 2);
    b.FlipHorizontal();
    EXPECT_EQ(b.Row(0)[0], NumberedPixel(2, 0));
    b.FlipVertical();
    EXPECT_EQ(b.Row(0)[0], NumberedPixel(2, 1));

    Bitmap source = Numbered(10, 10);
    Bitmap destination(10, 10);
    EXPECT_FALSE(destination.Blit(source, 0, 0, -1, 0, 5, 5));
    EXPECT_EQ(destination.Row(0)[0], 0xFF000000u);
    // Sizes of -1 take as much as there is, and from (8, 8) only 2 by 2 pixels fit.
    EXPECT_TRUE(destination.Blit(source, 8, 8, 0, 0, -1, -1));
    EXPECT_EQ(destination.Row(8)[8], NumberedPixel(0, 0));
    EXPECT_EQ(destination.Row(9)[9], NumberedPixel(1, 1));
    EXPECT_EQ(destination.Row(7)[8], 0xFF000000u);

    // Within one bitmap, overlapping downwards.
    Bitmap self = Numbered(4, 4);
    // Copying from the top down would overwrite row 1 before it is read for row 2, and row 0 would
    // be repeated all the way down.
    EXPECT_TRUE(self.Blit(self, 0, 1, 0, 0, 4, 3));
    for (int32_t y = 1; y < 4; y++)
        EXPECT_EQ(self.Row(y)[2], NumberedPixel(2, y - 1));
}

TEST(Bitmap, Translate)
{
    Bitmap b(3, 1);
    b.Row(0)[0] = 0xA;
    b.Row(0)[1] = 0xB;
    b.Row(0)[2] = 0xC;
    Bitmap wrapped = b;
    b.Translate(1, 0, false);
    EXPECT_EQ(b.Row(0)[0], 0u);
    EXPECT_EQ(b.Row(0)[1], 0xAu);
    EXPECT_EQ(b.Row(0)[2], 0xBu);
    wrapped.Translate(1, 0, true);
    EXPECT_EQ(wrapped.Row(0)[0], 0xCu);
    EXPECT_EQ(wrapped.Row(0)[1], 0xAu);
    // The row is now C, A, B. Modulo its width of 3, -7 is a shift right by 2, which brings A to
    // the front; 5 rows down is no move in a bitmap one row high.
    wrapped.Translate(-7, 5, true);
    EXPECT_EQ(wrapped.Row(0)[0], 0xAu);
}

TEST(Bitmap, BoundsPixelsAndRects)
{
    Bitmap b(10, 10);
    b.Fill(Color{ 0, 0, 0, 0 });
    Rect none = b.GetAlphaBounds(2, false);
    EXPECT_TRUE(none.Equals(Rect{ 0, 0, 0, 0 }));
    b.Row(9)[0] = 0x01000000;
    // The pixel at (0, 9) grows by 2 on each side and is cut at the left and bottom edges: columns
    // 0 to 2, rows 7 to 9.
    EXPECT_TRUE(b.GetAlphaBounds(2, false).Equals(Rect{ 0, 7, 3, 3 }));
    // Alpha is 0 here, but the true argument makes colour count too, so the box spans (0, 9) and
    // (5, 2).
    b.Row(2)[5] = 0x00000001;
    EXPECT_TRUE(b.GetAlphaBounds(0, true).Equals(Rect{ 0, 2, 6, 8 }));

    Bitmap row(4, 1);
    row.Row(0)[3] = 0x80112233;
    Color c = row.GetPixel(-1, 0, true);
    EXPECT_EQ(c.r, 0x11);
    EXPECT_EQ(c.b, 0x33);
    EXPECT_EQ(c.a, 0x80);
    Color outside = row.GetPixel(-1, 0, false);
    EXPECT_EQ(outside.a, 0);
    EXPECT_EQ(Bitmap().GetPixel(0, 0, true).a, 0);

    Bitmap square(4, 4);
    square.FillRect(Rect{ -5, -5, 10, 10 }, Color{ 255, 0, 0, 255 });
    EXPECT_EQ(square.Row(3)[3], 0xFFFF0000u);
    square.FillRect(Rect{ 4, 0, 2, 2 }, Color{ 0, 0, 255, 255 });
    for (int32_t y = 0; y < 4; y++)
        for (int32_t x = 0; x < 4; x++)
            EXPECT_EQ(square.Row(y)[x], 0xFFFF0000u);

    EXPECT_TRUE(square.IsColumnEmpty(7, false));
    Bitmap black(4, 2);
    EXPECT_FALSE(black.IsRowEmpty(0, false));
    black.Fill(Color{ 255, 255, 255, 0 });
    EXPECT_TRUE(black.IsRowEmpty(0, false));
    EXPECT_FALSE(black.IsRowEmpty(0, true));
    EXPECT_TRUE(black.IsColumnEmpty(1, false));
}

TEST(Bitmap, BitMask)
{
    Bitmap b(10, 2);
    b.Fill(Color{ 0, 0, 0, 127 });
    // Alpha 127 leaves a bit clear, 128 sets it.
    b.Row(1)[9] = 0x80000000;
    BitMask mask;
    b.ToBitMask(mask);
    // Rows are padded from 10 to 16 bits, so pixel (9, 1) is bit 16 + 9 = 25.
    EXPECT_EQ(mask.stride, 16);
    EXPECT_EQ(mask.bitCount, 32);
    EXPECT_TRUE(mask.Get(9, 1));
    EXPECT_FALSE(mask.Get(8, 1));
    EXPECT_EQ(mask.words[0], uint64_t(1) << 25);

    mask.SetSpan(0, -3, 100, true);
    EXPECT_EQ(mask.words[0] & 0xFFFF, 0x3FFu);
    // The end is exclusive: only bits 2 and 3 are cleared, which turns 0x3FF into 0x3F3.
    mask.SetSpan(0, 2, 4, false);
    EXPECT_EQ(mask.words[0] & 0xFFFF, 0x3F3u);
    mask.SetSpan(5, 0, 4, true);
    mask.Fill(true);
    EXPECT_EQ(mask.words[0], 0xFFFFFFFFu);
    // Unlike a refused Resize, a refused Create empties the mask.
    EXPECT_FALSE(mask.Create(-1, 3));
    EXPECT_EQ(mask.bitCount, 0);
}

TEST(Bitmap, RawBlockRoundTripsWhatItShows)
{
    Bitmap b = Numbered(4, 4);
    b.ShrinkTo(2, 2);
    WriteOnlyStream out;
    // Serialize picks its direction from the stream: this one is written to, the plain memory
    // stream below is read.
    ASSERT_TRUE(b.Serialize(&out));
    const uint32_t expected[6] = { 2, 2, NumberedPixel(0, 0), NumberedPixel(1, 0), NumberedPixel(0, 1),
                                   NumberedPixel(1, 1) };
    ASSERT_EQ(out.DataSize(), 24);
    EXPECT_EQ(0, memcmp(out.GetData(), expected, 24));

    MemoryStream in(out.GetData(), out.DataSize());
    Bitmap read;
    ASSERT_TRUE(read.Serialize(&in));
    ASSERT_EQ(read.width, 2);
    EXPECT_EQ(read.Row(1)[1], NumberedPixel(1, 1));

    UnsizedStream unsized(out.GetData(), out.DataSize());
    Bitmap streamed;
    ASSERT_TRUE(streamed.ReadRaw(&unsized));
    EXPECT_EQ(streamed.Row(1)[0], NumberedPixel(0, 1));
}

// A size field larger than the data is refused before anything is
// allocated for it, whether or not the stream knows its size.
TEST(Bitmap, ReadRawRefusesSizesTheDataCannotHold)
{
    struct Case { uint32_t width, height; };
    // In turn: a pixel count far beyond 32 bits, one of 3.6 billion that overflows a signed count,
    // a width that is negative as a signed number, and a size needing six pixels where four
    // follow.
    const Case cases[] = { { 0x7FFFFFFF, 0x7FFFFFFF }, { 60000, 60000 }, { 0x80000000u, 1 }, { 2, 3 } };
    for (const Case& c : cases) {
        std::vector<uint32_t> words = { c.width, c.height, 1, 2, 3, 4 };
        int32_t bytes = int32_t(words.size() * 4);
        MemoryStream sized(words.data(), bytes);
        Bitmap a;
        EXPECT_FALSE(a.ReadRaw(&sized)) << c.width;
        EXPECT_EQ(a.width, 0);
        UnsizedStream unsized(words.data(), bytes);
        Bitmap b(1, 1);
        EXPECT_FALSE(b.ReadRaw(&unsized)) << c.width;
        // A failed read leaves the 1 by 1 bitmap in place.
        EXPECT_EQ(b.width, 1);
    }
    const uint32_t empty[2] = { 0, 7 };
    MemoryStream stream(empty, 8);
    Bitmap b(3, 3);
    EXPECT_TRUE(b.ReadRaw(&stream));
    EXPECT_EQ(b.width, 0);
    const uint8_t truncated[6] = { 1, 0, 0, 0, 1, 0 };
    MemoryStream shortStream(truncated, 6);
    EXPECT_FALSE(b.ReadRaw(&shortStream));
}

TEST(BitmapDeathTest, ConstructorAssertsOnANegativeSide)
{
    // The statement runs in a child process, which must exit with code 1. The pattern includes the
    // line number and path of the message, so a change to either fails the test.
    EXPECT_EXIT(Bitmap(-1, 1), ::testing::ExitedWithCode(1),
                "Assertion failed: Resize\\(nw, nh\\) at line 38 in file image/bitmap/bitmap");
}
