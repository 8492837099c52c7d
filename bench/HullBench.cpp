// Convex hulls of 10^4 and 10^6 points, uniform in a cube and on a sphere
// (where every point is a vertex), built by Geom::ConvexHull and by libqhull
// in the same process from the same points. The ratios of our CPU time to
// qhull's are printed after the table (below 1: ours is faster); CPU time,
// because both run on one thread and wall time suffers on a loaded machine.
#include "Geom/ConvexHull.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libqhull_r/libqhull_r.h>
}

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

struct Cloud {
    Array<Geom::Vec3> points;
    std::vector<coordT> coordinates;
};

const Cloud& GetCloud(int count, bool onSphere)
{
    static std::map<std::pair<int, bool>, Cloud> clouds;
    Cloud& cloud = clouds[{ count, onSphere }];
    if (cloud.points.Count() == count)
        return cloud;
    std::mt19937 random(count + onSphere);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::normal_distribution<float> normal;
    for (int i = 0; i < count; i++) {
        Geom::Vec3 p;
        if (onSphere) {
            p = Geom::Vec3{ normal(random), normal(random), normal(random) }.Normalized() * 100.0f;
        } else {
            p = { uniform(random), uniform(random), uniform(random) };
        }
        cloud.points.Add(p);
        cloud.coordinates.insert(cloud.coordinates.end(), { p.x, p.y, p.z });
    }
    return cloud;
}

void Ours(benchmark::State& state, int count, bool onSphere)
{
    const Cloud& cloud = GetCloud(count, onSphere);
    int32_t vertices = 0;
    for (auto _ : state) {
        Geom::ConvexHull hull;
        if (!hull.Build(cloud.points))
            state.SkipWithError("hull failed");
        vertices = hull.points.Count();
    }
    state.counters["vertices"] = vertices;
}

void Qhull(benchmark::State& state, int count, bool onSphere)
{
    const Cloud& cloud = GetCloud(count, onSphere);
    std::vector<coordT> coordinates = cloud.coordinates;
    int vertices = 0;
    for (auto _ : state) {
        qhT context;
        qhT* qh = &context;
        QHULL_LIB_CHECK
        qh_zero(qh, stderr);
        char options[] = "qhull Qt";
        int failed = qh_new_qhull(qh, 3, count, coordinates.data(), False, options, nullptr, stderr);
        if (failed)
            state.SkipWithError("qhull failed");
        vertices = qh->num_vertices;
        qh_freeqhull(qh, !qh_ALL);
        int curlong, totlong;
        qh_memfreeshort(qh, &curlong, &totlong);
    }
    state.counters["vertices"] = vertices;
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                seconds[run.benchmark_name()] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios()
    {
        std::printf("\nratio of CPU times (ours / qhull; below 1 ours is faster)\n");
        for (const auto& [name, time] : seconds) {
            size_t at = name.find("/Ours");
            if (at == std::string::npos)
                continue;
            auto peer = seconds.find(name.substr(0, at) + "/Qhull" + name.substr(at + 5));
            if (peer != seconds.end() && peer->second > 0)
                std::printf("  %-20s %6.2f\n", name.substr(0, at).c_str(), time / peer->second);
        }
    }

private:
    std::map<std::string, double> seconds;
};

} // namespace

int main(int argc, char** argv)
{
    struct Case { const char* name; int count; bool onSphere; };
    for (const Case& c : { Case{ "Uniform10k", 10000, false }, Case{ "Sphere10k", 10000, true },
                           Case{ "Uniform1M", 1000000, false }, Case{ "Sphere1M", 1000000, true } }) {
        int iterations = c.count >= 1000000 ? 1 : 20;
        benchmark::RegisterBenchmark((std::string(c.name) + "/Ours").c_str(), Ours, c.count, c.onSphere)
            ->Unit(benchmark::kMillisecond)->Iterations(iterations)->UseRealTime();
        benchmark::RegisterBenchmark((std::string(c.name) + "/Qhull").c_str(), Qhull, c.count, c.onSphere)
            ->Unit(benchmark::kMillisecond)->Iterations(iterations)->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
