// MapMaker: writes editor maps made by this project.
//
//   MapMaker sample <game folder> <output.xmap>
//       the sample map shipped as data/maps/sample.xmap (build target
//       "sample-map", on data/): the game's scripts compiled for its door's
//       class, its lightmaps baked as the editor's "Rebuild lighting" bakes
//       them at full quality
//   MapMaker --polys N [--bases B --pages P --page-size S --seed K] <output.xmap>
//       a generated map of N plain polygons with patches, groups, links,
//       actors, light regions and a navigation mesh, and B x P lightmap
//       pages of S x S texels; for benchmarks, written into the build tree
//
// The map is saved, loaded and saved again, so the file written is in the
// form every later load and save keeps byte for byte. Exit code 0 on
// success, 1 when the map could not be written, 2 for a wrong command line.
#include "Core/Core.h"
#include "Core/IO/MemoryStream.h"
#include "Core/IO/FileSystem.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Vfs/Vfs.h"
#include "Geom/GeomModule.h"
#include "Image/ImageModule.h"
#include "editor/map/EdMap.h"
#include "editor/map/EdMapFile.h"
#include "engine/scripthost/EngineServices.h"
#include "engine/map/MapInfo.h"
#include "engine/startup/Engine.h"
#include "engineexport/lightmap/LightmapBuilder.h"
#include "engineexport/lightmap/LightmapSettings.h"
#include "tools/MapMaker/MapScenes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The door's class, declared by the game's scripts/door.script.
static constexpr const char* kSampleDoorClass = "SlidingDoor";

static int Usage()
{
    std::fprintf(stderr, "usage: MapMaker sample <game folder> <output.xmap>\n"
                         "       MapMaker --polys N [--bases B] [--pages P] [--page-size S] [--seed K] <output.xmap>\n");
    return 2;
}

// Reads the value after an option; false for a missing or negative number.
static bool OptionValue(int argc, char** argv, int& i, int32_t& value)
{
    if (i + 1 >= argc)
        return false;
    char* end = nullptr;
    long parsed = std::strtol(argv[++i], &end, 10);
    if (*end != 0 || parsed < 0 || parsed > (1L << 30))
        return false;
    value = int32_t(parsed);
    return true;
}

static bool ParseGenerated(int argc, char** argv, GeneratedMapOptions& options)
{
    for (int i = 1; i < argc - 1; i++) {
        int32_t value = 0;
        const char* option = argv[i];
        if (!OptionValue(argc - 1, argv, i, value))
            return false;
        if (!std::strcmp(option, "--polys"))
            options.polys = value;
        else if (!std::strcmp(option, "--bases"))
            options.lightmapBases = value;
        else if (!std::strcmp(option, "--pages"))
            options.lightmapPages = value;
        else if (!std::strcmp(option, "--page-size"))
            options.pageSize = value;
        else if (!std::strcmp(option, "--seed"))
            options.seed = uint32_t(value);
        else
            return false;
    }
    return options.lightmapBases <= EdMap::kMaxLightmapBases && options.pageSize > 0;
}

// Through the file form once, so the result is what a load gives.
static bool Settle(RefPtr<EdMap>& map)
{
    RefPtr<MemoryStream> bytes(new MemoryStream());
    if (!map->Save(bytes.Get()))
        return false;
    bytes->Rewind();
    RefPtr<EdMap> loaded(new EdMap(nullptr, nullptr));
    if (!loaded->Load(bytes.Get()))
        return false;
    map = loaded;
    return true;
}

// The editor's full lighting rebuild: the geometry cleaned up, the bake run
// on the job system and its results applied to the map. False when the bake
// left no lightmap page.
static bool BakeLighting(EdMap& map)
{
    map.CleanupCsgGeometry();
    const auto* info = static_cast<const Engine::MapInfo*>(map.FindMapInfo());
    LightmapBuilder builder(MakeLightmapPreset(LightmapPreset::Full, info ? &info->lightmapping : nullptr));
    bool finished = false;
    map.taskFinished = Delegate<void()>::FromLambda([&]() {
        finished = true;
        map.ClearBusy();
    });
    JobSystem jobs;
    map.StartLightmapBake(jobs, builder);
    jobs.WaitForAll();
    jobs.Stop();
    map.taskFinished.Reset();
    map.lightmapBuilder = nullptr;
    if (!finished)
        return false;
    map.ApplyLightmapBake(builder, true);
    return map.lightmapBaseCount > 0 && map.lightmapAtlases[0].Count() > 0;
}

// The game folder mounted and the engine started on it, which compiles the
// game's scripts: the sample map's door is of a script class. False, with a
// message, when the scripts do not compile.
static bool StartGame(const char* folder)
{
    Core::Init(nullptr);
    GetJobSystem()->Start(2);
    String path = String::StringFromCStr(folder);
    SetBaseFolder(path);
    if (!GetVfs()->Mount(path, String(), String(), nullptr, false)) {
        std::fprintf(stderr, "cannot mount the game folder %s\n", folder);
        return false;
    }
    InitEngine();
    if (!GetScriptsCompiled()) {
        std::fprintf(stderr, "the scripts of %s do not compile\n", folder);
        return false;
    }
    return true;
}

static void StopGame(const char* folder)
{
    ShutdownEngine();
    GetVfs()->Unmount(String::StringFromCStr(folder));
    Core::Shutdown();
}

static bool WriteMap(RefPtr<EdMap>& map, const char* path)
{
    bool ok = Settle(map) && SaveMapFile(*map, String::StringFromCStr(path));
    if (ok)
        std::printf("%s\n", path);
    else
        std::fprintf(stderr, "unable to write %s\n", path);
    std::fflush(stdout);
    return ok;
}

static int MakeSample(const char* folder, const char* path)
{
    bool ok = StartGame(folder);
    if (ok) {
        Engine::MapInfo::RegisterClass(true);
        {
            RefPtr<EdMap> map(new EdMap(nullptr, nullptr));
            BuildSampleMap(*map, kSampleDoorClass);
            ok = BakeLighting(*map);
            if (!ok)
                std::fprintf(stderr, "the lightmap bake failed\n");
            ok = ok && WriteMap(map, path);
        }
        Engine::MapInfo::RegisterClass(false);
    }
    StopGame(folder);
    return ok ? 0 : 1;
}

int main(int argc, char** argv)
{
    if (argc == 4 && !std::strcmp(argv[1], "sample"))
        return MakeSample(argv[2], argv[3]);
    GeneratedMapOptions options;
    if (argc < 4 || !ParseGenerated(argc, argv, options))
        return Usage();
    Core::Init(nullptr);
    GeomInit();
    ImageInit();
    Engine::MapInfo::RegisterClass(true);
    RegisterNativeClasses();
    bool ok;
    {
        RefPtr<EdMap> map(new EdMap(nullptr, nullptr));
        BuildGeneratedMap(*map, options);
        ok = WriteMap(map, argv[argc - 1]);
    }
    UnregisterNativeClasses();
    Engine::MapInfo::RegisterClass(false);
    ImageShutdown();
    GeomShutdown();
    Core::Shutdown();
    return ok ? 0 : 1;
}
