// The perspective view on Mesa: a seeded map of about 200 convex polys (the
// faces of boxes), each with a generated one-colour texture, lighting off,
// is rendered into the view's double-size frame buffer and blitted; the
// frame read back must match a numpy rendering of the same camera, written
// again from the projection's definition (coverage of every face and its
// mean colour). Lit, each face samples its own gradient block of a
// shared-exponent lightmap atlas, which the model samples again. A room
// baked by the lightmap baker and drawn through the shipped map-surface
// material shows each face's texture times the baked light.
#include "tests/Zembra2/Linux/MapViewGlHarness.h"

#include "Core/Vfs/Vfs.h"
#include "Geom/GeomModule.h"
#include "Gui/GuiContext.h"
#include "Image/Color.h"
#include "Image/ImageModule.h"
#include "Render/CommandBuffer.h"
#include "Render/RenderResources.h"
#include "Render/TextureFormat.h"
#include "editor/map/EdMap.h"
#include "editor/map/MapActors.h"
#include "engine/classes/EngineClasses.h"
#include "Zembra2/views/EditorCommandBuffer.h"
#include "Zembra2/views/MapView3D.h"
#include "engine/scripthost/EngineServices.h"
#include "engine/map/MapInfo.h"
#include "engine/resources/Material.h"
#include "engine/resources/MaterialCache.h"
#include "engineexport/lightmap/LightmapBuilder.h"
#include "Core/Threads/JobSystem.h"
#include "tests/Support/OracleProcess.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

constexpr int32_t kWidth = 240, kHeight = 180;
// Lightmap blocks of 8 x 8 texels, 16 to a row of the atlas; a face maps
// onto the texel centres 1 to 7 of its block, so bilinear filtering stays
// inside the block.
constexpr int32_t kBlock = 8, kAtlasWidth = 128, kAtlasHeight = 64;

struct Seeded {
    uint32_t state = 2024;
    float Next(float lo, float hi)
    {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * float(state >> 8) / float(1 << 24);
    }
};

class MapView3DPixels : public MapViewGlTest {
protected:
    void SetUp() override
    {
        SetUpWindow(kWidth, kHeight);
        if (HasFatalFailure())
            return;
        view = new MapView3D(&materials, nullptr);
        view->SetMap(map.Get());
        view->SetCommandBuffer(sceneBuffer.Get());
        view->LoadPrograms(device.get());
        view->LoadUnlitProgram(device.get());
        view->OnCreate(device.get());
        gui->GetRoot()->AddChild(view, 0.0f, -1);
        view->SetSize(kWidth, kHeight);
    }
    void TearDown() override
    {
        view = nullptr;
        materials.Clear();
        MapViewGlTest::TearDown();
    }

    // A material whose one texture is 4 x 4 texels of the colour.
    void AddColourMaterial(const String& name, uint32_t r, uint32_t g, uint32_t b)
    {
        Image::Bitmap texels(4, 4);
        for (int32_t y = 0; y < 4; y++)
            for (int32_t x = 0; x < 4; x++)
                texels.Row(y)[x] = 0xff000000u | (r << 16) | (g << 8) | b;
        RefPtr<RenderTexture> texture(device->CreateTexture(kTexture2D, 4, 4, kFormatRgba, 1));
        ASSERT_TRUE(texture);
        device->SetTextureFilter(false, 0);
        device->SetTextureData(0, texels, -1);
        device->BindTexture(kTexture2D, 0, nullptr);
        materials.textures.FindOrCreate(name)->deviceTexture = texture;
        Engine::Material* material = new Engine::Material();
        material->name = name;
        material->unitTextureNames[0] = name;
        materials.Insert(material);
    }

    // The six faces of the box, facing out (in for a room, whose face
    // openFace may be left out), each with a colour material of its own.
    void AddBox(const Geom::Vec3& a, const Geom::Vec3& b, bool inward = false, int32_t openFace = -1)
    {
        const Geom::Vec3 corners[6][4] = {
            {{a.x, a.y, b.z}, {a.x, b.y, b.z}, {b.x, b.y, b.z}, {b.x, a.y, b.z}},
            {{a.x, a.y, a.z}, {b.x, a.y, a.z}, {b.x, b.y, a.z}, {a.x, b.y, a.z}},
            {{a.x, a.y, a.z}, {a.x, a.y, b.z}, {b.x, a.y, b.z}, {b.x, a.y, a.z}},
            {{a.x, b.y, a.z}, {b.x, b.y, a.z}, {b.x, b.y, b.z}, {a.x, b.y, b.z}},
            {{a.x, a.y, a.z}, {a.x, b.y, a.z}, {a.x, b.y, b.z}, {a.x, a.y, b.z}},
            {{b.x, a.y, a.z}, {b.x, a.y, b.z}, {b.x, b.y, b.z}, {b.x, b.y, a.z}},
        };
        Geom::Vec3 centre = (a + b) * 0.5f;
        for (int32_t f = 0; f < 6; f++) {
            if (f == openFace)
                continue;
            const auto& face = corners[f];
            EdPoly poly;
            poly.Build(4, face, EdPoly::kPlaneEpsilon);
            if ((poly.plane.Distance(centre) > 0.0f) != inward)
                poly.Flip();
            poly.UpdateBounds();
            int32_t k = int32_t(colours.size());
            // Distinct colours from a 6 x 6 x 6 lattice, spread by a stride.
            int32_t code = (k * 97) % 216;
            uint32_t r = 40 + 40 * uint32_t(code % 6), g = 40 + 40 * uint32_t((code / 6) % 6),
                     bl = 40 + 40 * uint32_t(code / 36);
            String name = String::Printf("c%d", k);
            AddColourMaterial(name, r, g, bl);
            poly.materialIndex = map->FindOrAddMaterial(name);
            map->AddPoly(0, poly, false);
            colours.push_back({r, g, bl});
        }
    }

    // Boxes half a unit apart at least: where faces cut through each other
    // the line they meet on is a matter of depth precision.
    void PlaceBoxes(Seeded& random, size_t count)
    {
        map->BeginUndoGroup(String::StringFromCStr("Add poly"));
        std::vector<Geom::Box3> placed;
        while (placed.size() < count) {
            Geom::Vec3 a{random.Next(6, 30), random.Next(-12, 12), random.Next(-6, 6)};
            Geom::Vec3 b = a + Geom::Vec3{random.Next(1, 4), random.Next(1, 4), random.Next(1, 4)};
            Geom::Box3 grown;
            grown.AddPoint(a - Geom::Vec3{0.5f, 0.5f, 0.5f});
            grown.AddPoint(b + Geom::Vec3{0.5f, 0.5f, 0.5f});
            bool apart = true;
            for (const Geom::Box3& other : placed)
                apart = apart && !(grown.minv.x <= other.maxv.x && grown.maxv.x >= other.minv.x &&
                                   grown.minv.y <= other.maxv.y && grown.maxv.y >= other.minv.y &&
                                   grown.minv.z <= other.maxv.z && grown.maxv.z >= other.minv.z);
            if (!apart)
                continue;
            Geom::Box3 box;
            box.AddPoint(a);
            box.AddPoint(b);
            placed.push_back(box);
            AddBox(a, b);
        }
        map->EndUndoGroup();
    }

    // Atlas page 0 with a linear gradient per face block, each face mapped
    // onto its block; layer 1 (base 1) holds a colour no lit face may show.
    void LightFaces(Seeded& random)
    {
        map->ClearLightmapAtlases();
        map->lightmapBaseCount = 2;
        for (int32_t base = 0; base < 2; base++)
            map->lightmapAtlases[base].Add(Image::Bitmap(kAtlasWidth, kAtlasHeight));
        Image::Bitmap& page = map->lightmapAtlases[0][0];
        Image::Bitmap& other = map->lightmapAtlases[1][0];
        for (int32_t y = 0; y < kAtlasHeight; y++)
            for (int32_t x = 0; x < kAtlasWidth; x++)
                other.Row(y)[x] = Image::EncodeRgb9e5(0.9f, 0.05f, 0.9f);
        EdBrush& brush = *map->brushes[0];
        ASSERT_LE(brush.polys.Count(), (kAtlasWidth / kBlock) * (kAtlasHeight / kBlock));
        for (int32_t p = 0; p < brush.polys.Count(); p++) {
            int32_t bx = (p % (kAtlasWidth / kBlock)) * kBlock, by = (p / (kAtlasWidth / kBlock)) * kBlock;
            float start[3], slopeX[3], slopeY[3];
            for (int32_t c = 0; c < 3; c++) {
                start[c] = random.Next(0.05f, 0.15f);
                slopeX[c] = random.Next(0.0f, 0.1f);
                slopeY[c] = random.Next(0.0f, 0.1f);
            }
            for (int32_t j = 0; j < kBlock; j++)
                for (int32_t i = 0; i < kBlock; i++) {
                    float v[3];
                    for (int32_t c = 0; c < 3; c++)
                        v[c] = start[c] + slopeX[c] * (float(i) + 0.5f) / kBlock + slopeY[c] * (float(j) + 0.5f) / kBlock;
                    page.Row(by + j)[bx + i] = Image::EncodeRgb9e5(v[0], v[1], v[2]);
                }
            EdPoly& poly = brush.polys[p];
            poly.lightmapIndex = 0;
            const float corners[4][2] = { { 1, 1 }, { 7, 1 }, { 7, 7 }, { 1, 7 } };
            for (int32_t k = 0; k < poly.verts.Count() && k < 4; k++)
                poly.verts[k].lightmapUv = { (float(bx) + corners[k][0]) / kAtlasWidth,
                                             (float(by) + corners[k][1]) / kAtlasHeight };
        }
    }

    // Every colour material takes the program and units of the shipped
    // map-surface material ("rock"), keeping its own one-colour texture.
    void UseShippedSurfaceMaterial()
    {
        ASSERT_TRUE(materials.LoadFile(String::StringFromCStr("materials/default.mat")));
        Engine::Material* shipped = materials.FindMaterialExact(String::StringFromCStr("rock"));
        ASSERT_NE(shipped, nullptr);
        for (size_t k = 0; k < colours.size(); k++) {
            String name = String::Printf("c%d", int32_t(k));
            Engine::Material* material = materials.FindMaterialExact(name);
            ASSERT_NE(material, nullptr);
            material->CopyFrom(*shipped);
            material->unitTextureNames[0] = name;
            material->unitTextures[0] = RefPtr<Engine::MatTexture>(materials.textures.Find(name));
            ASSERT_TRUE(materials.BuildProgram(device.get(), material, 0, String()));
            ASSERT_NE(material->programs[0].Get(), nullptr) << "the shipped surface program did not build";
        }
        surfaceGain = 1.0f;
    }

    // The lightmap baker over the map, run to its end and applied.
    void Bake()
    {
        map->taskFinished = Delegate<void()>::FromLambda([this]() { map->ClearBusy(); });
        LightmapBuilder builder(LightmapSettings{});
        JobSystem jobs;
        map->StartLightmapBake(jobs, builder);
        jobs.WaitForAll();
        jobs.Stop();
        map->ApplyLightmapBake(builder, true);
    }

    std::string ModelInput(const std::string& imagePath)
    {
        WriteFrame(imagePath, kWidth, kHeight);
        std::ostringstream in;
        in.precision(9);
        in << "image " << imagePath << " " << kWidth << " " << kHeight << "\n";
        in << "camera " << view->cameraPosition.x << " " << view->cameraPosition.y << " " << view->cameraPosition.z
           << " " << view->yaw << " " << view->pitch << "\n";
        uint32_t clear = SrgbToLinearColor(0xff906040u);
        in << "clear " << (clear & 0xff) << " " << ((clear >> 8) & 0xff) << " " << ((clear >> 16) & 0xff) << "\n";
        bool lit = map->settings.enableLighting && map->lightmapAtlases[0].Count() > 0;
        if (lit) {
            std::string atlasPath = imagePath + ".atlas";
            const Image::Bitmap& page = map->lightmapAtlases[0][0];
            std::ofstream raw(atlasPath, std::ios::binary);
            for (int32_t y = 0; y < page.height; y++)
                raw.write(reinterpret_cast<const char*>(page.Row(y)), page.width * 4);
            in << "atlas " << atlasPath << " " << page.width << " " << page.height << "\n";
            in << "gain " << surfaceGain << "\n";
        }
        const EdBrush& brush = map->Brush(0);
        for (int32_t p = 0; p < brush.polys.Count(); p++) {
            in << (lit ? "litpoly " : "poly ") << colours[p][0] << " " << colours[p][1] << " " << colours[p][2];
            for (const EdPolyVertex& v : brush.polys[p].verts) {
                in << " " << v.pos.x << " " << v.pos.y << " " << v.pos.z;
                if (lit)
                    in << " " << v.lightmapUv.x << " " << v.lightmapUv.y;
            }
            in << "\n";
        }
        return in.str();
    }

    std::string RunModel(const std::string& input)
    {
        // KEEP_MODEL_INPUT names a file that receives the first model input
        // (and keeps the frames) for running the model by hand.
        if (const char* keep = std::getenv("KEEP_MODEL_INPUT"))
            if (!std::ifstream(keep))
                std::ofstream(keep) << input;
        std::ifstream file(MAP_VIEW_3D_MODEL);
        std::string script((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return OracleProcess::RunPythonOnInput("map_view_3d_model.py", script, input);
    }

    Engine::MaterialCache materials;
    MapView3D* view = nullptr; // held by the root
    std::vector<std::array<uint32_t, 3>> colours;
    // The lit program doubles both the vertex colour and the lightmap; the
    // shipped surface material multiplies texture and light alone.
    float surfaceGain = 4.0f;
};

} // namespace

TEST_P(MapView3DPixels, UnlitFrameMatchesAnIndependentRendering)
{
    ASSERT_NE(view->unlitProgram.Get(), nullptr) << "shaders/Editor not found";
    ASSERT_NE(view->blendProgram.Get(), nullptr);
    Seeded random;
    PlaceBoxes(random, 34);
    ASSERT_GE(map->Brush(0).polys.Count(), 200);
    map->settings.enableLighting = false;
    view->SetCamera({-2, 1, 3}, {4, -8, 0});
    Frame(std::vector<MapView3D*>{view});
    std::string image = OracleProcess::TempPath("map_view_3d_frame.raw");
    std::string result = RunModel(ModelInput(image));
    EXPECT_EQ(result.substr(0, 3), "ok ") << result;
    RecordProperty("facesChecked", result);
    // A turned camera still matches.
    view->SetCamera({40, -6, 8}, {160, -15, 0});
    Frame(std::vector<MapView3D*>{view});
    std::string turned = OracleProcess::TempPath("map_view_3d_turned.raw");
    result = RunModel(ModelInput(turned));
    EXPECT_EQ(result.substr(0, 3), "ok ") << result;
    if (!std::getenv("KEEP_MODEL_INPUT")) {
        std::remove(image.c_str());
        std::remove(turned.c_str());
    }
}

TEST_P(MapView3DPixels, LitFrameMatchesAnIndependentRendering)
{
    Seeded random;
    PlaceBoxes(random, 16);
    LightFaces(random);
    if (HasFatalFailure())
        return;
    map->settings.enableLighting = true;
    map->UploadLightmapAtlases(*device);
    ASSERT_EQ(map->lightmapTextures[0].Count(), 1);
    ASSERT_NE(view->litProgram.Get(), nullptr);
    view->SetCamera({-2, 1, 3}, {4, -8, 0});
    Frame(std::vector<MapView3D*>{view});
    std::string image = OracleProcess::TempPath("map_view_3d_lit.raw");
    std::string result = RunModel(ModelInput(image));
    EXPECT_EQ(result.substr(0, 3), "ok ") << result;
    RecordProperty("litFacesChecked", result);
    // Turned, other faces and other parts of the atlas come into view.
    view->SetCamera({40, -6, 8}, {160, -15, 0});
    Frame(std::vector<MapView3D*>{view});
    std::string input = ModelInput(image);
    result = RunModel(input);
    EXPECT_EQ(result.substr(0, 3), "ok ") << result;

    // The same frame with a lightmap of 0.5 everywhere, which the lit
    // program's doubling turns into no lighting at all: the model, which
    // still samples the gradients, must tell the difference.
    Image::Bitmap& page = map->lightmapAtlases[0][0];
    Image::Bitmap gradients = page;
    for (int32_t y = 0; y < page.height; y++)
        for (int32_t x = 0; x < page.width; x++)
            page.Row(y)[x] = Image::EncodeRgb9e5(0.5f, 0.5f, 0.5f);
    map->lightmapTextures[0].Clear();
    map->lightmapTextures[1].Clear();
    map->UploadLightmapAtlases(*device);
    view->RequestRender();
    Frame(std::vector<MapView3D*>{view});
    WriteFrame(image, kWidth, kHeight);
    page = gradients;
    result = RunModel(input);
    EXPECT_NE(result.substr(0, 3), "ok ") << result;
    if (!std::getenv("KEEP_MODEL_INPUT")) {
        std::remove(image.c_str());
        std::remove((image + ".atlas").c_str());
    }
}

// A room of inward faces around a light, open towards the camera outside
// it (the model draws faces wholly in front of the camera), baked by the
// lightmap baker: through the shipped surface material every face must
// show its texture times the baked light, sampled from the baked page.
TEST_P(MapView3DPixels, BakedRoomShowsTextureTimesLightmap)
{
    map->BeginUndoGroup(String::StringFromCStr("Add poly"));
    // Face 4 is the wall at the box's smallest x.
    AddBox({0, -8, -3}, {16, 8, 5}, true, 4);
    map->EndUndoGroup();
    // Hidden in the editor, so that no icon covers the faces; the bake
    // still takes it.
    Core::Object* light = map->AddActor(Name::FromCStr("Engine::Light"), {9, 2, 3}, false);
    ASSERT_NE(light, nullptr);
    static_cast<Engine::Actor*>(light)->editor->flags |= MapActors::kEditorHidden;
    // Bright enough that the light spans much of the range a texel can show.
    static_cast<Engine::Light*>(light)->lightIntensity = 60.0f;
    UseShippedSurfaceMaterial();
    if (HasFatalFailure())
        return;
    Bake();
    ASSERT_EQ(map->lightmapAtlases[0].Count(), 1);
    const EdBrush& room = map->Brush(0);
    for (const EdPoly& poly : room.polys)
        ASSERT_EQ(poly.lightmapIndex, 0);
    // The bake must have lit the room unevenly, or texture x light could not
    // be told from the texture alone.
    const Image::Bitmap& page = map->lightmapAtlases[0][0];
    float lowest = 1e30f, highest = 0.0f;
    for (int32_t y = 0; y < page.height; y++)
        for (int32_t x = 0; x < page.width; x++) {
            Geom::Vec3 light = Image::DecodeRgb9e5(page.Row(y)[x]);
            lowest = std::min(lowest, light.x);
            highest = std::max(highest, light.x);
        }
    ASSERT_GT(highest, lowest + 0.05f);
    map->settings.enableLighting = true;
    map->UploadLightmapAtlases(*device);
    std::string image = OracleProcess::TempPath("map_view_3d_baked.raw");
    for (const Geom::Vec3& angles : {Geom::Vec3{0, -5, 0}, Geom::Vec3{12, 8, 0}}) {
        view->SetCamera({-14, -1, 1}, angles);
        Frame(std::vector<MapView3D*>{view});
        std::string result = RunModel(ModelInput(image));
        EXPECT_EQ(result.substr(0, 3), "ok ") << result;
    }
    if (!std::getenv("KEEP_MODEL_INPUT")) {
        std::remove(image.c_str());
        std::remove((image + ".atlas").c_str());
    }
}

INSTANTIATE_DEVICE_TESTS(MapView3DPixels);
