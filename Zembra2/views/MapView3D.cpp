// MapView3D: camera, navigation, keyboard commands, the view's GPU
// resources and the status line drawn over the blitted image.
#include "Zembra2/views/MapView3D.h"

#include "Core/Diag/Log.h"
#include "Core/IO/File.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/TypeInfo.h"
#include "Core/Vfs/Vfs.h"
#include "Geom/BoxTree.h"
#include "Gui/GuiContext.h"
#include "Image/PngRead.h"
#include "Render/CommandBuffer.h"
#include "Render/Font.h"
#include "Render/RenderDevice.h"
#include "Render/RenderResources.h"
#include "Render/TextureFormat.h"
#include "editor/map/EdMap.h"
#include "editor/map/MapActors.h"
#include "engine/map/MapInfo.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t kLeftButton = 1, kRightButton = 2;
constexpr uint32_t kModifierControl = 2, kModifierAlt = 4;
constexpr uint32_t kWhite = 0xffffffffu;
// Passed as the face argument when uploading to a plain 2D texture.
constexpr int32_t kPlainFace = -1;
constexpr int32_t kLinearMipmapNearest = 3;

// The built-in program of lit polys whose material has no program: the
// material's diffuse texture times the vertex colour (doubled) times the
// first lightmap layer (doubled).
const char* const kLitVertexShader = "#version 140\n"
                                     "in vec3 pos;\n"
                                     "in vec4 color;\n"
                                     "in vec2 uv;\n"
                                     "in vec2 uv2;\n"
                                     "uniform mat4 proj;\n"
                                     "out vec4 colOut;\n"
                                     "out vec2 uvOut;\n"
                                     "out vec2 uvOut2;\n"
                                     "void main()\n"
                                     "{\n"
                                     "    gl_Position = proj * vec4(pos, 1.0);\n"
                                     "    uvOut = uv;\n"
                                     "    uvOut2 = uv2;\n"
                                     "    colOut = vec4(color.rgb * 2.0, color.a);\n"
                                     "}\n";
// A vertex colour of 0.5 and a lightmap value of 0.5 both come out as 1 after doubling and leave
// the texture unchanged; larger values brighten it. Alpha is not doubled. OnCreate looks up the
// names tex and tex2, so renaming them here means changing them there.
const char* const kLitFragmentShader = "#version 140\n"
                                       "#ifdef GL_ES\n"
                                       "precision highp float;\n"
                                       "precision highp sampler2DArray;\n"
                                       "#endif\n"
                                       "uniform sampler2D tex;\n"
                                       "uniform sampler2DArray tex2;\n"
                                       "in vec4 colOut;\n"
                                       "in vec2 uvOut;\n"
                                       "in vec2 uvOut2;\n"
                                       "out vec4 fragColor;\n"
                                       "void main()\n"
                                       "{\n"
                                       "    fragColor = texture(tex, uvOut) * colOut;\n"
                                       "    fragColor.rgb *= 2.0 * texture(tex2, vec3(uvOut2, 0.0)).rgb;\n"
                                       "}\n";

// Exact comparison is intended: it detects whether a step moved the camera at all, so even a tiny
// move leads to a redraw.
bool SamePosition(const Geom::Vec3& a, const Geom::Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

} // namespace

MapView3D::MapView3D(Engine::MaterialCache* materials3d, Engine::ModelCache* models)
    : MapView(materials3d, models), view(Geom::Mat4::Identity), viewProjection(Geom::Mat4::Identity),
      projection(Geom::Mat4::Identity), cameraPosition{0, 0, 0}, yaw(0.0f), pitch(0.0f), moveKeys(0),
      boundMaterial(nullptr), anglesChanged(false), hoverValid(false), hoverOnVertex(false), hoverPoint{0, 0, 0},
      hoverNormal{0, 0, 0}, missingMaterial(nullptr), gizmoSize(1.0f), hoveredAxis(0), paintState(-1),
      faceDrag(false), boxSelectState(0), boxSelectStartX(0), boxSelectStartY(0), lightmapBound(false),
      litProgramBound(false), materialBinds(0)
{
    // These two are members of the base class, so they are set in the body and not in the
    // initialiser list. The matrices stay identity until UpdateCamera runs.
    viewType = int32_t(MapViewType::Perspective);
    doubleResolution = true;
}

MapView3D::~MapView3D()
{
    // Releases the GPU objects in a fixed order while the view is still whole, ahead of the member
    // and base class destructors.
    unlitProgram = nullptr;
    materials.Clear();
    litProgram = nullptr;
    defaultTexture = nullptr;
}

// Resources --------------------------------------------------------------------------------------

void MapView3D::OnCreate(RenderDevice* device)
{
    MapView::OnCreate(device);
    if (!device)
        return;
    RefPtr<VfsFile> file = new VfsFile();
    if (!file->Open(String::StringFromCStr("gui/default.png"), kFileRead, kShareAll))
        return;
    Image::Bitmap image;
    // An unreadable file leaves the image empty, and so no texture.
    PngRead::Read(file.Get(), image);
    file->Close();
    defaultTexture = nullptr;
    if (!image.IsEmpty())
        defaultTexture = RefPtr<RenderTexture>(device->CreateTexture(kTexture2D, image.width, image.height,
                                                                     kFormatRgba, 1));
    if (defaultTexture) {
        // The wrap, filter and upload calls act on the bound texture, so it has to stay bound
        // until the last mip level is in.
        device->BindTexture(kTexture2D, 0, defaultTexture.Get());
        device->SetTextureWrap(false, false);
        device->SetTextureFilter(true, kLinearMipmapNearest);
        device->SetTextureAnisotropy(-1.0f);
        device->SetTextureData(0, image, kPlainFace);
        // Shrinks the bitmap in place and uploads each result as the next level, down to 1 by 1.
        // The full-size image must go up as level 0 before the loop, as the loop destroys it.
        for (int32_t level = 1; image.width > 1 || image.height > 1; level++) {
            image.Downsample(1, 1.0f);
            if (image.width < 1 || image.height < 1)
                break;
            device->SetTextureData(level, image, kPlainFace);
        }
        device->BindTexture(kTexture2D, 0, nullptr);
    }
    litProgram = RefPtr<RenderProgram>(device->CreateProgram());
    // A program that does not build is dropped, so a non-null litProgram means it can be used.
    if (litProgram && !RenderProgram::Build(litProgram.Get(), device, kLitVertexShader, kLitFragmentShader)) {
        Log::Printf("warning: MapView3D: cannot build the lit program\n");
        litProgram = nullptr;
    }
    if (litProgram) {
        // Uniforms go to the current program, so it is made current first. The units are set once
        // here: 0 for the diffuse texture and 1 for the lightmap.
        device->SetProgram(litProgram.Get());
        RenderProgram* program = litProgram.Get();
        device->SetUniformInt(program->GetUniformLocation("tex"), 0);
        device->SetUniformInt(program->GetUniformLocation("tex2"), 1);
    }
}

// Go by the return value and not by unlitProgram: when the shader files fail to build, the pointer
// still holds the program object.
bool MapView3D::LoadUnlitProgram(RenderDevice* device)
{
    if (!device)
        return false;
    unlitProgram = RefPtr<RenderProgram>(device->CreateProgram());
    if (!unlitProgram)
        return false;
    return BuildProgramFromFiles(unlitProgram.Get(), device, "shaders/Editor/unlit.vert",
                                 "shaders/Editor/unlit.frag");
}

// Camera -----------------------------------------------------------------------------------------

void MapView3D::ResetView()
{
    // Changes the camera fields alone. The matrices and frustums keep their old values until
    // UpdateCamera runs.
    cameraPosition = {0, 0, 0};
    yaw = 0.0f;
    pitch = 0.0f;
}

// Angles are in degrees and roll is fixed at 0. Row 0 points forward, row 1 left and row 2 up,
// which the movement code relies on.
Geom::Mat3 MapView3D::CameraRotation() const { return Geom::Mat3::FromYawPitchRoll(yaw, pitch, 0.0f); }

// Derives the matrices and both frustums from position, yaw, pitch and the view's size.
// IsBoxVisible, ScreenToRay and WorldToScreen read the results, so they describe the camera as of
// the last call.
void MapView3D::UpdateCamera()
{
    // fmod keeps the sign, so -370 becomes -10. Yaw stays strictly between -360 and 360 and does
    // not lose precision after many turns.
    yaw = std::fmod(yaw, 360.0f);
    // Stops the view from tipping over when looking straight up or down.
    if (pitch < -kPitchLimit)
        pitch = -kPitchLimit;
    if (pitch > kPitchLimit)
        pitch = kPitchLimit;
    // Keeps the aspect ratio finite while the view has no height.
    int32_t h = rect.height > 0 ? rect.height : 1;
    float aspect = float(rect.width) / float(h);
    // Fixes the vertical opening and lets the horizontal one follow the shape of the view. At 4:3,
    // 0.75 times the aspect is 1 and the angle is 90 degrees; at 16:9 it is about 106.
    float fov = 2.0f * std::atan(0.75f * aspect) * float(180.0 / M_PI);
    projection = Geom::Mat4::Perspective(fov, aspect, kNearPlane, kFarPlane, 1.0f);
    view = Geom::Mat4::FromYawPitchRoll(yaw, pitch, 0.0f);
    // Has to come before the inversion: at this point row 0 is still the forward direction in
    // world space.
    if (map)
        map->settings.cameraDirection = view[0].XYZ();
    // Rotation plus position places the camera in the world. Inverting that gives the
    // world-to-camera matrix needed for the projection.
    view.SetTranslation(cameraPosition);
    view.Invert();
    // The device's axis change turns the engine's view axes (x forward, y
    // left, z up) into the projection's (x right, y up, z forward).
    viewProjection = Geom::Mat4::Multiply(Geom::Mat4::Multiply(view, Geom::Mat4::AxisChange), projection);
    frustum.SetFromViewProjection(viewProjection);
    // The same frustum without the camera's position, so the camera is its origin. A rotation's
    // transpose is its inverse. The corners then serve directly as ray directions and stay exact
    // far from the world's centre.
    Geom::Mat4 turn = Geom::Mat4::FromYawPitchRoll(yaw, pitch, 0.0f).Transposed();
    localFrustum.SetFromViewProjection(
        Geom::Mat4::Multiply(Geom::Mat4::Multiply(turn, Geom::Mat4::AxisChange), projection));
}

// Built from the angles again, because the stored view matrix is already inverted and its rows are
// not the camera's axes.
void MapView3D::GetViewAxes(Geom::Vec3& left, Geom::Vec3& up)
{
    Geom::Mat3 r = CameraRotation();
    left = r[1];
    up = r[2];
}

bool MapView3D::IsBoxVisible(const Geom::Box3& box) { return Geom::FrustumTouchesBox(frustum, box); }

// Blends between three near-plane corners: pixel (0, 0) gives the top left one and half the width
// and height gives the centre. The result is a unit direction in world axes, to be used with
// cameraPosition as the start.
Geom::Vec3 MapView3D::ScreenToRay(float x, float y) const
{
    const Geom::Vec3& tl = localFrustum.corners[0];
    const Geom::Vec3& tr = localFrustum.corners[1];
    const Geom::Vec3& bl = localFrustum.corners[3];
    float w = rect.width > 0 ? float(rect.width) : 1.0f;
    float h = rect.height > 0 ? float(rect.height) : 1.0f;
    Geom::Vec3 d = tl + (tr - tl) * (x / w) + (bl - tl) * (y / h);
    float length = d.Length();
    // A zero-length direction, as before the first camera update, is returned as it is instead of
    // being divided by zero.
    return length != 0.0f ? d * (1.0f / length) : d;
}

Geom::Vec2 MapView3D::WorldToScreen(const Geom::Vec3& p) const
{
    // Camera-relative: the camera is the origin, the segment runs to p.
    const Geom::Plane3& nearPlane = localFrustum.planes[0];
    const Geom::Vec3& tl = localFrustum.corners[0];
    const Geom::Vec3& tr = localFrustum.corners[1];
    const Geom::Vec3& bl = localFrustum.corners[3];
    Geom::Vec3 segment = p - cameraPosition;
    float denominator = Geom::Dot(nearPlane.n, segment);
    // Scales the segment so that it ends on the near plane. A segment parallel to the plane gets
    // kNoHit as its factor. For a point behind the camera t is negative and a position still comes
    // out, so the result does not tell whether p is in front.
    float t = denominator != 0.0f ? -nearPlane.d / denominator : kNoHit;
    Geom::Vec3 q = segment * t;
    Geom::Vec3 across = tr - tl, down = bl - tl;
    float acrossSquared = Geom::Dot(across, across), downSquared = Geom::Dot(down, down);
    // The fraction along the top edge is 0 at the left corner and 1 at the right. Points outside
    // the view give values below 0 or above 1, which are not clamped. This reverses ScreenToRay.
    float x = acrossSquared != 0.0f ? Geom::Dot(q - tl, across) / acrossSquared : 0.0f;
    float y = downSquared != 0.0f ? Geom::Dot(q - tl, down) / downSquared : 0.0f;
    return {x * float(rect.width), y * float(rect.height)};
}

// Takes yaw from x and pitch from y; z is ignored, as this camera has no roll. The matrices are
// not updated here, just a new render requested.
void MapView3D::SetCamera(const Geom::Vec3& position, const Geom::Vec3& angles)
{
    cameraPosition = position;
    yaw = angles.x;
    pitch = angles.y;
    RequestRender();
    Invalidate();
}

void MapView3D::LookAt(const Geom::Vec3& point)
{
    Geom::Vec3 angles = (point - cameraPosition).ToAngles();
    yaw = angles.x;
    pitch = angles.y;
    UpdateView();
}

// Writes the camera into the map's 3D camera record.
static void WriteCameraRecord(EdMap* map, const Geom::Vec3& position, float yaw, float pitch)
{
    // Keeps the camera in the map's settings, so the position survives in the map and not just in
    // this view.
    if (!map)
        return;
    map->settings.cameraPosition = position;
    map->settings.cameraAngles = {yaw, pitch, 0.0f};
}

// Input ------------------------------------------------------------------------------------------

void MapView3D::BeginMouseLook()
{
    if (GuiContext* gui = GetGuiContext())
        gui->showCursorHook(false);
    // Holding the capture is what marks mouse look as active: OnMouseDelta and OnUpdate return
    // early without it. Focus is needed as well, since OnKey takes movement keys with focus alone.
    SetCapture(true);
    SetFocus();
}

void MapView3D::EndMouseLook()
{
    ReleaseCapture();
    ClearFocus();
    // Without focus OnKey ignores the release of a movement key. A bit left set here would send
    // the camera moving by itself at the next mouse look.
    moveKeys = 0;
    if (GuiContext* gui = GetGuiContext())
        gui->showCursorHook(true);
}

void MapView3D::OnMouseButton(int32_t button, bool down)
{
    if (button == kLeftButton) {
        if (down)
            OnLeftPress();
        else
            OnLeftRelease();
        return;
    }
    // The right press cancels a running gesture, else toggles mouse look;
    // with exactly Control or exactly Alt held it picks instead.
    if (button != kRightButton || !down)
        return;
    // Cancelling comes first and uses up the press, so breaking off a drag does not also start
    // mouse look or a pick.
    if (CancelGesture())
        return;
    bool captured = HasCapture();
    uint32_t modifiers = GetModifierKeys();
    // Picking is limited to the uncaptured state because Control is a speed key during mouse look.
    // Otherwise a right press with Control held would pick instead of ending the look.
    if (!captured && (modifiers == kModifierControl || modifiers == kModifierAlt)) {
        ContextPick(modifiers);
        return;
    }
    if (captured)
        EndMouseLook();
    else
        BeginMouseLook();
}

// Only gathers the turn. The redraw is left to OnUpdate, so several mouse events between two
// updates cost one render.
void MapView3D::OnMouseDelta(float dx, float dy)
{
    if (!HasCapture())
        return;
    anglesChanged = true;
    // Positive yaw turns left, so moving the mouse to the right lowers it.
    yaw -= dx * kLookDegreesPerPixel;
    pitch -= dy * kLookDegreesPerPixel;
}

void MapView3D::OnUpdate(float seconds)
{
    MapView::OnUpdate(seconds);
    if (!HasCapture())
        return;
    // Scaling by the elapsed time makes the speed independent of the update rate. Shift doubles it
    // and Control multiplies it by 8, so both together give 16.
    float speed = seconds * kMoveSpeed;
    if (moveKeys & kMoveShift)
        speed *= 2.0f;
    if (moveKeys & kMoveControl)
        speed *= 8.0f;
    // Each held key counts as 1, so two opposite keys cancel out to 0.
    auto key = [this](int32_t bit) { return (moveKeys & bit) ? 1.0f : 0.0f; };
    Geom::Mat3 r = CameraRotation();
    Geom::Vec3 before = cameraPosition;
    // Row 1 points left, hence the subtraction for moving right. The three moves follow the
    // camera's own axes, so forward also climbs or sinks with the pitch.
    cameraPosition = cameraPosition - r[1] * ((key(kMoveRight) - key(kMoveLeft)) * speed);
    cameraPosition = cameraPosition + r[0] * ((key(kMoveForward) - key(kMoveBack)) * speed);
    cameraPosition = cameraPosition + r[2] * ((key(kMoveUp) - key(kMoveDown)) * speed);
    WriteCameraRecord(map.Get(), cameraPosition, yaw, pitch);
    // Holding still in mouse look costs no render. Turning alone is enough for one, which is why
    // the flag is tested beside the position.
    if (!anglesChanged && SamePosition(before, cameraPosition))
        return;
    anglesChanged = false;
    RequestRender();
    OnRedrawViews(false);
}

// Zero asks for the next update at once, which keeps movement smooth while a key is held and no
// other input arrives.
float MapView3D::NextUpdateDue() { return HasCapture() ? 0.0f : MapView::NextUpdateDue(); }

void MapView3D::OnMouseWheel(float notches)
{
    // While painting vertices, Control and the wheel resize the brush instead of moving the
    // camera.
    if (map && map->settings.editMode == EdMapSettings::ModeEditVertices && map->settings.vertexPaintEnabled &&
        (GetModifierKeys() & kModifierControl)) {
        // The change is relative to the current radius: one notch up multiplies it by 1.125, one
        // down by 0.875. From 64 that gives 72 or 56.
        map->settings.paintRadius *= notches * 0.125f + 1.0f;
        map->paintSettingsChanged();
        return;
    }
    Geom::Vec3 before = cameraPosition;
    // Moves one unit forward per notch, or back for negative notches. This works without mouse
    // look too, so the camera record and the redraw are handled here as well.
    cameraPosition = cameraPosition + CameraRotation()[0] * notches;
    if (SamePosition(before, cameraPosition))
        return;
    WriteCameraRecord(map.Get(), cameraPosition, yaw, pitch);
    RequestRender();
    OnRedrawViews(false);
}

// The moveKeys bit of a navigation key; 0 for any other key.
static int32_t MoveBitOf(int32_t key)
{
    switch (key) {
    case MapView3D::kKeyA:
        return MapView3D::kMoveLeft;
    case MapView3D::kKeyD:
        return MapView3D::kMoveRight;
    case MapView3D::kKeyW:
        return MapView3D::kMoveForward;
    case MapView3D::kKeyS:
        return MapView3D::kMoveBack;
    case MapView3D::kKeyPageUp:
        return MapView3D::kMoveUp;
    case MapView3D::kKeyPageDown:
        return MapView3D::kMoveDown;
    case MapView3D::kKeyShift:
        return MapView3D::kMoveShift;
    case MapView3D::kKeyControl:
        return MapView3D::kMoveControl;
    default:
        return 0;
    }
}

// Sets a property from its text form; false when the class lacks it.
static bool SetPropertyText(Core::Object* actor, const char* name, const char* text)
{
    PropertyInfo* property = actor->GetClass()->FindProperty(Name::FromCStr(name), true);
    if (!property)
        return false;
    return PropertyInfo::SetValueFromText(property, actor, text, int32_t(std::strlen(text)));
}

// A marker actor of the class at the camera, facing the camera's way.
static Core::Object* AddCameraActor(MapView3D& view, const char* className)
{
    // The result may be null, and the angles are set just when the object really is an actor.
    // Callers have to test it before use.
    Core::Object* actor = view.map->AddActor(Name::FromCStr(className), view.cameraPosition, true);
    if (actor && MapActors::IsActor(actor)) {
        Engine::Actor* a = static_cast<Engine::Actor*>(actor);
        a->angles.x = view.yaw;
        a->angles.y = view.pitch;
    }
    return actor;
}

// Without focus the one accepted key is B, which starts a box selection. With focus, Escape ends
// everything, movement keys set or clear their bits, and Enter and P place marker actors.
void MapView3D::OnKey(int32_t key, bool down)
{
    if (!HasFocus()) {
        // Needs a fresh press of B with no modifier, a map, and vertex editing. Other keys are
        // left alone while the view lacks focus.
        if (key != kKeyB || !down || GetModifierKeys() != 0 || !map ||
            map->settings.editMode != EdMapSettings::ModeEditVertices)
            return;
        int32_t x = 0, y = 0;
        // The mouse must be over this view, as its position becomes the first corner. Positions
        // run from 0 to one less than the size, so x equal to the width is outside.
        if (!GetLocalMousePos(&x, &y) || x < 0 || y < 0 || x >= rect.width || y >= rect.height)
            return;
        // Edits still waiting are applied first, so the selection works on the current state of
        // the map.
        map->FlushPendingEdits();
        boxSelectStartX = x;
        boxSelectStartY = y;
        boxSelectState = 1;
        SetCapture(false);
        Invalidate();
        return;
    }
    // Leaves mouse look and also drops a running box selection or face drag, so no gesture is left
    // half active.
    if (key == kKeyEscape) {
        ReleaseCapture();
        ClearFocus();
        boxSelectState = 0;
        faceDrag = false;
        moveKeys = 0;
        if (GuiContext* gui = GetGuiContext())
            gui->showCursorHook(true);
        OnRedrawViews(true);
        return;
    }
    // Tested before the check for a key press, because a release must get through to clear its
    // bit. Navigation also works without a map.
    if (int32_t bit = MoveBitOf(key)) {
        if (down)
            moveKeys |= bit;
        else
            moveKeys &= ~bit;
        return;
    }
    if (!down || !map || (key != kKeyEnter && key != kKeyP))
        return;
    if (key == kKeyEnter) {
        Core::Object* waypoint = AddCameraActor(*this, "Waypoint");
        Core::Object* info = map->FindMapInfo();
        if (waypoint && info && MapActors::IsActor(waypoint)) {
            // The editor data can be null. The waypoint is then left in place without a tag or
            // index.
            Engine::MapInfo::EditorVars* vars = static_cast<Engine::MapInfo*>(info)->editor.target;
            if (vars) {
                // New waypoints join the path named in the map's editor data, or my_path while
                // none is set there.
                Name tag = vars->waypointTag.IsNull() ? Name::FromCStr("my_path") : vars->waypointTag;
                static_cast<Engine::Actor*>(waypoint)->tag = tag;
                // Large enough for the longest 32-bit number: 11 characters with the sign, plus
                // the terminator.
                char text[16];
                std::snprintf(text, sizeof text, "%d", int(vars->waypointIndex));
                SetPropertyText(waypoint, "waypointIndex", text);
                // Raised after use, so presses in a row number the waypoints in sequence: one gets
                // 3, the next 4.
                vars->waypointIndex++;
            }
        }
    } else {
        Core::Object* point = AddCameraActor(*this, "PrecachePoint");
        if (Engine::Actor::EditorVars* vars = EditorVarsOf(point))
            vars->group = Name::FromCStr("precache_point");
    }
    OnRedrawViews(true);
}

// Overlay ----------------------------------------------------------------------------------------

int32_t MapView3D::CameraZone() const
{
    // The world tree is not read while a background job holds the map. The status line then shows
    // zone -1, the same as for a position without a leaf.
    if (!map || map->IsBusy())
        return -1;
    int32_t zone = -1;
    if (map->world.FindLeaf(cameraPosition, &zone) < 0)
        return -1;
    return zone;
}

String MapView3D::FormatStatusLine() const
{
    return String::Printf("%s origin=%0.2f %0.2f %0.2f yaw=%0.2f pitch=%0.2f [zone: %d]", GetMapViewName(viewType),
                          double(cameraPosition.x), double(cameraPosition.y), double(cameraPosition.z), double(yaw),
                          double(pitch), CameraZone());
}

// The base class draws the rendered image first, and the text and markers go over it. The depth
// test is switched off so that the image cannot hide them.
void MapView3D::Draw(CommandBuffer* cb)
{
    MapView::Draw(cb);
    cb->SetDepthTest(0);
    GuiContext* gui = GetGuiContext();
    if (!gui)
        return;
    Image::Rect screen = GetScreenRect();
    if (Font* font = gui->defaultFont) {
        // The text is placed in GUI coordinates, one unit in from the view's top left corner, and
        // so needs the GUI's projection instead of the camera's.
        font->SetTransform(gui->projection);
        font->SetColorRGBA8(kWhite);
        String status = FormatStatusLine();
        font->DrawText(cb, status.CStr(), Geom::Vec2{float(screen.x + 1), float(screen.y + 1)}, Geom::Vec2{1, 1});
    }
    // Text drawing may have changed the program, so the GUI's own is bound again before the
    // markers.
    gui->BindGuiProgram(cb);
    DrawEditMarkers(cb);
}
