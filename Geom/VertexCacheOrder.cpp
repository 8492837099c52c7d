// Forsyth-style vertex cache ordering; see VertexCacheOrder.h.
#include "Geom/VertexCacheOrder.h"

#include "Core/Containers/Sort.h"

#include <cmath>
#include <cstring>

namespace Geom {

namespace {

// The next triangle is the least (score, triangle) of those not yet emitted.
// Equal scores go to the earlier triangle: on regular meshes, where ties are
// common, that keeps the walk sweeping in one direction and misses markedly
// less than an arbitrary choice. Keys are distinct, so the triangle taken
// does not depend on how the candidates are kept.
//
// Most triangles keep their starting score until a neighbour is emitted, so
// the candidates are kept in two parts: the untouched triangles sorted once
// by (starting score, triangle) and read from a cursor, and the touched ones
// (whose score changed at least once) in a small 4-ary min-heap that holds
// each once and moves it in place when its score changes. The heap holds
// the walk's front, not the mesh, so its sifts stay in the processor's cache.
//
// A candidate is one 64-bit key: its score's bits turned so that unsigned
// order is the numbers' order, then the triangle. Comparing keys compares
// (score, triangle); the two zeros are made one first, as the float
// comparison treats them.
using Key = uint64_t;

Key MakeKey(float score, int32_t triangle)
{
    score += 0.0f;
    uint32_t bits;
    std::memcpy(&bits, &score, sizeof bits);
    bits = (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
    return Key(bits) << 32 | uint32_t(triangle);
}

float ScoreOf(Key key)
{
    uint32_t bits = uint32_t(key >> 32);
    bits = (bits & 0x80000000u) ? bits & 0x7FFFFFFFu : ~bits;
    float score;
    std::memcpy(&score, &bits, sizeof score);
    return score;
}

int32_t TriangleOf(Key key) { return int32_t(uint32_t(key)); }

// A triangle's slot in the heap, or one of these.
constexpr int32_t kUntouched = -1;
constexpr int32_t kEmitted = -2;

// What the walk reads of a triangle, in one 16-byte record: a triangle is
// touched, taken and written out in a short stretch of the walk, and the
// record is then in the cache for all three.
struct alignas(16) TriangleRecord {
    int32_t corner[3];
    int32_t slot;
};
static_assert(sizeof(TriangleRecord) == 16, "one record in one cache line");

struct TriangleHeap {
    static constexpr int32_t kArity = 4; // the parent of slot i is (i - 1) / 4
    Array<Key> items;
    TriangleRecord* records = nullptr; // the walk's, one per triangle

    void Place(int32_t i, Key key)
    {
        items[i] = key;
        records[TriangleOf(key)].slot = i;
    }

    void SiftUp(int32_t i, Key key)
    {
        while (i > 0) {
            int32_t parent = (i - 1) / kArity;
            if (!(key < items[parent]))
                break;
            Place(i, items[parent]);
            i = parent;
        }
        Place(i, key);
    }

    void SiftDown(int32_t i, Key key)
    {
        int32_t count = items.Count();
        for (;;) {
            int32_t first = kArity * i + 1;
            if (first >= count)
                break;
            int32_t end = first + kArity < count ? first + kArity : count;
            int32_t best = first;
            for (int32_t c = first + 1; c < end; c++)
                if (items[c] < items[best])
                    best = c;
            if (!(items[best] < key))
                break;
            Place(i, items[best]);
            i = best;
        }
        Place(i, key);
    }

    // The storage was reserved for every triangle, so this never allocates.
    void Push(Key key)
    {
        items.Add(key);
        SiftUp(items.Count() - 1, key);
    }

    void Change(int32_t i, Key key)
    {
        if (i > 0 && key < items[(i - 1) / kArity])
            SiftUp(i, key);
        else
            SiftDown(i, key);
    }

    int32_t Pop()
    {
        int32_t top = TriangleOf(items[0]);
        Key last = items[items.Count() - 1];
        items.Resize(items.Count() - 1);
        records[top].slot = kEmitted;
        if (items.Count() > 0)
            SiftDown(0, last);
        return top;
    }
};

// Below this many triangles a comparison sort beats the radix sort's
// passes over its bucket counts.
constexpr int32_t kRadixSortFrom = 1024;

// The keys of all triangles in ascending order. Keys are distinct, so any
// sort gives the same order: a comparison sort for few triangles, else the
// radix sort on the score bits.
void SortByScore(const float* scores, int32_t count, Array<Key>& sorted)
{
    sorted.Resize(count);
    Key* keys = sorted.Data();
    for (int32_t t = 0; t < count; t++)
        keys[t] = MakeKey(scores[t], t);
    if (count < kRadixSortFrom) {
        SortUInt64s(keys, 0, count - 1);
        return;
    }
    Array<Key> scratch;
    scratch.Resize(count);
    RadixSortUInt64s(keys, scratch.Data(), count, 32);
}

// Negated so that the heap's minimum is the best triangle; a vertex with no
// triangle left scores 1.
float ComputeVertexScore(int32_t remaining, int32_t cachePosition)
{
    if (remaining <= 0)
        return 1.0f;
    float cache = 0.0f;
    if (cachePosition >= 0 && cachePosition < 3)
        cache = 0.75f;   // the last triangle's vertices, whichever order it used
    else if (cachePosition >= 3)
        cache = std::pow(1.0f - float(cachePosition - 3) * (1.0f / float(kVertexCacheSize - 3)), 1.5f);
    return -(cache + 2.0f * std::pow(float(remaining), -0.5f));
}

// Scores of the common cases, filled once with the same function so the
// table and the direct computation agree bit for bit.
constexpr int32_t kTabledValence = 16;

struct ScoreTable {
    float score[kTabledValence][kVertexCacheSize + 1];

    ScoreTable()
    {
        for (int32_t remaining = 0; remaining < kTabledValence; remaining++)
            for (int32_t position = -1; position < kVertexCacheSize; position++)
                score[remaining][position + 1] = ComputeVertexScore(remaining, position);
    }
};

float VertexScore(int32_t remaining, int32_t cachePosition)
{
    static const ScoreTable table;
    if (remaining < kTabledValence)
        return table.score[remaining < 0 ? 0 : remaining][cachePosition + 1];
    return ComputeVertexScore(remaining, cachePosition);
}

// What the walk reads of a vertex: its triangles left are
// triangles[first .. first + remaining).
struct VertexRecord {
    int32_t first;
    int32_t remaining;
    float score;
};

struct Walk {
    Array<VertexRecord> vertices;
    Array<int32_t> triangles;
    Array<TriangleRecord> records;
    Array<float> startScore;  // per triangle; read until it is touched
    Array<Key> untouched;     // every triangle's starting key, ascending
    int32_t cursor = 0;       // untouched[..cursor) are touched or emitted
    TriangleHeap heap;
};

// Vertex lists in two passes over the corners (count, then place), the
// triangle records, the starting scores and their sorted order.
void BuildAdjacency(Walk& w, const int32_t* indices, int32_t triangleCount, int32_t vertexCount)
{
    w.vertices.ResizeFill(vertexCount, VertexRecord{ 0, 0, -1.0f });
    VertexRecord* vertices = w.vertices.Data();
    for (int32_t i = 0; i < 3 * triangleCount; i++)
        vertices[indices[i]].remaining++;
    // first is the end of the vertex's list while placing and its start after.
    int32_t end = 0;
    for (int32_t v = 0; v < vertexCount; v++) {
        end += vertices[v].remaining;
        vertices[v].first = end;
    }
    w.triangles.Resize(3 * triangleCount);
    int32_t* triangles = w.triangles.Data();
    for (int32_t i = 3 * triangleCount - 1; i >= 0; i--)
        triangles[--vertices[indices[i]].first] = i / 3;
    w.records.Resize(triangleCount);
    TriangleRecord* records = w.records.Data();
    for (int32_t t = 0; t < triangleCount; t++)
        records[t] = { { indices[3 * t], indices[3 * t + 1], indices[3 * t + 2] }, kUntouched };
    w.startScore.ResizeFill(triangleCount, 0.0f);
    float* startScore = w.startScore.Data();
    for (int32_t v = 0; v < vertexCount; v++) {
        VertexRecord& vertex = vertices[v];
        vertex.score = VertexScore(vertex.remaining, -1);
        for (int32_t k = vertex.first; k < vertex.first + vertex.remaining; k++)
            startScore[triangles[k]] += vertex.score;
    }
    SortByScore(startScore, triangleCount, w.untouched);
    w.heap.records = records;
    w.heap.items.Reserve(triangleCount);
}

// Adds change to t's score: an untouched triangle joins the heap with its
// starting score plus the change, a touched one moves to its place.
void AddToScore(Walk& w, int32_t t, float change)
{
    int32_t slot = w.records[t].slot;
    if (slot == kEmitted)
        return;
    if (slot == kUntouched) {
        w.heap.Push(MakeKey(w.startScore[t] + change, t));
        return;
    }
    w.heap.Change(slot, MakeKey(ScoreOf(w.heap.items[slot]) + change, t));
}

// Takes the least (score, triangle) of the touched and the untouched.
int32_t TakeNext(Walk& w)
{
    int32_t count = w.untouched.Count();
    while (w.cursor < count && w.records[TriangleOf(w.untouched[w.cursor])].slot != kUntouched)
        w.cursor++;
    if (w.cursor < count) {
        int32_t t = TriangleOf(w.untouched[w.cursor]);
        if (w.heap.items.Count() == 0 || w.untouched[w.cursor] < w.heap.items[0]) {
            w.records[t].slot = kEmitted;
            w.cursor++;
            return t;
        }
    }
    return w.heap.Pop();
}

// Takes the emitted triangle t off the list of its vertex v (the first
// occurrence; the last entry fills the gap).
void RemoveTriangle(Walk& w, int32_t v, int32_t t)
{
    VertexRecord& vertex = w.vertices[v];
    int32_t* list = w.triangles.Data() + vertex.first;
    for (int32_t k = 0; k < vertex.remaining; k++)
        if (list[k] == t) {
            list[k] = list[vertex.remaining - 1];
            vertex.remaining--;
            return;
        }
}

// Rescores a corner of the emitted triangle from its triangles left, passing
// the change on to those triangles and moving each to its place among the
// candidates at once, so they are never out of order. The emitted corners
// are the cache's most recent entries (positions 0-2, which score alike),
// and no other vertex is ever rescored: a vertex that the cache moves back
// or drops keeps the score it had, so the walk needs no list of the cache.
void RescoreVertex(Walk& w, int32_t v)
{
    VertexRecord& vertex = w.vertices[v];
    float old = vertex.score;
    float now = VertexScore(vertex.remaining, 0);
    vertex.score = now;
    const int32_t* list = w.triangles.Data() + vertex.first;
    for (int32_t k = 0; k < vertex.remaining; k++)
        AddToScore(w, list[k], now - old);
}

int32_t RemoveDegenerate(Array<int32_t>& out)
{
    int32_t kept = 0, removed = 0;
    for (int32_t i = 0; i + 2 < out.Count(); i += 3) {
        int32_t a = out[i], b = out[i + 1], c = out[i + 2];
        if (a == b || a == c || b == c) {
            removed++;
            continue;
        }
        out[kept++] = a;
        out[kept++] = b;
        out[kept++] = c;
    }
    out.Resize(kept);
    return removed;
}

} // namespace

int32_t OrderTrianglesForVertexCache(const int32_t* indices, int32_t indexCount, int32_t vertexCount,
                                     Array<int32_t>& out)
{
    out.Resize(0);
    if (indexCount < 0 || indexCount % 3 != 0 || vertexCount < 0)
        return -1;
    for (int32_t i = 0; i < indexCount; i++)
        if (indices[i] < 0 || indices[i] >= vertexCount)
            return -1;
    int32_t triangleCount = indexCount / 3;
    Walk w;
    BuildAdjacency(w, indices, triangleCount, vertexCount);
    out.Resize(indexCount);
    int32_t* written = out.Data();
    for (int32_t step = 0; step < triangleCount; step++) {
        int32_t t = TakeNext(w);
        const int32_t* corners = w.records[t].corner;
        for (int k = 0; k < 3; k++)
            *written++ = corners[k];
        // A corner listed twice takes t off its list once per use.
        for (int k = 0; k < 3; k++)
            RemoveTriangle(w, corners[k], t);
        // Only the emitted triangle's vertices are rescored, which keeps
        // every step to the emitted triangle's neighbourhood.
        for (int k = 0; k < 3; k++)
            RescoreVertex(w, corners[k]);
    }
    return RemoveDegenerate(out);
}

} // namespace Geom
