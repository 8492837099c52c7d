// Navigation meshes built in the tests: triangles (turned clockwise seen
// from above, as the compiler stores them), neighbours found through shared
// edges, links sorted by source triangle with the link words filled, and
// grid floors with holes for rooms, strips and islands.
#pragma once

#include "engine/map/MapFile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace NavTest {

using Geom::Vec3;

// Both from and to hold triangle indices as Triangle and Grid return them; Build stores them
// unchecked.
struct LinkSpec {
    Vec3 start;
    Vec3 end;
    bool jump;
    float cost;
    int32_t from;
    int32_t to;
};

struct MeshBuilder {
    std::vector<Vec3> vertices;
    std::vector<std::array<int32_t, 3>> triangles;
    std::vector<LinkSpec> links;
    // Maps a rounded position to its index in vertices. Build finds neighbours by comparing vertex
    // indices, so triangles whose corners did not share an index would not connect.
    std::map<std::pair<int64_t, int64_t>, int32_t> vertexIndex;

    int32_t Vertex(const Vec3& v)
    {
        // Coordinates are cut to steps of 1/1024, and x and y are packed into one number. Two
        // points with the same z keep distinct keys while their y values lie less than 1000003 /
        // 1024, about 976 units, apart.
        auto key = std::make_pair(int64_t(v.x * 1024) * 1000003 + int64_t(v.y * 1024), int64_t(v.z * 1024));
        auto found = vertexIndex.find(key);
        if (found != vertexIndex.end())
            return found->second;
        vertices.push_back(v);
        vertexIndex[key] = int32_t(vertices.size() - 1);
        return int32_t(vertices.size() - 1);
    }

    int32_t Triangle(const Vec3& a, const Vec3& b, const Vec3& c)
    {
        // Twice the signed area in the xy plane, positive for a counter-clockwise turn. For (0,0),
        // (1,0), (1,1) it is 1 * 1 - 0 * 1 = 1, so b and c swap places.
        float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        if (area > 0)
            triangles.push_back({ Vertex(a), Vertex(c), Vertex(b) });
        else
            triangles.push_back({ Vertex(a), Vertex(b), Vertex(c) });
        return int32_t(triangles.size() - 1);
    }

    // Unit cells of a w x h floor at height z from (x0, y0); `solid(i, j)`
    // false leaves a hole. Returns the first triangle of each cell, -1 for holes.
    template<class Solid>
    std::vector<int32_t> Grid(float x0, float y0, float z, int32_t w, int32_t h, Solid solid, float size = 1)
    {
        std::vector<int32_t> cells(size_t(w * h), -1);
        for (int32_t j = 0; j < h; j++)
            for (int32_t i = 0; i < w; i++) {
                if (!solid(i, j))
                    continue;
                // The right corners of cell i and the left corners of cell i + 1 come from the
                // same expression, so they get equal keys and the two cells share vertices.
                Vec3 p00 = { x0 + i * size, y0 + j * size, z };
                Vec3 p10 = { x0 + (i + 1) * size, y0 + j * size, z };
                Vec3 p01 = { x0 + i * size, y0 + (j + 1) * size, z };
                Vec3 p11 = { x0 + (i + 1) * size, y0 + (j + 1) * size, z };
                // The cell is split along p00 to p11. If this triangle has index t, the other half
                // is t + 1.
                cells[size_t(j * w + i)] = Triangle(p00, p10, p11);
                Triangle(p00, p11, p01);
            }
        return cells;
    }

    void Link(const Vec3& start, const Vec3& end, bool jump, float cost, int32_t from, int32_t to)
    {
        links.push_back({ start, end, jump, cost, from, to });
    }

    Engine::MapNavMesh Build(float agentRadius = 0.5f, float agentHeight = 2.0f) const
    {
        Engine::MapNavMesh mesh;
        mesh.agentRadius = agentRadius;
        mesh.agentHeight = agentHeight;
        for (const Vec3& v : vertices)
            mesh.vertices.Add(v);
        // Keyed by directed edge. Triangles of equal winding run along a shared edge in opposite
        // directions, so the neighbour is found by looking up the reversed pair.
        std::map<std::pair<int32_t, int32_t>, int32_t> edgeOwner;
        for (size_t t = 0; t < triangles.size(); t++)
            for (int32_t k = 0; k < 3; k++)
                edgeOwner[{ triangles[t][size_t(k)], triangles[t][size_t((k + 1) % 3)] }] = int32_t(t);
        std::vector<LinkSpec> sorted = links;
        // A poly stores its links as a first index and a count, so links from one triangle must be
        // contiguous; the stable sort keeps them in the order they were added.
        std::stable_sort(sorted.begin(), sorted.end(), [](const LinkSpec& a, const LinkSpec& b) { return a.from < b.from; });
        for (size_t t = 0; t < triangles.size(); t++) {
            Engine::MapNavPoly poly = {};
            poly.a = uint32_t(triangles[t][0]);
            poly.b = uint32_t(triangles[t][1]);
            poly.c = uint32_t(triangles[t][2]);
            for (int32_t k = 0; k < 3; k++) {
                auto twin = edgeOwner.find({ triangles[t][size_t((k + 1) % 3)], triangles[t][size_t(k)] });
                poly.neighbour[k] = twin == edgeOwner.end() ? 0xFFFFFFFFu : uint32_t(twin->second);
            }
            uint32_t first = 0, count = 0;
            for (size_t l = 0; l < sorted.size(); l++)
                if (sorted[l].from == int32_t(t)) {
                    if (count == 0)
                        first = uint32_t(l);
                    count++;
                }
            // The first index sits above bit 16 and the count in bits 8 to 15: first 3 and count 2
            // give 0x00030200. The count must stay below 256 and first below 65536.
            poly.links = count == 0 ? 0 : (first << 16) | (count << 8);
            mesh.polys.Add(poly);
        }
        for (const LinkSpec& l : sorted)
            mesh.links.Add({ l.start, l.end, l.jump ? 1u : 0u, l.cost, uint32_t(l.from), uint32_t(l.to) });
        return mesh;
    }
};

// The length of a route's polyline.
inline float RouteLength(const Array<Geom::Vec4>& route)
{
    float length = 0;
    // Starting at 1 gives an empty or one-point route length 0.
    for (int32_t i = 1; i < route.count; i++) {
        Geom::Vec4 d = route[i] - route[i - 1];
        length += std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    }
    return length;
}

} // namespace NavTest
