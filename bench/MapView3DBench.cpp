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
#include "Geom/BoxTree.h"
#include "Render/RenderResources.h"
#include "Render/TextureFormat.h"
#include "editor/map/EdMap.h"
#include "Zembra2/views/MapView3D.h"
#include "engine/resources/Material.h"
#include "engine/resources/MaterialCache.h"
#include "bench/BenchMaps.h"
#include "bench/MapViewBenchWindow.h"
#include "bench/LoadAverage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int32_t kWidth = 1280, kHeight = 800;
constexpr int32_t kMaterials = 64;

const char kTexturedVertex[] = "attribute vec3 pos; attribute vec4 color; attribute vec2 uv; uniform mat4 proj;\n"
                               "varying vec4 colOut; varying vec2 uvOut;\n"
                               "void main() { colOut = color; uvOut = uv; gl_Position = proj * vec4(pos, 1.0); }\n";
const char kTexturedFragment[] = "uniform sampler2D tex; varying vec4 colOut; varying vec2 uvOut;\n"
                                 "void main() { gl_FragColor = texture2D(tex, uvOut) * colOut; }\n";

// Boxes of faces facing out, materials in turn, all on lightmap page 0.
void FillMap(EdMap& map, int32_t polys, float half)
{
    // The map's table may hold entries already: the 64 materials' own indices.
    int32_t table[kMaterials];
    for (int32_t m = 0; m < kMaterials; m++)
        table[m] = map.FindOrAddMaterial(String::Printf("m%d", m));
    int32_t count = 0;
    FillBoxMap(map, polys, half, [&](EdPoly& poly, const Geom::Vec3& centre) {
        if (poly.plane.Distance(centre) > 0.0f)
            poly.Flip();
        for (EdPolyVertex& v : poly.verts)
            v.weightA = 0xffff;
        poly.materialIndex = table[count++ % kMaterials];
        poly.lightmapIndex = 0;
    });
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
        view = new MapView3D(&materials, nullptr);
        AttachView(view);
        view->LoadUnlitProgram(device.get());
        view->OnCreate(device.get());
        ShowView(view);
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
        view->materialBinds = 0;
        return RenderView(view);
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
        double start = WallSeconds();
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
        double seconds = WallSeconds() - start;
        device->BindFrameBuffer(nullptr);
        return seconds;
    }

    Engine::MaterialCache materials;
    std::vector<RefPtr<RenderTexture>> textures;
    MapView3D* view = nullptr; // held by the root
    RefPtr<RenderProgram> textured;
    std::vector<RefPtr<VertexRun>> runs;
};

} // namespace

int main(int argc, char** argv)
{
    int status = RunMapViewBenches<Bench>(argc, argv, "MapView3DBench", [](Bench& bench, int32_t polys) {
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
            double ours, floor;
            BestMeanRenders(3, 3, [&] { bench.RenderOnce(); }, [&] { bench.FloorOnce(); }, ours, floor);
            std::printf("%6d polys, lighting %-3s: view %8.2f ms per render, static buffers %8.2f ms, ratio %.2f; "
                        "%d material binds, %d material changes\n",
                        polys, lighting ? "on" : "off", ours * 1000, floor * 1000, ours / floor,
                        bench.view->materialBinds, lighting ? bench.MaterialChanges() : 0);
        }
    });
    std::printf("goals: under 33 ms at 10^4 polys; within 1.5x of the static buffers at 10^5; binds equal to "
                "material changes\n");
    PrintLoadAverage();
    return status;
}
