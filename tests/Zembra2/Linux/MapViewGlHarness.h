// The map views on Mesa: a GL device with a back buffer of the window's
// size, the engine classes and the game data mounted, the GUI's 32-byte
// command buffer and the views' 60-byte one, a GUI context with a pixel
// projection and an empty map, and the raw frame read back for a model.
#pragma once

#include "tests/Render/Linux/DeviceFixture.h"

#include "Core/Vfs/Vfs.h"
#include "Geom/GeomModule.h"
#include "Gui/GuiContext.h"
#include "Image/ImageModule.h"
#include "Render/CommandBuffer.h"
#include "editor/map/EdMap.h"
#include "Zembra2/views/EditorCommandBuffer.h"
#include "engine/scripthost/EngineServices.h"
#include "engine/map/MapInfo.h"
#include "engine/resources/Material.h"
#include "engine/resources/MaterialCache.h"
#include "engine/resources/ModelCache.h"
#include "engine/resources/ModelDef.h"
#include "engine/resources/ModelFile.h"

#include <cstring>
#include <fstream>
#include <vector>
#include <string>

// The colour of AddFlatModel's triangles (linear, 0-1).
inline constexpr float kFlatModelColour[3] = {0.6f, 0.2f, 0.05f};

class MapViewGlTest : public DeviceTest {
protected:
    void SetUpWindow(int32_t width, int32_t height)
    {
        DeviceTest::SetUp();
        GeomInit();
        ImageInit();
        Engine::MapInfo::RegisterClass(true);
        RegisterNativeClasses();
        ASSERT_TRUE(GetVfs()->Mount(String::StringFromCStr(GAME_DATA_DIR), String(), String(), nullptr, false));
        UseBackBuffer(width, height);
        guiBuffer = new CommandBuffer();
        guiBuffer->SetDevice(device.get(), false);
        sceneBuffer = new EditorCommandBuffer();
        sceneBuffer->SetDevice(device.get(), false);
        gui = new GuiContext(false);
        gui->Init(guiBuffer.Get(), nullptr, nullptr);
        gui->softwareCursor = false;
        gui->SetSize(width, height);
        gui->SetProjection(Geom::Mat4::Ortho(0, 0, float(width), float(height), -1, 1));
        map = new EdMap(nullptr, nullptr);
    }
    void TearDown() override
    {
        gui = nullptr;
        map = nullptr;
        sceneBuffer = nullptr;
        guiBuffer = nullptr;
        UnregisterNativeClasses();
        Engine::MapInfo::RegisterClass(false);
        ImageShutdown();
        GeomShutdown();
        DeviceTest::TearDown();
    }

    // One editor frame on the window: each view updates and renders what
    // was asked, then the GUI buffer clears the window and blits them.
    template<class View>
    void Frame(const std::vector<View*>& views)
    {
        for (View* view : views) {
            view->OnUpdate(0.016f);
            view->RenderIfDirty();
        }
        guiBuffer->BeginFrame(false);
        guiBuffer->SetClearColor(0xff000000u);
        guiBuffer->Clear(kClearColor);
        guiBuffer->SetDepthTest(0);
        for (View* view : views)
            view->Draw(guiBuffer.Get());
        ASSERT_TRUE(guiBuffer->EndFrame(false));
    }

    // The back buffer as raw 0xAARRGGBB words, rows top-down, in the file.
    void WriteFrame(const std::string& path, int32_t width, int32_t height)
    {
        Image::Bitmap pixels;
        EXPECT_TRUE(device->ReadFrameBufferPixels(0, 0, width, height, pixels));
        std::ofstream raw(path, std::ios::binary);
        for (int32_t y = 0; y < height; y++)
            raw.write(reinterpret_cast<const char*>(pixels.Row(y)), width * 4);
    }

    // A model definition of flat-coloured triangles (kFlatModelColour,
    // drawn from both sides) under modelName, its material materialName.
    void AddFlatModel(Engine::MaterialCache& materials, Engine::ModelCache& models, const char* modelName,
                      const char* materialName, const Geom::Vec3 (*triangles)[3], int32_t count, float verticalOffset)
    {
        static const char vertex[] =
            "attribute vec3 pos;\n"
            "uniform vec4 model_trans;\n"
            "uniform vec4 model_quat;\n"
            "uniform mat4 proj;\n"
            "vec3 rotate(vec4 q, vec3 p) { vec3 t = 2.0 * cross(q.xyz, p); return p + q.w * t + "
            "cross(q.xyz, t); }\n"
            "void main() {\n"
            "  vec3 world = model_trans.xyz + model_trans.w * rotate(model_quat, pos);\n"
            "  gl_Position = proj * vec4(world, 1.0);\n"
            "}\n";
        static const char fragment[] = "void main() { gl_FragColor = vec4(0.6, 0.2, 0.05, 1.0); }\n";
        AddModelWithProgram(materials, models, modelName, materialName,
                            RefPtr<RenderProgram>(BuildProgram(vertex, fragment)),
                            triangles, count, verticalOffset, nullptr);
    }

    // The same with the given program and, unless null, one RGBA colour
    // (bytes) in every vertex.
    void AddModelWithProgram(Engine::MaterialCache& materials, Engine::ModelCache& models, const char* modelName,
                             const char* materialName, RefPtr<RenderProgram> program,
                             const Geom::Vec3 (*triangles)[3],
                             int32_t count, float verticalOffset, const uint8_t* vertexColour)
    {
        ASSERT_TRUE(program);
        Engine::Material* material = new Engine::Material();
        material->name = String::StringFromCStr(materialName);
        material->renderFlags = Engine::kMaterialNoCull;
        material->programs[0] = program;
        material->programs[1] = material->programs[0];
        material->resolved = true;
        materials.Insert(material);

        RefPtr<Engine::ModelDef> def(new Engine::ModelDef());
        def->name = String::StringFromCStr(modelName);
        def->verticalOffset = verticalOffset;
        RefPtr<Engine::ModelFile> model(new Engine::ModelFile());
        for (int32_t t = 0; t < count; t++) {
            for (const Geom::Vec3& p : triangles[t]) {
                Engine::ModelVertex v = {};
                v.position = p;
                if (vertexColour)
                    std::memcpy(v.colour, vertexColour, 4);
                model->bounds.AddPoint(p);
                model->vertices.Add(v);
            }
            int32_t n = model->vertices.Count();
            model->triangles.Add(Engine::ModelTriangle{{n - 3, n - 2, n - 1}, 0});
        }
        model->submeshes.Add(Engine::ModelSubmesh{0, 0, model->triangles.Count(), -1});
        Engine::ModelMaterialSlot slot;
        slot.name = material->name;
        model->materials.Add(slot);
        model->transform = Geom::Mat4::Identity;
        model->flags = 0;
        def->model = model;
        models.defs.ValueAt(models.defs.FindOrAdd(def->name)) = def;
    }

    RefPtr<CommandBuffer> guiBuffer;
    RefPtr<EditorCommandBuffer> sceneBuffer;
    RefPtr<GuiContext> gui;
    RefPtr<EdMap> map;
};
