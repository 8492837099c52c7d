// The map check behind "Check map for errors" and the console's "check":
// finds geometry that breaks the CSG and BSP builds. It logs each problem,
// selects the first one found (when nothing is selected by then) and changes
// nothing else in the map but the polygon selection and its bounds.
//
// Three passes: CSG brush polygons that duplicate a world polygon; solid and
// subtractive CSG brushes that do not close; polygons of any brush that are
// too small or cannot be triangulated. Main thread.
#pragma once

#include <cstdint>

class EdMap;

// What the check and a bake say about a map that no light reaches
// (EdMap::HasBakeLight): the log line, and the text of the bake's box.
inline constexpr const char* kNoLightWarning = "warning: the map has no light: a bake leaves every surface black";
inline constexpr const char* kNoLightNotice =
    "The map has no light: the bake leaves every surface black. Place a light or give a material an emissive colour.";

// Runs the three passes and returns the number of problems logged.
int32_t CheckMapGeometry(EdMap& map);
