// PolyUvView: transform, drawing, point picking and the three drags.
#include "Zembra2/views/PolyUvView.h"

#include "Gui/GuiContext.h"
#include "Gui/ScreenRect.h"
#include "Platform/GameApplication.h"
#include "Platform/InputEvent.h"
#include "Render/CommandBuffer.h"
#include "Render/RenderResources.h"
#include "Render/TextureFormat.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int32_t kKeyTab = 9, kKeyEscape = 27, kKeySpace = 32, kKeyG = 71;
constexpr uint32_t kModifierControl = 2;

// Factor that takes the span g to g + delta; 1 when either is too small to
// divide by or to keep.
float SpanScale(float g, float delta)
{
    // A span of practically zero cannot be stretched to follow the mouse, so that axis keeps its
    // size. This happens when the dragged and the selected point share a u or a v.
    if (std::fabs(g) <= PolyUvView::kNoScale)
        return 1.0f;
    // With g = 0.25 and delta = 0.125 the factor is 0.375 / 0.25 = 1.5. Dragging past the pivot
    // makes it negative, which mirrors the coordinates.
    float s = (g + delta) / g;
    // A factor of 0 would collapse the coordinates onto the pivot, and in the UvMatrix case it
    // would zero an axis whose squared length ScaleAboutSelected then divides by. With g = 0.5 and
    // delta = -0.5 the result is therefore 1, not 0.
    return std::fabs(s) <= PolyUvView::kNoScale ? 1.0f : s;
}

void WriteScreenVertex(uint8_t* out, const Geom::Vec2& p, uint32_t color)
{
    // The size of CommandVertex has to match the 32-byte stride that DrawOutline reserves and
    // steps by. The copy goes through memcpy because out is a plain byte pointer.
    CommandVertex v{p.x, p.y, 0.0f, color, 0.0f, 0.0f, 0.0f, 0.0f};
    std::memcpy(out, &v, sizeof v);
}

} // namespace

PolyUvView::PolyUvView(RenderProgram* textureProgram)
    : Widget(nullptr), program(textureProgram), selectedVertex(-1), screenFromUv(Geom::Mat3::Identity),
      uvFromScreen(Geom::Mat3::Identity), panU(0.0f), panV(0.0f), zoom(kInitialZoom), dragStartX(0), dragStartY(0),
      dragVertex(-1), panAtDragStart{0.0f, 0.0f}, dragMode(kDragNone), poly(nullptr), texture(nullptr)
{
    // OnKey ignores keys without focus, so the view must be able to take it. Mouse presses and the
    // wheel request it.
    flags |= kWidgetFocusable;
    UpdateTransform();
}

PolyUvView::~PolyUvView() {}

int32_t PolyUvView::PointCount() const
{
    if (!poly)
        return 0;
    return poly->IsPatch() ? poly->tessVerts.Count() : poly->verts.Count();
}

// There is no check here: callers need a polygon and an index below PointCount().
const EdPolyVertex& PolyUvView::Point(int32_t index) const
{
    return poly->IsPatch() ? poly->tessVerts[index] : poly->verts[index];
}

void PolyUvView::SetSize(int32_t w, int32_t h)
{
    Widget::SetSize(w, h);
    // The transform puts the pan point at half the widget's size, so a new size makes both
    // matrices stale.
    UpdateTransform();
}

void PolyUvView::SetPoly(const EdPoly* source, RenderTexture* newTexture, bool keepView)
{
    if (source) {
        // The copy is what gets edited, so source need not outlive this call. poly is either null
        // or points at ownPoly, and the null test is how the rest of the view knows whether it has
        // something to show.
        ownPoly.Assign(*source);
        poly = &ownPoly;
        poly->UpdateTexCoords();
    } else {
        poly = nullptr;
    }
    texture = newTexture;
    // With keepView the selected index survives even if the new polygon has fewer points, so users
    // of selectedVertex must check it against the current count, as Draw and OnMouseMove do.
    if (!keepView) {
        CentreOnPoly();
        selectedVertex = poly && poly->verts.Count() > 0 ? 0 : -1;
    }
    // Needed even after CentreOnPoly, which leaves the matrices alone when there are no vertices,
    // while the new texture may have another aspect.
    UpdateTransform();
    Invalidate();
}

void PolyUvView::CentreOnPoly()
{
    // Only verts count towards the bounds, even for a patch. Coordinates from (0, 1) to (2, 2)
    // give a pan of (1, 1.5); without vertices the pan stays as it was.
    if (poly && poly->verts.Count() > 0) {
        Geom::Vec2 lo = poly->verts[0].uv, hi = lo;
        for (const EdPolyVertex& v : poly->verts) {
            lo = {std::fmin(lo.x, v.uv.x), std::fmin(lo.y, v.uv.y)};
            hi = {std::fmax(hi.x, v.uv.x), std::fmax(hi.y, v.uv.y)};
        }
        panU = (lo.x + hi.x) * 0.5f;
        panV = (lo.y + hi.y) * 0.5f;
        UpdateTransform();
    }
    Invalidate();
}

void PolyUvView::UpdateTransform()
{
    float aspect = 1.0f;
    if (texture && texture->GetWidth() > 0 && texture->GetHeight() > 0)
        aspect = float(texture->GetWidth()) / float(texture->GetHeight());
    // For zoom 100 and a 256 x 128 texture, aspect is 2 and s is 0.01, so one pixel is 0.005 in u
    // and 0.01 in v.
    const float s = 1.0f / zoom;
    Geom::Mat3 centre = Geom::Mat3::Identity;
    // The integer halves keep the pan point on a whole pixel, also for odd sizes.
    centre[2] = {-float(rect.width / 2), -float(rect.height / 2), 1.0f};
    Geom::Mat3 scale = {{{s / aspect, 0.0f, 0.0f}, {0.0f, s, 0.0f}, {panU, panV, 1.0f}}};
    // Vectors are rows, so the left matrix applies first: move the centre to the origin, then
    // scale and add the pan. With the numbers above, a 200 x 100 widget and a pan of (0, 0), local
    // pixel (0, 0) becomes (-0.5, -0.5).
    uvFromScreen = Geom::Mat3::Multiply(centre, scale);
    // Both matrices are set together here so that they stay inverses of each other. Code that
    // changes zoom, pan, texture or size has to call this function before converting points.
    screenFromUv = uvFromScreen.Inverse();
}

Geom::Vec2 PolyUvView::UvFromLocal(float x, float y) const
{
    // The third component of 1 lets the translation row, which holds the pan, take effect.
    Geom::Vec3 p{x, y, 1.0f};
    p.MultiplyMat3(uvFromScreen);
    return {p.x, p.y};
}

Geom::Vec2 PolyUvView::UvToScreen(const Geom::Vec2& uv) const
{
    Geom::Vec3 p{uv.x, uv.y, 1.0f};
    p.MultiplyMat3(screenFromUv);
    // The widget's screen position is added here, while UvFromLocal expects pixels without it. The
    // two are inverses only after that offset is removed.
    const Image::Rect screen = GetScreenRect();
    return {float(screen.x) + p.x, float(screen.y) + p.y};
}

void PolyUvView::ScaleUvs(EdPolyVertex* target, const EdPolyVertex* source, int32_t count, const Geom::Vec2& pivot,
                          const Geom::Vec2& factors)
{
    for (int32_t i = 0; i < count; i++) {
        // With pivot 0.5 and factor 2, a source of 0.75 becomes 1.0, and a point on the pivot
        // stays there. During a drag the source is the polygon from the start, so repeated moves
        // do not compound the factor.
        target[i].uv.x = (source[i].uv.x - pivot.x) * factors.x + pivot.x;
        target[i].uv.y = (source[i].uv.y - pivot.y) * factors.y + pivot.y;
    }
}

// Drawing ------------------------------------------------------------------------------------

void PolyUvView::DrawVertexMarker(CommandBuffer* cb, uint32_t color, const Geom::Vec2& uv)
{
    const Geom::Vec2 p = UvToScreen(uv);
    // A point that rounds to 100 covers pixels 98 to 102, which leaves the point on the middle
    // pixel.
    FillRect(cb, Image::Rect{RoundGui(p.x) - 2, RoundGui(p.y) - 2, 5, 5}, color);
}

void PolyUvView::DrawOutline(CommandBuffer* cb)
{
    auto strip = [&](const EdPolyVertex* const* corners, int32_t count) {
        // The extra vertex closes the loop: for four corners k % count yields 0, 1, 2, 3, 0. If no
        // room is granted, this strip is skipped.
        uint8_t* out = cb->BeginPrimitives(kCmdLineStrip, count + 1, 32);
        if (!out)
            return;
        for (int32_t k = 0; k <= count; k++)
            WriteScreenVertex(out + k * 32, UvToScreen(corners[k % count]->uv), kOutlineColor);
    };
    if (poly->IsPatch()) {
        // The tessellated points lie row by row, so column j of row r is r * w + j. A 3 x 3 grid
        // gives four cells, and each is drawn as its own closed loop.
        const int32_t w = poly->tessWidth, h = poly->GetTessHeight();
        for (int32_t r = 0; r + 1 < h; r++)
            for (int32_t j = 0; j + 1 < w; j++) {
                // The lower row is taken right to left so that the corners run around the cell
                // instead of crossing it.
                const EdPolyVertex* cell[4] = {&poly->tessVerts[r * w + j], &poly->tessVerts[r * w + j + 1],
                                               &poly->tessVerts[(r + 1) * w + j + 1], &poly->tessVerts[(r + 1) * w + j]};
                strip(cell, 4);
            }
        return;
    }
    const int32_t n = poly->verts.Count();
    if (n < 3)
        return;
    // strip takes pointers because the corners of a patch cell are not adjacent in memory; the
    // ring brings a plain polygon into the same form.
    Array<const EdPolyVertex*> ring;
    for (const EdPolyVertex& v : poly->verts)
        ring.Add(&v);
    strip(ring.Data(), n);
}

void PolyUvView::Draw(CommandBuffer* cb)
{
    GuiContext* gui = GetGuiContext();
    if (!gui)
        return;
    // Pan, zoom and the texture's size can change without a call to UpdateTransform, so the
    // matrices are refreshed before anything is placed with them.
    UpdateTransform();
    cb->SetBlendMode(0);
    // The view's own program takes precedence over the GUI's textured one. With neither, the quad
    // is drawn with whatever program is current.
    RenderProgram* textureProgram = program ? program.Get() : gui->texturedProgram.Get();
    if (textureProgram) {
        cb->SetProgram(textureProgram);
        cb->SetUniformInt("tex", 0);
        cb->SetUniformMat4("proj", gui->projection);
    }
    cb->SetTexture(kTexture2D, 0, texture);
    cb->SetDepthTest(0);
    const Image::Rect screen = GetScreenRect();
    // The corners use the same mapping as the points, so texture and markers stay aligned. A 200 x
    // 200 widget at zoom 100 with a square texture and a pan of (0.5, 0.5) shows -0.5 to 1.5 on
    // both axes.
    cb->DrawQuad(screen.x, screen.y, rect.width, rect.height, kTextureColor, UvFromLocal(0.0f, 0.0f),
                 UvFromLocal(float(rect.width), float(rect.height)));
    gui->BindGuiProgram(cb);
    if (poly) {
        DrawOutline(cb);
        for (int32_t i = 0; i < PointCount(); i++)
            DrawVertexMarker(cb, kMarkerColor, Point(i).uv);
        // Drawn last so that it covers the ordinary marker already drawn at the same place.
        if (selectedVertex >= 0 && selectedVertex < PointCount())
            DrawVertexMarker(cb, kSelectedMarkerColor, Point(selectedVertex).uv);
    }
    cb->SetBlendMode(1);
}

// Mouse --------------------------------------------------------------------------------------

void PolyUvView::OnMouseWheel(float notches)
{
    SetFocus();
    // Multiplying makes steps reversible: two notches take 100 to 144, and two back return it to
    // 100. The pan is untouched, so the point at the widget's centre stays in place, not the one
    // under the mouse.
    zoom *= std::pow(kWheelFactor, notches);
    UpdateTransform();
    Invalidate();
}

int32_t PolyUvView::FindNearestPoint(int32_t x, int32_t y, float* distance) const
{
    int32_t best = -1;
    float bestSquared = 0.0f;
    const Image::Rect screen = GetScreenRect();
    for (int32_t i = 0; i < PointCount(); i++) {
        // Distances are measured in screen pixels, so the pick radius feels the same at any zoom
        // or aspect.
        const Geom::Vec2 p = UvToScreen(Point(i).uv);
        const float dx = p.x - float(screen.x + x), dy = p.y - float(screen.y + y);
        const float squared = dx * dx + dy * dy;
        // The strict comparison lets the lowest index win when points coincide.
        if (best < 0 || squared < bestSquared) {
            best = i;
            bestSquared = squared;
        }
    }
    *distance = best < 0 ? 0.0f : std::sqrt(bestSquared);
    // Without points this is -1 and the distance is 0, so callers must test the index before
    // trusting the distance.
    return best;
}

void PolyUvView::BeginDrag(bool grabAll)
{
    SetCapture(false);
    int32_t x = 0, y = 0;
    if (!GetLocalMousePos(&x, &y))
        return;
    float distance = 0.0f;
    const int32_t nearest = FindNearestPoint(x, y, &distance);
    const bool near = nearest >= 0 && distance < kPickRadius;
    // These presses do not start a drag. Control near a point toggles its selection, and a press
    // away from the points leaves the selection alone. The test is for equality, so Control
    // together with another modifier drags as usual.
    if (!grabAll && (GetModifierKeys() == kModifierControl || !near)) {
        if (near)
            selectedVertex = selectedVertex == nearest ? -1 : nearest;
        ReleaseCapture();
        Invalidate();
        return;
    }
    dragStartX = x;
    dragStartY = y;
    // Each mouse move is computed from this snapshot and the total mouse travel, and CancelDrag
    // restores it. Callers must have checked poly.
    startPoly.Assign(*poly);
    // -1 tells OnMouseMove to move the whole polygon, which is what G does wherever the mouse is.
    dragVertex = grabAll || !near ? -1 : nearest;
    dragMode = kDragCoordinates;
}

bool PolyUvView::CancelDrag()
{
    // A pan is not cancelled here; the false result lets the right button and Escape go on to
    // their other meaning.
    if (!HasCapture() || dragMode != kDragCoordinates)
        return false;
    // With the capture gone, the later button release returns early in OnMouseButton and reports
    // no edit.
    ReleaseCapture();
    dragMode = kDragNone;
    if (poly)
        poly->Assign(startPoly);
    Invalidate();
    return true;
}

void PolyUvView::OnMouseButton(int32_t button, bool down)
{
    if (!poly)
        return;
    SetFocus();
    // The release of any button ends the current drag, including one started with G. Without
    // capture the press was only a selection click or the drag was cancelled.
    if (!down) {
        if (!HasCapture())
            return;
        // Read before the mode is reset, since only a coordinate drag is reported. One that never
        // moved is reported too.
        const bool edited = dragMode == kDragCoordinates;
        dragMode = kDragNone;
        ReleaseCapture();
        if (edited && poly) {
            // The handler gets a separate copy, so its argument stays intact if it calls SetPoly
            // and thereby overwrites ownPoly.
            EdPoly copy(*poly);
            OnEdited(copy);
        }
        return;
    }
    if (button == 1) {
        // While a G drag holds the capture the press does nothing, and the release that follows it
        // finishes the drag.
        if (!HasCapture())
            BeginDrag(false);
        return;
    }
    if (button == 2) {
        if (CancelDrag())
            return;
        SetCapture(false);
        GetLocalMousePos(&dragStartX, &dragStartY);
        panAtDragStart[0] = panU;
        panAtDragStart[1] = panV;
        dragMode = kDragPan;
    }
}

// Scales the coordinates about the selected point so that the dragged point
// follows the mouse.
void PolyUvView::ScaleAboutSelected(const Geom::Vec2& delta)
{
    const bool patch = startPoly.IsPatch();
    // Both references point into the snapshot, so they keep their values while poly is rewritten
    // below.
    const EdPolyVertex& pivot = patch ? startPoly.tessVerts[selectedVertex] : startPoly.verts[selectedVertex];
    const EdPolyVertex& dragged = patch ? startPoly.tessVerts[dragVertex] : startPoly.verts[dragVertex];
    // With the selected point at u 0.25, the dragged one at 0.75 and a delta of 0.25, su is 1.5
    // and the dragged point lands on 1.0, right under the mouse.
    const float su = SpanScale(dragged.uv.x - pivot.uv.x, delta.x);
    const float sv = SpanScale(dragged.uv.y - pivot.uv.y, delta.y);
    if (startPoly.flags & EdPoly::UvMatrix) {
        const Geom::Vec3 u = startPoly.texU * su, v = startPoly.texV * sv;
        poly->texU = u;
        poly->texV = v;
        // The origin is solved so that Dot(u, pivot.pos - texOrigin) is again pivot.uv.x, and
        // likewise for v, given perpendicular axes. For u = (2, 0, 0), a pivot at x = 3 and
        // pivot.uv.x = 1, the origin's x is 2 * (5 / 4) = 2.5, and 2 * (3 - 2.5) gives 1.
        poly->texOrigin = u * ((Geom::Dot(u, pivot.pos) - pivot.uv.x) / u.LengthSquared()) +
                          v * ((Geom::Dot(v, pivot.pos) - pivot.uv.y) / v.LengthSquared());
    } else {
        const Geom::Vec2 factors{su, sv};
        if (patch)
            ScaleUvs(poly->tessVerts.Data(), startPoly.tessVerts.Data(), poly->tessVerts.Count(), pivot.uv, factors);
        // Runs for patches as well, so the control points scale about the same pivot as the
        // tessellated points.
        ScaleUvs(poly->verts.Data(), startPoly.verts.Data(), poly->verts.Count(), pivot.uv, factors);
    }
    poly->UpdateTexCoords();
}

void PolyUvView::MoveAll(const Geom::Vec2& delta)
{
    if (startPoly.flags & EdPoly::UvMatrix) {
        // The origin moves against the drag, divided by the squared axis length. For texU = (2, 0,
        // 0) and delta.x = 0.5 it shifts by -0.25 in x, which raises u by 2 * 0.25 = 0.5.
        poly->texOrigin = startPoly.texOrigin - startPoly.texU * (delta.x / startPoly.texU.LengthSquared()) -
                          startPoly.texV * (delta.y / startPoly.texV.LengthSquared());
        poly->UpdateTexCoords();
        return;
    }
    for (int32_t i = 0; i < poly->verts.Count(); i++)
        poly->verts[i].uv = startPoly.verts[i].uv + delta;
    if (poly->IsPatch())
        for (int32_t i = 0; i < poly->tessVerts.Count(); i++)
            poly->tessVerts[i].uv = startPoly.tessVerts[i].uv + delta;
}

void PolyUvView::OnMouseMove(int32_t x, int32_t y)
{
    if (!HasCapture())
        return;
    // Both positions go through the current matrix, so the pan cancels out in the difference. A
    // pan drag can therefore change the pan on each move without feeding back into delta.
    const Geom::Vec2 now = UvFromLocal(float(x), float(y));
    const Geom::Vec2 start = UvFromLocal(float(dragStartX), float(dragStartY));
    const Geom::Vec2 delta{now.x - start.x, now.y - start.y};
    if (dragMode == kDragPan) {
        // Subtracting makes the picture follow the mouse: 50 pixels down at zoom 100 is a delta of
        // 0.5, and panV drops by that much.
        panU = panAtDragStart[0] - delta.x;
        panV = panAtDragStart[1] - delta.y;
        UpdateTransform();
    } else if (dragMode == kDragCoordinates && poly) {
        const int32_t count = startPoly.IsPatch() ? startPoly.tessVerts.Count() : startPoly.verts.Count();
        // Scaling needs two different points that exist in the snapshot, because
        // ScaleAboutSelected indexes it unchecked. Dragging the selected point itself, or having
        // no selection, moves everything.
        if (selectedVertex >= 0 && dragVertex >= 0 && dragVertex != selectedVertex && selectedVertex < count &&
            dragVertex < count)
            ScaleAboutSelected(delta);
        else
            MoveAll(delta);
    }
    Invalidate();
}

// Keys ---------------------------------------------------------------------------------------

void PolyUvView::OnKey(int32_t key, bool down)
{
    if (!down || !HasFocus())
        return;
    if (key == kKeyG) {
        // The capture test keeps a repeated G press from restarting the drag and replacing its
        // snapshot.
        if (poly && !HasCapture())
            BeginDrag(true);
    } else if (key == kKeySpace) {
        CentreOnPoly();
    } else if (key == kKeyTab) {
        ClearFocus();
        OnClose();
    } else if (key == kKeyEscape) {
        // The first Escape during a coordinate drag only undoes the drag; the view keeps its
        // focus.
        if (CancelDrag())
            return;
        // Focus is dropped before the key is sent on, so if the event came back to this view OnKey
        // would ignore it and not send it again.
        ClearFocus();
        InputEvent escape = MakeInputEvent(kInputKeyboard);
        escape.keyKind = kKeyPress;
        escape.key = kKeyEscape;
        escape.keyDown = true;
        if (GameApplication* app = GameApplication::GetInstance())
            app->HandleEvent(&escape);
    }
}
