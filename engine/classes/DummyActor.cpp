/*
 * Passes DummyActor's static class pointer to the shared registration code, naming Engine::Actor
 * as the parent class.
 */
#include "engine/classes/DummyActor.h"

#include "engine/map/NativeClassRegistration.h"

void DummyActor::RegisterClass(bool registering)
{
    Engine::RegisterNativeClass<DummyActor, &DummyActor::s_classInfo>(registering, Engine::Actor::kClassName, 1,
                                                                      nullptr);
}
