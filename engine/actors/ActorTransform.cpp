// Where an actor stands: its world transform from origin, scale, angles and
// the parent actor, the orientation in either angle representation and the
// point and vector conversions between actor and world space.
//
// Matrices use row vectors: a point p maps to (p, 1) x localToWorld, the
// translation is row 3 and the parent's transform is applied after the
// actor's own. Rows 0, 1 and 2 of a rotation are forward, left and up.
#include "engine/classes/EngineClasses.h"

#include "Core/Containers/HashBytes.h"
#include "Core/Diag/Profile.h"

#include <cmath>
#include <cstring>

namespace Engine {

static bool UsesQuaternion(const Actor& actor) { return (actor.flags & Actor::kFlagQuaternionAngles) != 0; }

// The full quaternion of stored angles: w completed from the unit length, 0
// when rounding leaves x, y, z longer than 1.
static Geom::Quat CompleteQuat(const Geom::Vec3& v)
{
    float ww = 1.0f - v.x * v.x - v.y * v.y - v.z * v.z;
    return { v.x, v.y, v.z, ww < 0 ? 0.0f : std::sqrt(ww) };
}

// The stored form of a quaternion: its x, y, z after turning it to w >= 0
// (q and -q are the same rotation).
static Geom::Vec3 StoredQuat(const Geom::Quat& q)
{
    if (q.w < 0)
        return { -q.x, -q.y, -q.z };
    return { q.x, q.y, q.z };
}

static bool AllZero(const Geom::Vec3& v) { return v.x == 0 && v.y == 0 && v.z == 0; }

static Geom::Mat3 RotationOf(const Geom::Vec3& angles, bool quaternion)
{
    if (AllZero(angles))
        return Geom::Mat3::Identity;
    if (quaternion)
        return CompleteQuat(angles).ToMat3();
    return Geom::Mat3::FromYawPitchRoll(angles.x, angles.y, angles.z);
}

static Actor* ParentActor(const Actor& actor)
{
    Core::Object* outer = actor.outer;
    return outer && (outer->reserved16 & Actor::kKindActor) ? static_cast<Actor*>(outer) : nullptr;
}

static void ForEachChildActor(Actor& actor, void (*visit)(Actor& child))
{
    // Indexed on every pass: an update may change the list.
    for (int32_t i = 0; i < actor.children.Count(); i++) {
        Core::Object* child = actor.children[i].Get();
        if (child && (child->reserved16 & Actor::kKindActor))
            visit(*static_cast<Actor*>(child));
    }
}

uint32_t Actor::ComputeRenderTransformHash() const
{
    float placement[7] = { origin.x, origin.y, origin.z, scale, angles.x, angles.y, angles.z };
    float box[6] = { renderInfo->localBox.minv.x, renderInfo->localBox.minv.y, renderInfo->localBox.minv.z,
                     renderInfo->localBox.maxv.x, renderInfo->localBox.maxv.y, renderInfo->localBox.maxv.z };
    static_assert(sizeof placement == 28 && sizeof box == 24, "the hash covers 28 and 24 bytes");
    uint32_t a = HashBytes(placement, sizeof placement);
    uint32_t b = HashBytes(box, sizeof box);
    uint32_t rotated = (a >> 9) | (a << 23);
    return b ^ (rotated * 7u);
}

void Actor::UpdateRenderTransform()
{
    ProfileScope scope(1, "Actor::UpdateRenderTransform");
    uint32_t hash = ComputeRenderTransformHash();
    if (renderTransformHash != 0 && renderTransformHash == hash) {
        // The own transform is current; children may still have moved.
        ForEachChildActor(*this, [](Actor& child) { child.UpdateRenderTransform(); });
        return;
    }
    renderTransformHash = hash;

    Geom::Mat3 rotation = RotationOf(angles, UsesQuaternion(*this)).Scaled(scale);
    Geom::Mat4 world = Geom::Mat4::FromMat3(rotation);
    world.SetTranslation(origin);
    if (Actor* parent = ParentActor(*this))
        world = Geom::Mat4::Multiply(world, *parent->localToWorld);
    *localToWorld = world;
    // A zero scale has no inverse; the copy keeps the matrices defined.
    *worldToLocal = scale != 0 ? world.Inverse() : world;

    UpdateZone();

    ForEachChildActor(*this, [](Actor& child) {
        child.renderTransformHash = 0;
        child.UpdateRenderTransform();
    });

    UpdateLeaves();
}

void Actor::TeleportTo(const Geom::Vec3& position, const Geom::Vec3& newAngles, bool anglesAreQuaternion)
{
    origin = position;
    angles = ConvertAngles(newAngles, anglesAreQuaternion);
    UpdateRenderTransform();
}

Geom::Vec3 Actor::ConvertAngles(const Geom::Vec3& given, bool givenAsQuaternion) const
{
    bool own = UsesQuaternion(*this);
    if (givenAsQuaternion == own)
        return given;
    if (givenAsQuaternion)
        return CompleteQuat(given).ToMat3().ToAngles();
    return StoredQuat(Geom::Quat::FromMat3(Geom::Mat3::FromYawPitchRoll(given.x, given.y, given.z)));
}

Geom::Mat3 Actor::GetLocalOrientationMat3() const { return RotationOf(angles, UsesQuaternion(*this)); }

Geom::Quat Actor::GetLocalOrientationQuat() const { return Geom::Quat::FromMat3(GetLocalOrientationMat3()); }

void Actor::SetLocalOrientationMat3(const Geom::Mat3& rotation)
{
    if (UsesQuaternion(*this)) {
        Geom::Quat q = Geom::Quat::FromMat3(rotation);
        q.Normalize();
        angles = StoredQuat(q);
    } else {
        angles = rotation.ToAngles();
    }
}

void Actor::SetLocalOrientationQuat(const Geom::Quat& rotation)
{
    Geom::Quat q = rotation;
    q.Normalize();
    if (UsesQuaternion(*this))
        angles = StoredQuat(q);
    else
        angles = q.ToMat3().ToAngles();
}

// The rotation the direction getters read: in yaw-pitch-roll mode without
// roll, and without pitch when flat.
static Geom::Mat3 DirectionFrame(const Actor& actor, bool flat)
{
    if (UsesQuaternion(actor))
        return RotationOf(actor.angles, true);
    return RotationOf({ actor.angles.x, flat ? 0.0f : actor.angles.y, 0.0f }, false);
}

Geom::Vec3 Actor::GetForwardVector(bool flat) const { return DirectionFrame(*this, flat).rows[0]; }
Geom::Vec3 Actor::GetLeftVector(bool flat) const { return DirectionFrame(*this, flat).rows[1]; }
Geom::Vec3 Actor::GetUpVector(bool flat) const { return DirectionFrame(*this, flat).rows[2]; }

Geom::Vec3 Actor::LocalToWorld(const Geom::Vec3& point) const { return localToWorld->TransformPoint(point); }
Geom::Vec3 Actor::LocalToWorldVector(const Geom::Vec3& vector) const
{
    return localToWorld->TransformDirection(vector);
}
Geom::Vec3 Actor::WorldToLocal(const Geom::Vec3& point) const { return worldToLocal->TransformPoint(point); }
Geom::Vec3 Actor::WorldToLocalVector(const Geom::Vec3& vector) const
{
    return worldToLocal->TransformDirection(vector);
}

} // namespace Engine
