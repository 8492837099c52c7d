// LightmapGroup: one lightmap chart, a set of triangles flattened into one
// rectangle of texels by projecting them along one axis (or, for curved
// patches, by their own lightmap UVs). Grouping creates the groups, the
// texel stage gives them their grid and sample runs, the lighting stages fill
// their colour planes and the atlas places them on a page. Shared and
// reference counted: the builder's group list holds one reference each, and
// a model exporter that keeps the groups holds its own.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/RefCounted.h"
#include "Geom/BoxTree.h"
#include "Geom/Box.h"
#include "Geom/Vector.h"

#include <cstdint>

class Stream;
struct LightmapStaticInstance;

// Flags a group takes over from its triangles: sky portal, no lightmap, and
// the smoothing-angle and split-group bits.
constexpr uint32_t kLightmapGroupFlagMask = 0x8 | 0x20000000 | 0xfc00000;

struct LightmapGroup : SharedRef<LightmapGroup> {
    LightmapGroup* link = nullptr;              // the instance group of a model chart copy
    LightmapStaticInstance* staticInstance = nullptr;
    uint64_t random[2] = { 0, 0 };
    Array<int32_t> triangles;                   // in the order they joined
    Array<int32_t> runTriangles;                // triangle of each sample run
    Array<uint8_t> runLengths;                  // texel after texel, adding up to sampleCount
    Array<Geom::Vec3> planes[7];                // 0-2 bases, 3 radiance, 4-6 bounce accumulators
    Array<uint64_t> coverage;                   // bit y * width + x
    Array<uint64_t> lightBits;                  // one bit per light that reaches the group
    Geom::AabbTree<int32_t> patchBoxes;         // patch groups: triangles in lightmap UV space
    int32_t axisWord = 0;                       // -1 for patch groups
    int32_t width = 0;
    int32_t height = 0;
    int32_t page = -1;
    int32_t originX = 0;
    int32_t originY = 0;
    int32_t patch = -1;                         // >= 0: mapped by source lightmap UVs
    uint32_t flags = 0;
    float texelSizeU = 0;
    float texelSizeV = 0;
    int32_t sampleCount = 1;
    Geom::Box3 bounds;
    Geom::Box2 luxelBox;
    float texelMatrix[3][3] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
    uint8_t rotated = 0;
    uint8_t staticModel = 0;

    LightmapGroup();
    int32_t Axis() const { return axisWord & 3; }
    bool Covered(int32_t x, int32_t y) const
    {
        int32_t bit = y * width + x;
        return (coverage[bit >> 6] >> (bit & 63)) & 1;
    }
    void SetCovered(int32_t x, int32_t y)
    {
        int32_t bit = y * width + x;
        coverage[bit >> 6] |= uint64_t(1) << (bit & 63);
    }
    // Surface coordinates of texel (x, y): (x, y, 1) times the texel matrix.
    Geom::Vec2 TexelToSurface(float x, float y) const
    {
        return { x * texelMatrix[0][0] + y * texelMatrix[1][0] + texelMatrix[2][0],
                 x * texelMatrix[0][1] + y * texelMatrix[1][1] + texelMatrix[2][1] };
    }
    // The inverse mapping; (0, 0) for a singular matrix.
    Geom::Vec2 SurfaceToTexel(const Geom::Vec2& p) const;

    // The stored chart record (static models carry their charts in it).
    // False at the first short transfer; Read keeps what it read so far, and
    // also fails for a size its coverage does not hold. Read sizes all seven
    // colour planes to width x height zero texels; light bits, patch boxes,
    // link and static-model fields are not stored.
    bool Write(Stream& stream) const;
    bool Read(Stream& stream);
};

// One row of texels of one group: the unit of work of the lighting stages.
struct GroupTask {
    int32_t group;
    int32_t firstRow;
    int32_t rowCount;             // always 1
    int32_t firstRun;             // index of the row's first sample run
};
