// MapView3D scene: the map drawn into the view's frame buffer on request,
// through the perspective camera: opaque polys grouped by material, then
// translucent ones back to front, the selection, the debug overlays, the
// actors' paths and icons, the face being drawn, the wireframe, the leak
// trail and the move gizmo.
#include "Zembra2/views/MapView3D.h"

#include "Core/Containers/HashSet.h"
#include "Geom/BoxTree.h"
#include "Gui/GuiContext.h"
#include "Render/CommandBuffer.h"
#include "Render/RenderResources.h"
#include "Render/TextureFormat.h"
#include "Zembra2/views/EditorCommandBuffer.h"
#include "editor/map/EdMap.h"
#include "engine/resources/Material.h"
#include "engine/resources/MaterialCache.h"
#include "engine/resources/ModelDraw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Must equal the packed EditorVertex that WritePolyVertex copies: 12 bytes of position, 4 of
// colour, 16 for two coordinate pairs, 16 of tangent and 12 of normal.
constexpr int32_t kVertexSize = 60;
// The clear colour as sRGB bytes R, G, B, A.
constexpr uint32_t kClearSrgb = 0x40u | (0x60u << 8) | (0x90u << 16) | (0xffu << 24);
constexpr uint32_t kWhite = 0xffffffffu;
// Tolerance handed to the planar and convex tests that decide whether one plane can cull a poly
// and whether a single fan can fill it.
constexpr float kPlanarTolerance = 1.0f / 1152.0f;
// How far behind its plane the camera may be before a poly counts as
// facing away.
constexpr float kBackfaceSlack = 0.001f;
// Keeps a material among the opaque ones even when it has a blend mode.
constexpr uint32_t kMaterialOpaqueFlag = 0x80000;
constexpr uint32_t kMaterialSecondLightmapUv = 0x100000;
constexpr int32_t kCullOff = 0, kCullBack = 2;
constexpr int32_t kDepthLess = 1, kDepthLessEqual = 3;
// The 64-bit literal is needed because the bit lies beyond the range of a 32-bit shift.
constexpr uint64_t kCsgOutsideFlag = 1ull << 49;
constexpr uint16_t kVertexHole = 0x2;

// Selection colours, A-R-G-B.
constexpr uint32_t kSelectedOutline = 0xff00ff00u;
// An alpha of 0x20 is about one eighth, so the surface stays visible beneath the selection fill.
constexpr uint32_t kSelectedStructural = 0x2000ff00u;
constexpr uint32_t kSelectedFill = 0x200040ffu;
constexpr uint32_t kWireframe = 0xff00ff00u;
// Written into the vertices without ArgbToRgba, so here the lowest byte is red.
constexpr uint32_t kFaceLine = 0xff1010ffu;
constexpr uint32_t kFaceClosing = 0xc01010ffu;

// A translucent poly set aside during the opaque pass. It is named by brush and poly number, and
// its key, the depth along the view direction, is filled in just before sorting.
struct DeferredPoly {
    int32_t brush, poly;
    float key;
};

} // namespace

// Swaps the lowest and third bytes and keeps green and alpha: 0x200040ff becomes 0x20ff4000.
// Applying it twice gives back the input.
uint32_t ArgbToRgba(uint32_t argb)
{
    return ((argb >> 16) & 0xffu) | (argb & 0xff00u) | ((argb & 0xffu) << 16) | (argb & 0xff000000u);
}

// Each step can be undone, as the multipliers are odd, so different inputs give different 32-bit
// results; callers that keep 24 bits can still see repeats. Zero maps to zero, which the zone tint
// relies on.
uint32_t MapView3DHash(uint32_t h)
{
    h ^= h >> 15;
    h *= 0xdb91908du;
    h ^= h >> 16;
    h *= 0x6be5be6fu;
    h ^= h >> 17;
    return h;
}

// Brightness for a light at the camera: 255 for a surface facing the view direction, 191 for one
// seen edge-on, and 223 for a dot product of 0.5. The absolute value lights both sides alike, and
// the clamp covers vectors longer than one.
int32_t HeadlightFactor(const Geom::Vec3& normal, const Geom::Vec3& forward)
{
    float x = (std::fabs(Geom::Dot(normal, forward)) * 0.25f + 0.75f) * 255.0f;
    long rounded = std::lround(x);
    return int32_t(rounded < 0 ? 0 : rounded > 255 ? 255 : rounded);
}

uint32_t ApplyHeadlight(uint32_t color, int32_t factor)
{
    // Alpha is carried over untouched because FilledVertexColor later decides by it.
    uint32_t out = color & 0xff000000u;
    for (int32_t k = 0; k < 3; k++) {
        uint32_t c = (color >> (8 * k)) & 0xffu;
        // Adding one to the factor makes 255 an exact identity, since 256 * c >> 8 is c. A factor
        // of 191 turns 255 into 191.
        out |= ((uint32_t(factor + 1) * c) >> 8) << (8 * k);
    }
    return out;
}

// A poly vertex in the 60-byte scene layout: position, colour, texture and
// lightmap coordinates, tangent and normal.
static void WritePolyVertex(uint8_t* out, const EdPolyVertex& v, uint32_t color, bool secondLightmap)
{
    EditorVertex e;
    e.x = v.pos.x;
    e.y = v.pos.y;
    e.z = v.pos.z;
    e.color = color;
    e.u = v.uv.x;
    e.v = v.uv.y;
    // The material decides which of the vertex's two lightmap coordinate sets goes into the single
    // second slot.
    const Geom::Vec2& lm = secondLightmap ? v.lightmapUv2 : v.lightmapUv;
    e.u2 = lm.x;
    e.v2 = lm.y;
    e.tangent[0] = v.tangent.x;
    e.tangent[1] = v.tangent.y;
    e.tangent[2] = v.tangent.z;
    e.tangent[3] = v.tangent.w;
    e.normal[0] = v.normal.x;
    e.normal[1] = v.normal.y;
    e.normal[2] = v.normal.z;
    // The target is a raw byte pointer into the command buffer, so the finished vertex is copied
    // as bytes.
    std::memcpy(out, &e, kVertexSize);
}

// The colour of a filled vertex: with an opaque colour the vertex's own
// alpha (the high byte of its alpha weight) and, while a material draws,
// its paint colour (the high bytes of its red, green and blue weights).
static uint32_t FilledVertexColor(const EdPolyVertex& v, uint32_t color, bool materialBound)
{
    // A colour that is not fully opaque, such as a selection fill, is used as given, so vertex
    // paint cannot break up the tint.
    if ((color >> 24) != 0xffu)
        return color;
    // Weights are wider than a byte and their high byte is taken: 0x8000 gives an alpha of 0x80.
    color = (color & 0x00ffffffu) | (uint32_t(v.weightA >> 8) << 24);
    if (materialBound)
        color = (color & 0xff000000u) | uint32_t(v.weightR >> 8) | (uint32_t(v.weightG >> 8) << 8) |
                (uint32_t(v.weightB >> 8) << 16);
    return color;
}

// Reads the table that RenderScene rebuilds for each render. The result can be null, both for a
// listed material that was not found and for the fallback, so callers have to test it.
Engine::Material* MapView3D::MaterialOf(int32_t materialIndex) const
{
    if (materialIndex >= 0 && materialIndex < materials.Count())
        return materials[materialIndex];
    return missingMaterial;
}

// The flag is cleared at the end of RenderScene, so a render that returns early is tried again on
// the next call.
void MapView3D::RenderIfDirty()
{
    if (renderRequested)
        RenderScene();
}

// Whether the brush's polys are drawn: CSG brushes only when they are shown.
static bool BrushShown(const EdMap& map, const EdBrush& brush)
{
    return !brush.IsCsgBrush() || map.settings.showCsgBrushes;
}

// Draws one frame in a fixed order: opaque polys and models, translucent ones, selection and
// overlays with depth testing, then drawing aids on top without it. The member tables and the
// record of what is bound are reset here for DrawPoly and BindPolyMaterial.
void MapView3D::RenderScene()
{
    int32_t w = rect.width, h = rect.height;
    // Without a map, while a background job holds it, before the frame
    // buffer exists or without an area the request stays pending.
    if (!map || map->IsBusy() || !frameBuffer || !commandBuffer || w <= 0 || h <= 0)
        return;
    CommandBuffer* cb = commandBuffer;
    cb->BeginFrame(false);
    // The camera is brought up to date before its rotation and matrices are read below.
    UpdateCamera();
    Geom::Mat3 rotation = CameraRotation();
    const EdMapSettings& settings = map->settings;
    // The rotations that turn billboard models towards this camera.
    Geom::Mat4 billboards[4];
    Engine::BuildBillboardMatrices(view, billboards);

    // With double resolution, an 800 by 600 view is drawn at 1600 by 1200. The viewport and
    // rcp_resolution both have to use the scaled size.
    int32_t s = doubleResolution ? 2 : 1;
    cb->SetRenderTarget(frameBuffer.Get());
    cb->PushViewport(Image::Rect{0, 0, w * s, h * s});
    // Stored linear, so that the blit shows the colour as written.
    cb->SetClearColor(SrgbToLinearColor(kClearSrgb));
    cb->Clear(kClearColor | kClearDepth);
    cb->SetDepthTest(1);
    if (materialCache) {
        const float rcp[4] = {1.0f / float(w * s), 1.0f / float(h * s), 0.0f, 0.0f};
        const float eye[4] = {cameraPosition.x, cameraPosition.y, cameraPosition.z, 0.0f};
        materialCache->SetGlobal(String::StringFromCStr("rcp_resolution"), rcp);
        materialCache->SetGlobal(String::StringFromCStr("world_camera_position"), eye);
    }

    GuiContext* gui = GetGuiContext();
    // The GUI context is shared, so its projection is kept here and put back once the scene is
    // done.
    Geom::Mat4 saved = gui ? gui->projection : Geom::Mat4::Identity;
    if (gui)
        gui->SetProjection(viewProjection);
    BindPrograms(cb);

    // Polygon state.
    cb->SetProgram(unlitProgram.Get());
    cb->SetUniformMat4("proj", viewProjection);
    cb->SetUniformInt("tex", 0);
    cb->SetUniformInt("tex2", 1);
    cb->SetTexture(kTexture2D, 0, defaultTexture.Get());
    cb->SetBlendMode(1);
    cb->SetPolygonOffset(-1.0f, -1.0f);
    cb->SetCullMode(kCullOff);

    // Materials of this render.
    int32_t materialCount = map->materials.Count();
    materials.Resize(materialCount);
    translucentMaterials.Resize(materialCount);
    // The bits may still hold the previous render's answers, and the loop below just sets bits, so
    // they are cleared first.
    translucentMaterials.ClearAll();
    for (int32_t i = 0; i < materialCount; i++) {
        // An entry stays null when there is no cache or the lookup finds nothing; such a material
        // then counts as opaque.
        Engine::Material* m = materialCache ? materialCache->FindMaterial(map->materials.KeyAt(i)) : nullptr;
        materials[i] = m;
        if (m && !(m->renderFlags & kMaterialOpaqueFlag) && m->blend != 0)
            translucentMaterials.Set(i);
    }
    missingMaterial = materialCache ? materialCache->FindMaterial(String()) : nullptr;
    // The unlit program has just been set, so the record of bound materials must be emptied, or
    // BindPolyMaterial could skip a bind that is needed.
    boundMaterial = nullptr;
    litProgramBound = false;

    // Opaque polys, brush by brush, grouped by material (no material first).
    Array<DeferredPoly> translucent;
    Array<int32_t> bucketStart, order;
    for (int32_t b = 0; b < map->brushes.Count(); b++) {
        EdBrush* brush = map->brushes[b].Get();
        if (!brush || !BrushShown(*map, *brush) || !Geom::FrustumTouchesBox(frustum, brush->bounds))
            continue;
        int32_t n = brush->polys.Count();
        // A counting sort by material. Slot 0 is for polys without a valid material, material m
        // goes to slot m + 1, and one extra slot lets counts be stored one place up, so that the
        // running sum gives start positions.
        bucketStart.Resize(materialCount + 2);
        for (int32_t k = 0; k < bucketStart.Count(); k++)
            bucketStart[k] = 0;
        auto bucketOf = [materialCount](const EdPoly& poly) {
            int32_t m = poly.materialIndex;
            return m >= 0 && m < materialCount ? m + 1 : 0;
        };
        for (int32_t p = 0; p < n; p++)
            bucketStart[bucketOf(brush->polys[p]) + 1]++;
        // For materials 0, -1, 0, 1 with two materials in all, the counts 0, 1, 2, 1 become the
        // starts 0, 1, 3, 4.
        for (int32_t k = 1; k < bucketStart.Count(); k++)
            bucketStart[k] += bucketStart[k - 1];
        order.Resize(n);
        // Each poly takes the next place in its bucket, which keeps the brush's own order within a
        // material. The example above gives the order 1, 0, 2, 3.
        for (int32_t p = 0; p < n; p++)
            order[bucketStart[bucketOf(brush->polys[p])]++] = p;
        for (int32_t k = 0; k < n; k++) {
            EdPoly& poly = brush->polys[order[k]];
            int32_t m = poly.materialIndex;
            // Translucent polys from all brushes are gathered in one list, since they must be
            // sorted against each other and not brush by brush.
            if (m >= 0 && m < materialCount && translucentMaterials.Test(m)) {
                translucent.Add(DeferredPoly{b, order[k], 0.0f});
                continue;
            }
            DrawPoly(cb, poly, kWhite, &rotation, false, false);
        }
    }

    // Actor models; translucent ones wait for the translucent polys.
    Array<Engine::Actor*> modelActors, translucentModels;
    CollectModelActors(modelActors);
    for (Engine::Actor* actor : modelActors) {
        if (IsTranslucentModel(actor))
            translucentModels.Add(actor);
        else
            DrawPlacedActorModel(frustum, cb, billboards, actor);
    }

    // Translucent polys, farthest first by the corner of their box nearest
    // along the view direction.
    if (translucent.Count() > 0) {
        // Row 0 of the rotation is the view direction; DrawPoly uses the same row for its
        // headlight.
        const Geom::Vec3& forward = rotation[0];
        for (DeferredPoly& d : translucent) {
            // Per axis, the box side that comes first along the view direction is taken. Looking
            // along +x at a box from x = 2 to x = 5, the key is 2.
            const Geom::Box3& box = map->Poly(d.brush, d.poly).bounds;
            Geom::Vec3 corner{forward.x >= 0 ? box.minv.x : box.maxv.x, forward.y >= 0 ? box.minv.y : box.maxv.y,
                              forward.z >= 0 ? box.minv.z : box.maxv.z};
            d.key = Geom::Dot(forward, corner);
        }
        // A stable sort leaves polys of equal depth in the order they were gathered, so ties do
        // not swap from one frame to the next.
        std::stable_sort(translucent.begin(), translucent.end(),
                         [](const DeferredPoly& a, const DeferredPoly& b) { return a.key > b.key; });
        // Drawing models may leave other buffers and state in place, so the buffers, blend,
        // offset, cull, depth and program are set anew before polys are written again.
        cb->RestoreVertexBuffer();
        cb->RestoreIndexBuffer();
        cb->SetBlendMode(1);
        cb->SetPolygonOffset(0.0f, 0.0f);
        cb->SetCullMode(kCullOff);
        cb->SetDepthFunc(kDepthLess);
        cb->SetProgram(unlitProgram.Get());
        // Forgetting the bound program and material makes the first lit poly bind its own again.
        litProgramBound = false;
        boundMaterial = nullptr;
        for (const DeferredPoly& d : translucent)
            DrawPoly(cb, map->Poly(d.brush, d.poly), kWhite, &rotation, false, false);
    }
    // Translucent models follow all translucent polys in the order they were collected; they are
    // not depth-sorted with them.
    for (Engine::Actor* actor : translucentModels)
        DrawPlacedActorModel(frustum, cb, billboards, actor);

    // The selection.
    cb->RestoreVertexBuffer();
    cb->RestoreIndexBuffer();
    UseColorProgram(cb);
    cb->SetPolygonOffset(-1.0f, -1.0f);
    cb->SetBlendMode(1);
    cb->SetCullMode(kCullOff);
    // Selected polys are drawn again over their own surfaces, so fragments of equal depth have to
    // pass.
    cb->SetDepthFunc(kDepthLessEqual);
    Array<int32_t> selectedBrushes;
    // The selection holds one key per poly; this set lets a brush with many selected polys show
    // its keyframes just once.
    HashSet<int32_t> brushSeen;
    for (const PolyKey& key : map->SelectionKeys()) {
        if (!map->IsValidPoly(key.first, key.second))
            continue;
        if (!brushSeen.Contains(key.first)) {
            brushSeen.Insert(key.first);
            selectedBrushes.Add(key.first);
        }
        EdPoly& poly = map->Poly(key.first, key.second);
        bool curve = (poly.flags & EdPoly::PatchCurve) != 0;
        bool outline = map->Brush(key.first).IsCsgBrush() || curve;
        // While CSG brushes are shown, this replaces the answer above: polys with a linked brush
        // are outlined, because DrawPoly does not fill them in that mode.
        if (settings.showCsgBrushes)
            outline = poly.linkBrush >= 0 || curve;
        // A one-sided poly seen from behind is outlined, since its fill would normally be culled
        // and the selection would not show.
        if (!outline && !poly.IsPatch() && !(poly.flags & EdPoly::BothSided))
            outline = poly.plane.Distance(cameraPosition) < 0.0f;
        uint32_t color = outline                                 ? kSelectedOutline
                         : (poly.flags & EdPoly::Structural) != 0 ? kSelectedStructural
                                                                  : kSelectedFill;
        DrawPoly(cb, poly, ArgbToRgba(color), nullptr, true, outline);
    }
    for (int32_t b : selectedBrushes)
        DrawMoverKeyframes(cb, map->Brush(b));
    cb->SetPolygonOffset(0.0f, 0.0f);

    if (settings.showNavmesh)
        DrawNavMesh(cb);
    if (settings.portalDebug || settings.zonePortalDebug)
        DrawPortals(cb);
    DrawWaypointPaths(cb);
    // From here on, lines and arrows are drawn over the scene whatever lies in front of them.
    cb->SetDepthTest(0);

    // The face being drawn: the rectangle of a press dragged over the
    // surface, else the clicked points and the hover point.
    const Array<Geom::Vec3>& points = map->faceBuildPoints;
    if (points.Count() > 0 && faceDrag) {
        // The rectangle can come back empty; in that case nothing is drawn, and its first corner
        // is not read.
        Array<Geom::Vec3> rectangle = BuildDragRectangle(faceStart, faceStartNormal, hoverPoint, hoverNormal);
        UseColorProgram(cb);
        uint8_t* out = rectangle.Count() > 0 ? cb->BeginPrimitives(kCmdLineStrip, rectangle.Count() + 1, kVertexSize)
                                             : nullptr;
        if (out) {
            for (int32_t i = 0; i < rectangle.Count(); i++)
                WriteSceneVertex(out + i * kVertexSize, rectangle[i], kFaceLine);
            WriteSceneVertex(out + rectangle.Count() * kVertexSize, rectangle[0], kFaceClosing);
        }
    } else if (points.Count() > 0 && (points.Count() > 1 || hoverValid)) {
        UseColorProgram(cb);
        // The hover point and a return to the first point add two vertices: three clicked points
        // make a strip of five. With no hover point the strip stays open.
        int32_t extra = hoverValid ? 2 : 0;
        if (uint8_t* out = cb->BeginPrimitives(kCmdLineStrip, points.Count() + extra, kVertexSize)) {
            for (int32_t i = 0; i < points.Count(); i++)
                WriteSceneVertex(out + i * kVertexSize, points[i], kFaceLine);
            if (hoverValid) {
                WriteSceneVertex(out + points.Count() * kVertexSize, hoverPoint, kFaceClosing);
                WriteSceneVertex(out + (points.Count() + 1) * kVertexSize, points[0], kFaceClosing);
            }
        }
    }

    if (settings.showWireframe) {
        UseColorProgram(cb);
        for (int32_t b = 0; b < map->brushes.Count(); b++) {
            EdBrush* brush = map->brushes[b].Get();
            if (!brush || !BrushShown(*map, *brush) || !Geom::FrustumTouchesBox(frustum, brush->bounds))
                continue;
            // Outline mode skips DrawPoly's back-face test, so polys facing away show up in the
            // wireframe as well.
            for (EdPoly& poly : brush->polys)
                DrawPoly(cb, poly, ArgbToRgba(kWireframe), &rotation, true, true);
        }
    }

    const Array<Geom::Vec3>& leak = map->leakPath;
    if (leak.Count() > 1) {
        UseColorProgram(cb);
        if (uint8_t* out = cb->BeginPrimitives(kCmdLineStrip, leak.Count(), kVertexSize))
            for (int32_t i = 0; i < leak.Count(); i++)
                WriteSceneVertex(out + i * kVertexSize, leak[i], kWhite);
    }

    Geom::Box3 box = GetSelectionBox();
    Geom::Vec3 centre = (box.minv + box.maxv) * 0.5f;
    // A size proportional to the distance keeps the gizmo about equally large on screen: a
    // selection 40 units away gets a size of 10.
    gizmoSize = 0.25f * (centre - cameraPosition).Length();
    if (!box.IsEmpty())
        DrawAxisArrows(cb, centre, gizmoSize, 7, uint32_t(hoveredAxis));

    // Puts back the projection saved at the start, so that GUI drawing after the scene is not done
    // in camera space.
    if (gui)
        gui->SetProjection(saved);
    cb->PopViewport();
    cb->SetRenderTarget(nullptr);
    cb->EndFrame(true);
    renderRequested = false;
}

// Binds the material of a lit poly; false when the poly takes the flat
// path. lightmapSet tells whether its lightmap is in place.
bool MapView3D::BindPolyMaterial(CommandBuffer* cb, const EdPoly& poly, Engine::Material* material, bool& lightmapSet)
{
    const EdMapSettings& settings = map->settings;
    bool flat = (poly.flags & EdPoly::Invisible) || !settings.enableLighting || settings.showZones;
    // Only a material with a program in its first slot can draw by itself; for others, a lit poly
    // uses the shared lit program.
    Engine::Material* programMaterial = material && material->programs[0] ? material : nullptr;
    if (!programMaterial || flat)
        cb->SetBlendMode(0);
    // Only the atlases the map holds have layers to bind; any other index
    // (negative ones too) is drawn flat.
    int32_t atlas = poly.lightmapIndex;
    if (flat || atlas < 0 || atlas >= map->lightmapAtlases[0].Count())
        return false;
    // Skips the bind when the wanted program is already in place, which is what the grouping by
    // material in RenderScene pays for.
    bool rebind = programMaterial ? programMaterial != boundMaterial : !litProgramBound;
    if (rebind) {
        if (programMaterial) {
            programMaterial->Apply(Engine::kApplyCullNone | Engine::kApplyUseSlot, cb, 0, nullptr);
            materialBinds++;
            litProgramBound = false;
        } else {
            cb->SetProgram(litProgram.Get());
            litProgramBound = true;
        }
        // Null when the shared lit program is in use. DrawPoly reads that as a sign that it must
        // bind the poly's textures itself.
        boundMaterial = programMaterial;
        // A newly bound program needs its uniforms again. The zero translation and identity
        // quaternion leave the vertices in place, as polys are already in world space.
        cb->SetUniformMat4("proj", viewProjection);
        cb->SetUniformMat4("view", view);
        cb->SetUniformVec4("model_trans", Geom::Vec4{0, 0, 0, 1});
        cb->SetUniformVec4("model_quat", Geom::Vec4{0, 0, 0, 1});
    }
    if (programMaterial) {
        // Done for each lit poly and not just on a rebind, because polys of one material can lie
        // in different atlases.
        map->BindLightmapTextures(*cb, *programMaterial, atlas);
    } else {
        if (atlas < map->lightmapTextures[0].Count())
            cb->SetTexture(kTexture2DArray, 1, map->lightmapTextures[0][atlas].Get());
        // Tells DrawPoly to leave texture unit 1 alone, where it would otherwise put the second
        // surface texture.
        lightmapSet = true;
    }
    return true;
}

// With useColor set, the caller's program and colour are kept; otherwise the poly's material,
// lighting, zone tint and headlight decide. With outline set, a closed line is drawn and the
// back-face test is skipped. A null shadeRotation turns the headlight off.
void MapView3D::DrawPoly(CommandBuffer* cb, EdPoly& poly, uint32_t color, const Geom::Mat3* shadeRotation,
                         bool useColor, bool outline)
{
    const EdMapSettings& settings = map->settings;
    if (!map->IsPolyVisible(poly) || ((poly.flags & kCsgOutsideFlag) && settings.hideCsgOutside) ||
        !Geom::FrustumTouchesBox(frustum, poly.bounds) || poly.verts.Count() < 3)
        return;
    bool twoSided = (poly.flags & EdPoly::BothSided) != 0;
    if (!outline) {
        if (poly.linkBrush >= 0 && settings.showCsgBrushes)
            return;
        // One plane can judge just a planar poly. Patches and bent polys pass here and are tested
        // triangle by triangle or fragment by fragment further down.
        if (!settings.showBackfaces && !twoSided && !poly.IsPatch() &&
            poly.plane.Distance(cameraPosition) < -kBackfaceSlack && poly.IsPlanar(kPlanarTolerance))
            return;
    }

    bool materialBound = false, lightmapSet = false, secondLightmap = false;
    if (!useColor) {
        Engine::Material* material = MaterialOf(poly.materialIndex);
        bool lit = BindPolyMaterial(cb, poly, material, lightmapSet);
        // True only when the material's own program is bound; a poly drawn with the shared lit
        // program still needs its textures set below.
        materialBound = lit && boundMaterial != nullptr;
        if (lit)
            color = kWhite;
        if (material)
            secondLightmap = (material->renderFlags & kMaterialSecondLightmapUv) != 0;
        // Showing zones forces the flat path in BindPolyMaterial, so the tint is not lost to
        // lighting. Zone -1 hashes 0 and leaves the colour as it is.
        if (settings.showZones) {
            int32_t zone = -1;
            if (map->world.FindLeaf(poly.GetCenter(), &zone) >= 0)
                color ^= MapView3DHash(uint32_t(zone + 1)) & 0x00ffffffu;
        }
        // Lit polys have their lightmap, and patches have no single normal to shade by, so neither
        // gets the headlight.
        if (shadeRotation && !lit && !poly.IsPatch())
            color = ApplyHeadlight(color, HeadlightFactor(poly.plane.n, (*shadeRotation)[0]));
        if (!materialBound) {
            if (!lit) {
                cb->SetBlendMode(0);
                cb->SetProgram(unlitProgram.Get());
                cb->SetDepthWrite(1);
                // The unlit program has replaced whatever was bound, so the record is cleared to
                // make the next lit poly rebind.
                boundMaterial = nullptr;
                litProgramBound = false;
            }
            RenderTexture* diffuse = nullptr;
            RenderTexture* second = nullptr;
            if (material && materialCache) {
                diffuse = materialCache->GetTextureHandle(material->unitTextureNames[0]);
                const String& secondName = material->unitTextureNames[1];
                // Without a second texture name the first texture fills both units.
                second = secondName.Length() > 0 ? materialCache->GetTextureHandle(secondName) : diffuse;
            }
            if (!diffuse)
                diffuse = defaultTexture.Get();
            cb->SetTexture(kTexture2D, 0, diffuse);
            if (!lightmapSet)
                cb->SetTexture(kTexture2D, 1, second ? second : diffuse);
        }
    }

    if (poly.IsPatch()) {
        DrawPatchPoly(cb, poly, color, outline, secondLightmap ? 1 : 0);
        return;
    }
    int32_t n = poly.verts.Count();
    if (outline) {
        if (uint8_t* out = cb->BeginPrimitives(kCmdLineStrip, n + 1, kVertexSize))
            for (int32_t i = 0; i <= n; i++)
                WritePolyVertex(out + i * kVertexSize, poly.verts[i % n], color, secondLightmap);
        return;
    }
    // A single fan fills a poly correctly only if it is flat and convex; bent, concave or already
    // fragmented polys are split up first.
    bool tessellate = poly.fragIndices.Count() > 0 || !poly.IsPlanar(kPlanarTolerance) ||
                      !poly.IsConvex(kPlanarTolerance, 0.0f);
    if (!tessellate) {
        if (uint8_t* out = cb->BeginPrimitives(kCmdTriangleFan, n, kVertexSize))
            for (int32_t i = 0; i < n; i++)
                WritePolyVertex(out + i * kVertexSize, poly.verts[i],
                                FilledVertexColor(poly.verts[i], color, materialBound), secondLightmap);
        return;
    }
    // A bent poly passed the whole-poly test above, so each fragment is checked against its own
    // plane instead.
    bool cullFragments = !settings.showBackfaces && !twoSided;
    for (const EdPoly::Fragment& fragment : poly.Tessellate()) {
        if (fragment.count < 3 || (cullFragments && fragment.plane.Distance(cameraPosition) < -kBackfaceSlack))
            continue;
        uint8_t* out = cb->BeginPrimitives(kCmdTriangleFan, fragment.count, kVertexSize);
        if (!out)
            continue;
        for (int32_t i = 0; i < fragment.count; i++) {
            int32_t index = fragment.indices[i];
            // A bad index falls back to vertex 0 instead of being skipped, because the number of
            // vertices promised to BeginPrimitives must be written.
            if (index < 0 || index >= n)
                index = 0;
            const EdPolyVertex& v = poly.verts[index];
            WritePolyVertex(out + i * kVertexSize, v, FilledVertexColor(v, color, materialBound), secondLightmap);
        }
    }
}

// Draws a patch from its tessellated grid, two triangles per cell. Outline mode applies to curves
// alone and joins their grid points in one open strip.
void MapView3D::DrawPatchPoly(CommandBuffer* cb, const EdPoly& poly, uint32_t color, bool outline,
                              int32_t lightmapSet)
{
    const Array<EdPolyVertex>& grid = poly.tessVerts;
    bool secondLightmap = lightmapSet == 1;
    if (outline) {
        if (!(poly.flags & EdPoly::PatchCurve) || grid.Count() == 0)
            return;
        if (uint8_t* out = cb->BeginPrimitives(kCmdLineStrip, grid.Count(), kVertexSize))
            for (int32_t i = 0; i < grid.Count(); i++)
                WriteSceneVertex(out + i * kVertexSize, grid[i].pos, color);
        return;
    }
    const EdMapSettings& settings = map->settings;
    bool cull = !settings.showBackfaces && !(poly.flags & EdPoly::BothSided);
    // Relies on DrawPoly having set or cleared boundMaterial for this patch just before.
    bool materialBound = boundMaterial != nullptr;
    int32_t width = poly.tessWidth;
    // The width test avoids a division by zero. Twelve vertices at width 4 make three rows, which
    // give two by three cells; vertices of an incomplete last row are ignored.
    int32_t rows = width > 0 ? grid.Count() / width : 0;
    for (int32_t i = 0; i + 1 < rows; i++)
        for (int32_t j = 0; j + 1 < width; j++) {
            // Corners in order around the cell: at row 1, column 2 and width 4 they are 6, 7, 11
            // and 10.
            int32_t c[4] = {i * width + j, i * width + j + 1, (i + 1) * width + j + 1, (i + 1) * width + j};
            int32_t holes = 0;
            for (int32_t k : c)
                holes += (grid[k].flags & kVertexHole) ? 1 : 0;
            // With three or four hole corners no full triangle is left, so the cell is dropped;
            // with two or fewer both triangles are drawn.
            if (holes >= 3)
                continue;
            // Six numbers, three per triangle, each an index into the four corners; they pick the
            // diagonal that splits the cell.
            const int* pattern = EdPoly::GetQuadTriangles(j, i, grid[c[0]]);
            for (int32_t t = 0; t < 2; t++) {
                const EdPolyVertex& a = grid[c[pattern[3 * t]]];
                const EdPolyVertex& b = grid[c[pattern[3 * t + 1]]];
                const EdPolyVertex& d = grid[c[pattern[3 * t + 2]]];
                Geom::Vec3 normal = Geom::Cross(d.pos - a.pos, b.pos - a.pos);
                float length = normal.Length();
                // A triangle without area has no direction, and scaling by its length would divide
                // by zero.
                if (length == 0.0f)
                    continue;
                // With unit length, the dot product below is a distance in world units and can be
                // compared with kBackfaceSlack.
                normal = normal * (1.0f / length);
                if (cull && Geom::Dot(normal, cameraPosition - a.pos) < -kBackfaceSlack)
                    continue;
                uint8_t* out = cb->BeginPrimitives(kCmdTriangleFan, 3, kVertexSize);
                if (!out)
                    continue;
                const EdPolyVertex* corners[3] = {&a, &b, &d};
                for (int32_t k = 0; k < 3; k++)
                    WritePolyVertex(out + k * kVertexSize, *corners[k],
                                    FilledVertexColor(*corners[k], color, materialBound), secondLightmap);
            }
        }
}
