// `make test-real-maps`: full visibility on a few small real levels, held to
// the plain flow written apart (tests/engineexport/bsp/PlainVisFlow.h).
// Skipped unless QMAP_REAL_MAPS_DIR names the extracted package folder.
// Each level is imported and built as the editor's "Full rebuild PVS" does;
// its sets must be the plain flow's at the world's finished-set lag and path
// depth bound bit for bit, at one and at eight workers, and against the
// plain flow run in order on one thread without a bound they may only gain,
// by at most 0.5 % of its bits.
#include "tests/Zembra2/builders/BrushBuilderFixture.h"
#include "tests/engineexport/bsp/PlainVisCheck.h"

#include "Core/Threads/JobSystem.h"
#include "editor/map/BspWorld.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

class BrushBuilderVisRealMaps : public BrushBuilderTest {
protected:
    // The level of that name below the folder; empty when there is none.
    static std::filesystem::path FindLevel(const char* root, const char* fileName)
    {
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end;
             it.increment(error))
            if (it->is_regular_file() && it->path().filename() == fileName)
                return it->path();
        return {};
    }

    void Import(const std::filesystem::path& path)
    {
        host->map = map.Get();
        host->ImportQuakeMap(String::StringFromCStr(path.c_str()), String(), String(),
                             String::StringFromCStr("common/clip,common/playerclip"), 0, 1.0f, 64);
        host->map = nullptr;
    }
};

TEST_P(BrushBuilderVisRealMaps, SetsAreThoseOfThePlainFlow)
{
    const char* root = std::getenv("QMAP_REAL_MAPS_DIR");
    if (root == nullptr)
        GTEST_SKIP() << "QMAP_REAL_MAPS_DIR is not set (make test-real-maps sets it)";
    // A small level, an open one of about a thousand vis portals and one of
    // a few thousand: the plain flow takes seconds on each.
    int32_t levels = 0;
    int32_t originalWorkers = GetJobSystem()->GetNumWorkers();
    for (const char* name : { "racetrack.map", "skyway.map", "darkzone.map" }) {
        std::filesystem::path path = FindLevel(root, name);
        if (path.empty()) {
            ADD_FAILURE() << name << " is not below " << root;
            continue;
        }
        SCOPED_TRACE(name);
        levels++;
        auto start = std::chrono::steady_clock::now();
        map = RefPtr<EdMap>(new EdMap(nullptr, nullptr));
        Import(path);
        GetJobSystem()->Start(8);
        map->BuildBsp(false, false, false);
        BspWorld& world = map->world;
        ASSERT_GT(world.visPortals.Count(), 0) << "the level has no vis portals to check";
        world.settings.flags |= BSP_QUIET;
        PlainVis::Comparison c = ExpectSetsOfThePlainFlow(world);
        std::printf("%s: %d leafs, %d vis portals, plain flow in order %lld bits, gained %lld (%.3f %%), lost %lld, "
                    "%.1f s\n",
                    name, world.leafs.Count(), world.visPortals.Count(), (long long)c.plainSum, (long long)c.gained,
                    c.plainSum ? 100.0 * double(c.gained) / double(c.plainSum) : 0.0, (long long)c.lost,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    EXPECT_EQ(levels, 3);
    GetJobSystem()->Start(originalWorkers);
}

INSTANTIATE_TEST_SUITE_P(Interpreter, BrushBuilderVisRealMaps, ::testing::Values(false), ModeName);

} // namespace
