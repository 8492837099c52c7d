// Texel grids of the lightmap groups: orientation and size of each grid,
// 49 supersamples per texel mapped onto the group's triangles and stored as
// runs, coverage, emissive light, and the surface point under a sample.
#include "engineexport/lightmap/LightmapBuilder.h"

#include "Core/Containers/HashSet.h"
#include "Core/Containers/StableSort.h"
#include "Core/Diag/Log.h"
#include "Geom/Ray.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// Sub-texel sample offsets in texel units, listed in the Z-order of
// (1024 x, 1024 y), the order the bake visits them; entry 19 lies nearest
// the texel centre.
Geom::Vec2 sampleOffsets[LightmapBuilder::kSamplesPerTexel] = {
    { -0.82939f, -0.7665049f },     { -0.7274787f, -0.9996308f },  { -0.5934695f, -0.7971595f },
    { -0.8841468f, -0.528367f },    { -0.6430016f, -0.5053089f },  { -0.1906866f, -0.7757453f },
    { -0.3707466f, -0.5025795f },   { -0.7007215f, -0.2000214f },  { -0.3902525f, -0.2755076f },
    { -0.1645976f, -0.2572852f },   { -0.35668f, -0.02262682f },   { 0.2383332f, -0.9245484f },
    { 0.4159838f, -0.7643706f },    { 0.07676327f, -0.6095448f },  { 0.9900575f, -0.9464722f },
    { 0.7949712f, -0.7875699f },    { 0.6173959f, -0.6208944f },   { 0.06930697f, -0.3668002f },
    { 0.3828218f, -0.4222498f },    { 0.1257199f, -0.1098458f },   { 0.7174706f, -0.4059458f },
    { 0.5337083f, -0.06500661f },   { 0.9193993f, -0.2286332f },   { -0.9041555f, 0.05795848f },
    { -0.6721008f, 0.2036326f },    { -0.9188877f, 0.2950858f },   { -0.5401917f, 0.4255888f },
    { -0.4660541f, 0.1529893f },    { -0.1050747f, 0.1476973f },   { -0.9839861f, 0.5604935f },
    { -0.7419225f, 0.5960349f },    { -0.5068316f, 0.6354069f },   { -0.8175436f, 0.7983786f },
    { -0.2385972f, 0.5084937f },    { -0.09496677f, 0.692976f },   { -0.451602f, 0.896235f },
    { -0.008606315f, 0.9269509f },  { 0.1539789f, 0.2234768f },    { 0.3828117f, 0.1875454f },
    { 0.1103629f, 0.4435273f },     { 0.3424933f, 0.4100633f },    { 0.7451135f, 0.08486235f },
    { 0.5834312f, 0.4042016f },     { 0.8634551f, 0.3133461f },    { 0.2347649f, 0.73543f },
    { 0.4831442f, 0.9371377f },     { 0.5024865f, 0.6708299f },    { 0.7911015f, 0.5251337f },
    { 0.8119137f, 0.7922238f },
};
// SampleOffsets sorts the shared table in place, so calls from several workers have to take turns.
std::mutex sampleOffsetsLock;

Geom::Vec3 AxisVector(int32_t axis)
{
    Geom::Vec3 v = { 0, 0, 0 };
    v[axis] = 1;
    return v;
}

// Puts a 2D chart point back into space with 0 on the dropped axis: for axis 1, (3, 4) becomes (3,
// 0, 4). The order of the two kept coordinates must match Project, because lifted and projected
// points are used side by side.
Geom::Vec3 Lift(const Geom::Vec2& p, int32_t axis)
{
    return axis == 0 ? Geom::Vec3{ 0, p.x, p.y } : axis == 1 ? Geom::Vec3{ p.x, 0, p.y } : Geom::Vec3{ p.x, p.y, 0 };
}

// Closest point of segment ab to p: its parameter (clamped to 0..1) and
// squared distance.
float ClosestOnSegment(const Geom::Vec2& p, const Geom::Vec2& a, const Geom::Vec2& b, float& distanceSquared)
{
    Geom::Vec2 e = b - a;
    // This is the squared length, which is what the division below needs. With p (3, 1), a (0, 0)
    // and b (2, 0), s is 6 / 4 = 1.5, clamped to 1, and the squared distance to b is 2.
    float length = e.LengthSquared();
    // A segment whose ends coincide gives parameter 0, so the distance is measured to a.
    float s = length > 0 ? Dot(p - a, e) / length : 0.0f;
    s = s < 0 ? 0 : s > 1 ? 1 : s;
    distanceSquared = (a + e * s - p).LengthSquared();
    return s;
}

// The point of the triangle's edges a b c nearest to p, when it is nearer
// than `best` (which then becomes its squared distance).
bool NearestOnEdges(const Geom::Vec2& p, const Geom::Vec2 corners[3], float& best, Geom::Vec2& nearest)
{
    bool found = false;
    for (int32_t k = 0; k < 3; k++) {
        float d2;
        const Geom::Vec2& a = corners[k];
        const Geom::Vec2& b = corners[(k + 1) % 3];
        float e = ClosestOnSegment(p, a, b, d2);
        // Strictly nearer, so the first edge wins a tie. `best` carries over between calls, which
        // lets a caller search several triangles for one nearest point.
        if (d2 < best) {
            best = d2;
            nearest = a + (b - a) * e;
            found = true;
        }
    }
    return found;
}

// Rounds, because the quotients passed in may sit just below a whole number: 6.9999 has to give 7,
// where a plain cast would give 6.
int32_t Nearest(float x)
{
    return int32_t(std::round(x));
}

} // namespace

// Returns the shared table itself, kSamplesPerTexel entries long. The runs stored by
// PackGroupSamples follow this order, so sample k of a texel belongs to entry k; reordering the
// table later would break that match.
const Geom::Vec2* LightmapBuilder::SampleOffsets()
{
    std::lock_guard<std::mutex> lock(sampleOffsetsLock);
    // Sorting again on each call changes nothing once the table is in order, because the sort is
    // stable.
    StableSort(sampleOffsets, kSamplesPerTexel, [](const Geom::Vec2& a, const Geom::Vec2& b) {
        return Geom::Vec3{ a.x, a.y, 0 }.MortonCode(1024.0f) < Geom::Vec3{ b.x, b.y, 0 }.MortonCode(1024.0f);
    });
    return sampleOffsets;
}

// Solves p = a + s (b - a) + t (c - a) by Cramer's rule; the weight of a is 1 - s - t. For a (0,
// 0), b (4, 0), c (0, 2) and p (1, 1) the determinant is 8, s is 0.25 and t is 0.5. A point
// outside still returns true, with weights out of range, so callers test them.
bool SolveBarycentric2D(const Geom::Vec2& p, const Geom::Vec2& a, const Geom::Vec2& b, const Geom::Vec2& c, float& s,
                        float& t)
{
    Geom::Vec2 e1 = b - a, e2 = c - a, d = p - a;
    float det = e1.x * e2.y - e1.y * e2.x;
    // Only a triangle of exactly zero area is refused, and then s and t keep their old values.
    if (det == 0)
        return false;
    s = (d.x * e2.y - d.y * e2.x) / det;
    t = (e1.x * d.y - e1.y * d.x) / det;
    return true;
}

// Pulls the border edges of a triangle inwards in two steps: first their corners towards the
// centroid, then each border edge along the triangle's other two edges. Without border flags the
// corners do not change.
void InsetTriangle(Geom::Vec3 corners[3], const Geom::Vec3& n, uint32_t flags, float d)
{
    static const uint32_t kEdgeFlags[3] = { kLmTriBorderAB, kLmTriBorderBC, kLmTriBorderCA };
    Geom::Vec3 centroid = (corners[0] + corners[1] + corners[2]) * (1.0f / 3.0f);
    bool moves[3] = { false, false, false };
    for (int32_t i = 0; i < 3; i++)
        if (flags & kEdgeFlags[i])
            moves[i] = moves[(i + 1) % 3] = true;
    for (int32_t k = 0; k < 3; k++) {
        Geom::Vec3 towards = centroid - corners[k];
        float length = towards.Length();
        // A corner no farther than d from the centroid stays, since the step would carry it past
        // the centre.
        if (moves[k] && length > d)
            corners[k] += towards * (d / length);
    }
    for (int32_t i = 0; i < 3; i++) {
        if (!(flags & kEdgeFlags[i]))
            continue;
        // References, so the next border edge starts from the corners this one has moved.
        Geom::Vec3& p = corners[i];
        Geom::Vec3& q = corners[(i + 1) % 3];
        const Geom::Vec3& o = corners[(i + 2) % 3];
        Geom::Vec3 m = Cross(q - p, n).Normalized();
        float h = Dot(m, o - p);
        // The sign of h depends on the winding; flipping m by it makes mm point towards the
        // opposite corner either way.
        Geom::Vec3 mm = h >= 0 ? m : -m;
        // A triangle too low over this edge is left alone, so the edge is not pushed onto or past
        // the opposite corner.
        if (std::fabs(h) > 1.5f * d) {
            Geom::Vec3 op = o - p;
            // The corner slides along its edge to o by d times the sine of the angle between that
            // edge and the border. At a right angle it moves the full d; at 45 degrees about 0.71
            // d, which is 0.5 d inwards.
            p += op * (Dot(mm, op) / op.LengthSquared() * d);
            Geom::Vec3 oq = o - q;
            q += oq * (Dot(mm, oq) / oq.LengthSquared() * d);
        }
    }
}

// Blends the stored corners with weights that should add up to 1. The position comes from the
// builder's stored positions, so callers that use inset corners or a projected hit overwrite it
// afterwards. For static models the result is in model space.
void LightmapBuilder::FindTriangleSample(const LightmapTriangle& t, int32_t, float w0, float w1, float w2,
                                         SurfaceSample& sample) const
{
    float w[3] = { w0, w1, w2 };
    sample.position = { 0, 0, 0 };
    sample.normal = { 0, 0, 0 };
    sample.tangent = { 0, 0, 0, 0 };
    for (int32_t k = 0; k < 3; k++) {
        sample.position += positions[t.position[k]] * w[k];
        sample.normal += normals[t.normal[k]] * w[k];
        sample.tangent.x += t.tangent[k][0] * w[k];
        sample.tangent.y += t.tangent[k][1] * w[k];
        sample.tangent.z += t.tangent[k][2] * w[k];
        sample.tangent.w += t.tangent[k][3] * w[k];
    }
    // A blend of unit vectors is shorter than one: halfway between two perpendicular normals the
    // length is about 0.71.
    sample.normal.Normalize();
    Geom::Vec3 direction = { sample.tangent.x, sample.tangent.y, sample.tangent.z };
    direction.Normalize();
    // Only the direction is normalised; w keeps its blended value.
    sample.tangent = { direction.x, direction.y, direction.z, sample.tangent.w };
}

// Builds the worker's triangle tree, picks the grid's orientation, sizes the grid, and then
// samples it. The tree and the candidate list belong to the worker number, so two calls running at
// once must not share one.
void LightmapBuilder::SetupGroupTexels(int32_t g, int32_t worker)
{
    progress.Invoke(float(g) * 100.0f / float(groups.count), 0, String());
    LightmapGroup& group = *groups[g];
    if (group.patch >= 0) {
        SetupPatchGroup(g, worker);
        return;
    }
    int32_t axis = group.Axis();
    Geom::KdTree3<int32_t>& tree = *chartTrees[worker];
    tree.elements.count = 0;
    tree.elementBoxes.count = 0;
    for (int32_t i : group.triangles) {
        Geom::Box3 box;
        for (int32_t k = 0; k < 3; k++)
            box.AddPoint(positions[triangles[i].position[k]]);
        // A triangle lying flat on an axis plane has a box without thickness; the margin gives it
        // some.
        box.Inflate(1e-4f);
        tree.elements.Add(i);
        tree.elementBoxes.Add(box);
    }
    tree.queryContexts.Resize(1);
    tree.Build(2, false);
    tree.ResetQueryContexts();
    // FindSampleTriangle takes a list with entries as candidates from the previous sample; those
    // of the last group must not carry over.
    workerResults[worker].count = 0;

    group.bounds = Geom::Box3();
    Geom::Box2 box2;
    HashSet<Geom::Vec2> distinct;
    for (int32_t i : group.triangles)
        for (int32_t k = 0; k < 3; k++) {
            const Geom::Vec3& p = positions[triangles[i].position[k]];
            group.bounds.AddPoint(p);
            Geom::Vec2 q = Project(p, axis);
            box2.AddPoint(q);
            // Shared corners go in once, so a corner used by many triangles does not pull the mean
            // towards itself.
            distinct.Insert(q);
        }

    // Principal direction of the distinct points: power iteration on their
    // covariance, starting from the box diagonal.
    int32_t count = distinct.Count();
    Geom::Vec2 mean = { 0, 0 };
    for (int32_t i = 0; i < count; i++)
        mean += distinct.KeyAt(i);
    mean = mean * (1.0f / float(count > 0 ? count : 1));
    float cxx = 0, cxy = 0, cyy = 0;
    for (int32_t i = 0; i < count; i++) {
        Geom::Vec2 d = distinct.KeyAt(i) - mean;
        cxx += d.x * d.x;
        cxy += d.x * d.y;
        cyy += d.y * d.y;
    }
    float divisor = count > 1 ? float(count - 1) : 1.0f;
    cxx /= divisor;
    cxy /= divisor;
    cyy /= divisor;
    // Corners that all project to one point leave this at zero, and the iterations keep it zero;
    // the fallback after the loop then picks (1, 0).
    Geom::Vec2 u = box2.maxv - box2.minv;
    if (u.Length() > 0)
        u = u * (1.0f / u.Length());
    for (int32_t i = 0; i < 5; i++) {
        Geom::Vec2 next = { u.x * cxx + u.y * cxy, u.x * cxy + u.y * cyy };
        float length = next.Length();
        u = length > 0 ? next * (1.0f / length) : next;
    }
    if (u.Length() == 0)
        u = { 1, 0 };
    Geom::Vec2 v = { u.y, -u.x };
    float minU = Geom::kHuge, maxU = -Geom::kHuge, minV = Geom::kHuge, maxV = -Geom::kHuge;
    for (int32_t i = 0; i < count; i++) {
        float pu = Dot(distinct.KeyAt(i), u), pv = Dot(distinct.KeyAt(i), v);
        minU = std::min(minU, pu);
        maxU = std::max(maxU, pu);
        minV = std::min(minV, pv);
        maxV = std::max(maxV, pv);
    }
    float boxArea = box2.IsEmpty() ? 0 : (box2.maxv.x - box2.minv.x) * (box2.maxv.y - box2.minv.y);
    float rectArea = count == 0 ? 0 : (maxU - minU) * (maxV - minV);
    // Turns the grid only if that makes the rectangle smaller. Corners at (1,0), (0,1), (-1,0),
    // (0,-1) have a box of area 4, but along the diagonals the extents are about 1.41 each, area
    // 2, so the turned grid wins. A tie keeps the axis-aligned grid.
    if (!(boxArea > rectArea)) {
        u = { 1, 0 };
        v = { 0, 1 };
        minU = box2.minv.x;
        maxU = box2.maxv.x;
        minV = box2.minv.y;
        maxV = box2.maxv.y;
    }

    float tu = group.texelSizeU, tv = group.texelSizeV;
    float ou, ov;
    int32_t width, height;
    // Grows the texels by a tenth on both axes until the grid fits the atlas, so their proportions
    // stay. The texel sizes must be positive and the atlas at least 2 wide, because the grid never
    // gets smaller than 2 by 2.
    for (;;) {
        // The ends snap outwards to multiples of the texel size, with a texel centre on each. For
        // 0.3 to 2.1 and size 0.5 the grid runs from 0 to 2.5, which is 5 steps and 6 texels.
        ou = std::floor(minU / tu) * tu;
        ov = std::floor(minV / tv) * tv;
        width = std::max(2, Nearest((std::ceil(maxU / tu) * tu - ou) / tu) + 1);
        height = std::max(2, Nearest((std::ceil(maxV / tv) * tv - ov) / tv) + 1);
        if (width <= settings.atlasSize && height <= settings.atlasSize)
            break;
        tu *= 1.1f;
        tv *= 1.1f;
        group.texelSizeU *= 1.1f;
        group.texelSizeV *= 1.1f;
    }
    AllocateGroupTexels(group, width, height, settings.aoDistance > 0);
    // Laid out for a row vector (x, y, 1): one step in x moves by tu along u, one in y by tv along
    // v, and the last row is the place of texel (0, 0).
    float m[3][3] = { { tu * u.x, tu * u.y, 0 }, { tv * v.x, tv * v.y, 0 },
                      { ou * u.x + ov * v.x, ou * u.y + ov * v.y, 1 } };
    std::memcpy(group.texelMatrix, m, sizeof(m));
    // Has to come last: sampling uses the matrix and writes into the coverage and planes set up
    // above.
    PackGroupSamples(g, width, height, worker);
}

void LightmapBuilder::AllocateGroupTexels(LightmapGroup& group, int32_t width, int32_t height, bool basisZeroOnly)
{
    group.width = width;
    group.height = height;
    group.sampleCount = kSamplesPerTexel;
    int32_t texels = width * height;
    group.coverage.Resize((texels + 63) / 64);
    // Coverage bits are only ever set while sampling, so the words must start at zero.
    for (uint64_t& word : group.coverage)
        word = 0;
    for (int32_t p = 0; p < 7; p++) {
        // Outside ambient occlusion, planes 3 to 6 are present whatever the basis count: one basis
        // gives planes 0 and 3 to 6, three bases give all seven.
        bool used = basisZeroOnly ? p == 0 : (p < settings.basisCount || p >= 3);
        group.planes[p].count = 0;
        // The zero fill matters for plane 3, to which PackGroupSamples adds emissive light.
        if (used)
            group.planes[p].ResizeFill(texels, Geom::Vec3{ 0, 0, 0 });
    }
}

// A patch's grid spans its lightmap UVs 0..1 with texel centres on both
// ends, sized by the patch's longest row and column. A patch that closes on
// itself gets one texel more on that axis, whose end columns (or rows) are
// blended into one after lighting.
void LightmapBuilder::SetupPatchGroup(int32_t g, int32_t worker)
{
    LightmapGroup& group = *groups[g];
    const LightmapPatch& patch = patches[group.patch];
    int32_t width, height;
    for (;;) {
        // A row 10 long with texels of 0.5 gives 20 steps and 21 texels. Closing raises the
        // minimum from 4 to 5.
        width = std::max(Nearest(patch.longestRow / group.texelSizeU) + 1, 4 + int32_t(patch.closedU));
        height = std::max(Nearest(patch.longestColumn / group.texelSizeV) + 1, 4 + int32_t(patch.closedV));
        if (width <= settings.atlasSize && height <= settings.atlasSize)
            break;
        group.texelSizeU *= 1.1f;
        group.texelSizeV *= 1.1f;
    }
    AllocateGroupTexels(group, width, height, false);
    // Texel 0 maps to 0 and the last texel to 1; the minimum size above keeps the divisors from
    // being zero.
    float m[3][3] = { { 1.0f / float(width - 1), 0, 0 }, { 0, 1.0f / float(height - 1), 0 }, { 0, 0, 1 } };
    std::memcpy(group.texelMatrix, m, sizeof(m));
    PackGroupSamples(g, width, height, worker);
}

// The patch version of the search, done in lightmap UVs: the first triangle that contains the
// point wins, otherwise the nearest edge point among the candidates is used. On failure the
// triangle is -1.
bool LightmapBuilder::FindSampleTriangleUV(int32_t g, int32_t& triangle, const Geom::Vec2& point,
                                           SurfaceSample& sample)
{
    triangle = -1;
    sample = SurfaceSample();
    const LightmapGroup& group = *groups[g];
    // Samples of the outer texels reach beyond the patch, as their offsets run up to nearly one
    // texel either way, so they are brought back onto its border.
    Geom::Vec2 uv = { std::clamp(point.x, 0.0f, 1.0f), std::clamp(point.y, 0.0f, 1.0f) };
    // One texel in each direction plus a little for rounding; triangles whose boxes lie farther
    // off are not considered.
    float rx = 1e-6f + 1.0f / float(group.width), ry = 1e-6f + 1.0f / float(group.height);
    Geom::Box3 query;
    query.minv = { uv.x - rx, uv.y - ry, -1 };
    query.maxv = { uv.x + rx, uv.y + ry, 1 };
    Array<int32_t> candidates;
    group.patchBoxes.QueryBox(query, candidates);
    float best = Geom::kHuge;
    Geom::Vec2 bestPoint = uv;
    for (int32_t i : candidates) {
        const LightmapTriangle& t = triangles[i];
        const Geom::Vec2 a = uvs[t.sourceUv[0]], b = uvs[t.sourceUv[1]], c = uvs[t.sourceUv[2]];
        float s = 0, r = 0;
        if (SolveBarycentric2D(uv, a, b, c, s, r) && s >= 0 && r >= 0 && s + r <= 1) {
            FindTriangleSample(t, 0, 1 - s - r, s, r, sample);
            triangle = i;
            return true;
        }
        const Geom::Vec2 corners[3] = { a, b, c };
        // `best` runs across all candidates, so `triangle` ends as the owner of bestPoint.
        if (NearestOnEdges(uv, corners, best, bestPoint))
            triangle = i;
    }
    if (triangle < 0)
        return false;
    const LightmapTriangle& t = triangles[triangle];
    float s = 0, r = 0;
    // The edge point may belong to a triangle without area in UV space, which has no weights to
    // offer; the sample then counts as a miss.
    if (!SolveBarycentric2D(bestPoint, uvs[t.sourceUv[0]], uvs[t.sourceUv[1]], uvs[t.sourceUv[2]], s, r)) {
        triangle = -1;
        return false;
    }
    // A point on an edge can come out slightly below 0 or above 1 through rounding.
    s = std::clamp(s, 0.0f, 1.0f);
    r = std::clamp(r, 0.0f, 1.0f);
    FindTriangleSample(t, 0, 1 - s - r, s, r, sample);
    return true;
}

// Finds the triangle under each sample of each texel and stores the answers as runs, row by row.
// Coverage and emissive light are gathered on the way.
void LightmapBuilder::PackGroupSamples(int32_t g, int32_t width, int32_t height, int32_t worker)
{
    LightmapGroup& group = *groups[g];
    bool ambientOcclusion = settings.aoDistance > 0;
    // With ambient occlusion on, a texel is looked up once, at its centre, and the offset table is
    // not used.
    int32_t n = ambientOcclusion ? 1 : group.sampleCount;
    int32_t entries = std::min(group.sampleCount, int32_t(kSamplesPerTexel));
    Array<int32_t> runTriangles;
    Array<uint8_t> runLengths;
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) {
            int32_t entry[kSamplesPerTexel] = {};
            bool covered = false;
            for (int32_t k = 0; k < n && k < kSamplesPerTexel; k++) {
                Geom::Vec2 point = ambientOcclusion ? group.TexelToSurface(float(x), float(y))
                                                    : group.TexelToSurface(float(x) + sampleOffsets[k].x,
                                                                           float(y) + sampleOffsets[k].y);
                int32_t triangle = -1;
                // Misses are kept as -1 in the entries, so the runs record them too.
                FindSampleTriangle(g, triangle, point, nullptr, worker);
                entry[k] = triangle;
                if (triangle >= 0) {
                    covered = true;
                    int32_t material = triangles[triangle].material;
                    // Plane 3 is not allocated for projected groups with ambient occlusion, so it
                    // must not be written then.
                    if (!ambientOcclusion && material >= 0) {
                        const Geom::Vec3& e = materials[material].emissive;
                        if (e.x != 0 || e.y != 0 || e.z != 0)
                            group.planes[3][y * width + x] += e * (1.0f / float(group.sampleCount));
                    }
                }
            }
            // One hit among the samples is enough to cover the texel.
            if (covered)
                group.SetCovered(x, y);
            // Runs end at the texel's last sample, so each texel's lengths add up to its entry
            // count. Samples 7, 7, 7, -1, -1, 9 become the runs (7, 3), (-1, 2), (9, 1). The limit
            // of 255 keeps a length within its byte.
            for (int32_t k = 0; k < entries;) {
                int32_t run = 1;
                while (k + run < entries && entry[k + run] == entry[k] && run < 255)
                    run++;
                runTriangles.Add(entry[k]);
                runLengths.Add(uint8_t(run));
                k += run;
            }
        }
    if (runTriangles.count != runLengths.count)
        Log::Printf("FATAL: bad tri pack!");
    group.runTriangles = std::move(runTriangles);
    group.runLengths = std::move(runLengths);
}

bool LightmapBuilder::FindSampleTriangle(int32_t g, int32_t& triangle, const Geom::Vec2& point, SurfaceSample& sample,
                                         int32_t worker)
{
    return FindSampleTriangle(g, triangle, point, &sample, worker);
}

// The texel grids need only the triangle: without a sample to fill, the
// surface point is not worked out.
bool LightmapBuilder::FindSampleTriangle(int32_t g, int32_t& triangle, const Geom::Vec2& point, SurfaceSample* sample,
                                         int32_t worker)
{
    // Looks for a triangle straight under the point, first among the worker's last candidates,
    // then through the tree. Failing that, it takes the nearest triangle edge within reach. It
    // needs the tree SetupGroupTexels built for this group and worker.
    triangle = -1;
    if (sample)
        *sample = SurfaceSample();
    LightmapGroup& group = *groups[g];
    if (group.patch >= 0) {
        SurfaceSample unused;
        return FindSampleTriangleUV(g, triangle, point, sample ? *sample : unused);
    }
    int32_t axis = group.Axis();
    // Two of the larger texels: how far around the point the tree is searched, and how far away an
    // edge may be.
    float reach = 2 * std::max(group.texelSizeU, group.texelSizeV);
    float bias = settings.rayOffset;
    // The line starts where the dropped axis is 0, so the hit distance is also the surface's
    // coordinate on that axis.
    Geom::Vec3 lifted = Lift(point, axis);
    Geom::Ray3 line = { lifted, AxisVector(axis) };
    Array<int32_t>& list = workerResults[worker];
    Geom::KdTree3<int32_t>& tree = *chartTrees[worker];
    // Neighbouring samples tend to lie on the same triangles, so the previous list often answers
    // without a tree query.
    bool cached = list.count > 0;
    for (;;) {
        if (!cached) {
            Geom::Box3 query;
            query.minv = lifted - Geom::Vec3{ reach, reach, reach };
            query.maxv = lifted + Geom::Vec3{ reach, reach, reach };
            // On the projection axis the box spans the whole group, since the depth of the surface
            // under the point is not yet known.
            query.minv[axis] = group.bounds.minv[axis] - bias;
            query.maxv[axis] = group.bounds.maxv[axis] + bias;
            tree.QueryBox(0, query, list);
        }
        float best = reach * reach;
        bool haveEdge = false;
        for (int32_t c = 0; c < list.count; c++) {
            int32_t i = list[c];
            const LightmapTriangle& t = triangles[i];
            if (t.group != g)
                continue;
            const Geom::Vec3& a = positions[t.position[0]];
            const Geom::Vec3& b = positions[t.position[1]];
            const Geom::Vec3& cc = positions[t.position[2]];
            float u = 0, v = 0;
            float hit = line.IntersectTriangle(a, b, cc, u, v, 0);
            if (hit < Geom::kHuge) {
                if (sample) {
                    FindTriangleSample(t, axis, 1 - u - v, u, v, *sample);
                    sample->position = lifted + line.d * hit;
                }
                // Moves the hit to the front so that the next sample tries it first; the others
                // keep their order: 4, 9, 2 with a hit on 2 becomes 2, 4, 9.
                for (int32_t k = c; k > 0; k--)
                    list[k] = list[k - 1];
                list[0] = i;
                triangle = i;
                return true;
            }
            for (int32_t k = 0; k < 3; k++) {
                int32_t k1 = (k + 1) % 3;
                float d2;
                float s = ClosestOnSegment(point, Project(positions[t.position[k]], axis),
                                           Project(positions[t.position[k1]], axis), d2);
                // The first edge may lie exactly at the reach; later ones have to be strictly
                // nearer, so a tie keeps the earlier triangle.
                if (d2 <= best && (!haveEdge || d2 < best)) {
                    best = d2;
                    haveEdge = true;
                    if (sample) {
                        float w[3] = { 0, 0, 0 };
                        // A point on an edge has weight only on that edge's two corners.
                        w[k] = 1 - s;
                        w[k1] = s;
                        FindTriangleSample(t, axis, w[0], w[1], w[2], *sample);
                    }
                    triangle = i;
                }
            }
        }
        // No direct hit: the list is emptied, so the next sample queries the tree again.
        list.count = 0;
        // An edge found in old candidates is not trusted to be the nearest one, so it is dropped
        // and the search repeated with a fresh query. The second pass always returns, so there are
        // at most two.
        if (cached) {
            cached = false;
            triangle = -1;
            if (sample)
                *sample = SurfaceSample();
            if (tree.nodes.count == 0)
                return false;
            continue;
        }
        return triangle >= 0;
    }
}

// A patch triangle's point at a patch lightmap UV, on the (inset) corners;
// a UV outside the triangle moves to the nearest point of its UV edges.
bool LightmapBuilder::GetPatchSurfacePoint(const LightmapTriangle& t, const Geom::Vec3 corners[3],
                                           const Geom::Vec2& point, SurfaceSample& sample) const
{
    const Geom::Vec2 uv[3] = { uvs[t.sourceUv[0]], uvs[t.sourceUv[1]], uvs[t.sourceUv[2]] };
    float s = 0, r = 0;
    bool solved = SolveBarycentric2D(point, uv[0], uv[1], uv[2], s, r);
    // Negated as a whole with the degenerate case, so a triangle without UV area also tries its
    // edges before giving up below.
    if (!solved || s < 0 || r < 0 || s + r > 1) {
        float best = Geom::kHuge;
        Geom::Vec2 nearest = point;
        NearestOnEdges(point, uv, best, nearest);
        if (!SolveBarycentric2D(nearest, uv[0], uv[1], uv[2], s, r))
            return false;
    }
    FindTriangleSample(t, 0, 1 - s - r, s, r, sample);
    // Replaces the position from the stored corners with the same weights on the corners passed
    // in; normal and tangent stay as blended.
    sample.position = corners[0] * (1 - s - r) + corners[1] * s + corners[2] * r;
    return true;
}

// Gives the corners on which surface points are placed: the stored ones, with border edges drawn
// in by up to three ray offsets. For a static model they are in model space, and so is the inset.
void LightmapBuilder::SurfaceCorners(int32_t triangle, Geom::Vec3 corners[3]) const
{
    const LightmapTriangle& t = triangles[triangle];
    for (int32_t k = 0; k < 3; k++)
        corners[k] = positions[t.position[k]];
    uint32_t flags = t.Flags();
    if (flags & (kLmTriBorderAB | kLmTriBorderBC | kLmTriBorderCA))
        InsetTriangle(corners, normals[t.planeNormal], flags, 3 * settings.rayOffset);
}

// Works out the corners itself. A caller with many points on one triangle can call SurfaceCorners
// once and use the overload below.
bool LightmapBuilder::GetSurfacePoint(int32_t triangle, int32_t g, const Geom::Vec2& point, SurfaceSample& sample)
{
    Geom::Vec3 corners[3];
    SurfaceCorners(triangle, corners);
    return GetSurfacePoint(triangle, g, point, sample, corners);
}

// `point` is a lightmap UV for a patch triangle and a projected chart position otherwise. The
// corners should come from SurfaceCorners for the same triangle.
bool LightmapBuilder::GetSurfacePoint(int32_t triangle, int32_t g, const Geom::Vec2& point, SurfaceSample& sample,
                                      const Geom::Vec3 corners[3])
{
    sample = SurfaceSample();
    const LightmapTriangle& t = triangles[triangle];
    const LightmapGroup& group = *groups[g];
    int32_t axis = group.Axis();
    if (t.patch >= 0)
        return GetPatchSurfacePoint(t, corners, point, sample);
    if (group.staticInstance) {
        bool found = GetProjectedSurfacePoint(t, axis, corners, point, sample);
        // Chart copies lie on the model's triangles: turn the point into the
        // instance's place.
        const LightmapStaticInstance& instance = *group.staticInstance;
        // The position takes the full matrix with scale and translation, while normal and tangent
        // are directions and only turn.
        sample.position = instance.modelToWorld.TransformPoint(sample.position);
        sample.normal = instance.normalMatrix.Transform(sample.normal);
        Geom::Vec3 tangent = instance.normalMatrix.Transform(sample.tangent.XYZ());
        sample.tangent = { tangent.x, tangent.y, tangent.z, sample.tangent.w };
        return found;
    }
    return GetProjectedSurfacePoint(t, axis, corners, point, sample);
}

// Drops the point onto the given triangle along the axis. Unlike FindSampleTriangle it has no
// reach limit: a point beside the triangle goes to the nearest edge, however far away.
bool LightmapBuilder::GetProjectedSurfacePoint(const LightmapTriangle& t, int32_t axis, const Geom::Vec3 corners[3],
                                               const Geom::Vec2& point, SurfaceSample& sample) const
{
    Geom::Vec3 lifted = Lift(point, axis);
    Geom::Ray3 line = { lifted, AxisVector(axis) };
    float u = 0, v = 0;
    float hit = line.IntersectTriangle(corners[0], corners[1], corners[2], u, v, 0);
    if (hit < Geom::kHuge) {
        FindTriangleSample(t, axis, 1 - u - v, u, v, sample);
        // The weights come from the given corners, but FindTriangleSample applies them to the
        // stored ones, so the position is set again from the hit.
        sample.position = lifted + line.d * hit;
        return true;
    }
    float best = Geom::kHuge;
    bool found = false;
    for (int32_t k = 0; k < 3; k++) {
        int32_t k1 = (k + 1) % 3;
        float d2;
        float s = ClosestOnSegment(point, Project(corners[k], axis), Project(corners[k1], axis), d2);
        // Each nearer edge overwrites the sample of the one before. On edge k = 1 with s = 0.25
        // the weights are 0, 0.75 and 0.25.
        if (d2 < best) {
            best = d2;
            found = true;
            float w[3] = { 0, 0, 0 };
            w[k] = 1 - s;
            w[k1] = s;
            FindTriangleSample(t, axis, w[0], w[1], w[2], sample);
            // Same weights on the corners passed in, so the point lies on the inset edge instead
            // of the stored one.
            sample.position = corners[k] * (1 - s) + corners[k1] * s;
        }
    }
    return found;
}
