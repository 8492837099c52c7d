// DummyActor: a plain actor with no behaviour of its own. The editor places
// it for entities of imported maps whose class it does not know and for
// planted stand-ins, so that their position survives in the map.
#pragma once

#include "engine/classes/EngineClasses.h"

class DummyActor : public Engine::Actor {
public:
    static constexpr const char* kClassName = "DummyActor";

    // Builds and registers the class (true) or deletes it (false).
    static void RegisterClass(bool registering);
    static ClassInfo* StaticClass() { return s_classInfo; }
    static inline ClassInfo* s_classInfo = nullptr;
};
