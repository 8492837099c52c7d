// Forsyth-style vertex cache ordering; see VertexCacheOrder.h.
#include "Geom/VertexCacheOrder.h"

#include <cmath>

namespace Geom {

namespace {

// The triangles not yet emitted, in a 4-ary min-heap keyed by their current
// score, each held once (with its key, so that a sift reads no other array)
// and moved in place when its score changes. Equal scores go to the earlier
// triangle: on regular meshes, where ties are common, that keeps the walk
// sweeping in one direction and misses markedly less than an arbitrary
// choice. Keys are distinct, so the triangle taken is the least
// (score, triangle) whatever the heap's layout.
struct HeapEntry {
    float score;
    int32_t triangle;
};

bool Before(const HeapEntry& a, const HeapEntry& b)
{
    return a.score < b.score || (a.score == b.score && a.triangle < b.triangle);
}

struct TriangleHeap {
    static constexpr int32_t kArity = 4; // the parent of slot i is (i - 1) / 4
    Array<HeapEntry> items;
    Array<int32_t> slot; // per triangle, its slot; -1 once taken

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

    void Build(int32_t triangleCount, const float* scores)
    {
        items.Resize(triangleCount);
        slot.Resize(triangleCount);
        for (int32_t t = 0; t < triangleCount; t++)
            Place(t, { scores[t], t });
        for (int32_t i = (triangleCount - 2) / kArity; i >= 0 && triangleCount > 1; i--)
            SiftDown(i, items[i]);
    }

    // Adds change to t's score and moves t to its place.
    void AddToScore(int32_t t, float change)
    {
        int32_t i = slot[t];
        if (i < 0)
            return;
        HeapEntry entry = { items[i].score + change, t };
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
        slot[top] = -1;
        if (items.Count() > 0)
            SiftDown(0, last);
        return top;
    }
};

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
    Array<float> triangleScore; // the starting scores; the heap keeps them after
    int32_t cache[kVertexCacheSize]; // most recent first
    int32_t cacheCount = 0;
    TriangleHeap heap;
};

void BuildAdjacency(Walk& w, const int32_t* indices, int32_t triangleCount, int32_t vertexCount)
{
    w.first.ResizeFill(vertexCount + 1, 0);
    w.remaining.ResizeFill(vertexCount, 0);
    for (int32_t i = 0; i < 3 * triangleCount; i++)
        w.remaining[indices[i]]++;
    for (int32_t v = 0; v < vertexCount; v++)
        w.first[v + 1] = w.first[v] + w.remaining[v];
    w.triangles.Resize(3 * triangleCount);
    Array<int32_t> fill;
    fill.ResizeFill(vertexCount, 0);
    for (int32_t i = 0; i < 3 * triangleCount; i++) {
        int32_t v = indices[i];
        w.triangles[w.first[v] + fill[v]++] = i / 3;
    }
    w.cachePosition.ResizeFill(vertexCount, -1);
    w.vertexScore.ResizeFill(vertexCount, -1.0f);
    w.triangleScore.ResizeFill(triangleCount, 0.0f);
    for (int32_t v = 0; v < vertexCount; v++) {
        w.vertexScore[v] = VertexScore(w.remaining[v], -1);
        for (int32_t k = 0; k < w.remaining[v]; k++)
            w.triangleScore[w.triangles[w.first[v] + k]] += w.vertexScore[v];
    }
    w.heap.Build(triangleCount, w.triangleScore.Data());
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
// to its place in the heap at once, so the heap is never out of order.
void RescoreVertex(Walk& w, int32_t v)
{
    float old = w.vertexScore[v];
    float now = VertexScore(w.remaining[v], w.cachePosition[v]);
    w.vertexScore[v] = now;
    const int32_t* list = &w.triangles[w.first[v]];
    for (int32_t k = 0; k < w.remaining[v]; k++)
        w.heap.AddToScore(list[k], now - old);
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
    while (w.heap.items.Count() > 0) {
        int32_t t = w.heap.Pop();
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
