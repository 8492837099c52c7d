/*
 * Checks how a kd-tree is written to a byte block and read back, over random triangle meshes.
 * RandomMesh makes the geometry, BuildTree fills and builds the tree from its triangle boxes,
 * Written turns the tree into bytes, and ReadBytes loads those or damaged bytes into another tree.
 * The version passed to both sides decides whether element boxes travel in the block, so a test
 * must use the same one for writing and reading. Where they don't travel, a mesh context lets the
 * reader work them out from the triangles.
 */
#include "Geom/KdTree.h"

#include "Core/IO/MemoryStream.h"
#include "tests/Support/CoreStartup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace Geom;

using Tree = KdTree3<uint32_t>;

namespace {

// A random triangle soup in the record shapes a mesh context reads:
// triangles of three packed-vertex words and a fourth word, packed vertices
// of a position word and a second word.
struct Mesh {
    std::vector<Vec3> vertices;
    std::vector<uint32_t> packed;     // two words per packed vertex
    std::vector<uint32_t> triangles;  // four words per triangle

    int32_t TriangleCount() const { return int32_t(triangles.size() / 4); }

    // The context holds raw pointers into this mesh's vectors, so the mesh must outlive it and
    // must not be resized meanwhile. The strides 16 and 8 are in bytes: four words per triangle,
    // two per packed vertex.
    KdTreeMeshContext Context() const
    {
        return { reinterpret_cast<const uint8_t*>(triangles.data()), TriangleCount(), 16,
                 reinterpret_cast<const uint8_t*>(packed.data()),    int32_t(packed.size() / 2), 8,
                 vertices.data(),                                     int32_t(vertices.size()) };
    }

    // Follows both indirections: a triangle word names a packed vertex, and that vertex's first
    // word names a position. The box is not grown, because the tests compare it bit for bit with
    // the reader's.
    Box3 TriangleBox(int32_t t) const
    {
        Box3 box;
        for (int k = 0; k < 3; k++)
            box.AddPoint(vertices[packed[2 * triangles[4 * t + k]]]);
        return box;
    }
};

Mesh RandomMesh(uint32_t seed, int32_t count)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-50, 50);
    std::uniform_real_distribution<float> offset(-2, 2);
    Mesh mesh;
    for (int32_t i = 0; i < count; i++) {
        Vec3 p = { pos(rng), pos(rng), pos(rng) };
        for (int k = 0; k < 3; k++) {
            mesh.vertices.push_back(p + Vec3{ offset(rng), offset(rng), offset(rng) });
            // Packed vertices in reverse order, so the indirection matters.
            mesh.packed.push_back(uint32_t(mesh.vertices.size() - 1));
            // Far beyond any position index here, so a lookup that used this second word by
            // mistake could not pass for a correct one.
            mesh.packed.push_back(0xABCD0000u + uint32_t(k));
        }
    }
    int32_t packedCount = int32_t(mesh.packed.size() / 2);
    // With two triangles there are six packed vertices, and corner 0 of triangle 0 names packed
    // vertex 5. After the swap below, that slot holds position 0, the corner's own.
    for (int32_t i = 0; i < count; i++) {
        for (int k = 0; k < 3; k++)
            mesh.triangles.push_back(uint32_t(packedCount - 1 - (3 * i + k)));
        mesh.triangles.push_back(7);
    }
    // Undo the reversal in the positions so triangle i keeps its corners.
    std::vector<uint32_t> reversed(mesh.packed.size());
    for (int32_t v = 0; v < packedCount; v++) {
        reversed[2 * (packedCount - 1 - v)] = mesh.packed[2 * v];
        reversed[2 * (packedCount - 1 - v) + 1] = mesh.packed[2 * v + 1];
    }
    mesh.packed = reversed;
    return mesh;
}

void BuildTree(Tree& tree, const Mesh& mesh, bool keepBoxes)
{
    for (int32_t i = 0; i < mesh.TriangleCount(); i++) {
        // The element's value is its triangle index, which is what lets a reader with a mesh
        // context find the triangle again.
        tree.elements.Add(uint32_t(i));
        tree.elementBoxes.Add(mesh.TriangleBox(i));
    }
    tree.Build(4, keepBoxes);
}

std::vector<uint8_t> Written(const Tree& tree, int32_t version)
{
    MemoryStream stream;
    // A failed write is reported but doesn't stop the test; whatever the stream holds is still
    // returned.
    EXPECT_TRUE(Tree::Write(&stream, tree, version));
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.DataSize());
}

bool ReadBytes(const std::vector<uint8_t>& bytes, Tree& tree, int32_t version, const KdTreeMeshContext* mesh,
               const char** error = nullptr)
{
    MemoryStream stream(bytes.data(), int32_t(bytes.size()));
    return Tree::Read(&stream, tree, version, mesh, error);
}

// Element boxes are left out, since their presence depends on the version. The counts are asserted
// first because they set the lengths of the memory compares; a failed assertion leaves only this
// function, not the calling test.
void ExpectSameTree(const Tree& a, const Tree& b)
{
    ASSERT_EQ(a.nodes.count, b.nodes.count);
    ASSERT_EQ(a.leafs.count, b.leafs.count);
    ASSERT_EQ(a.leafElements.count, b.leafElements.count);
    ASSERT_EQ(a.elements.count, b.elements.count);
    EXPECT_EQ(0, std::memcmp(a.nodes.data, b.nodes.data, size_t(a.nodes.count) * 16));
    EXPECT_EQ(0, std::memcmp(a.leafs.data, b.leafs.data, size_t(a.leafs.count) * 8));
    EXPECT_EQ(0, std::memcmp(a.leafElements.data, b.leafElements.data, size_t(a.leafElements.count) * 4));
    EXPECT_EQ(0, std::memcmp(a.elements.data, b.elements.data, size_t(a.elements.count) * 4));
    EXPECT_EQ(0, std::memcmp(&a.bounds, &b.bounds, sizeof(Box3)));
}

// GoogleTest makes a new fixture for each test, so the startup object is constructed before every
// test body and destroyed after it.
class KdTree3BlockTest : public ::testing::Test {
protected:
    CoreStartup core;
};

} // namespace

TEST_F(KdTree3BlockTest, BoxesTravelOnlyBelowTheBoxlessVersion)
{
    GetJobSystem()->Start(4);
    Mesh mesh = RandomMesh(1, 300);
    Tree tree(1e-4f);
    BuildTree(tree, mesh, true);
    // Five 4-byte counts (nodes, leafs, leaf elements, elements, boxes) and 24 bytes of bounds
    // accompany the arrays. The box count is there even when no boxes follow.
    int32_t fixedBytes = 4 * 5 + 24 + tree.nodes.count * 16 + tree.leafs.count * 8 +
                         tree.leafElements.count * 4 + tree.elements.count * 4;
    struct Case { int32_t version; bool boxes; };
    // The switch lies between 65541 and 65542, and -1 sides with the versions that carry boxes.
    // For 300 elements the boxes add 7200 bytes.
    for (const Case& c : { Case{ 65541, true }, { -1, true }, { 65542, false }, { 65544, false } }) {
        std::vector<uint8_t> bytes = Written(tree, c.version);
        EXPECT_EQ(int64_t(bytes.size()), fixedBytes + (c.boxes ? tree.elements.count * 24 : 0)) << c.version;
        Tree read(1e-4f);
        ASSERT_TRUE(ReadBytes(bytes, read, c.version, nullptr)) << c.version;
        ExpectSameTree(tree, read);
        EXPECT_EQ(read.elementBoxes.count, c.boxes ? tree.elements.count : 0) << c.version;
        if (c.boxes) {
            EXPECT_EQ(0, std::memcmp(read.elementBoxes.data, tree.elementBoxes.data,
                                     size_t(read.elementBoxes.count) * 24));
        }
        // Reading also sets up the query contexts, as many as the 4 passed to the job system's
        // Start.
        EXPECT_EQ(read.queryContexts.count, 4);
    }
}

TEST_F(KdTree3BlockTest, MeshContextRecomputesTheBoxes)
{
    GetJobSystem()->Start(4);
    Mesh mesh = RandomMesh(2, 20000);
    Tree tree(1e-4f);
    BuildTree(tree, mesh, true);
    KdTreeMeshContext context = mesh.Context();
    Tree read(1e-4f);
    ASSERT_TRUE(ReadBytes(Written(tree, 65544), read, 65544, &context));
    ASSERT_EQ(read.elementBoxes.count, mesh.TriangleCount());
    // Element i is triangle i, so the two can be compared by the same index.
    for (int32_t i = 0; i < mesh.TriangleCount(); i++) {
        Box3 expected = mesh.TriangleBox(i);
        ASSERT_EQ(0, std::memcmp(&read.elementBoxes[i], &expected, sizeof(Box3))) << i;
    }
    // Below the boxless version the stored boxes win over the mesh.
    Tree old(1e-4f);
    ASSERT_TRUE(ReadBytes(Written(tree, 65541), old, 65541, &context));
    EXPECT_EQ(0, std::memcmp(old.elementBoxes.data, tree.elementBoxes.data, size_t(tree.elements.count) * 24));

    // An element that names a triangle the mesh lacks refuses the block.
    Mesh smaller = mesh;
    // Dropping the last record leaves triangles 0 to 19998, while the block still has an element
    // naming 19999.
    smaller.triangles.resize(smaller.triangles.size() - 4);
    KdTreeMeshContext shortContext = smaller.Context();
    const char* error = nullptr;
    EXPECT_FALSE(ReadBytes(Written(tree, 65544), read, 65544, &shortContext, &error));
    EXPECT_STREQ(error, "element names no triangle");
}

TEST_F(KdTree3BlockTest, RefusesDamagedBlocksAndKeepsTheTree)
{
    Mesh mesh = RandomMesh(3, 40);
    Tree tree(1e-4f);
    BuildTree(tree, mesh, false);
    ASSERT_GT(tree.nodes.count, 2);
    std::vector<uint8_t> good = Written(tree, 65544);
    // Offsets follow the block's order: each array comes after its own 4-byte count. With 10 nodes
    // the leafs start at 4 + 160 + 4 = 168. Within a node the split is at byte 0, the axis at 4
    // and the left child at 8.
    int32_t nodesAt = 4;
    int32_t leafsAt = nodesAt + tree.nodes.count * 16 + 4;
    int32_t leafElementsAt = leafsAt + tree.leafs.count * 8 + 4;
    // Works on a fresh copy, so each case has a single damaged word and its error can be traced to
    // that word.
    auto poke = [&](int32_t offset, uint32_t value) {
        std::vector<uint8_t> bytes = good;
        std::memcpy(&bytes[size_t(offset)], &value, 4);
        return bytes;
    };
    // A chain of nodes as deep as the limit allows, and one deeper. With
    // `twice` both children of every node are the next node, which a ray
    // walk would visit once per path: 2^depth times.
    auto chain = [](int32_t depth, bool twice = false) {
        MemoryStream stream;
        int32_t written = 0;
        stream.WriteU32(uint32_t(depth));
        for (int32_t i = 0; i < depth; i++) {
            float split = 0;
            // The last node refers to -2, which is leaf 0; a right child of -1 is an empty cell. A
            // depth of 3 gives left children 1, 2 and -2.
            int32_t next = i + 1 < depth ? i + 1 : -2;
            int32_t words[3] = { 0, next, twice ? next : -1 };
            stream.Write(&split, 4, written);
            for (int32_t w : words)
                stream.WriteU32(uint32_t(w));
        }
        uint32_t rest[] = { 1, 0, 0, 0, 0, 0 };  // one empty leaf, no elements, no boxes
        for (uint32_t w : rest)
            stream.WriteU32(w);
        Box3 bounds;
        stream.Write(&bounds, 24, written);
        return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.DataSize());
    };
    struct Case { const char* name; std::vector<uint8_t> bytes; const char* error; };
    // Reference r below -1 names leaf -(r + 2), so with 5 leafs the valid ones run from -2 to -6
    // and the case pokes in -7. The other range cases likewise use the first value past the end.
    std::vector<Case> cases = {
        { "truncated", std::vector<uint8_t>(good.begin(), good.end() - 1), "short kd-tree block" },
        { "node count huge", poke(0, 0xFFFFFFFFu), "short kd-tree block" },
        { "axis 3", poke(nodesAt + 4, 3), "bad node axis" },
        { "child beyond nodes", poke(nodesAt + 8, uint32_t(tree.nodes.count)), "bad child reference" },
        { "child loops to root", poke(nodesAt + 8, 0), "bad child reference" },
        { "leaf beyond leafs", poke(nodesAt + 8, uint32_t(-(tree.leafs.count + 2))), "bad child reference" },
        { "leaf run past list", poke(leafsAt + 4, uint32_t(tree.leafElements.count + 1)), "bad leaf range" },
        { "leaf element too big", poke(leafElementsAt, uint32_t(tree.elements.count)), "bad leaf element" },
        { "too deep", chain(kKdTreeMaxDepth + 1), "tree too deep" },
        { "node with two parents", chain(60, true), "node with two parents" },
    };
    for (const Case& c : cases) {
        Tree read(1e-4f);
        // A marker element: it must still be there after the refusal, showing that a failed read
        // doesn't touch the target's elements.
        read.elements.Add(42);
        const char* error = nullptr;
        EXPECT_FALSE(ReadBytes(c.bytes, read, 65544, nullptr, &error)) << c.name;
        EXPECT_STREQ(error, c.error) << c.name;
        EXPECT_EQ(read.elements.count, 1) << c.name;
    }
    // The counterpart of the "too deep" case: a chain exactly at the limit must be accepted.
    Tree deepest(1e-4f);
    EXPECT_TRUE(ReadBytes(chain(kKdTreeMaxDepth), deepest, 65544, nullptr));
}

// Seeded damage of written blocks: every outcome is a clean accept or refuse,
// and an accepted tree answers queries without leaving its arrays.
TEST_F(KdTree3BlockTest, MutatedBlocksNeverCrash)
{
    GetJobSystem()->Start(2);
    Mesh mesh = RandomMesh(4, 60);
    Tree tree(1e-4f);
    BuildTree(tree, mesh, true);
    KdTreeMeshContext context = mesh.Context();
    // The fixed seed makes every run damage the blocks in the same way, so a failure can be
    // repeated.
    std::mt19937 rng(20261214);
    int32_t accepted = 0;
    for (int32_t version : { 65541, 65544 }) {
        std::vector<uint8_t> good = Written(tree, version);
        for (int32_t round = 0; round < 3000; round++) {
            std::vector<uint8_t> bytes = good;
            int32_t kind = int32_t(rng() % 3);
            if (kind == 0) {
                // Two flips may hit the same bit and cancel out, which leaves the block intact.
                int32_t flips = 1 + int32_t(rng() % 4);
                for (int32_t f = 0; f < flips; f++)
                    bytes[rng() % bytes.size()] ^= uint8_t(1u << (rng() % 8));
            } else if (kind == 1) {
                // The new length is less than the old one and may be 0.
                bytes.resize(rng() % bytes.size());
            } else {
                // The block consists of 4-byte fields, so an aligned word replaces exactly one: a
                // count becomes 0xFFFFFFFF, a child reference -1, a float NaN.
                size_t word = (rng() % (bytes.size() / 4)) * 4;
                std::memset(&bytes[word], 0xFF, 4);
            }
            Tree read(1e-4f);
            if (!ReadBytes(bytes, read, version, round % 2 ? &context : nullptr))
                continue;
            accepted++;
            Array<uint32_t> found;
            Box3 box;
            box.minv = { -10, -10, -10 };
            box.maxv = { 10, 10, 10 };
            // The results are ignored, since a damaged but accepted tree may rightly answer
            // differently; only staying within its arrays matters. The ray starts outside the mesh
            // and its length of 200 takes it right across.
            read.QueryBox(0, box, found);
            read.RayCast(0, 0, Ray3{ { -60, 1, 2 }, { 1, 0.01f, 0.02f } }, nullptr, 200);
        }
    }
    // Without any accepted block the queries above would never have run and the test would prove
    // little.
    EXPECT_GT(accepted, 0);
}
