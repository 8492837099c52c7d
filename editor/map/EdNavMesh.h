// EdNavMesh: one navigation mesh slot of an editor map (the map holds one per
// agent hull). The members below are what the map file stores; the map
// compiler fills them, and the map's reader and writer move them through
// Save and Load. A slot belongs to whoever holds its map.
#pragma once

#include "Core/Containers/Array.h"
#include "Geom/Box.h"
#include "Geom/Vector.h"

#include <cstdint>

class Stream;

// One corner of a cell outline, in world coordinates. A contour is open: its
// last vertex is not a copy of the first.
struct ContourVertex {
    float x = 0, y = 0, z = 0;
    int32_t junction = 0; // 1 when the vertex is a junction, else 0
};

// One walkable region of the mesh: its outline and its area index.
struct NavCell {
    Array<ContourVertex> contour;
    int32_t area = -1; // -1 until the contour is built
    // Unused by the mesh build; kept and stored unchanged.
    int32_t reserved0 = 0, reserved1 = -1, reserved2 = -1;
};

struct NavTriangle {
    int32_t vertex0, vertex1, vertex2;
    // The triangle across edge (v0, v1), (v1, v2), (v2, v0); -1 for none.
    int32_t neighbour0, neighbour1, neighbour2;
    int32_t reserved; // always 0
    int32_t cell;     // index into cells
};
static_assert(sizeof(NavTriangle) == 32, "a triangle is stored as eight words");

struct NavLink {
    Geom::Vec3 start;
    Geom::Vec3 end;
    float cost;
    int32_t jump; // 0 or 1
    int32_t startTriangle;
    int32_t endTriangle;
};
static_assert(sizeof(NavLink) == 40, "a link is stored as ten words");

class EdNavMesh {
public:
    // Back to an empty slot (no cells, no triangles, no links).
    void Clear();

    // Writes the slot's stored form; false as soon as a write is short.
    bool Save(Stream& stream) const;
    // Reads what Save writes, and the older form without links. False at
    // the first short read or a count larger than the bytes left; the slot
    // is then partly filled and the caller decides what to do with it.
    bool Load(Stream& stream);

    Geom::Box3 bounds; // voxel-index bounds, held as floats
    int32_t tileCells = 0;
    Array<Geom::Vec3> vertices;
    Array<NavTriangle> triangles;
    Array<NavCell> cells;
    Array<NavLink> links;
};
