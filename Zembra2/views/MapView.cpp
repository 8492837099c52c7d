// MapView: frame buffer life cycle, the blit, programs, picking, placement,
// closing new polygons, the selection box and the scene primitives.
#include "Zembra2/views/MapView.h"

#include "Gui/Menu.h"

#include "Core/Diag/Log.h"
#include "Core/IO/File.h"
#include "Core/Vfs/Vfs.h"
#include "Core/Reflect/ClassInfo.h"
#include "Geom/Vector.h"
#include "Image/Srgb.h"
#include "Gui/GuiContext.h"
#include "Render/CommandBuffer.h"
#include "Render/OpenGLWrapper.h"
#include "Render/RenderDevice.h"
#include "Render/RenderResources.h"
#include "Render/TextureFormat.h"
#include "editor/map/EdMap.h"
#include "editor/map/MapActors.h"
#include "engine/classes/EngineClasses.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace {

constexpr int32_t kDepthRenderBuffer24 = 5;
// The face argument of a plain 2D texture (0 to 5 name cube faces).
constexpr int32_t kPlainFace = -1;
// Must equal the size of EditorVertex, since the primitives below write whole records of this size
// into the command buffer's staging memory.
constexpr int32_t kSceneVertexSize = 60;

// Indexed by view type, with 0, 1 and 2 standing for x, y and z. The first two entries are the
// axes seen on screen, as in the names below, and the third is the remaining one; the perspective
// view has no fixed axes, hence -1.
const MapViewAxes kAxes[4] = {{-1, -1, -1}, {0, 1, 2}, {0, 2, 1}, {1, 2, 0}};
const char* const kViewNames[4] = {"Perspective (3D)", "Top (xy)", "Side (xz)", "Front (yz)"};

// The icon alpha at or above which a pick counts as a hit.
constexpr uint8_t kIconHitAlpha = 128;

} // namespace

Engine::Actor::EditorVars* EditorVarsOf(Core::Object* actor)
{
    // The check comes before the cast, which is valid for actors only. Callers must expect null
    // for other objects and for an actor without editor data.
    if (!MapActors::IsActor(actor))
        return nullptr;
    return static_cast<Engine::Actor*>(actor)->editor.Get();
}

uint16_t ActorKindOf(Core::Object* object)
{
    return MapActors::IsActor(object) ? static_cast<Engine::Actor*>(object)->GetKindBits() : 0;
}

namespace {

} // namespace

MapViewAxes GetMapViewAxes(int32_t viewType)
{
    // The cast turns a negative type into a huge number, so one comparison rejects both ends; a
    // bad type gets the perspective row.
    return uint32_t(viewType) < 4u ? kAxes[viewType] : kAxes[0];
}

int32_t GetMapViewIndex(int32_t viewType)
{
    // Types 2 and 3 trade places in this numbering, so it must not be used to index kAxes or
    // kViewNames.
    static const int32_t kIndexOfType[4] = {0, 1, 3, 2};
    return uint32_t(viewType) < 4u ? kIndexOfType[viewType] : -1;
}

const char* GetMapViewName(int32_t viewType) { return uint32_t(viewType) < 4u ? kViewNames[viewType] : ""; }

uint32_t SrgbToLinearColor(uint32_t srgb)
{
    uint32_t out = 0;
    for (int32_t k = 0; k < 3; k++) {
        // Each of the three low bytes goes through 0 to 1 and back with rounding, so a channel of
        // 128 becomes 55, while 0 and 255 stay as they are. The top byte, alpha, is already linear
        // and is copied unchanged.
        float linear = Image::SrgbToLinearValue(float((srgb >> (8 * k)) & 0xff) / 255.0f);
        out |= uint32_t(std::lround(linear * 255.0f)) << (8 * k);
    }
    return out | (srgb & 0xff000000u);
}

void WriteSceneVertex(uint8_t* out, const Geom::Vec3& position, uint32_t color)
{
    // Texture coordinates, tangent and normal stay zero, so these vertices suit programs that need
    // just position and color.
    std::memset(out, 0, kSceneVertexSize);
    std::memcpy(out, &position.x, 4);
    std::memcpy(out + 4, &position.y, 4);
    std::memcpy(out + 8, &position.z, 4);
    std::memcpy(out + 12, &color, 4);
}

MapView::MapView(Engine::MaterialCache* materials, Engine::ModelCache* models)
    : Widget(nullptr), viewType(0), materialCache(materials), modelCache(models), commandBuffer(nullptr),
      defaultIconName(Name::FromCStr("Actor")), contextPoint{0, 0, 0}, contextNormal{0, 0, 0}, rebuildCountdown(0.0f),
      doubleResolution(false), renderRequested(false)
{
}

MapView::~MapView()
{
    ReleaseContextMenus();
    colorTexture = nullptr;
    depthBuffer = nullptr;
    frameBuffer = nullptr;
    blendProgram = nullptr;
    colorProgram = nullptr;
    texProgram = nullptr;
    texAlphaTestProgram = nullptr;
    OnRedrawViews.Reset();
    OnActorsChanged.Reset();
    map = nullptr;
}

void MapView::SetMap(EdMap* newMap) { map = newMap; }

CommandBuffer* MapView::GuiCommandBuffer() const
{
    GuiContext* gui = GetGuiContext();
    return gui ? gui->commandBuffer : nullptr;
}

RenderDevice* MapView::GuiDevice() const
{
    CommandBuffer* cb = GuiCommandBuffer();
    return cb ? cb->device : nullptr;
}


// A shader file's text without its version line: the context's adaptation
// gives the version the context needs. Empty when the file cannot be read.
static String ReadShaderText(const char* path)
{
    RefPtr<VfsFile> file = new VfsFile();
    Array<uint8_t> bytes;
    bool read = file->Open(String::StringFromCStr(path), kFileRead, kShareAll) && file->ReadAll(bytes, 1, INT32_MAX);
    file->Close();
    if (!read)
        return String();
    const char* text = reinterpret_cast<const char*>(bytes.Data());
    int32_t start = 0;
    // For "#version 330\n" the loop stops with start at 13, just past the newline. A version line
    // that is not at the very start of the file is left in, and a file holding nothing but that
    // line gives empty text.
    if (bytes.Count() >= 8 && std::memcmp(text, "#version", 8) == 0)
        while (start < bytes.Count() && text[start++] != '\n') {
        }
    return String::StringFromChars(text + start, bytes.Count() - start);
}

bool BuildProgramFromFiles(RenderProgram* program, RenderDevice* device, const char* vertexPath,
                           const char* fragmentPath)
{
    String vertex = OpenGLWrapper::AdaptVertexShader(ReadShaderText(vertexPath));
    String fragment = OpenGLWrapper::AdaptFragmentShader(ReadShaderText(fragmentPath));
    // A shader whose adapted text is empty is never handed to the build; both kinds of failure end
    // in the same warning and a false result.
    if (vertex.Length() == 0 || fragment.Length() == 0 ||
        !RenderProgram::Build(program, device, vertex.CStr(), fragment.CStr())) {
        Log::Printf("warning: MapView: cannot build the program of %s and %s\n", vertexPath, fragmentPath);
        return false;
    }
    return true;
}

RefPtr<RenderProgram> LoadProgram(RenderDevice* device, const char* vertexPath, const char* fragmentPath)
{
    // The reference is dropped when the build fails, so a program member is either usable or null,
    // and the drawing code needs no other test.
    RefPtr<RenderProgram> program(device->CreateProgram());
    if (!program || !BuildProgramFromFiles(program.Get(), device, vertexPath, fragmentPath))
        return RefPtr<RenderProgram>();
    return program;
}

void MapView::LoadPrograms(RenderDevice* device)
{
    if (!device)
        return;
    // The programs load independently: one that fails leaves just its own member null. Draw,
    // UseColorProgram and UseTexProgram then fall back on the GUI's programs.
    blendProgram = LoadProgram(device, "shaders/Editor/blend_srgb.vert", "shaders/Editor/blend_srgb.frag");
    colorProgram = LoadProgram(device, "shaders/Editor/linear.vert", "shaders/Editor/color.frag");
    texProgram = LoadProgram(device, "shaders/Editor/linear.vert", "shaders/Editor/tex.frag");
    texAlphaTestProgram = LoadProgram(device, "shaders/Editor/linear.vert", "shaders/Editor/tex_alphatest.frag");
}

// Frame buffer -------------------------------------------------------------------------------

void MapView::SetSize(int32_t w, int32_t h)
{
    // Compared before Widget::SetSize, which is expected to replace the old size in rect.
    bool changed = w != rect.width || h != rect.height;
    Widget::SetSize(w, h);
    if (!GuiDevice())
        return;
    // The first size builds the frame buffer at once, so the view has something to show. Later
    // changes start a countdown that further changes do not restart: during a long drag the
    // rebuild comes kRebuildDelay after the first change and uses the size rect has by then.
    if (!frameBuffer)
        RebuildFramebuffer();
    else if (changed && rebuildCountdown <= 0.0f)
        rebuildCountdown = kRebuildDelay;
}

void MapView::OnUpdate(float seconds)
{
    if (rebuildCountdown <= 0.0f)
        return;
    rebuildCountdown -= seconds;
    if (rebuildCountdown <= 0.0f)
        RebuildFramebuffer();
}

// Reports the time left on the countdown so that the rebuild happens on time even when nothing
// else asks for an update.
float MapView::NextUpdateDue() { return rebuildCountdown > 0.0f ? rebuildCountdown : kNoUpdateDue; }

void MapView::RebuildFramebuffer()
{
    RenderDevice* device = GuiDevice();
    if (!device)
        return;
    // At double resolution a 400 by 300 view renders into 800 by 600 texels, four for each screen
    // pixel, and the blit in Draw scales them down.
    int32_t scale = doubleResolution ? 2 : 1;
    int32_t w = rect.width * scale, h = rect.height * scale;
    frameBuffer = RefPtr<RenderFrameBuffer>(device->CreateFrameBuffer());
    depthBuffer = RefPtr<RenderBuffer>(device->CreateRenderBuffer(kDepthRenderBuffer24, w, h));
    // The device refuses sides outside 1-16384: the view then draws nothing
    // until a later rebuild succeeds.
    colorTexture = RefPtr<RenderTexture>(device->CreateTexture(kTexture2D, w, h, kFormatRgba16f, 1));
    if (colorTexture) {
        int32_t minify = doubleResolution ? 1 : 0;
        device->SetTextureFilter(doubleResolution, minify);
        device->SetTextureWrap(true, true);
        device->SetTextureData(0, Image::Bitmap(), kPlainFace);
    }
    // Attachments go to the bound frame buffer, so it is bound first and released afterwards. An
    // incomplete one is only logged.
    device->BindFrameBuffer(frameBuffer.Get());
    device->AttachTexture(kAttachColor0, colorTexture.Get(), 0, kPlainFace);
    device->AttachRenderBuffer(depthBuffer.Get());
    if (!device->CheckFrameBuffer())
        Log::Printf("MapView::RebuildFramebuffer => incomplete framebuffer!\n");
    device->BindFrameBuffer(nullptr);
    // The new texture holds no picture of the scene yet, so a render is requested as well as a
    // repaint of the widget.
    UpdateView();
    RequestRender();
    Invalidate();
}

void MapView::Draw(CommandBuffer* cb)
{
    if (!colorTexture)
        return;
    GuiContext* gui = GetGuiContext();
    // The projection is refreshed for every draw, since the view's programs keep their own copy of
    // it. This leaves one of those programs bound, so the right one is chosen next: the GUI's
    // textured program first, replaced by the blend program if that loaded.
    BindPrograms(cb);
    UseGuiTexturedProgram(gui, cb);
    if (blendProgram)
        cb->SetProgram(blendProgram.Get());
    cb->SetBlendMode(0);
    cb->SetTexture(kTexture2D, 0, colorTexture.Get());
    Image::Rect screen = GetScreenRect();
    // The frame buffer's rows run bottom-up.
    cb->DrawQuad(screen.x, screen.y, screen.width, screen.height, 0xffffffffu, Geom::Vec2{0.0f, 1.0f},
                 Geom::Vec2{1.0f, 0.0f});
    // Puts back the blend mode and the program for the widgets that draw after this one on the
    // same command buffer.
    cb->SetBlendMode(1);
    UseGuiTexturedProgram(gui, cb);
}

// Programs -----------------------------------------------------------------------------------

static Geom::Mat4 GuiProjection(const MapView& view)
{
    GuiContext* gui = view.GetGuiContext();
    return gui ? gui->projection : Geom::Mat4::Identity;
}

void MapView::BindPrograms(CommandBuffer* cb)
{
    Geom::Mat4 projection = GuiProjection(*this);
    for (RenderProgram* program : {blendProgram.Get(), texProgram.Get(), texAlphaTestProgram.Get(), colorProgram.Get()}) {
        if (!program)
            continue;
        // Uniforms go to the bound program, so each must be bound before its values are set. The
        // last loaded one stays bound, and callers have to select their own afterwards.
        cb->SetProgram(program);
        cb->SetUniformInt("tex", 0);
        cb->SetUniformMat4("proj", projection);
    }
}

// Binds the GUI's program on cb with the GUI projection ("tex" = 0 for the
// textured ones).
static void BindGuiOwnProgram(GuiContext* gui, CommandBuffer* cb, RenderProgram* program, bool textured)
{
    if (!gui || !program)
        return;
    cb->SetProgram(program);
    cb->SetUniformMat4("proj", gui->projection);
    if (textured)
        cb->SetUniformInt("tex", 0);
}

// Binds the view's own program, or the GUI's stand-in with its uniforms.
static void UseViewProgram(MapView& view, CommandBuffer* cb, RenderProgram* own, bool textured)
{
    GuiContext* gui = view.GetGuiContext();
    if (!cb)
        cb = view.GuiCommandBuffer();
    if (!cb)
        return;
    if (own)
        cb->SetProgram(own);
    else if (gui)
        BindGuiOwnProgram(gui, cb, textured ? gui->texturedProgram.Get() : gui->colorProgram.Get(), textured);
}

void MapView::UseColorProgram(CommandBuffer* cb) { UseViewProgram(*this, cb, colorProgram.Get(), false); }

void MapView::UseTexProgram(CommandBuffer* cb) { UseViewProgram(*this, cb, texProgram.Get(), true); }

void MapView::UseGuiTexturedProgram(GuiContext* gui, CommandBuffer* cb)
{
    if (!gui)
        return;
    if (!cb)
        cb = gui->commandBuffer;
    if (cb)
        BindGuiOwnProgram(gui, cb, gui->texturedProgram.Get(), true);
}

// Picking and placement --------------------------------------------------------------------

float MapView::PickActor(const Geom::Ray3& ray, Core::Object*& actor)
{
    // Cleared first, so the caller gets null together with kNoHit when there is no map or nothing
    // is hit.
    actor = nullptr;
    float best = kNoHit;
    if (!map || !map->mapContainer)
        return best;
    Geom::Vec3 left, up;
    GetViewAxes(left, up);
    for (const ObjectPtr<Core::Object>& child : map->mapContainer->children) {
        Core::Object* candidate = child.Get();
        // Hidden actors and brushes cannot be picked here, nor can children of the container that
        // are not actors.
        if (!MapActors::IsActor(candidate) || (MapActors::GetEditorFlags(candidate) & MapActors::kEditorHidden) ||
            (ActorKindOf(candidate) & kKindBrush))
            continue;
        float d = RayTestActor(ray, left, up, candidate);
        // Strictly nearer only: the first of equally near actors wins.
        if (d < best) {
            best = d;
            actor = candidate;
        }
    }
    return best;
}

float MapView::RayTestActor(const Geom::Ray3& ray, const Geom::Vec3& left, const Geom::Vec3& up, Core::Object* actor)
{
    // The model's distance is the result whenever the icon is missed, transparent at that spot or
    // absent, and it competes with the icon otherwise.
    float m = RayHitActorModel(ray, actor);
    Engine::Actor::EditorVars* vars = EditorVarsOf(actor);
    if (!vars)
        return m;
    Geom::Vec3 centre = static_cast<Engine::Actor*>(actor)->origin;
    // The icon is a square facing the view with sides of half the scale: at scale 1 its corners
    // lie 0.25 from the centre along left and up.
    float s = 0.25f * vars->scale;
    Geom::Vec3 l = left * s, u = up * s;
    float bu = 0.0f, bv = 0.0f;
    // The square is tested as two triangles. This one starts at the upper left corner, so bu runs
    // to the right and bv downwards, which is already the icon's own coordinate system.
    float d = ray.IntersectTriangle(centre + l + u, centre - l + u, centre + l - u, bu, bv, 0.0f);
    if (d < 0.0f || d >= kNoHit) {
        d = ray.IntersectTriangle(centre - l - u, centre + l - u, centre - l + u, bu, bv, 0.0f);
        if (d < 0.0f || d >= kNoHit)
            return m;
        // The second triangle starts at the opposite corner, so its weights run the other way. A
        // hit at 0.2, 0.3 becomes 0.8, 0.7 measured from the upper left.
        bu = 1.0f - bu;
        bv = 1.0f - bv;
    }
    GuiContext* gui = GetGuiContext();
    Name icon = vars->icon.IsNull() ? defaultIconName : vars->icon;
    // Clicks pass through the transparent parts of an icon to whatever lies behind. Without a GUI
    // context the alpha counts as 0, and only the model can be hit.
    uint8_t alpha = gui ? gui->GetIconAlpha(icon.ToString(), bu, bv) : 0;
    if (alpha < kIconHitAlpha)
        d = kNoHit;
    return d < m ? d : m;
}

float SnapCoordinate(float c, float grid)
{
    // A damaged map's grid (zero, negative, NaN) leaves coordinates alone.
    if (!(grid > 0.0f) || !std::isfinite(grid))
        return c;
    // Rounds to the nearest multiple, with exact halves going up: on a grid of 0.5, 1.3 becomes
    // 1.5, 0.25 becomes 0.5 and -0.25 becomes 0.
    return std::floor(c / grid + 0.5f) * grid;
}

// How far an actor of the class is lifted off the surface it is placed on.
static float LiftOf(Name className)
{
    float lift = 0.25f;
    ClassInfo* info = ClassRegistry::FindClass(className);
    if (!info)
        return lift;
    // The class's default object supplies the measurements, so the lift is known before the actor
    // exists.
    Core::Object* instance = info->GetDefaultObject();
    if (!instance || !MapActors::IsActor(instance))
        return lift;
    // A physics actor uses its full collision height, or 0 without a collision shape; other actors
    // use half of a positive editor height, so 2 gives 1.01. The extra 0.01 keeps the actor just
    // clear of the surface, and 0.25 serves when nothing better is known.
    if (ActorKindOf(instance) & MapView::kKindPhysics) {
        const Engine::PhysActor* phys = static_cast<Engine::PhysActor*>(instance);
        return (phys->collision ? phys->collision->height : 0.0f) + 0.01f;
    }
    {
        Engine::Actor::EditorVars* vars = EditorVarsOf(instance);
        if (vars && vars->height > 0.0f)
            return 0.5f * vars->height + 0.01f;
    }
    return lift;
}

Core::Object* MapView::AddActorAtContextPoint(Name className, bool keepOnSurface, const Geom::Vec3& offset)
{
    if (!map)
        return nullptr;
    Geom::Vec3 p = contextPoint + offset;
    if (keepOnSurface) {
        // The lift comes before the snap, so the result lies on the grid and not exactly at the
        // lift distance. On a floor at z = 0 with a grid of 0.5, a lift of 0.25 ends at z = 0.5.
        p = p + contextNormal * LiftOf(className);
        p = {SnapCoordinate(p.x, map->gridSize), SnapCoordinate(p.y, map->gridSize), SnapCoordinate(p.z, map->gridSize)};
    }
    Core::Object* actor = map->AddActor(className, p, true);
    if (!actor)
        return nullptr;
    // Said in the log: from a 2D view the depth is the map's cursor point,
    // so a designer sees why an actor landed where it did.
    Log::Printf("placed %s at %0.2f %0.2f %0.2f", className.ToString().CStr(), p.x, p.y, p.z);
    // A zero normal, the value set by the constructor, means there is no surface to face, and the
    // decal then keeps its default direction.
    bool normalSet = contextNormal.x != 0.0f || contextNormal.y != 0.0f || contextNormal.z != 0.0f;
    // The normal points away from the surface, so its negative makes the decal face into it.
    if (normalSet && className == Name::FromCStr("Decal"))
        MapActors::SetVec3(actor, "decalDirection", contextNormal * -1.0f);
    map->NotifySelectionChanged();
    OnRedrawViews(true);
    return actor;
}

void MapView::FinishPoly(bool shallow)
{
    if (!map)
        return;
    Array<Geom::Vec3>& points = map->faceBuildPoints;
    // Taken before the reversal below, which would make the last placed point the first.
    if (points.Count() > 0)
        map->settings.cursorPoint = points[points.Count() - 1];
    // Reversing the points, A B C D into D C B A, flips the winding and so the side the polygon
    // faces. The middle point of an odd count stays where it is.
    if (viewType == int32_t(MapViewType::Front))
        for (int32_t i = 0, j = points.Count() - 1; i < j; i++, j--) {
            Geom::Vec3 t = points[i];
            points[i] = points[j];
            points[j] = t;
        }
    EdPoly poly;
    poly.Build(points.Count(), points.Data(), EdPoly::kPlaneEpsilon);
    if (map->settings.newPolysStructural)
        poly.flags |= EdPoly::Structural;
    poly.materialIndex = map->FindOrAddMaterial(map->currentMaterial);
    // The outline is used up even when it gives no polygon, so the next one starts empty.
    points.Resize(0);
    if (poly.verts.Count() < 3)
        return;
    // The edits up to EndNestedGroup belong to one group; an early return added between the two
    // calls would leave it open.
    map->BeginNestedGroup(String::StringFromCStr("Add poly"));
    map->AddPoly(0, poly, false);
    map->ClearPolySelection();
    // The polygon was just added to brush 0, so it is taken as the last one there.
    map->SelectPoly(0, map->Brush(0).polys.Count() - 1, false);
    map->settings.SetEditMode(EdMapSettings::ModeEditFaces);
    if (map->settings.brushMode) {
        float depth = map->settings.brushDepth;
        // Extrude gets its depth from the settings, so a shallow brush borrows them for one call:
        // a depth of 4 becomes 1 and is put back to 4 below.
        if (shallow)
            map->settings.brushDepth = depth * 0.25f;
        map->Extrude(true);
        map->settings.brushDepth = depth;
    }
    map->EndNestedGroup();
}

Geom::Box3 MapView::GetSelectionBox() const
{
    if (!map)
        return Geom::Box3();
    int32_t mode = map->settings.editMode;
    // Outside the edge and vertex modes the map's own bounds serve. In those two modes just the
    // marked vertices count, and the box stays as constructed when none is marked.
    if (mode != EdMapSettings::ModeEditEdges && mode != EdMapSettings::ModeEditVertices)
        return map->GetSelectionBounds();
    Geom::Box3 box;
    for (const PolyKey& key : map->SelectionKeys()) {
        // A selection key may name a polygon that is no longer there, so it is checked before it
        // is used as an index.
        if (!map->IsValidPoly(key.first, key.second))
            continue;
        for (const EdPolyVertex& v : map->Brush(key.first).polys[key.second].verts)
            if (v.flags & EdPolyVertex::VertexSelected)
                box.AddPoint(v.pos);
    }
    return box;
}

void MapView::CollectSelectedVertices(Array<EdPolyVertex>& out) const
{
    // Emptied first, so the caller never sees old vertices when there is no map or the edit mode
    // is another one.
    out.Resize(0);
    if (!map)
        return;
    int32_t mode = map->settings.editMode;
    if (mode != EdMapSettings::ModeEditEdges && mode != EdMapSettings::ModeEditVertices)
        return;
    for (const PolyKey& key : map->SelectionKeys()) {
        if (!map->IsValidPoly(key.first, key.second))
            continue;
        const EdPoly& poly = map->Brush(key.first).polys[key.second];
        if (poly.flags & EdPoly::CsgLinked)
            continue;
        // Vertices of a selected polygon are copied whether or not they carry VertexSelected; the
        // flag travels with each copy.
        for (const EdPolyVertex& v : poly.verts)
            out.Add(v);
    }
}

// Primitives ---------------------------------------------------------------------------------

void MapView::DrawLine(CommandBuffer* cb, const Geom::Vec3& from, const Geom::Vec3& to, uint32_t color)
{
    uint8_t* out = cb->BeginPrimitives(kCmdLines, 2, kSceneVertexSize);
    // Without room in the staging memory the line is silently left out.
    if (!out)
        return;
    WriteSceneVertex(out, from, color);
    WriteSceneVertex(out + kSceneVertexSize, to, color);
}

void MapView::DrawCone(CommandBuffer* cb, const Geom::Vec3& base, const Geom::Vec3& axis, float radius, uint32_t color)
{
    Geom::Vec3 n = axis;
    float length = n.Length();
    // A zero axis stays zero, which avoids dividing by zero; the cone then collapses into the base
    // point.
    if (length != 0.0f)
        n = n * (1.0f / length);
    float ax = std::fabs(axis.x), ay = std::fabs(axis.y), az = std::fabs(axis.z);
    // Picks the axis direction's largest component and builds the helper from the next one, so the
    // two can never be parallel and the cross product does not vanish. For the axis (0, 0, 2) the
    // helper is x, which gives e1 = (0, -1, 0) and e2 = (1, 0, 0).
    int32_t m = (ax >= ay && ax >= az) ? 0 : (ay >= ax && ay >= az) ? 1 : 2;
    Geom::Vec3 h{0, 0, 0};
    (&h.x)[(m + 1) % 3] = 1.0f;
    Geom::Vec3 e1 = Geom::Cross(h, n);
    float e1Length = e1.Length();
    if (e1Length != 0.0f)
        e1 = e1 * (1.0f / e1Length);
    Geom::Vec3 e2 = Geom::Cross(n, e1);
    Geom::Vec3 rim[17];
    for (int32_t k = 0; k < 17; k++) {
        // Sixteen steps of 22.5 degrees make the full circle; the 17th point repeats the first so
        // that rim[k + 1] exists for the last side.
        float w = float(k) * 22.5f * float(M_PI / 180.0);
        rim[k] = base + e1 * (radius * std::sin(w)) + e2 * (radius * std::cos(w));
    }
    // The base is a fan around its first rim point, with no centre vertex.
    if (uint8_t* out = cb->BeginPrimitives(kCmdTriangleFan, 17, kSceneVertexSize))
        for (int32_t k = 0; k < 17; k++)
            WriteSceneVertex(out + k * kSceneVertexSize, rim[k], color);
    Geom::Vec3 tip = base + axis;
    // One triangle for each of the 16 sides, hence 48 vertices. Base and sides are staged
    // separately, so one can be missing if room runs out.
    if (uint8_t* out = cb->BeginPrimitives(kCmdTriangles, 48, kSceneVertexSize))
        for (int32_t k = 0; k < 16; k++) {
            WriteSceneVertex(out + (3 * k) * kSceneVertexSize, rim[k], color);
            WriteSceneVertex(out + (3 * k + 1) * kSceneVertexSize, rim[k + 1], color);
            WriteSceneVertex(out + (3 * k + 2) * kSceneVertexSize, tip, color);
        }
}

void MapView::DrawArrow(CommandBuffer* cb, const Geom::Vec3& from, const Geom::Vec3& to, uint32_t color,
                        bool noDepthTest)
{
    UseColorProgram(cb);
    // The depth setting is not put back, so code drawing after the arrow has to set its own.
    cb->SetDepthTest(noDepthTest ? 0 : 1);
    DrawLine(cb, from, to, color);
    Geom::Vec3 shaft = to - from;
    // The head is the last eighth of the arrow and its radius a twentieth of the whole length: an
    // arrow of length 8 has a head 1 long and 0.4 in radius, with its tip exactly at the end
    // point.
    Geom::Vec3 head = shaft * 0.125f;
    DrawCone(cb, to - head, head, 0.05f * shaft.Length(), color);
}

void MapView::DrawAxisArrows(CommandBuffer* cb, const Geom::Vec3& origin, float length, uint32_t axisMask,
                             uint32_t highlightMask)
{
    // Red is the lowest byte, so these are red for x, green for y and blue for z; a highlighted
    // axis turns yellow.
    const uint32_t colors[3] = {0xff0000ffu, 0xff00ff00u, 0xffff0000u};
    for (int32_t axis = 0; axis < 3; axis++) {
        // Bit 0 stands for x, bit 1 for y and bit 2 for z, in both masks: an axisMask of 5 draws x
        // and z. Highlighting an axis that is not in axisMask has no effect.
        uint32_t bit = 1u << axis;
        if (!(axisMask & bit))
            continue;
        Geom::Vec3 to = origin;
        (&to.x)[axis] += length;
        DrawArrow(cb, origin, to, (highlightMask & bit) ? 0xff00ffffu : colors[axis], true);
    }
}
