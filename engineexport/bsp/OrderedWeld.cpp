// The grid's weld of a point in a list depends only on the points offered
// before it that lie within the weld radius, or are equal to it. A point
// with no point of other bits anywhere in the list that near ("alone")
// therefore keeps its coordinates: the grid either stores it or finds its
// own copy. And no other point ever welds onto it or its copies: a point
// of other bits is too far, and a point of the same bits is alone too. So
// only the crowded points need a weld, still in list order, and the others
// are left as they are. Which points are crowded is found in parallel:
// every point goes into the bucket of its cell, and also into those of the
// neighbouring cells it lies close to, so that any two points near each
// other share a bucket, and the points of a bucket are compared. A bucket
// whose points lie in no other bucket holds every point near any of them,
// so its crowded points weld among themselves, in list order, as in the
// one grid; the crowded points of the other buckets weld through one grid
// after that.
#include "engineexport/bsp/OrderedWeld.h"

#include "Geom/PointGrid.h"
#include "engineexport/bsp/BspParallel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

using Geom::Vec3;

namespace {

struct BucketEntry {
    uint64_t key;
    int32_t index;
};

// A point of a bucket, ordered by x and then by its bits, so that equal
// points (bit for bit) lie next to each other.
struct BucketPoint {
    double x;
    uint32_t bits[3];
    int32_t index;
};

bool SameBits(const Vec3& a, const Vec3& b)
{
    return std::memcmp(&a, &b, sizeof(Vec3)) == 0;
}

uint64_t BucketKey(int64_t x, int64_t y, int64_t z)
{
    uint64_t h = uint64_t(x) * 0x9E3779B97F4A7C15ull ^ uint64_t(y) * 0xC2B2AE3D27D4EB4Full ^
                 uint64_t(z) * 0x165667B19E3779F9ull;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return h;
}

class Buckets {
public:
    static constexpr int32_t kMaxKeys = 9;
    static constexpr double kPlaced = 2147483648.0;
    static constexpr uint64_t kFarKey = 0x5EEDF00DFA2BAC4Eull;

    Buckets(float cellSize, float weldRadius)
    {
        // Two points the grid welds differ by at most the radius (and a
        // little rounding) on each axis; four radii leave ample room.
        reach = 4.0 * double(weldRadius);
        size = std::max(double(cellSize), 16.0 * double(weldRadius));
        if (!(size > 0))
            size = 1.0;
    }

    // The bucket keys of p: its own cell's, then those of the neighbouring
    // cells within reach. Cells are only placed exactly up to some distance
    // from the origin: points beyond (and those close to that bound) go to
    // one bucket of their own. A point with a non-finite coordinate is at no
    // finite distance from any point and has no keys.
    int32_t Keys(const Vec3& p, uint64_t keys[kMaxKeys]) const
    {
        if (!(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)))
            return 0;
        int64_t lists[3][2];
        int32_t counts[3];
        bool far = false, nearFar = false;
        for (int axis = 0; axis < 3; axis++) {
            // Cells are offset by half a cell, so that whole-number points
            // lie in the middle of theirs.
            double u = double(p[axis]) / size + 0.5;
            far |= !(std::fabs(u) < kPlaced);
            nearFar |= !(std::fabs(u) < kPlaced - 2.0);
            double cell = std::floor(u);
            double low = (u - cell) * size, high = (cell + 1.0 - u) * size;
            int32_t n = 0;
            lists[axis][n++] = far ? 0 : int64_t(cell);
            if (low <= reach)
                lists[axis][n++] = far ? 0 : int64_t(cell) - 1;
            else if (high <= reach)
                lists[axis][n++] = far ? 0 : int64_t(cell) + 1;
            counts[axis] = n;
        }
        int32_t count = 0;
        if (far) {
            keys[count++] = kFarKey;
            return count;
        }
        for (int32_t i = 0; i < counts[0]; i++)
            for (int32_t j = 0; j < counts[1]; j++)
                for (int32_t k = 0; k < counts[2]; k++)
                    keys[count++] = BucketKey(lists[0][i], lists[1][j], lists[2][k]);
        if (nearFar)
            keys[count++] = kFarKey;
        return count;
    }

    bool Near(const BucketPoint& a, const BucketPoint& b, const Array<Vec3>& points) const
    {
        const Vec3& p = points[a.index];
        const Vec3& q = points[b.index];
        return std::fabs(double(p.x) - double(q.x)) <= reach && std::fabs(double(p.y) - double(q.y)) <= reach &&
               std::fabs(double(p.z) - double(q.z)) <= reach;
    }

    double reach;
    double size;
};

void MarkCrowded(Array<uint8_t>& crowded, int32_t index)
{
    std::atomic_ref<uint8_t>(crowded[index]).store(1, std::memory_order_relaxed);
}

// Marks the points of one bucket that have a point of other bits near.
void CompareBucket(const Array<Vec3>& points, const Buckets& buckets, const BucketEntry* begin,
                   const BucketEntry* end, std::vector<BucketPoint>& sorted, std::vector<int32_t>& runs,
                   Array<uint8_t>& crowded)
{
    const Vec3& first = points[begin->index];
    bool same = true;
    for (const BucketEntry* e = begin + 1; e < end && same; e++)
        same = SameBits(points[e->index], first);
    if (same)
        return;
    sorted.clear();
    for (const BucketEntry* e = begin; e < end; e++) {
        BucketPoint b;
        b.x = double(points[e->index].x);
        std::memcpy(b.bits, &points[e->index], sizeof b.bits);
        b.index = e->index;
        sorted.push_back(b);
    }
    std::sort(sorted.begin(), sorted.end(), [](const BucketPoint& a, const BucketPoint& b) {
        if (a.x != b.x)
            return a.x < b.x;
        return std::memcmp(a.bits, b.bits, sizeof a.bits) < 0;
    });
    // Runs of equal points, compared run with run.
    runs.clear();
    for (size_t i = 0; i < sorted.size(); i++)
        if (i == 0 || std::memcmp(sorted[i].bits, sorted[i - 1].bits, sizeof sorted[i].bits) != 0)
            runs.push_back(int32_t(i));
    runs.push_back(int32_t(sorted.size()));
    auto markRun = [&](size_t run) {
        for (int32_t i = runs[run]; i < runs[run + 1]; i++)
            MarkCrowded(crowded, sorted[size_t(i)].index);
    };
    const size_t runCount = runs.size() - 1;
    for (size_t r = 0; r < runCount; r++) {
        const BucketPoint& a = sorted[size_t(runs[r])];
        for (size_t s = r + 1; s < runCount; s++) {
            const BucketPoint& b = sorted[size_t(runs[s])];
            if (b.x - a.x > buckets.reach)
                break;
            if (buckets.Near(a, b, points)) {
                markRun(r);
                markRun(s);
            }
        }
    }
}

} // namespace

bool ListWeld::WeldOrInsert(Vec3& point)
{
    if (grid)
        return grid->WeldOrInsert(point);
    const bool finite = std::isfinite(point.x) && std::isfinite(point.y) && std::isfinite(point.z);
    if (!finite) {
        stored.Add(point);
        return true;
    }
    const float radiusSquared = radius * radius;
    const double reach = 2.0 * double(radius);
    const double x = double(point.x);
    const XKey* begin = byX.Data();
    const XKey* end = begin + byX.Count();
    const XKey* first =
        std::lower_bound(begin, end, x - reach, [](const XKey& k, double v) { return double(k.x) < v; });
    int32_t nearest = -1;
    float best = Geom::kHuge;
    bool tie = false;
    for (const XKey* k = first; k < end && double(k->x) <= x + reach; k++) {
        const Vec3& s = stored[k->index];
        // Stored points lie more than the radius apart: an equal one is the
        // only one at distance zero.
        if (s.x == point.x && s.y == point.y && s.z == point.z) {
            nearest = k->index;
            tie = false;
            break;
        }
        float dx = s.x - point.x, dy = s.y - point.y, dz = s.z - point.z;
        float d2 = dx * dx + dy * dy + dz * dz;
        if (d2 <= radiusSquared && d2 < best) {
            best = d2;
            nearest = k->index;
            tie = false;
        } else if (d2 <= radiusSquared && d2 == best) {
            tie = true;
        }
    }
    if (tie) {
        grid = OwnPtr<Geom::PointGrid>(new Geom::PointGrid(cellSize, radius));
        for (Vec3 s : stored)
            grid->WeldOrInsert(s);
        return grid->WeldOrInsert(point);
    }
    if (nearest >= 0) {
        point = stored[nearest];
        return false;
    }
    int32_t at =
        int32_t(std::upper_bound(begin, end, point.x, [](float v, const XKey& k) { return v < k.x; }) - begin);
    byX.Add(XKey{ point.x, stored.Count() });
    std::move_backward(byX.Data() + at, byX.Data() + byX.Count() - 1, byX.Data() + byX.Count());
    byX[at] = XKey{ point.x, stored.Count() };
    stored.Add(point);
    return true;
}

void WeldInOrder(Array<Vec3>& points, float cellSize, float weldRadius)
{
    const int32_t count = points.Count();
    // 1: crowded, welded through the one grid at the end; 0: alone, or
    // welded within its bucket.
    Array<uint8_t> crowded;
    crowded.ResizeFill(count, 0);
    // Whether the point lies in more than one bucket.
    Array<uint8_t> shared;
    shared.ResizeFill(count, 0);
    const Buckets buckets(cellSize, weldRadius);

    // The entries of each bucket go to one shard; the shards are sorted and
    // compared in parallel. Chunks of points count their entries per shard
    // first, so that every chunk writes its entries straight to their place.
    const int32_t kShardBits = 8;
    const int32_t shards = 1 << kShardBits;
    const int32_t chunkSize = 1 << 15;
    const int32_t chunks = (count + chunkSize - 1) / chunkSize;
    std::vector<int64_t> counts(size_t(chunks) * size_t(shards), 0);
    BspParallelFor(chunks, [&](int32_t chunk) {
        int64_t* own = &counts[size_t(chunk) * size_t(shards)];
        uint64_t keys[Buckets::kMaxKeys];
        for (int32_t i = chunk * chunkSize, end = std::min(count, i + chunkSize); i < end; i++) {
            int32_t n = buckets.Keys(points[i], keys);
            crowded[i] = n == 0;
            shared[i] = n > 1;
            for (int32_t k = 0; k < n; k++)
                own[keys[k] >> (64 - kShardBits)]++;
        }
    });
    // Shard s's entries: chunk after chunk, from shardStart[s].
    std::vector<int64_t> offsets(counts.size());
    std::vector<int64_t> shardStart(size_t(shards) + 1, 0);
    int64_t total = 0;
    for (int32_t s = 0; s < shards; s++) {
        shardStart[size_t(s)] = total;
        for (int32_t c = 0; c < chunks; c++) {
            offsets[size_t(c) * size_t(shards) + size_t(s)] = total;
            total += counts[size_t(c) * size_t(shards) + size_t(s)];
        }
    }
    shardStart[size_t(shards)] = total;
    std::vector<BucketEntry> entries(static_cast<size_t>(total));
    BspParallelFor(chunks, [&](int32_t chunk) {
        int64_t* next = &offsets[size_t(chunk) * size_t(shards)];
        uint64_t keys[Buckets::kMaxKeys];
        for (int32_t i = chunk * chunkSize, end = std::min(count, i + chunkSize); i < end; i++) {
            int32_t n = buckets.Keys(points[i], keys);
            for (int32_t k = 0; k < n; k++)
                entries[size_t(next[keys[k] >> (64 - kShardBits)]++)] = BucketEntry{ keys[k], i };
        }
    });
    BspParallelFor(shards, [&](int32_t s) {
        BucketEntry* begin = entries.data() + shardStart[size_t(s)];
        BucketEntry* end = entries.data() + shardStart[size_t(s) + 1];
        std::sort(begin, end, [](const BucketEntry& a, const BucketEntry& b) {
            return a.key != b.key ? a.key < b.key : a.index < b.index;
        });
        std::vector<BucketPoint> sorted;
        std::vector<int32_t> runs;
        Array<Vec3> stored;
        Array<ListWeld::XKey> byX;
        for (BucketEntry* e = begin; e < end;) {
            BucketEntry* group = e;
            bool closed = true;
            while (e < end && e->key == group->key) {
                closed &= !shared[e->index];
                e++;
            }
            if (e - group < 2)
                continue;
            CompareBucket(points, buckets, group, e, sorted, runs, crowded);
            if (!closed)
                continue;
            // Only this bucket marks or reads its points, in list order.
            ListWeld weld(stored, byX, cellSize, weldRadius);
            for (BucketEntry* g = group; g < e; g++) {
                if (!crowded[g->index])
                    continue;
                weld.WeldOrInsert(points[g->index]);
                crowded[g->index] = 0;
            }
        }
    });
    std::vector<BucketEntry>().swap(entries);

    Geom::PointGrid grid(cellSize, weldRadius);
    for (int32_t i = 0; i < count; i++)
        if (crowded[i])
            grid.WeldOrInsert(points[i]);
}
