// Forsyth-style vertex cache ordering; see VertexCacheOrder.h.
#include "Geom/VertexCacheOrder.h"

#include <cmath>

namespace Geom {

namespace {

struct HeapEntry {
    float score;
    int32_t triangle;
};

// Equal scores go to the earlier triangle: on regular meshes, where ties
// are common, that keeps the walk sweeping in one direction and misses
// markedly less than an arbitrary choice.
bool Before(const HeapEntry& a, const HeapEntry& b)
{
    return a.score < b.score || (a.score == b.score && a.triangle < b.triangle);
}

// Min-heap over an Array: the parent of slot i is ((i + 1) >> 1) - 1.
void HeapPush(Array<HeapEntry>& heap, HeapEntry entry)
{
    int32_t i = heap.Add(entry);
    while (i > 0) {
        int32_t parent = ((i + 1) >> 1) - 1;
        if (!Before(heap[i], heap[parent]))
            break;
        std::swap(heap[i], heap[parent]);
        i = parent;
    }
}

HeapEntry HeapPop(Array<HeapEntry>& heap)
{
    HeapEntry top = heap[0];
    heap[0] = heap[heap.Count() - 1];
    heap.Resize(heap.Count() - 1);
    int32_t count = heap.Count();
    int32_t i = 0;
    for (;;) {
        int32_t left = 2 * i + 1, right = left + 1, smallest = i;
        if (left < count && Before(heap[left], heap[smallest]))
            smallest = left;
        if (right < count && Before(heap[right], heap[smallest]))
            smallest = right;
        if (smallest == i)
            break;
        std::swap(heap[i], heap[smallest]);
        i = smallest;
    }
    return top;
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
    Array<float> triangleScore;
    Array<uint8_t> emitted;
    Array<int32_t> cache;   // most recent first
    Array<HeapEntry> heap;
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
    w.emitted.ResizeFill(triangleCount, 0);
    for (int32_t v = 0; v < vertexCount; v++) {
        w.vertexScore[v] = VertexScore(w.remaining[v], -1);
        for (int32_t k = 0; k < w.remaining[v]; k++)
            w.triangleScore[w.triangles[w.first[v] + k]] += w.vertexScore[v];
    }
    for (int32_t t = 0; t < triangleCount; t++)
        HeapPush(w.heap, { w.triangleScore[t], t });
}

// Moves the corners to the front of the cache, one after the other,
// renumbering the cache positions after each; a vertex pushed past the end
// leaves the cache with position -1 but keeps its score until one of its
// own triangles is emitted.
void TouchCache(Walk& w, const int32_t* corners)
{
    for (int k = 0; k < 3; k++) {
        int32_t v = corners[k];
        for (int32_t i = 0; i < w.cache.Count(); i++)
            if (w.cache[i] == v) {
                w.cache.RemoveAt(i);
                break;
            }
        w.cache.Add(v);
        for (int32_t i = w.cache.Count() - 1; i > 0; i--)
            w.cache[i] = w.cache[i - 1];
        w.cache[0] = v;
        for (int32_t i = 0; i < w.cache.Count(); i++)
            w.cachePosition[w.cache[i]] = i < kVertexCacheSize ? i : -1;
        if (w.cache.Count() > kVertexCacheSize)
            w.cache.Resize(kVertexCacheSize);
    }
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
// triangles left, passing the change on to those triangles.
void RescoreVertex(Walk& w, int32_t v)
{
    float old = w.vertexScore[v];
    float now = VertexScore(w.remaining[v], w.cachePosition[v]);
    w.vertexScore[v] = now;
    const int32_t* list = &w.triangles[w.first[v]];
    for (int32_t k = 0; k < w.remaining[v]; k++)
        w.triangleScore[list[k]] += now - old;
}

// Pushes the vertex's unemitted triangles with their current scores; their
// older heap entries go stale and are skipped when they come out.
void PushTriangles(Walk& w, int32_t v)
{
    for (int32_t k = 0; k < w.remaining[v]; k++) {
        int32_t other = w.triangles[w.first[v] + k];
        if (!w.emitted[other])
            HeapPush(w.heap, { w.triangleScore[other], other });
    }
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
    while (w.heap.Count() > 0) {
        HeapEntry entry = HeapPop(w.heap);
        int32_t t = entry.triangle;
        if (w.emitted[t] || entry.score != w.triangleScore[t])
            continue;
        w.emitted[t] = 1;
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
        for (int k = 0; k < 3; k++)
            PushTriangles(w, corners[k]);
    }
    return RemoveDegenerate(out);
}

} // namespace Geom
