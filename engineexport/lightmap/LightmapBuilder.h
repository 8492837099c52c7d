// LightmapBuilder: the lightmap baker. One object owns a whole bake: the
// input (triangles over shared vertex pools, materials, lights), the
// intermediate structures (neighbours, the scene kd-tree, lightmap groups
// with their texels, per-worker scratch) and the output (atlas pages per
// basis, per-triangle lightmap UVs and page indices).
//
// A caller fills LightmapSettings, constructs a builder, adds its input on
// one thread, runs Build once and reads the results. Build's parallel stages
// run on the global job system; per-worker scratch is indexed by the worker
// index each job receives, and a stage's jobs write only their own group, so
// the results do not depend on the worker count. Cancel may be called from
// any thread while Build runs. The progress delegate is also invoked from
// job workers during the parallel stages: its receiver must lock.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/RefCounted.h"
#include "Geom/BoxTree.h"
#include "Geom/KdTree.h"
#include "Geom/Ray.h"
#include "editor/ProgressCallback.h"
#include "editor/map/LightmapLight.h"
#include "engineexport/lightmap/LightmapAtlas.h"
#include "engineexport/lightmap/LightmapGroup.h"
#include "engineexport/lightmap/LightmapHugePages.h"
#include "engineexport/lightmap/LightmapPatch.h"
#include "engineexport/lightmap/LightmapSettings.h"
#include "engineexport/lightmap/LightmapStaticModel.h"
#include "engineexport/lightmap/LightmapTriangle.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace Engine {
class Light;
}
namespace Image {
class Bitmap;
}

// The surface under a sample: position, normal, tangent with handedness in w.
struct SurfaceSample {
    Geom::Vec3 position = { 0, 0, 0 };
    Geom::Vec3 normal = { 0, 0, 0 };
    Geom::Vec4 tangent = { 0, 0, 0, 0 };
};

template<>
struct HashKeyTraits<LightmapEdgeKey> : HashKeyBytes<LightmapEdgeKey> {};

class LightmapBuilder {
public:
    static constexpr int32_t kSamplesPerTexel = 49;

    explicit LightmapBuilder(const LightmapSettings& settings);
    // The vertex-normal rebuild's builder: defaults, one basis or three.
    LightmapBuilder(bool oneBasis, bool noFinalGather);
    ~LightmapBuilder();
    LightmapBuilder(const LightmapBuilder&) = delete;
    LightmapBuilder& operator=(const LightmapBuilder&) = delete;

    // Input (caller's thread, before Build).
    int32_t AddTriangle(const LightmapTriangleInput& input);
    int32_t AddPosition(const Geom::Vec3& p);
    int32_t AddNormal(const Geom::Vec3& n);
    int32_t AddUV(const Geom::Vec2& uv);
    int32_t AddEdge(int32_t object, int32_t p, int32_t q, int32_t triangle);
    // -1 once kLightmapMaxMaterials exist (logged once).
    int32_t AddMaterial(const String& name, uint32_t flags);
    bool SetMaterialLighting(const String& name, const Geom::Vec3& emissive, const Geom::Vec3& reflect,
                             const Image::Bitmap* const* emissiveBitmaps,
                             const Image::Bitmap* const* reflectionBitmaps);
    bool SetMaterialTraceMask(const String& name, const Image::Bitmap& bitmap);
    void AddLight(const LightmapLight& light);
    static void InitAmbient(LightmapLight& light, const Geom::Vec3& colour);
    // A curved patch; its index, or -1 (logged) when the vertex count is not
    // width x height.
    int32_t AddPatch(const LightmapPatchInput& input);
    // An instance of a static model (null: nothing). `rotation` comes back
    // as the model's base rotation times the instance rotation. The builder
    // keeps a reference to the model and binds its trace tree to its own
    // triangle test for the bake.
    void AddStaticModel(Engine::ModelFile* model, const Geom::Vec3& position, Geom::Mat3& rotation, float scale,
                        uint64_t userValue);

    // True when the bake ran to its end, false when it was cancelled or
    // refused for want of memory (then `refusal` says why).
    bool Build(bool skipLighting, bool skipFinalGather);
    // False, with the reason logged and kept in `refusal`, when the input's
    // surface at its texel sizes needs more memory than the bake may take.
    // Callers ask before they change anything for the bake.
    bool InputFits();
    // Sets the cancel flag and returns its previous value.
    int32_t Cancel();

    // Stages.
    void BuildConnectivity();
    void BuildTree();
    void Group();
    void BuildGroupTasks();
    // The trace records of all triangles (BuildGroupTasks' second half).
    void WriteTraceRecords();
    void BuildAtlas();
    // Evens out the lightmap across edges whose two triangles lie in
    // different groups (settings flag kLightmapFixSeams); runs between the
    // atlas pages' two dilation passes.
    void FixSeams();
    void ClearAtlas();
    // Stages whose work is done elsewhere in the baker: static models,
    // patches, smoothing, ambient occlusion, direct and bounced light,
    // dynamic texels. Until they do work they leave the bake as it is.
    // Ends the input: triangulates the patches, once.
    void FinishInput();
    // Replaces every corner normal by the average of the plane normals that
    // meet at its position within the triangle's smoothing angle (same
    // object and smoothing group; one curved patch always together). Serial;
    // runs after FinishInput and before connectivity.
    void SmoothNormals();
    // The triangle's angle in radians at its corner on `position` (the first
    // corner when none is there).
    float CornerAngle(int32_t triangle, int32_t position) const;
    void InjectStaticModels();
    void InjectStaticModelGroups();
    void ClearBouncePlanes(int32_t group, int32_t worker);
    void AmbientOcclusionTask(int32_t task, int32_t worker);
    void FilterAmbientOcclusion(int32_t group, int32_t worker);
    void PreRaytraceTask(int32_t task, int32_t worker);
    void RaytraceTask(int32_t task, int32_t worker);
    // The raytracing stage; with preOnly it runs the pre-raytracing pass
    // instead and stops there.
    void Raytrace(bool preOnly);
    // The separable texel filter of width n over the direct planes (bases)
    // or the bounce accumulators; static-model groups are left alone.
    void FilterGroup(int32_t n, LightmapGroup& group, bool directPlanes);
    void BlurDirect(int32_t group);
    // Adds the bounce accumulators (planes 4-6) into the bases after
    // filtering them with the group's kernel.
    void FilterIndirect(int32_t group);
    // A kernel width for the group's texel size: wider for smaller texels.
    static int32_t AutoKernel(const LightmapGroup& group);
    void ComputeBounces(int32_t bounceCount);
    void GatherBounceTask(int32_t task, int32_t worker);
    // A bounce ray of a texel and what its closest-hit trace found.
    struct BounceRay {
        Geom::Vec3 direction;
        float distance;
        int32_t hit;
        float weights[2];  // on the hit triangle, for the direction as the walk saw it
        uint32_t octant;   // Geom::KdTreePacketOctant of the direction
    };
    // Traces the rays that leave the origin in packets (TraceClosestPacket),
    // taking them in the given order (a permutation of the rays); the rays'
    // octants are set. sorted is scratch space.
    void TraceBounceRays(const Geom::Vec3& origin, BounceRay* rays, const Array<int32_t>& order,
                         std::vector<int32_t>& sorted);
    // The sorted hemisphere directions of n rays, made on first use; filled
    // before the bounces, only read during them.
    const Array<Geom::Vec3>& DirectionSet(int32_t n);
    // After the lighting stages: blends the seams of closed patches and
    // composes the model chart copies into their instance lightmaps.
    void FinishGroupLighting();
    // Writes normals, tangents, lightmap UVs and pages into the patch grids
    // and drops the patch triangles (and everything after them).
    void WritePatchResults();
    // The lightmap block a model exporter stores in a model laid out by
    // this builder (kept groups): per triangle its group, then every group's
    // chart record. False at the first short write.
    bool WriteModelLightmapData(Stream& stream) const;
    // Moves a light's dynamic texels to their pages, finishes them and
    // replaces its dynamic regions by their rectangles and bitmaps.
    void BuildDynamicTexels(int32_t light, int32_t worker);
    // The stored form of one texel of one basis, in place.
    void FinishTexel(Geom::Vec3& colour, int32_t basis) const;
    // The largest change of a stored colour texel (0..1) per unit of light
    // added to a texel before it is finished, over the whole stored range.
    static float LargestFinishSlope(float colourExponent);

    // Grouping.
    bool CanJoinGroup(int32_t triangle, int32_t group);
    Geom::Box2 TriangleLuxelBox(int32_t triangle) const;
    void AddTriangleToGroup(int32_t triangle, int32_t group);
    void CompressGroups();
    int32_t FindNeighbourAcrossEdge(int32_t object, int32_t p, int32_t q, int32_t triangle) const;
    float TriangleLuxelSize(int32_t triangle) const;

    // Texel grids and sampling.
    void SetupGroupTexels(int32_t group, int32_t worker);
    void SetupPatchGroup(int32_t group, int32_t worker);
    void PackGroupSamples(int32_t group, int32_t width, int32_t height, int32_t worker);
    bool FindSampleTriangle(int32_t group, int32_t& triangle, const Geom::Vec2& point, SurfaceSample& sample,
                            int32_t worker);
    bool FindSampleTriangle(int32_t group, int32_t& triangle, const Geom::Vec2& point, SurfaceSample* sample,
                            int32_t worker);
    // A patch group's sample: the triangle under (or nearest to) the patch
    // lightmap UV.
    bool FindSampleTriangleUV(int32_t group, int32_t& triangle, const Geom::Vec2& uv, SurfaceSample& sample);
    bool GetSurfacePoint(int32_t triangle, int32_t group, const Geom::Vec2& point, SurfaceSample& sample);
    // The same with the triangle's corners as SurfaceCorners gives them, for
    // callers that take many samples of one triangle.
    bool GetSurfacePoint(int32_t triangle, int32_t group, const Geom::Vec2& point, SurfaceSample& sample,
                         const Geom::Vec3 corners[3]);
    // The corners that samples are taken on: the triangle's, moved inwards
    // along the edges that border its group.
    void SurfaceCorners(int32_t triangle, Geom::Vec3 corners[3]) const;
    // The shared sub-texel sample offsets, in bake order after the first Build.
    static const Geom::Vec2* SampleOffsets();

    // Tracing (any worker, during the lighting stages).
    float TraceClosest(int32_t thread, int64_t userValue, const Geom::Ray3& ray, int32_t* hitTriangle,
                       float maxDistance);
    bool TraceOccluded(int32_t thread, int64_t userValue, const Geom::Ray3& segment);
    // The same answer, found sooner where rays nearby were blocked: the
    // candidates (scene-tree elements, indices in sceneTree.elements; -1
    // for none) are tried first, each shown to block the segment only
    // where the tree's walk would meet it, and the walk runs when none is.
    // blocker receives the element that blocked the segment in the scene
    // tree, or -1.
    bool TraceOccluded(int32_t thread, int64_t userValue, const Geom::Ray3& segment, const int32_t* candidates,
                       int32_t count, int32_t& blocker);
    // The same for a segment whose occlusion ray (SceneOcclusionRay of the
    // segment, or of its start, unit direction and length) is made.
    bool TraceOccluded(int32_t thread, const Geom::Ray3& segment, const Geom::KdTreeRay<int32_t>& ray,
                       const int32_t* candidates, int32_t count, int32_t& blocker);
    Geom::Vec3 SampleHitRadiance(Geom::Vec3& colour, int32_t triangle, const Geom::Ray3& ray, Geom::Vec3& normal);
    // The same where the ray's barycentric weights on the triangle (of its
    // second and third corner) are known from a TraceClosestPacket with
    // this very ray (weights non-null), which saves intersecting it again.
    Geom::Vec3 SampleHitRadiance(Geom::Vec3& colour, int32_t triangle, const Geom::Ray3& ray, Geom::Vec3& normal,
                                 const float* weights);
    // What a bounce's gather reads of a scene triangle its rays hit, in two
    // cache lines instead of the triangle record, its normals, material and
    // group: made anew for every triangle before each bounce's gather
    // (MakeGatherHits), when the flags and radiance planes stand still.
    // A texel of a radiance plane with the texel below it (itself in the
    // last row): the four texels of a bilinear sample in 48 bytes in a row.
    struct RadiancePair {
        Geom::Vec3 top;
        Geom::Vec3 bottom;
    };
    // The first cache line holds what the radiance prefetch and the facing
    // test read, the second what only the rays that pass it read.
    struct alignas(64) GatherHit {
        const RadiancePair* radiance;  // the group's radiance (in gatherRadiance); null when it has no plane of its size
        int32_t width;
        int32_t height;
        Geom::Vec2 lightmapUv[3];
        uint32_t flags;
        int32_t kind;  // a GatherHitKind
        Geom::Vec3 planeNormal;
        Geom::Vec3 normals[3];
        Geom::Vec3 albedo;  // white without a material
    };
    static_assert(offsetof(GatherHit, planeNormal) + sizeof(Geom::Vec3) <= 64, "the facing test reads one cache line");
    enum GatherHitKind : int32_t {
        kGatherHitBlack = 0,      // a material that reflects nothing: no light
        kGatherHitNoGroup = 1,    // no lightmap group: no light
        kGatherHitAlbedo = 2,     // the albedo above
        kGatherHitBitmap = 3,     // a reflection bitmap: SampleHitRadiance reads the triangle
    };
    void MakeGatherHits();
    // SampleHitRadiance of a ray (direction d) that a TraceClosestPacket
    // found on the triangle with the given barycentric weights, from its
    // gather record: the same colour and normal.
    void SampleGatherHit(Geom::Vec3& colour, int32_t triangle, const Geom::Vec3& origin, const Geom::Vec3& d,
                         Geom::Vec3& normal, const float* weights);
    // Asks for the radiance texels and the rest of the gather record that
    // SampleGatherHit will read at the hit of a ray (direction d) on a
    // scene triangle with the given barycentric weights (of its second and
    // third corner), so that their cache misses overlap the work on other
    // rays; nothing for a hit that will not read them. PrefetchHitTriangle
    // asks for the first cache line of the triangle's gather record (-1:
    // none), which that reads. Reads only; any triangle number is safe.
    void PrefetchHitRadiance(int32_t triangle, const float* weights, const Geom::Vec3& d) const;
    void PrefetchHitTriangle(int32_t triangle) const;
    std::vector<GatherHit, LightmapHugePages::Allocator<GatherHit>> gatherHits;
    // The radiance planes of all groups, one after another, as the gather
    // reads them: a copy in pairs of rows made with the gather records, in
    // huge pages.
    std::vector<RadiancePair, LightmapHugePages::Allocator<RadiancePair>> gatherRadiance;
    // TraceClosest for up to Geom::kKdTreePacketRays rays from one origin
    // at once (maxDistance >= 0), in a scene without static models: each
    // ray's distance and hit triangle are the ones TraceClosest gives it,
    // and weights[2i], weights[2i + 1] receive ray i's barycentric weights
    // on its hit triangle as the triangle test found them, for the ray as
    // the walk saw it (a zero direction component made 1e-7). A descent
    // (optional) carries the walks' shared first steps from one packet of
    // the origin to the next.
    void TraceClosestPacket(int64_t userValue, const Geom::Vec3& origin, const Geom::Vec3* directions, int32_t count,
                            float maxDistance, float* distances, int32_t* hitTriangles, float* weights,
                            Geom::KdTreePacketDescent* descent = nullptr);
    // True when no shadow ray from any of the starts to the light point can
    // be blocked (TraceOccluded would answer false for every segment from a
    // start to the light), shown for all of them together; false when that
    // is not certain. The starts are those of one texel; normal is their
    // surface's. Never true with static models in the scene.
    bool ShadowBundleClear(const Geom::Vec3* starts, int32_t count, const Geom::Vec3& light,
                           const Geom::Vec3& normal, int32_t worker);
    // The same, allowing rays that some triangle's own test hits: true when
    // every ray of the bundle not named in `suspects` (bit i for starts[i],
    // at most kSamplesPerTexel of them) is shown to be unblocked; each
    // suspect i gets in hits[i] the scene-tree element it hit, which may
    // or may not block it (TraceOccluded decides). False: nothing is shown.
    bool ShadowBundle(const Geom::Vec3* starts, int32_t count, const Geom::Vec3& light, const Geom::Vec3& normal,
                      int32_t worker, uint64_t& suspects, int32_t* hits);
    // The occlusion ray of a segment as the scene tree's walk takes it, and
    // whether the walk's test of the element (an index in
    // sceneTree.elements) finds it blocking that ray.
    Geom::KdTreeRay<int32_t> SceneOcclusionRay(int32_t thread, const Geom::Ray3& segment) const;
    // The same from the segment's start, unit direction and length, as
    // Geom::Vec3::Normalize gives them for the segment's vector.
    Geom::KdTreeRay<int32_t> SceneOcclusionRay(int32_t thread, const Geom::Vec3& start, const Geom::Vec3& unit,
                                               float length) const;
    bool OcclusionRayHits(const Geom::KdTreeRay<int32_t>& ray, int32_t element);
    // Which of up to Geom::kKdTreePacketRays occlusion rays (made by
    // SceneOcclusionRay, from segments longer than TraceOccluded's least)
    // the scene element (an index in sceneTree.elements) is sure to block:
    // bit i set only where TraceOccluded answers true for ray i, shown as
    // the candidate form of TraceOccluded shows it through one element.
    uint32_t SceneRaysBlockedBy(const Geom::KdTreeRay<int32_t>* rays, int32_t count, int32_t element);
    // The same for rays axis by axis, lane i < count holding ray i (unused
    // lanes may hold any finite ray), each with userValue 0.
    uint32_t SceneRaysBlockedBy(const Geom::KdTreeOcclusionPacket& rays, int32_t count, int32_t element);
    // The same for up to Geom::KdTreeRayPoints::kMost rays given in
    // packets, ray j in lane j % 8 of rays[j / 8] (the last packet's
    // unused lanes filled): bit j set only where TraceOccluded answers
    // true for ray j, and at least where the packet form sets it. Points
    // beside the element's hits are located in the tree all together, and
    // only the rays that this does not show are replayed.
    uint64_t SceneRaysBlockedBy(const Geom::KdTreeOcclusionPacket* rays, int32_t count, int32_t element);
    // The rays of `hit` (those the element's triangle, `record`, hits at
    // distances[j]) that its located points show blocked; the rest of
    // them are left to the replays.
    uint64_t HitNeighboursReach(const Geom::KdTreeOcclusionPacket* rays, const float* distances, uint64_t hit,
                                int32_t element, const LightmapTraceRecord& record) const;
    bool OcclusionDistances(int32_t place, const Geom::KdTreeRay<int32_t>* rays, int32_t count,
                            float* distances) const;
    bool OcclusionDistances(int32_t place, const Geom::KdTreeOcclusionPacket& rays, int32_t count,
                            float* distances) const;
    // The plane normal of the triangle the thread's last closest-hit trace
    // hit, in world space (turned out of the instance it lies on).
    Geom::Vec3 HitPlaneNormal(int32_t triangle) const;

    // Atlas.
    bool PlaceGroups(int32_t width, int32_t height, const Array<int32_t>& groupList, AtlasSet* sets, bool final);
    void ComputeGroupUVs(int32_t group, int32_t pageWidth, int32_t pageHeight, int32_t x, int32_t y);
    void ComputeGroupTexelCoords(int32_t group);

    // Projection of a position along a group axis (0 keeps y, z; 1 x, z; 2 x, y).
    static Geom::Vec2 Project(const Geom::Vec3& p, int32_t axis);

    ProgressCallback progress;
    Array<LightmapTriangle> triangles;
    // Trace records, kept in the order the scene tree's ray walks meet
    // their triangles once WriteTraceRecords has run: the scene tree's
    // element values are then record places, and traceTriangles names the
    // triangle at each place (places past its end are triangle numbers).
    Array<LightmapTraceRecord> traceRecords;
    Array<int32_t> traceTriangles;  // by place
    Array<int32_t> tracePlaces;     // by triangle, for the triangles in traceTriangles
    Array<RefPtr<LightmapGroup>> groups;
    AtlasSet atlasSets[3];
    Array<Geom::Vec3> positions;
    Array<Geom::Vec3> normals;
    Array<Geom::Vec2> uvs;
    HashMap<Geom::Vec3, int32_t> positionMap;
    HashMap<Geom::Vec3, int32_t> normalMap;
    HashMap<Geom::Vec2, int32_t> uvMap;
    HashMap<String, int32_t> materialMap;
    HashMap<LightmapEdgeKey, int32_t> edgeMap;
    Array<LightmapEdge> edges;
    Array<LightmapLight> lights;
    Array<LightmapMaterial> materials;
    LightmapSettings settings;
    // The direct-light passes skip, per span of texels, the point and spot
    // lights whose range misses every sample of the span, and pre-raytracing
    // the lights that every sample of a span of one normal faces away from;
    // the result is the same either way (off only to check that).
    bool cullLightsByRange = true;
    // A bounce with no light anywhere to gather traces no rays, and in a
    // scene without static models the bounce rays of a texel are traced in
    // packets (TraceClosestPacket) whose barycentric weights the hit lookup
    // reuses; the result is the same either way (off only to check that).
    bool traceShortcuts = true;
    // The shadow rays of a texel towards a point or spot light are first
    // tested as one bundle (ShadowBundle) and only the rays it does not
    // clear are traced, each first trying the elements that last blocked
    // rays towards the light; a point light's falloff is worked out only
    // for samples whose ray is clear; and the pre-raytracing pass works out
    // the light along the dominant direction with the shadows it found.
    // Off, every shadow ray is walked one by one, in both passes. The
    // result is the same either way (off only to check that).
    bool shadowBundles = true;
    // The memory the bake may take; 0: what the system has available. The
    // grouping stage checks the groups' planned grids against it before it
    // allocates them and stops the bake (as a cancel does) when they would
    // not fit.
    uint64_t memoryLimit = 0;
    // Why the bake was refused; empty when it was not.
    String refusal;
    int32_t noFinalGather = 0;
    int32_t currentSampleCount = 0;
    Geom::KdTree3<int32_t> sceneTree;
    Array<Array<int32_t>> workerResults;
    Array<Geom::KdTree3<int32_t>*> chartTrees;
    Array<GroupTask> groupTasks;
    Array<int32_t> triangleOrder;       // grouping's visiting order
    int32_t cancelFlag = 0;
    int32_t currentBounce = -1;
    int32_t bounceStageCount = 0;
    std::map<int32_t, Array<Geom::Vec3>> directionSets;
    // Per direction set, its directions in the order of a Hilbert curve over
    // their angles about the axis: the order in which the bounce packs rays
    // into packets.
    std::map<int32_t, Array<int32_t>> directionPacketOrders;
    bool materialLimitLogged = false;
    Array<LightmapPatch> patches;
    bool inputFinished = false;
    // Static models: instances in the order added, one entry per distinct
    // model in the order first met (both owned), and the box tree over the
    // instances' world boxes (item value: index into itemInstances).
    Array<LightmapStaticInstance*> staticInstances;
    Array<LightmapModelEntry*> modelEntries;
    Geom::AabbTree<int32_t> instanceTree;
    Array<int32_t> itemInstances;

private:
    void InitCommon();
    void TriangulatePatches();
    void AddPatchQuad(int32_t patch, int32_t column, int32_t row);
    void BlendPatchSeams(LightmapGroup& group);
    void ComposeChartCopy(const LightmapGroup& chart);
    void SizeWorkerScratch(int32_t workers);
    bool Cancelled() const;
    // False, with the reason logged and kept, when this many texels would
    // not fit in the bake's memory.
    bool TexelsFit(uint64_t texels);
    // Whether any texel holds light a bounce could gather.
    bool AnyLightToGather() const;
    bool GroupsFit();
    static float IntersectTriangle(LightmapBuilder* self, int64_t userValue, const int32_t* element,
                                   const Geom::KdTreeRay<int32_t>& ray, float best);
    static float IntersectModelTriangle(LightmapBuilder* self, int64_t userValue, const uint32_t* element,
                                        const Geom::KdTreeRay<uint32_t>& ray, float best);
    // The triangle of a scene-tree element value, and the reverse.
    int32_t TraceTriangle(int32_t place) const;
    int32_t TracePlace(int32_t triangle) const;
    // Writes the trace records at the places order gives (the triangle at
    // each place; triangles past its end keep their numbers) and turns the
    // scene tree's element values into places.
    void PlaceTraceRecords(const Array<int32_t>& order);
    float IntersectRecord(int32_t place, int64_t userValue, const Geom::Vec3& origin,
                          const Geom::Vec3& direction, float best) const;
    // The static-model instances' part of TraceOccluded.
    bool OccludedByInstances(int32_t thread, int64_t userValue, const Geom::Ray3& segment);
    // IntersectRecord with the facing bias for the rays of live: out[i] for
    // every ray, and the weights of the rays whose best it lowers; returns
    // those rays.
    uint32_t IntersectRecordPacket(int32_t place, uint32_t live, const Geom::KdTreePacket& packet, float* out,
                                   float* weights) const;
    // The same with the facing bias given, and the barycentric weights of a
    // hit (of the second and third corner).
    float IntersectRecord(int32_t place, int64_t userValue, const Geom::Vec3& origin, const Geom::Vec3& direction,
                          float best, bool bias, float& u, float& v) const;
    LightmapModelEntry* FindModelEntry(const Engine::ModelFile* model) const;
    bool ReadModelCharts(LightmapModelEntry& entry, Array<int32_t>& chartOf, const char*& reason);
    void InjectModelTriangles(const LightmapModelEntry& entry, const Array<int32_t>& chartOf);
    static bool SplitTriangle(LightmapBuilder* self, float position, int32_t axis, const Geom::Box3& box,
                              const int32_t* element, Geom::Box3* parts);
    bool TrianglesSeparate(int32_t t, int32_t u, int32_t axis) const;
    bool TryMergeGroups(int32_t target, int32_t source);
    int32_t MoveIsolatedTriangles();
    void SortAndFlagGroups();
    int32_t CreateGroup(int32_t triangle);
    void AllocateGroupTexels(LightmapGroup& group, int32_t width, int32_t height, bool basisZeroOnly);
    bool GetProjectedSurfacePoint(const LightmapTriangle& t, int32_t axis, const Geom::Vec3 corners[3],
                                  const Geom::Vec2& point, SurfaceSample& sample) const;
    bool GetPatchSurfacePoint(const LightmapTriangle& t, const Geom::Vec3 corners[3], const Geom::Vec2& point,
                              SurfaceSample& sample) const;
    void FindTriangleSample(const LightmapTriangle& tri, int32_t axis, float bary0, float bary1, float bary2,
                            SurfaceSample& sample) const;
    bool ShrinkLastPage(const Array<int32_t>& last, int32_t& width, int32_t& height);
    void RebakeLastPage(const Array<int32_t>& last, int32_t lastPage, int32_t width, int32_t height);
    void CropLastPage(const Array<int32_t>& last, int32_t lastPage);
    void GiveBackReservation(AtlasPage& page, const Image::HalfBitmap& bitmap, const AtlasPlacement& r,
                             int32_t originX, int32_t originY);
    void RenderBasis(const LightmapGroup& group, int32_t basis, bool rotated, Image::HalfBitmap& out) const;
    void DilatePages();
    struct DirectSample;
    bool StartDirectTask(int32_t task, Array<DirectSample>& samples, Array<int32_t>& texelStart, int32_t& total,
                         bool anyLight);
    int32_t ExpandTaskSamples(const GroupTask& task, Array<DirectSample>& samples, Array<int32_t>& texelStart);
    struct SampleReach;
    // The scene elements that last blocked shadow rays towards one light,
    // most recent first (-1: none).
    static constexpr int32_t kRecentBlockers = 4;
    struct RecentBlockers {
        int32_t element[kRecentBlockers] = { -1, -1, -1, -1 };
        void Add(int32_t e);
    };
    bool LightBeforeShadow(const LightmapLight& light, const DirectSample& s, SampleReach& out, bool falloff) const;
    bool ReachesAfterFalloff(const LightmapLight& light, const SurfaceSample& s, SampleReach& out) const;
    void ReachTexel(const LightmapLight& light, const DirectSample* samples, int32_t count, int32_t worker,
                    SampleReach* out, Array<Geom::Vec3>& starts, RecentBlockers& recent);
    // ReachTexel but for the falloff, when `falloff` is false.
    void ReachTexelShadows(const LightmapLight& light, const DirectSample* samples, int32_t count, int32_t worker,
                           SampleReach* out, Array<Geom::Vec3>& starts, RecentBlockers& recent, bool falloff);
    void TraceShadowRays(SampleReach* out, const int32_t* pending, const int32_t* hints, int32_t n, int32_t worker,
                         RecentBlockers& recent);
    void TraceLeftShadowRays(SampleReach* out, const int32_t* pending, const int32_t* hints, int32_t n, int32_t last,
                             int32_t* left, int32_t m, int32_t worker, RecentBlockers& recent, int32_t found = -1);
    int32_t ShowLeftShadowRaysBlocked(SampleReach* out, const int32_t* pending, int32_t* left, int32_t count,
                                      int32_t element);
    int32_t ShowShadowRaysBlocked(SampleReach* out, const int32_t* pending, const int32_t* hints, int32_t n,
                                  int32_t recent, int32_t* left);
    void ShowShadowRaysBlockedBy(const SampleReach* out, const int32_t* pending, const int32_t* which, int32_t count,
                                 int32_t element, uint32_t* shown);
    bool TraceShadowRay(const SampleReach& r, int32_t worker, RecentBlockers& recent, int32_t hint,
                        const int32_t* skip, int32_t skipCount, int32_t& blocker);
    void AddDominantLight(LightmapGroup& group, int32_t y, int32_t x0, int32_t x1, const Array<DirectSample>& samples,
                          const Array<int32_t>& texelStart, const Array<int32_t>& near, const Array<uint64_t>& reached,
                          int32_t total);
    void RetraceDominantLight(int32_t task, int32_t worker);
    void LightsInRange(const Array<DirectSample>& samples, int32_t first, int32_t end, const Array<int32_t>& candidates,
                       Array<int32_t>& out) const;
};

// Direction j of n over the hemisphere around +x, cosine-distributed: the
// Hammersley points with the base-2 radical inverse, turned by `offset`
// degrees.
Geom::Vec3 HemisphereDirection(int32_t j, int32_t n, float offset);

// The light direction of a dynamic texel as one pixel word: pitch high
// byte, yaw low byte, yaw high byte, pitch low byte, from the top.
uint32_t PackDynamicDirection(uint16_t yaw, uint16_t pitch);

// The squared distance of two linear colours after gamma 1/2.2, in double
// precision: the measure seam fixing minimises.
double ColorDistanceGamma(const Geom::Vec3& a, const Geom::Vec3& b);

// Points p = a + s (b - a) + t (c - a); false when the determinant is 0.
bool SolveBarycentric2D(const Geom::Vec2& p, const Geom::Vec2& a, const Geom::Vec2& b, const Geom::Vec2& c,
                        float& s, float& t);
// Moves the flagged border edges (kLmTriBorderAB/BC/CA) of a triangle
// inwards by about `distance`, so samples on them do not bleed.
void InsetTriangle(Geom::Vec3 corners[3], const Geom::Vec3& faceNormal, uint32_t flags, float distance);

// The distance beyond which a point light with the baker's default
// inverse-square falloff adds less than half a step of 8-bit light to any
// stored texel of a bake at the default settings (capped at the default
// radius); 0 for a light that adds nothing or falls off otherwise.
float InverseSquareLightReach(const Engine::Light& light);
