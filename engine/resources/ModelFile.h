// ModelFile: the engine's model resource. One mesh with its material slots,
// an optional skeleton with keyframed animations, a ray-cast and a collision
// kd-tree over its triangles and the lightmap data of statically lit models.
// It is read from and written to the engine model file ("mdl" and 0x1A, then
// the record blocks below, all little-endian); the in-memory record arrays
// hold exactly the stored records, so a saved model reads back identically.
//
// Loading checks every count against the bytes that remain and every index
// a record holds (vertices, slots, parents, names, key bones, key, frame and
// submesh ranges, tree elements); a refused file leaves the model empty and
// `loadError` names the reason.
//
// Threads: the model cache loads a model on a worker and raises `loaded`
// when Load has returned; everyone else calls WaitForLoad first, which helps
// run jobs instead of blocking. After loading the model is read-only except
// for the derived drawing members (buffers, resolved slots), which belong to
// the main thread.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/Name.h"
#include "Core/Text/String.h"
#include "Geom/Box.h"
#include "Geom/KdTree.h"
#include "Geom/Matrix.h"
#include "Geom/Plane.h"
#include "Geom/Quat.h"
#include "Geom/Vector.h"
#include "Render/RenderResources.h"

#include <atomic>
#include <cstdint>

class Stream;
class CommandBufferBase;
class RenderDevice;
class VertexLayout;

namespace Engine {

struct Material;
class MaterialCache;
struct SkeletonTransform;
struct ModelDrawContext;

constexpr uint8_t kModelMagic[4] = { 0x6D, 0x64, 0x6C, 0x1A };
constexpr uint32_t kModelVersion = 65537;
// Files from this version on carry the second texture coordinate block.
constexpr uint32_t kModelVersionUv2 = 65537;

enum ModelFlags : uint32_t {
    kModelStaticLit = 0x1,     // vertex bytes 40-47 hold a second uv, not bone weights
    kModelTransparent = 0x2,
    kModelBillboard = 0x4,
    kModelBillboardTypeMask = 0x18,
};
constexpr int32_t kModelBillboardTypeShift = 3;

// The surface flag bits the model code tests.
constexpr uint64_t kSurfaceNoCollision = 0x10;
constexpr uint64_t kSurfaceInvisible = 0x20;
constexpr uint64_t kSurfaceNoRaycast = 0x4000000;
// Triangles with any of these bits stay out of the collision cache.
constexpr uint64_t kSurfaceNotCollided = 0x10 | 0x1000 | 0x80000;

struct ModelVertex {
    Geom::Vec3 position;
    Geom::Vec2 uv;
    uint8_t colour[4];
    int16_t normal[4];
    int16_t tangent[4];
    uint8_t weights[4];   // a second uv (2 f32) over these 8 bytes in statically lit models
    uint8_t bones[4];
};
static_assert(sizeof(ModelVertex) == 48, "model vertex layout");

struct ModelTriangle {
    int32_t v[3];
    int32_t slot;
};
static_assert(sizeof(ModelTriangle) == 16, "model triangle layout");

// Oriented box of the vertices a bone influences, in bind-pose model space;
// all-zero half extents mean the bone has no box.
struct ModelBoneBox {
    Geom::Vec3 centre;
    Geom::Vec3 halfExtents;
    Geom::Vec3 axes[3];
};
static_assert(sizeof(ModelBoneBox) == 60, "bone box layout");

struct ModelBone {
    int32_t reserved;      // 0
    int16_t parent;        // -1 for a root; parents precede children
    int16_t name;          // into the name table
    Geom::Quat rotation;   // bind pose, relative to the parent
    Geom::Vec3 translation;
    float scale;
    Geom::Mat4 inverseBind;  // model space to bone space
    ModelBoneBox box;
};
static_assert(sizeof(ModelBone) == 164, "model bone layout");

// Derived from the inverse bind matrix on loading.
struct ModelBoneBind {
    Geom::Quat rotation;
    Geom::Vec3 translation;
    float scale;
};

// Bits 0-13 of `packed` are the bone, bits 14-63 the rotation (Geom::Quat
// Pack64); lanes are translation x, y, z and scale, each
// keyOffset + keyScale * lane.
struct ModelAnimKey {
    uint64_t packed;
    uint16_t lanes[4];
};
static_assert(sizeof(ModelAnimKey) == 16, "animation key layout");
constexpr uint64_t kModelKeyBoneMask = 0x3FFF;

struct ModelSubmesh {
    int32_t slot;
    int32_t firstTriangle;
    int32_t triangleCount;
    int32_t reserved;   // -1 in files; the lightmap baker's material group while baking
};
static_assert(sizeof(ModelSubmesh) == 16, "submesh layout");

struct ModelSubmeshGroup {
    int32_t firstSubmesh;
    int32_t submeshCount;
};
static_assert(sizeof(ModelSubmeshGroup) == 8, "submesh group layout");

// Detail level; nothing reads the two words, they are kept as stored.
struct ModelLevel {
    uint32_t words[2];
    float distance;
};
static_assert(sizeof(ModelLevel) == 12, "level layout");

struct ModelFrame {
    float time;   // seconds on the model's animation timeline
    int32_t firstKey;
    int32_t keyCount;
    int32_t reserved;  // -1
    Geom::Box3 bounds;
};
static_assert(sizeof(ModelFrame) == 40, "frame layout");

enum : uint32_t { kModelAnimLoop = 0x1 };

struct ModelAnim {
    int32_t name;   // into the name table
    uint32_t flags;
    int32_t firstFrame;
    int32_t frameCount;
    float start;     // the time of its first frame on the model's timeline
    float duration;
    Geom::Box3 bounds;
};
static_assert(sizeof(ModelAnim) == 48, "animation layout");

struct ModelMaterialSlot {
    String name;
    uint64_t surfaceFlags = 0;
    Material* material = nullptr;   // resolved on first draw; owned by the material cache
};

struct ModelCollisionTriangle {
    uint64_t surfaceFlags;
    // Bit k (k = 0..2): welded vertex k is first used here; bit 3 + k: the
    // edge from vertex k to vertex (k + 1) mod 3 is first seen here.
    uint32_t firstUse;
    int32_t v[3];   // welded vertex indices; -1 for triangles that do not collide
    Geom::Plane3 plane;
};

// (command buffer, material, the draw's lightmap argument)
using ModelLightmapBinder = Delegate<void(CommandBufferBase*, Material*, void*)>;

class ModelFile : public RefCounted {
public:
    ModelFile();
    ~ModelFile() override;
    ModelFile(const ModelFile&) = delete;
    ModelFile& operator=(const ModelFile&) = delete;

    // Reads a model file from the stream's position; block 24 (lightmap
    // data) only when readLightmapData is set. False leaves the model empty.
    bool Load(Stream* stream, bool readLightmapData);
    // Writes the model; false on the first short write.
    bool Save(Stream* stream);
    // Turns an empty model into a one-quad billboard facing +x.
    void BuildBillboard(int32_t type, const String& material, float width, float height, Geom::Vec2 pivot,
                        float colorScale, Geom::Vec2 uv0, Geom::Vec2 uv1);
    // Bone binds and the two name maps (loading without the collision cache).
    void RebuildLookups();
    // Removes the triangles lying between consecutive submesh ranges.
    void CompactSubmeshes();
    const ModelAnim* FindAnim(Name name) const;
    // The first bone with the name, -1 when none.
    int32_t FindBone(Name name) const;
    void SetPath(const String& newPath) { path = newPath; }
    // Helps run jobs while a load runs; the loaded flag, false at once when
    // no load was started.
    bool WaitForLoad();
    // Empties every stored and derived array (the state of a refused file).
    void Clear();

    // Skeleton evaluation (engine/resources/ModelSkeleton.cpp).
    // Samples the animation into a local pose; the bind pose and false when
    // the model has no such animation, false with the pose untouched when
    // the animation has no frames.
    bool Evaluate(SkeletonTransform& pose, double time, Name animation) const;
    // Local pose to one skinning transform per bone, in place.
    void EvaluateModel(SkeletonTransform& pose) const;
    // The bone's oriented box from the vertices it influences.
    void ComputeBoneBox(int32_t bone);

    // Collision (engine/resources/ModelCollision.cpp).
    // Both trees from the triangles; slot flags in ignoreMask are dropped first.
    void BuildCollisionTrees(uint64_t ignoreMask);
    void RebuildCollisionCache();

    // Drawing (engine/resources/ModelDraw.cpp).
    void BuildVertexLayout(VertexLayout& layout) const;
    void CreateBuffers(RenderDevice* device, MaterialCache* cache);
    void CreateBuffers(RenderDevice* device, RenderVertexBuffer* sharedVertices, RenderIndexBuffer* sharedIndices,
                       int32_t sharedFirstIndex, MaterialCache* cache);
    void ResolveMaterials(MaterialCache* cache, const String* overrideName, Array<ModelMaterialSlot>& slots);
    void ReleaseMaterials();
    bool DrawSubmesh(int32_t submesh, CommandBufferBase* commands, const ModelDrawContext& context);

    uint8_t magic[4] = {};
    uint32_t flags;
    uint32_t version;
    Geom::Mat4 transform;
    Geom::Box3 bounds;
    Geom::Vec4 keyScale = {};
    Geom::Vec4 keyOffset = {};
    uint32_t lightmapWidth;
    uint32_t lightmapHeight;
    Array<Name> names;
    Array<ModelVertex> vertices;
    Array<Geom::Vec2> uv2;
    Array<ModelTriangle> triangles;
    Array<ModelBone> bones;
    Array<ModelBoneBind> boneBinds;
    Array<ModelAnimKey> keys;
    Array<ModelSubmesh> submeshes;
    Array<ModelSubmeshGroup> submeshGroups;
    Array<ModelLevel> levels;
    Array<ModelFrame> frames;
    Array<ModelAnim> anims;
    Array<ModelMaterialSlot> materials;
    Array<uint8_t> lightmapData;
    Geom::KdTree3<uint32_t> raycastTree;
    Geom::KdTree3<uint32_t> collisionTree;
    ModelLightmapBinder lightmapBinder;
    float groundShadow[2] = { 0, 0 };
    Array<ModelCollisionTriangle> collisionTriangles;
    Array<Geom::Vec3> collisionVertices;
    String path;
    HashMap<Name, int32_t> boneByName;
    HashMap<Name, int32_t> animByName;
    RefPtr<RenderVertexBuffer> vertexBuffer;
    RefPtr<RenderIndexBuffer> indexBuffer;
    MaterialCache* materialCache;   // null until the buffers exist
    RenderDevice* device;           // the device the slots' programs are linked for
    int32_t firstIndex;
    std::atomic<int32_t> loading;
    std::atomic<int32_t> loaded;
    // Why the last Load failed (a fixed text), null after a success.
    const char* loadError;
};

// Normals and tangents: x 32768, clamped to -32768..32767, rounded half away
// from zero; unpacking divides by 32768.
void PackSnorm16x4(const Geom::Vec4& v, int16_t out[4]);
Geom::Vec4 UnpackSnorm16x4(const int16_t in[4]);

} // namespace Engine
