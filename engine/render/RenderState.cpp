// The render state: construction and teardown order, pooled render targets,
// debug lines and precaching.
#include "engine/render/RenderState.h"

#include "engine/world/Runtime.h"

#include "Core/Containers/Pool.h"
#include "Core/Diag/Profile.h"
#include "Image/Bitmap.h"
#include "Platform/GameApplication.h"
#include "Render/CommandBuffer.h"
#include "Render/RenderDevice.h"
#include "Render/TextureFormat.h"
#include "engine/resources/ModelFile.h"
#include "engine/render/RenderStateVariables.h"

#include <new>

// Hands out render targets from a cache keyed by size and flags, building a frame buffer and its
// textures through the device only when no cached target can be reused. A caller takes a target
// with AcquireRenderTarget and gives it back with RenderTarget::MarkFree, which leaves its
// textures in place for the next request with an equal key. Debug shapes are reduced to line
// vertices and gathered in two arrays under one lock. The precache methods resolve materials at
// once, while a model's buffers are made in a main-thread task when an application exists. The
// destructor frees the cached targets itself, because the cache holds plain pointers.
static RenderVariable s_noNormalBuffer("r_no_norm_buffer", 0);
static RenderVariable s_noSpecularBuffer("r_no_spec_buffer", 0);
static RenderVariable s_shadowQualityShift("r_shadowmap_quality_shift", 0);

namespace {

// Minification modes of RenderDevice::SetTextureFilter.
enum : int32_t { kMinifyNearest = 0, kMinifyLinear = 1, kMinifyTrilinear = 5 };

// One pool serves every render state and is built on the first call. The assertion below ties its
// 64-byte items to the type, so a field that makes the value larger stops the build.
Pool& RenderTargetPool()
{
    static Pool pool("RenderTargetCacheValue", 64, 16, 8, 0);
    return pool;
}
static_assert(sizeof(RenderTargetCacheValue) <= 64 && alignof(RenderTargetCacheValue) <= 8,
              "a pooled target fits its pool item");

// A 2D texture of one level with edge clamping and storage allocated, bound
// to unit 0 while it is set up. Null when the device refuses it.
RefPtr<RenderTexture> CreateTargetTexture(RenderDevice* device, const RenderTargetKey& key, int32_t format,
                                          const char* name, bool magnifyLinear, int32_t minify)
{
    RefPtr<RenderTexture> texture(device->CreateTexture(kTexture2D, int32_t(key.width), int32_t(key.height), format, 1));
    if (!texture)
        return texture;
    texture->SetPath(String::StringFromCStr(name));
    // The filter, wrap and upload calls below act on the texture bound here. Unit 0 still holds it
    // on return: CreateColourTexture relies on that for its later settings, and CreateRenderTarget
    // puts the earlier binding back.
    device->BindTexture(kTexture2D, 0, texture.Get());
    device->SetTextureFilter(magnifyLinear, minify);
    device->SetTextureWrap(true, true);
    // Rectangle storage takes colour texels only; depth storage comes from
    // an empty whole-level upload.
    if (format == kFormatDepth || format == kFormatDepth16)
        device->SetTextureData(0, Image::Bitmap(), -1);
    else
        device->SetTextureRect(0, Image::Rect{ 0, 0, int32_t(key.width), int32_t(key.height) }, nullptr, -1);
    return texture;
}

int32_t ColourFormat(uint32_t flags)
{
    // The order of the tests sets the priority: a 16-bit float or deferred target ignores the sRGB
    // and RGBA8 flags. RGBA8 with sRGB gives kFormatRgbaSrgb, and none of these flags gives
    // kFormatRgb.
    if (flags & (kTargetRgba16f | kTargetDeferred))
        return kFormatRgba16f;
    bool srgb = flags & kTargetSrgb;
    if (flags & kTargetRgba8)
        return srgb ? kFormatRgbaSrgb : kFormatRgba;
    return srgb ? kFormatRgbSrgb : kFormatRgb;
}

RefPtr<RenderTexture> CreateColourTexture(RenderDevice* device, const RenderTargetKey& key)
{
    uint32_t f = key.flags;
    // A shadow map has a depth texture in the colour field, so the caller has to attach it as
    // depth. This test comes first, and the other colour flags then have no effect on the texture.
    if (f & kTargetShadowMap) {
        RefPtr<RenderTexture> shadow =
            CreateTargetTexture(device, key, kFormatDepth16, "scratch shadowmap", true, kMinifyLinear);
        if (shadow) {
            device->SetTextureCompare(true);
            // Two bytes for each 16-bit texel: 1024 x 1024 gives 2,097,152. Widening the first
            // factor keeps the whole product in 64 bits.
            shadow->SetMemorySize(uint64_t(key.width) * key.height * 2);
        }
        return shadow;
    }
    // The nearest flag changes magnification only. Minification depends on the no-mipmaps and
    // deferred flags alone, and anisotropy is set just for targets that have none of the three.
    int32_t minify = (f & (kTargetNoMipmaps | kTargetDeferred)) ? kMinifyLinear : kMinifyTrilinear;
    RefPtr<RenderTexture> colour =
        CreateTargetTexture(device, key, ColourFormat(f), "scratch texture", !(f & kTargetNearest), minify);
    if (colour && !(f & kTargetNearest) && !(f & (kTargetNoMipmaps | kTargetDeferred)))
        device->SetTextureAnisotropy(device->GetMaxAnisotropy());
    return colour;
}

// Diffuse 1, normal 2 and specular 3 of a deferred frame buffer; the normal
// and specular buffers may be switched off.
void AttachDeferred(RenderDevice* device, const RenderTarget& t)
{
    if (t.diffuse)
        device->AttachTexture(kAttachColor0 + 1, t.diffuse.Get(), 0, -1);
    // Slots are fixed, not packed: with the normal buffer switched off, specular still goes to
    // slot 3 and nothing is attached at slot 2. The frame buffer to fill must already be bound.
    if (t.normal)
        device->AttachTexture(kAttachColor0 + 2, t.normal.Get(), 0, -1);
    if (t.specular)
        device->AttachTexture(kAttachColor0 + 3, t.specular.Get(), 0, -1);
}

} // namespace

void RenderTarget::Release()
{
    // Only this target's references are dropped, so a texture that is also held elsewhere lives
    // on. The free mark is left as it was.
    frameBuffer = nullptr;
    color = nullptr;
    depth = nullptr;
    diffuse = nullptr;
    normal = nullptr;
    specular = nullptr;
    frameBuffer2 = nullptr;
}

void RenderTarget::MarkFree(RenderTarget* target)
{
    // Nothing is released here. AcquireRenderTarget may hand the same textures to another caller
    // from now on, so whoever marks a target must have finished with it.
    if (target)
        target->free = 1;
}

RenderTargetCacheValue* RenderTargetCacheValue::Allocate()
{
    return new (RenderTargetPool().Alloc()) RenderTargetCacheValue();
}

void RenderTargetCacheValue::Free(RenderTargetCacheValue* value)
{
    if (!value)
        return;
    // The value was built by placement new in a pool item, so its destructor is called by hand to
    // drop the texture references before the memory goes back. A plain delete would not match that
    // allocation.
    value->~RenderTargetCacheValue();
    Pool::Free(&RenderTargetPool(), value);
}

RenderState::RenderState(RenderDevice* renderDevice, CommandBuffer* commands)
    : device(renderDevice), commandBuffer(commands), mapRenderer(this, &materials)
{
    debugLock.Init(true);
}

RenderState::~RenderState()
{
    // The frame renderer may have hooked the variable to this state. The
    // default delegate does nothing and holds no closure, so the variable
    // has nothing left to free when it goes at exit.
    if (IntCVar* shift = s_shadowQualityShift.Find())
        shift->onChange = Delegate<void()>();
    ownTarget.Release();
    // The map holds raw pointers, so clearing it first would lose the values without destroying
    // them. Callers' pointers to pooled targets are invalid after this loop.
    for (int32_t i = 0; i < renderTargets.Count(); i++)
        for (RenderTargetCacheValue* value : renderTargets.ValueAt(i).targets)
            RenderTargetCacheValue::Free(value);
    renderTargets.Clear();
    debugBatches.Clear();
    debugVertices.Clear();
    // The lock goes after the arrays it guards. No thread may still be adding debug lines when the
    // state is destroyed.
    debugLock.Destroy();
    // The members then go in reverse order: the map renderer, the particle,
    // model and material caches.
}

RenderTarget RenderState::CreateRenderTarget(const RenderTargetKey& key)
{
    RenderTarget t;
    if (!device)
        return t;
    ProfileScope scope(2, "CreateRenderTarget");
    // Building a target changes the bound frame buffer and the texture on unit 0. Both are noted
    // here and bound again at the end, so a target can be created in the middle of other drawing.
    RenderFrameBuffer* boundFrameBuffer = device->GetBoundFrameBuffer();
    RefPtr<RenderTexture> boundTexture(device->GetBoundTexture(0));
    uint32_t f = key.flags;

    t.frameBuffer = device->CreateFrameBuffer();
    device->BindFrameBuffer(t.frameBuffer.Get());
    // An exact comparison, not a bit test: only a key whose sole flag is depth goes without
    // colour. Depth combined with RGBA8 gets both textures, and a key with no flags gets an RGB
    // one.
    if (f != kTargetDepth) {
        t.color = CreateColourTexture(device, key);
        if (t.color)
            device->AttachTexture((f & kTargetShadowMap) ? kAttachDepth : kAttachColor0, t.color.Get(), 0, -1);
    }
    if (f & kTargetDeferred) {
        t.diffuse = CreateTargetTexture(device, key, kFormatRgb10A2, "scratch diffuse texture", true, kMinifyLinear);
        // The two switches are read only while a target is being built. A cached target that is
        // handed out again keeps the buffers it was made with, whatever the variables say by then.
        if (!s_noNormalBuffer.Get())
            t.normal = CreateTargetTexture(device, key, kFormatRgb10A2, "scratch normal texture", true, kMinifyLinear);
        if (!s_noSpecularBuffer.Get())
            t.specular = CreateTargetTexture(device, key, kFormatRgba, "scratch specular texture", true, kMinifyLinear);
        AttachDeferred(device, t);
    }
    if (f & kTargetDepth) {
        t.depth = CreateTargetTexture(device, key, kFormatDepth, "scratch depth texture", false, kMinifyNearest);
        if (t.depth)
            device->AttachTexture(kAttachDepth, t.depth.Get(), 0, -1);
    }
    device->CheckFrameBuffer();  // an incomplete target is not reported
    // The second frame buffer shares the colour, diffuse, normal and specular textures of the
    // first but has no depth attached. Drawing through either one changes the same texels.
    if (f & kTargetDeferred) {
        t.frameBuffer2 = device->CreateFrameBuffer();
        device->BindFrameBuffer(t.frameBuffer2.Get());
        if (t.color)
            device->AttachTexture(kAttachColor0, t.color.Get(), 0, -1);
        AttachDeferred(device, t);
        device->CheckFrameBuffer();
    }
    device->BindTexture(kTexture2D, 0, boundTexture.Get());
    device->BindFrameBuffer(boundFrameBuffer);
    return t;
}

RenderTargetCacheValue* RenderState::AcquireRenderTarget(const RenderTargetKey& key)
{
    int32_t index = renderTargets.Find(key);
    if (index < 0)
        index = renderTargets.Add(key);
    RenderTargetCacheEntry& entry = renderTargets.ValueAt(index);
    // The first "used" entries have been handed out, and one marked free among them is taken
    // before the count grows. Its old contents are not cleared.
    for (int32_t i = 0; i < entry.used; i++) {
        RenderTargetCacheValue* value = entry.targets[i];
        if (value->target.free) {
            value->target.free = 0;
            return value;
        }
    }
    // Targets past the used count already exist and are taken before a new one is built. With
    // three targets, two used and neither free, slot 2 is returned and used becomes 3; the next
    // request finds slot 3 equal to the count, so it builds a target and appends it at that index.
    int32_t slot = entry.used++;
    if (slot < entry.targets.Count()) {
        entry.targets[slot]->target.free = 0;
        return entry.targets[slot];
    }
    RenderTargetCacheValue* value = RenderTargetCacheValue::Allocate();
    value->target = CreateRenderTarget(key);
    entry.targets.Add(value);
    return value;
}

bool RenderState::IsPooledRenderTarget(const void* target) const
{
    if (!target)
        return false;
    // Callers may hold the cache value or the target inside it, so both addresses match. The
    // argument is only compared, never read through, which allows any pointer to be asked about.
    for (int32_t i = 0; i < renderTargets.Count(); i++)
        for (const RenderTargetCacheValue* value : renderTargets.ValueAt(i).targets)
            if (value == target || &value->target == target)
                return true;
    return false;
}

void RenderState::AddDebugLines(int32_t kind, const Geom::Vec3* vertices, int32_t count, int32_t colour)
{
    MutexLock lock(&debugLock);
    // The batch records where its vertices will start, so it must be added before them. With 10
    // vertices stored, a box's 24 give a batch starting at 10, and the next starts at 34. One lock
    // over both steps keeps each range unbroken when threads add lines together.
    debugBatches.Add(DebugLineBatch{ kind, debugVertices.Count(), colour, count });
    for (int32_t i = 0; i < count; i++)
        debugVertices.Add(vertices[i]);
}

void RenderState::DrawDebugLine(const Geom::Vec3& from, const Geom::Vec3& to, int32_t colour)
{
    const Geom::Vec3 line[2] = { from, to };
    AddDebugLines(kDebugLines, line, 2, colour);
}

void RenderState::DrawDebugBox(const Geom::Box3& box, int32_t colour)
{
    // Twelve edges as pairs of corner indices: a loop round corners 0 to 3, one round 4 to 7, then
    // the four links between them. The indices in each pair differ in one bit, so the table
    // depends on the order in which GetCorners writes.
    static const int32_t kEdges[24] = { 0, 1, 1, 3, 3, 2, 2, 0, 4, 5, 5, 7, 7, 6, 6, 4, 0, 4, 1, 5, 3, 7, 2, 6 };
    Geom::Vec3 corners[8];
    if (box.GetCorners(corners) != 8)
        return;
    Geom::Vec3 lines[24];
    for (int32_t i = 0; i < 24; i++)
        lines[i] = corners[kEdges[i]];
    AddDebugLines(kDebugLines, lines, 24, colour);
}

void RenderState::PrecacheMaterial(const String& name)
{
    // An unknown name is skipped without an error. A known material is resolved before this
    // returns, on the calling thread.
    Engine::Material* material = materials.FindMaterial(name);
    Engine::MaterialLinkContext context;
    context.device = device;
    if (material)
        materials.ResolveMaterial(&context, material);
}

void RenderState::PrecacheModel(const String& name)
{
    models.LoadModelAsync(name);
    RefPtr<Engine::ModelDef> def = models.FindDef(name);
    if (!def || !def->model)
        return;
    // The task's copy of this reference keeps the model alive until it has run. The device and the
    // material cache are captured as plain pointers, so both must outlive a queued task.
    RefPtr<Engine::ModelFile> model = def->model;
    RenderDevice* renderDevice = device;
    Engine::MaterialCache* cache = &materials;
    // The device belongs to the main thread: the model waits for its load
    // there, then links its materials and creates its buffers.
    Delegate<void()> task = Delegate<void()>::FromLambda([model, renderDevice, cache]() {
        ProfileScope scope(2, "prepare model");
        model->WaitForLoad();
        model->CreateBuffers(renderDevice, cache);
    });
    // Without an application the task runs right here, and the caller blocks until the model has
    // loaded.
    if (GameApplication* app = GameApplication::GetInstance())
        app->RunOnMainThread(task);
    else
        task.Invoke();
}

void RenderState::PrecacheParticleEffect(const String& name)
{
    RefPtr<ParticleEffectDef> def = particles.FindEffect(StringView(name));
    if (!def)
        return;
    for (const EmitterDef& emitter : def->emitters)
        PrecacheMaterial(emitter.material);
}

void RenderState::WaitForPendingJob()
{
    mapRenderer.WaitForPendingJob();
}

void RenderState::UpdateProceduralTextures(CommandBuffer* commands, Engine::MaterialCache* cache)
{
    // A null argument means the state's own command buffer or material cache. If the state has no
    // command buffer either, nothing is updated.
    if (!commands)
        commands = commandBuffer;
    if (!cache)
        cache = &materials;
    if (!commands)
        return;
    ProfileScope scope(1, "UpdateProceduralTextures");
    cache->UpdateProceduralTextures(commands);
}

void RenderState::PlaceDecal(const String& material, const DecalHit& hit, float size, float angle, float lifetime,
                             float lifetimeMin)
{
    // Written as a negated comparison so that a NaN size is turned away along with zero and
    // negative ones.
    if (material.IsEmpty() || !(size > 0))
        return;
    mapRenderer.PlaceDecal(material, hit, size, angle, lifetime, lifetimeMin);
}

namespace {
RenderState* s_worldRenderState = nullptr;
}

RenderState* GetWorldRenderState()
{
    // A state that was set explicitly wins over the runtime's. The result is null when none is set
    // and there is no runtime, or the runtime has no state, so callers must check it.
    if (s_worldRenderState)
        return s_worldRenderState;
    Engine::Runtime* runtime = Engine::GetRuntime();
    return runtime ? runtime->renderState.Get() : nullptr;
}

void SetWorldRenderState(RenderState* state)
{
    // The pointer is not owned, so it has to be replaced or set to null before that state is
    // destroyed. Null brings back the runtime's state.
    s_worldRenderState = state;
}
