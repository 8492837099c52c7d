// The maps MapMaker writes, also built directly by the map file tests, the
// fuzz seeds and the map file benchmark: the small sample map shipped under
// data/maps/, and generated maps of any size holding every kind of record
// the map file stores. The engine classes must be registered (actors are
// made by class name).
#pragma once

#include <cstdint>

class EdMap;

// A 10 x 8 x 3 room with brick walls and a tiled floor, a sliding door (a
// brush with its mover actor of class doorClass, Engine::Mover or a script
// class derived from it), a light, a player start, and the views' cameras
// framed on the room.
void BuildSampleMap(EdMap& map, const char* doorClass = "Engine::Mover");

struct GeneratedMapOptions {
    int32_t polys = 1000;        // plain polygons, spread over brushes
    int32_t lightmapBases = 0;   // 0 for none, up to 4
    int32_t lightmapPages = 0;   // pages per base
    int32_t pageSize = 64;       // texels per side
    uint32_t seed = 1;
};

// Plain polygons in brushes of at most 256, plus patches, poly groups,
// brush links, brush actors and lights, lightmap pages of RGB9E5 texels,
// dynamic-light regions on them and a navigation mesh slot. The same options
// give the same map.
void BuildGeneratedMap(EdMap& map, const GeneratedMapOptions& options);
