/*
 * Exercises how a polygon object stores, copies, swaps, flips and clears its vertex lists, and how
 * its packed flag word decodes. Ring builds throwaway polygons whose weightA values number the
 * vertices, and WeightsOf reads those numbers back, so a test can tell whether vertices survived a
 * copy or move in the right order. Vertex counts are picked on both sides of six, the number held
 * inside the object, so that inline and heap storage both get used. The chain id counter is the
 * one piece of state that outlives a test.
 */
#include "editor/edpoly/EdPoly.h"
#include "tests/editor/edpoly/EdPolyFixtures.h"

#include <gtest/gtest.h>

using Geom::Vec3;

// A plain polygon of n vertices on a circle, each vertex's weightA its index.
static EdPoly Ring(int n, float radius = 1.0f)
{
    EdPoly poly;
    for (int i = 0; i < n; i++) {
        EdPolyVertex v;
        v.Clear();
        float a = float(i) * 6.2831853f / float(n);
        // The negated sine makes the ring run clockwise seen from +z, the same turn as the point
        // lists handed to MakePoly in this file.
        v.pos = { radius * std::cos(a), -radius * std::sin(a), 0 };
        v.weightA = uint16_t(i);
        poly.verts.Add(v);
    }
    poly.UpdateBounds();
    return poly;
}

// Returning a plain vector lets one EXPECT_EQ check both the count and the order of the vertices.
static std::vector<uint16_t> WeightsOf(const EdPoly& poly)
{
    std::vector<uint16_t> out;
    for (const EdPolyVertex& v : poly.verts)
        out.push_back(v.weightA);
    return out;
}

TEST(EdPoly, NewPolygonDefaults)
{
    EdPoly poly;
    for (int32_t field : { poly.groupId, poly.materialIndex, poly.lightmapIndex, poly.linkBrush, poly.linkPoly,
                           poly.tag })
        EXPECT_EQ(field, -1);
    EXPECT_EQ(poly.patchWidth, 0);
    EXPECT_EQ(poly.tessWidth, 0);
    EXPECT_EQ(poly.flags, 0u);
    EXPECT_EQ(poly.scratch, 0u);
    EXPECT_EQ(poly.chainId, 0u);
    EXPECT_TRUE(poly.item.IsNull());
    EXPECT_TRUE(poly.bounds.IsEmpty());
    // The empty box is inside out, minimum above maximum, so the first point taken in by a min/max
    // update replaces both corners.
    EXPECT_EQ(poly.bounds.minv, (Vec3{ 1e37f, 1e37f, 1e37f }));
    EXPECT_EQ(poly.bounds.maxv, (Vec3{ -1e37f, -1e37f, -1e37f }));
    EXPECT_EQ(poly.verts.Count(), 0);
    // Six vertices fit inside the object.
    EXPECT_EQ(poly.verts.Capacity(), -6);
    // With no vertices the average would divide by zero; the expected result is the origin
    // instead.
    EXPECT_EQ(poly.GetCenter(), (Vec3{ 0, 0, 0 }));
    EXPECT_EQ(poly.GetPatchHeight(), 0);
    EXPECT_EQ(poly.GetTessHeight(), 0);
}

TEST(EdPoly, CopiesAreDeep)
{
    // Four vertices stay inside the object and nine need the heap, so both copy paths run.
    for (int n : { 4, 9 }) {
        EdPoly a = Ring(n);
        a.tessVerts.Add(a.verts[0]);
        a.fragIndices.Add(3);
        a.materialIndex = 5;
        EdPoly b(a);
        EdPoly c;
        c.Assign(a);
        // The source is changed only after both copies exist. A copy that shared storage would now
        // show 999 or 7 instead of 0 and 3.
        a.verts[0].weightA = 999;
        a.tessVerts[0].weightA = 999;
        a.fragIndices[0] = 7;
        for (const EdPoly* copy : { &b, &c }) {
            EXPECT_EQ(copy->verts.Count(), n);
            EXPECT_EQ(copy->verts[0].weightA, 0);
            EXPECT_EQ(copy->tessVerts[0].weightA, 0);
            EXPECT_EQ(copy->fragIndices[0], 3);
            EXPECT_EQ(copy->materialIndex, 5);
        }
    }
}

TEST(EdPoly, SwapExchangesInlineAndHeapVertices)
{
    // Inline and heap storage on either side.
    for (int na : { 0, 3, 6, 7, 12 })
        for (int nb : { 0, 4, 6, 9 }) {
            // The counts 6 and 7 sit on either side of the inline limit, and 0 covers an empty
            // side. Inline vertices live in the object itself, so swapping pointers alone could
            // not exchange them.
            EdPoly a = Ring(na), b = Ring(nb);
            a.materialIndex = 1;
            b.materialIndex = 2;
            // One tessellation vertex on b only shows that the other lists change sides too, not
            // just verts.
            b.tessVerts.Add(EdPolyVertex{});
            std::vector<uint16_t> wa = WeightsOf(a), wb = WeightsOf(b);
            EdPoly::Swap(a, b);
            EXPECT_EQ(WeightsOf(a), wb) << na << " " << nb;
            EXPECT_EQ(WeightsOf(b), wa) << na << " " << nb;
            EXPECT_EQ(a.materialIndex, 2);
            EXPECT_EQ(b.materialIndex, 1);
            EXPECT_EQ(a.tessVerts.Count(), 1);
            EXPECT_EQ(b.tessVerts.Count(), 0);
            // Both stay usable: grow them past any inline room.
            for (int k = 0; k < 8; k++) {
                a.verts.Add(EdPolyVertex{});
                b.verts.Add(EdPolyVertex{});
            }
            // Eight additions exceed the six inline places even from an empty start, so each side
            // has to move to the heap or grow there after the swap.
            EXPECT_EQ(a.verts.Count(), nb + 8);
            EXPECT_EQ(b.verts.Count(), na + 8);
        }
}

TEST(EdPoly, ArraysOfPolygonsKeepTheirVertices)
{
    Array<EdPoly> polys;
    // Sizes run from 3 to 10 and repeat, so inline and heap polygons lie mixed in the array while
    // it grows, closes a gap and reverses.
    for (int i = 0; i < 40; i++) {
        polys.Add(Ring(3 + i % 8));
        polys.Last().groupId = i;
    }
    polys.RemoveAt(5);
    polys.Reverse();
    ASSERT_EQ(polys.Count(), 39);
    for (const EdPoly& p : polys) {
        // groupId still holds the original loop index after the removal and reversal, so the
        // expected ring can be rebuilt from it: index 12 gives 3 + 12 % 8 = 7 vertices.
        int i = p.groupId;
        EXPECT_EQ(WeightsOf(p), WeightsOf(Ring(3 + i % 8))) << i;
    }
}

TEST(EdPoly, ClearKeepsAttributes)
{
    EdPoly poly = MakePoly({ { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 } });
    poly.materialIndex = 4;
    poly.fragIndices.Add(1);
    // Clear empties the geometry lists and bounds but leaves the material and the mapping flag, so
    // the polygon can be refilled with the same look.
    poly.Clear();
    EXPECT_EQ(poly.verts.Count(), 0);
    EXPECT_TRUE(poly.bounds.IsEmpty());
    EXPECT_EQ(poly.fragIndices.Count(), 0);
    EXPECT_EQ(poly.materialIndex, 4);
    EXPECT_TRUE(poly.flags & EdPoly::UvMatrix);
}

TEST(EdPoly, VertexSelection)
{
    EdPoly poly = Ring(5);
    EXPECT_FALSE(poly.HasSelectedVertex());
    // The hole bit is set as well, to show that clearing the selection removes just its own bit.
    poly.verts[3].flags = EdPolyVertex::VertexSelected | EdPolyVertex::VertexHole;
    EXPECT_TRUE(poly.HasSelectedVertex());
    poly.ClearVertexSelection();
    EXPECT_FALSE(poly.HasSelectedVertex());
    EXPECT_EQ(poly.verts[3].flags, EdPolyVertex::VertexHole);
    // Index 0 wraps round to the last vertex, 4.
    EXPECT_EQ(poly.PrevIndex(0), 4);
    EXPECT_EQ(poly.PrevIndex(3), 2);
}

TEST(EdPoly, BoundsAndCenter)
{
    EdPoly poly;
    for (Vec3 p : { Vec3{ 1, 5, -2 }, Vec3{ -3, 2, 4 }, Vec3{ 2, -1, 0 } }) {
        EdPolyVertex v{};
        v.pos = p;
        poly.verts.Add(v);
    }
    poly.fragIndices.Add(0);
    poly.fragPlanes.Add({ { 0, 0, 1 }, 0 });
    // UpdateBounds also drops the fragment lists, so callers must expect to lose them whenever the
    // bounds are renewed.
    poly.UpdateBounds();
    EXPECT_EQ(poly.bounds.minv, (Vec3{ -3, -1, -2 }));
    EXPECT_EQ(poly.bounds.maxv, (Vec3{ 2, 5, 4 }));
    EXPECT_EQ(poly.fragIndices.Count(), 0);
    EXPECT_EQ(poly.fragPlanes.Count(), 0);
    // The center is the mean of the vertices, here z = (-2 + 4 + 0) / 3. The middle of the box
    // would be (-0.5, 2, 1).
    EXPECT_EQ(poly.GetCenter(), (Vec3{ 0, 2, 2.0f / 3.0f }));
}

TEST(EdPoly, FlipTurnsPlainPolygonsAndPatches)
{
    EdPoly poly = MakePoly({ { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 }, { 1, 0, 0 } });
    EdPoly original = poly;
    poly.Flip();
    EXPECT_EQ(poly.plane.n, (Vec3{ 0, 0, -1 }));
    EXPECT_EQ(poly.verts[0].pos, original.verts[3].pos);
    EXPECT_EQ(poly.verts[3].pos, original.verts[0].pos);
    // The reversed ring fits the flipped plane.
    EdPoly refit = poly;
    // Fitting runs on a copy, so poly keeps the plane that Flip gave it for the second flip below.
    refit.FitPlane(EdPoly::kPlaneEpsilon);
    EXPECT_EQ(refit.plane.n, poly.plane.n);
    poly.Flip();
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(poly.verts[i].pos, original.verts[i].pos);
    EXPECT_EQ(poly.plane.n, original.plane.n);

    EdPoly patch = MakePatch(3, 3, [](int r, int c) { return Vec3{ float(c), float(r), 0 }; });
    EdPoly before = patch;
    // A patch is turned by reversing each row in place while the rows keep their order. Reversing
    // the whole list would also exchange rows 0 and 2.
    patch.Flip();
    for (int r = 0; r < 3; r++) {
        EXPECT_EQ(patch.verts[r * 3 + 0].pos, before.verts[r * 3 + 2].pos);
        EXPECT_EQ(patch.verts[r * 3 + 1].pos, before.verts[r * 3 + 1].pos);
        EXPECT_EQ(patch.verts[r * 3 + 2].pos, before.verts[r * 3 + 0].pos);
    }
    int32_t tw = patch.tessWidth;
    // The tessellated grid has its own width, so the first entry must match the end of its first
    // row, at tw - 1.
    EXPECT_EQ(patch.tessVerts[0].pos, before.tessVerts[tw - 1].pos);
    EXPECT_EQ(patch.plane.n, -before.plane.n);
    patch.Flip();
    for (int k = 0; k < patch.tessVerts.Count(); k++)
        EXPECT_EQ(patch.tessVerts[k].pos, before.tessVerts[k].pos);
}

TEST(EdPoly, FlagFieldAccessors)
{
    // The expected values follow the order of the accessor calls below. Quality, subdivision and
    // smoothing angle are signed bit fields with an offset of 8, 2 and 4, so zero flags read as
    // those defaults: 0xF in the four quality bits is -1 and gives 7. The other four are plain
    // unsigned fields. The row with all bits set shows that no field picks up its neighbours'
    // bits.
    struct Case {
        uint64_t flags;
        int quality, subdiv, oversample, smoothing, damping, split, group;
    };
    for (const Case& c : {
             Case{ 0, 8, 2, 0, 4, 0, 0, 0 },
             { 0xFull << 6, 7, 2, 0, 4, 0, 0, 0 },   // -1: "75%"
             { 0x8ull << 6, 0, 2, 0, 4, 0, 0, 0 },   // -8: "6.25% (very low)"
             { 0x7ull << 6, 15, 2, 0, 4, 0, 0, 0 },  // 7: "1200% (very high)"
             { 0x2ull << 14, 8, 0, 0, 4, 0, 0, 0 },  // "0x (very low)"
             { 0x1ull << 14, 8, 3, 0, 4, 0, 0, 0 },  // "3x (high)"
             { 0x3ull << 20, 8, 2, 3, 4, 0, 0, 0 },
             { 0x4ull << 22, 8, 2, 0, 0, 0, 0, 0 },  // "0 deg (none)"
             { 0x3ull << 22, 8, 2, 0, 7, 0, 0, 0 },  // "90 deg (max)"
             { 0xFull << 32, 8, 2, 0, 4, 15, 0, 0 },
             { 0x7ull << 36, 8, 2, 0, 4, 0, 7, 0 },
             { 0x5ull << 61, 8, 2, 0, 4, 0, 0, 5 },
             { ~0ull, 7, 1, 3, 3, 15, 7, 7 },
         }) {
        EdPoly poly;
        poly.flags = c.flags;
        EXPECT_EQ(poly.GetLightmapQuality(), c.quality) << std::hex << c.flags;
        EXPECT_EQ(poly.GetPatchSubdiv(), c.subdiv) << std::hex << c.flags;
        EXPECT_EQ(poly.GetOversample(), c.oversample) << std::hex << c.flags;
        EXPECT_EQ(poly.GetMaxSmoothingAngle(), c.smoothing) << std::hex << c.flags;
        EXPECT_EQ(poly.GetZoneportalDamping(), c.damping) << std::hex << c.flags;
        EXPECT_EQ(poly.GetLightmapSplitGroup(), c.split) << std::hex << c.flags;
        EXPECT_EQ(poly.GetSmoothingGroup(), c.group) << std::hex << c.flags;
    }
}

TEST(EdPoly, NewChainIdCounts)
{
    // Other tests of the binary may have drawn ids before: the ids start
    // at 1 and count up by one from wherever they stand.
    uint32_t first = EdPoly::NewChainId();
    EXPECT_GE(first, 1u);
    EXPECT_EQ(EdPoly::NewChainId(), first + 1);
    EXPECT_EQ(EdPoly::NewChainId(), first + 2);
}
