// A statically lit model's lightmap: every triangle goes to the lightmap
// baker, which welds, groups and packs them into an atlas; the model's
// vertices are then rebuilt from the triangles the baker gives back, each
// corner carrying its lightmap coordinate in place of the skin bytes, and
// the model keeps the atlas size and the baker's charts for map bakes.
//
// The baker welds, groups and packs the triangles; it may drop degenerate
// ones. The rebuild keeps the model consistent either way: triangles the
// baker did not return leave their submeshes, so the model's triangle order
// is the order of the returned triangles. Runs on the model import's thread.
#pragma once

#include "Core/Containers/Array.h"
#include "Geom/Vector.h"

#include <cstdint>

namespace Engine {
class ModelFile;
struct ModelDef;
struct ModelImportDef;
}

// Flag word bits of a triangle handed to the baker.
enum : uint32_t {
    kLightmapTriangleInvisible = 0x1,          // its material carries the "invisible" surface flag
    kLightmapTriangleVertexLit = 0x40000000,   // its material is marked "vertex_lit"
};

// One corner of a triangle as the baker returns it.
struct BakedCorner {
    Geom::Vec3 position;
    Geom::Vec3 normal;
    Geom::Vec4 tangent;   // w is the handedness
    Geom::Vec2 uv;
    Geom::Vec2 lightmapUV;
};

// A returned triangle: its corners, the model triangle it came from and the
// flag word it was handed in with.
struct BakedTriangle {
    BakedCorner corners[3];
    int32_t source;
    uint32_t flags;
};

// The flag word of the submesh's triangles; vertexLit tells whether the
// definition marks the submesh's material "vertex_lit" (looked up by name).
uint32_t LightmapTriangleFlags(const Engine::ModelFile& model, const Engine::ModelImportDef& definition,
                               int32_t submesh, bool& vertexLit);

// Replaces the model's vertices by one per distinct returned corner (white,
// packed normal and tangent, lightmap coordinate in the last eight bytes)
// and points every returned triangle's source at them. Corners of vertex-lit
// triangles that agree in position, uv and normal share the lightmap
// coordinate of the first corner met with that key. With anyVertexLit the
// second uv block gets one coordinate per vertex, else it stays empty.
// Model triangles the baker did not return are removed from their
// submeshes ("error: lightmap triangle count doesn't match model!").
void RebuildLightmappedVertices(Engine::ModelFile& model, const Array<BakedTriangle>& baked, bool anyVertexLit);

// Lays the model's triangles out on a lightmap atlas at texels of 0.25 x
// texelScale units and stores the result in the model: new vertices with
// their lightmap coordinates, the atlas size (of the first page; unchanged
// when the baker made none) and `lightmapData` (the returned triangle
// count, each returned triangle's chart, the chart count and the charts).
// Reads only the definition's "vertex_lit" marks, by material name.
void GenerateModelLightmapUVs(Engine::ModelFile& model, float texelScale, const Engine::ModelDef& definition);

// The lightmap of a "lightmap_static" model at the definition's
// "lightmap_scale", then both triangle trees rebuilt over the new triangles.
void BuildModelLightmap(Engine::ModelFile& model, const Engine::ModelDef& definition);
