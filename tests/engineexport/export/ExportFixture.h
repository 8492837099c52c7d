// Shared by the map export tests: maps built from the map generator with
// their polygons spread over the world, a few mover brushes and a variety of
// flags; exports into memory.
#pragma once

#include "Core/IO/MemoryStream.h"
#include "editor/map/MapActors.h"
#include "tests/Support/FailingStream.h"
#include "tests/Support/OracleProcess.h"
#include "tests/editor/map/EdMapFixture.h"
#include "tools/MapMaker/MapScenes.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

class MapExportTest : public EdMapTest {
protected:
    template<class Export>
    std::string ExportToText(Export&& run)
    {
        MemoryStream out;
        EXPECT_TRUE(run(out));
        return std::string(reinterpret_cast<const char*>(out.GetData()), size_t(out.DataSize()));
    }

    // The generated map with the polys of every other generated brush moved
    // into the polygon brush, flags varied by position, and two brushes
    // turned into movers.
    void BuildExportMap(int32_t polys, uint32_t seed)
    {
        GeneratedMapOptions options;
        options.polys = polys;
        options.seed = seed;
        BuildGeneratedMap(*map, options);
        static const uint64_t kFlags[] = { EdPoly::Structural, 0, EdPoly::BothSided, EdPoly::NoCollision,
                                           EdPoly::Portal | EdPoly::Invisible, EdPoly::Structural | EdPoly::Portal };
        int32_t k = 0;
        for (int32_t b = 3; b < map->brushes.Count(); b++) {
            if (b % 3 == 2)
                continue;
            for (EdPoly& poly : map->Brush(b).polys) {
                poly.flags |= kFlags[k++ % 6];
                map->Brush(0).polys.Add(poly);
            }
            map->Brush(b).polys.Clear();
        }
        int32_t movers = 0;
        for (int32_t b = map->brushes.Count() - 1; b >= 3 && movers < 2; b--) {
            if (map->Brush(b).polys.Count() == 0)
                continue;
            Core::Object* mover = AddActor("Engine::Mover", map->Brush(b).bounds.Centre());
            MapActors::SetInt(mover, "mapBrush", b);
            map->Brush(b).actor = mover;
            movers++;
        }
    }

    // Runs the Python script of the tests' folder on a file.
    static std::string RunScript(const char* script, const std::string& arguments)
    {
        return OracleProcess::Run(std::string(PYTHON3) + " " + EXPORT_TEST_DIR "/" + script + " " + arguments);
    }

    // The lines a reader script prints for the exported bytes; a reader
    // reports what the format does not allow on "error" lines.
    static std::vector<std::string> ReadExport(const char* script, const char* fileName, const std::string& bytes)
    {
        std::string path = OracleProcess::TempPath(fileName);
        EXPECT_TRUE(OracleProcess::WriteFile(path, bytes.data(), bytes.size()));
        std::istringstream text(RunScript(script, path));
        std::remove(path.c_str());
        std::vector<std::string> lines;
        for (std::string line; std::getline(text, line);) {
            EXPECT_NE(line.rfind("error", 0), 0u) << line;
            lines.push_back(line);
        }
        EXPECT_FALSE(lines.empty());
        return lines;
    }

    static std::vector<std::string> WithPrefix(const std::vector<std::string>& lines, const std::string& prefix)
    {
        std::vector<std::string> found;
        for (const std::string& line : lines)
            if (line.rfind(prefix, 0) == 0)
                found.push_back(line);
        return found;
    }
};
