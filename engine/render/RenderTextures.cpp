// Script drawing from inside the world: the custom render actor and its 3D
// drawing object, whose draws go straight into the renderer's command buffer
// (optionally transformed), and the render textures: a 2D one painted with
// the canvas or from a CPU buffer, and a 3D one showing another actor's
// view. Main thread, like the canvas and the command buffer.
#include "engine/classes/EngineClasses.h"

#include "Core/Diag/Log.h"
#include "Core/Diag/Profile.h"
#include "Core/Reflect/Package.h"
#include "Core/Reflect/TypeInfo.h"
#include "Image/Srgb.h"
#include "Render/CommandBuffer.h"
#include "Render/RenderDevice.h"
#include "Render/TextureFormat.h"
#include "engine/scripthost/ActorScript.h"
#include "engine/classes/EngineNatives.h"
#include "engine/render/Render2D.h"
#include "engine/render/RenderState.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Engine {

// ---- CustomRender ----

CustomRender::CustomRender() { reserved16 |= kKindCustomRender; }

void CustomRender::Render(Render3D*) {}
void CustomRender::PrepareAsync() {}

// Written after each compilation, then only read.
static int32_t s_customRenderMethod = 0;
static int32_t s_customPrepareAsyncMethod = 0;
static int32_t s_texture2DRenderMethod = 0;

void CustomRender::BindScriptEvents(const ScriptModule& module)
{
    s_customRenderMethod = ActorScript::FindEventMethod(module, kClassName, "Render");
    s_customPrepareAsyncMethod = ActorScript::FindEventMethod(module, kClassName, "PrepareAsync");
}

int32_t CustomRender::GetRenderMethod() { return s_customRenderMethod; }
int32_t CustomRender::GetPrepareAsyncMethod() { return s_customPrepareAsyncMethod; }

void RenderTexture2D::BindScriptEvents(const ScriptModule& module)
{
    s_texture2DRenderMethod = ActorScript::FindEventMethod(module, kClassName, "Render");
}

int32_t RenderTexture2D::GetRenderMethod() { return s_texture2DRenderMethod; }

void CustomRender::DescribeType(CustomRender* r, ClassInfo* c)
{
    AddProperty(c, r, &r->material, "material", PropEditable);
    AddProperty(c, r, &r->local, "local", PropEditable, "use local transform");
    AddProperty(c, r, &r->transparent, "transparent", PropEditable);
}

// ---- Render3D ----

Render3D::Render3D() = default;

namespace {

// A normal component stored in 0 ... scale as -1 ... 1.
float DecodeNormal(uint32_t stored, float scale) { return (float(stored) / scale - 0.5f) * 2.0f; }

uint32_t EncodeNormal(float c, float scale) { return uint32_t(std::min(1.0f, std::max(0.0f, c * 0.5f + 0.5f)) * scale); }

// A row vector times the upper three rows, without the translation row, so directions can use it
// as it is; TransformVertices adds row 3 for positions.
Geom::Vec3 ApplyRows(const Geom::Mat4& m, float x, float y, float z)
{
    return m[0].XYZ() * x + m[1].XYZ() * y + m[2].XYZ() * z;
}

bool IsPrimitiveType(int32_t type) { return type >= kCmdPoints && type <= kCmdQuadStrip; }

} // namespace

// Works in place on the copy already in the command buffer, so a caller's array is left unchanged
// and can be drawn again with another transform.
void Render3D::TransformVertices(Vertex* vertices, int32_t count) const
{
    for (int32_t i = 0; i < count; i++) {
        Vertex& v = vertices[i];
        Geom::Vec3 p = ApplyRows(transform, v.position[0], v.position[1], v.position[2]) + transform[3].XYZ();
        v.position[0] = p.x;
        v.position[1] = p.y;
        v.position[2] = p.z;
        if (keepNormals)
            continue;
        // The normal's z shares the colour word's top byte.
        Geom::Vec3 n = ApplyRows(transform, DecodeNormal(v.normal[0], 65535.0f), DecodeNormal(v.normal[1], 65535.0f),
                                 DecodeNormal(v.color >> 24, 255.0f));
        n = n.NormalizedSafe();
        v.normal[0] = uint16_t(EncodeNormal(n.x, 65535.0f));
        v.normal[1] = uint16_t(EncodeNormal(n.y, 65535.0f));
        // Only the top byte is replaced: with n.z = 1 the colour word 0x80336699 becomes
        // 0xFF336699, its lower 24 bits untouched.
        v.color = (v.color & 0x00FFFFFFu) | (EncodeNormal(n.z, 255.0f) << 24);
    }
}

void Render3D::Draw(int32_t type, const Vertex* vertices, int32_t count)
{
    if (!commandBuffer || count <= 0 || !IsPrimitiveType(type))
        return;
    uint8_t* out = commandBuffer->BeginPrimitives(type, count, int32_t(sizeof(Vertex)));
    if (!out)
        return;
    std::memcpy(out, vertices, size_t(count) * sizeof(Vertex));
    if (transformVertices)
        TransformVertices(reinterpret_cast<Vertex*>(out), count);
}

void Render3D::DrawIndexed(int32_t type, const Vertex* vertices, int32_t count, const uint16_t* indices,
                           int32_t indexCount)
{
    if (!commandBuffer || count <= 0 || indexCount <= 0 || !IsPrimitiveType(type))
        return;
    // An index past the vertices would draw from whatever the batch holds
    // beyond them.
    for (int32_t i = 0; i < indexCount; i++)
        if (indices[i] >= count)
            return;
    // The indices go in with the reservation, so they have to be checked before it; the vertices
    // are written into the returned space afterwards.
    uint8_t* out = commandBuffer->AddIndexedPrimitives(type, count, int32_t(sizeof(Vertex)), indices, indexCount);
    if (!out)
        return;
    std::memcpy(out, vertices, size_t(count) * sizeof(Vertex));
    if (transformVertices)
        TransformVertices(reinterpret_cast<Vertex*>(out), count);
}

// ---- RenderTextureBase ----

namespace {

// The largest side of a render texture's target.
constexpr int32_t kMaxTargetSide = 16384;

RenderState* CanvasRenderState(Render2D* canvas)
{
    Render2DResources* resources = canvas ? GetCanvasResources(canvas) : nullptr;
    if (resources && resources->renderState)
        return resources->renderState;
    return GetWorldRenderState();
}

} // namespace

// ownTarget starts as an empty struct rather than null, so Render can read its colour and assign
// into it without a null test.
RenderTextureBase::RenderTextureBase()
    : materialBindName(String::StringFromCStr("*render_texture")), ownTarget(new ::RenderTarget())
{
}

// A pooled target stays with the pool, which may outlive or predecease the
// texture; only the owned target is released here.
RenderTextureBase::~RenderTextureBase() = default;

void RenderTextureBase::Tick(float dt)
{
    Actor::Tick(dt);
    // Opens the next Render: until this tick a further Render stores its canvas but neither picks
    // nor binds a target.
    renderedThisFrame = false;
}

void RenderTextureBase::FinishRender() {}

::RenderTargetKey RenderTextureBase::GetTargetKey() const
{
    // The half-float bit overrides the RGBA8 bit, so both may be set: without ldrSrgbFormat the
    // flags are 0x1 | 0x2 = 0x3, with it 0x1 | 0x80 = 0x81, and nearestFilter adds 0x4 to either.
    uint32_t flags = uint32_t(kTargetRgba8) | uint32_t(ldrSrgbFormat ? kTargetSrgb : kTargetRgba16f) |
                     (nearestFilter ? uint32_t(kTargetNearest) : 0u);
    return { uint32_t(width), uint32_t(height), flags };
}

bool RenderTextureBase::HasTarget() const { return currentTarget && currentTarget->frameBuffer && currentTarget->color; }

void RenderTextureBase::DescribeType(RenderTextureBase* t, ClassInfo* c)
{
    AddProperty(c, t, &t->materialBindName, "materialBindName", PropEditable, "custom material slot bind name");
    AddProperty(c, t, &t->customBindName, "customBindName", PropEditable,
                "custom name to bind to (instead of actor name)");
    AddProperty(c, t, &t->width, "width", PropEditable);
    AddProperty(c, t, &t->height, "height", PropEditable);
    AddProperty(c, t, &t->nearestFilter, "nearestFilter", PropEditable);
    AddProperty(c, t, &t->ownRenderTarget, "ownRenderTarget", PropEditable,
                "if true, owns render target; otherwise cached (default)");
    AddProperty(c, t, &t->ldrSrgbFormat, "ldrSrgbFormat", PropEditable,
                "only use this for RenderTexture2D with SetData from CPU buffer");
}

// ---- RenderTexture2D ----

RenderTexture2D::RenderTexture2D() = default;

void RenderTexture2D::OnEvent(const Event&) {}

// Starts a painting pass that FinishRender ends; SetData works only in between, because it needs
// the canvas stored here.
void RenderTexture2D::Render(Render2D* newCanvas)
{
    canvas = newCanvas;
    if (!canvas || renderedThisFrame)
        return;
    renderedThisFrame = true;
    ::RenderTargetKey key = GetTargetKey();
    RenderState* state = CanvasRenderState(canvas);
    // The key holds unsigned sides, where -1 would turn into 4294967295, so the range is checked
    // before a target is requested with it.
    bool sizeOk = width >= 1 && width <= kMaxTargetSide && height >= 1 && height <= kMaxTargetSide;
    if (!sizeOk || !state) {
        currentTarget = nullptr;
        return;
    }
    if (ownRenderTarget) {
        // A target the device could not make is tried again next time.
        if (!currentTarget || !ownTarget->color) {
            ownTarget->Assign(state->CreateRenderTarget(key));
            currentTarget = ownTarget.Get();
        }
    } else {
        // The previous frame's pooled target goes back first, so the pool
        // hands the same one out again instead of growing every frame.
        if (currentTarget && currentTarget != ownTarget.Get() && state->IsPooledRenderTarget(currentTarget))
            ::RenderTarget::MarkFree(currentTarget);
        // Points into the pool's own value instead of copying it, so that MarkFree on this pointer
        // in the next frame marks the pooled item itself.
        currentTarget = &state->AcquireRenderTarget(key)->target;
    }
    CommandBufferBase* commands = static_cast<CommandBufferBase*>(canvas->commandBuffer);
    if (!HasTarget() || !commands)
        return;
    commands->SetRenderTarget(currentTarget->frameBuffer.Get());
    commands->SetViewport(Image::Rect{ 0, 0, width, height });
}

void RenderTexture2D::FinishRender()
{
    if (!canvas)
        return;
    CommandBufferBase* commands = static_cast<CommandBufferBase*>(canvas->commandBuffer);
    if (commands && HasTarget()) {
        // GenerateMipmaps takes no texture and works on the bound one, hence the bind first. It
        // runs after painting so that the smaller levels show this frame's image.
        commands->SetTexture(kTexture2D, 0, currentTarget->color.Get());
        commands->GenerateMipmaps();
    }
    canvas = nullptr;
}

// Replaces the whole image from 0xAARRGGBB words. The upload goes directly through the device,
// while canvas drawing and mipmaps go through the command buffer.
void RenderTexture2D::SetData(const uint32_t* colours, int32_t count)
{
    ProfileScope scope(2, "RenderTexture2D::SetData");
    if (!canvas || !HasTarget() || width <= 0 || height <= 0)
        return;
    int64_t pixels = int64_t(width) * height;
    // A short buffer is refused whole, since the upload covers width x height pixels: 64 x 64
    // needs 4096 colours, and entries beyond those are ignored.
    if (count < 1 || count < pixels)
        return;
    Render2DResources* resources = GetCanvasResources(canvas);
    RenderDevice* device = resources && resources->renderState ? resources->renderState->device : nullptr;
    if (!device)
        return;
    Array<uint16_t> halves;
    const void* data = colours;
    if (!ldrSrgbFormat) {
        // Four halves per pixel; at the largest sides Render accepts this is 16384 x 16384 x 4 =
        // 1073741824 values, which still fits int32_t.
        halves.Resize(int32_t(pixels * 4));
        for (int64_t i = 0; i < pixels; i++) {
            uint32_t c = colours[i];
            uint16_t* out = halves.Data() + i * 4;
            // The colour channels go through the sRGB table and alpha through the linear one, in
            // the order red, green, blue, alpha: 0xFF804020 is looked up as 0x80, 0x40, 0x20,
            // 0xFF.
            out[0] = Image::ByteToHalfSrgb[(c >> 16) & 0xFF];
            out[1] = Image::ByteToHalfSrgb[(c >> 8) & 0xFF];
            out[2] = Image::ByteToHalfSrgb[c & 0xFF];
            out[3] = Image::ByteToHalfLinear[c >> 24];
        }
        data = halves.Data();
    }
    // Unit 0 is borrowed for the upload; the reference keeps the former texture alive until it is
    // bound again, so later draws see the binding they had.
    RefPtr<RenderTexture> previous(device->GetBoundTexture(0));
    device->BindTexture(kTexture2D, 0, currentTarget->color.Get());
    device->SetTextureRect(0, Image::Rect{ 0, 0, width, height }, data, -1);
    device->BindTexture(kTexture2D, 0, previous.Get());
}

// The palette needs at least 256 entries, so that each possible index byte, 0 to 255, can be
// looked up without a check per pixel.
void RenderTexture2D::SetDataPalette(const uint8_t* indices, int32_t indexCount, const uint32_t* palette,
                                     int32_t paletteCount)
{
    if (!canvas || !HasTarget() || paletteCount <= 255 || width <= 0 || height <= 0)
        return;
    // Surplus indices are cut off here. Too few leave n below the pixel count, and SetData then
    // refuses the upload: 4000 indices for 64 x 64 change nothing.
    int64_t n = std::min<int64_t>(int64_t(width) * height, indexCount);
    if (n <= 0)
        return;
    Array<uint32_t> colours;
    colours.Resize(int32_t(n));
    for (int64_t i = 0; i < n; i++)
        colours[int32_t(i)] = palette[indices[i]];
    SetData(colours.Data(), int32_t(n));
}

// ---- RenderTexture3D ----

RenderTexture3D::RenderTexture3D() = default;

void RenderTexture3D::Loaded()
{
    Actor::Loaded();
    if (lookThroughTag.IsNull())
        return;
    Array<ObjectPtr<Actor>> tagged;
    GetActorsWithTag(lookThroughTag, tagged);
    // With several actors under the tag the first in the list is used; with none the pointer is
    // cleared and the tag logged.
    lookThrough = tagged.Count() > 0 ? tagged[0].Get() : nullptr;
    if (!lookThrough)
        Log::Printf("failed to bind to tag %s", lookThroughTag.ToString().CStr());
}

void RenderTexture3D::DescribeType(RenderTexture3D* t, ClassInfo* c)
{
    AddProperty(c, t, &t->lookThroughTag, "lookThroughTag", PropEditable | PropHintTarget);
    AddProperty(c, t, &t->zoom, "zoom", PropEditable);
    AddProperty(c, t, &t->znear, "znear", PropEditable);
    AddProperty(c, t, &t->zfar, "zfar", PropEditable);
}

} // namespace Engine

// Refreshes the stored event methods from one module. It has to run after each compilation, or the
// static values would still refer to the module before.
void ActorScript::BindDrawingEvents(const ScriptModule& module)
{
    Engine::Light::BindScriptEvents(module);
    Engine::CustomRender::BindScriptEvents(module);
    Engine::RenderTexture2D::BindScriptEvents(module);
}
