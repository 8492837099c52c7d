// MapView3D debug overlays inside the scene pass: a selected mover's brush
// at its keyframes, the navigation mesh of one hull, and the compiled
// world's leaf polys and zone portals around the camera. Every index read
// from the map is checked first; a bad one skips its item.
#include "Zembra2/views/MapView3D.h"

#include "Render/CommandBuffer.h"
#include "editor/map/EdMap.h"
#include "editor/map/MapActors.h"
#include "engine/map/MapInfo.h"

namespace {

// Bytes per vertex, used both as the size given to BeginPrimitives and as the step between
// WriteSceneVertex calls; the two must agree or vertices overlap.
constexpr int32_t kVertexSize = 60;
constexpr int32_t kCullBack = 2;
// Passed to DrawPoly without ArgbToRgba, so the lowest byte is red: R 0x20, G 0xa0, B 0xa0, A
// 0xf0.
constexpr uint32_t kKeyframeOutline = 0xf0a0a020u;
// Navigation mesh: lifts above the surface, colours (bytes R, G, B, A
// unless named A-R-G-B).
constexpr float kNavLift = 0.2f, kNavOutlineLift = 0.01f, kNavBorderLift = 0.025f;
constexpr uint32_t kNavBorder = 0xff9b5b12u;
constexpr uint32_t kNavJunction = 0xff2020ffu;
constexpr uint32_t kNavLink = 0xff207f20u;
// Heights above a contour vertex between which a junction post stands, so a post is 0.25 units
// tall.
constexpr float kJunctionBottom = 0.2f, kJunctionTop = 0.45f;
constexpr uint32_t kLeafPoly = 48u | (255u << 8) | (48u << 16) | (128u << 24);
constexpr uint32_t kLeafPolyFlagged = 48u | (48u << 8) | (255u << 16) | (128u << 24);
// Its alpha byte must stay non-zero, since DrawConvexPolygon takes an outline colour with zero
// alpha as a request for no outline.
constexpr uint32_t kPortalOutline = 0xff0000ffu;
constexpr uint32_t kZonePortalFill = 0xc040ff30u;

Geom::Vec3 Lifted(const Geom::Vec3& p, float lift) { return {p.x, p.y, p.z + lift}; }

// Byte k (0 = lowest) of a word.
uint32_t ByteOf(uint32_t word, int32_t k) { return (word >> (8 * k)) & 0xffu; }

} // namespace

// Mixes a base colour chosen by the sign of signWord with a colour hashed from the polygon number,
// so triangles of one cell share a shade. Zero counts as not negative.
uint32_t NavTriangleColor(int32_t polygon, int32_t signWord)
{
    uint32_t h = MapView3DHash(uint32_t(polygon));
    uint32_t c = (h & 0xffffffu) ^ 0xaf30ff30u;
    uint32_t base = signWord < 0 ? 0xaf80dfffu : 0xafffdf80u;
    uint32_t out = 0;
    // The weights 221/256 and 36/256 cannot carry into the next byte: for 255 they give 220 + 35 =
    // 255. Alpha comes through unchanged, as 0xaf gives 151 + 24 = 175, which is 0xaf again.
    for (int32_t k = 0; k < 4; k++)
        out |= (((ByteOf(base, k) * 221) >> 8) + ((ByteOf(c, k) * 36) >> 8)) << (8 * k);
    return ArgbToRgba(out);
}

// A darker companion to NavTriangleColor. The final mask holds each channel to 127 at most, clears
// the bits that the shift moved across byte borders, and leaves alpha at 0x7f.
uint32_t NavOutlineColor(int32_t polygon)
{
    uint32_t h = MapView3DHash(uint32_t(polygon));
    return ArgbToRgba((((h & 0xffffffu) >> 1) ^ 0xff98ff98u) & 0x7f7f7f7fu);
}

// An opaque colour that stays the same for a polygon from frame to frame. Polygon 0 hashes to 0
// and so gets the plain constant 0xff30ff30.
uint32_t NavPolygonColor(int32_t polygon)
{
    uint32_t h = MapView3DHash(uint32_t(polygon));
    return ArgbToRgba(((h & 0xffffffu) ^ 0xff30ff30u) | 0xff000000u);
}

void MapView3D::DrawMoverKeyframes(CommandBuffer* cb, const EdBrush& brush)
{
    Core::Object* actor = brush.actor.Get();
    // The kind test must come before the cast to Mover below. An empty box is refused because the
    // pivot is computed from its size.
    if (!actor || !(ActorKindOf(actor) & kKindMover) || !(actor->flags & EdMap::kSelectedBit) ||
        brush.bounds.IsEmpty())
        return;
    const Engine::Mover* mover = static_cast<const Engine::Mover*>(actor);
    // The pivot is stored as a fraction of the brush's box on each axis: with a box from 10 to 14
    // and a share of 0.5, the pivot lies at 12.
    Geom::Vec3 share = MapActors::GetVec3(actor, "exportPivot");
    Geom::Vec3 size = brush.bounds.maxv - brush.bounds.minv;
    Geom::Vec3 pivot = brush.bounds.minv + Geom::Vec3{size.x * share.x, size.y * share.y, size.z * share.z};
    // The count is checked against the keyframe array.
    int32_t count = mover->numKeyframes;
    if (count > Engine::Mover::kMaxKeyframes)
        count = Engine::Mover::kMaxKeyframes;
    // A negative setting shows all keyframes; otherwise just the keyframe with that number is
    // drawn.
    int32_t shown = map->settings.shownMoverKeyframe;
    for (int32_t k = 0; k < count; k++) {
        if (shown >= 0 && shown != k)
            continue;
        const Engine::Mover::Keyframe& key = mover->keyframes[k];
        Geom::Mat4 m = Geom::Mat4::FromYawPitchRoll(key.angles.x, key.angles.y, key.angles.z);
        // Together with the subtraction of the pivot below, this turns the brush about its pivot
        // and then moves it by the key's origin. A key with zero angles and zero origin leaves the
        // vertices where they are.
        m.SetTranslation(pivot + key.origin);
        for (const EdPoly& source : brush.polys) {
            // The brush is const and shared with the rest of the editor, so the keyframe pose is
            // applied to a copy.
            EdPoly copy(source);
            for (EdPolyVertex& v : copy.verts)
                v.pos = m.TransformPoint(v.pos - pivot);
            // DrawPoly tests the bounds against the frustum; with the old box, a keyframe would be
            // dropped or kept by where the brush rests and not by where it is drawn.
            copy.UpdateBounds();
            DrawPoly(cb, copy, kKeyframeOutline, nullptr, true, true);
        }
    }
}

// Draws a filled fan and then, if the outline colour has any alpha, its closed border. The reverse
// flag flips the winding of the fill alone; with four points it emits 3, 2, 1, 0.
void MapView3D::DrawConvexPolygon(CommandBuffer* cb, const Geom::Vec3* points, int32_t count, bool reverse,
                                  uint32_t fillColor, uint32_t outlineColor)
{
    if (count < 1)
        return;
    if (uint8_t* out = cb->BeginPrimitives(kCmdTriangleFan, count, kVertexSize))
        for (int32_t i = 0; i < count; i++)
            WriteSceneVertex(out + i * kVertexSize, points[reverse ? count - 1 - i : i], fillColor);
    if (outlineColor < 0x1000000u)
        return;
    // The modulo closes the border: with four points, the last line runs from point 3 to point 0.
    for (int32_t i = 0; i < count; i++)
        DrawLine(cb, points[i], points[(i + 1) % count], outlineColor);
}

// The hull whose mesh is shown: the map information's choice, clamped.
static int32_t ShownHull(const EdMap& map)
{
    // Without map information hull 0 is shown. The clamp keeps the result in 0 to 15 for indexing
    // navmeshSlots, so a stored 20 gives 15.
    Core::Object* info = map.FindMapInfo();
    int32_t hull = info ? static_cast<Engine::MapInfo*>(info)->editorDrawHullIndex : 0;
    return hull < 0 ? 0 : hull > 15 ? 15 : hull;
}

// Draws in layers: triangle fills, their outlines, border edges, cell contours with junction
// posts, then links. The lifts grow from 0.2 for fills to 0.21 for outlines and 0.235 for borders,
// which keeps the layers apart.
void MapView3D::DrawNavMesh(CommandBuffer* cb)
{
    UseColorProgram(cb);
    const EdNavMesh& mesh = map->navmeshSlots[ShownHull(*map)];
    const Array<Geom::Vec3>& vertices = mesh.vertices;
    int32_t vertexCount = vertices.Count();
    // The unsigned casts reject negative indices with the same comparison, since -1 becomes
    // 4294967295. Each of the three triangle passes has to run this test before it reads vertices.
    auto validTriangle = [vertexCount](const NavTriangle& t) {
        return uint32_t(t.vertex0) < uint32_t(vertexCount) && uint32_t(t.vertex1) < uint32_t(vertexCount) &&
               uint32_t(t.vertex2) < uint32_t(vertexCount);
    };
    // A cell number outside the array yields 0, so the triangle still gets drawn, in the colour
    // for areas that are not negative.
    auto signOf = [&mesh](int32_t cell) { return uint32_t(cell) < uint32_t(mesh.cells.Count()) ? mesh.cells[cell].area : 0; };
    if (mesh.triangles.Count() > 0) {
        cb->SetDepthWrite(1);
        cb->SetCullMode(kCullBack);
        cb->SetPolygonOffset(-1.0f, -1.0f);
        for (const NavTriangle& t : mesh.triangles) {
            if (!validTriangle(t))
                continue;
            uint32_t color = NavTriangleColor(t.cell, signOf(t.cell));
            if (uint8_t* out = cb->BeginPrimitives(kCmdTriangleFan, 3, kVertexSize)) {
                WriteSceneVertex(out, Lifted(vertices[t.vertex0], kNavLift), color);
                WriteSceneVertex(out + kVertexSize, Lifted(vertices[t.vertex1], kNavLift), color);
                WriteSceneVertex(out + 2 * kVertexSize, Lifted(vertices[t.vertex2], kNavLift), color);
            }
        }
        cb->SetPolygonOffset(-2.0f, -2.0f);
        cb->SetLineWidth(2.0f);
        for (const NavTriangle& t : mesh.triangles) {
            if (!validTriangle(t))
                continue;
            uint32_t color = NavOutlineColor(t.cell);
            // The first corner is repeated so that the four-vertex strip closes the triangle.
            const int32_t corners[4] = {t.vertex0, t.vertex1, t.vertex2, t.vertex0};
            if (uint8_t* out = cb->BeginPrimitives(kCmdLineStrip, 4, kVertexSize))
                for (int32_t k = 0; k < 4; k++)
                    WriteSceneVertex(out + k * kVertexSize, Lifted(vertices[corners[k]], kNavLift + kNavOutlineLift),
                                     color);
        }
        cb->SetLineWidth(4.0f);
        for (const NavTriangle& t : mesh.triangles) {
            if (!validTriangle(t))
                continue;
            const int32_t corners[3] = {t.vertex0, t.vertex1, t.vertex2};
            const int32_t neighbours[3] = {t.neighbour0, t.neighbour1, t.neighbour2};
            // Edge j runs from corner j to the next one, so edge 2 ends at corner 0. A negative
            // neighbour means nothing adjoins that edge, and it is drawn as a border.
            for (int32_t j = 0; j < 3; j++)
                if (neighbours[j] < 0)
                    DrawLine(cb, Lifted(vertices[corners[j]], kNavLift + kNavOutlineLift + kNavBorderLift),
                             Lifted(vertices[corners[(j + 1) % 3]], kNavLift + kNavOutlineLift + kNavBorderLift),
                             kNavBorder);
        }
    }
    if (mesh.cells.Count() > 0) {
        cb->SetDepthWrite(1);
        cb->SetPolygonOffset(-1.0f, -1.0f);
        for (int32_t c = 0; c < mesh.cells.Count(); c++) {
            const Array<ContourVertex>& contour = mesh.cells[c].contour;
            int32_t n = contour.Count();
            if (n <= 1)
                continue;
            cb->SetLineWidth(1.0f);
            uint32_t color = NavPolygonColor(c);
            // One vertex more than the contour holds; the modulo below turns index n back into 0
            // and closes the loop.
            if (uint8_t* out = cb->BeginPrimitives(kCmdLineStrip, n + 1, kVertexSize))
                for (int32_t i = 0; i <= n; i++) {
                    const ContourVertex& p = contour[i % n];
                    WriteSceneVertex(out + i * kVertexSize, Geom::Vec3{p.x, p.y, p.z + kNavLift}, color);
                }
            cb->SetLineWidth(3.0f);
            // Bit 0 of junction marks the vertices that get an upright post.
            for (const ContourVertex& p : contour)
                if (p.junction & 1)
                    DrawLine(cb, Geom::Vec3{p.x, p.y, p.z + kJunctionBottom}, Geom::Vec3{p.x, p.y, p.z + kJunctionTop},
                             kNavJunction);
            cb->SetLineWidth(1.0f);
        }
    }
    if (mesh.links.Count() > 0) {
        cb->SetLineWidth(3.0f);
        for (const NavLink& link : mesh.links)
            DrawLine(cb, link.start, link.end, kNavLink);
        cb->SetLineWidth(1.0f);
    }
    // The offset set for the layers above must not carry over into the overlays drawn next.
    cb->SetPolygonOffset(0.0f, 0.0f);
}

// The editor poly a compiled world poly id names: the loose polys of brush
// 0 first, then those of the CSG world brush; null for an id outside both.
static const EdPoly* WorldPoly(const EdMap& map, int32_t id)
{
    if (id < 0 || map.brushes.Count() == 0 || !map.brushes[0])
        return nullptr;
    // Ids run on from one brush to the next: with 10 loose polys, id 9 is the last of brush 0 and
    // id 12 is poly 2 of brush 1.
    int32_t loose = map.brushes[0]->polys.Count();
    if (id < loose)
        return &map.brushes[0]->polys[id];
    if (map.brushes.Count() < 2 || !map.brushes[1] || id - loose >= map.brushes[1]->polys.Count())
        return nullptr;
    return &map.brushes[1]->polys[id - loose];
}

void MapView3D::DrawPortals(CommandBuffer* cb)
{
    const BspWorld& world = map->world;
    int32_t zone = -1;
    // A camera outside the leaves draws nothing, and the return comes before any render state is
    // changed.
    int32_t leafIndex = world.FindLeaf(cameraPosition, &zone);
    if (leafIndex < 0 || leafIndex >= world.leafs.Count())
        return;
    UseColorProgram(cb);
    // Translucent fills must not write depth, or a nearer one drawn first would hide those behind
    // it. The matching call at the end turns writing back on.
    cb->SetDepthWrite(0);
    const BspLeaf& leaf = world.leafs[leafIndex];
    Array<Geom::Vec3> points;
    if (map->settings.portalDebug)
        for (int32_t j = 0; j < leaf.worldPolys.Count(); j++) {
            const EdPoly* poly = WorldPoly(*map, leaf.worldPolys[j]);
            if (!poly)
                continue;
            points.Resize(0);
            for (const EdPolyVertex& v : poly->verts)
                points.Add(v.pos);
            // portalSides is parallel to worldPolys; an entry beyond its end counts as not
            // reversed.
            bool reverse = j < leaf.portalSides.Count() && leaf.portalSides.Test(j);
            DrawConvexPolygon(cb, points.Data(), points.Count(), reverse, poly->flags != 0 ? kLeafPolyFlagged : kLeafPoly,
                              kPortalOutline);
        }
    // Two lookups lead to the outline: the zone lists zone portals, and each of these names a
    // portal that holds the polygon. Both indices are checked before use.
    if (map->settings.zonePortalDebug && leaf.zone >= 0 && leaf.zone < world.zones.Count())
        for (int32_t z : world.zones[leaf.zone].zonePortals) {
            if (z < 0 || z >= world.zonePortals.Count())
                continue;
            const ZonePortal& portal = world.zonePortals[z];
            if (portal.portal < 0 || portal.portal >= world.portals.Count())
                continue;
            const Array<Geom::Vec3>& outline = world.portals[portal.portal].polygon.points;
            DrawConvexPolygon(cb, outline.Data(), outline.Count(), (portal.flags & 1) != 0, kZonePortalFill,
                              kPortalOutline);
        }
    cb->SetDepthWrite(1);
}
