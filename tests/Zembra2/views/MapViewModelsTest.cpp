// Actor models in the map views without OpenGL: which actors draw their
// model, where the model lands (the replayed model vertices moved by the
// instance uniforms the model shaders read, and projected by the view's
// matrix, against the actor's placement worked out here and the view's own
// world-to-screen mapping), the translucent order of the perspective view,
// billboards facing each view, material overrides and the lightmap index
// handed to a statically lit model.
#include "Core/Containers/Delegate.h"
#include "Render/TextureFormat.h"
#include "editor/map/MapActors.h"
#include "engine/resources/Material.h"
#include "engine/resources/MaterialCache.h"
#include "engine/resources/ModelCache.h"
#include "engine/resources/ModelDef.h"
#include "engine/resources/ModelFile.h"
#include "tests/Zembra2/views/MapView3DHarness.h"

#include <cmath>
#include <functional>

namespace {

constexpr int32_t kTransLocation = 2, kQuatLocation = 3, kSkinQuatLocation = 4, kSkinTransLocation = 5;

// The model shaders' instance transform: rotation by the quaternion, then
// uniform scale and translation from "model_trans".
Geom::Vec3 InstanceTransform(const std::vector<float>& t, const std::vector<float>& q, const Geom::Vec3& p)
{
    Geom::Vec3 u{q[0], q[1], q[2]};
    Geom::Vec3 c = Geom::Cross(u, p) * 2.0f;
    Geom::Vec3 r = p + c * q[3] + Geom::Cross(u, c);
    return Geom::Vec3{t[0], t[1], t[2]} + r * t[3];
}

// Row vector times the 4 x 4 "proj" uniform, divided by w.
Geom::Vec3 Project(const std::vector<float>& m, const Geom::Vec3& p)
{
    float v[4] = {p.x, p.y, p.z, 1.0f}, out[4] = {0, 0, 0, 0};
    for (int32_t j = 0; j < 4; j++)
        for (int32_t i = 0; i < 4; i++)
            out[j] += v[i] * m[size_t(i * 4 + j)];
    return {out[0] / out[3], out[1] / out[3], out[2] / out[3]};
}

} // namespace

class MapViewModels : public MapView3DHarness {
protected:
    void SetUp() override
    {
        MapView3DHarness::SetUp();
        for (MapView* v : {static_cast<MapView*>(view), static_cast<MapView*>(view3d)}) {
            v->materialCache = &materials;
            v->modelCache = &models;
        }
        view3d->SetCamera({0, 0, 0}, {0, 0, 0});
        woodProgram = AddMaterial("wood");
        metalProgram = AddMaterial("metal");
        crate = AddModel("crate", 0.5f, 0);
    }
    void TearDown() override
    {
        map->Clear();
        models.Clear();
        MapView3DHarness::TearDown();
    }

    // A material whose program knows the instance uniforms; returns the program.
    RenderProgram* AddMaterial(const char* name)
    {
        Engine::Material* m = new Engine::Material();
        m->name = String::StringFromCStr(name);
        auto* program = static_cast<FakeProgram*>(device.CreateProgram());
        program->locations["model_trans"] = kTransLocation;
        program->locations["model_quat"] = kQuatLocation;
        program->locations["skinQuat"] = kSkinQuatLocation;
        program->locations["skinTrans"] = kSkinTransLocation;
        m->programs[0] = RefPtr<RenderProgram>(program);
        m->programs[1] = m->programs[0];
        m->resolved = true;
        materials.Insert(m);
        return program;
    }
    // The unit square 0..1 in x and y at z 0: two triangles in one submesh
    // of material "wood".
    Engine::ModelFile* AddModel(const char* name, float verticalOffset, uint32_t flags)
    {
        RefPtr<Engine::ModelDef> def(new Engine::ModelDef());
        def->name = String::StringFromCStr(name);
        def->verticalOffset = verticalOffset;
        RefPtr<Engine::ModelFile> model(new Engine::ModelFile());
        for (const Geom::Vec3& p : {Geom::Vec3{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}) {
            Engine::ModelVertex v = {};
            v.position = p;
            model->vertices.Add(v);
            model->bounds.AddPoint(p);
        }
        model->triangles.Add(Engine::ModelTriangle{{0, 1, 2}, 0});
        model->triangles.Add(Engine::ModelTriangle{{0, 2, 3}, 0});
        model->submeshes.Add(Engine::ModelSubmesh{0, 0, 2, -1});
        Engine::ModelMaterialSlot slot;
        slot.name = String::StringFromCStr("wood");
        model->materials.Add(slot);
        model->flags = flags;
        model->transform = Geom::Mat4::Identity;
        def->model = model;
        models.defs.ValueAt(models.defs.FindOrAdd(def->name)) = def;
        return model.Get();
    }
    Engine::Actor* AddModelActor(const Geom::Vec3& origin, const char* model = "crate")
    {
        auto* actor = static_cast<Engine::Actor*>(AddActor(Engine::Actor::kClassName, origin));
        actor->renderInfo->modelName = String::StringFromCStr(model);
        return actor;
    }

    // The draws made with a model material's program.
    static std::vector<ReplayedDraw> ModelDraws(const std::vector<ReplayedDraw>& draws)
    {
        std::vector<ReplayedDraw> out;
        for (const ReplayedDraw& d : draws)
            if (d.uniforms.count(kTransLocation))
                out.push_back(d);
        return out;
    }
    // The world positions of a model draw's vertices.
    static std::vector<Geom::Vec3> WorldPoints(const ReplayedDraw& d)
    {
        std::vector<Geom::Vec3> out;
        for (const EditorVertex& v : d.vertices)
            out.push_back(InstanceTransform(d.uniforms.at(kTransLocation), d.uniforms.at(kQuatLocation),
                                            {v.x, v.y, v.z}));
        return out;
    }

    Engine::MaterialCache materials;
    Engine::ModelCache models;
    RenderProgram* woodProgram = nullptr;
    RenderProgram* metalProgram = nullptr;
    Engine::ModelFile* crate = nullptr;
};

TEST_F(MapViewModels, ModelsLandWhereTheActorPlacesThem)
{
    map->settings.showModels2d = true;
    Engine::Actor* actor = AddModelActor({10, 1, 2});
    struct Case { float yaw, scale; };
    for (const Case& c : {Case{0, 1}, {90, 2}, {-30, 0.5f}}) {
        actor->angles = {c.yaw, 0, 0};
        actor->scale = c.scale;
        // Worked out here: the unit square turned about z by the yaw,
        // scaled, raised by the vertical offset times the scale.
        float cs = std::cos(c.yaw * float(M_PI) / 180.0f), sn = std::sin(c.yaw * float(M_PI) / 180.0f);
        auto expected = [&](const EditorVertex& v) {
            return Geom::Vec3{10 + c.scale * (v.x * cs - v.y * sn), 1 + c.scale * (v.x * sn + v.y * cs),
                              2 + 0.5f * c.scale};
        };
        for (MapView* v : {static_cast<MapView*>(view3d), static_cast<MapView*>(view)}) {
            if (v == view)
                view->camera.centre = {10, 1, 0};
            view->UpdateView();
            std::vector<ReplayedDraw> draws = ModelDraws(Render(v));
            ASSERT_EQ(draws.size(), 1u) << c.yaw << " view " << v->viewType;
            const ReplayedDraw& d = draws[0];
            EXPECT_EQ(d.program, woodProgram);
            ASSERT_EQ(d.vertices.size(), 6u);
            std::vector<Geom::Vec3> world = WorldPoints(d);
            for (size_t k = 0; k < world.size(); k++) {
                Geom::Vec3 e = expected(d.vertices[k]);
                EXPECT_NEAR(world[k].x, e.x, 1e-4f);
                EXPECT_NEAR(world[k].y, e.y, 1e-4f);
                EXPECT_NEAR(world[k].z, e.z, 1e-4f);
                // The model goes through the camera the view draws with.
                Geom::Vec3 ndc = Project(d.uniforms.at(0), world[k]);
                float px = (ndc.x + 1.0f) * 0.5f * 400.0f, py = (1.0f - ndc.y) * 0.5f * 300.0f;
                if (v == view3d) {
                    Geom::Vec2 s = view3d->WorldToScreen(world[k]);
                    EXPECT_NEAR(px, s.x, 1e-2f);
                    EXPECT_NEAR(py, s.y, 1e-2f);
                } else {
                    int32_t sx = 0, sy = 0;
                    view->WorldToScreen(world[k], sx, sy);
                    EXPECT_NEAR(px, float(sx), 1.0f);
                    EXPECT_NEAR(py, float(sy), 1.0f);
                }
            }
        }
    }
}

TEST_F(MapViewModels, OnlyShownActorsInViewDrawTheirModel)
{
    map->settings.showModels2d = true;
    view->camera.centre = {10, 0, 0};
    view->UpdateView();
    Engine::Actor* actor = AddModelActor({10, 0, 0});
    struct Case { const char* what; std::function<void()> change, undo; size_t drawn3d, drawn2d; };
    const Case cases[] = {
        {"shown", [] {}, [] {}, 1, 1},
        {"hidden in the editor", [&] { EditorVarsOf(actor)->flags |= MapActors::kEditorHidden; },
         [&] { EditorVarsOf(actor)->flags &= ~MapActors::kEditorHidden; }, 0, 0},
        {"no model", [&] { actor->renderInfo->modelName = String(); },
         [&] { actor->renderInfo->modelName = String::StringFromCStr("crate"); }, 0, 0},
        {"undefined model", [&] { actor->renderInfo->modelName = String::StringFromCStr("none"); },
         [&] { actor->renderInfo->modelName = String::StringFromCStr("crate"); }, 0, 0},
        {"behind the camera, beside the 2D view", [&] { actor->origin = {-10, 0, 0}; },
         [&] { actor->origin = {10, 0, 0}; }, 0, 0},
        {"models off in 2D", [&] { map->settings.showModels2d = false; },
         [&] { map->settings.showModels2d = true; }, 1, 0},
        {"far below the 2D view's plane", [&] { actor->origin = {10, 0, -5000}; },
         [&] { actor->origin = {10, 0, 0}; }, 0, 1},
    };
    for (const Case& c : cases) {
        c.change();
        EXPECT_EQ(ModelDraws(Render3D()).size(), c.drawn3d) << c.what;
        EXPECT_EQ(ModelDraws(Render(view)).size(), c.drawn2d) << c.what;
        c.undo();
    }
    // The lines drawn after the models still come from the scene's own
    // buffers: the actor's box reads back at its place.
    EditorVarsOf(actor)->height = 2;
    bool boxFound = false;
    for (const Segment& s : Segments(Render(view)))
        boxFound |= std::fabs(s.a.x - 10.5f) < 1e-4f || std::fabs(s.b.x - 10.5f) < 1e-4f;
    EXPECT_TRUE(boxFound);
}

TEST_F(MapViewModels, TranslucentModelsFollowTheTranslucentPolys)
{
    AddModel("glass", 0, Engine::kModelTransparent);
    Engine::Material* glass = new Engine::Material();
    glass->name = String::StringFromCStr("glassPoly");
    glass->blend = 1;
    materials.Insert(glass);
    EdPoly poly;
    Geom::Vec3 points[4] = {{20, -1, -1}, {20, -1, 1}, {20, 1, 1}, {20, 1, -1}};
    poly.Build(4, points, EdPoly::kPlaneEpsilon);
    if (poly.plane.n.x > 0)
        poly.Flip();
    poly.materialIndex = map->FindOrAddMaterial(String::StringFromCStr("glassPoly"));
    map->AddPoly(0, poly, true);
    AddModelActor({10, 0, 0}, "glass");
    AddModelActor({12, 0, 0}, "crate");
    std::vector<ReplayedDraw> draws = Render3D();
    std::vector<float> order; // model origins' x, and 20 for the glass poly
    for (const ReplayedDraw& d : draws) {
        if (d.uniforms.count(kTransLocation))
            order.push_back(d.uniforms.at(kTransLocation)[0]);
        else if (d.primitive == kPrimitiveTriangles && !d.vertices.empty() && d.vertices[0].x == 20.0f)
            order.push_back(20.0f);
    }
    EXPECT_EQ(order, (std::vector<float>{12, 20, 10}));
}

TEST_F(MapViewModels, BillboardsFaceEachView)
{
    map->settings.showModels2d = true;
    // A billboard quad lies in the model's y-z plane, facing +x.
    Engine::ModelFile* board = AddModel("board", 0, Engine::kModelBillboard);
    for (int32_t i = 0; i < 4; i++)
        board->vertices[i].position = {0, board->vertices[i].position.x, board->vertices[i].position.y};
    board->bounds = Geom::Box3();
    board->bounds.AddPoint({0, 0, 0});
    board->bounds.AddPoint({0, 1, 1});
    AddModelActor({10, 0, 0}, "board");
    view3d->SetCamera({0, 0, 0}, {30, 0, 0});
    view->camera.centre = {10, 0, 0};
    view->UpdateView();
    for (MapView* v : {static_cast<MapView*>(view3d), static_cast<MapView*>(view)}) {
        std::vector<ReplayedDraw> draws = ModelDraws(Render(v));
        ASSERT_EQ(draws.size(), 1u) << v->viewType;
        std::vector<Geom::Vec3> world = WorldPoints(draws[0]);
        // The quad's normal points along the view direction: it shows its
        // face, not its edge.
        Geom::Vec3 n = Geom::Cross(world[1] - world[0], world[2] - world[0]);
        n = n * (1.0f / n.Length());
        Geom::Vec3 forward = v == view3d ? view3d->CameraRotation()[0] : Geom::Vec3{0, 0, -1};
        EXPECT_NEAR(std::fabs(Geom::Dot(n, forward)), 1.0f, 1e-4f) << v->viewType;
    }
}

TEST_F(MapViewModels, OverridesAndLightmapsBelongToTheDraw)
{
    Engine::Actor* actor = AddModelActor({10, 0, 0});
    actor->flags &= ~EdMap::kSelectedBit; // a placed actor starts selected
    crate->flags = Engine::kModelStaticLit;
    std::vector<int32_t> lightmaps;
    crate->lightmapBinder = Engine::ModelLightmapBinder::FromLambda(
        [&lightmaps, this](CommandBufferBase*, Engine::Material*, void* argument) {
            const auto* lightmap = static_cast<const ModelLightmapArgument*>(argument);
            EXPECT_EQ(lightmap->map, map.Get());
            lightmaps.push_back(lightmap->atlas);
        });
    actor->renderInfo->lightmapIndex = 0x40000003; // bit 30 marks the build, not the index
    actor->renderInfo->modelMaterialOverride = String::StringFromCStr("metal");
    std::vector<ReplayedDraw> draws = ModelDraws(Render3D());
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].program, metalProgram);
    // The model keeps its own material for every other draw.
    EXPECT_EQ(crate->materials[0].material, materials.FindMaterial(String::StringFromCStr("wood")));
    actor->renderInfo->modelMaterialOverride = String();
    draws = ModelDraws(Render3D());
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].program, woodProgram);
    // Selected, the actor is drawn without its lightmap.
    actor->flags |= EdMap::kSelectedBit;
    Render3D();
    EXPECT_EQ(lightmaps, (std::vector<int32_t>{3, 3, -1}));
}

// A statically lit model with baked light is drawn with the lightmap pages
// of its map, through the binder the editor hands its model cache, on the
// units its material names; selected, with the device's fallback lightmap.
TEST_F(MapViewModels, StaticLitModelsDrawWithTheirMapsLightmapPages)
{
    constexpr int32_t kOffsetLocation = 6;
    static_cast<FakeProgram*>(woodProgram)->locations["lightmap_offset"] = kOffsetLocation;
    Engine::Material* wood = materials.FindMaterial(String::StringFromCStr("wood"));
    wood->lightmapUnits[0] = 1;
    wood->lightmapUnits[1] = 2;
    // Four baked pages in both bases; the view keeps textures it finds.
    RenderTexture* pages[2][4];
    map->lightmapBaseCount = 2;
    for (int32_t base = 0; base < 2; base++)
        for (int32_t i = 0; i < 4; i++) {
            map->lightmapAtlases[base].Add(Image::Bitmap(2, 2));
            pages[base][i] = device.CreateTexture(kTexture2DArray, 2, 2, 0, 0);
            map->lightmapTextures[base].Add(RefPtr<RenderTexture>(pages[base][i]));
        }
    Engine::ModelCache editorModels;
    BindEditorModelLightmaps(editorModels);
    crate->flags = Engine::kModelStaticLit;
    crate->lightmapBinder = editorModels.lightmapBinder; // what the cache hands every model it makes
    Engine::Actor* actor = AddModelActor({10, 0, 0});
    actor->flags &= ~EdMap::kSelectedBit;
    actor->renderInfo->lightmapIndex = 0x40000003; // page 3; bit 30 marks the build
    actor->renderInfo->lightmapOffset = {0.25f, 0.5f, 0.125f, 0.0625f};

    std::vector<ReplayedDraw> draws = ModelDraws(Render3D());
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].textures[1], pages[0][3]);
    EXPECT_EQ(draws[0].textures[2], pages[1][3]);
    EXPECT_EQ(draws[0].uniforms[kOffsetLocation], (std::vector<float>{0.25f, 0.5f, 0.125f, 0.0625f}));

    // Selected: the device's fallback lightmap (default kind 2, the map's
    // variant) and its plain texture (kind 0) instead.
    RenderTexture* fallback = device.CreateTexture(kTexture2D, 1, 1, 0, 0);
    RenderTexture* plain = device.CreateTexture(kTexture2D, 1, 1, 0, 0);
    RefPtr<RenderTexture> holdFallback(fallback), holdPlain(plain);
    device.defaultTextures[{2, map->lightmapFallbackVariant}] = fallback;
    device.defaultTextures[{0, 0}] = plain;
    actor->flags |= EdMap::kSelectedBit;
    draws = ModelDraws(Render3D());
    device.defaultTextures.clear();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].textures[1], fallback);
    EXPECT_EQ(draws[0].textures[2], plain);
}

TEST_F(MapViewModels, SkinnedModelsDrawInTheirRestPose)
{
    // Bone 0 at (1, 0, 0), bone 1 its child 3 above it, both bound at the
    // origin: the rest pose moves bone 1's skin to (1, 0, 3).
    for (int32_t b = 0; b < 2; b++) {
        Engine::ModelBone bone = {};
        bone.parent = int16_t(b - 1);
        bone.name = -1;
        bone.rotation = Geom::Quat{0, 0, 0, 1};
        bone.translation = b == 0 ? Geom::Vec3{1, 0, 0} : Geom::Vec3{0, 0, 3};
        bone.scale = 1;
        bone.inverseBind = Geom::Mat4::Identity;
        crate->bones.Add(bone);
    }
    crate->RebuildLookups();
    AddModelActor({10, 0, 0});
    std::vector<ReplayedDraw> draws = ModelDraws(Render3D());
    ASSERT_EQ(draws.size(), 1u);
    ASSERT_TRUE(draws[0].uniforms.count(kSkinTransLocation));
    EXPECT_EQ(draws[0].uniforms.at(kSkinTransLocation), (std::vector<float>{1, 0, 0, 1, 1, 0, 3, 1}));
    EXPECT_EQ(draws[0].uniforms.at(kSkinQuatLocation), (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1}));
}
