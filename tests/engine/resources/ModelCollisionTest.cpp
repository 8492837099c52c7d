// A model's ray-cast and collision trees and its collision cache: which
// triangles each tree takes, box queries against a brute-force scan, and
// the welded vertices, first-use bits and planes against a Python model.
#include "engine/resources/ModelFile.h"
#include "tests/Support/PythonOracle.h"
#include "tests/engine/resources/ModelTestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>

using namespace Engine;

namespace {

// One triangle per slot flag set, each in a submesh of its own, plus two
// triangles outside every submesh (in neither tree).
RefPtr<ModelFile> FlaggedModel(const std::vector<uint64_t>& slotFlags)
{
    RefPtr<ModelFile> model(new ModelFile());
    // The loop runs two steps past the flags. Those last triangles get vertices and a slot but no
    // submesh.
    for (size_t i = 0; i < slotFlags.size() + 2; i++) {
        // Steps of 4 keep the triangles apart, since each is 1 wide: triangle 1 covers x from 4 to
        // 5. No two of them share a position, so welding joins nothing in this model.
        float x = float(i) * 4;
        for (const Geom::Vec3& p : { Geom::Vec3{ x, 0, 0 }, Geom::Vec3{ x + 1, 0, 0 }, Geom::Vec3{ x, 1, 0 } }) {
            ModelVertex v = {};
            v.position = p;
            model->vertices.Add(v);
        }
        // The two extra triangles use slot 0, a valid slot. What keeps them out of the trees is
        // therefore the lack of a submesh and not their slot.
        int32_t slot = i < slotFlags.size() ? int32_t(i) : 0;
        model->triangles.Add({ { int32_t(i * 3), int32_t(i * 3 + 1), int32_t(i * 3 + 2) }, slot });
    }
    for (size_t i = 0; i < slotFlags.size(); i++) {
        ModelMaterialSlot slot;
        slot.name = String::StringFromCStr("m");
        slot.surfaceFlags = slotFlags[i];
        model->materials.Add(slot);
        // Submesh i draws with slot i and holds the one triangle i.
        model->submeshes.Add({ int32_t(i), int32_t(i), 1, -1 });
    }
    return model;
}

// The elements are triangle indices. The set drops their order, which depends on how the tree was
// split, and would also hide an index listed twice.
std::set<uint32_t> Elements(const Geom::KdTree3<uint32_t>& tree)
{
    return std::set<uint32_t>(tree.elements.begin(), tree.elements.end());
}

} // namespace

TEST(ModelCollision, TreesTakeTrianglesBySurfaceFlags)
{
    // The position in this list is the slot, the submesh and the triangle number, so the sets
    // below can be read against it.
    const std::vector<uint64_t> flags = { 0, kSurfaceNoCollision, kSurfaceNoRaycast, kSurfaceInvisible, 0x1000,
                                          0x80000 };
    RefPtr<ModelFile> model = FlaggedModel(flags);
    model->BuildCollisionTrees(0);
    // Triangle 2 is out because of its no-raycast flag and triangle 3 because it is invisible. The
    // no-collision flag of triangle 1 does not matter to rays.
    EXPECT_EQ(Elements(model->raycastTree), (std::set<uint32_t>{ 0, 1, 4, 5 }));
    // Here the no-collision flag alone keeps a triangle out: invisible and no-raycast triangles
    // still collide. Triangles 6 and 7 are in neither set.
    EXPECT_EQ(Elements(model->collisionTree), (std::set<uint32_t>{ 0, 2, 3, 4, 5 }));
    // The collision tree keeps one box per element; the ray-cast tree keeps none.
    EXPECT_EQ(model->collisionTree.elementBoxes.count, model->collisionTree.elements.count);
    EXPECT_EQ(model->raycastTree.elementBoxes.count, 0);

    // Ignored bits no longer keep a triangle out.
    model->BuildCollisionTrees(kSurfaceNoCollision | kSurfaceNoRaycast);
    // Triangle 2 comes in now that no-raycast is ignored. Triangle 3 stays out, because the
    // invisible flag was not among the ignored bits.
    EXPECT_EQ(Elements(model->raycastTree), (std::set<uint32_t>{ 0, 1, 2, 4, 5 }));
    EXPECT_EQ(Elements(model->collisionTree), (std::set<uint32_t>{ 0, 1, 2, 3, 4, 5 }));

    // The cache keeps the slot's own flags: triangles with a no-collision
    // bit get no welded vertices, plane or first-use bits.
    model->BuildCollisionTrees(0);
    // The trees were just rebuilt with nothing ignored. The cache has to be rebuilt after them,
    // since it depends on the collision tree, as the last part of this test shows.
    model->RebuildCollisionCache();
    // The cache has one entry for every triangle of the model, in the same order, even for those
    // outside the trees. That lets a tree element index both arrays.
    ASSERT_EQ(model->collisionTriangles.count, model->triangles.count);
    // Only the six flagged triangles are looked at, since the two after them have no entry in the
    // flag list.
    for (int32_t i = 0; i < 6; i++) {
        const ModelCollisionTriangle& c = model->collisionTriangles[i];
        EXPECT_EQ(c.surfaceFlags, flags[size_t(i)]);
        bool out = (flags[size_t(i)] & kSurfaceNotCollided) != 0;
        // The three vertices are -1 together or not at all, so testing one of them tells whether
        // the triangle collides.
        EXPECT_EQ(c.v[0] == -1 && c.v[1] == -1 && c.v[2] == -1, out) << i;
        if (out) {
            EXPECT_EQ(c.firstUse, 0u) << i;
        } else {
            // The normal is (p2 - p0) x (p1 - p0). With p1 one step along x and p2 one step along
            // y that is (0,1,0) x (1,0,0) = (0,0,-1), so it points down for this winding.
            EXPECT_EQ(c.plane.n.z, -1.0f) << i;
        }
    }
    // Without a collision tree the cache stays empty.
    RefPtr<ModelFile> none = FlaggedModel({ kSurfaceNoCollision });
    none->BuildCollisionTrees(0);
    none->RebuildCollisionCache();
    EXPECT_EQ(none->collisionTriangles.count, 0);
}

TEST(ModelCollision, WeldIsBitwiseWithFirstUseBits)
{
    // Taken only for its slot and submesh: the mesh is replaced below, and the submesh is widened
    // to cover all four new triangles.
    RefPtr<ModelFile> model = FlaggedModel({ 0 });
    model->vertices.Clear();
    model->triangles.Clear();
    // Point 4 equals point 0 as a float but has the sign bit set, and point 5 is an exact copy of
    // point 1. They tell a compare by bits from a compare by value.
    const Geom::Vec3 points[] = { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 }, { -0.0f, 0, 0 }, { 1, 0, 0 } };
    for (const Geom::Vec3& p : points) {
        ModelVertex v = {};
        v.position = p;
        model->vertices.Add(v);
    }
    // 0: new 0,1,2; 1: shares edge 1-2 (vertex 5 welds to 1); 2: -0 is a new
    // vertex; 3: degenerate, every vertex the same point.
    model->triangles.Add({ { 0, 1, 2 }, 0 });
    model->triangles.Add({ { 5, 3, 2 }, 0 });
    model->triangles.Add({ { 4, 2, 3 }, 0 });
    model->triangles.Add({ { 1, 5, 1 }, 0 });
    model->submeshes[0] = { 0, 0, 4, -1 };
    model->BuildCollisionTrees(0);
    model->RebuildCollisionCache();
    struct Expect {
        int32_t v[3];
        // Bits 0 to 2 mark the corners whose welded vertex no earlier triangle or corner used.
        // Bits 3 to 5 do the same for the edges from corner k to the next one, in either
        // direction.
        uint32_t firstUse;
    };
    // Row 1 welds to 1, 3, 2. Only vertex 3 is new (0x2), edges 1-3 and 3-2 are new (0x8 and
    // 0x10), and edge 2-1 was used by row 0. In the last row the edge 1-1 counts once, on its
    // first corner.
    const Expect expect[] = {
        { { 0, 1, 2 }, 0x3F },
        { { 1, 3, 2 }, 0x2 | 0x8 | 0x10 },
        { { 4, 2, 3 }, 0x1 | 0x8 | 0x20 },
        { { 1, 1, 1 }, 0x8 },
    };
    // Six points give five welded vertices, since only point 5 joins another.
    ASSERT_EQ(model->collisionVertices.count, 5);
    for (int32_t i = 0; i < 4; i++) {
        const ModelCollisionTriangle& c = model->collisionTriangles[i];
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(c.v[k], expect[i].v[k]) << i;
        EXPECT_EQ(c.firstUse, expect[i].firstUse) << i;
    }
    const ModelCollisionTriangle& degenerate = model->collisionTriangles[3];
    // A triangle without area has no direction. Its zero normal is left as it is and not divided
    // by its length, which would give NaN.
    EXPECT_EQ(degenerate.plane.n, (Geom::Vec3{ 0, 0, 0 }));
    EXPECT_EQ(degenerate.plane.d, 0.0f);
}

TEST(ModelCollision, CacheMatchesPythonModelOnSamples)
{
    for (const char* name : { "tube.mdl", "crate.mdl" }) {
        RefPtr<ModelFile> model(new ModelFile());
        ASSERT_TRUE(LoadModelBytes(*model, ReadFile(SampleModelPath(name))));
        model->BuildCollisionTrees(0);
        // These bytes serve twice: the model is loaded from them, and the script reads the same
        // file, so both sides start from identical positions and indices.
        Bytes saved = SaveModelBytes(*model);
        ASSERT_TRUE(LoadModelBytes(*model, saved));  // the cache comes from loading
        // The script finds its own way through the file: past the 140-byte header and the names,
        // to the first 12 bytes of each 48-byte vertex, over the second texture coordinates and on
        // to the triangles. It welds on those raw bytes, keeps edges as sorted pairs, and prints
        // one line per triangle: the bits, three vertex numbers, the normal and the plane
        // distance.
        std::string script =
            ImportSampleWriter() +
            "import math\n"
            "data = open(sys.argv[1], 'rb').read()\n"
            "at = 140\n"
            "(n,) = struct.unpack_from('<I', data, at); at += 4\n"
            "for _ in range(n):\n"
            "    at += 4 + struct.unpack_from('<I', data, at)[0]\n"
            "(n,) = struct.unpack_from('<I', data, at)\n"
            "raw = [data[at + 4 + 48 * i:at + 16 + 48 * i] for i in range(n)]\n"
            "at += 4 + 48 * n\n"
            "at += 4 + 8 * struct.unpack_from('<I', data, at)[0]\n"
            "(n,) = struct.unpack_from('<I', data, at)\n"
            "tris = [struct.unpack_from('<4i', data, at + 4 + 16 * i) for i in range(n)]\n"
            "weld, points, edges = {}, [], set()\n"
            "for t in tris:\n"
            "    ids, bits = [], 0\n"
            "    for k in range(3):\n"
            "        key = raw[t[k]]\n"
            "        if key not in weld:\n"
            "            weld[key] = len(points); points.append(struct.unpack('<3f', key)); bits |= 1 << k\n"
            "        ids.append(weld[key])\n"
            "    for k in range(3):\n"
            "        e = tuple(sorted((ids[k], ids[(k + 1) % 3])))\n"
            "        if e not in edges:\n"
            "            edges.add(e); bits |= 8 << k\n"
            "    p0, p1, p2 = (points[i] for i in ids)\n"
            "    a = [p2[i] - p0[i] for i in range(3)]; b = [p1[i] - p0[i] for i in range(3)]\n"
            "    nrm = [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]\n"
            "    l = math.sqrt(sum(c * c for c in nrm))\n"
            "    nrm = [c / l for c in nrm] if l else nrm\n"
            "    d = -sum(nrm[i] * p0[i] for i in range(3))\n"
            "    print(bits, *ids, *('%.9g' % c for c in nrm), '%.9g' % d)\n";
        // The sample's name is part of the file name, so the two rounds do not share a file.
        std::string path = OracleProcess::TempPath(std::string("collision_") + name);
        ASSERT_TRUE(OracleProcess::WriteFile(path, saved.data(), saved.size()));
        std::istringstream out(OracleProcess::RunPython(std::string("collision_") + name + ".py", script, path));
        // The script has finished by now and its output is held in the stream, so the file can go.
        std::remove(path.c_str());
        ASSERT_EQ(model->collisionTriangles.count, model->triangles.count);
        for (const ModelCollisionTriangle& c : model->collisionTriangles) {
            uint32_t bits;
            int32_t v[3];
            // The first three values are the normal and the last is the plane distance.
            double n[4];
            // Lines and triangles are matched by order alone. If the script printed too few, or
            // failed, the read fails here and ends the test.
            ASSERT_TRUE(out >> bits >> v[0] >> v[1] >> v[2] >> n[0] >> n[1] >> n[2] >> n[3]) << name;
            EXPECT_EQ(c.firstUse, bits);
            for (int k = 0; k < 3; k++) {
                EXPECT_EQ(c.v[k], v[k]);
                EXPECT_NEAR(c.plane.n[k], n[k], 1e-6);
            }
            // The distance is the normal times a position, so its rounding error grows with the
            // coordinates. It gets a wider tolerance than the normal.
            EXPECT_NEAR(c.plane.d, n[3], 1e-4);
        }
    }
}

TEST(ModelCollision, BoxQueriesFindEveryOverlappingTriangle)
{
    RefPtr<ModelFile> model(new ModelFile());
    ASSERT_TRUE(LoadModelBytes(*model, ReadFile(SampleModelPath("tube.mdl"))));
    model->BuildCollisionTrees(0);
    // The fixed seed gives the same boxes on every run, so a failing query number can be found
    // again.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> at(-10, 70), size(0.5f, 12);
    // The list is used again for each query, so QueryBox has to start it afresh. Results added to
    // old ones would show as duplicates below.
    Array<uint32_t> found;
    for (int q = 0; q < 200; q++) {
        Geom::Box3 box;
        // The x and y corners run from -2.5 to 17.5 and z from -10 to 70, so boxes also fall
        // outside the mesh. A braced list is evaluated from left to right, which fixes the order
        // of the random draws.
        box.minv = { at(random) / 4, at(random) / 4, at(random) };
        box.maxv = box.minv + Geom::Vec3{ size(random), size(random), size(random) };
        for (Geom::KdTree3<uint32_t>* tree : { &model->raycastTree, &model->collisionTree }) {
            tree->QueryBox(0, box, found);
            std::set<uint32_t> got(found.begin(), found.end());
            EXPECT_EQ(got.size(), size_t(found.count)) << "an element listed twice";
            // The scan asks only that nothing is missed. Extra triangles are allowed, as the
            // ray-cast tree has no element boxes to sort them out. It goes over all triangles, so
            // it needs a sample whose triangles are all in both trees.
            for (int32_t i = 0; i < model->triangles.count; i++) {
                Geom::Box3 t;
                for (int k = 0; k < 3; k++)
                    t.AddPoint(model->vertices[model->triangles[i].v[k]].position);
                // Boxes that only touch count as overlapping, so the trees have to report those as
                // well.
                bool overlaps = t.minv.x <= box.maxv.x && t.maxv.x >= box.minv.x && t.minv.y <= box.maxv.y &&
                                t.maxv.y >= box.minv.y && t.minv.z <= box.maxv.z && t.maxv.z >= box.minv.z;
                if (overlaps) {
                    EXPECT_TRUE(got.count(uint32_t(i))) << "query " << q << " misses triangle " << i;
                }
            }
        }
    }
}
