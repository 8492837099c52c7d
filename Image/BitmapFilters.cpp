// Resampling and colour fixes of Image::Bitmap: mip reduction with optional
// gamma, 2 x 2 and tent halving, area averaging, bilinear sampling and
// scaling, colour dilation, alpha coverage and convolution. Every output row
// is computed on its own (ParallelRows) from inputs that no row writes.
#include "Image/Bitmap.h"
#include "Image/Dilation.h"
#include "Image/ParallelRows.h"
#include "Image/SampleTaps.h"
#include "Image/Srgb.h"

#include "Geom/Vector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Image {

namespace {

// Gamma averaging: values in through a 256-entry table, out through one
// power per channel; gamma 1 uses exact integer averages instead.
struct GammaPath {
    bool used;
    float inverse;
    // Filled only when used is set, so code that reads it must test used first.
    float table[256];

    // The tolerance is far below the spacing of floats near 1, so in effect every gamma but
    // exactly 1 takes the table path; NaN fails the comparison and averages as integers.
    explicit GammaPath(float gamma) : used(std::fabs(gamma - 1.0f) > 1e-37f), inverse(0.0f)
    {
        if (used) {
            BuildGammaTable(gamma, table);
            inverse = 1.0f / gamma;
        }
    }

    uint8_t FromAverage(float average) const { return UnitFloatToByte(std::pow(average, inverse)); }
};

uint8_t Channel(uint32_t pixel, int32_t c)
{
    return uint8_t(pixel >> (8 * c));
}

// Nothing is masked here, so each value must already lie in 0 .. 255: a 256 in value[0] would set
// the lowest bit of green.
uint32_t FromChannels(const int32_t value[4])
{
    return uint32_t(value[3]) << 24 | uint32_t(value[2]) << 16 | uint32_t(value[1]) << 8 | uint32_t(value[0]);
}

// Rounds half away from zero and clamps to a byte; NaN gives 0.
uint8_t RoundChannel(float v)
{
    if (!(v > 0.0f))
        return 0;
    // The upper test comes before the cast, because converting an out-of-range float to uint8_t is
    // undefined. 254.4 gives 254 and 254.5 gives 255.
    return v >= 255.0f ? 255 : uint8_t(v + 0.5f);
}



// Averages one block per channel (channel order B, G, R, A in the word).
uint32_t AverageBlock(const Bitmap& source, int32_t x0, int32_t y0, int32_t blockWidth, int32_t blockHeight,
                      const GammaPath& gamma)
{
    int64_t count = int64_t(blockWidth) * blockHeight;
    int32_t result[4];
    if (gamma.used) {
        float sums[4] = { 0, 0, 0, 0 };
        for (int32_t y = y0; y < y0 + blockHeight; y++) {
            const uint32_t* row = source.Row(y);
            for (int32_t x = x0; x < x0 + blockWidth; x++)
                for (int32_t c = 0; c < 4; c++)
                    sums[c] += gamma.table[Channel(row[x], c)];
        }
        for (int32_t c = 0; c < 4; c++)
            result[c] = gamma.FromAverage(sums[c] / float(count));
    } else {
        int64_t sums[4] = { 0, 0, 0, 0 };
        for (int32_t y = y0; y < y0 + blockHeight; y++) {
            const uint32_t* row = source.Row(y);
            for (int32_t x = x0; x < x0 + blockWidth; x++)
                for (int32_t c = 0; c < 4; c++)
                    sums[c] += Channel(row[x], c);
        }
        // Integer division rounds down: 1, 2, 2 and 2 sum to 7 and average to 1.
        for (int32_t c = 0; c < 4; c++)
            result[c] = int32_t(std::min<int64_t>(sums[c] / count, 255));
    }
    return FromChannels(result);
}

} // namespace

void Bitmap::Downsample(int32_t levels, float gamma)
{
    Bitmap reduced;
    DownsampleTo(reduced, levels, gamma);
    Swap(reduced);
}

// The destination is resized before this bitmap is read, so it must be a different one; Downsample
// passes a temporary and swaps it in.
void Bitmap::DownsampleTo(Bitmap& destination, int32_t levels, float gamma) const
{
    int32_t shift = std::clamp(levels, 0, 31);
    int32_t w = std::max(width, 0);
    int32_t h = std::max(height, 0);
    // Whole blocks only: a 5 x 3 image at one level gives 2 x 1, and its last column and row go
    // unread.
    int32_t columns = int32_t(int64_t(w) >> shift);
    int32_t rowCount = int32_t(int64_t(h) >> shift);
    int32_t blockWidth = int32_t(std::min<int64_t>(int64_t(1) << shift, INT32_MAX));
    int32_t blockHeight = blockWidth;
    if (columns == 0 && rowCount == 0) {
        destination.Resize(0, 0, kOpaqueBlack);
        return;
    }
    // An axis too short for one block averages its whole side.
    if (columns == 0) {
        columns = 1;
        blockWidth = w;
    }
    // For 8 x 3 at two levels the width gives 2 columns but the height no row, so there are two
    // blocks of 4 x 3.
    if (rowCount == 0) {
        rowCount = 1;
        blockHeight = h;
    }
    destination.Resize(columns, rowCount, kOpaqueBlack);
    GammaPath path(gamma);
    ParallelRows(rowCount, [&](int32_t i) {
        uint32_t* out = destination.Row(i);
        for (int32_t j = 0; j < columns; j++)
            out[j] = AverageBlock(*this, j * blockWidth, i * blockHeight, blockWidth, blockHeight, path);
    });
}

void Bitmap::Halve()
{
    Bitmap reduced;
    HalveTo(reduced);
    Swap(reduced);
}

void Bitmap::HalveTo(Bitmap& destination) const
{
    if (width / 2 == 0 && height / 2 == 0) {
        destination.Resize(0, 0, kOpaqueBlack);
        return;
    }
    int32_t blockWidth = width == 1 ? 1 : 2;
    int32_t blockHeight = height == 1 ? 1 : 2;
    // A 1 x 1 image has already returned, so a block holds four pixels or two, and the shift
    // divides by that count, rounding down.
    int32_t shift = blockWidth * blockHeight == 4 ? 2 : 1;
    int32_t columns = width / blockWidth;
    destination.Resize(columns, height / blockHeight, kOpaqueBlack);
    ParallelRows(destination.height, [&](int32_t i) {
        uint32_t* out = destination.Row(i);
        for (int32_t j = 0; j < columns; j++) {
            int32_t sums[4] = { 0, 0, 0, 0 };
            for (int32_t y = i * blockHeight; y < (i + 1) * blockHeight; y++)
                for (int32_t x = j * blockWidth; x < (j + 1) * blockWidth; x++)
                    for (int32_t c = 0; c < 4; c++)
                        sums[c] += Channel(Row(y)[x], c);
            for (int32_t c = 0; c < 4; c++)
                sums[c] = std::min(sums[c] >> shift, 255);
            out[j] = FromChannels(sums);
        }
    });
}

namespace {

// The sums of one destination cell of the area reduction.
template<class Sum>
struct AreaCell {
    Sum sums[4];
    int32_t count;
};

// Source rows and columns from the origin on, each mapped to the destination
// row or column it falls into with a 16.16 fixed-point step.
struct AreaMapping {
    Array<int32_t> cellOfColumn;  // per source column x0 .. W - 1
    // Destination row i takes the source rows from firstRow[i] up to but not including firstRow[i
    // + 1]; equal entries mean an empty run.
    Array<int32_t> firstRow;      // per destination row, plus one end entry

    // Needs positive source sizes, as they divide the steps, and an origin of 0 or more; both
    // DownsampleFrom overloads check this first.
    void Build(int32_t sourceWidth, int32_t sourceHeight, int32_t width, int32_t height, int32_t x0, int32_t y0)
    {
        // The steps come from the whole source size, not from what is left after the origin. 3
        // columns to 2 give 43690, so columns 0 and 1 fall into cell 0 and column 2 into cell 1.
        // Rounding the step down keeps the last index below width.
        uint64_t stepX = uint64_t(width) * 65536 / uint64_t(sourceWidth);
        uint64_t stepY = uint64_t(height) * 65536 / uint64_t(sourceHeight);
        cellOfColumn.Resize(std::max(sourceWidth - x0, 0));
        for (int32_t x = 0; x < cellOfColumn.Count(); x++)
            cellOfColumn[x] = int32_t((uint64_t(x) * stepX) >> 16);
        // Rows map monotonically, so each destination row takes one run of
        // source rows.
        firstRow.ResizeFill(height + 1, sourceHeight);
        // Going from the last source row to the first, the smallest row of each destination row is
        // written last and stays.
        for (int32_t y = sourceHeight - 1; y >= y0; y--)
            firstRow[int32_t((uint64_t(y - y0) * stepY) >> 16)] = y;
        // Destination rows that received nothing take the start of the next one, which gives them
        // an empty run. For 2 rows enlarged to 4, firstRow goes from 0, 2, 1, 2, 2 to 0, 1, 1, 2,
        // 2.
        for (int32_t i = height - 1; i >= 0; i--)
            firstRow[i] = std::min(firstRow[i], firstRow[i + 1]);
    }
};

// Writes one destination row from its cells: empty cells give 0, others
// the mean, through the inverse gamma on the gamma path.
template<class Sum>
void ResolveAreaSums(uint32_t* out, const Array<AreaCell<Sum>>& cells, const GammaPath& gamma)
{
    for (int32_t j = 0; j < cells.Count(); j++) {
        const AreaCell<Sum>& cell = cells[j];
        int32_t value[4] = { 0, 0, 0, 0 };
        // Cells can stay empty when the image is enlarged or the origin cuts off source pixels;
        // skipping them also avoids a division by 0.
        if (cell.count > 0) {
            for (int32_t c = 0; c < 4; c++) {
                if constexpr (std::is_same_v<Sum, float>)
                    value[c] = gamma.FromAverage(cell.sums[c] * (1.0f / float(cell.count)));
                else
                    value[c] = int32_t(std::min<int64_t>(cell.sums[c] / cell.count, 255));
            }
        }
        out[j] = FromChannels(value);
    }
}

// Accumulates every source pixel into its cell, row by destination row.
// sample(x, y, sums) adds one source pixel's four channels.
template<class Sum, class Sample>
void AreaReduce(Bitmap& destination, int32_t sourceWidth, int32_t sourceHeight, int32_t x0, int32_t y0,
                const GammaPath& gamma, const Sample& sample)
{
    AreaMapping mapping;
    mapping.Build(sourceWidth, sourceHeight, destination.width, destination.height, x0, y0);
    ParallelRows(destination.height, [&](int32_t i) {
        // The cells belong to one destination row, so rows running in parallel share no sums; the
        // mapping is shared but only read.
        Array<AreaCell<Sum>> cells;
        cells.ResizeFill(destination.width, AreaCell<Sum>{ { 0, 0, 0, 0 }, 0 });
        for (int32_t y = mapping.firstRow[i]; y < mapping.firstRow[i + 1]; y++)
            for (int32_t x = x0; x < sourceWidth; x++) {
                AreaCell<Sum>& cell = cells[mapping.cellOfColumn[x - x0]];
                sample(x, y, cell.sums);
                // Counted for every pixel, even if sample added nothing: the mask overload relies
                // on this to turn its set bits into a fraction.
                cell.count++;
            }
        ResolveAreaSums(destination.Row(i), cells, gamma);
    });
}

} // namespace

// The destination is made width x height and cleared first; an empty
// source or destination leaves it at that.
bool Bitmap::DownsampleFrom(const Bitmap& source, int32_t newWidth, int32_t newHeight, float gamma, int32_t x0,
                            int32_t y0)
{
    // The size changes before source is read, so source must not be this bitmap; DownsampleArea
    // goes through a temporary for that reason.
    if (!Resize(newWidth, newHeight, kOpaqueBlack))
        return false;
    Fill(Color{ 0, 0, 0, 0 });
    if (IsEmpty() || source.IsEmpty())
        return true;
    if (x0 < 0 || y0 < 0)
        return false;
    // The path is shared by all rows but not changed after this; the lambdas below write only to
    // the sums handed to them.
    GammaPath path(gamma);
    if (path.used) {
        AreaReduce<float>(*this, source.width, source.height, x0, y0, path, [&](int32_t x, int32_t y, float* sums) {
            uint32_t p = source.Row(y)[x];
            for (int32_t c = 0; c < 4; c++)
                sums[c] += path.table[Channel(p, c)];
        });
    } else {
        AreaReduce<int64_t>(*this, source.width, source.height, x0, y0, path,
                            [&](int32_t x, int32_t y, int64_t* sums) {
                                uint32_t p = source.Row(y)[x];
                                for (int32_t c = 0; c < 4; c++)
                                    sums[c] += Channel(p, c);
                            });
    }
    return true;
}

// A set bit is an opaque black source pixel, a clear one transparent black.
bool Bitmap::DownsampleFrom(const BitMask& source, int32_t newWidth, int32_t newHeight, float gamma, int32_t x0,
                            int32_t y0)
{
    if (!Resize(newWidth, newHeight, kOpaqueBlack))
        return false;
    Fill(Color{ 0, 0, 0, 0 });
    if (IsEmpty() || source.width <= 0 || source.height <= 0)
        return true;
    if (x0 < 0 || y0 < 0)
        return false;
    GammaPath path(gamma);
    if (path.used) {
        AreaReduce<float>(*this, source.width, source.height, x0, y0, path, [&](int32_t x, int32_t y, float* sums) {
            if (source.Get(x, y))
                sums[3] += path.table[255];
        });
    } else {
        AreaReduce<int64_t>(*this, source.width, source.height, x0, y0, path,
                            [&](int32_t x, int32_t y, int64_t* sums) {
                                // Only alpha is summed, so the colour stays black: a cell with 4
                                // of 16 bits set gets 1020 / 16, which is alpha 63.
                                if (source.Get(x, y))
                                    sums[3] += 255;
                            });
    }
    return true;
}

// The result of DownsampleFrom is not looked at: a negative origin replaces this bitmap with a
// cleared one of the new size. Gamma comes last here, but before the origin in DownsampleFrom.
void Bitmap::DownsampleArea(int32_t newWidth, int32_t newHeight, int32_t x0, int32_t y0, float gamma)
{
    Bitmap reduced;
    reduced.DownsampleFrom(*this, newWidth, newHeight, gamma, x0, y0);
    Swap(reduced);
}

// Coordinates are in pixels, and whole numbers fall exactly on a pixel: x = 1.25 weights column 1
// by 3/4 and column 2 by 1/4.
Color Bitmap::SampleBilinear(float x, float y) const
{
    if (IsEmpty())
        return Color{ 0, 0, 0, 0 };
    int64_t ix = TruncateCoordinate(x);
    int64_t iy = TruncateCoordinate(y);
    float fx = x - float(ix);
    float fy = y - float(iy);
    int32_t left = ClampIndex(ix, width), right = ClampIndex(ix + 1, width);
    int32_t top = ClampIndex(iy, height), bottom = ClampIndex(iy + 1, height);
    uint32_t t00 = Row(top)[left], t10 = Row(top)[right];
    uint32_t t01 = Row(bottom)[left], t11 = Row(bottom)[right];
    uint8_t value[4];
    for (int32_t c = 0; c < 4; c++) {
        float a = Channel(t00, c), b = Channel(t10, c), d = Channel(t01, c), e = Channel(t11, c);
        float upper = a + (b - a) * fx;
        float lower = d + (e - d) * fx;
        value[c] = RoundChannel(upper + (lower - upper) * fy);
    }
    // The pixel word holds B, G, R, A from the low byte up while Color is written R, G, B, A,
    // hence the swapped ends.
    return Color{ value[2], value[1], value[0], value[3] };
}

// Sample positions start at 0 and advance by one float step per column and
// row, as accumulated sums, so they are computed once up front.
static void AccumulatePositions(Array<float>& positions, int32_t count, float step)
{
    positions.Resize(count);
    float at = 0.0f;
    for (int32_t i = 0; i < count; i++) {
        positions[i] = at;
        // Must stay a running sum to keep results the same: i * step can round differently and
        // move a sample.
        at += step;
    }
}

// An output pixel blends at most four source pixels, so strong shrinking skips some: 8 columns to
// 2 use a step of 4 and sample at columns 0 and 4. DownsampleArea averages whole areas instead.
void Bitmap::Scale(int32_t newWidth, int32_t newHeight)
{
    if (newWidth == width && newHeight == height)
        return;
    Bitmap scaled(newWidth, newHeight);
    Array<float> xs, ys;
    AccumulatePositions(xs, scaled.width, newWidth > 0 ? float(width) / float(newWidth) : 0.0f);
    AccumulatePositions(ys, scaled.height, newHeight > 0 ? float(height) / float(newHeight) : 0.0f);
    ParallelRows(scaled.height, [&](int32_t i) {
        uint32_t* out = scaled.Row(i);
        for (int32_t j = 0; j < scaled.width; j++)
            out[j] = ColorToPixel(SampleBilinear(xs[j], ys[i]));
    });
    Swap(scaled);
}

namespace {

// Pixel operations of the dilation on 32-bit pixels.
struct BitmapDilationOps {
    Bitmap& image;
    // Alpha must be strictly greater to count as valid: 255 makes every pixel invalid, a negative
    // value makes every pixel valid.
    int32_t threshold;
    bool keepColour;

    // p is a row-major index: with width 10, 23 is row 2, column 3.
    uint32_t& Pixel(int32_t p) { return image.Row(p / image.width)[p % image.width]; }
    bool IsValid(int32_t p) { return int32_t(Pixel(p) >> 24) > threshold; }
    void Invalidate(int32_t p) { Pixel(p) = keepColour ? Pixel(p) & 0x00FFFFFFu : 0; }
    // Integer means of R, G and B; the alpha byte stays.
    void Average(int32_t p, const int32_t* neighbours, int32_t n)
    {
        int32_t sums[3] = { 0, 0, 0 };
        for (int32_t k = 0; k < n; k++) {
            uint32_t v = Pixel(neighbours[k]);
            sums[0] += v >> 16 & 0xFF;
            sums[1] += v >> 8 & 0xFF;
            sums[2] += v & 0xFF;
        }
        // Because alpha is kept, IsValid gives the same answer for p after averaging as before. n
        // must be above 0, as it divides the sums.
        uint32_t& pixel = Pixel(p);
        pixel = (pixel & 0xFF000000u) | uint32_t(sums[0] / n) << 16 | uint32_t(sums[1] / n) << 8 |
                uint32_t(sums[2] / n);
    }
};

} // namespace

bool Bitmap::DilateColors(int32_t threshold, int32_t passes, bool fourConnected, bool keepColour)
{
    BitmapDilationOps ops{ *this, threshold, keepColour };
    Dilation<BitmapDilationOps> dilation(ops, width, height);
    return dilation.Run(passes, fourConnected);
}

// The test is strict: alphas 0, 127, 128 and 255 with threshold 127 give 0.5.
float Bitmap::AlphaCoverage(int32_t threshold) const
{
    if (IsEmpty())
        return 0.0f;
    int64_t covered = 0;
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
            covered += int32_t(Row(y)[x] >> 24) > threshold;
    return float(covered) / float(int64_t(width) * height);
}

// Scales once by target / coverage and does not measure again, so the new coverage need not equal
// target. Coverage 0.25 and target 0.5 give factor 2, which turns alpha 100 into 200.
void Bitmap::ScaleAlphaToCoverage(float target, int32_t threshold)
{
    float coverage = AlphaCoverage(threshold);
    // Zero coverage is tested first because it would divide target; such an image stays unchanged.
    if (coverage == 0.0f || target / coverage == 1.0f)
        return;
    float factor = target / coverage;
    for (int32_t y = 0; y < height; y++) {
        uint32_t* row = Row(y);
        for (int32_t x = 0; x < width; x++) {
            uint32_t alpha = UnitFloatToByte(float(row[x] >> 24) * factor / 255.0f);
            row[x] = (row[x] & 0x00FFFFFFu) | alpha << 24;
        }
    }
}

void Bitmap::HalveSmooth()
{
    Bitmap reduced;
    HalveSmoothTo(reduced);
    Swap(reduced);
}

// A tent filter with weights 1, 2, 1 on both axes, centred on source column 2j and row 2i. An odd
// column between two centres therefore adds to both outputs, unlike in HalveTo, where blocks do
// not overlap.
void Bitmap::HalveSmoothTo(Bitmap& destination) const
{
    if (width < 2 && height < 2) {
        destination.Resize(0, 0, kOpaqueBlack);
        return;
    }
    int32_t columns = width < 2 ? 1 : width / 2;
    int32_t rowCount = height < 2 ? 1 : height / 2;
    destination.Resize(columns, rowCount, kOpaqueBlack);
    ParallelRows(rowCount, [&](int32_t i) {
        const uint32_t* source[3];
        // Rows 2i - 1, 2i and 2i + 1, held inside the image, so the first row also stands in for
        // the one above it.
        for (int32_t k = 0; k < 3; k++)
            source[k] = Row(ClampIndex(int64_t(2 * i) + k - 1, height));
        uint32_t* out = destination.Row(i);
        for (int32_t j = 0; j < columns; j++) {
            int32_t left = ClampIndex(int64_t(2 * j) - 1, width), centre = ClampIndex(2 * j, width),
                    right = ClampIndex(int64_t(2 * j) + 1, width);
            int32_t value[4];
            for (int32_t c = 0; c < 4; c++) {
                int32_t filtered[3];
                for (int32_t k = 0; k < 3; k++)
                    filtered[k] = (Channel(source[k][left], c) + 2 * Channel(source[k][centre], c) +
                                   Channel(source[k][right], c)) >> 2;
                // Each pass rounds down on its own: a lone 255 at the centre gives 127, then 254
                // >> 2 = 63. The weights add up to 4 per pass, so no value exceeds 255.
                value[c] = (filtered[0] + 2 * filtered[1] + filtered[2]) >> 2;
            }
            out[j] = FromChannels(value);
        }
    });
}

// The kernel is read row by row without mirroring, and its weights are used as given, not
// normalised. Alpha is filtered like the colours.
void Bitmap::Convolve(const float* kernel, int32_t size, bool wrap, int32_t amount)
{
    if (IsEmpty())
        return;
    amount = std::clamp(amount, 0, 255);
    int32_t half = size / 2;
    // An even size reads one tap more: 4 gives half 2 and 5 taps, so kernel must hold 25 weights.
    // A negative size gives no taps and a filtered value of 0.
    int32_t taps = size < 0 ? 0 : 2 * half + 1;
    // Results go to a second bitmap because neighbouring pixels still need the unfiltered values.
    Bitmap filtered;
    filtered.Allocate(width, height);
    ParallelRows(height, [&](int32_t y) {
        uint32_t* out = filtered.Row(y);
        for (int32_t x = 0; x < width; x++) {
            float sums[4] = { 0, 0, 0, 0 };
            for (int32_t ky = 0; ky < taps; ky++) {
                int64_t sy = int64_t(y) + ky - half;
                // Without wrap, taps outside the image are left out and the others are not
                // reweighted, so a blur fades towards 0 at the edges.
                if (wrap)
                    sy = WrapIndex(sy, height);
                else if (sy < 0 || sy >= height)
                    continue;
                const uint32_t* row = Row(int32_t(sy));
                for (int32_t kx = 0; kx < taps; kx++) {
                    int64_t sx = int64_t(x) + kx - half;
                    if (wrap)
                        sx = WrapIndex(sx, width);
                    else if (sx < 0 || sx >= width)
                        continue;
                    float weight = kernel[ky * taps + kx];
                    for (int32_t c = 0; c < 4; c++)
                        sums[c] += weight * float(Channel(row[sx], c));
                }
            }
            uint32_t original = Row(y)[x];
            int32_t value[4];
            for (int32_t c = 0; c < 4; c++) {
                int32_t f = RoundChannel(sums[c]);
                // Both ends are exact: amount 0 gives the original, 255 the filtered value. At
                // 127, original 100 and filtered 200 give 50 + 100 = 150. The weights sum to 257 /
                // 256, which after rounding down cannot take a channel past 255.
                value[c] = ((Channel(original, c) * (256 - amount)) >> 8) + ((f * (amount + 1)) >> 8);
            }
            out[x] = FromChannels(value);
        }
    });
    for (int32_t y = 0; y < height; y++)
        std::memcpy(Row(y), filtered.Row(y), size_t(width) * 4);
}

} // namespace Image
