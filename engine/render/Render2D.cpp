// The 2D canvas's state, geometry, clip, material binding and render targets.
#include "engine/render/Render2D.h"

#include "Core/Diag/Log.h"
#include "Core/Vfs/Vfs.h"
#include "Image/Bitmap.h"
#include "Image/Font.h"
#include "Image/PngRead.h"
#include "Render/CommandBuffer.h"
#include "Render/Font.h"
#include "Render/TextureFormat.h"
#include "engine/classes/EngineClasses.h"
#include "engine/resources/Material.h"
#include "engine/resources/MaterialCache.h"
#include "engine/render/RenderState.h"

#include <cmath>
#include <cstring>

namespace {

// Turns canvas calls into command-buffer work. Setters for colour, scale and the like only store
// into the current state slot; a draw call then applies the material, builds a transform from that
// state and writes vertices already placed on the canvas. A dirty flag joins the two: changing the
// material or its textures, or drawing text with the font's own program, sets it, and the next
// ApplyMaterial rebinds and clears it. Render2DResources owns the loaded fonts, custom textures
// and unpooled targets, while the canvas holds plain pointers to them. Binding a target also
// replaces the canvas resolution that later sizes are computed from.
constexpr float kDegreesToRadians = 3.14159265358979323846f / 180.0f;

CommandBufferBase* Commands(Engine::Render2D& canvas)
{
    return static_cast<CommandBufferBase*>(canvas.commandBuffer);
}

uint32_t PackChannel(float c)
{
    // Written as a negated test so that NaN also ends as 0.
    if (!(c > 0.0f))
        return 0;
    if (c > 1.0f)
        c = 1.0f;
    // Rounds to the nearest step: 0.5 gives 127.5 and becomes 128.
    return uint32_t(std::lround(c * 255.0f));
}

int32_t Nearest(float v)
{
    return int32_t(std::lround(v));
}

// One side of a canvas target: clamped before the conversion, so a huge,
// negative or NaN scale cannot ask the device for any size.
uint32_t TargetSide(float scale, float resolution)
{
    float side = scale * resolution;
    // The negated test also catches NaN, so the smallest side is 1. In range the result is cut,
    // not rounded: 0.3 of 1001 is 300.3 and gives 300.
    if (!(side >= 1.0f))
        return 1;
    if (side >= float(kCanvasTargetMaxSize))
        return kCanvasTargetMaxSize;
    return uint32_t(side);
}

void WriteVertex(uint8_t* at, const Geom::Vec2& p, uint32_t colour, const Geom::Vec2& uv, const uint16_t uv2[2])
{
    CompactVertex v = { p.x, p.y, 1.0f, colour, uv.x, uv.y, uv2[0], uv2[1] };
    // A byte copy works at whatever alignment the vertex memory has.
    std::memcpy(at, &v, sizeof v);
}

int32_t FindOwned(const Render2DResources& resources, const RenderTargetCacheValue* target)
{
    for (int32_t i = 0; i < resources.ownedTargets.count; i++)
        if (resources.ownedTargets[i] == target)
            return i;
    return -1;
}

// Callers test a target here before they read its fields: one that is neither in ownedTargets nor
// in the render state's pool is ignored.
bool IsKnownTarget(const Render2DResources& resources, const RenderTargetCacheValue* target)
{
    return target && (FindOwned(resources, target) >= 0 ||
                      (resources.renderState && resources.renderState->IsPooledRenderTarget(target)));
}

} // namespace

Render2DResources::~Render2DResources()
{
    for (RenderTargetCacheValue* target : ownedTargets)
        RenderTargetCacheValue::Free(target);
    // The renderers go before the glyph sources they read.
    Array<Image::Font*> sources;
    // The source pointers live in the font entries, so they are collected before Clear destroys
    // those entries.
    for (int32_t i = 0; i < fonts.Count(); i++)
        sources.Add(fonts.ValueAt(i).source);
    fonts.Clear();
    for (Image::Font* source : sources)
        delete source;
}

namespace {

// A null currentFont falls back to the default font, so the result is null only when both are.
Font* CurrentFont(Engine::Render2D& canvas)
{
    return static_cast<Font*>(canvas.currentFont ? canvas.currentFont : canvas.defaultFont);
}

// The per-call font settings text drawing and measuring change.
struct SavedFontSettings {
    Font* font;
    float scale;
    bool colorCodes;
    uint32_t color;
    Geom::Mat4 transform;
    bool keepState;

    SavedFontSettings(Font* f, const Engine::Render2D& canvas)
        : font(f), scale(f->GetScale()), colorCodes(f->GetColorCodesEnabled()), color(f->GetColorRGBA8()),
          transform(f->transform), keepState(f->GetKeepState())
    {
        // A canvas with unitScaleText draws and measures at font scale 1; otherwise the font's own
        // scale stays in force.
        if (canvas.unitScaleText)
            f->SetScale(1.0f);
        f->EnableColorCodes(true);
        f->SetTransform(canvas.projection);
    }
    ~SavedFontSettings()
    {
        font->SetScale(scale);
        font->EnableColorCodes(colorCodes);
        font->SetColorRGBA8(color);
        font->SetTransform(transform);
        font->SetKeepState(keepState);
    }
};

// Loads the shared distance-field program once and keeps it in the resources. A failure is not
// remembered, so the next font that needs the program tries again.
bool EnsureSdfProgram(Render2DResources& resources, RenderDevice* device)
{
    if (resources.sdfProgram)
        return true;
    if (!device)
        return false;
    RefPtr<RenderProgram> program(device->CreateProgram());
    if (!program || !RenderProgram::LoadFromFiles(program.Get(), device, String::StringFromCStr("shaders/UI/Font.vert"),
                                                  String::StringFromCStr("shaders/UI/FontSdf.frag")))
        return false;
    resources.sdfProgram = program;
    return true;
}

} // namespace

namespace Render2DOps {

// The x channel goes into the lowest byte and w into the highest: (1, 0.5, 0, 1) packs to
// 0xff0080ff.
uint32_t PackColour(const Geom::Vec4& c)
{
    return PackChannel(c.x) | PackChannel(c.y) << 8 | PackChannel(c.z) << 16 | PackChannel(c.w) << 24;
}

// Returns a reference into the canvas, so writes through it take effect directly. An index out of
// range selects slot 0.
Engine::Render2DState& State(Engine::Render2D& canvas)
{
    int32_t index = canvas.stateIndex;
    if (index < 0 || index >= Engine::Render2D::kStateCount)
        index = 0;
    return canvas.states[index];
}

void SetMaterial(Engine::Render2D& canvas, const String& name)
{
    State(canvas).material = name;
    canvas.materialDirty = 1;
    // A custom texture would otherwise still cover unit 0 of the new material, so SetCustomTexture
    // has to come after SetMaterial.
    canvas.customTexture = nullptr;
}

void SetScale(Engine::Render2D& canvas, const Geom::Vec2& scale)
{
    State(canvas).scale = scale;
}

void SetAlign(Engine::Render2D& canvas, const Geom::Vec2& align)
{
    State(canvas).align = align;
}

void SetRotation(Engine::Render2D& canvas, float degrees)
{
    State(canvas).rotation = degrees;
}

void SetSkew(Engine::Render2D& canvas, float skew)
{
    State(canvas).skew = skew;
}

void ResetTransform(Engine::Render2D& canvas)
{
    Engine::Render2DState& state = State(canvas);
    state.align = { 0, 0 };
    state.rotation = 0;
    state.scale = { 1, 1 };
}

void SetColour(Engine::Render2D& canvas, const Geom::Vec4& colour)
{
    State(canvas).color = colour;
}

void SetShaderParam(Engine::Render2D& canvas, const Geom::Vec4& value)
{
    State(canvas).shader_param = value;
}

void SetUV2(Engine::Render2D& canvas, const Geom::Vec2& uv2)
{
    // Packed once here; the draw calls copy the two words unchanged into each vertex they write
    // from the state.
    PackedUnorm16x2 packed = PackUnorm16x2(uv2);
    State(canvas).uv2[0] = packed.x;
    State(canvas).uv2[1] = packed.y;
}

void SetBlend(Engine::Render2D& canvas, uint8_t blend)
{
    State(canvas).blend = blend;
}

// row0 and row1 are the canvas vectors along the full width and height of the shape, and origin is
// where its corner (0, 0) lands. The state's rotation and the call's angle add up, in degrees.
Render2DTransform BuildTransform(const Engine::Render2DState& state, const Geom::Vec2& position,
                                 const Geom::Vec2& size, float angle)
{
    float radians = (state.rotation + angle) * kDegreesToRadians;
    float c = std::cos(radians), s = std::sin(radians);
    Render2DTransform t;
    t.row0 = Geom::Vec2{ c, s } * (state.scale.x * size.x);
    t.row1 = Geom::Vec2{ -s, c } * (state.scale.y * size.y);
    // Skew slides the far edge along the width axis in parts of the width: with row0 = (40, 0),
    // row1 = (0, 20) and skew 0.5, row1 becomes (20, 20). It comes before the origin is computed,
    // so alignment takes the slant into account.
    t.row1 = t.row1 + t.row0 * state.skew;
    t.origin = position;
    // Alignment is a fraction of the finished axes, so the aligned point stays at position under
    // rotation and scale. Size 40 by 20 at (100, 50) with align (0.5, 0.5) and no rotation or skew
    // gives the origin (80, 40).
    if (state.align.x != 0 || state.align.y != 0)
        t.origin = position - t.row0 * state.align.x - t.row1 * state.align.y;
    return t;
}

// Program, blend mode and material textures are bound only while the dirty flag is set; the custom
// texture and the uniforms are sent on each call, because their setters do not mark the material
// dirty.
void ApplyMaterial(Engine::Render2D& canvas, Render2DResources& resources)
{
    CommandBufferBase* commands = Commands(canvas);
    if (!commands)
        return;
    Engine::Render2DState& state = State(canvas);
    if (canvas.materialDirty) {
        canvas.materialDirty = 0;
        Engine::MaterialCache* cache = resources.renderState ? &resources.renderState->materials : nullptr;
        // An empty name, a missing render state or a failed lookup leads to the canvas's own
        // program below, chosen by secondProgram.
        Engine::Material* material =
            cache && !state.material.IsEmpty() ? cache->FindMaterial(state.material) : nullptr;
        if (material) {
            // A material is resolved against the device the first time it is drawn with, before
            // Apply uses it.
            if (!material->resolved) {
                Engine::MaterialLinkContext context;
                context.device = resources.renderState->device;
                cache->ResolveMaterial(&context, material);
            }
            material->Apply(0, commands, 0, nullptr);
            // Runs after Apply so that textures set by name replace the ones the material itself
            // binds to those units.
            if (resources.materialTextures.Count() > 0)
                for (int32_t unit = 0; unit < Engine::kMaterialUnits; unit++)
                    if (RefPtr<RenderTexture>* texture =
                            resources.materialTextures.FindValue(material->unitTextureNames[unit]))
                        commands->SetTexture(kTexture2D, unit, texture->Get());
        } else {
            commands->SetProgram(static_cast<RenderProgram*>(canvas.programs[canvas.secondProgram ? 1 : 0]));
            commands->SetBlendMode(1);
        }
    }
    // Comes last so that the custom texture wins unit 0 over both the material's texture and a
    // named one.
    if (canvas.customTexture)
        commands->SetTexture(kTexture2D, 0, static_cast<RenderTexture*>(canvas.customTexture));
    commands->SetUniformMat4("proj", canvas.projection);
    commands->SetUniformVec4("shader_param", state.shader_param);
}

void DrawRect(Engine::Render2D& canvas, Render2DResources& resources, const Geom::Vec2& position,
              const Geom::Vec2& size, float angle, const Geom::Vec2& uv0, const Geom::Vec2& uv1)
{
    CommandBufferBase* commands = Commands(canvas);
    if (!commands)
        return;
    // The material is bound before the vertices are requested, so that the primitives are drawn
    // with it.
    ApplyMaterial(canvas, resources);
    const Engine::Render2DState& state = State(canvas);
    Render2DTransform t = BuildTransform(state, position, size, angle);
    uint8_t* at = commands->BeginPrimitives(kPrimitiveTriangleFan, 4, sizeof(CompactVertex));
    if (!at)
        return;
    uint32_t colour = PackColour(state.color);
    // The corners go round the unit square in fan order, and uvs lists the matching texture
    // corners in the same order. BuildTransform has already put the size into the axes.
    const Geom::Vec2 corners[4] = { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
    const Geom::Vec2 uvs[4] = { uv0, { uv1.x, uv0.y }, uv1, { uv0.x, uv1.y } };
    for (int32_t i = 0; i < 4; i++)
        WriteVertex(at + i * sizeof(CompactVertex), t.Apply(corners[i]), colour, uvs[i], state.uv2);
}

// One triangle with legs twice the canvas size covers it without an inner diagonal: the canvas
// corner (w, h) lies on the long edge, at its midpoint, where the texture coordinates are (1, 1).
// State colour, transform and second coordinates are not used.
void DrawFullScreenTriangle(Engine::Render2D& canvas, Render2DResources& resources)
{
    CommandBufferBase* commands = Commands(canvas);
    if (!commands)
        return;
    ApplyMaterial(canvas, resources);
    uint8_t* at = commands->BeginPrimitives(kPrimitiveTriangleFan, 3, sizeof(CompactVertex));
    if (!at)
        return;
    float w = canvas.resolution.x, h = canvas.resolution.y;
    const uint16_t noUv2[2] = { 0, 0 };
    WriteVertex(at, { 0, 0 }, 0xffffffffu, { 0, 0 }, noUv2);
    WriteVertex(at + sizeof(CompactVertex), { 2 * w, 0 }, 0xffffffffu, { 2, 0 }, noUv2);
    WriteVertex(at + 2 * sizeof(CompactVertex), { 0, 2 * h }, 0xffffffffu, { 0, 2 }, noUv2);
}

void DrawLine(Engine::Render2D& canvas, Render2DResources& resources, const Geom::Vec2& from, const Geom::Vec2& to)
{
    CommandBufferBase* commands = Commands(canvas);
    if (!commands)
        return;
    ApplyMaterial(canvas, resources);
    const Engine::Render2DState& state = State(canvas);
    // Position 0 and size 1 make the end points plain canvas coordinates, so the state's rotation
    // and scale act about the canvas origin.
    Render2DTransform t = BuildTransform(state, { 0, 0 }, { 1, 1 }, 0);
    uint8_t* at = commands->BeginPrimitives(kPrimitiveLineStrip, 2, sizeof(CompactVertex));
    if (!at)
        return;
    uint32_t colour = PackColour(state.color);
    WriteVertex(at, t.Apply(from), colour, { 0, 0 }, state.uv2);
    WriteVertex(at + sizeof(CompactVertex), t.Apply(to), colour, { 0, 0 }, state.uv2);
}

void SetClip(Engine::Render2D& canvas, const Geom::Vec2& a, const Geom::Vec2& b)
{
    Engine::Render2DState& state = State(canvas);
    // The corners are stored in the state even without a command buffer, and in the order given.
    state.clipMin = a;
    state.clipMax = b;
    CommandBufferBase* commands = Commands(canvas);
    if (!commands)
        return;
    if (a.x == b.x && a.y == b.y) {
        commands->SetClipRect(Image::Rect{ 0, 0, 0, 0 });
        return;
    }
    // The command buffer's clip rectangles count rows from the top, as the
    // canvas does: the corners go over as they are.
    int32_t x = Nearest(std::fmin(a.x, b.x));
    // The far edge is rounded on its own and the width taken from the two rounded edges, so clips
    // that share an edge meet exactly. From 10.4 to 20.6 gives x 10 and width 11; rounding the
    // width 10.2 would end one pixel short.
    int32_t width = Nearest(std::fmax(a.x, b.x)) - x;
    int32_t y = Nearest(std::fmin(a.y, b.y));
    int32_t height = Nearest(std::fmax(a.y, b.y)) - y;
    commands->SetClipRect(Image::Rect{ x, y, width, height });
}

// Bit 0 of flags asks for a target of the canvas's own, kept in ownedTargets until
// FreeRenderTarget or the destructor frees it; without it the target comes from the render state's
// pool. The size is a fraction of the current resolution, which is the bound target's size while
// one is bound.
RenderTargetCacheValue* CreateRenderTarget(Engine::Render2D& canvas, Render2DResources& resources, float scale,
                                           int32_t flags)
{
    if (!resources.renderState)
        return nullptr;
    RenderTargetKey key = { TargetSide(scale, canvas.resolution.x), TargetSide(scale, canvas.resolution.y),
                            kCanvasTargetFlags };
    if (!(flags & 1))
        return resources.renderState->AcquireRenderTarget(key);
    RenderTargetCacheValue* target = RenderTargetCacheValue::Allocate();
    target->target = resources.renderState->CreateRenderTarget(key);
    resources.ownedTargets.Add(target);
    return target;
}

// An owned target is destroyed, a pooled one is only marked free and stays with the pool; null or
// an unknown pointer does nothing.
void FreeRenderTarget(Render2DResources& resources, RenderTargetCacheValue* target)
{
    int32_t owned = target ? FindOwned(resources, target) : -1;
    if (owned >= 0) {
        resources.ownedTargets.RemoveSwap(owned);
        RenderTargetCacheValue::Free(target);
    } else if (target && resources.renderState && resources.renderState->IsPooledRenderTarget(target)) {
        RenderTarget::MarkFree(&target->target);
    }
}

void BindRenderTarget(Engine::Render2D& canvas, Render2DResources& resources, RenderTargetCacheValue* target)
{
    CommandBufferBase* commands = Commands(canvas);
    if (!commands)
        return;
    if (!target) {
        commands->SetRenderTarget(static_cast<RenderFrameBuffer*>(canvas.target));
        // Back on its own target the canvas has its own size again.
        if (resources.targetBound) {
            resources.targetBound = false;
            canvas.resolution = resources.ownResolution;
            commands->SetViewport(Image::Rect{ 0, 0, Nearest(canvas.resolution.x), Nearest(canvas.resolution.y) });
        }
        return;
    }
    if (!IsKnownTarget(resources, target))
        return;
    // Only the first bind saves the resolution. Going from a 1920 by 1080 canvas to target A, then
    // to B, then back with null restores 1920 by 1080 and not the size of A.
    if (!resources.targetBound) {
        resources.targetBound = true;
        resources.ownResolution = canvas.resolution;
    }
    commands->SetRenderTarget(target->target.frameBuffer.Get());
    if (RenderTexture* colour = target->target.color.Get()) {
        canvas.resolution = { float(colour->GetWidth()), float(colour->GetHeight()) };
        commands->SetViewport(Image::Rect{ 0, 0, colour->GetWidth(), colour->GetHeight() });
    }
}

void SetMaterialTextureRenderTarget(Engine::Render2D& canvas, Render2DResources& resources, const String& name,
                                    RenderTargetCacheValue* target)
{
    if (IsKnownTarget(resources, target))
        SetMaterialTexture(canvas, resources, name, target->target.color.Get());
}

void SetMaterialTexture(Engine::Render2D& canvas, Render2DResources& resources, const String& name,
                        RenderTexture* texture)
{
    int32_t index = resources.materialTextures.Find(name);
    if (index < 0)
        index = resources.materialTextures.Add(name);
    // The table holds a reference, so the texture stays alive while it is listed. Setting the same
    // name again replaces the earlier texture.
    resources.materialTextures.ValueAt(index) = texture;
    canvas.materialDirty = 1;
}

// Loads each path once and then serves it from the table. When any step fails, the canvas keeps
// the custom texture it had and nothing is cached, so a later call tries the file again.
void SetCustomTexture(Engine::Render2D& canvas, Render2DResources& resources, const String& path)
{
    if (RefPtr<RenderTexture>* cached = resources.customTextures.FindValue(path)) {
        canvas.customTexture = cached->Get();
        return;
    }
    RenderDevice* device = resources.renderState ? resources.renderState->device : nullptr;
    if (!device)
        return;
    // Scripts name the file: it opens through the virtual file system like
    // every other resource, so nothing outside the mounted folders is read.
    RefPtr<VfsFile> file(new VfsFile());
    if (!file->Open(path, kFileRead, kShareAll))
        return;
    Image::Bitmap bitmap;
    if (!PngRead::Read(file.Get(), bitmap) || bitmap.IsEmpty())
        return;
    // Filling the texture needs it bound to unit 0, so the previous binding is remembered and put
    // back before the result is checked.
    RenderTexture* previous = device->GetBoundTexture(0);
    RefPtr<RenderTexture> texture(device->CreateTexture(kTexture2D, bitmap.width, bitmap.height, kFormatRgba, 1));
    if (!texture)
        return;
    device->BindTexture(kTexture2D, 0, texture.Get());
    device->SetTextureFilter(false, 0);
    device->SetTextureWrap(true, true);
    bool filled = device->SetTextureData(0, bitmap, -1);
    device->BindTexture(kTexture2D, 0, previous);
    if (!filled)
        return;
    resources.customTextures.ValueAt(resources.customTextures.Add(path)) = texture;
    canvas.customTexture = texture.Get();
}

void ClearCustomTextures(Engine::Render2D& canvas, Render2DResources& resources)
{
    // The canvas pointer is plain and the table holds the reference, so the pointer is dropped
    // before the textures go.
    canvas.customTexture = nullptr;
    resources.customTextures.Clear();
}

void LoadFont(Engine::Render2D& canvas, Render2DResources& resources, const String& name)
{
    if (name.IsEmpty() || resources.fonts.Find(name) >= 0)
        return;
    int32_t index = resources.fonts.Add(name);
    // The name is entered with the default font before the file is opened. A failed load thus
    // leaves a usable entry, and later calls with that name return early instead of reading the
    // file and warning again.
    resources.fonts.ValueAt(index).font = static_cast<Font*>(canvas.defaultFont);
    String path = String::StringFromCStr("fonts/");
    path.AppendCStr(name.CStr());
    path.AppendCStr(".fnt");
    RefPtr<VfsFile> file(new VfsFile());
    if (!file->Open(path, kFileRead, kShareAll)) {
        Log::PrintLevel(Log::LevelWarning, "unable to open %s", path.CStr());
        return;
    }
    Image::Font* source = new Image::Font();
    RenderDevice* device = resources.renderState ? resources.renderState->device : nullptr;
    RefPtr<Font> font(new Font());
    if (!source->Load(file.Get()) || !font->Init(source, device, 0)) {
        Log::PrintLevel(Log::LevelWarning, "unable to load %s", path.CStr());
        font = nullptr;
        // The source belongs to this function until it is stored in the entry, so a failure
        // deletes it here, after the font that reads it has been released.
        delete source;
        return;
    }
    font->SetLetterSpacing(0);
    // A distance-field font gets the shared program; if that cannot be loaded, the font is still
    // entered and keeps the program it has.
    if (source->GetFlags() & Image::Font::FlagDistanceField) {
        if (EnsureSdfProgram(resources, device)) {
            font->SetTextProgram(resources.sdfProgram);
            canvas.sdfProgram = resources.sdfProgram.Get();
        } else {
            Log::PrintLevel(Log::LevelWarning, "UI SDF font shader not found - reverting to default");
        }
    }
    Render2DFont& entry = resources.fonts.ValueAt(resources.fonts.Find(name));
    entry.font = font;
    entry.source = source;
}

void SelectFont(Engine::Render2D& canvas, Render2DResources& resources, const String& name)
{
    if (name.IsEmpty()) {
        canvas.currentFont = canvas.defaultFont;
        return;
    }
    LoadFont(canvas, resources, name);
    // LoadFont leaves an entry for any name that is not empty, even after a failure, so this Find
    // succeeds.
    canvas.currentFont = resources.fonts.ValueAt(resources.fonts.Find(name)).font.Get();
}

// Applies the state's scale but not its rotation, skew or alignment. Text 80 wide and 16 high at
// font scale 1 measures (160, 16) under a state scale of (2, 1).
Geom::Vec2 MeasureText(Engine::Render2D& canvas, const String& text)
{
    Font* font = CurrentFont(canvas);
    if (!font)
        return { 0, 0 };
    SavedFontSettings settings(font, canvas);
    const Engine::Render2DState& state = State(canvas);
    float width = float(font->MeasureText(text.CStr(), font->GetScale(), 0));
    float height = float(font->GetHeight()) * font->GetScale();
    return { width * state.scale.x, height * state.scale.y };
}

float FontHeight(Engine::Render2D& canvas)
{
    // The height comes from the font and the scales alone, so the text passed does not matter.
    return MeasureText(canvas, String()).y;
}

bool FontSubpixelPositioning(Engine::Render2D& canvas)
{
    Font* font = CurrentFont(canvas);
    return font != nullptr && font->GetNoSnap();
}

bool FontSubpixelAA(Engine::Render2D& canvas)
{
    Font* font = CurrentFont(canvas);
    return font != nullptr && font->UsesSubpixelProgram();
}

void DrawText(Engine::Render2D& canvas, Render2DResources& resources, const Geom::Vec2& position, const String& text,
              bool withMaterial)
{
    Font* font = CurrentFont(canvas);
    CommandBufferBase* commands = Commands(canvas);
    if (!font || !commands)
        return;
    // With a material the text is drawn through the program ApplyMaterial binds, and SetKeepState
    // below tells the font so. Without one, the next shape has to bind its material again.
    if (withMaterial)
        ApplyMaterial(canvas, resources);
    else
        canvas.materialDirty = 1;  // the font binds its own program
    SavedFontSettings settings(font, canvas);
    const Engine::Render2DState& state = State(canvas);
    // BuildTransform would align by its size argument, here 1 by 1, so alignment is cleared for it
    // and applied below with the measured text. At scale 1 without rotation, align.x 0.5 moves
    // text 80 wide left by 40.
    Engine::Render2DState unaligned = state;
    unaligned.align = { 0, 0 };
    Render2DTransform t = BuildTransform(unaligned, position, { 1, 1 }, 0);
    if (state.align.x != 0 || state.align.y != 0) {
        float width = float(font->MeasureText(text.CStr(), font->GetScale(), 0));
        float height = float(font->GetHeight());
        t.origin = t.origin - t.row0 * (state.align.x * width) - t.row1 * (state.align.y * height);
    }
    // Colour and keep-state are changed after the settings were saved, so both return to their old
    // values at the end of the call.
    font->SetColorRGBA8(PackColour(state.color));
    font->SetKeepState(withMaterial);
    Geom::Mat3 m;
    // The first two rows are the text's axes and the third its origin, so the font's glyph
    // positions get the same rotation, scale and skew as shapes do.
    m.rows[0] = { t.row0.x, t.row0.y, 0 };
    m.rows[1] = { t.row1.x, t.row1.y, 0 };
    m.rows[2] = { t.origin.x, t.origin.y, 1 };
    font->DrawTransformed(commands, StringView(text), m);
}

} // namespace Render2DOps
