// Convex hulls of 10^4 and 10^6 points, uniform in a cube and on a sphere
// (where every point is a vertex), built by Geom::ConvexHull and by libqhull
// ("Qt", triangulated output) in the same process from the same points.
// The two run in turns, ours then qhull, for a number of rounds; each round
// gives one ratio of our CPU time to qhull's (below 1: ours is faster), and
// the median ratio is reported beside the median times. CPU time of the
// thread, because both run on one thread and wall time suffers on a loaded
// machine; turns, so that a change in the machine's load hits both alike.
// 10^6 points on a sphere take minutes of CPU per round for each builder, so
// by default the sphere's large case has 10^5 points; the argument "large"
// adds the 10^6-point sphere.
//
// usage: HullBench [large]
#include "Geom/ConvexHull.h"
#include "bench/LoadAverage.h"

extern "C" {
#include <libqhull_r/libqhull_r.h>
}

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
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

double ThreadSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One build; returns its CPU seconds and the number of hull vertices.
double TimeOurs(const Cloud& cloud, int& vertices)
{
    double start = ThreadSeconds();
    Geom::ConvexHull hull;
    bool built = hull.Build(cloud.points);
    double seconds = ThreadSeconds() - start;
    vertices = built ? hull.points.Count() : -1;
    return seconds;
}

double TimeQhull(const Cloud& cloud, int& vertices)
{
    std::vector<coordT> coordinates = cloud.coordinates;
    double start = ThreadSeconds();
    qhT context;
    qhT* qh = &context;
    QHULL_LIB_CHECK
    qh_zero(qh, stderr);
    char options[] = "qhull Qt";
    int failed = qh_new_qhull(qh, 3, cloud.points.Count(), coordinates.data(), False, options, nullptr, stderr);
    vertices = failed ? -1 : qh->num_vertices;
    qh_freeqhull(qh, !qh_ALL);
    int curlong, totlong;
    qh_memfreeshort(qh, &curlong, &totlong);
    return ThreadSeconds() - start;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

} // namespace

int main(int argc, char** argv)
{
    bool large = argc > 1 && std::strcmp(argv[1], "large") == 0;
    PrintLoadAverage();
    struct Case { const char* name; int count; bool onSphere; int rounds; };
    std::printf("%-12s %7s %12s %12s %10s %10s %14s\n", "points", "rounds", "ours ms", "qhull ms", "vertices",
                "(qhull)", "ours / qhull");
    for (const Case& c : { Case{ "Uniform10k", 10000, false, 21 }, Case{ "Sphere10k", 10000, true, 21 },
                           Case{ "Uniform1M", 1000000, false, 7 }, Case{ "Sphere100k", 100000, true, 5 },
                           Case{ "Sphere1M", 1000000, true, 3 } }) {
        if (c.count == 1000000 && c.onSphere && !large)
            continue;
        const Cloud& cloud = GetCloud(c.count, c.onSphere);
        std::vector<double> ours, peer, ratios;
        int ourVertices = 0, peerVertices = 0;
        for (int round = 0; round < c.rounds; round++) {
            ours.push_back(TimeOurs(cloud, ourVertices));
            peer.push_back(TimeQhull(cloud, peerVertices));
            ratios.push_back(ours.back() / peer.back());
        }
        std::printf("%-12s %7d %12.1f %12.1f %10d %10d %14.2f\n", c.name, c.rounds, Median(ours) * 1e3,
                    Median(peer) * 1e3, ourVertices, peerVertices, Median(ratios));
        std::fflush(stdout);
    }
    std::printf("\nmedian CPU times of the thread and the median of the per-round ratios (below 1 ours is faster)\n");
    PrintLoadAverage();
    return 0;
}
