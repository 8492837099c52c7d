// What a caller of ModelFile::DrawSubmesh provides, and the rotations that
// turn billboards towards a view. Drawing runs on the main thread (the
// render device is single-threaded).
#pragma once

#include "Core/Containers/Array.h"
#include "Geom/Matrix.h"
#include "Geom/Vector.h"

#include <cstdint>

class RenderTexture;

namespace Engine {

struct Material;
struct ModelMaterialSlot;
struct SkeletonTransform;

struct ModelDrawView {
    Geom::Mat4 projection;
    Geom::Vec4 color0 = { 1, 1, 1, 1 };
    Geom::Vec4 color1 = { 1, 1, 1, 1 };
};

struct ModelDrawInstance {
    Geom::Mat4 world;
    Geom::Vec3 lightDir = { 0, 0, 1 };
    Geom::Vec4 lightColor = { 1, 1, 1, 1 };
    Geom::Vec4 ambColor = { 0, 0, 0, 1 };
    // The model program's shading pair (x, y) and drawing mode ("fadeout",
    // "draw_mode"): in mode 3 the vertex colour is scaled by 1 + y - x and
    // tinted with the colour of selected actors; other modes leave it as it
    // is. The map views draw a selected actor with (0.5, 1.0) in mode 3 and
    // the others with (0.5, 0.5) in mode 2.
    Geom::Vec2 fadeout = { 0, 1 };
    int32_t drawMode = 0;
    Geom::Vec4 shaderParam = { 0, 0, 0, 0 };
    // "lightmap_offset" of statically lit models, "billboard_offset" of billboards.
    Geom::Vec4 offset = { 0, 0, 0, 0 };
};

struct ModelDrawContext {
    const ModelDrawView* view = nullptr;
    const ModelDrawInstance* instance = nullptr;
    const SkeletonTransform* pose = nullptr;            // skinning transforms, or null
    const Array<ModelMaterialSlot>* overrideSlots = nullptr;
    bool shadowPass = false;
    bool transparentPass = false;
    bool setViewColors = false;
    RenderTexture* probe = nullptr;      // bound to a material's reflection probe unit
    void* lightmapArgument = nullptr;    // passed to the model's lightmap binder
    uint32_t applyFlags = 0;             // Material::Apply flags
    int32_t pass = 0;                    // the program slot handed to Material::Apply
};

// The material blends (blend mode not 0) and is not marked opaque.
bool IsTransparentMaterial(const Material& material);

// The rotations of the four billboard types for a view matrix: 0 and 3
// face the camera, 2 keeps +z up, 1 turns about the vertical axis only.
void BuildBillboardMatrices(const Geom::Mat4& view, Geom::Mat4 out[4]);

} // namespace Engine
