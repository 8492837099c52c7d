// MapView2D scene: the map drawn into the view's frame buffer on request:
// grid, world frame, background images, brushes in CSG colours, the
// selection, the clip preview, actors, handles and the face being created.
// Every vertex lies on the view plane (depth 0).
#include "Zembra2/views/MapView2D.h"

#include "Core/Reflect/ClassInfo.h"
#include "Geom/Frustum.h"
#include "Gui/GuiContext.h"
#include "Render/CommandBuffer.h"
#include "Render/RenderResources.h"
#include "editor/map/EdMap.h"
#include "editor/map/MapActors.h"
#include "engine/resources/ModelDraw.h"

#include <cmath>

namespace {

// Stride in bytes, given to BeginPrimitives and used again to step the write pointer in each
// vertex loop. The two uses must stay equal, or vertices would land at the wrong offsets.
constexpr int32_t kVertexSize = 60;
constexpr uint32_t kBackground = Rgba(224, 224, 224, 255);
// Alpha 16 of 255 is about 6 percent, so the fill tints the area and the lines drawn after it stay
// readable.
constexpr uint32_t kSelectionFill = Rgba(16, 112, 16, 16);
constexpr uint32_t kSelectedOutline = Rgba(16, 192, 16, 255);
constexpr uint32_t kSelectedHandle = Rgba(32, 32, 32, 255);
constexpr uint32_t kClipPreview = Rgba(255, 32, 32, 175);
constexpr uint32_t kPlainPoly = Rgba(104, 104, 168, 255);
constexpr uint32_t kStructuralPoly = Rgba(0, 0, 0, 255);
constexpr uint32_t kPatchControl = Rgba(255, 192, 32, 128);
constexpr uint32_t kMoverGhost = Rgba(32, 160, 160, 128);
constexpr uint32_t kCreation = Rgba(255, 16, 16, 255);
constexpr uint32_t kCreationFill = Rgba(255, 16, 16, 16);
// Grid spacing never falls below this many pixels.
constexpr float kMinGridPixels = 4.0f;
// Polys with this flag are not filled in the top view.
constexpr uint64_t kNoTopFill = 1ull << 47;
// Read from a poly's flags in DrawBrush, for brushes that are neither CSG brushes nor owned by an
// actor: set gives kStructuralPoly, clear gives kPlainPoly.
constexpr uint64_t kBlackOutline = 0x2;
constexpr int32_t kWorldSolid = 0;
// About 0.00087 units. DrawPoly uses it to decide whether a face is flat and convex enough for a
// plain fan, DrawClippedPoly to decide whether a point lies on the clip plane.
constexpr float kPlaneTolerance = 1.0f / 1152.0f;

// Indexed by CSG type through CsgColor. Entry 0 also serves brushes without an actor, and
// DrawWorldFrame borrows entries 2 and 5, so reordering the table changes the frame too.
const uint32_t kCsgColors[6] = {Rgba(32, 160, 160, 255), Rgba(255, 0, 255, 255), Rgba(205, 46, 46, 255),
                                Rgba(206, 147, 71, 255), Rgba(0, 160, 0, 255),  Rgba(1, 89, 226, 255)};

// Colours are packed with red in the low byte and alpha in the top byte. DrawBrush takes the
// channels apart by the same layout.
uint32_t Alpha(uint32_t color) { return color >> 24; }
uint32_t WithAlpha(uint32_t color, uint32_t alpha) { return (color & 0x00ffffffu) | (alpha << 24); }

// Treats x, y and z as three consecutive floats. The axis must be 0, 1 or 2 and is not checked
// here: Flatten tests its axis first, and RenderScene leaves early when the view has no horizontal
// axis.
float& Component(Geom::Vec3& v, int32_t axis) { return (&v.x)[axis]; }
float Component(const Geom::Vec3& v, int32_t axis) { return (&v.x)[axis]; }

// Boxes that merely touch count as overlapping, since the comparisons include equality. A flat
// poly whose box has no thickness on one axis therefore still passes.
bool Overlaps(const Geom::Box3& a, const Geom::Box3& b)
{
    return a.minv.x <= b.maxv.x && a.maxv.x >= b.minv.x && a.minv.y <= b.maxv.y && a.maxv.y >= b.minv.y &&
           a.minv.z <= b.maxv.z && a.maxv.z >= b.minv.z;
}

// The clear colour stored as the linear value of its sRGB bytes, so the
// blit's conversion back to sRGB shows the colour as written.
uint32_t LinearClearColor() { return SrgbToLinearColor(kBackground); }

} // namespace

// The unsigned cast folds both range checks into one: -1 becomes a huge number and fails the test
// just as 6 does, and both get entry 0.
uint32_t CsgColor(int32_t csgType) { return uint32_t(csgType) < 6u ? kCsgColors[csgType] : kCsgColors[0]; }

// Zeroes the coordinate along the viewing direction, so geometry at different heights lands on one
// plane. A view without a depth axis gets the point back unchanged.
Geom::Vec3 MapView2D::Flatten(const Geom::Vec3& p) const
{
    Geom::Vec3 out = p;
    MapViewAxes axes = Axes();
    if (axes.d >= 0)
        Component(out, axes.d) = 0.0f;
    return out;
}

// The request flag is cleared after the frame has ended, not before, so the early returns leave it
// set for a later call. A scene that ends early because the view has no area still counts as
// rendered.
void MapView2D::RenderIfDirty()
{
    if (!renderRequested)
        return;
    // Without a map, while a background job holds it, or before the frame
    // buffer exists the request stays pending.
    if (!map || map->IsBusy() || !frameBuffer || !commandBuffer)
        return;
    commandBuffer->BeginFrame(false);
    RenderScene();
    commandBuffer->EndFrame(false);
    renderRequested = false;
}

// Draws the layers from back to front. The depth test is off for the lines and fills, so call
// order alone decides what covers what, and moving a step changes which layer is on top.
void MapView2D::RenderScene()
{
    int32_t w = rect.width, h = rect.height;
    if (w <= 0 || h <= 0 || Axes().h < 0)
        return;
    CommandBuffer* cb = commandBuffer;
    // Enlarges the viewport but not the projection. An 800 by 600 view is rendered at 1600 by 1200
    // and still shows the same part of the world, with sizes below still reckoned in view pixels.
    int32_t s = doubleResolution ? 2 : 1;
    cb->SetRenderTarget(frameBuffer.Get());
    cb->PushViewport(Image::Rect{0, 0, w * s, h * s});
    cb->SetClearColor(LinearClearColor());
    cb->Clear(kClearColor | kClearDepth);
    cb->SetDepthTest(0);

    // The projection belongs to the shared GUI context, so it is kept here and put back at the
    // end. Otherwise the GUI would go on drawing with the map's projection.
    GuiContext* gui = GetGuiContext();
    Geom::Mat4 saved = gui ? gui->projection : Geom::Mat4::Identity;
    // Zoom is world units per pixel and the orthographic box is measured in pixels, so the depth
    // range is divided by zoom as well. At zoom 4 it reaches 16250 to either side of the view
    // plane.
    float depth = 65000.0f / camera.zoom;
    Geom::Mat4 projection = Geom::Mat4::Multiply(
        viewMatrix.Inverse(), Geom::Mat4::Ortho(-w * 0.5f, h * 0.5f, w * 0.5f, -h * 0.5f, -depth, depth));
    if (gui)
        gui->SetProjection(projection);
    BindPrograms(cb);
    UseColorProgram(cb);

    DrawGrid(cb);
    DrawWorldFrame(cb);
    DrawBackgroundImages(cb);
    // Drawn before the brushes, so their outlines stay on top of the tint.
    const Geom::Box3& bounds = map->GetSelectionBounds();
    if (!bounds.IsEmpty())
        DrawBoxRect(cb, bounds, kSelectionFill, false);

    // Starts again with each scene. DrawPoly raises it in the outline pass, so a brush that is
    // both filled and outlined is not counted twice.
    visiblePolyCount = 0;
    const EdMapSettings& settings = map->settings;
    bool fills = settings.showCsgBrushesTop && viewType == int32_t(MapViewType::Top);
    // Pass 0 fills and pass 1 outlines. Running the fills of all brushes first keeps a later
    // brush's fill from covering an earlier one's outline. Without fills the loop starts at 1.
    for (int32_t pass = fills ? 0 : 1; pass < 2; pass++) {
        fillPass = pass == 0;
        for (int32_t b = 0; b < map->brushes.Count(); b++)
            if (b != 1 && map->brushes[b]) // the CSG world output is never drawn here
                DrawBrush(cb, b);
    }
    fillPass = false;
    // Taken once and walked up to three times: outlines, clip preview and handles. A key may no
    // longer name an existing poly, so each walk checks it before the lookup.
    Array<PolyKey> selected = map->SelectionKeys();
    for (const PolyKey& key : selected)
        if (map->IsValidPoly(key.first, key.second))
            DrawPoly(cb, map->Poly(key.first, key.second), kSelectedOutline, true);
    if (settings.editMode == EdMapSettings::ModeClipManifold) {
        Geom::Plane3 clip = settings.GetClipPlane();
        // A zero normal means no clip plane has been set, and there is nothing to preview.
        if (clip.n.x != 0.0f || clip.n.y != 0.0f || clip.n.z != 0.0f) {
            cb->SetLineWidth(3.0f);
            for (const PolyKey& key : selected)
                if (map->IsValidPoly(key.first, key.second))
                    DrawClippedPoly(cb, map->Poly(key.first, key.second), kClipPreview);
            // Line width is state of the command buffer, so it goes back to 1 for whatever is
            // drawn next.
            cb->SetLineWidth(1.0f);
        }
    }
    if (settings.showModels2d && map->mapContainer)
        DrawActorModels(cb);
    DrawWaypointPaths(cb);
    // Model and path drawing may leave another program and depth state behind. The handles need
    // the colour program and must show on top of the models.
    UseColorProgram(cb);
    cb->SetDepthTest(0);
    for (const PolyKey& key : selected)
        if (map->IsValidPoly(key.first, key.second))
            DrawPolyHandles(cb, map->Poly(key.first, key.second), kSelectedOutline, kSelectedHandle);

    // One point shows as a square only; from two on, an open line joins them in order. The outline
    // is not closed back to the first point while the face is being built.
    const Array<Geom::Vec3>& points = map->faceBuildPoints;
    if (points.Count() > 0) {
        if (points.Count() >= 2)
            DrawStrip(cb, points.Data(), points.Count(), kCreation, false);
        for (const Geom::Vec3& p : points)
            DrawPointSquare(cb, p, kCreation, 2.0f);
        if (creatingFace && settings.editMode == EdMapSettings::ModeCreateFaces) {
            UseColorProgram(cb);
            // AddPoint sorts the two corners into a minimum and a maximum, so the rectangle comes
            // out the same whichever way the cursor was dragged.
            Geom::Box3 box;
            box.AddPoint(points[0]);
            box.AddPoint(createCursor);
            DrawBoxRect(cb, box, kCreationFill, false);
            DrawBoxRect(cb, box, kCreation, true);
        }
    }
    // Undoes the projection, viewport and render target set at the top, so that later drawing does
    // not go into the map's frame buffer.
    if (gui)
        gui->SetProjection(saved);
    cb->PopViewport();
    cb->SetRenderTarget(nullptr);
}

// Grid and frame -----------------------------------------------------------------------------

// The lines of one screen axis: `axis` runs across the lines, `other` along them.
static void AddGridLines(MapView2D& view, CommandBuffer* cb, float g, int32_t axis, int32_t other, float offset)
{
    const Geom::Box3& box = view.camera.visibleBox;
    // Rounds the visible range outwards to multiples of the spacing. With g 32 and a range of -70
    // to 130, first is -96 and last is 160, which gives 256 / 32 + 1 = 9 lines.
    float first = std::floor(Component(box.minv, axis) / g) * g;
    float last = std::ceil(Component(box.maxv, axis) / g) * g;
    int64_t count = std::llround((last - first) / g + 1.0f);
    if (count <= 0)
        return;
    // Space is reserved for the full count before it is known how many lines lie inside the world
    // limit. That is why the unused tail has to be written too.
    uint8_t* out = cb->BeginPrimitives(kCmdLines, int32_t(2 * count), kVertexSize);
    if (!out)
        return;
    int32_t written = 0;
    for (int64_t i = 0; i < count; i++) {
        float c = first + float(i) * g;
        if (std::fabs(c) > MapView2D::kWorldLimit)
            continue;
        // Every eighth line is major, counted in lines of the spacing actually drawn. With offset
        // 0 and g 32 the line at 256 has index 8 and is major; with offset 3, index 5 is, as 5 + 3
        // = 8. fabs makes negative remainders comparable.
        bool major = std::fabs(std::fmod(std::floor(c / g) + offset, 8.0f)) <= 1e-37f;
        uint32_t grey = major ? 160 : 192, alpha = 255;
        // The line through zero is darkened: 160 becomes 120, or 192 becomes 144. Its alpha works
        // out at 191 + 64 = 255, so it stays opaque.
        if (std::fabs(c) <= 1e-37f) {
            grey = grey * 3 / 4;
            alpha = 255 * 3 / 4 + 64;
        }
        uint32_t color = Rgba(grey, grey, grey, alpha);
        // Starting from zero leaves the depth coordinate at 0. The lines span the whole world
        // along the other axis and are left to the viewport to clip.
        Geom::Vec3 a{0, 0, 0}, b{0, 0, 0};
        Component(a, axis) = c;
        Component(b, axis) = c;
        Component(a, other) = MapView2D::kWorldLimit;
        Component(b, other) = -MapView2D::kWorldLimit;
        WriteSceneVertex(out + (2 * written) * kVertexSize, a, color);
        WriteSceneVertex(out + (2 * written + 1) * kVertexSize, b, color);
        written++;
    }
    // Lines beyond the world limit were skipped: degenerate the rest.
    for (int32_t k = 2 * written; k < 2 * count; k++)
        WriteSceneVertex(out + k * kVertexSize, Geom::Vec3{0, 0, 0}, 0);
}

void MapView2D::DrawGrid(CommandBuffer* cb)
{
    float g = map->gridSize;
    // A damaged map's grid size (zero, negative, not finite) draws no grid.
    if (!(g > 0.0f) || !std::isfinite(g) || !(camera.zoom > 0.0f))
        return;
    // Doubling keeps the drawn lines on the map's own grid. With g 16 and zoom 10 the spacing goes
    // from 1.6 to 3.2 to 6.4 pixels and stops at g 64. The checks above matter here: a zero
    // spacing would double for ever.
    while (g / camera.zoom < kMinGridPixels)
        g *= 2.0f;
    MapViewAxes axes = Axes();
    const Geom::Vec3& offset = map->settings.majorGridOffset;
    // The first call draws the lines crossing the horizontal axis, the second those crossing the
    // vertical one, each with its own component of the major line offset.
    AddGridLines(*this, cb, g, axes.h, axes.v, Component(offset, axes.h));
    AddGridLines(*this, cb, g, axes.v, axes.h, Component(offset, axes.v));
}

void MapView2D::DrawWorldFrame(CommandBuffer* cb)
{
    Core::Object* info = map->FindMapInfo();
    // A map without an info object counts as not solid, and so does the fallback of -1.
    bool solid = info && MapActors::GetInt(info, "csgWorldInit", -1) == kWorldSolid;
    uint32_t color = CsgColor(solid ? 2 : 5);
    // A quarter of 255 gives alpha 63, which keeps the frame fainter than the brush outlines.
    color = WithAlpha(color, Alpha(color) / 4);
    MapViewAxes axes = Axes();
    const float corners[4][2] = {{-kWorldLimit, kWorldLimit}, {kWorldLimit, kWorldLimit},
                                 {kWorldLimit, -kWorldLimit}, {-kWorldLimit, -kWorldLimit}};
    Geom::Vec3 points[4];
    for (int32_t k = 0; k < 4; k++) {
        points[k] = {0, 0, 0};
        Component(points[k], axes.h) = corners[k][0];
        Component(points[k], axes.v) = corners[k][1];
    }
    DrawStrip(cb, points, 4, color, true);
}

// Shapes -----------------------------------------------------------------------------------

void MapView2D::DrawStrip(CommandBuffer* cb, const Geom::Vec3* points, int32_t count, uint32_t color, bool closed)
{
    // A closed strip needs one vertex more, and the modulo below turns it into the first point
    // again: with 4 points, k = 4 reads point 0. The count test also keeps that modulo away from
    // zero.
    int32_t n = count + (closed ? 1 : 0);
    if (count < 1 || n < 2)
        return;
    uint8_t* out = cb->BeginPrimitives(kCmdLineStrip, n, kVertexSize);
    if (!out)
        return;
    for (int32_t k = 0; k < n; k++)
        WriteSceneVertex(out + k * kVertexSize, Flatten(points[k % count]), color);
}

// halfSize is in pixels. Multiplying by zoom turns it into world units, so the square keeps its
// size on screen: a half size of 2 at zoom 8 is 16 units, still 4 pixels across.
void MapView2D::DrawPointSquare(CommandBuffer* cb, const Geom::Vec3& point, uint32_t color, float halfSize)
{
    MapViewAxes axes = Axes();
    float r = halfSize * camera.zoom;
    // The corners go round the square in order. A triangle fan in crossed order would leave part
    // of it unfilled.
    const float signs[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    uint8_t* out = cb->BeginPrimitives(kCmdTriangleFan, 4, kVertexSize);
    if (!out)
        return;
    for (int32_t k = 0; k < 4; k++) {
        Geom::Vec3 p = Flatten(point);
        Component(p, axes.h) += signs[k][0] * r;
        Component(p, axes.v) += signs[k][1] * r;
        WriteSceneVertex(out + k * kVertexSize, p, color);
    }
}

// Reads just the two on-screen axes of the box, so its depth has no influence. The corners run
// round the rectangle, which suits both the closed strip and the fan.
void MapView2D::DrawBoxRect(CommandBuffer* cb, const Geom::Box3& box, uint32_t color, bool outline)
{
    MapViewAxes axes = Axes();
    Geom::Vec3 points[4];
    const bool useMax[4][2] = {{true, true}, {false, true}, {false, false}, {true, false}};
    for (int32_t k = 0; k < 4; k++) {
        points[k] = {0, 0, 0};
        Component(points[k], axes.h) = Component(useMax[k][0] ? box.maxv : box.minv, axes.h);
        Component(points[k], axes.v) = Component(useMax[k][1] ? box.maxv : box.minv, axes.v);
    }
    if (outline) {
        DrawStrip(cb, points, 4, color, true);
        return;
    }
    uint8_t* out = cb->BeginPrimitives(kCmdTriangleFan, 4, kVertexSize);
    if (!out)
        return;
    for (int32_t k = 0; k < 4; k++)
        WriteSceneVertex(out + k * kVertexSize, points[k], color);
}

// Brushes and polys ----------------------------------------------------------------------------

void MapView2D::DrawBrush(CommandBuffer* cb, int32_t brushIndex)
{
    EdBrush& brush = map->Brush(brushIndex);
    Core::Object* actor = brush.actor.Get();
    uint16_t kind = ActorKindOf(actor);
    bool selectedActor = actor && (actor->flags & EdMap::kSelectedBit);
    // A selected mover skips the visibility test below, because its keyframe ghosts can lie in
    // view while the brush itself does not.
    bool keyframes = (kind & kKindMover) && selectedActor && !brush.bounds.IsEmpty();
    if (!keyframes && !Overlaps(brush.bounds, camera.visibleBox))
        return;
    // CSG brushes and brushes with an actor get one colour for the whole brush. For the others the
    // colour is chosen per poly from its flags.
    bool brushColored = brush.IsCsgBrush() || actor;
    uint32_t color = 0;
    bool wideLines = false;
    if (brushColored) {
        color = CsgColor(actor ? MapActors::GetCsgType(actor) : 0);
        // While CSG brushes are switched off, a brush that has a CSG target is shown in the base
        // colour instead of the one for its type.
        if (actor && !MapActors::GetCsgTarget(actor).IsNull() && !map->settings.showCsgBrushes)
            color = CsgColor(0);
        if (selectedActor) {
            wideLines = true;
            cb->SetLineWidth(2.0f);
        } else {
            // Unselected brushes are dimmed to seven eighths, so 205 becomes 179. The 32 added to
            // alpha makes up for the same scaling: 223 + 32 = 255.
            uint32_t r = (color & 0xff) * 224 / 256, g = ((color >> 8) & 0xff) * 224 / 256;
            uint32_t b = ((color >> 16) & 0xff) * 224 / 256, a = Alpha(color) * 224 / 256 + 32;
            color = Rgba(r, g, b, a);
        }
    }
    for (EdPoly& poly : brush.polys) {
        uint32_t polyColor = brushColored ? color : (poly.flags & kBlackOutline) ? kStructuralPoly : kPlainPoly;
        DrawPoly(cb, poly, polyColor, false);
    }
    // exportPivot is a fraction of the bounds on each axis. With bounds from 0 to 128, a share of
    // 0.5 puts the pivot at 64, and a share of 0 at the minimum corner.
    Geom::Vec3 pivot{0, 0, 0};
    if (actor && !brush.bounds.IsEmpty()) {
        Geom::Vec3 share = MapActors::GetVec3(actor, "exportPivot");
        Geom::Vec3 size = brush.bounds.maxv - brush.bounds.minv;
        pivot = brush.bounds.minv + Geom::Vec3{size.x * share.x, size.y * share.y, size.z * share.z};
    }
    if (keyframes)
        DrawKeyframeGhosts(cb, brush, pivot);
    // Brush actors of derived classes show their pivot.
    if (actor && (kind & kKindBrush) && !brush.bounds.IsEmpty() &&
        actor->GetClass()->classId != Name::FromCStr("Engine::Brush"))
        DrawPointSquare(cb, pivot, color, 2.0f);
    // Reset here rather than after the polys, so the keyframe ghosts of a selected mover are drawn
    // with wide lines too.
    if (wideLines)
        cb->SetLineWidth(1.0f);
}

// Draws the brush's polys once per shown keyframe, turned about the pivot and then shifted by the
// key's origin. The cast relies on DrawBrush having checked kKindMover first.
void MapView2D::DrawKeyframeGhosts(CommandBuffer* cb, const EdBrush& brush, const Geom::Vec3& pivot)
{
    const Engine::Mover* mover = static_cast<const Engine::Mover*>(brush.actor.Get());
    int32_t count = 0;
    const Engine::Mover::Keyframe* path = mover->GetPath(count);
    // A negative value shows the whole path, any other just the keyframe with that index.
    int32_t shown = map->settings.shownMoverKeyframe;
    for (int32_t k = 0; k < count; k++) {
        if (shown >= 0 && k != shown)
            continue;
        const Engine::Mover::Keyframe& key = path[k];
        Geom::Mat3 r = Geom::Mat3::FromYawPitchRoll(key.angles.x, key.angles.y, key.angles.z);
        for (const EdPoly& source : brush.polys) {
            // Works on a copy, so previewing a keyframe does not move the real brush.
            EdPoly ghost(source);
            for (EdPolyVertex& v : ghost.verts) {
                Geom::Vec3 d = v.pos - pivot;
                // Row vectors: d x R.
                v.pos = r[0] * d.x + r[1] * d.y + r[2] * d.z + pivot + key.origin;
            }
            // DrawPoly tests the bounds against the visible box. With the bounds of the unmoved
            // poly, a ghost could be dropped while in view.
            ghost.UpdateBounds();
            DrawPoly(cb, ghost, kMoverGhost, false);
        }
    }
}

// Draws one poly as the current pass asks: a translucent fill in the fill pass, otherwise a closed
// outline. The empty check up front also protects the modulo by the vertex count further down.
void MapView2D::DrawPoly(CommandBuffer* cb, EdPoly& poly, uint32_t color, bool selected)
{
    if ((poly.flags & (EdPoly::Hidden | EdPoly::CsgLinked)) || !map->IsPolyVisible(poly) || poly.verts.Count() == 0 ||
        !Overlaps(poly.bounds, camera.visibleBox))
        return;
    // Selected polys are drawn a second time by RenderScene, so that call is left out of the
    // count.
    if (!selected && !fillPass)
        visiblePolyCount++;
    // The tessellated surface comes first and the control net second, so the net stays visible on
    // top.
    if (poly.IsPatch()) {
        DrawPatchGrid(cb, poly, color, false);
        DrawPatchGrid(cb, poly, kPatchControl, true);
        return;
    }
    if (fillPass) {
        // Faces pointing up are filled and the rest skipped, so the top and bottom of a brush do
        // not tint the same area twice.
        if (!map->settings.showCsgBrushesTop || viewType != int32_t(MapViewType::Top) || !(poly.plane.n.z > 0.0f) ||
            (poly.flags & kNoTopFill))
            return;
        // A sixteenth of 255 is alpha 15. Overlapping brushes add up to a darker tint instead of
        // hiding each other.
        uint32_t fill = WithAlpha(color, Alpha(color) / 16);
        // A single fan covers the right area for a flat convex face. Fragmented, bent or concave
        // faces are split first, and each fragment becomes a fan that indexes the poly's own
        // vertices.
        if (poly.fragIndices.Count() > 0 || !poly.IsPlanar(kPlaneTolerance) || !poly.IsConvex(kPlaneTolerance, 0.0f)) {
            for (const EdPoly::Fragment& fragment : poly.Tessellate()) {
                uint8_t* out = cb->BeginPrimitives(kCmdTriangleFan, fragment.count, kVertexSize);
                if (!out)
                    return;
                for (int32_t k = 0; k < fragment.count; k++)
                    WriteSceneVertex(out + k * kVertexSize, Flatten(poly.verts[fragment.indices[k]].pos), fill);
            }
            return;
        }
        uint8_t* out = cb->BeginPrimitives(kCmdTriangleFan, poly.verts.Count(), kVertexSize);
        if (!out)
            return;
        for (int32_t k = 0; k < poly.verts.Count(); k++)
            WriteSceneVertex(out + k * kVertexSize, Flatten(poly.verts[k].pos), fill);
        return;
    }
    int32_t n = poly.verts.Count();
    uint8_t* out = cb->BeginPrimitives(kCmdLineStrip, n + 1, kVertexSize);
    if (!out)
        return;
    for (int32_t k = 0; k <= n; k++)
        WriteSceneVertex(out + k * kVertexSize, Flatten(poly.verts[k % n].pos), color);
    // A short tick from the centre along the normal tells which way the face points. It is
    // flattened like the rest, so a face seen straight on shows next to nothing of it.
    if (selected) {
        Geom::Vec3 centre = poly.GetCenter();
        DrawLine(cb, Flatten(centre), Flatten(centre + poly.plane.n * 0.125f),
                 WithAlpha(color, Alpha(color) / 2));
    }
}

// Draws a row-major vertex grid as one strip per row and one per column. The control net reads the
// poly's own vertices, the surface the tessellated ones, each with its own row width.
void MapView2D::DrawPatchGrid(CommandBuffer* cb, const EdPoly& poly, uint32_t color, bool control)
{
    if (fillPass)
        return;
    int32_t width = control ? poly.patchWidth : poly.tessWidth;
    const EdPolyVertex* verts = control ? poly.verts.Data() : poly.tessVerts.Data();
    int32_t count = control ? poly.verts.Count() : poly.tessVerts.Count();
    // The width test avoids a division by zero. 15 vertices at width 5 make 3 rows, and vertices
    // that do not fill a row are left out.
    int32_t rows = width > 0 ? count / width : 0;
    if (width > 1)
        for (int32_t r = 0; r < rows; r++) {
            uint8_t* out = cb->BeginPrimitives(kCmdLineStrip, width, kVertexSize);
            if (!out)
                return;
            for (int32_t c = 0; c < width; c++)
                WriteSceneVertex(out + c * kVertexSize, Flatten(verts[r * width + c].pos), color);
        }
    if (rows >= 2)
        for (int32_t c = 0; c < width; c++) {
            uint8_t* out = cb->BeginPrimitives(kCmdLineStrip, rows, kVertexSize);
            if (!out)
                return;
            for (int32_t r = 0; r < rows; r++)
                WriteSceneVertex(out + r * kVertexSize, Flatten(verts[r * width + c].pos), color);
        }
}

// Handles show in vertex and edge mode and in no other. Selected ones differ by colour and by a
// half size of 3 pixels instead of 2.
void MapView2D::DrawPolyHandles(CommandBuffer* cb, const EdPoly& poly, uint32_t color, uint32_t selectedColor)
{
    if ((poly.flags & EdPoly::CsgLinked) || !Overlaps(poly.bounds, camera.visibleBox))
        return;
    int32_t mode = map->settings.editMode;
    int32_t n = poly.verts.Count();
    if (mode == EdMapSettings::ModeEditVertices) {
        for (const EdPolyVertex& v : poly.verts) {
            bool on = (v.flags & EdPolyVertex::VertexSelected) != 0;
            DrawPointSquare(cb, v.pos, on ? selectedColor : color, on ? 3.0f : 2.0f);
        }
    } else if (mode == EdMapSettings::ModeEditEdges) {
        for (int32_t j = 0; j < n; j++) {
            // Edge j runs from the previous vertex to vertex j, with edge 0 starting at the last
            // one. Its selected state is kept in the flag of the start vertex, and the handle sits
            // at the midpoint.
            const EdPolyVertex& a = poly.verts[j == 0 ? n - 1 : j - 1];
            const EdPolyVertex& b = poly.verts[j];
            bool on = (a.flags & EdPolyVertex::VertexSelected) != 0;
            DrawPointSquare(cb, (a.pos + b.pos) * 0.5f, on ? selectedColor : color, on ? 3.0f : 2.0f);
        }
    }
}

void MapView2D::DrawActorModels(CommandBuffer* cb)
{
    Array<Engine::Actor*> actors;
    CollectModelActors(actors);
    if (actors.Count() == 0)
        return;
    Geom::Frustum frustum;
    // The visible box serves as the culling volume, so models are culled against the same region
    // as the brushes.
    frustum.FromBox(camera.visibleBox);
    // The billboard rotations want a view looking into the screen: forward,
    // left and up as rows, right-handed like the perspective view's.
    Geom::Vec3 left, up;
    GetViewAxes(left, up);
    Geom::Mat3 axes{{Geom::Cross(left, up), left, up}};
    Geom::Mat4 view = Geom::Mat4::FromMat3(axes);
    view.SetTranslation(camera.centre);
    Geom::Mat4 billboards[4];
    Engine::BuildBillboardMatrices(view.Inverse(), billboards);
    for (Engine::Actor* actor : actors)
        DrawPlacedActorModel(frustum, cb, billboards, actor);
    // Model drawing uses vertex and index buffers of its own. The handles and lines drawn next
    // need the command buffer's buffers bound again.
    cb->RestoreVertexBuffer();
    cb->RestoreIndexBuffer();
}

// Outlines the part of a poly in front of the clip plane. Edges are clipped one by one, so no line
// is drawn along the cut itself.
void MapView2D::DrawClippedPoly(CommandBuffer* cb, const EdPoly& poly, uint32_t color)
{
    if ((poly.flags & EdPoly::CsgLinked) || poly.verts.Count() == 0 || !Overlaps(poly.bounds, camera.visibleBox) ||
        poly.IsPatch() || !map->IsPolyVisible(poly))
        return;
    Geom::Plane3 plane = map->settings.GetClipPlane();
    auto side = [&](const Geom::Vec3& p) {
        float d = Geom::Dot(plane.n, p) + plane.d;
        // Points within the tolerance count as on the plane, so a corner that touches it is not
        // cut by rounding noise.
        return std::fabs(d) <= kPlaneTolerance ? 0 : d > 0.0f ? 1 : -1;
    };
    int32_t n = poly.verts.Count();
    for (int32_t k = 0; k < n; k++) {
        Geom::Vec3 a = poly.verts[k].pos, b = poly.verts[(k + 1) % n].pos;
        int32_t sa = side(a), sb = side(b);
        // An edge needs at least one end in front. Edges behind the plane are dropped, and so are
        // edges lying in it.
        if (sa <= 0 && sb <= 0)
            continue;
        // Opposite signs mean a real crossing, which also keeps the divisor from being zero. With
        // a at distance -1 and b at 3, t is 1/4, and the end behind the plane moves to the cut.
        if (sa * sb < 0) {
            float t = (-Geom::Dot(plane.n, a) - plane.d) / Geom::Dot(plane.n, b - a);
            Geom::Vec3 cut = a + (b - a) * t;
            if (sa < 0)
                a = cut;
            else
                b = cut;
        }
        DrawLine(cb, Flatten(a), Flatten(b), color);
    }
}
