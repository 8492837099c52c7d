// The perspective view of generated maps (10^4 and 10^5 polys, boxes of six
// faces over 64 materials) rendered into its double-size frame buffer on
// Mesa's llvmpipe: a 1280 x 800 widget, a 2560 x 1600 frame buffer, the
// whole map in view, lighting off (flat, each material's texture) and on
// (each material's own program). Each render is RenderScene plus glFinish;
// the material binds of a render are counted beside the material changes
// of the drawing order. Beside it, a bare program draws the same
// front-facing triangles from one static vertex buffer per material: the
// floor the rasteriser sets. Prints milliseconds per render of both, their
// ratio (goals: under 33 ms at 10^4 polys, within 1.5x of the floor at
// 10^5, binds equal to material changes) and the load average.
#include "Core/Vfs/Vfs.h"
#include "Geom/BoxTree.h"
#include "Gui/GuiContext.h"
#include "Render/CommandBuffer.h"
#include "Render/OpenGLWrapper.h"
#include "Render/RenderDeviceGLES20.h"
#include "Render/RenderResources.h"
#include "Render/TextureFormat.h"
#include "editor/map/EdMap.h"
#include "editor/views/EditorCommandBuffer.h"
#include "editor/views/MapView3D.h"
#include "engine/Material.h"
#include "engine/MaterialCache.h"
#include "bench/EditorBenchModules.h"
#include "bench/MapViewBenchWindow.h"
#include "bench/LoadAverage.h"
#include "bench/XvfbRelaunch.h"
#include "tests/Render/Linux/GlTestWindow.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kWidth = 1280, kHeight = 800;
constexpr int32_t kMaterials = 64;

const char kTexturedVertex[] = "attribute vec3 pos; attribute vec4 color; attribute vec2 uv; uniform mat4 proj;\n"
                               "varying vec4 colOut; varying vec2 uvOut;\n"
                               "void main() { colOut = color; uvOut = uv; gl_Position = proj * vec4(pos, 1.0); }\n";
const char kTexturedFragment[] = "uniform sampler2D tex; varying vec4 colOut; varying vec2 uvOut;\n"
                                 "void main() { gl_FragColor = texture2D(tex, uvOut) * colOut; }\n";

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Boxes scattered over a square of the given half side, six faces each,
// facing out, materials in turn.
void FillMap(EdMap& map, int32_t polys, float half)
{
    uint32_t state = 7;
    auto next = [&](float lo, float hi) {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * float(state >> 8) / float(1 << 24);
    };
    // The map's table may hold entries already: the 64 materials' own indices.
    int32_t table[kMaterials];
    for (int32_t m = 0; m < kMaterials; m++)
        table[m] = map.FindOrAddMaterial(String::Printf("m%d", m));
    map.BeginUndoGroup(String::StringFromCStr("Add poly"));
    int32_t count = 0;
    for (int32_t k = 0; k < polys / 6; k++) {
        Geom::Vec3 a{next(-half, half), next(-half, half), next(-8, 8)};
        Geom::Vec3 b = a + Geom::Vec3{next(0.5f, 4), next(0.5f, 4), next(0.5f, 4)};
        const Geom::Vec3 faces[6][4] = {
            {{a.x, a.y, b.z}, {a.x, b.y, b.z}, {b.x, b.y, b.z}, {b.x, a.y, b.z}},
            {{a.x, a.y, a.z}, {b.x, a.y, a.z}, {b.x, b.y, a.z}, {a.x, b.y, a.z}},
            {{a.x, a.y, a.z}, {a.x, a.y, b.z}, {b.x, a.y, b.z}, {b.x, a.y, a.z}},
            {{a.x, b.y, a.z}, {b.x, b.y, a.z}, {b.x, b.y, b.z}, {a.x, b.y, b.z}},
            {{a.x, a.y, a.z}, {a.x, b.y, a.z}, {a.x, b.y, b.z}, {a.x, a.y, b.z}},
            {{b.x, a.y, a.z}, {b.x, a.y, b.z}, {b.x, b.y, b.z}, {b.x, b.y, a.z}}};
        Geom::Vec3 centre = (a + b) * 0.5f;
        for (const auto& face : faces) {
            EdPoly poly;
            poly.Build(4, face, EdPoly::kPlaneEpsilon);
            if (poly.plane.Distance(centre) > 0.0f)
                poly.Flip();
            for (EdPolyVertex& v : poly.verts)
                v.weightA = 0xffff;
            poly.materialIndex = table[count++ % kMaterials];
            poly.lightmapIndex = 0;
            poly.UpdateBounds();
            map.AddPoly(0, poly, false);
        }
    }
    map.EndUndoGroup();
    map.lightmapAtlases[0].Add(Image::Bitmap(4, 4));
}

struct Bench : MapViewBenchWindow {
    bool Open()
    {
        if (!MapViewBenchWindow::Open(kWidth, kHeight))
            return false;
        textured = RefPtr<RenderProgram>(device->CreateProgram());
        if (!textured || !RenderProgram::Build(textured.Get(), device.get(), kTexturedVertex, kTexturedFragment))
            return false;
        // 64 materials, each with a one-colour texture and (for the lit
        // renders) a program of its own.
        for (int32_t m = 0; m < kMaterials; m++) {
            String name = String::Printf("m%d", m);
            Image::Bitmap texels(4, 4);
            uint32_t colour = 0xff000000u | (uint32_t(m * 37 % 256) << 16) | (uint32_t(m * 91 % 256) << 8) | 200u;
            for (int32_t y = 0; y < 4; y++)
                for (int32_t x = 0; x < 4; x++)
                    texels.Row(y)[x] = colour;
            RefPtr<RenderTexture> texture(device->CreateTexture(kTexture2D, 4, 4, kFormatRgba, 1));
            device->SetTextureFilter(false, 0);
            device->SetTextureData(0, texels, -1);
            materials.textures.FindOrCreate(name)->deviceTexture = texture;
            textures.push_back(texture);
            Engine::Material* material = new Engine::Material();
            material->name = name;
            material->unitTextureNames[0] = name;
            material->renderFlags = Engine::kMaterialOpaque;
            RefPtr<RenderProgram> program(device->CreateProgram());
            if (!program || !RenderProgram::Build(program.Get(), device.get(), kTexturedVertex, kTexturedFragment))
                return false;
            material->programs[0] = program;
            materials.Insert(material);
        }
        map = new EdMap(nullptr, nullptr);
        view = new MapView3D(&materials, nullptr);
        view->SetMap(map.Get());
        view->SetCommandBuffer(sceneBuffer.Get());
        view->LoadPrograms(device.get());
        view->LoadUnlitProgram(device.get());
        view->OnCreate(device.get());
        gui->GetRoot()->AddChild(view, 0.0f, -1);
        view->SetSize(kWidth, kHeight);
        return view->unlitProgram && view->colorTexture;
    }

    void Close()
    {
        for (RefPtr<VertexRun>& run : runs)
            run = nullptr;
        runs.clear();
        textures.clear();
        textured = nullptr;
        view = nullptr;
        map = nullptr;
        materials.Clear();
        MapViewBenchWindow::Close();
    }

    double RenderOnce()
    {
        auto start = std::chrono::steady_clock::now();
        view->materialBinds = 0;
        view->RequestRender();
        view->RenderIfDirty();
        device->Finish(true);
        return Seconds(start);
    }

    // Which of the 64 materials a map material index names.
    int32_t MaterialOfIndex(int32_t index) const
    {
        const String& name = map->materials.KeyAt(index);
        return std::atoi(name.CStr() + 1);
    }

    // The material changes of the view's drawing order: polys of brush 0
    // grouped by material, those facing the camera and inside the frustum.
    int32_t MaterialChanges() const
    {
        std::vector<bool> used(kMaterials, false);
        for (const EdPoly& poly : map->Brush(0).polys)
            if (poly.plane.Distance(view->cameraPosition) >= -0.001f &&
                Geom::FrustumTouchesBox(view->frustum, poly.bounds))
                used[size_t(MaterialOfIndex(poly.materialIndex))] = true;
        return int32_t(std::count(used.begin(), used.end(), true));
    }

    // The front-facing triangles of each material in a static buffer.
    struct VertexRun : RefCounted {
        RefPtr<RenderVertexBuffer> buffer;
        int32_t count = 0;
    };
    void BuildFloor()
    {
        std::vector<std::vector<EditorVertex>> perMaterial(kMaterials);
        for (const EdPoly& poly : map->Brush(0).polys) {
            if (poly.plane.Distance(view->cameraPosition) < -0.001f)
                continue;
            for (int32_t k = 1; k + 1 < poly.verts.Count(); k++)
                for (int32_t e : {0, k, k + 1}) {
                    EditorVertex v{};
                    v.x = poly.verts[e].pos.x;
                    v.y = poly.verts[e].pos.y;
                    v.z = poly.verts[e].pos.z;
                    v.color = 0xffffffffu;
                    perMaterial[size_t(MaterialOfIndex(poly.materialIndex))].push_back(v);
                }
        }
        for (const std::vector<EditorVertex>& vertices : perMaterial) {
            RefPtr<VertexRun> run = new VertexRun();
            run->count = int32_t(vertices.size());
            if (run->count > 0) {
                run->buffer = RefPtr<RenderVertexBuffer>(
                    device->CreateVertexBuffer(run->count, kUsageStatic, EditorVertexLayout()));
                device->BindVertexBuffer(run->buffer.Get());
                device->SetVertexBufferData(vertices.data(), 0, run->count);
            }
            runs.push_back(run);
        }
    }

    double FloorOnce()
    {
        auto start = std::chrono::steady_clock::now();
        device->BindFrameBuffer(view->frameBuffer.Get());
        device->SetViewport(Image::Rect{0, 0, 2 * kWidth, 2 * kHeight});
        device->SetClearColor(Image::Color{13, 30, 71, 255});
        device->Clear(kClearColor | kClearDepth);
        device->SetDepthTest(1);
        device->SetProgram(textured.Get());
        device->SetUniformMat4(textured->GetUniformLocation("proj"), &view->viewProjection.rows[0].x, false);
        device->SetUniformInt(textured->GetUniformLocation("tex"), 0);
        for (size_t m = 0; m < runs.size(); m++) {
            if (runs[m]->count == 0)
                continue;
            device->BindTexture(kTexture2D, 0, textures[m].Get());
            device->BindVertexBuffer(runs[m]->buffer.Get());
            device->DrawArrays(kPrimitiveTriangles, 0, runs[m]->count);
        }
        device->Finish(true);
        double seconds = Seconds(start);
        device->BindFrameBuffer(nullptr);
        return seconds;
    }

    Engine::MaterialCache materials;
    std::vector<RefPtr<RenderTexture>> textures;
    RefPtr<EdMap> map;
    MapView3D* view = nullptr; // held by the root
    RefPtr<RenderProgram> textured;
    std::vector<RefPtr<VertexRun>> runs;
};

} // namespace

int main(int argc, char** argv)
{
    RunUnderXvfbWhenHeadless(argc, argv);
    DropXvfbMarker(argc, argv);
    EditorBenchModules modules;
    GetVfs()->Mount(String::StringFromCStr(SOURCE_DIR "/data"), String(), String(), nullptr, false);
    int status = 0;
    for (int32_t polys : {10000, 100000}) {
        Bench bench;
        if (!bench.Open()) {
            std::fprintf(stderr, "MapView3DBench: needs an X server with OpenGL and data/shaders/Editor\n");
            status = 1;
            bench.Close();
            break;
        }
        float half = polys == 10000 ? 60.0f : 190.0f;
        FillMap(*bench.map, polys, half);
        // From outside a corner of the square, looking at its centre.
        bench.view->SetCamera({-1.3f * half, -1.3f * half, 0.6f * half}, {0, 0, 0});
        bench.view->LookAt({0, 0, 0});
        bench.view->UpdateCamera();
        bench.BuildFloor();
        for (bool lighting : {false, true}) {
            bench.map->settings.enableLighting = lighting;
            bench.RenderOnce();
            bench.FloorOnce();
            const int32_t kRounds = 3, kRenders = 3;
            double ours = 1e30, floor = 1e30;
            for (int32_t round = 0; round < kRounds; round++) {
                double sum = 0;
                for (int32_t k = 0; k < kRenders; k++)
                    sum += bench.RenderOnce();
                ours = std::min(ours, sum / kRenders);
                sum = 0;
                for (int32_t k = 0; k < kRenders; k++)
                    sum += bench.FloorOnce();
                floor = std::min(floor, sum / kRenders);
            }
            std::printf("%6d polys, lighting %-3s: view %8.2f ms per render, static buffers %8.2f ms, ratio %.2f; "
                        "%d material binds, %d material changes\n",
                        polys, lighting ? "on" : "off", ours * 1000, floor * 1000, ours / floor,
                        bench.view->materialBinds, lighting ? bench.MaterialChanges() : 0);
        }
        bench.Close();
    }
    std::printf("goals: under 33 ms at 10^4 polys; within 1.5x of the static buffers at 10^5; binds equal to "
                "material changes\n");
    PrintLoadAverage();
    return status;
}
