/*
 * Moves actor properties in and out of objects by a text path, so callers need only an object and
 * a path. Each accessor has Find turn the path into an address and a type, checks that type
 * against the C++ value about to be moved, and only then touches the memory. When either step
 * fails, getters return a default and setters return false without writing. The brush getters add
 * the native Engine::Brush members as a second source.
 */
#include "editor/map/MapActors.h"

#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/TypeInfo.h"
#include "engine/classes/EngineClasses.h"

#include <cstring>

namespace MapActors {

// Resolves the path from the object's runtime class. A null object gives null, so the accessors
// below need no null check of their own. The address is live data rather than a copy: writing
// through it changes the property.
static void* Find(Core::Object* object, const char* path, TypeInfo** type)
{
    if (!object)
        return nullptr;
    return ClassInfo::FindPropertyByPath(object->GetClass(), object, Name::FromCStr(path), type);
}

bool IsActor(const Core::Object* object) { return object && object->IsAByName(Name::FromCStr("Engine::Actor")); }

bool IsBrushActor(const Core::Object* object)
{
    return object && object->IsAByName(Name::FromCStr("Engine::Brush"));
}

bool IsMapInfo(const Core::Object* object) { return object && object->IsAByName(Name::FromCStr("Engine::MapInfo")); }

Geom::Vec3 GetVec3(Core::Object* object, const char* path)
{
    TypeInfo* type = nullptr;
    void* address = Find(object, path, &type);
    Geom::Vec3 value = { 0, 0, 0 };
    // Equal sizes keep the copy inside the property; on a mismatch the zero vector stands.
    if (address && type && type->size == sizeof(Geom::Vec3))
        std::memcpy(&value, address, sizeof value);
    return value;
}

bool SetVec3(Core::Object* object, const char* path, const Geom::Vec3& value)
{
    TypeInfo* type = nullptr;
    void* address = Find(object, path, &type);
    if (!address || !type || type->size != sizeof(Geom::Vec3))
        return false;
    std::memcpy(address, &value, sizeof value);
    return true;
}

Geom::Box3 GetBox(Core::Object* object, const char* path)
{
    TypeInfo* type = nullptr;
    void* address = Find(object, path, &type);
    // Returned as default-constructed when the path does not resolve to something of a box's size.
    Geom::Box3 value;
    if (address && type && type->size == sizeof(Geom::Box3))
        std::memcpy(static_cast<void*>(&value), address, sizeof value);
    return value;
}

bool SetBox(Core::Object* object, const char* path, const Geom::Box3& value)
{
    TypeInfo* type = nullptr;
    void* address = Find(object, path, &type);
    if (!address || !type || type->size != sizeof(Geom::Box3))
        return false;
    std::memcpy(address, static_cast<const void*>(&value), sizeof value);
    return true;
}

int64_t GetInt(Core::Object* object, const char* path, int64_t fallback)
{
    TypeInfo* type = nullptr;
    void* address = Find(object, path, &type);
    if (!address || !type)
        return fallback;
    if (type->kind == TypeEnum)
        return type->LoadEnumValue(address);
    // The bits of a floating-point value would read as an unrelated integer, and more than 8 bytes
    // do not fit into raw.
    if (type->kind == TypeFloat || type->kind == TypeDouble || type->size > 8)
        return fallback;
    uint64_t raw = BitField::Load(address, type->size);
    // Narrow signed values are sign-extended by shifting up and back: a 2-byte -2 loads as 0xFFFE,
    // shift is 48, and the arithmetic shift back gives -2 instead of 65534.
    if (TypeInfo::IsSignedKind(type->kind) && type->size < 8) {
        int shift = int(64 - 8 * type->size);
        return int64_t(raw << shift) >> shift;
    }
    return int64_t(raw);
}

bool SetInt(Core::Object* object, const char* path, int64_t value)
{
    TypeInfo* type = nullptr;
    void* address = Find(object, path, &type);
    if (!address || !type)
        return false;
    // Enumerations go through their type's own store, matching LoadEnumValue in GetInt, so this
    // test comes before the raw store.
    if (type->kind == TypeEnum) {
        type->StoreEnumValue(address, value);
        return true;
    }
    if (type->kind == TypeFloat || type->kind == TypeDouble || type->size > 8)
        return false;
    BitField::Store(address, type->size, uint64_t(value));
    return true;
}

bool SetFloat(Core::Object* object, const char* path, float value)
{
    TypeInfo* type = nullptr;
    void* address = Find(object, path, &type);
    // A double is refused as well: four float bytes written over its eight would leave a mixed
    // value.
    if (!address || !type || type->kind != TypeFloat)
        return false;
    std::memcpy(address, &value, sizeof value);
    return true;
}

Name GetName(Core::Object* object, const char* path)
{
    TypeInfo* type = nullptr;
    void* address = Find(object, path, &type);
    if (!address || !type || type->kind != TypeName)
        return Name();
    return *static_cast<Name*>(address);
}

bool SetName(Core::Object* object, const char* path, Name value)
{
    TypeInfo* type = nullptr;
    void* address = Find(object, path, &type);
    if (!address || !type || type->kind != TypeName)
        return false;
    *static_cast<Name*>(address) = value;
    return true;
}

// The brush actor's link properties are read by name when its class
// reflects them, else from the native brush class.
static Engine::Brush* NativeBrush(Core::Object* actor)
{
    return IsBrushActor(actor) ? static_cast<Engine::Brush*>(actor) : nullptr;
}

int32_t GetBrushIndex(Core::Object* actor)
{
    Engine::Brush* brush = NativeBrush(actor);
    if (!brush)
        return -1;
    // The native member is passed as the fallback, so it also answers when the reflected property
    // has a type GetInt refuses.
    return int32_t(GetInt(actor, "mapBrush", brush->mapBrush));
}

int32_t GetCsgType(Core::Object* actor)
{
    Engine::Brush* brush = NativeBrush(actor);
    if (!brush)
        return 0;
    return int32_t(GetInt(actor, "csgType", brush->csgType));
}

Name GetCsgTarget(Core::Object* actor)
{
    Engine::Brush* brush = NativeBrush(actor);
    if (!brush)
        return Name();
    TypeInfo* type = nullptr;
    // Find is asked first because an empty Name from GetName could mean either a missing property
    // or one that holds no name.
    return Find(actor, "csgTarget", &type) ? GetName(actor, "csgTarget") : brush->csgTarget;
}

// The cast undoes GetInt's sign extension: a signed 32-bit property with only its top bit set
// comes back as 0x80000000.
uint32_t GetEditorFlags(Core::Object* actor) { return uint32_t(GetInt(actor, "editor.flags", 0)); }

void SetEditorFlags(Core::Object* actor, uint32_t flags) { SetInt(actor, "editor.flags", int64_t(flags)); }

Name GetEditorGroup(Core::Object* actor) { return GetName(actor, "editor.group"); }

} // namespace MapActors
