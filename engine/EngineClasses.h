// The engine's native classes as the reflection registry knows them: the
// actors placed in maps, the game object, the 2D and 3D drawing objects and
// the render textures. Each class has its place in the engine's class table
// (RegisterNativeClasses, base classes first): its registration entry, its
// class descriptor pointer (null while unregistered) and, where it has
// properties of its own, its DescribeType. Instances are made by class name
// through ClassRegistry; the members grow with the systems that use them.
#pragma once

#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/Object.h"
#include "Core/Text/Name.h"
#include "Core/Text/String.h"
#include "Geom/Vector.h"
#include "engine/MapInfo.h"

#include <cstdint>

namespace Engine {

class Render2D;
struct Material;
struct ModelPart;

// Called from every actor's constructor (true) and destructor (false); for
// tests that count object lifetimes. Null by default.
using ActorLifetimeHook = void (*)(Core::Object* actor, bool constructed);
void SetActorLifetimeHook(ActorLifetimeHook hook);

class Actor : public Core::Object {
public:
    static constexpr const char* kClassName = "Engine::Actor";

    struct TraceResult;

    Actor();
    ~Actor() override;

    uint32_t eventOverrides = 0;
    uint32_t randomUniqueId = 0;
    int32_t actorTableIndex = -1;
    uint16_t num_state_threads = 0;
    int16_t active_state_thread = -1;
    Name tag;
    Geom::Vec3 origin = { 0, 0, 0 };
    float scale = 1.0f;
    Geom::Vec3 angles = { 0, 0, 0 };  // yaw, pitch, roll in degrees
    uint32_t renderTransformHash = 0;
    Geom::Vec3 velocity = { 0, 0, 0 };

    static void DescribeType(Actor* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

// The result of rays and sweeps through the map. Queries start from
// fraction 0, element -1, everything else zero, waterFraction -1,
// subElement -1 and hit false.
struct Actor::TraceResult {
    float fraction = 0;
    int32_t element = -1;
    uint64_t surfaceFlags = 0;
    Geom::Vec3 normal = { 0, 0, 0 };
    Geom::Vec3 position = { 0, 0, 0 };
    Actor* actor = nullptr;
    Actor* trigger = nullptr;
    const Material* material = nullptr;
    const ModelPart* part = nullptr;
    float waterFraction = -1.0f;
    int32_t subElement = -1;
    float uv[2] = { 0, 0 };
    bool hit = false;
};

// The light arriving at a point from the lightmaps: the dominant direction
// (unit, world space), the colour from that direction and the ambient rest.
struct LightmapRaycastData {
    Geom::Vec3 direction = { 0, 0, 0 };
    float directional[3] = { 0, 0, 0 };
    float ambient[3] = { 0, 0, 0 };
};

class Backdrop : public Actor {
public:
    static constexpr const char* kClassName = "Engine::Backdrop";

    static void DescribeType(Backdrop* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

class Light : public Actor {
public:
    static constexpr const char* kClassName = "Engine::Light";

    static void DescribeType(Light* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

class PhysActor : public Actor {
public:
    static constexpr const char* kClassName = "Engine::PhysActor";

    static void DescribeType(PhysActor* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

class PlayerStart : public Actor {
public:
    static constexpr const char* kClassName = "Engine::PlayerStart";

    static void DescribeType(PlayerStart* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

class ZoneInfo : public PhysActor {
public:
    static constexpr const char* kClassName = "Engine::ZoneInfo";

    static void DescribeType(ZoneInfo* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

class Brush : public PhysActor {
public:
    static constexpr const char* kClassName = "Engine::Brush";

    static void DescribeType(Brush* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

class Mover : public Brush {
public:
    static constexpr const char* kClassName = "Engine::Mover";

    static void DescribeType(Mover* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

class PathNode : public Actor {
public:
    static constexpr const char* kClassName = "Engine::PathNode";

    static void DescribeType(PathNode* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

class Model : public Actor {
public:
    static constexpr const char* kClassName = "Engine::Model";

    static void DescribeType(Model* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

class ParticleEffect : public Actor {
public:
    static constexpr const char* kClassName = "Engine::ParticleEffect";

    static void DescribeType(ParticleEffect* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

class DynamicLight : public Actor {
public:
    static constexpr const char* kClassName = "Engine::DynamicLight";

    static void DescribeType(DynamicLight* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

class NavAgent : public PhysActor {
public:
    static constexpr const char* kClassName = "Engine::NavAgent";

    static void DescribeType(NavAgent* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

class Render2D : public Core::Object {
public:
    static constexpr const char* kClassName = "Engine::Render2D";

    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

class Game : public Actor {
public:
    static constexpr const char* kClassName = "Engine::Game";

    Game();

    Core::Object* routeInput = nullptr;
    float frameTime = 0;
    float frameRealTime = 0;
    bool paused = false;
    bool playing = true;
    String backgroundMapFile;
    String startMapFile;
    int32_t difficulty = 2;
    ObjectPtr<Render2D> canvas;
    uint32_t gamepadConnected = 0;

    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

class ReflectionProbe : public Actor {
public:
    static constexpr const char* kClassName = "Engine::ReflectionProbe";

    static void DescribeType(ReflectionProbe* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

class PathCurve : public Actor {
public:
    static constexpr const char* kClassName = "Engine::PathCurve";

    static void DescribeType(PathCurve* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

class NavMeshLink : public Actor {
public:
    static constexpr const char* kClassName = "Engine::NavMeshLink";

    enum LinkType : int32_t {
        NAVLINK_LINK = 0,
    };

    NavMeshLink();

    LinkType linkType = NAVLINK_LINK;
    float cost = 0;
    Name targetName;
    uint16_t navHullMask = 0xFFFF;
    bool jump = false;

    static void DescribeType(NavMeshLink* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

class CustomRender : public Actor {
public:
    static constexpr const char* kClassName = "Engine::CustomRender";

    static void DescribeType(CustomRender* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

class Render3D : public Core::Object {
public:
    static constexpr const char* kClassName = "Engine::Render3D";

    Render3D();

    ObjectPtr<Core::Object> target;
    uint16_t state = 0;

    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

class RenderTextureBase : public Actor {
public:
    static constexpr const char* kClassName = "Engine::RenderTextureBase";

    RenderTextureBase();

    String textureName;
    int32_t width = 128;
    int32_t height = 128;
    bool nearestFilter = false;
    bool ownRenderTarget = false;
    bool ldrSrgbFormat = false;
    void* renderTarget[7] = {};

    static void DescribeType(RenderTextureBase* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

class RenderTexture2D : public RenderTextureBase {
public:
    static constexpr const char* kClassName = "Engine::RenderTexture2D";

    RenderTexture2D();

    ObjectPtr<Core::Object> data;

    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

class RenderTexture3D : public RenderTextureBase {
public:
    static constexpr const char* kClassName = "Engine::RenderTexture3D";

    RenderTexture3D();

    Name lookThroughTag;
    ObjectPtr<Core::Object> camera;
    float zoom = 1.0f;
    float znear = 0.05f;
    float zfar = 4096.0f;
    bool flipped = false;

    static void DescribeType(RenderTexture3D* prototype, ClassInfo* classInfo);
    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};

// The engine's class table (RegisterNativeClasses in EngineServices.h runs
// it): the number of classes in the table and the descriptor name of entry i.
int32_t GetClassTableSize();
const char* GetClassTableName(int32_t index);

} // namespace Engine
