// The polys of one brush as text for the Python oracles: one line per poly
// with vertices, each position as three hex float words (PythonFloatHelpers'
// f() reads them back exactly).
#pragma once

#include "editor/map/EdMap.h"
#include "tests/Support/PythonOracle.h"

#include <sstream>
#include <string>

inline std::string DumpPolys(EdMap& map, int32_t brush)
{
    std::ostringstream out;
    for (const EdPoly& poly : map.Brush(brush).polys) {
        if (poly.verts.Count() == 0)
            continue;
        for (const EdPolyVertex& v : poly.verts) {
            PutFloat(out, v.pos.x);
            PutFloat(out, v.pos.y);
            PutFloat(out, v.pos.z);
        }
        out << "\n";
    }
    return out.str();
}
