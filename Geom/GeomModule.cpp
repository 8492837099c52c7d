#include "Geom/GeomModule.h"

#include "Core/Base/ModuleCount.h"
#include "Core/Core.h"
#include "Core/Diag/Log.h"
#include "Geom/Morton.h"

#include <cstdint>

static ModuleCount s_starts;

// Core start-up and shutdown for the module: the first init starts Core
// (without a log file) before anything else, and the last shutdown stops it
// after everything else.
static void StartCore()
{
    Core::Init(nullptr);
}

static void StopCore()
{
    Core::Shutdown();
}

void GeomInit()
{
    if (!s_starts.Enter())
        return;
    StartCore();
    Geom::InitMortonTable();
    Geom::RegisterTypes();
    Log::Printf("Geom initialized");
}

void GeomShutdown()
{
    if (!s_starts.Leave())
        return;
    Log::Printf("shutting down Geom");
    StopCore();
}

namespace Geom {

// A structure descriptor of the type's name, size and alignment; its
// parent is the global scope, where AddProperty finds the member types.
static StructInfo* NewStruct(const char* name, uint64_t size, uint64_t alignment)
{
    return new StructInfo(Name::FromCStr(name), nullptr, size, alignment, nullptr);
}

static void AddStructType(TypeScope* scope, StructInfo* structure, int32_t typeFlags)
{
    scope->AddType(TypeInfo::FromStruct(structure, structure->name, TypeStruct, typeFlags));
}

// Four-component float or double types with x, y, z, w members.
template<class T>
static void RegisterXyzw(TypeScope* scope, const char* name, uint64_t alignment)
{
    T s{};
    StructInfo* info = NewStruct(name, sizeof(T), alignment);
    AddProperty(info, &s, &s.x, "x", PropEditable);
    AddProperty(info, &s, &s.y, "y", PropEditable);
    AddProperty(info, &s, &s.z, "z", PropEditable);
    AddProperty(info, &s, &s.w, "w", PropEditable);
    AddStructType(scope, info, TypeFlagPlain);
}

template<class T>
static void RegisterXyz(TypeScope* scope, const char* name, uint64_t alignment)
{
    T s{};
    StructInfo* info = NewStruct(name, sizeof(T), alignment);
    AddProperty(info, &s, &s.x, "x", PropEditable);
    AddProperty(info, &s, &s.y, "y", PropEditable);
    AddProperty(info, &s, &s.z, "z", PropEditable);
    AddStructType(scope, info, TypeFlagPlain);
}

template<class T>
static void RegisterXy(TypeScope* scope, const char* name, uint64_t alignment)
{
    T s{};
    StructInfo* info = NewStruct(name, sizeof(T), alignment);
    AddProperty(info, &s, &s.x, "x", PropEditable);
    AddProperty(info, &s, &s.y, "y", PropEditable);
    AddStructType(scope, info, TypeFlagPlain);
}

// Matrices: one member "rows", a fixed array of the row type, which
// AddProperty creates in the scope on first use.
template<class T>
static void RegisterRows(TypeScope* scope, const char* name, uint64_t alignment)
{
    T s{};
    StructInfo* info = NewStruct(name, sizeof(T), alignment);
    AddProperty(info, &s, &s.rows, "rows", PropEditable);
    AddStructType(scope, info, TypeFlagPlain);
}

// Planes: the normal "n" and the distance "d".
template<class T>
static void RegisterPlane(TypeScope* scope, const char* name, uint64_t alignment)
{
    T s{};
    StructInfo* info = NewStruct(name, sizeof(T), alignment);
    AddProperty(info, &s, &s.n, "n", PropEditable);
    AddProperty(info, &s, &s.d, "d", PropEditable);
    AddStructType(scope, info, TypeFlagPlain);
}

// Boxes: the corners "minv" and "maxv".
template<class T>
static void RegisterBox(TypeScope* scope, const char* name)
{
    T s{};
    StructInfo* info = NewStruct(name, sizeof(T), 4);
    AddProperty(info, &s, &s.minv, "minv", PropEditable);
    AddProperty(info, &s, &s.maxv, "maxv", PropEditable);
    AddStructType(scope, info, TypeFlagPlain);
}

// Rays: origin "c" and direction "d", neither editable, and written with
// member names (not plain).
template<class T>
static void RegisterRay(TypeScope* scope, const char* name)
{
    T s{};
    StructInfo* info = NewStruct(name, sizeof(T), 4);
    AddProperty(info, &s, &s.c, "c", 0);
    AddProperty(info, &s, &s.d, "d", 0);
    AddStructType(scope, info, 0);
}

static void RegisterAngle(TypeScope* scope)
{
    Angle s{};
    StructInfo* info = NewStruct("Geom::Angle", sizeof(Angle), 4);
    AddProperty(info, &s, &s.angle, "angle", PropEditable);
    AddStructType(scope, info, TypeFlagPlain);
}

static void RegisterVec8(TypeScope* scope)
{
    Vec8 s{};
    StructInfo* info = NewStruct("Geom::Vec8", sizeof(Vec8), 4);
    AddProperty(info, &s, &s.v, "v", PropEditable);
    AddStructType(scope, info, TypeFlagPlain);
}

// The registered sizes are the members' sizes added: no type has padding.
static_assert(sizeof(Angle) == 4 && sizeof(Vec2) == 8 && sizeof(Vec3) == 12 && sizeof(Vec4) == 16);
static_assert(sizeof(Box2) == 16 && sizeof(Box3) == 24 && sizeof(Quat) == 16);
static_assert(sizeof(Mat2) == 16 && sizeof(Mat3) == 36 && sizeof(Mat4) == 64);
static_assert(sizeof(Plane2) == 12 && sizeof(Plane3) == 16 && sizeof(Ray2) == 16 && sizeof(Ray3) == 24);
static_assert(sizeof(DVec2) == 16 && sizeof(DVec3) == 24 && sizeof(DVec4) == 32 && sizeof(DQuat) == 32);
static_assert(sizeof(DMat2) == 32 && sizeof(DMat3) == 72 && sizeof(DMat4) == 128);
static_assert(sizeof(DPlane2) == 24 && sizeof(DPlane3) == 32 && sizeof(IVec2) == 8);
static_assert(sizeof(Vec8) == 32 && sizeof(Mat8) == 256);
static_assert(alignof(Vec4) == 4 && alignof(Mat4) == 4 && alignof(DMat4) == 8 && alignof(Mat8) == 4);

bool RegisterTypes()
{
    TypeScope* scope = GetGlobalTypeScope();
    if (!scope) {
        Log::PrintLevel(5, "Geom types not registered: no global type scope");
        return false;
    }
    RegisterAngle(scope);
    RegisterXy<Vec2>(scope, "Geom::Vec2", 4);
    RegisterXyz<Vec3>(scope, "Geom::Vec3", 4);
    RegisterXyzw<Vec4>(scope, "Geom::Vec4", 4);
    RegisterBox<Box2>(scope, "Geom::Box2");
    RegisterBox<Box3>(scope, "Geom::Box3");
    RegisterXyzw<Quat>(scope, "Geom::Quat", 4);
    RegisterRows<Mat2>(scope, "Geom::Mat2", 4);
    RegisterRows<Mat3>(scope, "Geom::Mat3", 4);
    RegisterRows<Mat4>(scope, "Geom::Mat4", 4);
    RegisterPlane<Plane2>(scope, "Geom::Plane2", 4);
    RegisterPlane<Plane3>(scope, "Geom::Plane3", 4);
    RegisterRay<Ray2>(scope, "Geom::Ray2");
    RegisterRay<Ray3>(scope, "Geom::Ray3");
    RegisterXy<DVec2>(scope, "Geom::DVec2", 8);
    RegisterXyz<DVec3>(scope, "Geom::DVec3", 8);
    RegisterXyzw<DVec4>(scope, "Geom::DVec4", 8);
    RegisterXyzw<DQuat>(scope, "Geom::DQuat", 8);
    RegisterRows<DMat2>(scope, "Geom::DMat2", 8);
    RegisterRows<DMat3>(scope, "Geom::DMat3", 8);
    RegisterRows<DMat4>(scope, "Geom::DMat4", 8);
    RegisterPlane<DPlane2>(scope, "Geom::DPlane2", 8);
    RegisterPlane<DPlane3>(scope, "Geom::DPlane3", 8);
    RegisterXy<IVec2>(scope, "Geom::IVec2", 4);
    RegisterVec8(scope);
    RegisterRows<Mat8>(scope, "Geom::Mat8", 4);
    return true;
}

} // namespace Geom
