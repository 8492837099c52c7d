// Builders shared by the editable polygon tests: polygons from positions,
// patches from a grid function, and streams with a name table attached.
#pragma once

#include "Core/IO/MemoryStream.h"
#include "Core/Reflect/Serialize.h"
#include "editor/edpoly/EdPoly.h"

#include <cmath>
#include <functional>
#include <initializer_list>
#include <random>
#include <vector>

// A plain polygon holding the positions, with its plane fitted and bounds set.
inline EdPoly MakePoly(std::initializer_list<Geom::Vec3> positions)
{
    std::vector<Geom::Vec3> points(positions);
    EdPoly poly;
    poly.Build(int32_t(points.size()), points.data(), EdPoly::kPlaneEpsilon);
    return poly;
}

// The vertex positions in ring order.
inline std::vector<Geom::Vec3> Positions(const EdPoly& poly)
{
    std::vector<Geom::Vec3> out;
    for (const EdPolyVertex& v : poly.verts)
        out.push_back(v.pos);
    return out;
}

// A random simple (star-shaped, so often concave) polygon in z = 0 with
// radii 1..10, its vertices clockwise seen from +z.
inline std::vector<Geom::Vec3> RandomStarPolygon(std::mt19937& rng, int count)
{
    std::uniform_real_distribution<float> radius(1.0f, 10.0f), jitter(0.0f, 1.0f);
    std::vector<Geom::Vec3> points;
    for (int i = 0; i < count; i++) {
        float angle = -6.2831853f * (float(i) + 0.8f * jitter(rng)) / float(count);
        float r = radius(rng);
        points.push_back({ r * std::cos(angle), r * std::sin(angle), 0.0f });
    }
    return points;
}

// A w x h patch whose control vertex (row r, column c) sits at at(r, c);
// its tessellation is built.
inline EdPoly MakePatch(int32_t w, int32_t h, const std::function<Geom::Vec3(int32_t, int32_t)>& at,
                        uint64_t flags = 0)
{
    EdPoly poly;
    poly.flags = flags;
    poly.patchWidth = w;
    poly.verts.Resize(w * h);
    for (int32_t r = 0; r < h; r++)
        for (int32_t c = 0; c < w; c++) {
            poly.verts[r * w + c].Clear();
            poly.verts[r * w + c].pos = at(r, c);
        }
    poly.UpdateBounds();
    return poly;
}

// The vertex list and then the tessellation list of a polygon.
inline std::vector<const Array<EdPolyVertex>*> VertexLists(const EdPoly& poly)
{
    return { &poly.verts, &poly.tessVerts };
}

// A memory stream with its own name table, as the map file gives polygon
// records.
struct NamedStream {
    SerializeContext context;
    MemoryStream stream;

    NamedStream() { stream.serializeContext = &context; }
    NamedStream(const void* data, int32_t size) : stream(data, size) { stream.serializeContext = &context; }
    ~NamedStream() { stream.serializeContext = nullptr; }
};
