// What the editor map reads and writes of its actors, by class and property
// name through the reflection registry: placement ("origin", "angles"), the
// editor record's hidden bit and group, and a brush actor's link to its
// editor brush ("mapBrush", "csgType", "csgTarget"). A property the class
// does not have reads as zero or null and ignores writes.
#pragma once

#include "Core/Reflect/Object.h"
#include "Core/Text/Name.h"
#include "Geom/Box.h"
#include "Geom/Vector.h"

#include <cstdint>

namespace MapActors {

constexpr uint32_t kEditorHidden = 0x1;

bool IsActor(const Core::Object* object);
bool IsBrushActor(const Core::Object* object);
bool IsMapInfo(const Core::Object* object);

Geom::Vec3 GetVec3(Core::Object* object, const char* path);
bool SetVec3(Core::Object* object, const char* path, const Geom::Vec3& value);
Geom::Box3 GetBox(Core::Object* object, const char* path);
bool SetBox(Core::Object* object, const char* path, const Geom::Box3& value);
// Integer, enumeration and boolean properties.
int64_t GetInt(Core::Object* object, const char* path, int64_t fallback);
bool SetInt(Core::Object* object, const char* path, int64_t value);
bool SetFloat(Core::Object* object, const char* path, float value);
Name GetName(Core::Object* object, const char* path);
bool SetName(Core::Object* object, const char* path, Name value);

// The index of a brush actor's editor brush, -1 for none or another class.
int32_t GetBrushIndex(Core::Object* actor);
int32_t GetCsgType(Core::Object* actor);
Name GetCsgTarget(Core::Object* actor);

uint32_t GetEditorFlags(Core::Object* actor);
void SetEditorFlags(Core::Object* actor, uint32_t flags);
Name GetEditorGroup(Core::Object* actor);

} // namespace MapActors
