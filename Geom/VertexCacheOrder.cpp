// Forsyth-style vertex cache ordering; see VertexCacheOrder.h.
#include "Geom/VertexCacheOrder.h"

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
struct HeapEntry {
    float score;
    int32_t triangle;
};

bool Before(const HeapEntry& a, const HeapEntry& b)
{
    return a.score < b.score || (a.score == b.score && a.triangle < b.triangle);
}

// Per triangle: its slot in the heap, or one of these.
constexpr int32_t kUntouched = -1;
constexpr int32_t kEmitted = -2;

struct TriangleHeap {
    static constexpr int32_t kArity = 4; // the parent of slot i is (i - 1) / 4
    Array<HeapEntry> items;
    int32_t* slot = nullptr; // per triangle (the walk's state array)

    void Place(int32_t i, const HeapEntry& entry)
    {
        items[i] = entry;
        slot[entry.triangle] = i;
    }

    void SiftUp(int32_t i, HeapEntry entry)
    {
        while (i > 0) {
            int32_t parent = (i - 1) / kArity;
            if (!Before(entry, items[parent]))
                break;
            Place(i, items[parent]);
            i = parent;
        }
        Place(i, entry);
    }

    void SiftDown(int32_t i, HeapEntry entry)
    {
        int32_t count = items.Count();
        for (;;) {
            int32_t first = kArity * i + 1;
            if (first >= count)
                break;
            int32_t end = first + kArity < count ? first + kArity : count;
            int32_t best = first;
            for (int32_t c = first + 1; c < end; c++)
                if (Before(items[c], items[best]))
                    best = c;
            if (!Before(items[best], entry))
                break;
            Place(i, items[best]);
            i = best;
        }
        Place(i, entry);
    }

    // The storage was reserved for every triangle, so this never allocates.
    void Push(const HeapEntry& entry)
    {
        items.Add(entry);
        SiftUp(items.Count() - 1, entry);
    }

    void Change(int32_t i, const HeapEntry& entry)
    {
        if (i > 0 && Before(entry, items[(i - 1) / kArity]))
            SiftUp(i, entry);
        else
            SiftDown(i, entry);
    }

    int32_t Pop()
    {
        int32_t top = items[0].triangle;
        HeapEntry last = items[items.Count() - 1];
        items.Resize(items.Count() - 1);
        slot[top] = kEmitted;
        if (items.Count() > 0)
            SiftDown(0, last);
        return top;
    }
};

// A float's bits turned so that unsigned order is the numbers' order (the
// two zeros made one first, as the comparison treats them).
uint32_t OrderedBits(float value)
{
    value += 0.0f;
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

// The triangles in ascending (score, triangle) order: a stable radix sort on
// the scores' ordered bits, 11 bits a pass, starting from ascending
// triangles; a pass in which every key has the same digit is skipped.
void SortByScore(const float* scores, int32_t count, Array<int32_t>& sorted)
{
    constexpr int32_t kDigitBits = 11;
    constexpr int32_t kBuckets = 1 << kDigitBits;
    Array<uint64_t> first, second;
    first.Resize(count);
    second.Resize(count);
    uint64_t* keys = first.Data();
    uint64_t* spare = second.Data();
    for (int32_t t = 0; t < count; t++)
        keys[t] = uint64_t(OrderedBits(scores[t])) << 32 | uint32_t(t);
    Array<int32_t> offsets;
    offsets.Resize(kBuckets);
    for (int32_t shift = 32; shift < 64; shift += kDigitBits) {
        std::memset(offsets.Data(), 0, sizeof(int32_t) * size_t(kBuckets));
        for (int32_t i = 0; i < count; i++)
            offsets[int32_t(keys[i] >> shift) & (kBuckets - 1)]++;
        if (count == 0 || offsets[int32_t(keys[0] >> shift) & (kBuckets - 1)] == count)
            continue;
        int32_t sum = 0;
        for (int32_t b = 0; b < kBuckets; b++) {
            int32_t n = offsets[b];
            offsets[b] = sum;
            sum += n;
        }
        for (int32_t i = 0; i < count; i++)
            spare[offsets[int32_t(keys[i] >> shift) & (kBuckets - 1)]++] = keys[i];
        uint64_t* sortedKeys = spare;
        spare = keys;
        keys = sortedKeys;
    }
    sorted.Resize(count);
    for (int32_t i = 0; i < count; i++)
        sorted[i] = int32_t(uint32_t(keys[i]));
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

struct Walk {
    // Triangles of vertex v: triangles[first[v] .. first[v] + remaining[v]).
    Array<int32_t> first;
    Array<int32_t> remaining;
    Array<int32_t> triangles;
    Array<int32_t> cachePosition;
    Array<float> vertexScore;
    Array<float> startScore;  // per triangle, until it is touched
    Array<int32_t> state;     // per triangle: heap slot, kUntouched or kEmitted
    Array<int32_t> untouched; // by (start score, triangle)
    int32_t cursor = 0;       // untouched[..cursor) are touched or emitted
    int32_t cache[kVertexCacheSize]; // most recent first
    int32_t cacheCount = 0;
    TriangleHeap heap;
};

// Vertex lists in two passes over the corners (count, then place), the
// starting scores and their sorted order.
void BuildAdjacency(Walk& w, const int32_t* indices, int32_t triangleCount, int32_t vertexCount)
{
    w.first.ResizeFill(vertexCount + 1, 0);
    w.remaining.ResizeFill(vertexCount, 0);
    int32_t* remaining = w.remaining.Data();
    int32_t* first = w.first.Data();
    for (int32_t i = 0; i < 3 * triangleCount; i++)
        remaining[indices[i]]++;
    for (int32_t v = 0; v < vertexCount; v++)
        first[v + 1] = first[v] + remaining[v];
    w.triangles.Resize(3 * triangleCount);
    int32_t* triangles = w.triangles.Data();
    // Shifted up one place while placing: first[v + 1] walks through v's
    // list and ends at its end, which is where v + 1's list starts.
    for (int32_t v = vertexCount; v > 0; v--)
        first[v] = first[v - 1];
    for (int32_t i = 0; i < 3 * triangleCount; i++)
        triangles[first[indices[i] + 1]++] = i / 3;
    first[0] = 0;
    w.cachePosition.ResizeFill(vertexCount, -1);
    w.vertexScore.ResizeFill(vertexCount, -1.0f);
    w.startScore.ResizeFill(triangleCount, 0.0f);
    float* startScore = w.startScore.Data();
    for (int32_t v = 0; v < vertexCount; v++) {
        float score = VertexScore(remaining[v], -1);
        w.vertexScore[v] = score;
        for (int32_t k = first[v]; k < first[v + 1]; k++)
            startScore[triangles[k]] += score;
    }
    SortByScore(startScore, triangleCount, w.untouched);
    w.state.ResizeFill(triangleCount, kUntouched);
    w.heap.slot = w.state.Data();
    w.heap.items.Reserve(triangleCount);
}

// Adds change to t's score: an untouched triangle joins the heap with its
// starting score plus the change, a touched one moves to its place.
void AddToScore(Walk& w, int32_t t, float change)
{
    int32_t slot = w.state[t];
    if (slot == kEmitted)
        return;
    if (slot == kUntouched) {
        w.heap.Push({ w.startScore[t] + change, t });
        return;
    }
    w.heap.Change(slot, { w.heap.items[slot].score + change, t });
}

// Takes the least (score, triangle) of the touched and the untouched.
int32_t TakeNext(Walk& w)
{
    int32_t count = w.untouched.Count();
    while (w.cursor < count && w.state[w.untouched[w.cursor]] != kUntouched)
        w.cursor++;
    if (w.cursor < count) {
        int32_t t = w.untouched[w.cursor];
        if (w.heap.items.Count() == 0 || Before({ w.startScore[t], t }, w.heap.items[0])) {
            w.state[t] = kEmitted;
            w.cursor++;
            return t;
        }
    }
    return w.heap.Pop();
}

// Moves the corners to the front of the cache as if one after the other
// (the last corner ends first; a corner listed twice counts once), the other
// entries following in their order; a vertex pushed past the end leaves the
// cache with position -1 but keeps its score until one of its own triangles
// is emitted.
void TouchCache(Walk& w, const int32_t* corners)
{
    int32_t next[kVertexCacheSize + 3];
    int32_t count = 0;
    for (int k = 2; k >= 0; k--) {
        int32_t v = corners[k];
        bool listed = false;
        for (int32_t i = 0; i < count; i++)
            listed = listed || next[i] == v;
        if (!listed)
            next[count++] = v;
    }
    for (int32_t i = 0; i < w.cacheCount; i++) {
        int32_t v = w.cache[i];
        if (v != corners[0] && v != corners[1] && v != corners[2])
            next[count++] = v;
    }
    for (int32_t i = 0; i < count; i++)
        w.cachePosition[next[i]] = i < kVertexCacheSize ? i : -1;
    w.cacheCount = count < kVertexCacheSize ? count : kVertexCacheSize;
    for (int32_t i = 0; i < w.cacheCount; i++)
        w.cache[i] = next[i];
}

// Takes the emitted triangle t off the list of its vertex v (the first
// occurrence; the last entry fills the gap).
void RemoveTriangle(Walk& w, int32_t v, int32_t t)
{
    int32_t* list = &w.triangles[w.first[v]];
    for (int32_t k = 0; k < w.remaining[v]; k++)
        if (list[k] == t) {
            list[k] = list[w.remaining[v] - 1];
            w.remaining[v]--;
            return;
        }
}

// Rescores a vertex of the emitted triangle from its cache position and
// triangles left, passing the change on to those triangles and moving each
// to its place among the candidates at once, so they are never out of order.
void RescoreVertex(Walk& w, int32_t v)
{
    float old = w.vertexScore[v];
    float now = VertexScore(w.remaining[v], w.cachePosition[v]);
    w.vertexScore[v] = now;
    const int32_t* list = &w.triangles[w.first[v]];
    for (int32_t k = 0; k < w.remaining[v]; k++)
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
    out.Reserve(indexCount);
    for (int32_t step = 0; step < triangleCount; step++) {
        int32_t t = TakeNext(w);
        const int32_t* corners = indices + 3 * t;
        for (int k = 0; k < 3; k++)
            out.Add(corners[k]);
        // A corner listed twice takes t off its list once per use.
        for (int k = 0; k < 3; k++)
            RemoveTriangle(w, corners[k], t);
        TouchCache(w, corners);
        // Only the emitted triangle's vertices are rescored: cached vertices
        // that merely moved back keep their scores, which keeps every step
        // to the emitted triangle's neighbourhood.
        for (int k = 0; k < 3; k++)
            RescoreVertex(w, corners[k]);
    }
    return RemoveDegenerate(out);
}

} // namespace Geom
