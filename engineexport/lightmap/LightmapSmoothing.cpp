// Vertex normal smoothing: every corner normal becomes the weighted average
// of the plane normals of the triangles that meet at its position, limited to
// one object and smoothing group and to the triangle's smoothing angle.
// Triangles of one curved patch always smooth together.
#include "engineexport/lightmap/LightmapBuilder.h"

#include "Geom/PointGrid.h"

#include <algorithm>
#include <cmath>

namespace {

// For every pooled position the triangles that use it, once per corner at
// that position, in triangle order: entries first[p] .. first[p + 1] - 1.
struct CornerLists {
    Array<int32_t> first;
    Array<int32_t> entries;
};

void BuildCornerLists(const Array<LightmapTriangle>& triangles, int32_t positionCount, CornerLists& lists)
{
    lists.first.Resize(positionCount + 1);
    for (int32_t& f : lists.first)
        f = 0;
    for (const LightmapTriangle& t : triangles)
        for (int32_t p : t.position)
            lists.first[p + 1]++;
    for (int32_t p = 0; p < positionCount; p++)
        lists.first[p + 1] += lists.first[p];
    lists.entries.Resize(lists.first[positionCount]);
    Array<int32_t> fill;
    fill.Resize(positionCount);
    for (int32_t p = 0; p < positionCount; p++)
        fill[p] = lists.first[p];
    for (int32_t i = 0; i < triangles.count; i++)
        for (int32_t p : triangles[i].position)
            lists.entries[fill[p]++] = i;
}

bool SamePatch(const LightmapTriangle& t, const LightmapTriangle& u)
{
    return t.patch >= 0 && t.patch == u.patch;
}

} // namespace

float LightmapBuilder::CornerAngle(int32_t triangle, int32_t position) const
{
    const LightmapTriangle& t = triangles[triangle];
    int32_t k = 0;
    while (k < 3 && t.position[k] != position)
        k++;
    if (k == 3)
        k = 0;
    const Geom::Vec3& corner = positions[t.position[k]];
    Geom::Vec3 toNext = (positions[t.position[(k + 1) % 3]] - corner).Normalized();
    Geom::Vec3 toPrevious = (positions[t.position[(k + 2) % 3]] - corner).Normalized();
    // Rounding can push the dot product of two unit vectors past 1.
    float c = std::clamp(Dot(toNext, toPrevious), -1.0f, 1.0f);
    return std::acos(c);
}

void LightmapBuilder::SmoothNormals()
{
    CornerLists lists;
    BuildCornerLists(triangles, positions.count, lists);
    Geom::PointGrid grid(0.01f, 0.001f);
    HashMap<Geom::Vec3, int32_t> welded;
    Array<int32_t> candidates;
    Array<Geom::Vec3> seeds;

    for (int32_t i = 0; i < triangles.count; i++) {
        for (int32_t c = 0; c < 3; c++) {
            const LightmapTriangle& t = triangles[i];
            int32_t p = t.position[c];
            float h = LightmapSmoothingCosine(t.Flags());
            const Geom::Vec3& own = normals[t.planeNormal];

            candidates.count = 0;
            for (int32_t e = lists.first[p]; e < lists.first[p + 1]; e++) {
                const LightmapTriangle& u = triangles[lists.entries[e]];
                if (u.object == t.object && u.smoothingGroup == t.smoothingGroup)
                    candidates.Add(lists.entries[e]);
            }
            // Seeds lie within the angle of t's own normal; the sum then takes
            // every candidate within the angle of any seed, so a gradual bend
            // reaches further than a crease.
            seeds.count = 0;
            for (int32_t u : candidates) {
                const Geom::Vec3& n = normals[triangles[u].planeNormal];
                if (SamePatch(t, triangles[u]) || Dot(own, n) >= h)
                    seeds.Add(n);
            }
            Geom::Vec3 sum = { 0, 0, 0 };
            bool included = false;
            for (int32_t u : candidates) {
                const LightmapTriangle& other = triangles[u];
                const Geom::Vec3& n = normals[other.planeNormal];
                bool take = SamePatch(t, other);
                for (int32_t s = 0; !take && s < seeds.count; s++)
                    take = Dot(n, seeds[s]) >= h;
                if (!take)
                    continue;
                included = true;
                const Geom::Vec3& a = positions[other.position[0]];
                float area = 0.5f * Cross(positions[other.position[1]] - a, positions[other.position[2]] - a).Length();
                sum += n * (area * CornerAngle(u, p));
            }
            Geom::Vec3 n = own;
            if (included) {
                n = sum;
                n.Normalize();
            }
            grid.WeldOrInsert(n);
            int32_t entry = welded.Find(n);
            int32_t index;
            if (entry >= 0) {
                index = welded.ValueAt(entry);
            } else {
                Geom::Vec3 key = n;
                if (n.LengthSquared() <= 1e-37f)
                    n = { 1, 0, 0 };
                index = AddNormal(n);
                welded.ValueAt(welded.Add(key)) = index;
            }
            triangles[i].normal[c] = index;
        }
    }
}
