// RenderState: the render-side state of one world. It owns the caches of
// render resources (materials, models, particle effects), the MapRenderer,
// a list of debug lines and a pool of off-screen render targets. The world
// object holds one; the editor's particle preview builds its own.
//
// Render targets are created on the device and pooled by key: a holder gives
// one back by marking it free, and a later request with the same key reuses
// it. Targets live until the state is destroyed. Debug lines may be added
// from any thread (debugLock); everything else runs on the main thread.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/HashKey.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Locks/Mutex.h"
#include "Core/Text/String.h"
#include "Geom/Box.h"
#include "engine/render/MapRenderer.h"
#include "engine/resources/MaterialCache.h"
#include "engine/resources/ModelCache.h"
#include "engine/resources/ParticleCache.h"
#include "Render/RenderResources.h"

#include <cstdint>

class CommandBuffer;
class RenderDevice;

// Flag bits of a render target key.
enum RenderTargetFlag : uint32_t {
    kTargetRgba8 = 0x1,       // RGBA8 colour (else RGB8) unless 0x2 or 0x200
    kTargetRgba16f = 0x2,
    kTargetNearest = 0x4,     // nearest magnification of the colour texture
    kTargetShadowMap = 0x8,   // colour attachment is a 16-bit depth texture with comparison
    kTargetDepth = 0x20,      // adds a 24-bit depth texture; exactly 0x20 is depth only
    kTargetSrgb = 0x80,
    kTargetNoMipmaps = 0x100, // no mipmap filtering and no anisotropy
    kTargetDeferred = 0x200,  // RGBA16F colour, diffuse, normal, specular, second frame buffer
};

struct RenderTargetKey {
    uint32_t width;
    uint32_t height;
    uint32_t flags;
};
static_assert(sizeof(RenderTargetKey) == 12, "a render target key is hashed over its 12 bytes");

// Any resource may be null. Copying adds a reference to each.
struct RenderTarget {
    RefPtr<RenderFrameBuffer> frameBuffer;
    RefPtr<RenderTexture> color;     // "scratch texture", "scratch shadowmap" for shadow maps
    RefPtr<RenderTexture> depth;     // "scratch depth texture"
    RefPtr<RenderTexture> diffuse;   // deferred targets only
    RefPtr<RenderTexture> normal;
    RefPtr<RenderTexture> specular;
    RefPtr<RenderFrameBuffer> frameBuffer2;
    uint8_t free = 0;  // set when the holder gave the target back

    void Assign(const RenderTarget& other) { *this = other; }
    // Drops all seven references.
    void Release();
    // A null target is ignored.
    static void MarkFree(RenderTarget* target);
};

// One pooled target; items of the pool "RenderTargetCacheValue".
struct RenderTargetCacheValue {
    RenderTarget target;

    static RenderTargetCacheValue* Allocate();
    static void Free(RenderTargetCacheValue* value);
};

struct RenderTargetCacheEntry {
    int32_t used = 0;  // targets handed out at least once
    Array<RenderTargetCacheValue*> targets;
};

// Kinds of debug line batches.
enum : int32_t { kDebugLines = 1 };

struct DebugLineBatch {
    int32_t kind;
    int32_t first;   // index of its first vertex in debugVertices
    int32_t colour;  // 0xAARRGGBB
    int32_t count;   // two per line
};

class RenderState {
public:
    // Either may be null: without a device no target is created and no
    // material is linked for drawing.
    RenderState(RenderDevice* device, CommandBuffer* commandBuffer);
    ~RenderState();
    RenderState(const RenderState&) = delete;
    RenderState& operator=(const RenderState&) = delete;

    // A new target on the device; empty without a device.
    RenderTarget CreateRenderTarget(const RenderTargetKey& key);
    // A free pooled target of the key, else a new pooled one.
    RenderTargetCacheValue* AcquireRenderTarget(const RenderTargetKey& key);
    // Any target held by the pool, used or not.
    bool IsPooledRenderTarget(const void* target) const;

    void AddDebugLines(int32_t kind, const Geom::Vec3* vertices, int32_t count, int32_t colour);
    void DrawDebugLine(const Geom::Vec3& from, const Geom::Vec3& to, int32_t colour);
    // The twelve edges of the box.
    void DrawDebugBox(const Geom::Box3& box, int32_t colour);

    // Loads and links now what a later frame will draw.
    void PrecacheMaterial(const String& name);
    void PrecacheModel(const String& name);
    void PrecacheParticleEffect(const String& name);
    void WaitForPendingJob();
    // Draws the procedural textures used since the last update into the
    // command buffer; null arguments mean the state's own buffer and
    // material cache. Nothing happens without a command buffer. Once a frame.
    void UpdateProceduralTextures(CommandBuffer* commands, Engine::MaterialCache* cache);
    // Places a decal through the map renderer; nothing for an empty
    // material name or a size of 0 or less.
    void PlaceDecal(const String& material, const DecalHit& hit, float size, float angle, float lifetime,
                    float lifetimeMin);

    RenderDevice* device;
    CommandBuffer* commandBuffer;
    Engine::MaterialCache materials;
    Engine::ModelCache models;
    ParticleCache particles;
    MapRenderer mapRenderer;
    Mutex debugLock;  // guards debugBatches and debugVertices
    Array<DebugLineBatch> debugBatches;
    Array<Geom::Vec3> debugVertices;
    HashMap<RenderTargetKey, RenderTargetCacheEntry, HashKeyBytes<RenderTargetKey>> renderTargets;
    RenderTarget ownTarget;
};

// The render state where actors find their effect and model definitions,
// the map renderer and its frame number: the one set here (a preview's own),
// else the world object's; null without either.
RenderState* GetWorldRenderState();
void SetWorldRenderState(RenderState* state);
