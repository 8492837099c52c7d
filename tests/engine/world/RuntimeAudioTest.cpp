// The world object's audio: volumes from the configuration, sound and
// music names, zone damping against a heapq model of the same shortest
// paths over random zone graphs, and the damping traces between two walls.
#include "engine/world/Runtime.h"

#include "Audio/HighLevelAudio.h"
#include "Core/Config/CVar.h"
#include "Core/Vfs/Vfs.h"
#include "engine/classes/EngineClasses.h"
#include "engine/render/RenderState.h"
#include "tests/Support/PythonOracle.h"
#include "tests/Support/TempFolder.h"
#include "tests/engine/classes/EngineClassesFixture.h"
#include "tests/engine/map/MapTestGeometry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// Checks how Runtime turns configuration values, sound names, zone portals and walls into volumes,
// handles and damping. BuildZoneMap fills a Runtime's map with two leaves and a portal graph,
// EvaluateListenerZoneDamping then sets the listener's zone and the zoneDamping table, and
// GetAudioDampingAtPoint relies on them, so the calls have to come in that order. For the graph
// comparison the same portal list goes to the map and, as text, to the Python model, whose output
// is read back one line per graph. The configuration variables are globals shared by the tests.
extern IntCVar cv_s_mastervol;
extern IntCVar cv_s_musicvol;
extern IntCVar cv_s_soundvol;
extern IntCVar cv_s_trace;

using namespace Engine;
using Geom::Vec3;

namespace {

using namespace MapTestGeometry;

using RuntimeAudioTest = EngineClassesFixture;

struct PortalSpec {
    int32_t from;
    int32_t to;  // -1: leads nowhere
    // The low four bits count fifteenths, so 9 costs 0.6; a value with any high bit set, such as
    // 0x35, costs nothing.
    uint8_t damping;
    uint8_t controllerFlag;
    // Together with a nonzero flag, a nonzero count makes the portal free; either one alone leaves
    // its damping in force.
    uint8_t controllerCount;
};

// Two leaves split at x = 20 (leaf 0 below, leaf 1 above); points with
// y > 100 lie in no leaf. Each zone lists its portals through the index pool.
void BuildZoneMap(MapFile& map, int32_t zoneCount, const std::vector<PortalSpec>& portals, uint32_t zone0,
                  uint32_t zone1)
{
    // This plane gives 100 - y. At y = 200 that is -100, and node 0 has no child on the negative
    // side, so the point ends in no leaf.
    map.planes.Add(Geom::Plane3{ Vec3{ 0, -1, 0 }, 100 });
    // This plane gives x - 20: x = 0 is negative and goes to node 2 with leaf 0, x = 30 is
    // positive and goes to node 3 with leaf 1. The nodes refer to each other by index, so the
    // order of the Add calls matters.
    map.planes.Add(Geom::Plane3{ Vec3{ 1, 0, 0 }, -20 });
    map.bspNodes.Add(MapBspNode{ ~0u, 1, ~0u, ~0u, 0 });
    map.bspNodes.Add(MapBspNode{ 0, 3, 2, ~0u, 1 });
    map.bspNodes.Add(MapBspNode{ 1, ~0u, ~0u, 0, 0 });
    map.bspNodes.Add(MapBspNode{ 1, ~0u, ~0u, 1, 0 });
    MapLeaf leaf = {};
    leaf.zone = zone0;
    map.leafs.Add(leaf);
    leaf.zone = zone1;
    map.leafs.Add(leaf);
    for (const PortalSpec& p : portals) {
        MapZonePortal record = {};
        record.zone = uint32_t(p.from);
        record.toZone = uint32_t(p.to);
        record.damping = p.damping;
        record.controllerFlag = p.controllerFlag;
        record.controllerCount = p.controllerCount;
        map.zonePortals.Add(record);
    }
    // The indices of one zone must be contiguous, since a zone keeps just a start and a count.
    // Portals from zones 0, 1, 1 fill the pool with 0, 1, 2: zone 0 gets start 0 and count 1, zone
    // 1 start 1 and count 2, and zone 2 start 3 and count 0.
    for (int32_t z = 0; z < zoneCount; z++) {
        MapZone zone = {};
        zone.firstEntry = uint32_t(map.indices.count);
        for (size_t i = 0; i < portals.size(); i++)
            if (portals[i].from == z)
                map.indices.Add(uint32_t(i));
        zone.entryCount = uint32_t(map.indices.count) - zone.firstEntry;
        map.zones.Add(zone);
    }
}

// The same shortest paths with Python's heapq, one table per graph.
const char kDampingModel[] = R"(
import heapq
lines = open(sys.argv[1]).read().split('\n')
i = 0
out = []
while i < len(lines) and lines[i].strip():
    n, start, special, count = map(int, lines[i].split()); i += 1
    portals = [[] for _ in range(n)]
    for _ in range(count):
        a, b, d, cf, cc = map(int, lines[i].split()); i += 1
        portals[a].append((b, d, cf, cc))
    entry = [1.0] * n
    heap = [(0.0, start)]
    while heap:
        c, z = heapq.heappop(heap)
        entry[z] = min(entry[z], c)
        for b, d, cf, cc in portals[z]:
            if b == -1:
                continue
            if cf and cc:
                d = 0
            if d & 0xF0:
                d = 0
            if special and z == start:
                d = 0
            cost = (d & 15) / 15.0 + entry[z]
            if entry[b] > cost:
                heapq.heappush(heap, (cost, b))
    out.append(' '.join(repr(v) for v in entry))
print('\n'.join(out))
)";

// Draws zero to four portals per zone. A target may repeat, be the zone itself or be -1, so dead
// ends, loops and zones that cannot be reached are possible.
std::vector<PortalSpec> RandomPortals(std::mt19937& rng, int32_t zones)
{
    std::uniform_int_distribution<int32_t> count(0, 4), to(-1, zones - 1), byte(0, 255), low(0, 15), coin(0, 3);
    std::vector<PortalSpec> portals;
    for (int32_t z = 0; z < zones; z++) {
        for (int32_t k = count(rng); k > 0; k--) {
            // About a quarter of the dampings use the full byte, which brings in high bits; the
            // rest stay within 0 to 15. Braced initialisers are evaluated left to right, so the
            // draws come in a fixed order.
            PortalSpec p = { z, to(rng), uint8_t(coin(rng) == 0 ? byte(rng) : low(rng)), 0, 0 };
            if (coin(rng) == 0) {
                p.controllerFlag = 1;
                p.controllerCount = uint8_t(coin(rng) & 1);
            }
            portals.push_back(p);
        }
    }
    return portals;
}

struct ZoneGraph {
    int32_t zones;
    int32_t start;
    bool special;
    std::vector<PortalSpec> portals;
};

} // namespace

TEST(RuntimeAudio, VolumesFromConfigurationAndNeutralValuesWithoutSound)
{
    auto runtime = std::make_unique<Runtime>();
    EXPECT_EQ(runtime->PlaySoundHandle(String::StringFromCStr("a.wav"), 1.0f), -1);
    EXPECT_EQ(runtime->PlayMusicHandle(String::StringFromCStr("a.wav"), 1.0f), -1);
    EXPECT_FALSE(runtime->IsSoundHandlePlaying(0));
    EXPECT_EQ(runtime->GetSoundHandlePlaybackPosition(0), -1.0f);
    EXPECT_EQ(runtime->listenerPosition.x, 1e10f);

    struct Case { int32_t master, music, sound; float wantMusic, wantSound; };
    // The expected volume is the product of two percentages: 50 and 50 give 0.25, 50 and 100 give
    // 0.5. A master of 0 silences both.
    for (const Case& c : { Case{ 50, 50, 100, 0.25f, 0.5f }, Case{ 100, 100, 100, 1.0f, 1.0f },
                           Case{ 0, 80, 100, 0.0f, 0.0f } }) {
        // Set before the audio is attached; no Tick runs before the check, so attaching has to be
        // enough to apply the values.
        cv_s_mastervol.value = c.master;
        cv_s_musicvol.value = c.music;
        cv_s_soundvol.value = c.sound;
        RefPtr<HighLevelAudio> audio(new HighLevelAudio(4));
        auto world = std::make_unique<Runtime>();
        world->AttachAudio(audio.Get());
        EXPECT_FLOAT_EQ(audio->GetMusicVolume(), c.wantMusic) << c.master << " " << c.music;
        EXPECT_FLOAT_EQ(audio->GetSoundVolume(), c.wantSound) << c.master << " " << c.sound;
        EXPECT_EQ(world->GetSoundHandlePlaybackPosition(-1), -1.0f);
        EXPECT_FALSE(world->IsSoundHandlePlaying(-1));
    }
    cv_s_mastervol.value = 50;
    cv_s_musicvol.value = 50;
    cv_s_soundvol.value = 100;
}

// A "*gen:" name carries the sound's bytes and is opened as given; any
// other name is looked for under "sounds/". The generated sound is the same
// wave as "sounds/tone.wav", and nothing else is mounted.
TEST(RuntimeAudio, SoundNamesAndTheHandleList)
{
    TempFolder folder;
    ASSERT_EQ(mkdir(folder.Path("sounds").c_str(), 0700), 0);
    const char* kScript = R"(
import wave
with wave.open(sys.argv[1], 'wb') as out:
    out.setnchannels(1); out.setsampwidth(2); out.setframerate(8000)
    out.writeframes(bytes(16000))
)";
    // The script receives the target path as the content of its input file, so argv[1] is first
    // replaced by that content. It writes 8000 silent frames at 8000 Hz, one second.
    RunPython(std::string(PythonFloatHelpers()) + "sys.argv[1] = open(sys.argv[1]).read()\n" + kScript,
              folder.Path("sounds/tone.wav"));
    std::string wave = TempFolder::ReadText(folder.Path("sounds/tone.wav"));
    ASSERT_GT(wave.size(), 44u);
    std::string generatedName = "*gen:" + wave;
    ASSERT_TRUE(GetVfs()->Mount(folder.FolderString(), String(), String(), nullptr, false));
    RefPtr<HighLevelAudio> audio(new HighLevelAudio(4));
    audio->SetOutputRate(8000);
    auto runtime = std::make_unique<Runtime>();
    runtime->AttachAudio(audio.Get());

    int32_t plain = runtime->PlaySoundHandle(String::StringFromCStr("tone.wav"), 1.0f);
    // Passed with an explicit length because the wave bytes contain zeros, at which a C string
    // would end.
    int32_t generated = runtime->PlaySoundHandle(
        String::StringFromChars(generatedName.data(), int32_t(generatedName.size())), 1.0f);
    int32_t missing = runtime->PlaySoundHandle(String::StringFromCStr("none.wav"), 1.0f);
    EXPECT_GE(plain, 0);
    EXPECT_GE(generated, 0);
    EXPECT_LT(missing, 0);
    ASSERT_EQ(runtime->soundHandles.Count(), 2);
    EXPECT_EQ(runtime->soundHandles[0], plain);
    EXPECT_EQ(runtime->soundHandles[1], generated);
    EXPECT_TRUE(runtime->IsSoundHandlePlaying(plain));
    EXPECT_TRUE(runtime->IsSoundHandlePlaying(generated));
    runtime->StopMusicHandle(plain, 0.0f);
    runtime->StopMusicHandle(generated, 0.0f);
    // The runtime was given a plain pointer to the audio, so it goes first; the folder is
    // unmounted last, before TempFolder leaves scope.
    runtime.reset();
    audio = nullptr;
    GetVfs()->Unmount(folder.FolderString());
}

TEST(RuntimeAudio, PlayMusicKeepsTheNamePlaying)
{
    RefPtr<HighLevelAudio> audio(new HighLevelAudio(4));
    auto runtime = std::make_unique<Runtime>();
    runtime->AttachAudio(audio.Get());
    String song = String::StringFromCStr("song.mod");
    // This test mounts no folder for the song, so musicName reflects what was asked for, not that
    // a file was opened.
    runtime->PlayMusic(song, 0.5f);
    EXPECT_STREQ(runtime->musicName.CStr(), "song.mod");
    runtime->StopMusic(0.0f);
    EXPECT_TRUE(runtime->musicName.IsEmpty());
    runtime->PlayMusic(song, 0.5f);
    EXPECT_STREQ(runtime->musicName.CStr(), "song.mod");
    runtime->PlayMusic(String(), 0.5f);
    EXPECT_TRUE(runtime->musicName.IsEmpty());
    runtime.reset();
    audio = nullptr;
}

TEST_F(RuntimeAudioTest, ZoneDampingMatchesHeapqShortestPaths)
{
    std::mt19937 rng(90);
    // In the first hand-built graph zone 1 costs 0 and zone 2 costs 3/15 = 0.2; 0x35 adds nothing,
    // so zone 4 is 0.2 too. Zone 3 stays at 1, the value an unreached zone has as well. In the
    // second, zones 0 and 3 are free from zone 1, and zone 2 costs 7/15.
    std::vector<ZoneGraph> graphs;
    // Hand-built: a controlled portal adds nothing; zone 3 is reached only
    // through damping 15; zone 4 only through a portal with high bits set.
    graphs.push_back({ 5, 0, false,
                       { { 0, 1, 9, 1, 2 }, { 1, 2, 3, 0, 0 }, { 0, 3, 15, 0, 0 }, { 2, 4, 0x35, 0, 0 },
                         { 4, -1, 2, 0, 0 } } });
    // The listener zone ignores its own portals when it has noAudioDamping.
    graphs.push_back({ 4, 1, true, { { 1, 0, 7, 0, 0 }, { 0, 2, 7, 0, 0 }, { 1, 3, 15, 0, 0 } } });
    for (int32_t g = 0; g < 40; g++) {
        int32_t zones = 6 + g % 11;
        graphs.push_back({ zones, int32_t(rng() % uint32_t(zones)), g % 3 == 0, RandomPortals(rng, zones) });
    }
    std::ostringstream input;
    for (const ZoneGraph& graph : graphs) {
        input << graph.zones << ' ' << graph.start << ' ' << int(graph.special) << ' ' << graph.portals.size() << '\n';
        for (const PortalSpec& p : graph.portals)
            input << p.from << ' ' << p.to << ' ' << int(p.damping) << ' ' << int(p.controllerFlag) << ' '
                  << int(p.controllerCount) << '\n';
    }
    std::istringstream model(RunPython(std::string(PythonFloatHelpers()) + kDampingModel, input.str()));

    ObjectPtr<ZoneInfo> quiet = CreateEngineObject<ZoneInfo>();
    ObjectPtr<ZoneInfo> plain = CreateEngineObject<ZoneInfo>();
    ASSERT_TRUE(quiet && plain);
    quiet->noAudioDamping = true;
    for (size_t g = 0; g < graphs.size(); g++) {
        const ZoneGraph& graph = graphs[g];
        auto runtime = std::make_unique<Runtime>();
        // The listener's point lies in leaf 0, so giving that leaf the graph's start zone places
        // the listener there.
        BuildZoneMap(runtime->map, graph.zones, graph.portals, uint32_t(graph.start), 0);
        // Only the listener's zone has a zone actor.
        Array<ObjectPtr<ZoneInfo>>& zoneActors = runtime->renderState->mapRenderer.zones;
        zoneActors.Resize(graph.zones);
        zoneActors[graph.start] = graph.special ? quiet.Get() : plain.Get();
        runtime->EvaluateListenerZoneDamping(Vec3{ 0, 0, 0 });
        EXPECT_EQ(runtime->listenerZone, graph.start);
        std::string line;
        std::getline(model, line);
        std::istringstream values(line);
        ASSERT_EQ(runtime->zoneDamping.Count(), graph.zones);
        for (int32_t z = 0; z < graph.zones; z++) {
            // Dampings are not negative, so if the model's line runs short the -1 stays and the
            // comparison fails.
            double want = -1;
            values >> want;
            EXPECT_NEAR(runtime->zoneDamping[z], want, 1e-6) << "graph " << g << " zone " << z;
        }
    }
}

TEST_F(RuntimeAudioTest, ZoneDampingIsRecomputedOnlyOnAZoneChange)
{
    auto runtime = std::make_unique<Runtime>();
    BuildZoneMap(runtime->map, 3, { { 0, 1, 6, 0, 0 }, { 1, 0, 6, 0, 0 }, { 1, 2, 3, 0, 0 } }, 0, 1);
    runtime->EvaluateListenerZoneDamping(Vec3{ 0, 0, 0 });
    // From zone 0 the way leads through two portals: 6 + 3 = 9 fifteenths.
    EXPECT_FLOAT_EQ(runtime->zoneDamping[2], 9.0f / 15.0f);

    // Portals changing under an unchanged zone leave the table as it was,
    // until the zone is reset or the listener moves to another zone.
    runtime->map.zonePortals[0].damping = 0;
    runtime->EvaluateListenerZoneDamping(Vec3{ 0, 0, 0 });
    EXPECT_FLOAT_EQ(runtime->zoneDamping[2], 9.0f / 15.0f);
    runtime->ResetListenerZone();
    runtime->EvaluateListenerZoneDamping(Vec3{ 0, 0, 0 });
    EXPECT_FLOAT_EQ(runtime->zoneDamping[2], 3.0f / 15.0f);
    runtime->EvaluateListenerZoneDamping(Vec3{ 30, 0, 0 });
    EXPECT_EQ(runtime->listenerZone, 1);
    EXPECT_FLOAT_EQ(runtime->zoneDamping[0], 6.0f / 15.0f);

    // Outside every leaf: no zone, nothing damped.
    runtime->EvaluateListenerZoneDamping(Vec3{ 0, 200, 0 });
    EXPECT_EQ(runtime->listenerZone, -1);
    EXPECT_EQ(runtime->lastDampingZone, -1);
    for (int32_t z = 0; z < 3; z++)
        EXPECT_EQ(runtime->zoneDamping[z], 0.0f);

    // Damaged portal lists (indices past the pool, portals past the table,
    // far zones past the zones) are passed over.
    runtime->map.zones[0].entryCount = 1000;
    // Zone 0 now claims 1000 entries from the start of the pool: portals 0 to 2, then 77 in a
    // table of three, then whatever lies past the end of the pool.
    runtime->map.indices.Add(77);
    runtime->map.zonePortals[1].toZone = 99;
    runtime->ResetListenerZone();
    runtime->EvaluateListenerZoneDamping(Vec3{ 0, 0, 0 });
    EXPECT_EQ(runtime->zoneDamping[0], 0.0f);
}

// Two walls across the line between a sound at x = 0 and the listener at
// x = 10: at x = 4 and x = 6 the part between them, 2 of 10, is damped.
TEST_F(RuntimeAudioTest, DampingAtPointFromTracesAndZones)
{
    auto runtime = std::make_unique<Runtime>();
    BuildZoneMap(runtime->map, 2, { { 0, 1, 3, 0, 0 }, { 1, 0, 3, 0, 0 } }, 0, 1);
    std::vector<Triangle> walls;
    for (float x : { 4.0f, 6.0f }) {
        walls.push_back({ { { x, -50, -50 }, { x, 50, -50 }, { x, -50, 50 } } });
        walls.push_back({ { { x, 50, -50 }, { x, 50, 50 }, { x, -50, 50 } } });
    }
    // Coming from the sound, the wall at x = 4 is met first; coming from the listener, the one at
    // x = 6, from the opposite side. Both walls have the same winding, so a one-sided surface
    // would face away from one of the two directions.
    AddMapBrush(runtime->map, walls, kSurfaceTwoSided);
    runtime->trace.AttachMap(&runtime->map);
    runtime->listenerPosition = Vec3{ 10, 0, 0 };
    runtime->EvaluateListenerZoneDamping(runtime->listenerPosition);
    runtime->listenerPosition = Vec3{ 10, 0, 0 };
    ASSERT_EQ(runtime->listenerZone, 0);

    Vec3 sound = { 0, 0, 0 };
    Vec3 farSound = { 0, 0, 0.5f };
    Array<int32_t> hints;
    // Serves points outside every leaf; here it leads to zone 1, behind damping 3.
    hints.Add(1);
    struct Case {
        const char* what;
        bool sameZoneOnly;
        float radius;
        Vec3 point;
        int32_t trace;
        float want;
    };
    // The sound is 10 units away, so radius 20 lets the traces count and radius 5 does not. In the
    // last two cases the point is some 200 units away and only the zone matters: 3/15 = 0.2, or
    // full damping of 1 when other zones are excluded.
    for (const Case& c : {
             Case{ "between the walls", false, 20.0f, sound, 1, 0.2f },
             Case{ "traces off", false, 20.0f, sound, 0, 0.0f },
             Case{ "beyond the radius: zones only", false, 5.0f, farSound, 1, 0.0f },
             Case{ "same zone only, same zone", true, 20.0f, sound, 1, 0.2f },
             Case{ "no leaf: the hint's zone", false, 1.0f, Vec3{ 0, 200, 0 }, 1, 0.2f },
             Case{ "same zone only, other zone", true, 1.0f, Vec3{ 0, 200, 0 }, 1, 1.0f },
         }) {
        cv_s_trace.value = c.trace;
        EXPECT_NEAR(runtime->GetAudioDampingAtPoint(c.sameZoneOnly, c.radius, c.point, &hints), c.want, 1e-5)
            << c.what;
    }
    // The listener in zone 1: the sound's zone 0 lies behind damping 3.
    runtime->listenerPosition = Vec3{ 30, 0, 0 };
    runtime->EvaluateListenerZoneDamping(runtime->listenerPosition);
    // Moves only the position back: the damping table still belongs to zone 1, while the line from
    // the sound to x = 10 crosses both walls again.
    runtime->listenerPosition = Vec3{ 10, 0, 0 };
    cv_s_trace.value = 1;
    // The zone part 3/15 and the trace part 2/10 add up; the next check's radius of 5 leaves just
    // the zone part.
    EXPECT_NEAR(runtime->GetAudioDampingAtPoint(false, 20.0f, sound, nullptr), 0.2f + 0.2f, 1e-5);
    EXPECT_NEAR(runtime->GetAudioDampingAtPoint(false, 5.0f, sound, nullptr), 0.2f, 1e-5);

    // Without a map only the traces count.
    auto empty = std::make_unique<Runtime>();
    empty->listenerPosition = Vec3{ 10, 0, 0 };
    // Asking for the same zone only does not give 1 here, although there are no zones to compare,
    // and with no walls the traces find nothing.
    EXPECT_EQ(empty->GetAudioDampingAtPoint(true, 20.0f, sound, nullptr), 0.0f);
}
