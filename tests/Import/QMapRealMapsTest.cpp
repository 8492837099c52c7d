// `make test-real-maps`: the reader over every .map source of a game package,
// extracted into the build tree, against brush and patch counts from a
// Python parse of the same text (tests/Import/qmap_count.py). Skipped unless
// QMAP_REAL_MAPS_DIR names the extracted folder.
#include "Import/QMapReader.h"

#include "tests/Support/CoreStartup.h"
#include "tests/Support/OracleProcess.h"
#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <string>
#include <vector>

namespace {

// CPU time of this thread: on a busy machine it says more than the clock.
double ThreadSeconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

} // namespace

TEST(QMapRealMaps, EveryFileReadsWithPythonCounts)
{
    const char* folder = std::getenv("QMAP_REAL_MAPS_DIR");
    if (folder == nullptr)
        GTEST_SKIP() << "QMAP_REAL_MAPS_DIR is not set (make test-real-maps sets it)";
    CoreStartup core;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".map")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());

    std::string results;
    for (const std::filesystem::path& path : files) {
        std::string text = TempFolder::ReadText(path.string());
        QMapReader reader;
        auto start = std::chrono::steady_clock::now();
        double cpuStart = ThreadSeconds();
        bool ok = reader.Read(text.data(), text.data() + text.size());
        double cpuSeconds = ThreadSeconds() - cpuStart;
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        int64_t brushes = 0, patches = 0;
        for (const QMapEntity& entity : reader.entities)
            for (const QMapBrush& brush : entity.brushes) {
                brushes++;
                patches += brush.patches.Count();
            }
        char line[96];
        std::snprintf(line, sizeof line, " %s %lld %lld %zu %.6f %.6f\n", ok ? "ok" : "failed", (long long)brushes,
                      (long long)patches, text.size(), seconds, cpuSeconds);
        results += std::filesystem::relative(path, folder).string() + line;
    }
    std::string resultsPath = OracleProcess::TempPath("real_maps.txt");
    ASSERT_TRUE(TempFolder::WriteText(resultsPath, results));
    std::string verdict = OracleProcess::Run(std::string(PYTHON3) + " " + QMAP_COUNT + " check " + folder + " " +
                                             resultsPath + "; true");
    std::printf("%s", verdict.c_str());
    std::remove(resultsPath.c_str());
    EXPECT_NE(verdict.find(std::to_string(files.size()) + " passed, 0 failed"), std::string::npos) << verdict;
}
