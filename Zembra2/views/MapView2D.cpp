// MapView2D: camera, navigation, the mirror of the camera into the map, and
// the overlays drawn over the blitted image every GUI frame.
#include "Zembra2/views/MapView2D.h"

#include <cstring>
#include "Gui/GuiContext.h"
#include "Gui/ScreenRect.h"
#include "Render/CommandBuffer.h"
#include "Render/Font.h"
#include "editor/map/EdMap.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kKeyUp = 14, kKeyDown = 15, kKeyLeft = 16, kKeyRight = 17, kKeySpace = 32;
constexpr uint32_t kModifierAlt = 4;
constexpr int32_t kLeftButton = 1, kRightButton = 2;
constexpr uint32_t kBlack = 0xff000000u;
constexpr uint32_t kWhite = 0xffffffffu;
// The view's clear colour: the status lines stand on it, not on the grid.
constexpr uint32_t kTextBacking = 0xffe0e0e0u;

// Rounds halves away from zero.
int32_t RoundPixel(float value) { return int32_t(std::lround(value)); }

// A negative axis gives the zero vector, so callers may pass the axes of a view type that has
// none. Indexing from x relies on x, y and z lying next to each other in Vec3.
Geom::Vec3 AxisVector(int32_t axis)
{
    Geom::Vec3 v{0, 0, 0};
    if (axis >= 0)
        (&v.x)[axis] = 1.0f;
    return v;
}

// The axis must be 0, 1 or 2; unlike AxisVector, nothing here catches a negative one.
float Component(const Geom::Vec3& v, int32_t axis) { return (&v.x)[axis]; }
float& Component(Geom::Vec3& v, int32_t axis) { return (&v.x)[axis]; }

} // namespace

// The camera starts at its defaults with no visible box worked out; UpdateView fills that in once
// the view has a type and a size.
MapView2D::MapView2D(Engine::MaterialCache* materials, Engine::ModelCache* models)
    : MapView(materials, models), viewMatrix(Geom::Mat4::Identity), lastMouseX(-1), lastMouseY(-1),
      dragMode(DragNone), visiblePolyCount(0), viewChanged(false), fillPass(false), creatingFace(false),
      createCursor{0, 0, 0}
{
}

// Inside a destructor the virtual call resolves to this class's own ClearCaches, not to an
// override further down.
MapView2D::~MapView2D() { ClearCaches(); }

// Camera -----------------------------------------------------------------------------------------

void MapView2D::UpdateView()
{
    MapViewAxes axes = Axes();
    if (axes.h < 0)
        return;
    // Half extents are pixels times zoom: 800 pixels at 1/32 give 12.5 world units, so a centre at
    // 10 sees -2.5 to 22.5. With doubleResolution the half extent becomes 25.
    float s = doubleResolution ? 2.0f : 1.0f;
    Geom::Vec3 half{0, 0, 0};
    Component(half, axes.h) = float(rect.width) * s * 0.5f * camera.zoom;
    Component(half, axes.v) = float(rect.height) * s * 0.5f * camera.zoom;
    Component(half, axes.d) = kNoHit;
    camera.visibleBox = Geom::Box3();
    camera.visibleBox.AddPoint(camera.centre + half);
    camera.visibleBox.AddPoint(camera.centre - half);
    // The depth component of the centre does not matter; adding 1e37 to it
    // gives the same box as the table says.
    Component(camera.visibleBox.minv, axes.d) = -kNoHit;
    Component(camera.visibleBox.maxv, axes.d) = kNoHit;
    viewMatrix = Geom::Mat4::Identity;
    // The matrix leads from view pixels to world space: each row is the world step for one pixel
    // along a view axis, and the translation is the centre. At zoom 1/32 the point (32, 0, 0)
    // lands one world unit from the centre along the horizontal axis.
    Geom::Vec3 rows[3] = {AxisVector(axes.h), AxisVector(axes.v), AxisVector(axes.d)};
    for (int32_t r = 0; r < 3; r++)
        viewMatrix[r] = {rows[r].x * camera.zoom, rows[r].y * camera.zoom, rows[r].z * camera.zoom, 0.0f};
    viewMatrix.SetTranslation(camera.centre);
}

void MapView2D::ResetView()
{
    // Set here as well because UpdateView returns early for a view type without axes and would
    // leave the old matrix. No render is requested; that is left to the caller.
    viewMatrix = Geom::Mat4::Identity;
    camera = Camera();
    UpdateView();
}

// Must run before the next OnUpdate once a map is set, because OnUpdate writes the camera over the
// map's record. The stored box is replaced by UpdateView, which derives it from this viewport's
// own size.
void MapView2D::RestoreCamera()
{
    const int32_t index = GetMapViewIndex(viewType);
    if (!map || index < 0)
        return;
    const EdViewState& state = map->settings.viewStates[index];
    camera.centre = state.centre;
    camera.zoom = state.scale;
    camera.visibleBox = state.box;
    UpdateView();
}

void MapView2D::GetViewAxes(Geom::Vec3& left, Geom::Vec3& up)
{
    MapViewAxes axes = Axes();
    // The horizontal axis grows to the right on the screen, so left is its negative.
    left = AxisVector(axes.h) * -1.0f;
    up = AxisVector(axes.v);
}

bool MapView2D::IsBoxVisible(const Geom::Box3& box)
{
    const Geom::Box3& v = camera.visibleBox;
    // Boxes that merely touch the border count as visible. The depth test passes for ordinary
    // coordinates, since UpdateView stretches that component to plus and minus kNoHit.
    return box.minv.x <= v.maxv.x && box.maxv.x >= v.minv.x && box.minv.y <= v.maxv.y && box.maxv.y >= v.minv.y &&
           box.minv.z <= v.maxv.z && box.maxv.z >= v.minv.z;
}

Geom::Vec3 MapView2D::MouseToWorld(int32_t mx, int32_t my) const
{
    MapViewAxes axes = Axes();
    Geom::Vec3 p{0, 0, 0};
    if (axes.h < 0)
        return p;
    // Pixel y grows downwards and the vertical axis upwards, hence the swapped subtraction. In an
    // 800 x 600 view at zoom 1/32 centred on 0, pixel (432, 268) becomes 1 on both axes.
    Component(p, axes.h) = (float(mx) - float(rect.width) * 0.5f) * camera.zoom + Component(camera.centre, axes.h);
    Component(p, axes.v) = (float(rect.height) * 0.5f - float(my)) * camera.zoom + Component(camera.centre, axes.v);
    return p;
}

// Inverse of MouseToWorld, but in GUI coordinates: the view's screen position is included. With
// the view at (100, 50), the point from that example gives (532, 318). The view type must have
// axes, as they index the vectors unchecked.
void MapView2D::WorldToScreen(const Geom::Vec3& p, int32_t& sx, int32_t& sy) const
{
    MapViewAxes axes = Axes();
    Image::Rect screen = GetScreenRect();
    sx = RoundPixel(float(screen.x) + (Component(p, axes.h) - Component(camera.centre, axes.h)) / camera.zoom +
                    float(screen.width / 2));
    sy = RoundPixel(float(screen.y) - (Component(p, axes.v) - Component(camera.centre, axes.v)) / camera.zoom +
                    float(screen.height / 2));
}

// Input ----------------------------------------------------------------------------------------

void MapView2D::OnMouseWheel(float notches)
{
    // A positive notch divides the zoom by 1.2 and so magnifies. The centre stays put, so zooming
    // works around the middle of the view and not around the mouse.
    float zoom = camera.zoom * std::pow(1.2f, -notches);
    // Written as a negated comparison so that NaN also ends up at kMinZoom.
    if (!(zoom >= kMinZoom))
        zoom = kMinZoom;
    if (zoom > kMaxZoom)
        zoom = kMaxZoom;
    camera.zoom = zoom;
    UpdateView();
    Invalidate();
    viewChanged = true;
}

void MapView2D::OnMouseButton(int32_t button, bool down)
{
    if (button == kLeftButton) {
        OnLeftButton(down);
        return;
    }
    if (button != kRightButton)
        return;
    if (!down) {
        ReleaseCapture();
        return;
    }
    OnRightPress();
}

// Starts panning; a tool still running is cancelled first.
void MapView2D::StartPan()
{
    if (dragMode != DragNone && map) {
        map->FlushPendingEdits();
        OnRedrawViews(true);
    }
    int32_t x = 0, y = 0;
    // The press position is the reference for the first OnMouseMove, so the picture does not jump
    // when the pan starts.
    GetLocalMousePos(&x, &y);
    lastMouseX = x;
    lastMouseY = y;
    dragMode = DragPan;
    SetCapture(false);
}

void MapView2D::OnMouseMove(int32_t x, int32_t y)
{
    // Dropping the capture is what ends a pan: the right button's release does not touch dragMode.
    if (!HasCapture())
        return;
    if (dragMode != DragPan) {
        OnToolMouseMove(x, y);
        return;
    }
    MapViewAxes axes = Axes();
    if (axes.h < 0)
        return;
    // The centre moves against the mouse so that the map follows it: 32 pixels to the right at
    // zoom 1/32 lower the centre by one unit. Storing the position afterwards makes each step
    // relative to the last.
    Component(camera.centre, axes.h) -= float(x - lastMouseX) * camera.zoom;
    Component(camera.centre, axes.v) -= float(lastMouseY - y) * camera.zoom;
    lastMouseX = x;
    lastMouseY = y;
    UpdateView();
    viewChanged = true;
}

void MapView2D::OnKey(int32_t key, bool down)
{
    if (!down || !map)
        return;
    // Tool keys come first and work wherever the mouse is; the grid keys below need it inside this
    // view.
    if (HandleToolKey(key))
        return;
    int32_t mx = 0, my = 0;
    if (!GetLocalMousePos(&mx, &my) || mx < 0 || my < 0 || mx >= rect.width || my >= rect.height)
        return;
    MapViewAxes axes = Axes();
    if (axes.h < 0)
        return;
    // The offset belongs to the map and not to this view, so a change ends in OnRedrawViews. Space
    // clears all three components, while Alt with an arrow, and no other modifier, shifts one of
    // the two shown axes by 1.
    Geom::Vec3& offset = map->settings.majorGridOffset;
    if (key == kKeySpace) {
        offset = {0, 0, 0};
    } else if (GetModifierKeys() == kModifierAlt &&
               (key == kKeyRight || key == kKeyLeft || key == kKeyUp || key == kKeyDown)) {
        if (key == kKeyRight)
            Component(offset, axes.h) -= 1.0f;
        else if (key == kKeyLeft)
            Component(offset, axes.h) += 1.0f;
        else if (key == kKeyUp)
            Component(offset, axes.v) -= 1.0f;
        else
            Component(offset, axes.v) += 1.0f;
    } else {
        return;
    }
    OnRedrawViews(true);
}

void MapView2D::OnUpdate(float seconds)
{
    MapView::OnUpdate(seconds);
    if (map && GetMapViewIndex(viewType) >= 0) {
        EdViewState& state = map->settings.viewStates[GetMapViewIndex(viewType)];
        state.centre = camera.centre;
        state.scale = camera.zoom;
        state.box = camera.visibleBox;
    }
    // Any number of wheel steps and mouse moves between two updates leads to a single render
    // request.
    if (viewChanged) {
        Invalidate();
        RequestRender();
        viewChanged = false;
    }
}

// A pending camera change asks for an update at once; otherwise the base's own schedule counts.
float MapView2D::NextUpdateDue() { return viewChanged ? 0.0f : MapView::NextUpdateDue(); }

// Overlays -------------------------------------------------------------------------------------

String MapView2D::FormatStatusLine() const
{
    MapViewAxes axes = Axes();
    float selH = 0.0f, selV = 0.0f;
    int32_t selected = 0;
    const char* caption = "";
    if (map) {
        // While the map is busy the size comes from its frozen bounds. Empty bounds leave both
        // sizes at 0.
        const Geom::Box3& bounds = map->IsBusy() ? map->frozenSelectionBounds : map->GetSelectionBounds();
        if (!bounds.IsEmpty() && axes.h >= 0) {
            selH = Component(bounds.maxv, axes.h) - Component(bounds.minv, axes.h);
            selV = Component(bounds.maxv, axes.v) - Component(bounds.minv, axes.v);
        }
        selected = map->selection.Count();
        caption = map->settings.selectionCaption.CStr();
    }
    return String::Printf("%s origin=%0.2f %0.2f %0.2f sel=%0.2fm x %0.2fm (%d polys; %d vis; %s)",
                        GetMapViewName(viewType), double(camera.centre.x), double(camera.centre.y),
                        double(camera.centre.z), double(selH), double(selV), selected, visiblePolyCount, caption);
}

// A line list of screen pixels in the 32-byte vertex format.
static void ScreenLine(CommandBuffer* cb, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t color)
{
    // Without room for the vertices the line is silently dropped.
    uint8_t* out = cb->BeginPrimitives(kCmdLines, 2, 32);
    if (!out)
        return;
    CommandVertex a{float(x0), float(y0), 0.0f, color, 0, 0, 0, 0};
    CommandVertex b{float(x1), float(y1), 0.0f, color, 0, 0, 0, 0};
    std::memcpy(out, &a, 32);
    std::memcpy(out + 32, &b, 32);
}

void MapView2D::Draw(CommandBuffer* cb)
{
    // The base copies the finished image first; everything after it is painted on top.
    MapView::Draw(cb);
    GuiContext* gui = GetGuiContext();
    if (!gui || !map)
        return;
    DrawBackgroundTexts(cb);
    Image::Rect screen = GetScreenRect();
    if (Font* font = gui->defaultFont) {
        String status = FormatStatusLine();
        String tool = FormatToolLine();
        // Grid lines crossing the letters make them hard to read: each line
        // gets a strip of the view's background behind it.
        gui->BindGuiProgram(cb);
        // Both strips are filled before any text, because with a line height above 16 the first
        // reaches into the second line and could cover letters.
        const int32_t lineHeight = font->GetHeight();
        FillRect(cb, Image::Rect{screen.x, screen.y, font->MeasureText(status.CStr(), 1.0f, -1) + 2, lineHeight + 1},
                 kTextBacking);
        if (!tool.IsEmpty())
            FillRect(cb, Image::Rect{screen.x, screen.y + 17, font->MeasureText(tool.CStr(), 1.0f, -1) + 2, lineHeight},
                     kTextBacking);
        font->SetTransform(gui->projection);
        font->SetColorRGBA8(kBlack);
        font->DrawText(cb, status.CStr(), Geom::Vec2{float(screen.x + 1), float(screen.y + 1)}, Geom::Vec2{1, 1});
        if (!tool.IsEmpty())
            font->DrawText(cb, tool.CStr(), Geom::Vec2{float(screen.x + 1), float(screen.y + 17)}, Geom::Vec2{1, 1});
    }
    gui->BindGuiProgram(cb);
    const EdMapSettings& settings = map->settings;
    if (settings.editMode == EdMapSettings::ModeClipManifold && settings.clipPointCount >= 0) {
        // A count of 0 shows one point and anything higher shows three, so the arrays of three are
        // never overrun. A single point gets a line to itself, three get a closed triangle.
        int32_t n = settings.clipPointCount >= 1 ? 3 : settings.clipPointCount + 1;
        int32_t xs[3], ys[3];
        for (int32_t i = 0; i < n; i++) {
            WorldToScreen(settings.clipPoints[i], xs[i], ys[i]);
            bool dragged = (settings.clipDragMask & (1 << i)) != 0;
            FillRect(cb, Image::Rect{xs[i] - 2, ys[i] - 2, 5, 5}, dragged ? kBlack : kWhite);
        }
        for (int32_t i = 0; i < n; i++)
            ScreenLine(cb, xs[i], ys[i], xs[(i + 1) % n], ys[(i + 1) % n], kBlack);
    }
    // The rotate and scale tools: a line from the pivot to the mouse.
    if (dragMode == DragRotate || dragMode == DragScale) {
        int32_t px = 0, py = 0, mx = 0, my = 0;
        WorldToScreen(dragMode == DragRotate ? rotatePivot : scalePivot, px, py);
        GetLocalMousePos(&mx, &my);
        // The pivot is already in GUI coordinates, but the mouse is view-local and needs the
        // view's position added.
        ScreenLine(cb, px, py, screen.x + mx, screen.y + my, kBlack);
    }
    // An open box selection: translucent fill, opaque one-pixel outline.
    if (dragMode == DragBoxSelect) {
        int32_t mx = 0, my = 0;
        GetLocalMousePos(&mx, &my);
        // Sorting the corners allows a drag in any direction: from (50, 40) to (20, 90) gives a
        // box at (20, 40), 30 wide and 50 high.
        int32_t x0 = std::min(lastMouseX, mx), y0 = std::min(lastMouseY, my);
        Image::Rect box{screen.x + x0, screen.y + y0, std::max(lastMouseX, mx) - x0, std::max(lastMouseY, my) - y0};
        FillRect(cb, box, Rgba(207, 207, 0, 128));
        if (box.width > 0 && box.height > 0)
            DrawRectOutline(cb, box, Rgba(207, 207, 0, 255));
    }
    // The perspective camera: a frame around its position and a line along
    // its view direction.
    const Image::Color marker{255, 0, 0, 80};
    const Image::Color none{0, 0, 0, 0};
    int32_t ax, ay, bx, by;
    WorldToScreen(settings.cameraPosition, ax, ay);
    // WorldToScreen divides by the zoom again, so a unit direction lying in the view plane is 16
    // pixels long at every zoom; it shortens as the camera turns towards the depth axis.
    WorldToScreen(settings.cameraPosition + settings.cameraDirection * (16.0f * camera.zoom), bx, by);
    DrawFrameRect(cb, Image::Rect{ax - 4, ay - 4, 9, 9}, marker, marker, marker, marker, none, 0);
    ScreenLine(cb, ax, ay, bx, by, Rgba(255, 0, 0, 80));
}
