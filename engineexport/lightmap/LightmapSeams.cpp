// Seam fixing: two triangles that share an edge in the world but lie in
// different groups have their texels in different places of the atlas, and
// bilinear filtering shows the break. Inside the atlas stage, between the
// two dilation passes, this finds every such edge, places stitch points
// along it in both pages (three per texel of seam length), collects the
// texels the points read, joins texels that influence each other into
// independent groups and nudges their luma in steps of 1/256 until both
// sides of every seam match as well as they can without drifting far from
// the baked colours.
#include "engineexport/lightmap/LightmapBuilder.h"

#include "Core/Diag/Log.h"
#include "Core/Threads/ParallelFor.h"
#include "Image/Color.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kUnbounded = 1e307;
constexpr float kLumaStep = 1.0f / 256.0f;
// Texels at least this bright (squared length) keep their colour in
// ambient-occlusion bakes.
constexpr float kFrozenBrightness = 0.04724337f;

// A seam edge as both of its triangles find it: positions and triangles
// ordered low to high.
struct SeamEdgeKey {
    int32_t lowPosition;
    int32_t highPosition;
    int32_t lowTriangle;
    int32_t highTriangle;
};

// The edge numbers (corner e to corner e + 1) in the low and high triangle.
struct SeamEdgeSides {
    int32_t lowEdge;
    int32_t highEdge;
};

struct StitchPoint {
    int32_t pageA;
    int32_t pageB;
    Geom::Vec2 a;           // texel coordinates in page A, texel centres at integers
    Geom::Vec2 b;           // the same world point in page B
    Array<int32_t> texels;  // the stitch texels it reads
};

struct StitchTexel {
    int32_t page;
    int32_t x;
    int32_t y;
    Array<int32_t> points;  // the stitch points that read it, in point order
};

uint64_t TexelKey(int32_t page, int32_t x, int32_t y)
{
    return uint64_t(uint32_t(page)) << 42 | uint64_t(uint32_t(y)) << 21 | uint64_t(uint32_t(x));
}

Geom::Vec2 UvToTexel(const Geom::Vec2& uv, int32_t width, int32_t height)
{
    return { (uv.x - 0.5f / float(width)) * float(width), (uv.y - 0.5f / float(height)) * float(height) };
}

Geom::Vec3 HalfColour(const Image::HalfRgba& h)
{
    return Image::HalfRgbToVec3(&h.r);
}

} // namespace

template<>
struct HashKeyTraits<SeamEdgeKey> : HashKeyBytes<SeamEdgeKey> {};

double ColorDistanceGamma(const Geom::Vec3& a, const Geom::Vec3& b)
{
    double sum = 0;
    for (int32_t k = 0; k < 3; k++) {
        double d = std::pow(double(a[k]), 0.45454544) - std::pow(double(b[k]), 0.45454544);
        sum += d * d;
    }
    return sum;
}

namespace {

// The working state of one seam-fixing run.
class SeamFixer {
public:
    explicit SeamFixer(LightmapBuilder& builder) : b(builder) {}

    void Run();

private:
    void FindSeamEdges();
    void PlacePoints();
    void CollectTexels();
    void MapPointsToTexels();
    void BuildGroups();
    void FindClosedGroups();
    void RelaxSeamBasis(int32_t basis);
    bool RelaxStitchGroup(int32_t group, int32_t basis);
    double SeamCost(int32_t texel, int32_t basis, const Geom::Vec3& initial, const Geom::Vec3& candidate,
                    double bound) const;
    Image::HalfBitmap& Page(int32_t basis, int32_t page) const { return b.atlasSets[basis].pages[page].texels; }
    // Basis 2 (directions) is never changed; ambient-occlusion bakes change
    // only basis 0, the only one they fill.
    bool Relaxes(int32_t basis) const
    {
        return basis != 2 && (basis == 0 || b.settings.aoDistance <= 0) &&
               b.atlasSets[basis].pages.count == b.atlasSets[0].pages.count;
    }
    // Calls visit(texel index) for the texels of the point's 2 x 2 block on
    // one side that lie inside the page and are known.
    template<class Visit>
    void ForBlockTexels(int32_t page, const Geom::Vec2& at, Visit visit);

    LightmapBuilder& b;
    HashMap<SeamEdgeKey, SeamEdgeSides> edges;
    Array<StitchPoint> points;
    Array<StitchTexel> texels;
    HashMap<uint64_t, int32_t> texelIndex;
    Array<Array<int32_t>> groups;
    Array<int32_t> texelGroup;  // the group of every stitch texel
    // Per group: 1 when every texel its points' bilinear samples read is one
    // of its own, so that nothing but the group itself changes its costs.
    Array<uint8_t> closed;
    Array<Image::HalfRgba> initial[3];  // every stitch texel's colour before relaxing, per basis
};

void SeamFixer::Run()
{
    FindSeamEdges();
    Log::Printf("%d seam edges found", edges.Count());
    PlacePoints();
    Log::Printf("%d stitching points extracted", points.count);
    CollectTexels();
    Log::Printf("%d stitching texels extracted, mapping points to texels", texels.count);
    MapPointsToTexels();
    Log::Printf("building stitch texel groups");
    BuildGroups();
    FindClosedGroups();
    Log::Printf("%d texel groups found (%0.1lf%%)", groups.count,
                texels.count ? double(groups.count) * 100.0 / double(texels.count) : 0.0);
    Log::Printf("optimizing seams");
    for (int32_t basis = 0; basis < b.settings.basisCount; basis++) {
        if (!Relaxes(basis))
            continue;
        initial[basis].Resize(texels.count);
        for (int32_t i = 0; i < texels.count; i++) {
            const StitchTexel& t = texels[i];
            initial[basis][i] = Page(basis, t.page).Row(t.y)[t.x];
        }
    }
    // The bases relax at once: each reads and writes only its own pages.
    // Their log lines come first, in basis order.
    for (int32_t basis = 0; basis < b.settings.basisCount; basis++)
        if (Relaxes(basis))
            Log::Printf("Basis %d", basis);
    auto relax = [this](int32_t basis, int32_t) { RelaxSeamBasis(basis); };
    ParallelFor::Run(ParallelFor::IndexBody::FromLambda(relax), b.settings.basisCount, 1);
}

void SeamFixer::FindSeamEdges()
{
    for (int32_t i = 0; i < b.groups.count; i++) {
        const LightmapGroup& g = *b.groups[i];
        if (g.staticModel || g.link || g.patch >= 0 || (g.flags & kLmTriNoLightmap))
            continue;
        float cosine = LightmapSmoothingCosine(g.flags);
        for (int32_t t : g.triangles) {
            const LightmapTriangle& tri = b.triangles[t];
            for (int32_t e = 0; e < 3; e++) {
                int32_t from = tri.position[e], to = tri.position[(e + 1) % 3];
                int32_t n = b.FindNeighbourAcrossEdge(tri.object, from, to, t);
                if (n < 0)
                    continue;
                const LightmapTriangle& other = b.triangles[n];
                if (other.group < 0 || other.group == i || (b.groups[other.group]->flags & kLmTriNoLightmap))
                    continue;
                if (Geom::Dot(b.normals[tri.planeNormal], b.normals[other.planeNormal]) < cosine)
                    continue;
                // The neighbour must run the edge the other way (same winding).
                int32_t k = 0;
                while (k < 3 && !(other.position[k] == to && other.position[(k + 1) % 3] == from))
                    k++;
                if (k == 3)
                    continue;
                SeamEdgeKey key = { std::min(from, to), std::max(from, to), std::min(t, n), std::max(t, n) };
                int32_t before = edges.Count();
                int32_t entry = edges.FindOrAdd(key);
                if (edges.Count() != before)
                    edges.ValueAt(entry) = t < n ? SeamEdgeSides{ e, k } : SeamEdgeSides{ k, e };
            }
        }
    }
}

void SeamFixer::PlacePoints()
{
    for (int32_t i = 0; i < edges.Count(); i++) {
        const SeamEdgeKey& key = edges.KeyAt(i);
        const SeamEdgeSides& sides = edges.ValueAt(i);
        const LightmapTriangle& a = b.triangles[key.lowTriangle];
        const LightmapTriangle& c = b.triangles[key.highTriangle];
        int32_t pages = b.atlasSets[0].pages.count;
        if (a.page < 0 || c.page < 0 || a.page >= pages || c.page >= pages)
            continue;
        const Image::HalfBitmap& pageA = Page(0, a.page);
        const Image::HalfBitmap& pageB = Page(0, c.page);
        int32_t ea = sides.lowEdge, eb = sides.highEdge;
        Geom::Vec2 a0 = UvToTexel(a.lightmapUv[ea], pageA.width, pageA.height);
        Geom::Vec2 a1 = UvToTexel(a.lightmapUv[(ea + 1) % 3], pageA.width, pageA.height);
        // The high triangle's corners at the world positions of a0 and a1.
        Geom::Vec2 b1 = UvToTexel(c.lightmapUv[(eb + 1) % 3], pageB.width, pageB.height);
        Geom::Vec2 b0 = UvToTexel(c.lightmapUv[eb], pageB.width, pageB.height);
        long count = std::max(std::lround(3.0f * (a1 - a0).Length()), std::lround(3.0f * (b0 - b1).Length()));
        for (long j = 0; j < count; j++) {
            float f = j == 0 ? 0.0f : float(j) / float(count - 1);
            StitchPoint& p = points[points.Add(StitchPoint{})];
            p.pageA = a.page;
            p.pageB = c.page;
            p.a = a0 + (a1 - a0) * f;
            p.b = b1 + (b0 - b1) * f;
        }
    }
}

template<class Visit>
void SeamFixer::ForBlockTexels(int32_t page, const Geom::Vec2& at, Visit visit)
{
    const Image::HalfBitmap& bitmap = Page(0, page);
    int32_t x0 = int32_t(at.x), y0 = int32_t(at.y);
    for (int32_t dy = 0; dy < 2; dy++)
        for (int32_t dx = 0; dx < 2; dx++) {
            int32_t x = x0 + dx, y = y0 + dy;
            if (x >= 0 && y >= 0 && x < bitmap.width && y < bitmap.height)
                visit(page, x, y);
        }
}

void SeamFixer::CollectTexels()
{
    auto enter = [this](int32_t page, int32_t x, int32_t y) {
        int32_t before = texelIndex.Count();
        int32_t entry = texelIndex.FindOrAdd(TexelKey(page, x, y));
        if (texelIndex.Count() != before) {
            texelIndex.ValueAt(entry) = texels.count;
            StitchTexel& t = texels[texels.Add(StitchTexel{})];
            t.page = page;
            t.x = x;
            t.y = y;
        }
    };
    for (const StitchPoint& p : points) {
        ForBlockTexels(p.pageA, p.a, enter);
        ForBlockTexels(p.pageB, p.b, enter);
    }
}

// Every texel lists the points whose block on either side holds it, in
// point order and once each: the same lists a scan of all points per texel
// gives, built from the points' own blocks.
void SeamFixer::MapPointsToTexels()
{
    for (int32_t i = 0; i < points.count; i++) {
        auto add = [&](int32_t page, int32_t x, int32_t y) {
            Array<int32_t>& list = texels[*texelIndex.FindValue(TexelKey(page, x, y))].points;
            if (list.count == 0 || list[list.count - 1] != i)
                list.Add(i);
        };
        ForBlockTexels(points[i].pageA, points[i].a, add);
        ForBlockTexels(points[i].pageB, points[i].b, add);
    }
    for (int32_t t = 0; t < texels.count; t++)
        for (int32_t p : texels[t].points)
            points[p].texels.Add(t);
}

// Texels that share a point end in one group: every texel of a connected set
// takes the smallest texel index of the set as its label, and the labels are
// numbered in texel order.
void SeamFixer::BuildGroups()
{
    Array<int32_t> label;
    label.Resize(texels.count);
    for (int32_t t = 0; t < texels.count; t++)
        label[t] = t;
    auto root = [&label](int32_t t) {
        while (label[t] != t) {
            label[t] = label[label[t]];
            t = label[t];
        }
        return t;
    };
    for (const StitchPoint& p : points)
        for (int32_t t : p.texels) {
            int32_t r = root(t), s = root(p.texels[0]);
            if (r != s)
                label[std::max(r, s)] = std::min(r, s);
        }
    Array<int32_t> number;
    number.ResizeFill(texels.count, -1);
    texelGroup.Resize(texels.count);
    for (int32_t t = 0; t < texels.count; t++) {
        int32_t r = root(t);
        if (number[r] < 0) {
            number[r] = groups.count;
            groups.Add(Array<int32_t>());
        }
        groups[number[r]].Add(t);
        texelGroup[t] = number[r];
    }
}

// A bilinear sample at (x, y) reads the texels at trunc(x) + {0, 1} and
// trunc(y) + {0, 1} clamped to the page. While trunc(x) lies in
// [-1, width - 1] and trunc(y) in [-1, height - 1] the clamped texels are
// those of the point's 2 x 2 block inside the page, all stitch texels of the
// point's group; farther out (or at NaN) the clamp may reach texels of
// another group, and such a point opens its group.
void SeamFixer::FindClosedGroups()
{
    closed.ResizeFill(groups.count, 1);
    auto inside = [this](int32_t page, const Geom::Vec2& at) {
        const Image::HalfBitmap& bitmap = Page(0, page);
        return at.x > -2.0f && at.x < float(bitmap.width) && at.y > -2.0f && at.y < float(bitmap.height);
    };
    for (const StitchPoint& p : points)
        if (p.texels.count > 0 && !(inside(p.pageA, p.a) && inside(p.pageB, p.b)))
            closed[texelGroup[p.texels[0]]] = 0;
}

void SeamFixer::RelaxSeamBasis(int32_t basis)
{
    if (!Relaxes(basis))
        return;
    // Sweeps run until one changes no group. A closed group's costs depend
    // only on its own texels, so once a sweep leaves it unchanged every
    // later sweep would too: it drops out, and the sweeps visit only the
    // groups that may still move, with the same result.
    Array<int32_t> active;
    active.Resize(groups.count);
    for (int32_t g = 0; g < groups.count; g++)
        active[g] = g;
    Array<uint8_t> moved;
    while (active.count > 0) {
        moved.Resize(active.count);
        auto sweep = [this, basis, &active, &moved](int32_t k, int32_t) {
            moved[k] = RelaxStitchGroup(active[k], basis) ? 1 : 0;
        };
        ParallelFor::Run(ParallelFor::IndexBody::FromLambda(sweep), active.count, 1);
        bool any = false;
        int32_t kept = 0;
        for (int32_t k = 0; k < active.count; k++) {
            any = any || moved[k];
            if (moved[k] || !closed[active[k]])
                active[kept++] = active[k];
        }
        if (!any)
            break;
        active.Resize(kept);
    }
}

bool SeamFixer::RelaxStitchGroup(int32_t group, int32_t basis)
{
    bool moved = false;
    for (int32_t i : groups[group]) {
        const StitchTexel& t = texels[i];
        Image::HalfRgba& texel = Page(basis, t.page).Row(t.y)[t.x];
        Geom::Vec3 o = HalfColour(initial[basis][i]);
        Image::HalfRgba w = texel;
        double best = SeamCost(i, basis, o, HalfColour(w), kUnbounded);
        for (float step : { -kLumaStep, kLumaStep }) {
            Geom::Vec3 ycbcr = Image::HalfRgbToYCbCr(&w.r);
            if (step < 0 && !(ycbcr.x > 0))
                continue;
            ycbcr.x = std::max(ycbcr.x + step, 0.0f);
            Image::HalfRgba candidate = Image::YCbCrToHalfRgba(ycbcr);
            texel = candidate;
            double cost = SeamCost(i, basis, o, HalfColour(candidate), best);
            if (cost < best) {
                w = candidate;
                best = cost;
                moved = true;
            }
        }
        texel = w;
    }
    return moved;
}

double SeamFixer::SeamCost(int32_t texel, int32_t basis, const Geom::Vec3& initialColour,
                           const Geom::Vec3& candidate, double bound) const
{
    if (b.settings.aoDistance > 0 && Geom::Dot(initialColour, initialColour) >= kFrozenBrightness)
        return kUnbounded;
    double cost = ColorDistanceGamma(candidate, initialColour);
    for (int32_t i : texels[texel].points) {
        const StitchPoint& p = points[i];
        Geom::Vec3 a = HalfColour(Page(basis, p.pageA).SampleBilinear(p.a.x, p.a.y));
        Geom::Vec3 c = HalfColour(Page(basis, p.pageB).SampleBilinear(p.b.x, p.b.y));
        cost += ColorDistanceGamma(a, c);
        if (cost >= bound)
            return bound;
    }
    return cost;
}

} // namespace

void LightmapBuilder::FixSeams()
{
    if (!(settings.flags & kLightmapFixSeams))
        return;
    Log::Printf("LM: fix seams");
    progress.Invoke(0, 100, String::StringFromCStr("Fixing seams"));
    SeamFixer fixer(*this);
    fixer.Run();
}
