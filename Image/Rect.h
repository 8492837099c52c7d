// Image::Rect: the integer rectangle of every pixel area in the program (GUI
// widgets and clipping, atlases, views, dirty areas, rectangle sets).
// {x, y, width, height}; empty when width or height is not positive; the
// right edge x + width and the bottom edge y + height are exclusive. Most
// operations leave an empty rectangle unchanged or treat it as absent.
// Edges are computed in 64 bits, so extreme coordinates cannot wrap around.
#pragma once

#include <cstdint>

class Stream;

namespace Image {

struct Rect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;

    bool IsEmpty() const { return width <= 0 || height <= 0; }
    int64_t Right() const { return int64_t(x) + width; }
    int64_t Bottom() const { return int64_t(y) + height; }

    bool Contains(int32_t px, int32_t py) const;
    bool ContainsRect(const Rect& other) const;
    bool Intersects(const Rect& other) const;
    // An edge of one lies on the opposite edge of the other; the other axis
    // is not compared.
    bool Touches(const Rect& other) const;
    // The overlap, or all zero when they do not intersect.
    void Intersect(const Rect& other);
    // The bounding box of both; all zero when a side comes out non-positive.
    void Union(const Rect& other);
    // They touch or intersect and their union covers exactly their combined area.
    bool CanMerge(const Rect& other) const;
    // Grows this rectangle into the exact union with other; see Rect.cpp.
    bool Merge(const Rect& other);
    void Inflate(int32_t dx, int32_t dy);
    void Offset(int32_t dx, int32_t dy);
    int64_t Area() const;
    bool Equals(const Rect& other) const;
    // By y, then x, then height, then width.
    bool Less(const Rect& other) const;
    // Cuts at a column (SplitX) or row (SplitY) with x < position <= right:
    // this keeps the part before it and rest, when asked, gets the part after
    // it (which may be empty). False and unchanged otherwise.
    bool SplitX(int32_t position, Rect* rest);
    bool SplitY(int32_t position, Rect* rest);
    bool Split(bool horizontal, int32_t position, Rect* rest);
    // Squared distance from a point to the rectangle; see Rect.cpp.
    int32_t DistanceSquared(int32_t px, int32_t py) const;
    // The parts of this rectangle that other does not cover, at most four,
    // written to out; returns their count. Top and bottom pieces span the
    // full width, left and right pieces only the rows other covers.
    int32_t Subtract(const Rect& other, Rect out[4]) const;
    // Four little-endian signed 32-bit values x, y, width, height.
    bool Write(Stream* stream) const;
    // Reads what Write writes; false, and unchanged, unless all 16 bytes came.
    bool Read(Stream* stream);
};
static_assert(sizeof(Rect) == 16, "Rect is four 32-bit fields");

} // namespace Image
