// The kinds of map view and the world axes an orthographic view shows:
// the screen's horizontal axis, its vertical axis and the depth axis it
// looks along (0 x, 1 y, 2 z). World up is +z.
#pragma once

#include <cstdint>

enum class MapViewType : int32_t {
    Perspective = 0,
    Top = 1,   // "Top (xy)"
    Side = 2,  // "Side (xz)"
    Front = 3, // "Front (yz)"
};

struct MapViewAxes {
    int32_t h, v, d; // -1 for the perspective view
};

// The editor's view index of a view type: 0 the 3D view, 1 Top, 2 Front,
// 3 Side (the order the map keeps its 2D camera records in); -1 out of range.
int32_t GetMapViewIndex(int32_t viewType);
// The axes of a view type; all -1 for the perspective view or a type out
// of range.
MapViewAxes GetMapViewAxes(int32_t viewType);
// "Top (xy)", "Side (xz)", "Front (yz)" or "Perspective (3D)"; "" out of range.
const char* GetMapViewName(int32_t viewType);
