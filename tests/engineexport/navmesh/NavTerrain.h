// Seeded test maps for the navigation mesh build: terraced terrain (flat
// terraces joined by steep rises), 30 and 60 degree ramps, stairs, pillars
// and bridges over the floor, as input triangles (z up). The same maps feed
// the worker-count test, the column comparison with Recast and
// bench/NavMeshBuildBench. About 2 x cells^2 triangles of terrain plus 120
// per feature block.
#pragma once

#include "tests/engineexport/navmesh/NavMeshFixture.h"

#include <cmath>
#include <cstdint>
#include <random>

namespace NavTerrain {

using NavMeshTest::AddBox;
using NavMeshTest::AddQuad;

// Height of the terrain: a smooth field cut into terraces 0.5 apart whose
// last fifth rises steeply to the next terrace.
inline float TerrainHeight(float x, float y)
{
    float f = 2.0f * std::sin(x * 0.045f) * std::cos(y * 0.06f) + 1.2f * std::sin((x + y) * 0.021f) + 4.0f;
    float t = f / 0.5f;
    float step = std::floor(t);
    float rise = (t - step - 0.8f) * 5.0f;
    rise = rise < 0 ? 0 : (rise > 1 ? 1 : rise);
    return 0.5f * (step + rise);
}

// A ramp along x from (x, y) rising at the angle over the length.
inline void AddRamp(Array<NavInputTriangle>& out, float x, float y, float z, float length, float width,
                    float degrees)
{
    float h = length * std::tan(degrees * 0.017453292f);
    AddQuad(out, { x, y, z }, { x, y + width, z }, { x + length, y + width, z + h }, { x + length, y, z + h }, false);
}

// Terrain of cells x cells quads of the given size, then one feature block
// (two ramps, stairs, a pillar, a bridge) per 16 x 16 units, placed by the
// seed.
inline void Make(Array<NavInputTriangle>& out, int32_t cells, float quad, uint32_t seed)
{
    for (int32_t j = 0; j < cells; j++)
        for (int32_t i = 0; i < cells; i++) {
            float x0 = float(i) * quad, y0 = float(j) * quad, x1 = x0 + quad, y1 = y0 + quad;
            AddQuad(out, { x0, y0, TerrainHeight(x0, y0) }, { x0, y1, TerrainHeight(x0, y1) },
                    { x1, y1, TerrainHeight(x1, y1) }, { x1, y0, TerrainHeight(x1, y0) }, false);
        }
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> jitter(0.0f, 4.0f);
    float extent = float(cells) * quad;
    for (float by = 0; by + 16 <= extent; by += 16)
        for (float bx = 0; bx + 16 <= extent; bx += 16) {
            float x = bx + jitter(rng), y = by + jitter(rng);
            float z = TerrainHeight(x, y);
            AddRamp(out, x, y, z, 4, 2, 30);
            AddRamp(out, x, y + 3, z, 2, 2, 60);
            // Stairs of 0.25 risers, 0.5 treads.
            for (int32_t k = 0; k < 6; k++)
                AddBox(out, { x + 6 + 0.5f * float(k), y, z - 1 }, { x + 6.5f + 0.5f * float(k), y + 2, z + 0.25f * float(k + 1) },
                       false);
            // A pillar and a bridge over the floor.
            AddBox(out, { x + 2, y + 7, z - 1 }, { x + 3, y + 8, z + 4 }, false);
            AddBox(out, { x + 5, y + 6, z + 3 }, { x + 11, y + 8, z + 3.25f }, false);
        }
}

} // namespace NavTerrain
