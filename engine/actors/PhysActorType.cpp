// The reflected type of Engine::PhysActor: its three enums, its nested
// records as struct types of the class scope (each described on a
// default-built sample, so the reflected defaults are the constructor's),
// then the class properties in the editor's order. Native-only fields (the
// step timers of Movement, the damage flags, the controller's spare bytes,
// the rigid body's spare array) are not reflected.
#include "engine/classes/EngineClasses.h"

#include "Core/Reflect/TypeInfo.h"
#include "Geom/GeomModule.h"
#include "engine/map/ReflectRecords.h"

// Builds the reflection data of PhysActor, with DescribeType as the one way in from outside.
// DescribeType passes the class being described to a row of helpers, which add the enums and
// record types to it, and then lists the actor's own members as properties. The record helpers
// share one pattern: create a record, default-build a C++ object of the same type, add the fields
// one at a time, and hand the finished record to the class. The helpers share nothing but the
// class they fill. The type names given here and the strings used in the helpers are kept
// identical, so a rename has to touch both.
REFLECT_TYPE_NAME(Engine::PhysActor::CollisionShape, "Engine::PhysActor::CollisionShape")
REFLECT_TYPE_NAME(Engine::PhysActor::EntityCollision, "Engine::PhysActor::EntityCollision")
REFLECT_TYPE_NAME(Engine::PhysActor::MoveType, "Engine::PhysActor::MoveType")
REFLECT_TYPE_NAME(Engine::PhysActor::Collision, "Engine::PhysActor::Collision")
REFLECT_TYPE_NAME(Engine::PhysActor::Movement, "Engine::PhysActor::Movement")
REFLECT_TYPE_NAME(Engine::PhysActor::Controller, "Engine::PhysActor::Controller")
REFLECT_TYPE_NAME(Engine::PhysActor::Senses, "Engine::PhysActor::Senses")
REFLECT_TYPE_NAME(Engine::PhysActor::DamageInfo, "Engine::PhysActor::DamageInfo")
REFLECT_TYPE_NAME(Engine::PhysActor::BumpInfo, "Engine::PhysActor::BumpInfo")
REFLECT_TYPE_NAME(Engine::PhysActor::RigidPoint, "Engine::PhysActor::RigidPoint")
REFLECT_TYPE_NAME(Engine::PhysActor::RigidLink, "Engine::PhysActor::RigidLink")
REFLECT_TYPE_NAME(Engine::PhysActor::RigidContact, "Engine::PhysActor::RigidContact")
REFLECT_TYPE_NAME(Engine::PhysActor::RigidParticle, "Engine::PhysActor::RigidParticle")
REFLECT_TYPE_NAME(Engine::PhysActor::Physics, "Engine::PhysActor::Physics")
REFLECT_TYPE_NAME(Engine::PhysActor::Health, "Engine::PhysActor::Health")
REFLECT_TYPE_NAME(Engine::PhysActor::ThinkInfo, "Engine::PhysActor::ThinkInfo")
REFLECT_TYPE_NAME(Engine::PhysActor::StartLerpInfo, "Engine::PhysActor::StartLerpInfo")

namespace Engine {

namespace {

// Runs before the record helpers, since fields such as Collision's shape and Movement's type hold
// these enums. The numbers are written out by hand rather than taken from the C++ enumerators, so
// a value added or moved in the C++ enum must be repeated here.
void DescribeEnums(ClassInfo* c)
{
    // The chained calls all extend the enum just created. A Collision whose shape holds 3 is
    // thereby known by the name CS_CAPSULE.
    c->AddBasicType("Engine::PhysActor::CollisionShape", TypeEnum, 4, 4, 0)
        ->AddEnumValue("CS_NONE", 0)
        ->AddEnumValue("CS_BRUSH", 1)
        ->AddEnumValue("CS_BRUSH_TRIGGER", 2)
        ->AddEnumValue("CS_CAPSULE", 3)
        ->AddEnumValue("CS_CAPSULE_TRIGGER", 4)
        ->AddEnumValue("CS_RIGID_PARTICLE", 5);
    // Each enum counts from 0 on its own, so a bare number means nothing without its type: 2 is
    // EC_CYLINDER_BOTH here, CS_BRUSH_TRIGGER above and MT_WALKING below.
    c->AddBasicType("Engine::PhysActor::EntityCollision", TypeEnum, 4, 4, 0)
        ->AddEnumValue("EC_DEFAULT", 0)
        ->AddEnumValue("EC_CYLINDER", 1)
        ->AddEnumValue("EC_CYLINDER_BOTH", 2);
    c->AddBasicType("Engine::PhysActor::MoveType", TypeEnum, 4, 4, 0)
        ->AddEnumValue("MT_NONE", 0)
        ->AddEnumValue("MT_BRUSH", 1)
        ->AddEnumValue("MT_WALKING", 2)
        ->AddEnumValue("MT_CLIMBING", 3)
        ->AddEnumValue("MT_GHOST", 4)
        ->AddEnumValue("MT_FLYING", 5)
        ->AddEnumValue("MT_SWIMMING", 6)
        ->AddEnumValue("MT_BOUNCING", 7)
        ->AddEnumValue("MT_RIGID_PARTICLE", 8);
}

// The shortest example of the record pattern. A new field of Collision reaches reflection only
// when a line for it is added here.
void DescribeCollision(ClassInfo* c)
{
    using R = PhysActor::Collision;
    // The template argument ties the record to the C++ type and the string gives its reflected
    // name. The class does not receive the record until AddRecord at the end.
    StructInfo* s = NewRecord<R>(c, "Engine::PhysActor::Collision");
    // The sample must be alive while fields are added, because its own address and the field's
    // address go in together. That pair is enough to find the field's offset: the distance from &r
    // to &r.radius is the same in every Collision. The sample dies when the helper returns, so
    // offsets and copied defaults stay good afterwards, but a pointer into it would not.
    R r;
    AddProperty(s, &r, &r.shape, "shape", PropEditable);
    AddProperty(s, &r, &r.radius, "radius", PropEditable);
    AddProperty(s, &r, &r.entityRadiusScale, "entityRadiusScale", PropEditable);
    AddProperty(s, &r, &r.height, "height", PropEditable);
    // The two masks and ignore are reflected without PropEditable, unlike the shape and size
    // fields around them.
    AddProperty(s, &r, &r.layerMask, "layerMask", 0);
    AddProperty(s, &r, &r.collideMask, "collideMask", 0);
    AddProperty(s, &r, &r.entityCollision, "entityCollision", PropEditable);
    AddProperty(s, &r, &r.ignore, "ignore", 0);
    // Comes last, so the class receives a record whose fields are all in place.
    AddRecord(c, s);
}

// Tuning values and run-time state are interleaved here instead of grouped, so the flag has to be
// chosen line by line. For example, gravityScale is editable although crouching before it and
// coyoteTimeCounter after it are not.
void DescribeMovement(ClassInfo* c)
{
    using R = PhysActor::Movement;
    StructInfo* s = NewRecord<R>(c, "Engine::PhysActor::Movement");
    R r;
    AddProperty(s, &r, &r.type, "type", PropEditable);
    AddProperty(s, &r, &r.speed, "speed", PropEditable);
    AddProperty(s, &r, &r.acceleration, "acceleration", PropEditable);
    AddProperty(s, &r, &r.stepSize, "stepSize", PropEditable);
    AddProperty(s, &r, &r.slopeLimit, "slopeLimit", PropEditable);
    AddProperty(s, &r, &r.groundNormal, "groundNormal", 0);
    AddProperty(s, &r, &r.offGroundDistance, "offGroundDistance", 0);
    AddProperty(s, &r, &r.ladderMoveDistance, "ladderMoveDistance", 0);
    // Reflected but not marked editable. This is the position that ZoneInfo::Tick reads as the
    // impact point when it damages an actor.
    AddProperty(s, &r, &r.origin, "origin", 0);
    AddProperty(s, &r, &r.prevOrigin, "prevOrigin", 0);
    AddProperty(s, &r, &r.angles, "angles", 0);
    AddProperty(s, &r, &r.prevAngles, "prevAngles", 0);
    AddProperty(s, &r, &r.ladderNormal, "ladderNormal", 0);
    AddProperty(s, &r, &r.bounceVelocity, "bounceVelocity", PropEditable);
    AddProperty(s, &r, &r.restitution, "restitution", PropEditable);
    AddProperty(s, &r, &r.crouching, "crouching", 0);
    AddProperty(s, &r, &r.gravityScale, "gravityScale", PropEditable);
    AddProperty(s, &r, &r.coyoteTimeCounter, "coyoteTimeCounter", 0);
    AddProperty(s, &r, &r.coyoteTimeJump, "coyoteTimeJump", 0);
    AddProperty(s, &r, &r.groundMaterial, "groundMaterial", 0);
    AddProperty(s, &r, &r.onGround, "onGround", 0);
    AddProperty(s, &r, &r.standing, "standing", 0);
    // The optional last argument is a description of the property; the calls without it simply
    // leave the text out.
    AddProperty(s, &r, &r.canClimb, "canClimb", PropEditable, "can climb ladders?");
    AddProperty(s, &r, &r.canSwim, "canSwim", PropEditable);
    AddRecord(c, s);
}

// No field here is editable, which agrees with the controller property itself being added with
// flags 0 in DescribeType.
void DescribeController(ClassInfo* c)
{
    using R = PhysActor::Controller;
    StructInfo* s = NewRecord<R>(c, "Engine::PhysActor::Controller");
    R r;
    AddProperty(s, &r, &r.direction, "direction", 0);
    AddProperty(s, &r, &r.forward, "forward", 0);
    AddProperty(s, &r, &r.backward, "backward", 0);
    AddProperty(s, &r, &r.left, "left", 0);
    AddProperty(s, &r, &r.right, "right", 0);
    AddProperty(s, &r, &r.speed, "speed", 0);
    // From here most inputs come as a pair, a latch and a plain value, and both halves are
    // separate properties. An input added as a pair needs two lines. setWeaponLatch and
    // switchWeaponLatch at the end have no plain partner.
    AddProperty(s, &r, &r.jumpLatch, "jumpLatch", 0);
    AddProperty(s, &r, &r.jump, "jump", 0);
    AddProperty(s, &r, &r.fireLatch, "fireLatch", 0);
    AddProperty(s, &r, &r.fire, "fire", 0);
    AddProperty(s, &r, &r.altFireLatch, "altFireLatch", 0);
    AddProperty(s, &r, &r.altFire, "altFire", 0);
    AddProperty(s, &r, &r.useLatch, "useLatch", 0);
    AddProperty(s, &r, &r.use, "use", 0);
    AddProperty(s, &r, &r.crouchLatch, "crouchLatch", 0);
    AddProperty(s, &r, &r.crouch, "crouch", 0);
    AddProperty(s, &r, &r.flashlightLatch, "flashlightLatch", 0);
    AddProperty(s, &r, &r.flashlight, "flashlight", 0);
    AddProperty(s, &r, &r.setWeaponLatch, "setWeaponLatch", 0);
    AddProperty(s, &r, &r.switchWeaponLatch, "switchWeaponLatch", 0);
    AddRecord(c, s);
}

// Describes three records in one scope, hence the distinct names for the aliases and samples. Only
// Senses also appears as a class property in DescribeType; DamageInfo and BumpInfo are added as
// types alone.
void DescribeSensesAndEvents(ClassInfo* c)
{
    using S = PhysActor::Senses;
    StructInfo* senses = NewRecord<S>(c, "Engine::PhysActor::Senses");
    S s;
    AddProperty(senses, &s, &s.fov, "fov", PropEditable);
    AddProperty(senses, &s, &s.sightRange, "sightRange", PropEditable);
    AddProperty(senses, &s, &s.hearRange, "hearRange", PropEditable);
    AddRecord(c, senses);

    using D = PhysActor::DamageInfo;
    StructInfo* damage = NewRecord<D>(c, "Engine::PhysActor::DamageInfo");
    D d;
    // ZoneInfo::Tick shows how this record is used: it fills in who, amount, damageType and
    // impactPoint, leaves impactVelocity at its default and passes the record to SendTakeDamage.
    AddProperty(damage, &d, &d.who, "who", 0);
    AddProperty(damage, &d, &d.amount, "amount", 0);
    AddProperty(damage, &d, &d.damageType, "damageType", 0);
    AddProperty(damage, &d, &d.impactPoint, "impactPoint", 0);
    AddProperty(damage, &d, &d.impactVelocity, "impactVelocity", 0);
    AddRecord(c, damage);

    using B = PhysActor::BumpInfo;
    StructInfo* bump = NewRecord<B>(c, "Engine::PhysActor::BumpInfo");
    B b;
    AddProperty(bump, &b, &b.who, "who", 0);
    AddProperty(bump, &b, &b.particleIndex, "particleIndex", 0);
    AddRecord(c, bump);
}

// Describes the parts first (point, link, contact) and the body last, so the part types are
// already in the class when the body's points, links and contacts are added. Keep that order when
// adding another part type.
void DescribeRigidBody(ClassInfo* c)
{
    using P = PhysActor::RigidPoint;
    StructInfo* point = NewRecord<P>(c, "Engine::PhysActor::RigidPoint");
    P p;
    AddProperty(point, &p, &p.prev, "prev", 0);
    AddProperty(point, &p, &p.prevValid, "prevValid", 0);
    AddProperty(point, &p, &p.pos, "pos", 0);
    AddProperty(point, &p, &p.renderPos, "renderPos", 0);
    AddProperty(point, &p, &p.basisWeight, "basisWeight", 0);
    AddProperty(point, &p, &p.radius, "radius", 0);
    AddProperty(point, &p, &p.tag, "tag", 0);
    AddProperty(point, &p, &p.flags, "flags", 0);
    AddRecord(c, point);

    using L = PhysActor::RigidLink;
    StructInfo* link = NewRecord<L>(c, "Engine::PhysActor::RigidLink");
    L l;
    AddProperty(link, &l, &l.points, "points", 0);
    AddProperty(link, &l, &l.length, "length", 0);
    AddProperty(link, &l, &l.elasticity, "elasticity", 0);
    AddProperty(link, &l, &l.tag, "tag", 0);
    AddProperty(link, &l, &l.flags, "flags", 0);
    AddRecord(c, link);

    using K = PhysActor::RigidContact;
    StructInfo* contact = NewRecord<K>(c, "Engine::PhysActor::RigidContact");
    K k;
    AddProperty(contact, &k, &k.other, "other", 0);
    AddProperty(contact, &k, &k.origin, "origin", 0);
    AddRecord(c, contact);

    using R = PhysActor::RigidParticle;
    StructInfo* body = NewRecord<R>(c, "Engine::PhysActor::RigidParticle");
    R r;
    // The first five fields, up to velocityLatch, are plain state with flags 0. The six from
    // sleepAfter on are settings for the editor.
    AddProperty(body, &r, &r.points, "points", 0);
    AddProperty(body, &r, &r.links, "links", 0);
    AddProperty(body, &r, &r.contacts, "contacts", 0);
    AddProperty(body, &r, &r.collisionBox, "collisionBox", 0);
    AddProperty(body, &r, &r.velocityLatch, "velocityLatch", 0);
    AddProperty(body, &r, &r.sleepAfter, "sleepAfter", PropEditable, "go to sleep after this many seconds, -1 = never");
    AddProperty(body, &r, &r.noLinkTime, "noLinkTime", PropEditable,
                "don't simulate links for this amount of time, -1 = never");
    AddProperty(body, &r, &r.damping, "damping", PropEditable);
    AddProperty(body, &r, &r.restitution, "restitution", PropEditable);
    AddProperty(body, &r, &r.sleepThreshold, "sleepThreshold", PropEditable);
    AddProperty(body, &r, &r.impactCallbackLimit, "impactCallbackLimit", PropEditable);
    AddRecord(c, body);
}

// Gathers the records that are too small for a helper of their own. Physics, Health and ThinkInfo
// stand behind class properties; StartLerpInfo is added as a type only.
void DescribeSmallRecords(ClassInfo* c)
{
    using P = PhysActor::Physics;
    StructInfo* physics = NewRecord<P>(c, "Engine::PhysActor::Physics");
    P p;
    AddProperty(physics, &p, &p.mass, "mass", PropEditable);
    AddProperty(physics, &p, &p.interpolationSpeed, "interpolationSpeed", PropEditable);
    AddProperty(physics, &p, &p.interpolationRatePosition, "interpolationRatePosition", PropEditable);
    AddProperty(physics, &p, &p.interpolationRateRotation, "interpolationRateRotation", PropEditable);
    AddRecord(c, physics);

    using H = PhysActor::Health;
    StructInfo* health = NewRecord<H>(c, "Engine::PhysActor::Health");
    H h;
    AddProperty(health, &h, &h.health, "health", PropEditable);
    AddProperty(health, &h, &h.maxHealth, "maxHealth", PropEditable);
    AddProperty(health, &h, &h.armor, "armor", PropEditable);
    AddProperty(health, &h, &h.maxArmor, "maxArmor", PropEditable);
    AddRecord(c, health);

    using T = PhysActor::ThinkInfo;
    StructInfo* think = NewRecord<T>(c, "Engine::PhysActor::ThinkInfo");
    T t;
    // Only thinkPeriod is a setting. toThink and thinkCounter are visible to reflection but not
    // marked editable.
    AddProperty(think, &t, &t.toThink, "toThink", 0);
    AddProperty(think, &t, &t.thinkPeriod, "thinkPeriod", PropEditable);
    AddProperty(think, &t, &t.thinkCounter, "thinkCounter", 0);
    AddRecord(c, think);

    using S = PhysActor::StartLerpInfo;
    StructInfo* lerp = NewRecord<S>(c, "Engine::PhysActor::StartLerpInfo");
    S s;
    AddProperty(lerp, &s, &s.startLerpOrigin, "startLerpOrigin", 0);
    AddProperty(lerp, &s, &s.startLerpAngles, "startLerpAngles", 0);
    AddRecord(c, lerp);
}

} // namespace

// Fills c in two stages: first the types that belong to the class scope, then the members of a.
// The actor a supplies the base address and the member addresses, just as the local samples do for
// the records.
void PhysActor::DescribeType(PhysActor* a, ClassInfo* c)
{
    // The enums go first because records hold them, and all records go before the properties
    // below, which in turn hold the records. A new helper belongs in this block, ahead of the
    // first AddProperty.
    DescribeEnums(c);
    DescribeCollision(c);
    DescribeMovement(c);
    DescribeController(c);
    DescribeSensesAndEvents(c);
    DescribeRigidBody(c);
    DescribeSmallRecords(c);

    // Members such as collision and movement are reached with -> rather than stored as plain
    // values, and they are passed through AsRef. PropEditable is given at both levels: here for
    // the record as a whole and in its helper for the single fields.
    AddProperty(c, a, AsRef(&a->collision), "collision", PropEditable);
    AddProperty(c, a, AsRef(&a->movement), "movement", PropEditable);
    AddProperty(c, a, AsRef(&a->rigid), "rigid", PropEditable);
    AddProperty(c, a, AsRef(&a->controller), "controller", 0);
    AddProperty(c, a, AsRef(&a->senses), "senses", PropEditable);
    AddProperty(c, a, AsRef(&a->basedActors), "basedActors", 0);
    AddProperty(c, a, &a->baseActor, "baseActor", 0);
    AddProperty(c, a, AsRef(&a->inventory), "inventory", 0);
    AddProperty(c, a, AsRef(&a->physics), "physics", PropEditable);
    AddProperty(c, a, AsRef(&a->health), "health", PropEditable);
    AddProperty(c, a, AsRef(&a->think), "think", PropEditable);
    // Plain values like this one are passed by address without AsRef.
    AddProperty(c, a, &a->teamMask, "teamMask", 0);
    AddProperty(c, a, &a->sleeping, "sleeping", 0);
    AddProperty(c, a, &a->sleepOrigin, "sleepOrigin", 0);
}

} // namespace Engine
