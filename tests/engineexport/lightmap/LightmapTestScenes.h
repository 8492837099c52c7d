// Scenes for the lightmap baker tests: triangle soups, boxes and grids fed
// through AddTriangle.
#pragma once

#include "Core/IO/MemoryStream.h"
#include "engine/resources/ModelFile.h"
#include "engineexport/lightmap/LightmapBuilder.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>
#include <random>

namespace LightmapTestScenes {

// Settings for a quick layout that keeps its groups: one-unit luxels on
// square pages of atlasSize texels, without the atlas size search.
inline LightmapSettings QuickLayoutSettings(int32_t atlasSize)
{
    LightmapSettings s = MakeModelUvLightmapSettings(1.0f);
    s.luxelSize = 1.0f;
    s.atlasSize = atlasSize;
    s.flags |= kLightmapNoAtlasOptimisation;
    return s;
}

// A one-basis bake without bounces at quarter-unit luxels that keeps its
// groups and skips the atlas size search.
inline LightmapSettings BakeSettings()
{
    LightmapSettings s;
    s.basisCount = 1;
    s.indirectSamples = 0;
    s.luxelSize = 0.25f;
    s.flags = kLightmapKeepGroups | kLightmapNoAtlasOptimisation;
    return s;
}

inline LightmapTriangleInput Triangle(const Geom::Vec3& a, const Geom::Vec3& b, const Geom::Vec3& c,
                                      int32_t object = 0, int32_t poly = -1, uint32_t flags = 0,
                                      const char* material = "m")
{
    LightmapTriangleInput t;
    t.positions[0] = a;
    t.positions[1] = b;
    t.positions[2] = c;
    Geom::Vec3 n = Cross(c - a, b - a).Normalized();
    for (int32_t k = 0; k < 3; k++) {
        t.normals[k] = n;
        t.uvs[k] = { t.positions[k].x * 0.1f, t.positions[k].y * 0.1f + t.positions[k].z * 0.1f };
    }
    t.material = String::StringFromCStr(material);
    t.flags = flags;
    t.object = object;
    t.poly = poly;
    return t;
}

// A quad a b c d (clockwise seen from the front) as two triangles of one polygon.
inline void AddQuad(LightmapBuilder& builder, const Geom::Vec3& a, const Geom::Vec3& b, const Geom::Vec3& c,
                    const Geom::Vec3& d, int32_t object, int32_t poly, uint32_t flags = 0)
{
    builder.AddTriangle(Triangle(a, b, c, object, poly, flags));
    builder.AddTriangle(Triangle(a, c, d, object, poly, flags));
}

// A box made of six faces, each split into n x n quads of its own polygon.
inline void AddBox(LightmapBuilder& builder, const Geom::Vec3& lo, const Geom::Vec3& hi, int32_t object,
                   int32_t n, int32_t& poly)
{
    for (int32_t axis = 0; axis < 3; axis++)
        for (int32_t side = 0; side < 2; side++) {
            int32_t u = (axis + 1) % 3, v = (axis + 2) % 3;
            for (int32_t i = 0; i < n; i++)
                for (int32_t j = 0; j < n; j++) {
                    Geom::Vec3 corner[4];
                    int32_t du[4] = { 0, 1, 1, 0 }, dv[4] = { 0, 0, 1, 1 };
                    for (int32_t k = 0; k < 4; k++) {
                        Geom::Vec3 p;
                        p[axis] = side ? hi[axis] : lo[axis];
                        p[u] = lo[u] + (hi[u] - lo[u]) * float(i + du[k]) / float(n);
                        p[v] = lo[v] + (hi[v] - lo[v]) * float(j + dv[k]) / float(n);
                        corner[k] = p;
                    }
                    if (side)
                        AddQuad(builder, corner[0], corner[3], corner[2], corner[1], object, poly++);
                    else
                        AddQuad(builder, corner[0], corner[1], corner[2], corner[3], object, poly++);
                }
        }
}

// A bumpy height field of (n x n) quads: a generated mesh with many
// directions, for the layout tests.
inline void AddTerrain(LightmapBuilder& builder, int32_t n, float size, int32_t object, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> height(0.0f, size * 0.6f / float(n));
    std::vector<float> h((n + 1) * (n + 1));
    for (float& v : h)
        v = height(random);
    auto at = [&](int32_t i, int32_t j) {
        return Geom::Vec3{ float(i) * size / float(n), float(j) * size / float(n), h[j * (n + 1) + i] * float(n) };
    };
    int32_t poly = 0;
    for (int32_t j = 0; j < n; j++)
        for (int32_t i = 0; i < n; i++) {
            builder.AddTriangle(Triangle(at(i, j), at(i, j + 1), at(i + 1, j + 1), object, poly++));
            builder.AddTriangle(Triangle(at(i, j), at(i + 1, j + 1), at(i + 1, j), object, poly++));
        }
}

// A patch of width x height vertices from a position function of (column,
// row); lightmap UVs run 0..1 over the grid.
template<class At>
LightmapPatchInput PatchGrid(int32_t width, int32_t height, At at, int32_t object = 0, uint32_t flags = 0)
{
    LightmapPatchInput in;
    in.width = width;
    in.height = height;
    in.object = object;
    in.flags = flags;
    in.material = String::StringFromCStr("m");
    for (int32_t j = 0; j < height; j++)
        for (int32_t i = 0; i < width; i++) {
            LightmapPatchVertex v;
            v.position = at(i, j);
            v.uv = { float(i), float(j) };
            v.lightmapUv = { width > 1 ? float(i) / float(width - 1) : 0.0f,
                             height > 1 ? float(j) / float(height - 1) : 0.0f };
            in.vertices.Add(v);
        }
    return in;
}

// An open cylinder patch around the z axis through `base`: n columns of
// quads closing on themselves (the last column at the first one's
// positions), m rows over the height, faces outwards.
inline LightmapPatchInput CylinderPatch(const Geom::Vec3& base, float radius, float height, int32_t n, int32_t m,
                                        int32_t object = 0)
{
    return PatchGrid(
        n + 1, m + 1,
        [&](int32_t i, int32_t j) {
            float a = -6.2831853f * float(i % n) / float(n);
            return base + Geom::Vec3{ radius * std::cos(a), radius * std::sin(a), height * float(j) / float(m) };
        },
        object);
}

// A model of the given triangles (corner positions, three per triangle),
// one material "model" with the given surface flags, flat packed normals.
inline RefPtr<Engine::ModelFile> TriangleModel(const std::vector<Geom::Vec3>& corners, uint64_t surfaceFlags = 0)
{
    RefPtr<Engine::ModelFile> model(new Engine::ModelFile());
    Engine::ModelMaterialSlot slot;
    slot.name = String::StringFromCStr("model");
    slot.surfaceFlags = surfaceFlags;
    model->materials.Add(slot);
    model->transform = Geom::Mat4::Identity;
    int32_t count = int32_t(corners.size()) / 3;
    for (int32_t t = 0; t < count; t++) {
        const Geom::Vec3* c = &corners[size_t(t) * 3];
        Geom::Vec3 n = Cross(c[2] - c[0], c[1] - c[0]).Normalized();
        for (int32_t k = 0; k < 3; k++) {
            Engine::ModelVertex v = {};
            v.position = c[k];
            v.uv = { c[k].x * 0.1f, c[k].y * 0.1f + c[k].z * 0.1f };
            Engine::PackSnorm16x4({ n.x, n.y, n.z, 0 }, v.normal);
            Engine::PackSnorm16x4({ 1, 0, 0, 1 }, v.tangent);
            model->vertices.Add(v);
        }
        model->triangles.Add({ { t * 3, t * 3 + 1, t * 3 + 2 }, 0 });
    }
    model->submeshes.Add({ 0, 0, count, -1 });
    return model;
}

// The corners of a box from lo to hi, two triangles per face, faces outwards.
inline std::vector<Geom::Vec3> BoxCorners(const Geom::Vec3& lo, const Geom::Vec3& hi)
{
    LightmapBuilder scratch(LightmapSettings{});
    int32_t poly = 0;
    AddBox(scratch, lo, hi, 0, 1, poly);
    std::vector<Geom::Vec3> corners;
    for (const LightmapTriangle& t : scratch.triangles)
        for (int32_t k = 0; k < 3; k++)
            corners.push_back(scratch.positions[t.position[k]]);
    return corners;
}

// Lays out the model's second UV set with the baker (groups kept).
inline std::unique_ptr<LightmapBuilder> LayOutModelCharts(const Engine::ModelFile& model, float texelSize)
{
    LightmapSettings settings = MakeModelUvLightmapSettings(1.0f);
    settings.luxelSize = texelSize;
    std::unique_ptr<LightmapBuilder> b(new LightmapBuilder(settings));
    for (const Engine::ModelTriangle& mt : model.triangles) {
        LightmapTriangleInput in;
        for (int32_t k = 0; k < 3; k++) {
            const Engine::ModelVertex& v = model.vertices[mt.v[k]];
            in.positions[k] = v.position;
            in.normals[k] = Engine::UnpackSnorm16x4(v.normal).XYZ();
            in.uvs[k] = v.uv;
        }
        in.material = model.materials[mt.slot].name;
        in.object = 0;
        b->AddTriangle(in);
    }
    b->Build(true, true);
    return b;
}

// Lays out the model's charts and stores the result as the model's
// lightmap block: per triangle its chart, then the charts. The model's
// lightmap size is the layout's page.
inline void BakeModelCharts(Engine::ModelFile& model, float texelSize)
{
    std::unique_ptr<LightmapBuilder> b = LayOutModelCharts(model, texelSize);
    RefPtr<MemoryStream> out(new MemoryStream());
    b->WriteModelLightmapData(*out);
    model.lightmapData.Resize(int32_t(out->DataSize()));
    std::memcpy(model.lightmapData.data, out->GetData(), size_t(out->DataSize()));
    model.lightmapWidth = uint32_t(b->atlasSets[0].pages[0].texels.width);
    model.lightmapHeight = uint32_t(b->atlasSets[0].pages[0].texels.height);
}

} // namespace LightmapTestScenes
