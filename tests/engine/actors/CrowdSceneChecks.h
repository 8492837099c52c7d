// What the crowd scenes of the physics tests check after their frames: a
// digest of the actors' placements and the events they received, for runs
// on one worker that must repeat to the bit, and the invariants every actor
// keeps when several workers step the crowd at once.
#pragma once

#include "tests/engine/actors/PhysActorTestWorld.h"

#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>
#include <vector>

namespace PhysTest {

// FNV-1a over the bytes mixed in, in order.
struct SceneDigest {
    void Mix(const void* data, size_t size)
    {
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; i++) {
            value ^= bytes[i];
            value *= 1099511628211ull;
        }
    }
    // The actor's simulated origin, velocity, move type and rigid points.
    void MixActor(const Engine::PhysActor& a)
    {
        Mix(&a.movement->origin, sizeof(Vec3));
        Mix(&a.velocity, sizeof(Vec3));
        int32_t type = a.movement->type;
        Mix(&type, sizeof type);
        for (const Engine::PhysActor::RigidPoint& p : a.rigid->points)
            Mix(&p.pos, sizeof(Vec3));
    }
    // Each event's name, receiver and other actor, by actor table index.
    void MixEvents(const std::vector<Event>& events)
    {
        for (const Event& e : events) {
            Mix(e.name.data(), e.name.size());
            int32_t self = e.self ? e.self->actorTableIndex : -1;
            int32_t who = e.who ? e.who->actorTableIndex : -1;
            Mix(&self, sizeof self);
            Mix(&who, sizeof who);
        }
    }
    uint64_t value = 1469598103934665603ull;
};

inline bool Finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Every actor is still registered, its placement and velocity are finite,
// it is listed once by its base and every rider it lists names it as base.
// `label` tells the runs apart in failures.
inline void ExpectCrowdInvariants(const std::vector<Engine::PhysActor*>& actors, int32_t label)
{
    Array<Engine::PhysActor*> live = Engine::PhysActor::GetLiveActors();
    std::unordered_set<Engine::PhysActor*> registered(live.begin(), live.end());
    for (Engine::PhysActor* a : actors) {
        EXPECT_TRUE(registered.count(a)) << label;
        EXPECT_TRUE(Finite(a->movement->origin)) << label;
        EXPECT_TRUE(Finite(a->velocity)) << label;
        EXPECT_TRUE(Finite(a->origin)) << label;
        if (Engine::PhysActor* base = a->baseActor.Get()) {
            int listed = 0;
            for (const WeakObjectPtr<Engine::PhysActor>& entry : *base->basedActors)
                listed += entry.Get() == a;
            EXPECT_EQ(listed, 1) << label;
        }
        for (const WeakObjectPtr<Engine::PhysActor>& entry : *a->basedActors) {
            Engine::PhysActor* rider = entry.Get();
            EXPECT_TRUE(rider == nullptr || rider->baseActor.Get() == a) << label;
        }
    }
}

} // namespace PhysTest
