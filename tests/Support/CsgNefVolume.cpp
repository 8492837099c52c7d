// Exact-volume oracle of the CSG tests: applies a sequence of convex brushes
// with CGAL's Nef polyhedra over an exact kernel and prints the volume of
// what the sequence leaves.
//
// Input (standard input): "solid" or "hollow", then per brush a line
// "op n" (op 2 adds solid, 5 cuts a room) and n points "x y z" in hex float
// form, the corners of the convex brush. Output: the volume of the rooms (a
// solid world) or of the solids (a hollow world) as a double.
#include "tests/Support/NefVolume.h"

#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Nef_polyhedron_3.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/convex_hull_3.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

using Kernel = CGAL::Exact_predicates_exact_constructions_kernel;
using Point = Kernel::Point_3;
using Mesh = CGAL::Surface_mesh<Point>;
using Nef = CGAL::Nef_polyhedron_3<Kernel>;

int main()
{
    std::string world;
    if (!(std::cin >> world))
        return 1;
    bool solid = world == "solid";
    Nef region(Nef::EMPTY);
    int op, n;
    while (std::cin >> op >> n) {
        std::vector<Point> points;
        for (int i = 0; i < n; i++) {
            std::string x, y, z;
            std::cin >> x >> y >> z;
            points.emplace_back(std::strtod(x.c_str(), nullptr), std::strtod(y.c_str(), nullptr),
                                std::strtod(z.c_str(), nullptr));
        }
        Mesh hull;
        CGAL::convex_hull_3(points.begin(), points.end(), hull);
        Nef brush(hull);
        // In a solid world the region is the rooms: a subtract grows it.
        bool grows = (op == 5) == solid;
        region = grows ? region + brush : region - brush;
    }
    std::printf("%.17g\n", CGAL::to_double(NefMarkedVolume(region)));
    return 0;
}
