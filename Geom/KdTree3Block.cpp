/*
 * Writes a kd-tree as one run of counted arrays and reads it back, checking it on the way. The
 * writer copies the arrays' memory straight to the stream, while the reader decodes field by field
 * through small callbacks, so both sides must agree on field order and record size. Reading takes
 * all sections in stream order first, then checks nodes and leaves against the array counts, and
 * only then rebuilds element boxes from a mesh if the version omits them. Failures while reading
 * pass through one helper that sets the reason and yields false.
 */
#include "Geom/KdTree3Block.h"

#include "Core/Base/ByteOrder.h"
#include "Core/IO/MemoryStream.h"
#include "Core/IO/Stream.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/ParallelFor.h"

#include <atomic>
#include <cstring>

namespace Geom {

// The writer copies these types raw with a literal size of 24, and the reader decodes at fixed
// 4-byte offsets, so padding or a wider float would break the stored layout.
static_assert(sizeof(Vec3) == 12 && sizeof(Box3) == 24, "vectors and boxes are stored as their floats");

// Records move through this much stack memory at a time, so a count read
// from a file never reserves more than the bytes that actually arrived.
static constexpr int32_t kReadStepBytes = 16384;

static bool WriteAll(Stream* stream, const void* data, int64_t size)
{
    MemoryStream source(data, int32_t(size));
    return stream->CopyFrom(&source, size);
}

// A count and its records, which lie in memory exactly as the block stores
// them (little-endian 32-bit fields).
static bool WriteRecords(Stream* stream, const void* records, int32_t count, int32_t recordBytes)
{
    return stream->WriteU32(uint32_t(count)) && WriteAll(stream, records, int64_t(count) * recordBytes);
}

bool WriteKdTreeBlock(Stream* stream, const KdTreeBlockView& tree, int32_t version)
{
    if (!WriteRecords(stream, tree.nodes, tree.nodeCount, 16) ||
        !WriteRecords(stream, tree.leafs, tree.leafCount, 8) ||
        !WriteRecords(stream, tree.leafElements, tree.leafElementCount, 4) ||
        !WriteRecords(stream, tree.elements, tree.elementCount, 4))
        return false;
    // Version -1 is below 65542, so the boxes follow their count; at 65542 only the count is
    // written, and the reader uses it to size the rebuilt array.
    if (version < kKdTreeBoxlessVersion) {
        if (!WriteRecords(stream, tree.elementBoxes, tree.elementBoxCount, 24))
            return false;
    } else if (!stream->WriteU32(uint32_t(tree.elementBoxCount))) {
        return false;
    }
    return WriteAll(stream, &tree.bounds, 24);
}

static float LoadF32(const uint8_t* p)
{
    uint32_t bits = LoadU32(p);
    float value;
    // Copies the bit pattern instead of converting the number: bits 0x3F800000 become 1.0, not
    // 1065353216.
    std::memcpy(&value, &bits, 4);
    return value;
}

static Box3 LoadBox(const uint8_t* p)
{
    Box3 box;
    box.minv = { LoadF32(p), LoadF32(p + 4), LoadF32(p + 8) };
    box.maxv = { LoadF32(p + 12), LoadF32(p + 16), LoadF32(p + 20) };
    return box;
}

static void DecodeNode(const uint8_t* p, KdTreeNode& node)
{
    // The words are split, axis, left, right. The signed casts matter for the children: a stored
    // 0xFFFFFFFF comes back as -1, the empty child.
    node = { LoadF32(p), int32_t(LoadU32(p + 4)), int32_t(LoadU32(p + 8)), int32_t(LoadU32(p + 12)) };
}
static void DecodeLeaf(const uint8_t* p, KdTreeLeaf& leaf) { leaf = { int32_t(LoadU32(p)), int32_t(LoadU32(p + 4)) }; }
static void DecodeInt(const uint8_t* p, int32_t& value) { value = int32_t(LoadU32(p)); }
static void DecodeWord(const uint8_t* p, uint32_t& value) { value = LoadU32(p); }
static void DecodeBox(const uint8_t* p, Box3& box) { box = LoadBox(p); }

// Reads `count` records into `out`, growing it step by step as the bytes
// arrive; a short read fails.
template<class R>
static bool ReadRecords(Stream* stream, uint32_t count, int32_t recordBytes, Array<R>& out,
                        void (*decode)(const uint8_t*, R&))
{
    out.Clear();
    // Keeps the total byte size within int32_t, which also makes the cast of count below safe from
    // turning negative. For 24-byte boxes the limit is 89478485 records.
    if (count > uint32_t(INT32_MAX / recordBytes))
        return false;
    uint8_t buffer[kReadStepBytes];
    // Rounds down so that no record straddles two steps: 24-byte boxes go 682 at a time, filling
    // 16368 of the 16384 bytes.
    int32_t perStep = kReadStepBytes / recordBytes;
    int32_t remaining = int32_t(count);
    while (remaining > 0) {
        int32_t n = remaining < perStep ? remaining : perStep;
        if (!stream->ReadExact(buffer, n * recordBytes))
            return false;
        int32_t first = out.count;
        out.Resize(first + n);
        for (int32_t i = 0; i < n; i++)
            decode(buffer + i * recordBytes, out[first + i]);
        remaining -= n;
    }
    return true;
}

template<class R>
static bool ReadCountedRecords(Stream* stream, int32_t recordBytes, Array<R>& out,
                               void (*decode)(const uint8_t*, R&))
{
    uint32_t count;
    return stream->ReadU32(count) && ReadRecords(stream, count, recordBytes, out, decode);
}

static bool Refuse(const char** error, const char* reason)
{
    if (error)
        *error = reason;
    return false;
}

// A child reference: a later node, -1 (empty), or a leaf.
static bool ChildInRange(int32_t child, int32_t parent, const KdTreeBlock& tree)
{
    if (child >= 0)
        return child > parent && child < tree.nodes.count;
    // Leaf n is stored as -(n + 2), so -2 is leaf 0 and -5 is leaf 3. The 64-bit sum keeps the
    // negation from overflowing for the lowest int32_t value.
    return child == -1 || -(int64_t(child) + 2) < tree.leafs.count;
}

static bool CheckNodes(const KdTreeBlock& tree, const char** error)
{
    if (tree.nodes.count > kKdTreeMaxNodes)
        return Refuse(error, "too many nodes");
    // Depth per node, with the root at 1. Zero means no parent has claimed the node yet, so the
    // array also serves to detect shared children.
    Array<int32_t> depth;
    depth.ResizeFill(tree.nodes.count, 0);
    if (tree.nodes.count > 0)
        depth[0] = 1;
    for (int32_t i = 0; i < tree.nodes.count; i++) {
        const KdTreeNode& node = tree.nodes[i];
        if (node.axis < 0 || node.axis > 2)
            return Refuse(error, "bad node axis");
        if (!ChildInRange(node.left, i, tree) || !ChildInRange(node.right, i, tree))
            return Refuse(error, "bad child reference");
        // Children always have higher indices than their parent, so depth[i] is already final when
        // the loop gets here. A chain of 128 nodes passes; a 129th is refused.
        if (depth[i] > kKdTreeMaxDepth)
            return Refuse(error, "tree too deep");
        for (int32_t child : { node.left, node.right }) {
            if (child < 0)
                continue;
            // Also catches a node whose left and right name the same child: the first pass sets
            // its depth, the second finds it nonzero.
            if (depth[child] != 0)
                return Refuse(error, "node with two parents");
            depth[child] = depth[i] + 1;
        }
    }
    return true;
}

static bool CheckLeafs(const KdTreeBlock& tree, const char** error)
{
    // The sum is taken in 64 bits because first and count come from the file and could overflow
    // int32_t together. An empty leaf may start exactly at the end of leafElements.
    for (const KdTreeLeaf& leaf : tree.leafs)
        if (leaf.first < 0 || leaf.count < 0 || leaf.count > kKdTreeMaxLeafElements ||
            int64_t(leaf.first) + leaf.count > tree.leafElements.count)
            return Refuse(error, "bad leaf range");
    for (int32_t element : tree.leafElements)
        if (element < 0 || element >= tree.elements.count)
            return Refuse(error, "bad leaf element");
    return true;
}

// The box of triangle e through the mesh, or false when an index on the way
// is out of range.
static bool TriangleBox(const KdTreeMeshContext& mesh, uint32_t e, Box3& box)
{
    if (e >= uint32_t(mesh.triangleCount))
        return false;
    // Widened to size_t before multiplying, since index times stride can exceed 32 bits on a large
    // mesh.
    const uint8_t* triangle = mesh.triangles + size_t(e) * size_t(mesh.triangleStride);
    box = Box3();
    for (int32_t corner = 0; corner < 3; corner++) {
        uint32_t packed = LoadU32(triangle + corner * 4);
        if (packed >= uint32_t(mesh.packedVertexCount))
            return false;
        uint32_t position = LoadU32(mesh.packedVertices + size_t(packed) * size_t(mesh.packedVertexStride));
        if (position >= uint32_t(mesh.vertexCount))
            return false;
        box.AddPoint(mesh.vertices[position]);
    }
    return true;
}

// Never returns less than 1, so a caller without a job system still gets one query context.
int32_t KdTreeWorkerCount()
{
    JobSystem* system = GetJobSystem();
    int32_t workers = system ? system->GetNumWorkers() : 1;
    return workers > 0 ? workers : 1;
}

// Box i of the tree becomes the bounds of the triangle element i names, in
// parallel ranges; false when an element names no complete triangle.
static bool RecomputeBoxes(const KdTreeMeshContext& mesh, KdTreeBlock& tree, uint32_t boxCount)
{
    // Box i is built from element i, so more boxes than elements would index past the element
    // list.
    if (boxCount > uint32_t(tree.elements.count))
        return false;
    tree.elementBoxes.Resize(int32_t(boxCount));
    // Shared by all ranges and only ever set to 1, so relaxed stores suffice and it does not
    // matter which range fails first. A failure does not stop the remaining elements.
    std::atomic<int32_t> bad{ 0 };
    auto range = [&](int32_t begin, int32_t end, int32_t) {
        for (int32_t i = begin; i < end; i++)
            if (!TriangleBox(mesh, tree.elements[i], tree.elementBoxes[i]))
                bad.store(1, std::memory_order_relaxed);
    };
    // Small trees, up to 4096 boxes, run on the calling thread, as does any tree when there is no
    // job system.
    if (GetJobSystem() && boxCount > 4096)
        ParallelFor::RunRange(ParallelFor::RangeBody::FromLambda(range), int32_t(boxCount), -4096);
    else
        range(0, int32_t(boxCount), 0);
    return bad.load() == 0;
}

bool ReadKdTreeBlock(Stream* stream, int32_t version, const KdTreeMeshContext* mesh, KdTreeBlock& out,
                     const char** error)
{
    if (!ReadCountedRecords(stream, 16, out.nodes, &DecodeNode) ||
        !ReadCountedRecords(stream, 8, out.leafs, &DecodeLeaf) ||
        !ReadCountedRecords(stream, 4, out.leafElements, &DecodeInt) ||
        !ReadCountedRecords(stream, 4, out.elements, &DecodeWord))
        return Refuse(error, "short kd-tree block");
    uint32_t boxCount;
    if (!stream->ReadU32(boxCount))
        return Refuse(error, "short kd-tree block");
    // Without a mesh, a boxless version succeeds with this array left empty and the stored count
    // unused.
    out.elementBoxes.Clear();
    if (version < kKdTreeBoxlessVersion) {
        if (!ReadRecords(stream, boxCount, 24, out.elementBoxes, &DecodeBox))
            return Refuse(error, "short kd-tree block");
    }
    uint8_t bounds[24];
    if (!stream->ReadExact(bounds, 24))
        return Refuse(error, "short kd-tree block");
    out.bounds = LoadBox(bounds);
    // The node check needs the leaf count and the leaf check needs the element counts, so both
    // wait until those arrays are loaded.
    if (!CheckNodes(out, error) || !CheckLeafs(out, error))
        return false;
    if (mesh && version >= kKdTreeBoxlessVersion && !RecomputeBoxes(*mesh, out, boxCount))
        return Refuse(error, "element names no triangle");
    return true;
}

} // namespace Geom
