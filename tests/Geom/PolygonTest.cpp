/*
 * Checks polygon clipping, classification, measuring, clean-up, merging, overlap and stream
 * reading against small outlines worked out by hand. Outlines come from a helper that stores
 * points and plane separately, and results are copied into std::vector so that point lists compare
 * in order. Most outlines lie in z = 0 and run clockwise seen from +z, which agrees with the
 * default plane. The stream tests write a polygon, rewind, and then read back whole, patched or
 * shortened copies of its bytes.
 */
#include "Geom/Polygon.h"

#include "Core/Containers/RefCounted.h"
#include "Core/IO/MemoryStream.h"
#include "Geom/Matrix.h"
#include "Geom/PointGrid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Geom;

// The plane is stored as passed and not derived from the points, so an outline at z = 2 built with
// the default still carries d = 0. Tests of Merge and Flip depend on this stored plane.
static Polygon MakePolygon(std::initializer_list<Vec3> points, Plane3 plane = { { 0, 0, 1 }, 0 })
{
    Polygon p;
    for (const Vec3& v : points)
        p.points.Add(v);
    p.plane = plane;
    return p;
}

static std::vector<Vec3> Points(const Polygon& p)
{
    return std::vector<Vec3>(p.points.begin(), p.points.end());
}

TEST(Polygon, ClipKeepsTheBackSide)
{
    Polygon square = MakePolygon({ { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 }, { 1, 0, 0 } });
    square.flags = 7;
    square.userData = 0x123456789ull;
    // The plane is x = 0.5, with signed distance x - 0.5. Corners at x = 0 give -0.5 and stay,
    // corners at x = 1 give +0.5 and go, and the two crossed edges each add a point at x = 0.5.
    EXPECT_TRUE(square.Clip({ { 1, 0, 0 }, -0.5f }, nullptr, 0.0f));
    EXPECT_EQ(Points(square), (std::vector<Vec3>{ { 0, 0, 0 }, { 0, 1, 0 }, { 0.5f, 1, 0 }, { 0.5f, 0, 0 } }));
    EXPECT_EQ(square.flags, 7u);
    EXPECT_EQ(square.userData, 0x123456789ull);
}

TEST(Polygon, ClipWholeSides)
{
    const Polygon square = MakePolygon({ { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 }, { 1, 0, 0 } });
    struct Case { Plane3 plane; bool result; int count; };
    for (const Case& c : { Case{ { { 1, 0, 0 }, 2 }, true, 0 },      // wholly in front: emptied
                           Case{ { { 1, 0, 0 }, -2 }, false, 4 },    // wholly behind: unchanged
                           Case{ { { 0, 0, 1 }, 0 }, true, 4 },      // in the plane: unchanged
                           Case{ { { 1, 0, 0 }, 0 }, true, 0 } }) {  // one edge on it, rest in front
        // Clip edits the polygon in place, so each case starts from a fresh copy.
        Polygon p = square;
        EXPECT_EQ(p.Clip(c.plane, nullptr, 0.0f), c.result) << c.plane.d;
        EXPECT_EQ(p.points.Count(), c.count) << c.plane.d;
    }
    // With no points there is nothing in front or behind: Clip reports false and Classify gives 0.
    Polygon empty;
    EXPECT_FALSE(empty.Clip({ { 1, 0, 0 }, 0 }, nullptr, 0.0f));
    EXPECT_EQ(empty.Classify({ { 1, 0, 0 }, 0 }, 0.0f), 0);
}

TEST(Polygon, ClipWeldsNewPointsOfNeighbours)
{
    // Two triangles sharing an edge, cut by the same plane: the shared edge's
    // cut point is one point in both results.
    Polygon a = MakePolygon({ { 0, 0, 0 }, { 0, 3, 0 }, { 3, 0.1f, 0 } });
    // The shared edge runs from (3, 0.1, 0) to (0, 3, 0) here and the other way in a.
    // Interpolating from opposite ends can round differently, which is why both clips go through
    // the same grid.
    Polygon b = MakePolygon({ { 3, 0.1f, 0 }, { 0, 3, 0 }, { 3, 3, 0 } });
    PointGrid grid(1.0f, 0.01f);
    Plane3 cut = Plane3{ Vec3{ 1, 0.001f, 0 }.Normalized(), -1.3f };
    ASSERT_TRUE(a.Clip(cut, &grid, 0.0f));
    ASSERT_TRUE(b.Clip(cut, &grid, 0.0f));
    int shared = 0;
    for (const Vec3& p : a.points)
        for (const Vec3& q : b.points)
            shared += p == q;
    // The two matches are the kept corner (0, 3, 0) and the welded cut point near x = 1.3. Without
    // welding, the second could differ in its last bits.
    EXPECT_EQ(shared, 2);
}

TEST(Polygon, ClassifyAndSides)
{
    const Polygon tri = MakePolygon({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } });
    struct Case { float d; int classify; bool front; bool back; };
    // The triangle spans x = 0 to 1, so distances span d to d + 1. For d = -0.5 that is -0.5 to
    // 0.5, a straddle reported as 2. For d = 0 two corners lie on the plane and the third at 1,
    // which still counts as in front.
    for (const Case& c : { Case{ 1, 1, true, false }, Case{ -2, -1, false, true }, Case{ -0.5f, 2, false, false },
                           Case{ 0, 1, true, false } }) {
        Plane3 plane = { { 1, 0, 0 }, c.d };
        EXPECT_EQ(tri.Classify(plane, 0.001f), c.classify) << c.d;
        EXPECT_EQ(tri.IsOnSide(plane, 1, 0.001f), c.front) << c.d;
        EXPECT_EQ(tri.IsOnSide(plane, -1, 0.001f), c.back) << c.d;
    }
    // A triangle lying in the plane is not on its front side, because no corner is clearly off the
    // plane.
    EXPECT_FALSE(tri.IsOnSide({ { 0, 0, 1 }, 0 }, 1, 0.001f));
}

TEST(Polygon, AreaCentroidAndPlane)
{
    Polygon square = MakePolygon({ { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 }, { 1, 0, 0 } });
    EXPECT_FLOAT_EQ(square.Area(), 1.0f);
    EXPECT_EQ(square.Centroid(), (Vec3{ 0.5f, 0.5f, 0 }));
    Plane3 plane = square.ComputePlane();
    // Clockwise seen from +z: the normal points to +z, and no -0 anywhere.
    EXPECT_EQ(plane.n, (Vec3{ 0, 0, 1 }));
    // -0 compares equal to 0, so the comparison above cannot tell them apart and the sign bits are
    // tested directly.
    EXPECT_FALSE(std::signbit(plane.n.x) || std::signbit(plane.n.y) || std::signbit(plane.d));
    // Flip reverses the point order and negates the stored plane, so the former last corner (1, 0,
    // 0) comes first.
    square.Flip();
    EXPECT_EQ(square.ComputePlane().n, (Vec3{ 0, 0, -1 }));
    EXPECT_EQ(square.plane.n, (Vec3{ 0, 0, -1 }));
    EXPECT_EQ(square.points[0], (Vec3{ 1, 0, 0 }));

    Polygon raised = MakePolygon({ { 0, 0, 2 }, { 0, 1, 2 }, { 1, 0, 2 } });
    Plane3 p = raised.ComputePlane();
    EXPECT_EQ(p.n, (Vec3{ 0, 0, 1 }));
    // d is minus the normal's dot product with a point of the outline: -(1 * 2) = -2.
    EXPECT_FLOAT_EQ(p.d, -2.0f);
    EXPECT_EQ(Polygon().ComputePlane().n, (Vec3{ 0, 0, 0 }));
    EXPECT_EQ(MakePolygon({ { 0, 0, 0 }, { 1, 0, 0 } }).Area(), 0.0f);
}

TEST(Polygon, RemoveDegenerate)
{
    // The repeated origin and the collinear (1, 0, 0) both go, leaving three of five points. A
    // second pass finds nothing and returns false.
    Polygon p = MakePolygon({ { 0, 0, 0 }, { 0, 0, 0 }, { 1, 0, 0 }, { 2, 0, 0 }, { 2, 1, 0 } });
    EXPECT_TRUE(p.RemoveDegenerate(0.001f));
    EXPECT_EQ(Points(p), (std::vector<Vec3>{ { 0, 0, 0 }, { 2, 0, 0 }, { 2, 1, 0 } }));
    EXPECT_FALSE(p.RemoveDegenerate(0.001f));

    // Only the middle point goes: a straight outline shrinks to its two ends, not to nothing.
    Polygon line = MakePolygon({ { 0, 0, 0 }, { 1, 0, 0 }, { 2, 0, 0 } });
    EXPECT_TRUE(line.RemoveDegenerate(0.001f));
    EXPECT_EQ(Points(line), (std::vector<Vec3>{ { 0, 0, 0 }, { 2, 0, 0 } }));

    // The last point repeats the first, so the duplicate check has to wrap around the end of the
    // list.
    Polygon closed = MakePolygon({ { 0, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 }, { 0, 0, 0 } });
    EXPECT_TRUE(closed.RemoveDegenerate(0.001f));
    EXPECT_EQ(closed.points.Count(), 3);

    // Coincident points leave an empty outline, not a single point.
    Polygon point = MakePolygon({ { 1, 1, 1 }, { 1, 1, 1 } });
    EXPECT_TRUE(point.RemoveDegenerate(0.001f));
    EXPECT_EQ(point.points.Count(), 0);

    // The point at x = 5 is 0.0005 off the x axis, within the 0.001 tolerance, while 0.002 is
    // beyond it. Three equal arguments define no line and give false.
    EXPECT_TRUE(PointNearLine({ 0, 0, 0 }, { 5, 0.0005f, 0 }, { 1, 0, 0 }, 0.001f));
    EXPECT_FALSE(PointNearLine({ 0, 0, 0 }, { 5, 0.002f, 0 }, { 1, 0, 0 }, 0.001f));
    EXPECT_FALSE(PointNearLine({ 1, 0, 0 }, { 1, 0, 0 }, { 1, 0, 0 }, 0.001f));
}

TEST(Polygon, MergeAcrossSharedEdge)
{
    Polygon a = MakePolygon({ { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 }, { 1, 0, 0 } });
    Polygon b = MakePolygon({ { 1, 0, 0 }, { 1, 1, 0 }, { 2, 1, 0 }, { 2, 0, 0 } });
    a.flags = 3;
    Polygon out;
    // a walks the shared edge from (1, 1, 0) to (1, 0, 0) and b walks it backwards. Both ends stay
    // in the result although they are now collinear, hence six points, and the flags come from a.
    ASSERT_TRUE(a.Merge(b, out));
    EXPECT_EQ(Points(out),
              (std::vector<Vec3>{ { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 }, { 2, 1, 0 }, { 2, 0, 0 }, { 1, 0, 0 } }));
    EXPECT_EQ(out.flags, 3u);
    // The other way round joins the same outline.
    ASSERT_TRUE(b.Merge(a, out));
    EXPECT_EQ(out.points.Count(), 6);
    EXPECT_FLOAT_EQ(out.Area(), 2.0f);

    Polygon far = MakePolygon({ { 5, 0, 0 }, { 5, 1, 0 }, { 6, 1, 0 }, { 6, 0, 0 } });
    EXPECT_FALSE(a.Merge(far, out));
    Polygon tilted = b;
    // The smallest float above zero is enough to refuse the merge, so the planes must match
    // exactly, with no tolerance.
    tilted.plane.d = std::nextafter(0.0f, 1.0f);
    EXPECT_FALSE(a.Merge(tilted, out));

    // A neighbour that would make the outline concave is refused.
    Polygon notch = MakePolygon({ { 1, 0, 0 }, { 1, 1, 0 }, { 2, 1.5f, 0 }, { 2, -0.5f, 0 } });
    // From (1, 1, 0) the outline turns down to (1.5, 0.9, 0), which keeps it clockwise and convex,
    // so this one merges. The notch climbs to (2, 1.5, 0) instead, a turn the other way.
    Polygon dent = MakePolygon({ { 1, 0, 0 }, { 1, 1, 0 }, { 1.5f, 0.9f, 0 } });
    EXPECT_TRUE(a.Merge(dent, out));
    EXPECT_FALSE(a.Merge(notch, out));
}

TEST(Polygon, Overlaps)
{
    Polygon a = MakePolygon({ { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 }, { 1, 0, 0 } });
    Polygon touching = MakePolygon({ { 1, 0, 0 }, { 1, 1, 0 }, { 2, 1, 0 }, { 2, 0, 0 } });
    Polygon offset = MakePolygon({ { 0.5f, 0.5f, 0 }, { 0.5f, 1.5f, 0 }, { 1.5f, 1.5f, 0 }, { 1.5f, 0.5f, 0 } });
    // Sharing only an edge is not an overlap; the offset square shares a 0.5 by 0.5 corner, and
    // the answer holds in both orders.
    EXPECT_FALSE(a.Overlaps(touching, 0.001f));
    EXPECT_TRUE(a.Overlaps(offset, 0.001f));
    EXPECT_TRUE(offset.Overlaps(a, 0.001f));
}

// Returns the stream rewound, ready for Read. EXPECT is used because ASSERT cannot appear in a
// function that returns a value.
static RefPtr<MemoryStream> Written(const Polygon& p)
{
    RefPtr<MemoryStream> stream(new MemoryStream());
    EXPECT_TRUE(p.Write(stream.Get()));
    stream->Rewind();
    return stream;
}

TEST(Polygon, StreamRoundTripAndLegacy)
{
    Polygon p = MakePolygon({ { 1, 2, 3 }, { -4, 5.5f, 6 }, { 7, 8, -9 } }, { { 0, 1, 0 }, -2.5f });
    p.flags = 0xA5A5A5A5u;
    p.userData = 0x1122334455667788ull;
    RefPtr<MemoryStream> stream = Written(p);
    // A 4-byte count, three points of 12 bytes, the plane, flags and userData make 68 bytes.
    EXPECT_EQ(stream->DataSize(), 4 + 3 * 12 + 16 + 4 + 8);
    Polygon q;
    ASSERT_TRUE(q.Read(stream.Get(), false));
    EXPECT_EQ(Points(q), Points(p));
    EXPECT_EQ(q.plane.n, p.plane.n);
    EXPECT_EQ(q.plane.d, p.plane.d);
    EXPECT_EQ(q.flags, p.flags);
    EXPECT_EQ(q.userData, p.userData);

    // The legacy form ends in a 4-byte userData: drop the high half.
    Array<uint8_t> bytes;
    bytes.Resize(stream->DataSize() - 4);
    std::memcpy(bytes.Data(), stream->GetData(), size_t(bytes.Count()));
    RefPtr<MemoryStream> legacy(new MemoryStream(bytes.Data(), bytes.Count()));
    Polygon r;
    ASSERT_TRUE(r.Read(legacy.Get(), true));
    // In little-endian order the dropped last four bytes are 0x11223344, leaving the low half.
    EXPECT_EQ(r.userData, 0x55667788ull);
    EXPECT_EQ(Points(r), Points(p));
}

TEST(Polygon, ReadRejectsCountsTheDataCannotHold)
{
    Polygon p = MakePolygon({ { 1, 2, 3 }, { 4, 5, 6 }, { 7, 8, 9 } });
    RefPtr<MemoryStream> stream = Written(p);
    Array<uint8_t> bytes;
    bytes.Resize(stream->DataSize());
    std::memcpy(bytes.Data(), stream->GetData(), size_t(bytes.Count()));
    // The count sits in the first four bytes. A count of 4 would take 48 of the 64 bytes after it,
    // leaving 16 where plane, flags and userData need 28. The last two counts turn negative as
    // int32_t.
    for (uint32_t count : { 4u, 1000000u, uint32_t(INT32_MAX), uint32_t(INT32_MAX) + 1u, 0xFFFFFFFFu }) {
        std::memcpy(bytes.Data(), &count, 4);
        RefPtr<MemoryStream> bad(new MemoryStream(bytes.Data(), bytes.Count()));
        Polygon q;
        EXPECT_FALSE(q.Read(bad.Get(), false)) << count;
        // Failing is not enough: Read must refuse before it reserves room for the claimed count.
        EXPECT_LT(q.points.Capacity(), 64) << count;
    }
    // Truncated anywhere: false.
    for (int32_t size = 0; size < bytes.Count(); size += 5) {
        // The loop above left 0xFFFFFFFF in the count, so the true count is restored; otherwise
        // the reads would fail for that reason and not for the missing bytes.
        std::memcpy(bytes.Data(), stream->GetData(), 4);
        RefPtr<MemoryStream> cut(new MemoryStream(bytes.Data(), size));
        Polygon q;
        EXPECT_FALSE(q.Read(cut.Get(), false)) << size;
    }
}

TEST(Vec3, ReadStopsAtShortTransfer)
{
    const uint8_t two[2] = { 1, 2 };
    RefPtr<MemoryStream> stream(new MemoryStream(two, 2));
    Vec3 v = { 9, 9, 9 };
    EXPECT_FALSE(v.Read(stream.Get()));

    Mat4 m = Mat4::Identity;
    // Gives the last row values unlike the identity's, so rows written or read out of order would
    // show.
    m[3] = { 1, 2, 3, 1 };
    RefPtr<MemoryStream> out(new MemoryStream());
    ASSERT_TRUE(m.Write(out.Get()));
    EXPECT_EQ(out->DataSize(), 64);
    out->Rewind();
    Mat4 back;
    ASSERT_TRUE(back.Read(out.Get()));
    for (int r = 0; r < 4; r++)
        EXPECT_EQ(back[r], m[r]);
}
