// Engine::MapInfo: the one object per map that carries the map's settings:
// what the map is (title, music, the player class), how the game shows it
// (time scale, clip planes, fog), how the editor's build tools treat it (CSG,
// BSP costs, lightmapping, navigation hulls, auto light hints) and run-time
// state a saved game keeps (statistics, decals, precache points). It lives
// in the map's "*meta" package; reflection exposes every property to the
// property view, to serialisation and to scripts.
//
// Registration: RegisterClass builds the class, describes it through
// DescribeType on a prototype and enters it in the class registry; the
// engine's class table calls it at start-up on the main thread.
// The decal operations are not synchronised: the game thread owns the object.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/Object.h"
#include "Core/Reflect/TypeInfo.h"
#include "Core/Text/Name.h"
#include "Core/Text/String.h"
#include "Geom/Box.h"
#include "Geom/GeomModule.h"
#include "Geom/Vector.h"
#include "Image/ColorTypes.h"

#include <cstdint>

namespace Engine {

class MapInfo : public Core::Object {
public:
    static constexpr const char* kClassName = "Engine::MapInfo";

    enum class CSGWorldInit : int32_t {
        Solid = 0,
        Hollow = 1,
        HollowRemoveOutside = 2,
    };

    enum class IndirectModel : int32_t {
        Old = 0,
        New = 1,
    };

    struct LightmapQuality {
        int32_t indirectBlurKernel = -1;
        int32_t indirectBlurLoops = -1;
        int32_t indirectSamples = -1;
    };

    struct Lightmapping {
        bool disable = false;
        bool blurDirect = false;
        LightmapQuality fullRebuild;
        LightmapQuality splitGroupOverride[8];
        IndirectModel indirectModel = IndirectModel::Old;
        float indirectScale = 1.0f;
        float indirectPower = 1.0f;
        float colorBleed = 1.0f;
    };

    struct DecalVertex {
        Geom::Vec3 pos = { 0, 0, 0 };
        Geom::Vec2 uv = { 0, 0 };
    };

    struct PrecachePoint {
        Geom::Vec3 origin = { 0, 0, 0 };
        Geom::Vec3 angles = { 0, 0, 0 };
    };

    static constexpr int32_t kDecalVertices = 10;

    struct Decal {
        Decal();
        // The box around the first vertexCount vertices (clamped to 0 ..
        // kDecalVertices); empty without vertices.
        void ComputeBox();

        int32_t vertexCount;
        float lifetime;     // a ring slot with vertices and no positive lifetime is kept
        uint32_t flags;     // bit 0: drawn before lighting
        Geom::Box3 box;
        DecalVertex vertex[kDecalVertices];
        float lifetimeMin;
        int32_t ti;
        int32_t pi;
        int32_t mi;         // index into decalMaterials
        int32_t bi;
        int32_t smi;
    };

    struct NavAgentHull {
        String description;
        float voxelSize = 0.25f;
        float voxelHeight = 0.125f;
        float maxSlope = 45.0f;
        float agentRadius = 0.5f;
        float agentHeight = 2.0f;
        float agentStepHeight = 0.375f;
        float minRegionSurface = 16.0f;
        float cellSize = 16.0f;
        float simplifyThreshold = 0.5f;
        int32_t extraSpaceVoxels = 1;
    };

    struct Stats {
        double time = 0;
        int32_t kills = 0;
        int32_t deaths = 0;
        int32_t secrets = 0;
    };

    struct BSPParams {
        float splitPenalty = 2.0f;
        float coplanarBonus = 8.0f;
        float unbalancedPenalty = 1.0f;
    };

    struct EditorVars {
        Name waypointTag;
        int32_t waypointIndex = 0;
        float autosaveTimeSeconds = 300.0f;
        int32_t autoLightHintQuality = 0;
        float autoLightHintHeight = 4.0f;
        float autoLightHintOffset = 2.0f;
        float autoVisSeedSpacing = 32.0f;
        float autoVisSeedHeightSnap = 2.0f;
        BSPParams portalizeParams;
    };

    static constexpr int32_t kNavHulls = 16;

    MapInfo();
    ~MapInfo() override;

    // The next reusable slot of the decal ring, or null when there are no
    // slots or every slot holds a decal that must stay. The pointer is valid
    // until the ring grows.
    Decal* AllocDecal(const String& material, uint32_t decalFlags);
    // A new decal at the end of permanentDecals.
    Decal* AddPermanentDecal(const String& material, uint32_t decalFlags);

    // Registers the enums, nested structures and properties.
    static void DescribeType(MapInfo* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass();

    // Members in declaration order.
    float warmupPhysics = 0;
    ValueRef<EditorVars> editor;
    Stats stats;
    CSGWorldInit csgWorldInit = CSGWorldInit::Solid;
    bool mergeFinalCsgPolys = false;
    String title;
    String author;
    String description;
    String musicFile;
    Name playerClass;
    int32_t totalKills = 0;
    int32_t totalSecrets = 0;
    float timeScale = 1.0f;
    float targetTimeScale = 1.0f;
    float timeScaleStep = 0;
    float cameraShakeAmount = 0;
    float cameraShakeTimer = 0;
    float nearClip = 0.05f;
    float farClip = 4096.0f;
    float fogNear = 0;
    float fogFar = 0;
    float fogPower = 1.0f;
    Image::Color fogColor = { 0, 0, 0, 0 };
    String precipitationEffect;
    Lightmapping lightmapping;
    Geom::Vec3 renderPolyMergeRange = { 8, 8, 8 };
    float visLeafReduceFactor = 1.0f;
    bool disablePVS = false;
    bool semisolidsBlockVis = false;
    int32_t editorDrawHullIndex = 0;
    int32_t numNavHulls = 1;
    NavAgentHull navHulls[kNavHulls];
    Array<String> decalMaterials;
    Array<Decal> decals;
    Array<Decal> permanentDecals;
    int32_t decalIndex = 0;
    int32_t maxDecals = 4096;
    int32_t permanentDecalsBackdrop = -1;
    Array<uint8_t> polySeen;
    int32_t numDecalsBeforeLight = 0;
    Array<PrecachePoint> precachePoints;
    double procTexGlobalTime = 0;
    uint32_t procTexGlobalFrame = 0;
    // Points inside the playable space of a hollow world: when there are
    // any, the outside removal floods from them instead of from the actors.
    Array<Geom::Vec3> insidePoints;

private:
    int32_t FindOrAddDecalMaterial(const String& material);
};

} // namespace Engine

REFLECT_TYPE_NAME(Engine::MapInfo::CSGWorldInit, "Engine::MapInfo::CSGWorldInit")
REFLECT_TYPE_NAME(Engine::MapInfo::IndirectModel, "Engine::MapInfo::IndirectModel")
REFLECT_TYPE_NAME(Engine::MapInfo::LightmapQuality, "Engine::MapInfo::LightmapQuality")
REFLECT_TYPE_NAME(Engine::MapInfo::Lightmapping, "Engine::MapInfo::Lightmapping")
REFLECT_TYPE_NAME(Engine::MapInfo::DecalVertex, "Engine::MapInfo::DecalVertex")
REFLECT_TYPE_NAME(Engine::MapInfo::PrecachePoint, "Engine::MapInfo::PrecachePoint")
REFLECT_TYPE_NAME(Engine::MapInfo::Decal, "Engine::MapInfo::Decal")
REFLECT_TYPE_NAME(Engine::MapInfo::NavAgentHull, "Engine::MapInfo::NavAgentHull")
REFLECT_TYPE_NAME(Engine::MapInfo::Stats, "Engine::MapInfo::Stats")
REFLECT_TYPE_NAME(Engine::MapInfo::BSPParams, "Engine::MapInfo::BSPParams")
REFLECT_TYPE_NAME(Engine::MapInfo::EditorVars, "Engine::MapInfo::EditorVars")
