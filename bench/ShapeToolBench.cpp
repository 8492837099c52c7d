// The map's shape tools on large selections, beside the peers that do the
// same geometric work:
// - `EdMap::ConvexHull` of triangles holding 10^5 vertices (uniform in a
//   cube and on a sphere) beside libqhull ("Qt") on the same points; ours
//   includes the weld, the merge of coplanar triangles into faces and the
//   undo records, qhull only the hull. Goal: within 1.5x of qhull.
// - `EdMap::BuildOrientedBox` of the same points beside CGAL's optimal
//   oriented bounding box: time and the volume ratio (ours / CGAL's; at or
//   below 1 ours is as tight).
// - An extrude of 10^4 floor quads and 10^3 cylinder patches built and
//   tessellated, each against its goal of 100 ms.
// Times are medians of several rounds; ours and the peer run in turns so a
// change in the machine's load hits both alike. Usage: ShapeToolBench.
#include "bench/BenchMaps.h"
#include "bench/EditorBenchModules.h"
#include "bench/LoadAverage.h"
#include "editor/map/EdMap.h"

extern "C" {
#include <libqhull_r/libqhull_r.h>
}

#include <CGAL/Simple_cartesian.h>
#include <CGAL/optimal_bounding_box.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using CgalKernel = CGAL::Simple_cartesian<double>;
using CgalPoint = CgalKernel::Point_3;

double Milliseconds(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Small random triangles around points uniform in a cube of side 200 or on
// a sphere of radius 100: every vertex is a hull input point.
std::vector<Geom::Vec3> MakeCloud(int vertices, bool onSphere)
{
    std::mt19937 random(vertices + onSphere);
    std::uniform_real_distribution<float> uniform(-100.0f, 100.0f);
    std::normal_distribution<float> normal;
    std::vector<Geom::Vec3> points;
    points.reserve(vertices);
    for (int i = 0; i < vertices; i++) {
        Geom::Vec3 p;
        if (onSphere)
            p = Geom::Vec3{ normal(random), normal(random), normal(random) }.Normalized() * 100.0f;
        else
            p = { uniform(random), uniform(random), uniform(random) };
        points.push_back(p);
    }
    return points;
}

// The cloud as triangles of consecutive points in brush 0, all selected.
RefPtr<EdMap> CloudMap(const std::vector<Geom::Vec3>& points)
{
    RefPtr<EdMap> map = NewBenchMap();
    map->BeginUndoGroup(String::StringFromCStr("Add poly"));
    for (size_t i = 0; i + 2 < points.size(); i += 3) {
        EdPoly poly;
        poly.verts.Resize(3);
        for (int k = 0; k < 3; k++) {
            poly.verts[k].Clear();
            poly.verts[k].pos = points[i + k];
        }
        poly.FitPlane(EdPoly::kPlaneEpsilon);
        poly.UpdateBounds();
        map->AddPoly(0, poly, false);
    }
    map->EndUndoGroup();
    SelectBrushZero(*map);
    return map;
}

double TimeQhull(const std::vector<Geom::Vec3>& points, int& vertices)
{
    std::vector<coordT> coordinates;
    coordinates.reserve(points.size() * 3);
    for (const Geom::Vec3& p : points)
        coordinates.insert(coordinates.end(), { p.x, p.y, p.z });
    auto start = Clock::now();
    qhT context;
    qhT* qh = &context;
    QHULL_LIB_CHECK
    qh_zero(qh, stderr);
    char options[] = "qhull Qt";
    int failed = qh_new_qhull(qh, 3, int(points.size()), coordinates.data(), False, options, nullptr, stderr);
    vertices = failed ? -1 : qh->num_vertices;
    qh_freeqhull(qh, !qh_ALL);
    int curlong, totlong;
    qh_memfreeshort(qh, &curlong, &totlong);
    return Milliseconds(start);
}

// Runs the command on the map's selection and undoes it, returning the
// command's time; the selection is made again for the next round.
double TimeCommand(EdMap& map, const std::function<void()>& command, const std::function<void(EdMap&)>& inspect = {})
{
    auto start = Clock::now();
    command();
    double ms = Milliseconds(start);
    if (inspect)
        inspect(map);
    map.Undo();
    SelectBrushZero(map);
    return ms;
}

// The volume enclosed by the selected polys (the box the command made),
// summed over fan tetrahedra from the origin.
double SelectedVolume(EdMap& map)
{
    double volume = 0;
    for (int32_t i = 0; i < map.selection.Count(); i++) {
        PolyKey key = map.selection.KeyAt(i);
        const EdPoly& poly = map.Poly(key.first, key.second);
        for (int32_t k = 1; k + 1 < poly.verts.Count(); k++) {
            Geom::Vec3 a = poly.verts[0].pos, b = poly.verts[k].pos, c = poly.verts[k + 1].pos;
            volume += (double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) -
                       double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
                       double(a.z) * (double(b.x) * c.y - double(b.y) * c.x)) / 6.0;
        }
    }
    return std::fabs(volume);
}

// The volume of a box given by its eight corners in any order: the three
// edges at corner 0 are the only mutually perpendicular triple among the
// seven vectors to the other corners.
double BoxVolume(const std::array<CgalPoint, 8>& corners)
{
    double v[7][3];
    for (int i = 0; i < 7; i++)
        for (int k = 0; k < 3; k++)
            v[i][k] = corners[i + 1][k] - corners[0][k];
    auto cosine = [&](int i, int j) {
        double dot = 0, a = 0, b = 0;
        for (int k = 0; k < 3; k++) {
            dot += v[i][k] * v[j][k];
            a += v[i][k] * v[i][k];
            b += v[j][k] * v[j][k];
        }
        return a > 0 && b > 0 ? std::fabs(dot) / std::sqrt(a * b) : 1.0;
    };
    double best = 1e9, volume = 0;
    for (int i = 0; i < 7; i++)
        for (int j = i + 1; j < 7; j++)
            for (int k = j + 1; k < 7; k++) {
                double score = cosine(i, j) + cosine(i, k) + cosine(j, k);
                if (score < best) {
                    best = score;
                    auto length = [&](int n) { return std::sqrt(v[n][0] * v[n][0] + v[n][1] * v[n][1] + v[n][2] * v[n][2]); };
                    volume = length(i) * length(j) * length(k);
                }
            }
    return volume;
}

void Hull(const char* name, bool onSphere)
{
    const int kVertices = 100000, kRounds = 5;
    std::vector<Geom::Vec3> points = MakeCloud(kVertices, onSphere);
    RefPtr<EdMap> map = CloudMap(points);

    std::vector<double> ours, qhull, ratios;
    int peerVertices = 0, faces = 0;
    for (int round = 0; round < kRounds; round++) {
        ours.push_back(TimeCommand(*map, [&] { map->ConvexHull(false); },
                                   [&](EdMap& m) { faces = m.selection.Count(); }));
        qhull.push_back(TimeQhull(points, peerVertices));
        ratios.push_back(ours.back() / qhull.back());
    }
    std::printf("%-8s hull  %7d vertices  ours %9.2f ms (%d faces)  qhull %9.2f ms (%d vertices)  ratio %6.2f "
                "(goal 1.5)\n",
                name, kVertices, Median(ours), faces, Median(qhull), peerVertices, Median(ratios));
    std::fflush(stdout);
}

// The box tries every hull edge direction as an axis and bisects rotations
// about each: its time grows faster than the hull's size, so the sphere,
// where every point is a hull vertex, is measured on fewer points.
void Box(const char* name, bool onSphere, int vertices)
{
    std::vector<Geom::Vec3> points = MakeCloud(vertices, onSphere);
    RefPtr<EdMap> map = CloudMap(points);
    std::vector<CgalPoint> cgalPoints;
    for (const Geom::Vec3& p : points)
        cgalPoints.emplace_back(p.x, p.y, p.z);
    std::vector<double> boxOurs, boxCgal;
    double ourVolume = 0, cgalVolume = 0;
    for (int round = 0; round < 3; round++) {
        boxOurs.push_back(TimeCommand(*map, [&] { map->BuildOrientedBox(); },
                                      [&](EdMap& m) { ourVolume = SelectedVolume(m); }));
        std::array<CgalPoint, 8> corners;
        auto start = Clock::now();
        CGAL::oriented_bounding_box(cgalPoints, corners, CGAL::parameters::use_convex_hull(true));
        boxCgal.push_back(Milliseconds(start));
        cgalVolume = BoxVolume(corners);
    }
    std::printf("%-8s box   %7d vertices  ours %9.2f ms  CGAL %9.2f ms  time ratio %6.2f  volume ours / CGAL %.4f\n",
                name, vertices, Median(boxOurs), Median(boxCgal), Median(boxOurs) / Median(boxCgal),
                cgalVolume > 0 ? ourVolume / cgalVolume : 0.0);
    std::fflush(stdout);
}

// A side x side grid of unit floor quads, or count separate quads spaced
// apart, in brush 0, all selected.
RefPtr<EdMap> QuadMap(int count, float spacing)
{
    RefPtr<EdMap> map = NewBenchMap();
    int side = 1;
    while (side * side < count)
        side++;
    map->BeginUndoGroup(String::StringFromCStr("Add poly"));
    for (int i = 0; i < count; i++) {
        float x = float(i % side) * spacing, y = float(i / side) * spacing;
        Geom::Vec3 square[4] = { { x, y, 0 }, { x, y + 1, 0 }, { x + 1, y + 1, 0 }, { x + 1, y, 0 } };
        EdPoly poly;
        if (poly.Build(4, square, EdPoly::kPlaneEpsilon))
            map->AddPoly(0, poly, false);
    }
    map->EndUndoGroup();
    SelectBrushZero(*map);
    return map;
}

void ExtrudeAndPatches()
{
    const int kRounds = 5;
    RefPtr<EdMap> floor = QuadMap(10000, 1.0f);
    std::vector<double> extrude;
    int made = 0;
    for (int round = 0; round < kRounds; round++)
        extrude.push_back(TimeCommand(*floor, [&] { floor->Extrude(false); },
                                      [&](EdMap& m) { made = m.Brush(0).polys.Count(); }));
    std::printf("extrude  10000 floor quads  %9.2f ms (%5.2f of goal 100 ms), %d polys after\n", Median(extrude),
                Median(extrude) / 100.0, made);

    RefPtr<EdMap> quads = QuadMap(1000, 2.0f);
    std::vector<double> cylinders;
    int tessVerts = 0;
    for (int round = 0; round < kRounds; round++)
        cylinders.push_back(TimeCommand(*quads, [&] { quads->BuildCylinderPatch(); }, [&](EdMap& m) {
            tessVerts = 0;
            for (const EdPoly& poly : m.Brush(0).polys)
                tessVerts += poly.tessVerts.Count();
        }));
    std::printf("cylinder patches  1000 quads  %9.2f ms (%5.2f of goal 100 ms), %d tessellation vertices\n",
                Median(cylinders), Median(cylinders) / 100.0, tessVerts);
}

} // namespace

int main()
{
    EditorBenchModules modules;
    PrintLoadAverage();
    Hull("uniform", false);
    Hull("sphere", true);
    Box("uniform", false, 100000);
    Box("sphere", true, 1000);
    Box("sphere", true, 4000);
    Box("sphere", true, 20000);
    ExtrudeAndPatches();
    std::printf("medians of the rounds; ratios are ours / peer (below 1 ours is faster)\n");
    PrintLoadAverage();
    return 0;
}
