// Glass shattering of a 2 x 2 pane of two triangles. Shard layouts come
// from the timer-seeded thread generator, so the tests check invariants:
// the shards tile the pane (their areas sum to its area), no shard edge is
// longer than its limit near or far from the impact, and the outward speed
// factor stays at or below 0.5; plus the fan of a large limit and the calls
// that must do nothing. Each shard's one-triangle model is read back, and the
// buffers the call shares between the models are read from a recording
// device.
#include "engine/classes/EngineClasses.h"

#include "Render/CommandBuffer.h"
#include "engine/map/MapFile.h"
#include "engine/render/MapRenderer.h"
#include "engine/resources/ModelFile.h"
#include "engine/render/RenderState.h"
#include "engine/map/NativeClassRegistration.h"
#include "engine/world/Runtime.h"
#include "engine/resources/ThreadRandom.h"
#include "tests/Render/RecordingDevice.h"
#include "tests/Support/LogLines.h"
#include "tests/engine/classes/EngineClassesFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace Engine;
using Geom::Vec3;

namespace {

// A physics actor whose shape is a rigid set: shards get three points at
// the midpoints of their corners and centre, so the corners can be read
// back.
class RigidShard : public PhysActor {
public:
    static constexpr const char* kClassName = "Engine::TestRigidShard";
    static inline ClassInfo* s_classInfo = nullptr;
    static void RegisterClass(bool registering)
    {
        RegisterNativeClass<RigidShard, &RigidShard::s_classInfo>(registering, PhysActor::kClassName, 0, nullptr);
    }
    RigidShard() { collision->shape = CS_RIGID_PARTICLE; }
};

// Keeps what the shatter call uploads: the vertex bytes and the indices at
// the width the index buffer was made with.
class BufferDevice : public RecordingDevice {
public:
    RenderVertexBuffer* CreateVertexBuffer(int32_t count, int32_t usage, const VertexLayout& layout) override
    {
        stride = layout.stride;
        return RecordingDevice::CreateVertexBuffer(count, usage, layout);
    }
    RenderIndexBuffer* CreateIndexBuffer(int32_t count, int32_t usage, bool isWide) override
    {
        wide = isWide;
        return RecordingDevice::CreateIndexBuffer(count, usage, isWide);
    }
    bool SetVertexBufferData(const void* data, int32_t first, int32_t count) override
    {
        Note("SetVertexBufferData", first, count);
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        vertexBytes.assign(bytes, bytes + size_t(count) * size_t(stride));
        return true;
    }
    bool SetIndexBufferData(const void* data, int32_t first, int32_t count) override
    {
        Note("SetIndexBufferData", first, count);
        indices.resize(size_t(count));
        for (int32_t i = 0; i < count; i++)
            indices[size_t(i)] = wide ? static_cast<const uint32_t*>(data)[i] : static_cast<const uint16_t*>(data)[i];
        return true;
    }

    int32_t stride = 0;
    bool wide = false;
    std::vector<uint8_t> vertexBytes;
    std::vector<uint32_t> indices;
};

// The pane's texture and lightmap coordinates are affine in the position,
// so every shard corner must carry these values of its own position.
Geom::Vec2 PaneUv(const Vec3& p) { return { p.x, p.z }; }
Geom::Vec2 PaneLightmapUv(const Vec3& p) { return { 0.5f * p.x + 0.5f, 0.25f * p.z + 0.5f }; }
constexpr uint64_t kPaneFlags = 0x0000012300000040ull;
constexpr uint16_t kPaneLightmapPage = 7;

class GlassShatterTest : public EngineClassesFixture {
protected:
    void SetUp() override
    {
        EngineClassesFixture::SetUp();
        RigidShard::RegisterClass(true);
        runtime = Runtime::Create();
        MapFile& map = runtime->map;
        map.AddMapBrush();  // the world
        MapBrush& pane = map.AddMapBrush();
        pane.firstPoly = 0;
        pane.polyCount = 1;
        const Vec3 corners[4] = { { -1, 0, -1 }, { 1, 0, -1 }, { 1, 0, 1 }, { -1, 0, 1 } };
        for (const Vec3& c : corners) {
            MapPackedVertex pv = {};
            pv.position = uint32_t(map.vertices.Add(c));
            pv.normal = uint32_t(map.normals.Add(Vec3{ 0, -1, 0 }));
            pv.tangent = uint32_t(map.tangents.Add(Geom::Vec4{ 1, 0, 0, -1 }));
            pv.uv = uint32_t(map.uvs.Add(PaneUv(c)));
            pv.lightmapUv = uint32_t(map.uvs.Add(PaneLightmapUv(c)));
            map.packedVertices.Add(pv);
        }
        map.materialNames.Add(String::StringFromCStr("frame"));
        map.materialNames.Add(String::StringFromCStr("glass_clear"));
        MapPoly poly = {};
        poly.firstTriangle = 0;
        poly.triangleCount = 2;
        poly.material = 1;
        poly.flags = kPaneFlags;
        poly.lightmapPage = kPaneLightmapPage;
        map.polys.Add(poly);
        MapRenderer& renderer = runtime->renderState->mapRenderer;
        renderer.polyRenderRecords.Add(&paneRecord);
        commands.SetDevice(&device, false);
        runtime->renderState->commandBuffer = &commands;
        device.Take();  // the command buffer's own set-up
        map.triangles.Add(MapTriangle{ 0, 1, 2, 0, 0 });
        map.triangles.Add(MapTriangle{ 0, 2, 3, 0, 0 });
        brush = CreateEngineObject<Brush>();
        brush->mapBrush = 1;
        brush->Actor::UpdateRenderTransform();
    }
    void TearDown() override
    {
        brush = ObjectPtr<Brush>();
        runtime->renderState->commandBuffer = nullptr;
        Runtime::Destroy();
        RigidShard::RegisterClass(false);
        EngineClassesFixture::TearDown();
    }

    Runtime* runtime = nullptr;
    ObjectPtr<Brush> brush;
    BufferDevice device;
    CommandBuffer commands;
    int paneRecord = 0;  // stands for the frame renderer's draw record of the pane
};

float Area(const Vec3& a, const Vec3& b, const Vec3& c) { return Geom::Cross(b - a, c - a).Length() * 0.5f; }

float Distance(const Geom::Vec4& a, const Geom::Vec4& b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z) +
                     (a.w - b.w) * (a.w - b.w));
}

} // namespace

TEST_F(GlassShatterTest, ShardsTileThePaneWithinTheirEdgeLimits)
{
    struct Case {
        const char* what;
        Vec3 impact;
        Vec3 velocity;
        float maxEdge;
    };
    const Case cases[] = {
        { "centre", { 0, -1, 0 }, { 0, 5, 0 }, 0.5f },
        { "near a corner", { 0.8f, -2, -0.7f }, { 0, 4, 0 }, 0.3f },
        // Parallel to the pane: the ray misses and the nearest triangle breaks.
        { "missed", { 0.5f, -1, 0.2f }, { 1, 0, 0 }, 0.4f },
    };
    for (const Case& c : cases) {
        Array<ObjectPtr<Actor>> shards;
        int32_t count = brush->ShatterGlass(RigidShard::s_classInfo, c.impact, c.velocity, c.maxEdge, &shards);
        ASSERT_EQ(count, shards.Count()) << c.what;
        ASSERT_GT(count, 8) << c.what;
        double area = 0;
        for (const ObjectPtr<Actor>& a : shards) {
            const PhysActor* shard = static_cast<const PhysActor*>(a.Get());
            ASSERT_EQ(shard->rigid->points.Count(), 3);
            ASSERT_EQ(shard->rigid->links.Count(), 3);
            Vec3 centre = shard->movement->origin;
            EXPECT_EQ(centre, a->origin);
            Vec3 v[3];
            for (int k = 0; k < 3; k++)
                v[k] = shard->rigid->points[k].pos * 2.0f - centre;
            area += Area(v[0], v[1], v[2]);
            for (int k = 0; k < 3; k++) {
                EXPECT_NEAR(v[k].y, 0.0f, 1e-5f);
                float edge = (v[(k + 1) % 3] - v[k]).Length();
                EXPECT_LE(edge, c.maxEdge + 1e-4f) << c.what;
            }
            EXPECT_EQ(shard->rigid->velocityLatch, (Vec3{ 0, 0, 0 }));
        }
        EXPECT_NEAR(area, 4.0, 1e-4) << c.what;
    }
}

// The limit near the impact: every shard whose centre is within 1/30 of
// the impact vertex has edges of at most a tenth of the maximal edge, and
// no speed factor exceeds 0.5.
TEST_F(GlassShatterTest, ShardsNearTheImpactAreSmallAndSlow)
{
    // The split points are random: a fixed seed keeps the pieces, and with
    // them a shard beside the impact, the same on every run.
    SeedThreadRandom(0x0123456789ABCDEFull, 0x0FEDCBA987654321ull);
    Vec3 impact = { 0.1f, -1, 0.2f };
    Vec3 velocity = { 0, 3, 0 };
    Array<ObjectPtr<Actor>> shards;
    brush->ShatterGlass(RigidShard::s_classInfo, impact, velocity, 0.6f, &shards);
    Vec3 hit = { 0.1f, 0, 0.2f };
    int nearImpact = 0;
    for (const ObjectPtr<Actor>& a : shards) {
        const PhysActor* shard = static_cast<const PhysActor*>(a.Get());
        Vec3 c = a->origin;
        float limit = 0.6f * std::min(1.0f, std::max(0.1f, 3.0f * (hit - c).Length()));
        for (int k = 0; k < 3; k++) {
            Vec3 p = shard->rigid->points[k].pos * 2.0f - c;
            Vec3 q = shard->rigid->points[(k + 1) % 3].pos * 2.0f - c;
            EXPECT_LE((q - p).Length(), limit + 1e-4f);
        }
        nearImpact += (hit - c).Length() < 1.0f / 30.0f;
        Vec3 full = (c - hit) * 10.0f + velocity;
        EXPECT_LE(a->velocity.Length(), 0.5f * full.Length() + 1e-4f);
        EXPECT_GE(a->velocity.Length(), 0.1f * full.Length() - 1e-4f);
    }
    EXPECT_GT(nearImpact, 0);
}

// A limit above every edge gives one fan triangle per outline edge: the
// pane's four sides, not the shared diagonal.
TEST_F(GlassShatterTest, LargeLimitGivesOneShardPerOutlineEdge)
{
    Array<ObjectPtr<Actor>> shards;
    EXPECT_EQ(brush->ShatterGlass(RigidShard::s_classInfo, { 0, -1, 0 }, { 0, 1, 0 }, 100.0f, &shards), 4);
    double area = 0;
    for (const ObjectPtr<Actor>& a : shards) {
        const PhysActor* shard = static_cast<const PhysActor*>(a.Get());
        Vec3 c = a->origin;
        area += Area(shard->rigid->points[0].pos * 2.0f - c, shard->rigid->points[1].pos * 2.0f - c,
                     shard->rigid->points[2].pos * 2.0f - c);
    }
    EXPECT_NEAR(area, 4.0, 1e-5);
}

// Calls that must spawn nothing: a limit of zero, below zero or not a
// number (every edge would be cut without end), no compiled record, an
// index past the compiled brushes. A tiny limit stops at 100 000 shards
// with one warning.
TEST_F(GlassShatterTest, DegenerateCallsSpawnNothingAndHugeOnesStop)
{
    for (float m : { 0.0f, -1.0f, std::nanf("") })
        EXPECT_EQ(brush->ShatterGlass(Actor::StaticClass(), { 0, -1, 0 }, { 0, 1, 0 }, m), 0) << m;
    for (int32_t index : { -1, 2, 1 << 30 }) {
        brush->mapBrush = index;
        EXPECT_EQ(brush->ShatterGlass(Actor::StaticClass(), { 0, -1, 0 }, { 0, 1, 0 }, 0.5f), 0) << index;
    }
    EXPECT_EQ(device.Count("CreateVertexBuffer") + device.Count("CreateIndexBuffer"), 0);
    brush->mapBrush = 1;
    LogLines log;
    EXPECT_EQ(brush->ShatterGlass(Actor::StaticClass(), { 0, -1, 0 }, { 0, 1, 0 }, 0.002f), 100000);
    EXPECT_EQ(log.Count("ShatterGlass: stopped after 100000 shards"), 1);
    // 300 000 shared vertices need 32-bit indices.
    EXPECT_EQ(device.Count("CreateIndexBuffer(300000, 0, 1)"), 1);
    ASSERT_EQ(device.indices.size(), 300000u);
    for (uint32_t i : { 0u, 65535u, 65536u, 65537u, 299999u })
        EXPECT_EQ(device.indices[i], i);
}

// Every shard shows its own one-triangle model: centred on the shard,
// statically lit and transparent, with the pane's material, flags,
// lightmap page and draw record, and with corner attributes interpolated
// from the pane's.
TEST_F(GlassShatterTest, ShardModelsAreCentredTrianglesOfTheirPolygon)
{
    Array<ObjectPtr<Actor>> shards;
    int32_t count = brush->ShatterGlass(RigidShard::s_classInfo, { 0.3f, -1, -0.2f }, { 0, 4, 0 }, 0.5f, &shards);
    ASSERT_GT(count, 8);
    const float margin = 1.0f / 1152.0f;
    for (const ObjectPtr<Actor>& a : shards) {
        const PhysActor* shard = static_cast<const PhysActor*>(a.Get());
        const Model* model = shard->renderInfo->model.Get();
        ASSERT_NE(model, nullptr);
        const ModelFile* file = model->model.Get();
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->flags, uint32_t(kModelStaticLit | kModelTransparent));
        EXPECT_STREQ(file->path.CStr(), "*glass_shard");
        ASSERT_EQ(file->vertices.Count(), 3);
        ASSERT_EQ(file->triangles.Count(), 1);
        EXPECT_EQ(file->triangles[0].v[0], 0);
        EXPECT_EQ(file->triangles[0].v[1], 1);
        EXPECT_EQ(file->triangles[0].v[2], 2);
        EXPECT_EQ(file->triangles[0].slot, 0);
        ASSERT_EQ(file->submeshes.Count(), 1);
        EXPECT_EQ(file->submeshes[0].triangleCount, 1);
        EXPECT_EQ(file->submeshes[0].reserved, -1);
        ASSERT_EQ(file->submeshGroups.Count(), 1);
        EXPECT_EQ(file->submeshGroups[0].submeshCount, 1);
        ASSERT_EQ(file->levels.Count(), 1);
        EXPECT_EQ(file->levels[0].distance, 1e37f);
        ASSERT_EQ(file->materials.Count(), 1);
        EXPECT_STREQ(file->materials[0].name.CStr(), "glass_clear");
        EXPECT_EQ(file->materials[0].surfaceFlags, kPaneFlags);

        Vec3 c = shard->origin;
        EXPECT_EQ(model->origin, c);
        Geom::Box3 box;
        for (int32_t k = 0; k < 3; k++) {
            const ModelVertex& v = file->vertices[k];
            Vec3 corner = shard->rigid->points[k].pos * 2.0f - c;
            EXPECT_NEAR((v.position + c - corner).Length(), 0.0f, 1e-5f);
            EXPECT_NEAR((v.uv - PaneUv(corner)).Length(), 0.0f, 1e-5f);
            Geom::Vec2 lightmapUv;
            std::memcpy(&lightmapUv, v.weights, sizeof(lightmapUv));
            EXPECT_NEAR((lightmapUv - PaneLightmapUv(corner)).Length(), 0.0f, 1e-5f);
            EXPECT_EQ(v.colour[0] & v.colour[1] & v.colour[2] & v.colour[3], 255);
            EXPECT_LT(Distance(UnpackSnorm16x4(v.normal), { 0, -1, 0, 0 }), 1e-4f);
            EXPECT_LT(Distance(UnpackSnorm16x4(v.tangent), { 1, 0, 0, -1 }), 1e-4f);
            box.AddPoint(v.position);
        }
        Vec3 grown = { margin, margin, margin };
        EXPECT_EQ(file->bounds.minv, box.minv - grown);
        EXPECT_EQ(file->bounds.maxv, box.maxv + grown);
        EXPECT_EQ(model->renderInfo->localBox.minv, file->bounds.minv);
        EXPECT_EQ(model->renderInfo->localBox.maxv, file->bounds.maxv);
        EXPECT_EQ(model->polyRenderRecord, &paneRecord);
        EXPECT_EQ(model->renderInfo->lightmapIndex, int32_t(kPaneLightmapPage));
        EXPECT_EQ(model->renderInfo->lightmapOffset, (Geom::Vec4{ 0, 0, 1, 1 }));
    }
}

// One vertex and one 16-bit index buffer for the whole call: the models'
// vertices in spawning order and the indices 0 .. n-1, each model drawing
// its own three from 3 i on. Without a device the models keep no buffers.
TEST_F(GlassShatterTest, ShardModelsShareOneBufferPair)
{
    Array<ObjectPtr<Actor>> shards;
    int32_t count = brush->ShatterGlass(RigidShard::s_classInfo, { 0, -1, 0 }, { 0, 3, 0 }, 0.4f, &shards);
    ASSERT_GT(count, 8);
    size_t n = size_t(count) * 3;
    EXPECT_EQ(device.Count("CreateVertexBuffer(" + std::to_string(n) + ", 0, 48)"), 1);
    EXPECT_EQ(device.Count("CreateIndexBuffer(" + std::to_string(n) + ", 0, 0)"), 1);
    EXPECT_EQ(device.Count("CreateVertexBuffer") + device.Count("CreateIndexBuffer"), 2);
    ASSERT_EQ(device.vertexBytes.size(), n * sizeof(ModelVertex));
    ASSERT_EQ(device.indices.size(), n);
    for (size_t i = 0; i < n; i++)
        ASSERT_EQ(device.indices[i], i);
    const ModelFile* first = shards[0]->renderInfo->model->model.Get();
    for (int32_t i = 0; i < count; i++) {
        const ModelFile* file = shards[i]->renderInfo->model->model.Get();
        EXPECT_EQ(file->vertexBuffer.Get(), first->vertexBuffer.Get());
        EXPECT_EQ(file->indexBuffer.Get(), first->indexBuffer.Get());
        EXPECT_EQ(file->firstIndex, 3 * i);
        EXPECT_EQ(std::memcmp(device.vertexBytes.data() + size_t(i) * 3 * sizeof(ModelVertex), file->vertices.data,
                              3 * sizeof(ModelVertex)),
                  0)
            << i;
    }
    ASSERT_NE(first->vertexBuffer.Get(), nullptr);
    // Both buffers are unbound once filled.
    std::vector<std::string> calls = device.Take();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "BindVertexBuffer(null)");
    EXPECT_EQ(calls[calls.size() - 1], "BindIndexBuffer(null)");

    runtime->renderState->commandBuffer = nullptr;
    Array<ObjectPtr<Actor>> undrawn;
    ASSERT_GT(brush->ShatterGlass(RigidShard::s_classInfo, { 0, -1, 0 }, { 0, 3, 0 }, 0.4f, &undrawn), 8);
    EXPECT_TRUE(device.Take().empty());
    for (const ObjectPtr<Actor>& a : undrawn) {
        ASSERT_NE(a->renderInfo->model->model.Get(), nullptr);
        EXPECT_EQ(a->renderInfo->model->model->vertexBuffer.Get(), nullptr);
    }
}
