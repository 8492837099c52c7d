// Builders and measures shared by the CSG tests: box faces put into the
// polygon brush and selected, CSG brushes made from them as the editor's
// actions make them, and the two properties every CSG result must have:
// each edge is used as often in one direction as in the other (closed), and
// the enclosed volume.
#pragma once

#include "Geom/BoxTree.h"
#include "tests/Support/PythonOracle.h"
#include "tests/editor/map/EdMapFixture.h"

#include <map>
#include <sstream>
#include <string>
#include <tuple>

// Brush actor operations ("csgType").
constexpr int32_t kCsgAdd = 2;
constexpr int32_t kCsgAddSemisolid = 3;
constexpr int32_t kCsgAddNonsolid = 4;
constexpr int32_t kCsgSubtract = 5;

class CsgTest : public EdMapTest {
protected:
    // The six outward faces of the box lo..hi.
    Array<EdPoly> BoxFaces(const Geom::Vec3& lo, const Geom::Vec3& hi)
    {
        EdBrush scratch;
        map->AddBoxPolys(scratch, (hi - lo) * 0.5f, (lo + hi) * 0.5f, String(), 0);
        return scratch.polys;
    }

    // Puts the polys into brush 0 as one undo step and makes them the
    // selection.
    void PlaceAndSelect(const Array<EdPoly>& polys)
    {
        map->ClearPolySelection();
        AddAndSelect(std::vector<EdPoly>(polys.begin(), polys.end()));
    }

    // The editor's CSG brush action on the box lo..hi.
    bool ApplyBox(int32_t operation, const Geom::Vec3& lo, const Geom::Vec3& hi, bool insideOut = false)
    {
        Array<EdPoly> faces = BoxFaces(lo, hi);
        if (insideOut)
            for (EdPoly& face : faces)
                face.Flip();
        PlaceAndSelect(faces);
        return map->MakeCsgBrush(true, operation, map->selection, -1, false, 1, false, false);
    }

    void MakeHollow()
    {
        MapActors::SetInt(map->FindMapInfo(), "csgWorldInit", 1);
        map->ResetCsgWorld();
    }

    // A tree over every non-empty poly of the brush.
    static Geom::AabbTree<int32_t> TreeOf(const EdBrush& brush)
    {
        Geom::AabbTree<int32_t> tree;
        for (int32_t i = 0; i < brush.polys.Count(); i++)
            if (brush.polys[i].verts.Count() > 0)
                tree.AddItem(brush.polys[i].bounds, i);
        tree.Build(8);
        return tree;
    }

    // Directed edges whose reverse is missing or used a different number of
    // times; 0 for a closed surface.
    static int32_t CountUnbalancedEdges(const EdBrush& brush)
    {
        using Point = std::tuple<float, float, float>;
        std::map<std::pair<Point, Point>, int32_t> count;
        for (const EdPoly& poly : brush.polys) {
            int32_t n = poly.verts.Count();
            for (int32_t i = 0; i < n; i++) {
                const Geom::Vec3& a = poly.verts[i].pos;
                const Geom::Vec3& b = poly.verts[(i + 1) % n].pos;
                count[{ { a.x, a.y, a.z }, { b.x, b.y, b.z } }]++;
            }
        }
        int32_t unbalanced = 0;
        for (const auto& [edge, uses] : count) {
            auto reverse = count.find({ edge.second, edge.first });
            if (reverse == count.end() || reverse->second != uses)
                unbalanced++;
        }
        return unbalanced;
    }

    // The volume enclosed by the brush's polys other than the world box
    // (divergence theorem, in double): positive for outward-facing solids,
    // negative for rooms cut into solid space.
    static double VolumeWithoutWorldBox(const EdBrush& brush)
    {
        double sum = 0;
        for (const EdPoly& poly : brush.polys) {
            if ((poly.flags & EdMap::kWorldBoxFlags) == EdMap::kWorldBoxFlags)
                continue;
            int32_t n = poly.verts.Count();
            for (int32_t i = 2; i < n; i++) {
                const Geom::Vec3& a = poly.verts[0].pos;
                const Geom::Vec3& b = poly.verts[i - 1].pos;
                const Geom::Vec3& c = poly.verts[i].pos;
                // The ring runs clockwise seen from the front.
                sum -= (double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) -
                        double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
                        double(a.z) * (double(b.x) * c.y - double(b.y) * c.x)) /
                       6.0;
            }
        }
        return sum;
    }
};

// The exact model of box sequences: an operation and its box per brush.
struct BoxOp {
    int32_t operation;
    Geom::Vec3 lo, hi;
};

// Input: "solid" or "hollow", then one line "op x0 y0 z0 x1 y1 z1" per
// brush. Output: the volume of the rooms (solid world) or of the solids
// (hollow world) that the sequence leaves.
inline const char* kBoxModel = R"(
import sys
from fractions import Fraction as F
lines = open(sys.argv[1]).read().split('\n')
solid = lines[0].strip() == 'solid'
ops = []
for line in lines[1:]:
    if line.strip():
        f = line.split()
        ops.append((int(f[0]), [F(v) for v in f[1:4]], [F(v) for v in f[4:7]]))
axes = [sorted({o[1][a] for o in ops} | {o[2][a] for o in ops}) for a in range(3)]
total = F(0)
for i in range(len(axes[0]) - 1):
    for j in range(len(axes[1]) - 1):
        for k in range(len(axes[2]) - 1):
            lo = (axes[0][i], axes[1][j], axes[2][k])
            hi = (axes[0][i + 1], axes[1][j + 1], axes[2][k + 1])
            mid = [(lo[a] + hi[a]) / 2 for a in range(3)]
            state = solid
            for op, a, b in ops:
                if all(a[x] < mid[x] < b[x] for x in range(3)):
                    if op == 2:
                        state = True
                    elif op == 5:
                        state = False
            if state != solid:
                total += (hi[0] - lo[0]) * (hi[1] - lo[1]) * (hi[2] - lo[2])
print(float(total))
)";

inline double ModelVolume(bool solid, const std::vector<BoxOp>& ops)
{
    std::ostringstream in;
    in.precision(9);
    in << (solid ? "solid" : "hollow") << "\n";
    for (const BoxOp& op : ops)
        in << op.operation << " " << op.lo.x << " " << op.lo.y << " " << op.lo.z << " " << op.hi.x << " " << op.hi.y
           << " " << op.hi.z << "\n";
    std::string out = RunPython(kBoxModel, in.str());
    return out.empty() ? -1.0 : std::stod(out);
}
