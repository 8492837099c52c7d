// Builders shared by the editable polygon tests: polygons from positions,
// patches from a grid function, and streams with a name table attached.
#pragma once

#include "Core/IO/MemoryStream.h"
#include "Core/Reflect/Serialize.h"
#include "editor/edpoly/EdPoly.h"

#include <functional>
#include <initializer_list>
#include <vector>

// A plain polygon holding the positions, with its plane fitted and bounds set.
inline EdPoly MakePoly(std::initializer_list<Geom::Vec3> positions)
{
    std::vector<Geom::Vec3> points(positions);
    EdPoly poly;
    poly.Build(int32_t(points.size()), points.data(), EdPoly::kPlaneEpsilon);
    return poly;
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
