/*
 * Does the geometry of integer rectangles: point and pair tests, overlap, union, exact merging,
 * cutting, subtraction, distance and stream transfer. Far edges are formed in 64 bits through
 * Right() and Bottom() and narrowed to 32 bits when a result is stored. The changing operations
 * lean on the tests: Intersect asks Intersects first, Merge asks ContainsRect and then CanMerge,
 * and Subtract sorts out the disjoint and fully covered cases before it cuts. Empty rectangles
 * fail the pair tests, so they never count as contained, overlapping or touching.
 */
#include "Image/Rect.h"

#include "Core/IO/Stream.h"

#include <algorithm>
#include <climits>

namespace Image {

// Saturates instead of wrapping. Two rectangles near opposite ends of the coordinate range can
// have a union 4294967295 wide, which is stored as 2147483647; a plain cast would give -1 and make
// the union look empty.
static int32_t ClampToInt32(int64_t value)
{
    return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

bool Rect::Contains(int32_t px, int32_t py) const
{
    if (IsEmpty())
        return false;
    // Subtracting in 64 bits matters when the signs differ: 2147483647 - (-10) does not fit 32
    // bits.
    int64_t dx = int64_t(px) - x;
    int64_t dy = int64_t(py) - y;
    return dx >= 0 && dx < width && dy >= 0 && dy < height;
}

bool Rect::ContainsRect(const Rect& other) const
{
    if (IsEmpty() || other.IsEmpty())
        return false;
    // Shared edges count as inside, so two equal rectangles contain each other.
    return other.x >= x && other.y >= y && other.Right() <= Right() && other.Bottom() <= Bottom();
}

bool Rect::Intersects(const Rect& other) const
{
    if (IsEmpty() || other.IsEmpty())
        return false;
    // The comparisons are strict because far edges are exclusive: {0, 0, 4, 4} and {4, 0, 4, 4}
    // share an edge but no pixel, so they touch without intersecting.
    return x < other.Right() && other.x < Right() && y < other.Bottom() && other.y < Bottom();
}

bool Rect::Touches(const Rect& other) const
{
    if (IsEmpty() || other.IsEmpty())
        return false;
    return Right() == other.x || Bottom() == other.y || other.Right() == x || other.Bottom() == y;
}

void Rect::Intersect(const Rect& other)
{
    if (!Intersects(other)) {
        *this = Rect{ 0, 0, 0, 0 };
        return;
    }
    int32_t left = std::max(x, other.x);
    int32_t top = std::max(y, other.y);
    // The overlap is no wider or taller than either input, so its sides fit 32 bits again without
    // clamping.
    int64_t right = std::min(Right(), other.Right());
    int64_t bottom = std::min(Bottom(), other.Bottom());
    *this = Rect{ left, top, int32_t(right - left), int32_t(bottom - top) };
}

void Rect::Union(const Rect& other)
{
    if (other.IsEmpty())
        return;
    if (IsEmpty()) {
        *this = other;
        return;
    }
    int32_t left = std::min(x, other.x);
    int32_t top = std::min(y, other.y);
    int64_t right = std::max(Right(), other.Right());
    int64_t bottom = std::max(Bottom(), other.Bottom());
    Rect result{ left, top, ClampToInt32(right - left), ClampToInt32(bottom - top) };
    *this = result.IsEmpty() ? Rect{ 0, 0, 0, 0 } : result;
}

bool Rect::CanMerge(const Rect& other) const
{
    // Touches ignores the other axis, so this test only drops the plainly separate pairs and the
    // area comparison below decides.
    if (!Touches(other) && !Intersects(other))
        return false;
    Rect united = *this;
    united.Union(other);
    Rect overlap = *this;
    overlap.Intersect(other);
    // The bounding box is exact when it holds no pixel outside both inputs. {0, 0, 10, 10} with
    // {10, 0, 5, 10} gives 150 = 100 + 50 - 0 and passes. Moving the second one down to y = 5
    // makes the box 15 x 15 = 225 against 150, so it fails.
    return united.Area() == Area() + other.Area() - overlap.Area();
}

// False when either is empty or other already lies inside this one; this
// becomes other when it lies inside it; otherwise it grows to the union when
// they touch or overlap and the union is exact.
bool Rect::Merge(const Rect& other)
{
    if (IsEmpty() || other.IsEmpty())
        return false;
    // False means that nothing changed, not that the two are separate. A caller that wants to
    // absorb a covered rectangle has to test ContainsRect itself, as RectSet::Band::AddRect does.
    if (ContainsRect(other))
        return false;
    if (other.ContainsRect(*this)) {
        *this = other;
        return true;
    }
    if (!CanMerge(other))
        return false;
    Union(other);
    return true;
}

void Rect::Inflate(int32_t dx, int32_t dy)
{
    // Negative amounts shrink and may leave a side at zero or below: {10, 10, 4, 4} inflated by
    // (-2, 0) becomes {12, 10, 0, 4}. From then on the rectangle is empty, and inflating it by (2,
    // 0) does not bring it back.
    if (IsEmpty())
        return;
    x -= dx;
    y -= dy;
    width += 2 * dx;
    height += 2 * dy;
}

void Rect::Offset(int32_t dx, int32_t dy)
{
    if (IsEmpty())
        return;
    x += dx;
    y += dy;
}

int64_t Rect::Area() const
{
    return IsEmpty() ? 0 : int64_t(width) * height;
}

bool Rect::Equals(const Rect& other) const
{
    return x == other.x && y == other.y && width == other.width && height == other.height;
}

bool Rect::Less(const Rect& other) const
{
    if (y != other.y)
        return y < other.y;
    if (x != other.x)
        return x < other.x;
    if (height != other.height)
        return height < other.height;
    return width < other.width;
}

bool Rect::SplitX(int32_t position, Rect* rest)
{
    if (!(x < position && position <= Right()))
        return false;
    // The old edge has to be read before width changes, since Right() is derived from it. {0, 0,
    // 10, 4} cut at 4 keeps width 4 and hands out {4, 0, 6, 4}; a cut at 10 keeps everything and
    // hands out a piece of width 0.
    int32_t right = int32_t(Right());
    width = position - x;
    if (rest)
        *rest = Rect{ position, y, right - position, height };
    return true;
}

bool Rect::SplitY(int32_t position, Rect* rest)
{
    if (!(y < position && position <= Bottom()))
        return false;
    int32_t bottom = int32_t(Bottom());
    height = position - y;
    if (rest)
        *rest = Rect{ x, position, width, bottom - position };
    return true;
}

bool Rect::Split(bool horizontal, int32_t position, Rect* rest)
{
    // The flag gives the direction of the cutting line, so a horizontal cut takes a row as its
    // position.
    return horizontal ? SplitY(position, rest) : SplitX(position, rest);
}

// Differences are capped well past the square root of INT32_MAX, where the
// result saturates anyway, so squares of far points cannot overflow.
static int64_t Square(int64_t d)
{
    d = std::min<int64_t>(d < 0 ? -d : d, 65536);
    return d * d;
}

static int64_t SquaredDistance(int64_t ax, int64_t ay, int64_t bx, int64_t by)
{
    return Square(ax - bx) + Square(ay - by);
}

// Corners are measured to the last pixel, edge lines to the exclusive edge.
int32_t Rect::DistanceSquared(int32_t px, int32_t py) const
{
    if (Contains(px, py))
        return 0;
    int64_t lastX = Right() - 1;
    int64_t lastY = Bottom() - 1;
    int64_t best = std::min({ SquaredDistance(px, py, x, y), SquaredDistance(px, py, lastX, y),
                              SquaredDistance(px, py, x, lastY), SquaredDistance(px, py, lastX, lastY) });
    // Only a point level with the rectangle's columns or rows can be nearer to an edge line than
    // to a corner. For {0, 0, 10, 10} and the point (12, 5) the nearest corner pixel (9, 9) gives
    // 9 + 16 = 25, while the right edge line at 10 gives 4, which wins.
    if (px >= x && px < Right()) {
        int64_t top = int64_t(py) - y;
        int64_t bottom = int64_t(py) - Bottom();
        best = std::min({ best, Square(top), Square(bottom) });
    }
    if (py >= y && py < Bottom()) {
        int64_t left = int64_t(px) - x;
        int64_t right = int64_t(px) - Right();
        best = std::min({ best, Square(left), Square(right) });
    }
    // Two capped squares can add up to 8589934592, so the sum is limited before it is narrowed.
    return int32_t(std::min<int64_t>(best, INT32_MAX));
}

bool Rect::Write(Stream* stream) const
{
    const int32_t fields[4] = { x, y, width, height };
    for (int32_t field : fields)
        if (!stream->WriteU32(uint32_t(field)))
            return false;
    return true;
}

bool Rect::Read(Stream* stream)
{
    uint32_t fields[4];
    for (uint32_t& field : fields)
        if (!stream->ReadU32(field))
            return false;
    *this = Rect{ int32_t(fields[0]), int32_t(fields[1]), int32_t(fields[2]), int32_t(fields[3]) };
    return true;
}

// Cuts top and bottom off first, then left and right from the rows between.
int32_t Rect::Subtract(const Rect& other, Rect out[4]) const
{
    // Also taken when either rectangle is empty, so an empty one is returned as a single empty
    // piece.
    if (!Intersects(other)) {
        out[0] = *this;
        return 1;
    }
    if (other.ContainsRect(*this))
        return 0;
    // These edges shrink as pieces are cut off, which keeps the pieces from overlapping. {0, 0,
    // 10, 10} minus {3, 4, 2, 2} gives top {0, 0, 10, 4}, bottom {0, 6, 10, 4}, left {0, 4, 3, 2}
    // and right {5, 4, 5, 2}: 96 pixels, the 100 less the 4 removed.
    int64_t left = x, top = y, right = Right(), bottom = Bottom();
    int32_t count = 0;
    if (other.y > top) {
        out[count++] = Rect{ int32_t(left), int32_t(top), width, int32_t(other.y - top) };
        top = other.y;
    }
    if (other.Bottom() > top && other.Bottom() < bottom) {
        out[count++] = Rect{ int32_t(left), int32_t(other.Bottom()), width, int32_t(bottom - other.Bottom()) };
        bottom = other.Bottom();
    }
    if (other.x > left && other.x < right) {
        out[count++] = Rect{ int32_t(left), int32_t(top), int32_t(other.x - left), int32_t(bottom - top) };
        left = other.x;
    }
    if (other.Right() > left && other.Right() < right)
        out[count++] = Rect{ int32_t(other.Right()), int32_t(top), int32_t(right - other.Right()), int32_t(bottom - top) };
    return count;
}

} // namespace Image
