#include "Geom/TangentFrame.h"

#include "Core/Containers/Array.h"
#include "Core/Threads/ParallelFor.h"
#include "Geom/PointGrid.h"

#include <cstring>
#include <utility>

namespace Geom {

static bool TangentsOf(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec2& u0, const Vec2& u1,
                       const Vec2& u2, Vec3& tangent, Vec3& bitangent)
{
    Vec2 du1 = u1 - u0;
    Vec2 du2 = u2 - u0;
    float det = du1.x * du2.y - du1.y * du2.x;
    if (std::fabs(det) <= 1e-37f)
        return false;
    Vec3 e1 = p1 - p0;
    Vec3 e2 = p2 - p0;
    tangent = (e1 * du2.y - e2 * du1.y) / det;
    bitangent = (e2 * du1.x - e1 * du2.x) / det;
    return true;
}

bool TriangleTangents(const Vec3* const positions[3], const Vec2* const uvs[3], Vec3& tangent, Vec3& bitangent)
{
    return TangentsOf(*positions[0], *positions[1], *positions[2], *uvs[0], *uvs[1], *uvs[2], tangent, bitangent);
}

bool TriangleTangentsPacked(const Vec3 positions[3], const Vec2 uvs[3], Vec3& tangent, Vec3& bitangent)
{
    return TangentsOf(positions[0], positions[1], positions[2], uvs[0], uvs[1], uvs[2], tangent, bitangent);
}

// The cosine of the angle between two unit edge directions, clamped
// against rounding.
static float CosineBetween(const Vec3& a, const Vec3& b)
{
    float c = Dot(a, b);
    return c < -1.0f ? -1.0f : c > 1.0f ? 1.0f : c;
}

// The angle between two unit edge directions.
static float AngleBetween(const Vec3& a, const Vec3& b)
{
    return std::acos(CosineBetween(a, b));
}

// acos of the cosines met lately, by their bits: meshes of repeated shapes
// (grids, tiled walls and floors) meet the same few corner angles millions
// of times, and a table look-up costs far less than the call.
class RecentAcos {
public:
    RecentAcos()
    {
        // No clamped cosine is 2, so no entry matches before it is filled.
        uint32_t two = 0x40000000u;
        for (Entry& entry : entries)
            entry = { two, 0.0f };
    }

    float operator()(float cosine)
    {
        uint32_t bits;
        std::memcpy(&bits, &cosine, sizeof bits);
        Entry& entry = entries[(bits * 0x9E3779B1u) >> (32 - kBits)];
        if (entry.bits != bits)
            entry = { bits, std::acos(cosine) };
        return entry.angle;
    }

private:
    static constexpr int kBits = 8;
    struct Entry {
        uint32_t bits;
        float angle;
    };
    Entry entries[1 << kBits];
};

// The interior angle at corner k.
static float AngleAt(const Vec3* const corners[3], int k)
{
    const Vec3& p = *corners[k];
    return AngleBetween((*corners[(k + 1) % 3] - p).NormalizedSafe(), (*corners[(k + 2) % 3] - p).NormalizedSafe());
}

// The corner of a triangle whose pointer is `position`: the first such, or
// corner 0 when none has it.
static int CornerOf(const Vec3* const corners[3], const Vec3* position)
{
    int k = 0;
    while (k < 3 && corners[k] != position)
        k++;
    return k == 3 ? 0 : k;
}

float CornerAngle(const Vec3* const corners[3], const Vec3* position)
{
    return AngleAt(corners, CornerOf(corners, position));
}

// Snaps every vector to an earlier one within 0.001, in order. A vector
// equal bit for bit to the one before it takes that one's result: the grid
// either stored the earlier vector (which is then at distance zero and
// nothing stored can be nearer) or welded it without changing, so the grid
// would give the same answer again. Vectors of one shared frame
// (`frameOf`, -1 for a frame of one corner) are equal bit for bit too, and
// carry what the grid found for the frame from one weld to the next.
static void Weld(Vec3* vectors, int32_t count, const int32_t* frameOf, int32_t frameCount)
{
    PointGrid grid(0.01f, 0.001f);
    Array<PointGrid::WeldMemo> memos;
    memos.ResizeFill(frameCount, PointGrid::WeldMemo{});
    Vec3 previousIn = { 0, 0, 0 }, previousOut = { 0, 0, 0 };
    for (int32_t i = 0; i < count; i++) {
        Vec3& v = vectors[i];
        if (i > 0 && std::memcmp(&v, &previousIn, sizeof v) == 0) {
            v = previousOut;
            continue;
        }
        previousIn = v;
        if (frameOf[i] >= 0)
            grid.WeldOrInsert(v, memos[frameOf[i]]);
        else
            grid.WeldOrInsert(v);
        previousOut = v;
    }
}

// Numbers the frames that several corners share, in order of their first
// corner: on entry each corner holds the first corner of its shared frame
// (-1 when it has a frame of its own), on return that frame's number.
// Returns the number of shared frames.
static int32_t NumberSharedFrames(int32_t* frameOf, int32_t cornerCount)
{
    int32_t frames = 0;
    for (int32_t c = 0; c < cornerCount; c++) {
        int32_t first = frameOf[c];
        frameOf[c] = first == c ? frames++ : first >= 0 ? frameOf[first] : -1;
    }
    return frames;
}

// ---------------------------------------------------------------------------
// Corners by position value

// Open-addressing table from a position value to its entry number, in the
// order values first arrive. Equality is the vectors' (+0 == -0); a value
// with a NaN never finds itself and gets a fresh entry each time, as it
// would from any map keyed by equality. Grows by doubling past half full.
class PositionNumbers {
public:
    explicit PositionNumbers(int32_t expected)
    {
        int32_t size = 16;
        while (size < 2 * expected && size < (1 << 30))
            size *= 2;
        Rebuild(size);
    }

    int32_t Count() const { return count; }
    // Brings the slot where p's search starts into the cache.
    void Prefetch(const Vec3& p) const { __builtin_prefetch(&slots[int32_t(Hash(p) & uint32_t(slots.Count() - 1))]); }

    int32_t FindOrAdd(const Vec3& p)
    {
        if (!(p.x == p.x && p.y == p.y && p.z == p.z))
            return count++;
        uint32_t mask = uint32_t(slots.Count() - 1);
        for (uint32_t at = Hash(p) & mask;; at = (at + 1) & mask) {
            Slot& slot = slots[int32_t(at)];
            if (slot.entry < 0) {
                slot.key = p;
                slot.entry = count++;
                if (++used * 2 > slots.Count())
                    Rebuild(slots.Count() * 2);
                return count - 1;
            }
            if (slot.key == p)
                return slot.entry;
        }
    }

private:
    struct Slot {
        Vec3 key;
        int32_t entry; // -1: empty
    };

    // Equal vectors hash alike: zeros are folded to +0 first.
    static uint32_t Hash(const Vec3& p)
    {
        uint32_t bits[3];
        float folded[3] = { p.x + 0.0f, p.y + 0.0f, p.z + 0.0f };
        std::memcpy(bits, folded, sizeof bits);
        uint64_t h = (uint64_t(bits[0]) << 32 | bits[1]) * 0x9E3779B97F4A7C15ull;
        h ^= uint64_t(bits[2]) * 0xC2B2AE3D27D4EB4Full;
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        return uint32_t(h >> 32);
    }

    void Rebuild(int32_t size)
    {
        Array<Slot> old = std::move(slots);
        slots = Array<Slot>();
        slots.ResizeFill(size, Slot{ { 0, 0, 0 }, -1 });
        uint32_t mask = uint32_t(size - 1);
        for (const Slot& slot : old) {
            if (slot.entry < 0)
                continue;
            uint32_t at = Hash(slot.key) & mask;
            while (slots[int32_t(at)].entry >= 0)
                at = (at + 1) & mask;
            slots[int32_t(at)] = slot;
        }
    }

    Array<Slot> slots;
    int32_t used = 0;
    int32_t count = 0;
};

// When every corner points into one array of Vec3 not much larger than the
// corner count, corners that share a pointer share a value: each vertex of
// the array is looked up once and its entry kept by its number. Returns
// false when the pointers do not form such an array.
static bool VertexSpan(const Vec3* const* positions, int32_t cornerCount, uintptr_t& base, int32_t& vertexCount)
{
    uintptr_t low = UINTPTR_MAX, high = 0;
    for (int32_t c = 0; c < cornerCount; c++) {
        uintptr_t at = reinterpret_cast<uintptr_t>(positions[c]);
        low = at < low ? at : low;
        high = at > high ? at : high;
    }
    uint64_t span = (high - low) / sizeof(Vec3) + 1;
    if (span > 4 * uint64_t(cornerCount) + 1024)
        return false;
    for (int32_t c = 0; c < cornerCount; c++)
        if ((reinterpret_cast<uintptr_t>(positions[c]) - low) % sizeof(Vec3) != 0)
            return false;
    base = low;
    vertexCount = int32_t(span);
    return true;
}

// Gives every corner the entry number of its position value; returns the
// number of entries.
static int32_t NumberCornerPositions(const Vec3* const* positions, int32_t cornerCount, int32_t* cornerEntry)
{
    uintptr_t base = 0;
    int32_t vertexCount = 0;
    if (!VertexSpan(positions, cornerCount, base, vertexCount)) {
        PositionNumbers numbers(cornerCount / 4);
        for (int32_t c = 0; c < cornerCount; c++)
            cornerEntry[c] = numbers.FindOrAdd(*positions[c]);
        return numbers.Count();
    }
    // Each vertex's value is numbered once, in the order of first use, with
    // the table's slots fetched a few vertices ahead: a table far larger
    // than the caches is otherwise waited on at every new value.
    constexpr int32_t kUnused = -1, kNaN = -2;
    constexpr int32_t kAhead = 16;
    auto vertexOf = [&](const Vec3* p) { return int32_t((reinterpret_cast<uintptr_t>(p) - base) / sizeof(Vec3)); };
    Array<int32_t> vertexEntry;
    Array<const Vec3*> firstUses;
    vertexEntry.ResizeFill(vertexCount, kUnused);
    for (int32_t c = 0; c < cornerCount; c++) {
        int32_t& entry = vertexEntry[vertexOf(positions[c])];
        if (entry == kUnused) {
            entry = kNaN;
            firstUses.Add(positions[c]);
        }
    }
    PositionNumbers numbers(firstUses.Count());
    for (int32_t i = 0; i < firstUses.Count(); i++) {
        if (i + kAhead < firstUses.Count())
            numbers.Prefetch(*firstUses[i + kAhead]);
        const Vec3& p = *firstUses[i];
        // A NaN position gives each of its corners an entry of its own.
        if (p.x == p.x && p.y == p.y && p.z == p.z)
            vertexEntry[vertexOf(&p)] = numbers.FindOrAdd(p);
    }
    for (int32_t c = 0; c < cornerCount; c++) {
        int32_t entry = vertexEntry[vertexOf(positions[c])];
        cornerEntry[c] = entry == kNaN ? numbers.FindOrAdd(*positions[c]) : entry;
    }
    return numbers.Count();
}

// ---------------------------------------------------------------------------
// Smoothing

// What every corner's sum reads of a triangle, worked out once per triangle
// instead of once per corner that shares it: its face tangent and bitangent,
// its area, and for each corner the angle at the first corner with the same
// position pointer (the corner a neighbour's sum finds by pointer).
struct TriangleTerms {
    Vec3 tangent;
    Vec3 bitangent;
    float area;
    float angles[3];
};

static void ComputeTriangleTerms(int32_t triangleCount, const Vec3* const* positions, const Vec2* const* uvs,
                                 TriangleTerms* terms)
{
    RecentAcos angleOf;
    for (int32_t i = 0; i < triangleCount; i++) {
        TriangleTerms& t = terms[i];
        const Vec3* const* corners = positions + 3 * i;
        t.tangent = { 0, 0, 0 };
        t.bitangent = { 0, 0, 0 };
        TriangleTangents(corners, uvs + 3 * i, t.tangent, t.bitangent);
        t.area = 0.5f * Cross(*corners[2] - *corners[0], *corners[1] - *corners[0]).Length();
        // Each edge direction is normalised once and serves both of its
        // corners: a reversed edge is the exact negation (so is its unit
        // direction), and a zero left signed differently changes no dot
        // product's angle.
        Vec3 e01 = (*corners[1] - *corners[0]).NormalizedSafe();
        Vec3 e12 = (*corners[2] - *corners[1]).NormalizedSafe();
        Vec3 e20 = (*corners[0] - *corners[2]).NormalizedSafe();
        float angles[3] = { angleOf(CosineBetween(e01, -e20)), angleOf(CosineBetween(e12, -e01)),
                            angleOf(CosineBetween(e20, -e12)) };
        for (int k = 0; k < 3; k++)
            t.angles[k] = angles[CornerOf(corners, corners[k])];
    }
}

// Whether triangle h takes part in the sums of triangle j's corners: the
// same group, and face vectors within the threshold angle. The test is
// symmetric (a dot product is the same either way round).
static bool Compatible(const TriangleTerms* terms, const uintptr_t* groupKeys, float cosThreshold, int32_t j, int32_t h)
{
    return groupKeys[h] == groupKeys[j] && !(Dot(terms[h].tangent, terms[j].tangent) < cosThreshold) &&
           !(Dot(terms[h].bitangent, terms[j].bitangent) < cosThreshold);
}

// The frame at a corner with normal n from its normalised sums.
static void FrameFromSums(const Vec3& tSum, const Vec3& bSum, const Vec3& n, Vec3& tangent, Vec3& bitangent)
{
    Vec3 t = tSum;
    t.Orthogonalize(n);
    if (t.Length() <= 1e-37f) {
        t = { 0, 0, 0 };
        t[(n.DominantAxis() + 2) % 3] = 1.0f;
    }
    t.Normalize();
    Vec3 bt = Cross(n, t);
    if (Dot(bt, bSum) < 0.0f)
        bt = -bt;
    tangent = t;
    bitangent = bt;
}

// Everything the smoothing of one position's corners reads and writes.
struct SmoothingInput {
    const Vec3* const* positions;
    const Vec3* const* normals;
    const uintptr_t* groupKeys;
    const TriangleTerms* terms;
    float cosThreshold;
    Vec3* tangents;
    Vec3* bitangents;
    // Per corner: the first corner of the frame it shares, -1 for a frame
    // of its own (the corners start at -1).
    int32_t* frameOf;
};

// The frame at corner c, summed over the corners of `run` (the corners at
// c's position, in corner order) one by one.
static void CornerFrame(const SmoothingInput& in, int32_t c, const int32_t* run, int32_t runLength)
{
    const Vec3* position = in.positions[c];
    int32_t j = c / 3;
    Vec3 tSum = { 0, 0, 0 }, bSum = { 0, 0, 0 };
    for (int32_t s = 0; s < runLength; s++) {
        int32_t h = run[s] / 3;
        if (!Compatible(in.terms, in.groupKeys, in.cosThreshold, j, h))
            continue;
        const TriangleTerms& other = in.terms[h];
        float weight = other.angles[CornerOf(in.positions + 3 * h, position)] * other.area;
        tSum += other.tangent * weight;
        bSum += other.bitangent * weight;
    }
    tSum.Normalize();
    bSum.Normalize();
    FrameFromSums(tSum, bSum, *in.normals[c], in.tangents[c], in.bitangents[c]);
}

// The frames of the corners at one position. When all of them share one
// pointer (the usual case) each corner's weight is known once, every pair
// is tested once, and corners whose contributing corners agree share one
// sum; corners with equal normals then share the frame. The sums add the
// same terms in the same order as the one-by-one rule, so the results are
// the same bit for bit.
static void SmoothPosition(const SmoothingInput& in, const int32_t* run, int32_t r)
{
    bool shared = r <= 64;
    for (int32_t s = 1; s < r && shared; s++)
        shared = in.positions[run[s]] == in.positions[run[0]];
    if (!shared) {
        for (int32_t i = 0; i < r; i++)
            CornerFrame(in, run[i], run, r);
        return;
    }
    // The corners' triangles' terms, gathered once.
    Vec3 faceT[64], faceB[64];
    uintptr_t keys[64];
    float weights[64];
    uint64_t masks[64];
    for (int32_t s = 0; s < r; s++) {
        const TriangleTerms& t = in.terms[run[s] / 3];
        faceT[s] = t.tangent;
        faceB[s] = t.bitangent;
        keys[s] = in.groupKeys[run[s] / 3];
        weights[s] = t.angles[run[s] % 3] * t.area;
        masks[s] = 0;
    }
    // The test of Compatible, on the gathered terms.
    for (int32_t i = 0; i < r; i++)
        for (int32_t s = i; s < r; s++)
            if (keys[s] == keys[i] && !(Dot(faceT[s], faceT[i]) < in.cosThreshold) &&
                !(Dot(faceB[s], faceB[i]) < in.cosThreshold)) {
                masks[i] |= uint64_t(1) << s;
                masks[s] |= uint64_t(1) << i;
            }
    uint64_t sumMask = 0;
    Vec3 tSum = { 0, 0, 0 }, bSum = { 0, 0, 0 };
    const Vec3* frameNormal = nullptr;
    int32_t frameCorner = -1;
    for (int32_t i = 0; i < r; i++) {
        int32_t c = run[i];
        if (i == 0 || masks[i] != sumMask) {
            sumMask = masks[i];
            tSum = { 0, 0, 0 };
            bSum = { 0, 0, 0 };
            for (int32_t s = 0; s < r; s++) {
                if (!(sumMask >> s & 1))
                    continue;
                tSum += faceT[s] * weights[s];
                bSum += faceB[s] * weights[s];
            }
            tSum.Normalize();
            bSum.Normalize();
            frameNormal = nullptr;
        }
        const Vec3* n = in.normals[c];
        if (frameNormal && std::memcmp(n, frameNormal, sizeof(Vec3)) == 0) {
            in.tangents[c] = in.tangents[frameCorner];
            in.bitangents[c] = in.bitangents[frameCorner];
            in.frameOf[frameCorner] = frameCorner;
            in.frameOf[c] = frameCorner;
            continue;
        }
        FrameFromSums(tSum, bSum, *n, in.tangents[c], in.bitangents[c]);
        frameNormal = n;
        frameCorner = c;
    }
}

void ComputeTangentFrames(int32_t triangleCount, const Vec3* const* positions, const Vec3* const* normals,
                          const Vec2* const* uvs, const uintptr_t* groupKeys, Vec3* tangents, Vec3* bitangents,
                          float thresholdDegrees)
{
    if (triangleCount <= 0)
        return;
    float cosThreshold = std::cos(thresholdDegrees * kDegToRad);
    int32_t cornerCount = 3 * triangleCount;

    Array<int32_t> cornerEntry;
    cornerEntry.Resize(cornerCount);
    int32_t entryCount = NumberCornerPositions(positions, cornerCount, cornerEntry.Data());

    // The corners at each position in corner order (the order the sums add
    // them in), as one list cut into runs: entry e's run is
    // sharing[runStart[e], runStart[e + 1]).
    Array<int32_t> runStart, sharing;
    runStart.ResizeFill(entryCount + 1, 0);
    for (int32_t c = 0; c < cornerCount; c++)
        runStart[cornerEntry[c] + 1]++;
    for (int32_t e = 0; e < entryCount; e++)
        runStart[e + 1] += runStart[e];
    sharing.Resize(cornerCount);
    {
        Array<int32_t> fill;
        fill.Resize(entryCount);
        for (int32_t e = 0; e < entryCount; e++)
            fill[e] = runStart[e];
        for (int32_t c = 0; c < cornerCount; c++)
            sharing[fill[cornerEntry[c]]++] = c;
    }
    // The corners' entries are done with; their array, already in memory,
    // holds the frames the corners share from here on.
    Array<int32_t> frameOf = std::move(cornerEntry);
    for (int32_t c = 0; c < cornerCount; c++)
        frameOf[c] = -1;

    Array<TriangleTerms> terms;
    terms.Resize(triangleCount);
    ComputeTriangleTerms(triangleCount, positions, uvs, terms.Data());

    SmoothingInput in = { positions, normals, groupKeys, terms.Data(), cosThreshold, tangents, bitangents,
                          frameOf.Data() };
    for (int32_t e = 0; e < entryCount; e++)
        SmoothPosition(in, sharing.Data() + runStart[e], runStart[e + 1] - runStart[e]);
    int32_t frameCount = NumberSharedFrames(frameOf.Data(), cornerCount);

    // Two independent jobs; each welds its array in order, so the result does
    // not depend on thread timing.
    ParallelFor::Run(ParallelFor::IndexBody::FromLambda([&](int32_t item, int32_t) {
                         Weld(item == 0 ? tangents : bitangents, cornerCount, frameOf.Data(), frameCount);
                     }),
                     2, 1);
}

} // namespace Geom
