// Brushes that are not axis-aligned boxes (rotated boxes, wedges, 16-sided
// cylinders) applied in sequence: the world left behind must be closed and
// enclose the volume that CGAL's exact Nef polyhedra give for the same
// expression.
#include "tests/Support/OracleProcess.h"
#include "tests/engineexport/csg/CsgFixture.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Each brush is a list of corners plus rings of corner indices, and both sides of the comparison
// are fed from it. ShapeFaces turns the rings into outward polygons for the map's CSG, while
// NefVolume writes the operations and bare corners to a file and has an external program work out
// the volume. The tests apply a sequence to the map one brush at a time, check that brush 1 is
// closed, then compare the two volumes. Order matters, since a later brush overrides earlier ones
// where they overlap.
struct Shape {
    std::vector<Geom::Vec3> points;
    std::vector<std::vector<int>> faces;   // corner rings, either winding
};

// Pitch turns the corner in the x-z plane first, then yaw turns it about z, and the centre is
// added last. With both angles 0 the sines are 0 and the cosines 1, so the corners are plain c ±
// h.
Shape Box(const Geom::Vec3& c, const Geom::Vec3& h, float yawDegrees, float pitchDegrees)
{
    Shape s;
    float cy = std::cos(yawDegrees * 0.017453292f), sy = std::sin(yawDegrees * 0.017453292f);
    float cp = std::cos(pitchDegrees * 0.017453292f), sp = std::sin(pitchDegrees * 0.017453292f);
    for (int k = 0; k < 8; k++) {
        // Bits 0, 1 and 2 of k pick the sign of x, y and z: corner 5 is (+x, -y, +z).
        Geom::Vec3 p = { (k & 1) ? h.x : -h.x, (k & 2) ? h.y : -h.y, (k & 4) ? h.z : -h.z };
        Geom::Vec3 q = { p.x * cp - p.z * sp, p.y, p.x * sp + p.z * cp };
        s.points.push_back({ c.x + q.x * cy - q.y * sy, c.y + q.x * sy + q.y * cy, c.z + q.z });
    }
    // Corners counted in bits do not run round a face, so each ring swaps its last two: 0, 1, 2, 3
    // would cross itself, 0, 1, 3, 2 does not.
    s.faces = { { 0, 1, 3, 2 }, { 4, 5, 7, 6 }, { 0, 1, 5, 4 }, { 2, 3, 7, 6 }, { 0, 2, 6, 4 }, { 1, 3, 7, 5 } };
    return s;
}

// A prism over the right triangle (x0, y0) (x1, y0) (x0, y1), z0..z1.
Shape Wedge(const Geom::Vec3& lo, const Geom::Vec3& hi)
{
    Shape s;
    // Corner i + 3 lies directly above corner i, which the side rings below rely on.
    s.points = { { lo.x, lo.y, lo.z }, { hi.x, lo.y, lo.z }, { lo.x, hi.y, lo.z },
                 { lo.x, lo.y, hi.z }, { hi.x, lo.y, hi.z }, { lo.x, hi.y, hi.z } };
    s.faces = { { 0, 1, 2 }, { 3, 4, 5 }, { 0, 1, 4, 3 }, { 0, 2, 5, 3 }, { 1, 2, 5, 4 } };
    return s;
}

Shape Cylinder(const Geom::Vec3& base, float radius, float height)
{
    Shape s;
    const int sides = 16;
    for (int z = 0; z < 2; z++)
        for (int i = 0; i < sides; i++) {
            float a = float(i) * 6.2831853f / float(sides);
            s.points.push_back({ base.x + radius * std::cos(a), base.y + radius * std::sin(a), base.z + height * z });
        }
    std::vector<int> bottom, top;
    for (int i = 0; i < sides; i++) {
        bottom.push_back(i);
        top.push_back(sides + i);
        // The modulo closes the wall: side 15 joins corners 15, 0, 16 and 31.
        s.faces.push_back({ i, (i + 1) % sides, sides + (i + 1) % sides, sides + i });
    }
    s.faces.push_back(bottom);
    s.faces.push_back(top);
    return s;
}

// The faces of the shape, each facing away from the shape's centre.
Array<EdPoly> ShapeFaces(const Shape& shape)
{
    Geom::Vec3 centre = { 0, 0, 0 };
    // The mean of the corners lies strictly inside a convex solid, so it is behind every outward
    // face. A concave shape could break the test below.
    for (const Geom::Vec3& p : shape.points)
        centre = centre + p * (1.0f / float(shape.points.size()));
    Array<EdPoly> faces;
    for (const std::vector<int>& ring : shape.faces) {
        std::vector<Geom::Vec3> points;
        for (int i : ring)
            points.push_back(shape.points[i]);
        EdPoly poly;
        poly.Build(int32_t(points.size()), points.data(), EdPoly::kPlaneEpsilon);
        if (poly.plane.Distance(centre) > 0)
            poly.Flip();
        poly.UpdateBounds();
        faces.Add(poly);
    }
    return faces;
}

struct ShapeOp {
    int32_t operation;
    Shape shape;
};

// Returns -1 when the input cannot be written or the program prints nothing; callers assert a
// result above 0, so neither passes as a volume.
double NefVolume(bool solid, const std::vector<ShapeOp>& ops)
{
    std::string in = solid ? "solid\n" : "hollow\n";
    char line[160];
    for (const ShapeOp& op : ops) {
        std::snprintf(line, sizeof line, "%d %d\n", op.operation, int(op.shape.points.size()));
        in += line;
        for (const Geom::Vec3& p : op.shape.points) {
            // Hexadecimal floats carry each coordinate exactly. Rounded decimals would describe a
            // slightly different solid than the one the map was given.
            std::snprintf(line, sizeof line, "%a %a %a\n", double(p.x), double(p.y), double(p.z));
            in += line;
        }
    }
    std::string inputPath = OracleProcess::TempPath("csg_nef.input");
    if (!OracleProcess::WriteFile(inputPath, in.data(), in.size()))
        return -1;
    std::string out = OracleProcess::Run(std::string(CSG_NEF_VOLUME) + " < " + inputPath);
    return out.empty() ? -1.0 : std::stod(out);
}

} // namespace

TEST_F(CsgTest, ShapeSequencesMatchExactSolidModeller)
{
    struct Case {
        const char* name;
        bool solid;
        std::vector<ShapeOp> ops;
    };
    // The second case cuts a cylinder of radius 6 from z = -8 to 8 inside a pillar of radius 12,
    // leaving a sealed cavity that counts as room volume.
    const std::vector<Case> cases = {
        { "rotated rooms", true,
          { { kCsgSubtract, Box({ 0, 0, 0 }, { 48, 32, 24 }, 0, 0) },
            { kCsgSubtract, Box({ 40, 10, 5 }, { 30, 20, 16 }, 30, 0) },
            { kCsgSubtract, Box({ -20, -20, 10 }, { 16, 16, 16 }, 45, 20) } } },
        { "wedge and cylinder in a room", true,
          { { kCsgSubtract, Box({ 0, 0, 0 }, { 64, 64, 32 }, 0, 0) },
            { kCsgAdd, Wedge({ -64, -64, -32 }, { 0, 0, 32 }) },
            { kCsgAdd, Cylinder({ 20, 20, -32 }, 12, 64) },
            { kCsgSubtract, Cylinder({ 20, 20, -8 }, 6, 16) } } },
        { "overlapping solids", false,
          { { kCsgAdd, Box({ 0, 0, 0 }, { 32, 32, 32 }, 0, 0) },
            { kCsgAdd, Box({ 30, 0, 0 }, { 24, 24, 24 }, 37, 0) },
            { kCsgAdd, Cylinder({ -10, -10, -50 }, 20, 100) },
            { kCsgSubtract, Wedge({ -40, -40, -10 }, { 40, 40, 10 }) } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh map for each case, so that no brushes or world geometry carry over.
        map = RefPtr<EdMap>(new EdMap(nullptr, nullptr));
        if (!c.solid)
            MakeHollow();
        for (const ShapeOp& op : c.ops) {
            PlaceAndSelect(ShapeFaces(op.shape));
            ASSERT_TRUE(map->MakeCsgBrush(true, op.operation, map->selection, -1, false, 1, false, false));
        }
        map->CleanupCsgGeometry();
        EXPECT_EQ(CountUnbalancedEdges(map->Brush(1)), 0);
        double expected = NefVolume(c.solid, c.ops);
        ASSERT_GT(expected, 0.0);
        // Rooms cut into a solid world measure negative, solids in a hollow one positive; the
        // factor makes both comparable with the expected volume.
        double volume = VolumeWithoutWorldBox(map->Brush(1)) * (c.solid ? -1.0 : 1.0);
        // The tolerance is relative: a room of 96 x 64 x 48, or 294912 cubic units, may be off by
        // about 0.29.
        EXPECT_NEAR(volume, expected, expected * 1e-6);
    }
}

// A hundred overlapping axis-aligned rooms of whole-unit sizes cut into the
// solid world one after another; the rooms' volume is CGAL's exact one. The
// rooms meet along edges and close in pockets of rock, where measuring the
// exact result through a surface mesh came out 1.8 % short of ours (and of
// the integer volume such rooms must have).
TEST_F(CsgTest, HundredOverlappingRoomsMatchExactSolidModeller)
{
    // The seed is fixed, but how the distributions map it to numbers is left to the standard
    // library. Other rooms would still be compared fairly, since both volumes come from the same
    // list.
    std::mt19937 rng(1334);
    std::uniform_real_distribution<float> position(-200, 200), size(8, 48);
    std::vector<ShapeOp> ops;
    for (int i = 0; i < 100; i++) {
        // Rounding both centre and half sizes puts every corner on whole units, so faces of
        // different rooms can share a plane exactly.
        Geom::Vec3 c = { std::round(position(rng)), std::round(position(rng)), std::round(position(rng) * 0.25f) };
        Geom::Vec3 h = { std::round(size(rng)), std::round(size(rng)), std::round(size(rng) * 0.5f) };
        ops.push_back({ kCsgSubtract, Box(c, h, 0, 0) });
    }
    for (const ShapeOp& op : ops) {
        PlaceAndSelect(ShapeFaces(op.shape));
        ASSERT_TRUE(map->MakeCsgBrush(true, op.operation, map->selection, -1, false, 1, false, false));
    }
    map->CleanupCsgGeometry();
    EXPECT_EQ(CountUnbalancedEdges(map->Brush(1)), 0);
    double expected = NefVolume(true, ops);
    ASSERT_GT(expected, 0.0);
    EXPECT_NEAR(-VolumeWithoutWorldBox(map->Brush(1)), expected, expected * 1e-6);
}
