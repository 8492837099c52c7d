// Reflected properties read and written through a vec4. The object's class
// comes from its method table, so a script class's own properties are found
// as well as the engine class's; the property is looked up through the
// class and its bases.
#include "engine/classes/EngineNatives.h"

#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/Object.h"
#include "Image/Color.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace {

// The vector and colour types the conversions know, by name.
struct PropVec4Types {
    Name vec2 = Name::FromCStr("Geom::Vec2");
    Name vec3 = Name::FromCStr("Geom::Vec3");
    Name vec4 = Name::FromCStr("Geom::Vec4");
    Name color = Name::FromCStr("Image::Color");
};

const PropVec4Types& Types()
{
    static const PropVec4Types types;
    return types;
}

const PropertyInfo* FindProp(const Core::Object* object, Name property)
{
    if (!object || !object->methodTable)
        return nullptr;
    ClassInfo* classInfo = object->GetClass();
    if (!classInfo)
        return nullptr;
    const PropertyInfo* info = classInfo->FindProperty(property, true);
    return info && info->type ? info : nullptr;
}

// Half away from zero, held inside [lo, hi] so the integer conversion is
// defined for any float (NaN gives lo).
int64_t RoundClamped(float x, double lo, double hi)
{
    double v = std::round(double(x));
    if (!(v >= lo))
        return int64_t(lo);
    if (v > hi)
        return int64_t(hi);
    return int64_t(v);
}

uint8_t ToByte(float x) { return uint8_t(RoundClamped(x, 0.0, 255.0)); }

} // namespace

Geom::Vec4 GetPropVec4(const Core::Object* object, Name property)
{
    Geom::Vec4 out{ 0.0f, 0.0f, 0.0f, 0.0f };
    const PropertyInfo* info = FindProp(object, property);
    if (!info)
        return out;
    const uint8_t* at = reinterpret_cast<const uint8_t*>(object) + info->offset;
    const TypeInfo* type = info->type;
    switch (type->kind) {
    case TypeByte:
        out.x = float(*at);
        return out;
    case TypeInt: {
        int32_t v;
        memcpy(&v, at, 4);
        out.x = float(v);
        return out;
    }
    case TypeFloat:
        memcpy(&out.x, at, 4);
        return out;
    case TypeDouble: {
        double v;
        memcpy(&v, at, 8);
        out.x = float(v);
        return out;
    }
    default:
        break;
    }
    const PropVec4Types& types = Types();
    if (type->name == types.vec4) {
        memcpy(&out, at, 16);
    } else if (type->name == types.vec3) {
        memcpy(&out, at, 12);
    } else if (type->name == types.vec2) {
        memcpy(&out, at, 8);
    } else if (type->name == types.color) {
        Image::Color c;
        memcpy(&c, at, 4);
        out = Geom::Vec4{ float(c.r), float(c.g), float(c.b), float(c.a) };
    }
    return out;
}

bool SetPropVec4(Core::Object* object, Name property, const Geom::Vec4& value)
{
    const PropertyInfo* info = FindProp(object, property);
    if (!info)
        return false;
    uint8_t* at = reinterpret_cast<uint8_t*>(object) + info->offset;
    const TypeInfo* type = info->type;
    switch (type->kind) {
    case TypeByte:
        *at = ToByte(value.x);
        return true;
    case TypeInt: {
        int32_t v = int32_t(RoundClamped(value.x, double(INT_MIN), double(INT_MAX)));
        memcpy(at, &v, 4);
        return true;
    }
    case TypeFloat:
        memcpy(at, &value.x, 4);
        return true;
    case TypeDouble: {
        double v = value.x;
        memcpy(at, &v, 8);
        return true;
    }
    default:
        break;
    }
    const PropVec4Types& types = Types();
    if (type->name == types.vec4) {
        memcpy(at, &value, 16);
    } else if (type->name == types.vec3) {
        memcpy(at, &value, 12);
    } else if (type->name == types.vec2) {
        memcpy(at, &value, 8);
    } else if (type->name == types.color) {
        Image::Color c{ ToByte(value.x), ToByte(value.y), ToByte(value.z), ToByte(value.w) };
        memcpy(at, &c, 4);
    } else {
        return false;
    }
    return true;
}
