// Curved patches as the lightmap baker sees them: a grid of vertices with
// the patch's own lightmap UVs. AddPatch takes a LightmapPatchInput; the
// builder keeps one LightmapPatch per patch, triangulates it once in
// FinishInput (one lightmap group per patch, mapped by the lightmap UVs) and
// after the bake writes the smoothed normals, tangents and final lightmap
// UVs back into the grid vertices, where the map reads them.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"
#include "Geom/Vector.h"

#include <cstdint>

struct LightmapPatchVertex {
    Geom::Vec3 position = { 0, 0, 0 };
    Geom::Vec2 uv = { 0, 0 };
    Geom::Vec2 lightmapUv = { 0, 0 };
    uint8_t cornerBlend = 0;
    uint8_t hole = 0;                    // a quad with more than two hole corners is left out
    uint8_t alternateDiagonal = 0;       // with it, the diagonal alternates from quad to quad
    uint8_t flipDiagonal = 0;
};

struct LightmapPatchInput {
    int32_t width = 0;                   // vertices per row
    int32_t height = 0;                  // rows
    Array<LightmapPatchVertex> vertices; // row by row, width x height of them
    String material;
    uint32_t flags = 0;                  // triangle flags
    int32_t object = -1;
    int32_t poly = -1;
    int32_t smoothingGroup = 0;
};

struct LightmapPatchGridVertex {
    int32_t position = -1;               // into the builder's pools
    int32_t normal = -1;                 // -1 until written back
    int32_t uv = -1;
    Geom::Vec2 lightmapUv = { 0, 0 };    // from the input
    Geom::Vec2 resultLightmapUv = { 0, 0 };
    float tangent[4] = { 0, 0, 0, 0 };
    uint8_t cornerBlend = 0;
    uint8_t hole = 0;
    uint8_t alternateDiagonal = 0;
    uint8_t flipDiagonal = 0;
};

struct LightmapPatch {
    int32_t width = 0;
    int32_t height = 0;
    Array<LightmapPatchGridVertex> grid;  // width x height, row by row
    int32_t object = -1;
    int32_t poly = -1;
    int32_t material = -1;
    int32_t smoothingGroup = 0;
    uint32_t flags = 0;
    int32_t page = -1;                   // the atlas page after the bake; -1 without triangles
    int32_t group = -1;                  // its group at triangulation time
    float longestRow = 0;                // the longest row, summed along its vertices
    float longestColumn = 0;
    int32_t firstTriangle = 0;
    int32_t triangleCount = 0;
    uint8_t closedU = 0;                 // every row ends where it starts
    uint8_t closedV = 0;                 // the last row lies on the first

    // The diagonal of the quad whose first corner is (column, row): 0 splits
    // it into (0, 1, 3) and (1, 2, 3), 1 into (0, 2, 3) and (0, 1, 2).
    int32_t Diagonal(int32_t column, int32_t row) const
    {
        const LightmapPatchGridVertex& v = grid[row * width + column];
        return v.flipDiagonal ^ (((row + column) & 1) & v.alternateDiagonal);
    }
};
