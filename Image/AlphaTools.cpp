// Small operations on the alpha channel of a bitmap that the font builds
// and the GUI skin atlas use.
#include "Image/AlphaTools.h"
#include "Image/Bitmap.h"

#include <algorithm>
#include <cmath>

namespace Image {

// Works on the top byte of 32-bit pixels, the alpha. The distance field runs two float grids
// through a forward and then a backward chamfer sweep, both built on ChamferCell, and turns their
// difference back into alpha. The remaining tools need no grid: some change the bitmap in place,
// others only measure it. Distance field and corner filling count a pixel as on from alpha 128,
// while the row and neighbourhood searches accept any non-zero alpha.
static constexpr float kDiagonalStep = 1.41421356f;

// The cell itself takes part with step 0, so a value can fall but never rise. A step added to 1e37
// is lost in float precision, so unreached neighbours leave an unreached cell at 1e37.
static float ChamferCell(const float* grid, int32_t width, int32_t height, int32_t x, int32_t y)
{
    static const float steps[3][3] = { { kDiagonalStep, 1.0f, kDiagonalStep },
                                       { 1.0f, 0.0f, 1.0f },
                                       { kDiagonalStep, 1.0f, kDiagonalStep } };
    float best = grid[y * width + x];
    for (int32_t dy = -1; dy <= 1; dy++)
        for (int32_t dx = -1; dx <= 1; dx++) {
            int32_t nx = x + dx, ny = y + dy;
            float neighbour = nx >= 0 && nx < width && ny >= 0 && ny < height ? grid[ny * width + nx]
                                                                                : kInfiniteDistance;
            best = std::min(best, neighbour + steps[dy + 1][dx + 1]);
        }
    return best;
}

// Must write into the grid it reads: that carries a distance along a whole row in one pass, so 0,
// inf, inf becomes 0, 1, 2.
void ChamferSweepForward(float* grid, int32_t width, int32_t height)
{
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
            grid[y * width + x] = ChamferCell(grid, width, height, x, y);
}

// Brings in distances from the right and below, which the forward pass moves by one cell only:
// inf, inf, 0 is inf, 1, 0 after it and 2, 1, 0 after this one.
void ChamferSweepBackward(float* grid, int32_t width, int32_t height)
{
    for (int32_t y = height - 1; y >= 0; y--)
        for (int32_t x = width - 1; x >= 0; x--)
            grid[y * width + x] = ChamferCell(grid, width, height, x, y);
}

void Bitmap::MakeDistanceField(float scale)
{
    if (IsEmpty())
        return;
    int32_t count = width * height;
    Array<float> inside, outside;
    inside.Resize(count);
    outside.Resize(count);
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) {
            bool in = (Row(y)[x] >> 24) >= 128;
            // Each grid holds the distance to the nearest zero cell: "inside" to the nearest on
            // pixel, "outside" to the nearest off pixel. Every pixel is zero in one of them, so
            // the two are never both infinite.
            inside[y * width + x] = in ? 0.0f : kInfiniteDistance;
            outside[y * width + x] = in ? kInfiniteDistance : 0.0f;
        }
    for (Array<float>* grid : { &inside, &outside }) {
        ChamferSweepForward(grid->Data(), width, height);
        ChamferSweepBackward(grid->Data(), width, height);
    }
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) {
            // On pixels land above 128 and off pixels below for a positive scale. With scale 16,
            // an on pixel beside an off one gives (1 - 0) * 16 + 128 = 144, and its off neighbour
            // 112. A bitmap that is on everywhere clamps to 255.
            float signedDistance = (outside[y * width + x] - inside[y * width + x]) * scale + 128.0f;
            // roundf rounds halves away from zero; a NaN scale gives 0.
            float alpha = signedDistance >= 0.0f ? std::round(std::min(signedDistance, 255.0f)) : 0.0f;
            uint32_t& pixel = Row(y)[x];
            pixel = (pixel & 0x00FFFFFFu) | uint32_t(alpha) << 24;
        }
}

// Alpha of (x, y), with pixels outside the image counting as not on.
static bool IsAlphaOn(const Bitmap& bitmap, int32_t x, int32_t y)
{
    if (x < 0 || x >= bitmap.width || y < 0 || y >= bitmap.height)
        return false;
    return (bitmap.Row(y)[x] >> 24) >= 128;
}

// Raises pixels below the given alpha that sit in the corner of a step. It works in place, so with
// a value of 128 or more a filled pixel counts as on for those visited later.
void Bitmap::FillDiagonalCorners(int32_t alpha)
{
    uint32_t value = uint32_t(std::clamp(alpha, 0, 255));
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) {
            uint32_t& pixel = Row(y)[x];
            if (int32_t(pixel >> 24) >= alpha)
                continue;
            bool left = IsAlphaOn(*this, x - 1, y), right = IsAlphaOn(*this, x + 1, y);
            bool up = IsAlphaOn(*this, x, y - 1), down = IsAlphaOn(*this, x, y + 1);
            // Exactly one horizontal and one vertical neighbour must be on. A straight edge or a
            // gap between two on pixels fails this and stays as it is.
            if (left != right && up != down)
                pixel = (pixel & 0x00FFFFFFu) | value << 24;
        }
}

// A sum of squares, not a mean, so it grows with the pixel count: alphas 10 and 14 against 12 give
// 8.
double Bitmap::AlphaDeviation(double value) const
{
    double sum = 0.0;
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) {
            double d = double(Row(y)[x] >> 24) - value;
            sum += d * d;
        }
    return sum;
}

// Mean of |alpha / 255 - other's alpha at (x + dx, y + dy) / 255| over this
// bitmap's pixels; other's pixels outside it count as 0.
static double MeanAlphaDifference(const Bitmap& a, const Bitmap& b, int32_t dx, int32_t dy)
{
    double sum = 0.0;
    for (int32_t y = 0; y < a.height; y++)
        for (int32_t x = 0; x < a.width; x++) {
            int32_t bx = x + dx, by = y + dy;
            // Only the upper bounds need a test, since the offsets passed in are 0 or 1.
            double other = bx < b.width && by < b.height ? double(b.Row(by)[bx] >> 24) / 255.0 : 0.0;
            sum += std::fabs(double(a.Row(y)[x] >> 24) / 255.0 - other);
        }
    return sum / (double(a.width) * a.height);
}

// The result stays (0, 0) when sizes differ or the bitmap is empty.
void Bitmap::FindAlphaOffset(const Bitmap& other, int32_t& outDx, int32_t& outDy, double minImprovement) const
{
    outDx = 0;
    outDy = 0;
    if (width != other.width || height != other.height || IsEmpty())
        return;
    static const int32_t offsets[4][2] = { { 0, 0 }, { 1, 0 }, { 0, 1 }, { 1, 1 } };
    double best = 1e307;
    for (const int32_t* offset : offsets) {
        double mean = MeanAlphaDifference(*this, other, offset[0], offset[1]);
        // A later offset must beat the last accepted one by minImprovement. With 0.01 and means
        // 0.20, 0.195, 0.15, the second is refused and the third taken.
        if (mean < best && best - mean >= minImprovement) {
            best = mean;
            outDx = offset[0];
            outDy = offset[1];
        }
    }
}

// Searches upwards for the lowest row with any alpha and copies its whole pixels, colour included,
// over the rows below. Without such a row nothing changes.
void Bitmap::RepeatLastAlphaRow()
{
    for (int32_t y = height - 1; y >= 0; y--) {
        const uint32_t* row = Row(y);
        if (std::none_of(row, row + width, [](uint32_t p) { return (p >> 24) != 0; }))
            continue;
        for (int32_t below = y + 1; below < height; below++)
            std::copy(row, row + width, Row(below));
        return;
    }
}

bool Bitmap::HasAlphaAround(int32_t x, int32_t y, int32_t band) const
{
    for (int32_t r = y - 1; r <= y + 1; r++) {
        // Rows are pulled into band to height - band: with band 2 and y 0, rows -1, 0 and 1 all
        // read row 2. Columns off the bitmap are dropped instead.
        int32_t row = r < band ? band : (r > height - band ? height - band : r);
        if (row < 0 || row >= height)
            continue;
        for (int32_t column = std::max(x - 1, 0); column <= std::min(x + 1, width - 1); column++)
            if ((Row(row)[column] >> 24) != 0)
                return true;
    }
    return false;
}

// Copies one pixel when both it and its destination lie inside the bitmap.
static void CopyInside(Bitmap& bitmap, int64_t toX, int64_t toY, int64_t fromX, int64_t fromY)
{
    if (toX < 0 || toX >= bitmap.width || toY < 0 || toY >= bitmap.height)
        return;
    if (fromX < 0 || fromX >= bitmap.width || fromY < 0 || fromY >= bitmap.height)
        return;
    bitmap.Row(int32_t(toY))[toX] = bitmap.Row(int32_t(fromY))[fromX];
}

// Surrounds the rectangle with a one-pixel frame copied from its own edge; an edge lying off the
// bitmap gives nothing.
void Bitmap::ExtendRectEdges(const Rect& rect)
{
    Rect inside = rect;
    inside.Intersect(Rect{ 0, 0, width, height });
    if (inside.IsEmpty())
        return;
    // Frame pixels are copied from the rectangle's edge, so only its part
    // inside the bitmap has anything to give.
    int64_t left = rect.x, top = rect.y;
    // Held in 64 bits so that stepping one pixel outwards below cannot overflow.
    int64_t right = rect.Right() - 1, bottom = rect.Bottom() - 1;
    for (int32_t x = inside.x; x < inside.x + inside.width; x++) {
        CopyInside(*this, x, top - 1, x, top);
        CopyInside(*this, x, bottom + 1, x, bottom);
    }
    for (int32_t y = inside.y; y < inside.y + inside.height; y++) {
        CopyInside(*this, left - 1, y, left, y);
        CopyInside(*this, right + 1, y, right, y);
    }
    // The side loops stop at the rectangle's ends, so the four diagonal pixels are copied
    // separately.
    CopyInside(*this, left - 1, top - 1, left, top);
    CopyInside(*this, right + 1, top - 1, right, top);
    CopyInside(*this, left - 1, bottom + 1, left, bottom);
    CopyInside(*this, right + 1, bottom + 1, right, bottom);
}

} // namespace Image
