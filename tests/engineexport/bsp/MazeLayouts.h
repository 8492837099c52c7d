// Generated closed layouts (grid mazes with diagonal walls and hint quads,
// made by maze_generate.py) with sample points and the generator's answer
// of whether each lies in empty space.
#pragma once

#include "Geom/Polygon.h"
#include "tests/Support/OracleProcess.h"

#include <sstream>
#include <string>
#include <vector>

struct MazePoint {
    Geom::Vec3 p;
    bool empty;
};

struct Maze {
    int32_t index = 0;
    uint32_t flags = 0;
    Array<Geom::Polygon> polys;
    std::vector<MazePoint> points;
};

// Parses the generator's output line by line. A "layout" line opens a new maze and the "poly" and
// "point" lines after it go to the last maze opened, so a layout line must come before them. Lines
// of another kind are skipped, and empty output gives an empty vector.
inline std::vector<Maze> GenerateMazes(int32_t count)
{
    std::string text = OracleProcess::Run(std::string(PYTHON3) + " " + BSP_MAZE_GENERATOR + " " + std::to_string(count));
    std::vector<Maze> mazes;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "layout") {
            mazes.emplace_back();
            fields >> mazes.back().index >> mazes.back().flags;
        } else if (kind == "poly") {
            uint64_t surface;
            Geom::Vec3 facing;
            int32_t n;
            // n says how many x y z triples follow on the same line.
            fields >> surface >> facing.x >> facing.y >> facing.z >> n;
            Geom::Polygon poly;
            for (int32_t k = 0; k < n; k++) {
                Geom::Vec3 p;
                fields >> p.x >> p.y >> p.z;
                poly.points.Add(p);
            }
            poly.plane = poly.ComputePlane();
            // The plane comes from the winding of the points; facing only picks the side. With a
            // computed normal of (0, 0, -1) and facing (0, 0, 1) the dot product is -1, so the
            // polygon is flipped.
            if (Geom::Dot(poly.plane.n, facing) < 0)
                poly.Flip();
            poly.userData = surface;
            mazes.back().polys.Add(poly);
        } else if (kind == "point") {
            MazePoint point;
            int32_t empty;
            fields >> point.p.x >> point.p.y >> point.p.z >> empty;
            // Any non-zero number counts as empty space.
            point.empty = empty != 0;
            mazes.back().points.push_back(point);
        }
    }
    return mazes;
}

