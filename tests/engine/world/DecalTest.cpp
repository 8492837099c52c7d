// Decals on a generated map (a floor, loose triangles with every surface
// flag, a turned brush actor and a scaled static model) against a numpy
// model of the clip, and the decal rules: atlas cells, permanent pieces, the
// ring running full, and sizes, names and aspects that place nothing.
#include "Core/IO/MemoryStream.h"
#include "engine/map/MapInfo.h"
#include "engine/render/RenderState.h"
#include "engine/world/Runtime.h"
#include "tests/engine/classes/EngineClassesFixture.h"
#include "tests/engine/map/MapTestGeometry.h"
#include "tests/Support/PythonOracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using namespace Engine;
using namespace MapTestGeometry;
using Geom::Mat4;

namespace {

String S(const char* text)
{
    return String::StringFromCStr(text);
}

// One candidate triangle as the numpy model sees it.
struct Candidate {
    // These numbers name the owner of a piece, with -1 where one does not apply. World triangles
    // have bi and smi at -1, brush triangles carry the brush number in bi, and model triangles
    // have just smi set.
    int32_t kind;  // 0 map or brush, 1 static model
    int32_t bi, ti, pi, smi;
    uint64_t flags;
    // The corners are in the owner's own space, and toWorld takes them to the world; for the
    // world's own triangles it is the identity.
    Triangle local;
    Mat4 toWorld;
};

// SetUp builds the map in the runtime and records the same triangles in candidates. A test places
// decals through state, reads them back from info and, for the clip, compares them with what the
// Python model makes of candidates.
class DecalTest : public EngineClassesFixture {
protected:
    // The runtime has to exist before Generate, which writes into its map and trace, and info has
    // to exist before the map can point to it.
    void SetUp() override
    {
        EngineClassesFixture::SetUp();
        ASSERT_TRUE(Runtime::Create());
        state = new RenderState(nullptr, nullptr);
        // The two subuv numbers are columns and rows, so decal_cells has 8 cells and decal_three
        // has 3. The others have no subuv and serve the aspect cases.
        std::string text = "material decal_cells { subuv 4 2 decal_before_light }\n"
                           "material decal_three { subuv 3 1 }\n"
                           "material decal_flat { decal_aspect 0 }\n"
                           "material decal_wide { decal_aspect 2 }\n";
        RefPtr<MemoryStream> stream(new MemoryStream(text.data(), int32_t(text.size())));
        ASSERT_TRUE(state->materials.LoadFile(S("materials/decals.mat"), stream.Get()));
        info = CreateEngineObject<MapInfo>();
        Generate();
        state->mapRenderer.map = &GetRuntime()->map;
        GetRuntime()->map.mapInfo = info.Get();
    }
    // The map's pointer to info is cleared before info is released. The brush and the render state
    // go while the runtime still exists, because state points at the runtime's map.
    void TearDown() override
    {
        GetRuntime()->map.mapInfo = nullptr;
        brush = nullptr;
        delete state;
        Runtime::Destroy();
        info = nullptr;
        EngineClassesFixture::TearDown();
    }

    void Generate()
    {
        MapFile& map = GetRuntime()->map;
        MapTrace& trace = GetRuntime()->trace;
        // A fixed seed gives the same map on each run, so a failure can be repeated.
        std::mt19937 rng(3);
        // A floor of unit squares at z = 0 facing up, and loose triangles
        // around the hits with every combination of the flags that matter.
        std::vector<Triangle> world;
        std::vector<uint64_t> flags;
        // 12 by 12 squares of two triangles each make 288, the number that separates floor from
        // loose triangles below.
        for (int y = -6; y < 6; y++)
            for (int x = -6; x < 6; x++) {
                Vec3 a = { float(x), float(y), 0 };
                // The corners run counter-clockwise seen from above, so the cross product of the
                // edges points to +z; the second triangle keeps the same turn.
                world.push_back({ { a, a + Vec3{ 1, 0, 0 }, a + Vec3{ 0, 1, 0 } } });
                world.push_back({ { a + Vec3{ 1, 0, 0 }, a + Vec3{ 1, 1, 0 }, a + Vec3{ 0, 1, 0 } } });
            }
        std::vector<Triangle> loose = RandomTriangles(rng, 400, 3, 2.5f);
        world.insert(world.end(), loose.begin(), loose.end());
        const uint64_t kinds[] = { 0, 0, 0x8, 0x4, 0x20, 1ull << 39, 0x8 | 0x2, 0x10 };
        // Eight of the floor triangles, numbers 0, 37 and so on up to 259, get a flag, so the
        // floor has exceptions in it. The 400 loose ones take the eight flag sets in turn, 50
        // triangles for each entry.
        for (size_t i = 0; i < world.size(); i++)
            flags.push_back(i < 288 ? (i % 37 == 0 ? 1ull << 39 : 0) : kinds[i % 8]);
        // One poly per triangle, each with its own flags.
        for (size_t i = 0; i < world.size(); i++)
            AddTriangles(map, { world[i] }, flags[i]);
        // The world's tree covers the triangles added so far, so it has to be built before the
        // brush triangles join the map.
        std::vector<uint32_t> indices;
        for (uint32_t i = 0; i < world.size(); i++)
            indices.push_back(i);
        MapBrush& worldBrush = map.AddMapBrush();
        worldBrush.renderTree = OwnPtr<MapKdTree>(BuildTree(indices, world).release());
        // With one poly per triangle in a map that starts empty, triangle and poly share the
        // number i. The tests rely on that when they compare pi with ti.
        for (size_t i = 0; i < world.size(); i++)
            candidates.push_back({ 0, -1, int32_t(i), int32_t(i), -1, flags[i], world[i], Mat4::Identity });

        // A turned brush actor with triangles in its own space.
        std::vector<Triangle> local = RandomTriangles(rng, 150, 2, 2.0f);
        // Read before AddMapBrush appends, so that local triangle i is found at first + i in the
        // map.
        int32_t first = map.triangles.Count();
        AddMapBrush(map, local, 0x8);
        brush = CreateEngineObject<Brush>();
        brush->mapBrush = map.mapBrushes.Count() - 1;
        // Rotation first, then translation. The brush gets this matrix and its inverse, and the
        // candidates get the same matrix, so that engine and model agree on the placement.
        Mat4 toWorld = Mat4::FromMat3(Geom::Quat::FromAxisAngle(50, { 0.2f, 1, 0.3f }).ToMat3());
        toWorld.SetTranslation({ 1.5f, -0.5f, 0.5f });
        *brush->localToWorld = toWorld;
        *brush->worldToLocal = toWorld.Inverse();
        // The actor tree works on world boxes, so the corners are transformed before they are
        // added.
        Box3 box;
        for (size_t i = 0; i < local.size(); i++) {
            for (const Vec3& v : local[i].v)
                box.AddPoint(toWorld.TransformPoint(v));
            candidates.push_back({ 0, brush->mapBrush, first + int32_t(i), first + int32_t(i), -1, 0x8, local[i],
                                   toWorld });
        }
        Array<Actor*> actors;
        actors.Add(brush.Get());
        Array<Box3> boxes;
        boxes.Add(box);
        trace.AttachMap(&map);
        trace.BuildActorTree(actors, boxes);

        // A scaled, turned static model; its flags are 0x100 + triangle.
        model = std::make_unique<TestModel>(RandomTriangles(rng, 150, 2, 1.5f));
        StaticModelInstance instance = {};
        Mat4 modelToWorld = Mat4::FromMat3(Geom::Quat::FromAxisAngle(-30, { 1, 0.5f, 0 }).ToMat3());
        // Scales the three axis rows and leaves the translation row alone. The inverse further
        // down is taken once scale and position are final.
        for (int r = 0; r < 3; r++)
            modelToWorld[r] = modelToWorld[r] * 1.5f;
        modelToWorld.SetTranslation({ -1, 1, 0.3f });
        instance.modelToWorld = modelToWorld;
        instance.worldToModel = modelToWorld.Inverse();
        // The instance keeps a plain pointer; the fixture's model member owns the object and keeps
        // it alive during the test.
        instance.model = model.get();
        instance.traceable = 1;
        Box3 modelBox;
        for (uint32_t i = 0; i < model->triangles.size(); i++) {
            for (const Vec3& v : model->triangles[i].v)
                modelBox.AddPoint(modelToWorld.TransformPoint(v));
            // smi is 0 because this is the first instance added. Its triangles are not in the map,
            // hence the -1 for the other numbers.
            candidates.push_back({ 1, -1, -1, -1, 0, 0x100u + i, model->triangles[i], modelToWorld });
        }
        trace.AddStaticModel(instance, modelBox);
        // The instance was added after any earlier tree was built, so the tree is made again to
        // include it.
        trace.RebuildStaticModelTree();
    }

    // The decals of the map information, timed and permanent, with vertices.
    std::vector<const MapInfo::Decal*> Placed() const
    {
        // Timed slots without vertices are left out, permanent pieces are taken as they are. The
        // pointers lead into the arrays of info, so they are good until the next clear or
        // placement.
        std::vector<const MapInfo::Decal*> out;
        for (const MapInfo::Decal& d : info->decals)
            if (d.vertexCount > 0)
                out.push_back(&d);
        for (const MapInfo::Decal& d : info->permanentDecals)
            out.push_back(&d);
        return out;
    }

    // The index goes back to 0 along with the arrays, so that the ring starts again at its first
    // slot.
    void ClearDecals()
    {
        info->decals.Clear();
        info->permanentDecals.Clear();
        info->decalIndex = 0;
    }

    RenderState* state = nullptr;
    ObjectPtr<MapInfo> info;
    ObjectPtr<Brush> brush;
    std::unique_ptr<TestModel> model;
    std::vector<Candidate> candidates;
};

struct Hit {
    Vec3 position;
    Vec3 normal;
    float size;
    float angle;
    const char* material;
};

TEST_F(DecalTest, PiecesMatchTheNumpyClip)
{
    // The last hit combines a normal of length 3, a size larger than the floor's half width and a
    // material that does not exist, which has to behave like one cell with aspect 1.
    const Hit hits[] = {
        { { 0.3f, 0.2f, 0.0f }, { 0.1f, -0.2f, 1.0f }, 1.5f, 30, "decal_cells" },
        { { 1.0f, -0.5f, 0.6f }, { 0.8f, 0.3f, 0.4f }, 2.0f, -75, "decal_wide" },
        { { -1.0f, 1.0f, 0.5f }, { -0.2f, 1.0f, 0.1f }, 1.2f, 160, "decal_three" },
        { { 0.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 3.0f }, 7.0f, 0, "no such material" },
    };
    for (const Hit& hit : hits) {
        ClearDecals();
        // A copy taken before the call, so that drawing from it gives the number PlaceDecal will
        // use and leaves the engine's generator alone.
        RandomGenerator predicted = GetRuntime()->random;
        state->PlaceDecal(S(hit.material), { hit.position, hit.normal }, hit.size, hit.angle, 5.0f, 1.0f);
        const Material* material = state->materials.FindMaterial(S(hit.material));
        int32_t columns = material ? material->subUv[0] : 1;
        int32_t rows = material ? material->subUv[1] : 1;
        float aspect = material ? material->decalAspectInv : 1.0f;
        // The draw modulo the number of cells picks one, counted along the rows. In decal_cells,
        // cell 6 is column 2 of 4 and row 1 of 2, so its corner is at u = 0.5 and v = 0.5.
        uint32_t cell = predicted.Next32() % uint32_t(columns * rows);

        // The first line has 13 numbers describing the hit, and a further line per candidate has 6
        // integers, 9 coordinates and 16 matrix elements. The Python model reads them by position,
        // so the order must change on both sides together.
        std::ostringstream in;
        for (float v : { hit.position.x, hit.position.y, hit.position.z, hit.normal.x, hit.normal.y, hit.normal.z,
                         hit.size, hit.angle, aspect, float(cell % uint32_t(columns)) / float(columns),
                         float(cell / uint32_t(columns)) / float(rows), float(columns), float(rows) })
            PutFloat(in, v);
        in << "\n";
        for (const Candidate& c : candidates) {
            in << c.kind << " " << c.bi << " " << c.ti << " " << c.pi << " " << c.smi << " " << c.flags << " ";
            for (const Vec3& v : c.local.v)
                for (float x : { v.x, v.y, v.z })
                    PutFloat(in, x);
            for (int r = 0; r < 4; r++)
                for (float x : { c.toWorld[r].x, c.toWorld[r].y, c.toWorld[r].z, c.toWorld[r].w })
                    PutFloat(in, x);
            in << "\n";
        }
        std::string script = "exec(open('" + std::string(TEST_DATA_DIR) + "/../engine/world/decal_model.py').read())\n";
        std::istringstream out(OracleProcess::RunPythonOnInput("decal_clip", script, in.str()));
        // Keyed by owner; static model pieces share their key and are told
        // apart by their first vertex.
        std::multimap<std::tuple<int, int, int>, std::vector<double>> want;
        std::string line;
        while (std::getline(out, line)) {
            // A line of output holds bi, ti and smi, then the vertex count, then five numbers per
            // vertex: position and uv.
            std::vector<double> v = OracleNumbers(line);
            want.insert({ { int(v[0]), int(v[1]), int(v[2]) }, v });
        }
        std::vector<const MapInfo::Decal*> got = Placed();
        // Without this lower bound, an engine and a model that both gave nothing would pass the
        // size comparison.
        EXPECT_GT(got.size(), 3u) << hit.material;
        EXPECT_EQ(got.size(), want.size()) << hit.material;
        std::set<int32_t> owners;
        for (const MapInfo::Decal* d : got) {
            auto [first, last] = want.equal_range({ d->bi, d->ti, d->smi });
            auto found = last;
            // The first vertex is matched to within 1e-3, looser than the 1e-4 used below, so a
            // piece that is slightly off is reported by vertex and lane instead of as missing.
            for (auto it = first; it != last; ++it) {
                const Vec3& p0 = d->vertex[0].pos;
                if (std::fabs(p0.x - it->second[4]) < 1e-3 && std::fabs(p0.y - it->second[5]) < 1e-3 &&
                    std::fabs(p0.z - it->second[6]) < 1e-3)
                    found = it;
            }
            if (found == last) {
                ADD_FAILURE() << hit.material << ": piece " << d->bi << " " << d->ti << " " << d->smi
                              << " not in the model";
                continue;
            }
            owners.insert(d->smi >= 0 ? 2 : d->bi >= 0 ? 1 : 0);
            const std::vector<double>& e = found->second;
            // An assert, because the loop below reads the expected numbers by the engine's vertex
            // count and would run past the end if it were larger.
            ASSERT_EQ(d->vertexCount, int32_t(e[3])) << hit.material << " piece " << d->bi << " " << d->ti;
            EXPECT_LE(d->vertexCount, 10);
            for (int32_t k = 0; k < d->vertexCount; k++) {
                const MapInfo::DecalVertex& v = d->vertex[k];
                // The vertices start at number 4 with five numbers each, so vertex 2 starts at 14.
                const double* x = &e[4 + 5 * k];
                double gotv[5] = { v.pos.x, v.pos.y, v.pos.z, v.uv.x, v.uv.y };
                for (int c = 0; c < 5; c++)
                    EXPECT_NEAR(gotv[c], x[c], 1e-4) << hit.material << " piece " << d->bi << " " << d->ti << " "
                                                     << d->smi << " vertex " << k << " lane " << c;
            }
            EXPECT_EQ(d->pi, d->smi >= 0 ? -1 : d->ti);
            EXPECT_EQ(d->lifetime, 5.0f);
            EXPECT_EQ(d->lifetimeMin, 1.0f);
            // The flag comes from decal_before_light, which of these materials just decal_cells
            // has, and pieces on the static model do not get it.
            EXPECT_EQ(d->flags, std::string(hit.material) == "decal_cells" && d->smi < 0 ? 1u : 0u);
            for (int32_t k = 0; k < d->vertexCount; k++)
                EXPECT_TRUE(d->box.minv.x <= d->vertex[k].pos.x && d->vertex[k].pos.x <= d->box.maxv.x);
        }
        // The loop variable is a reference, so comparing addresses tells which hit this is.
        if (&hit == &hits[1]) {
            EXPECT_EQ(owners.size(), 3u) << "the second hit reaches the world, the brush and the model";
        }
    }
}

TEST_F(DecalTest, CellsPermanenceFullRingsAndDegenerateBoxes)
{
    // subuv 3 x 1: every piece of one call lies in one of the three cells,
    // whatever the sign of the random draw.
    std::set<int> cellsSeen;
    // ClearDecals leaves the random generator alone, so the draws move on from call to call. With
    // even draws, the chance that 24 calls miss one of three cells is below 1 in 5000.
    for (int call = 0; call < 24; call++) {
        ClearDecals();
        state->PlaceDecal(S("decal_three"), { { 0.3f, 0.2f, 0 }, { 0, 0, 1 } }, 1.0f, 0, 5.0f, 1.0f);
        std::vector<const MapInfo::Decal*> got = Placed();
        ASSERT_FALSE(got.empty());
        // Both start outside the uv range of 0 to 1, so the first vertex replaces them.
        float low = 2, high = -1;
        // The inner loop's condition skips pieces on the static model.
        for (const MapInfo::Decal* d : got)
            for (int32_t k = 0; d->smi < 0 && k < d->vertexCount; k++) {
                low = std::min(low, d->vertex[k].uv.x);
                high = std::max(high, d->vertex[k].uv.x);
            }
        ASSERT_GE(low, 0.0f);
        // The small addition keeps a value on a cell edge from being cut down to the cell before
        // it: 0.33333 * 3 is just under 1 and would give cell 0 instead of 1.
        int cell = int(low * 3.0f + 1e-4f);
        EXPECT_LE(high, float(cell + 1) / 3.0f + 1e-5f) << "call " << call;
        cellsSeen.insert(cell);
    }
    EXPECT_EQ(cellsSeen.size(), 3u);

    // A negative lifetime keeps the pieces for good, lifetimeMin = lifetime.
    ClearDecals();
    // The 7.0 passed as lifetimeMin must be replaced by the lifetime of -2.
    state->PlaceDecal(S("decal_cells"), { { 0.3f, 0.2f, 0 }, { 0, 0, 1 } }, 1.0f, 0, -2.0f, 7.0f);
    ASSERT_GT(info->permanentDecals.Count(), 0);
    EXPECT_EQ(info->decals.Count(), 0);
    for (const MapInfo::Decal& d : info->permanentDecals)
        EXPECT_EQ(d.lifetimeMin, -2.0f);
    // Counts the permanent pieces drawn before light, which leaves out those on the static model
    // because they lack the flag.
    EXPECT_EQ(info->numDecalsBeforeLight, info->permanentDecals.Count() -
                                              int32_t(std::count_if(info->permanentDecals.begin(),
                                                                    info->permanentDecals.end(),
                                                                    [](const MapInfo::Decal& d) { return d.smi >= 0; })));

    // A ring of two slots holding decals that must stay: the call stops
    // placing timed pieces once it is full.
    ClearDecals();
    // With two slots the first call already fills the ring, and the second must leave the count at
    // 2.
    info->maxDecals = 2;
    state->PlaceDecal(S("decal_cells"), { { 0.3f, 0.2f, 0 }, { 0, 0, 1 } }, 2.0f, 0, 0.0f, 0.0f);
    EXPECT_EQ(info->decals.Count(), 2);
    state->PlaceDecal(S("decal_cells"), { { 0.3f, 0.2f, 0 }, { 0, 0, 1 } }, 2.0f, 0, 0.0f, 0.0f);
    EXPECT_EQ(info->decals.Count(), 2);
    // Room is restored so that the cases below place nothing for their own reason and not because
    // the ring is full.
    info->maxDecals = 4096;

    // Nothing for a size of 0, an empty name, a zero normal, an aspect of 0
    // (an unbounded axis) or a non-finite size.
    struct Empty {
        const char* material;
        Vec3 normal;
        float size;
    } empties[] = {
        { "decal_cells", { 0, 0, 1 }, 0.0f },     { "", { 0, 0, 1 }, 1.0f },
        { "decal_cells", { 0, 0, 0 }, 1.0f },     { "decal_flat", { 0, 0, 1 }, 1.0f },
        { "decal_cells", { 0, 0, 1 }, INFINITY }, { "decal_cells", { 0, 0, 1 }, -1.0f },
    };
    for (const Empty& e : empties) {
        ClearDecals();
        state->PlaceDecal(S(e.material), { { 0.3f, 0.2f, 0 }, e.normal }, e.size, 0, 5.0f, 1.0f);
        // Placed() skips timed slots without vertices, so a slot that was taken but left empty
        // still counts as nothing placed.
        EXPECT_TRUE(Placed().empty()) << e.material << " size " << e.size;
    }
}

} // namespace
