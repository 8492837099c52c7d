/*
 * Registers DummyActor as a class based on Engine::Actor, with no callback to describe properties.
 */
#include "engine/DummyActor.h"

#include "engine/NativeClassRegistration.h"

void DummyActor::RegisterClass(bool registering)
{
    Engine::RegisterNativeClass<DummyActor, &DummyActor::s_classInfo>(registering, Engine::Actor::kClassName, 1,
                                                                      nullptr);
}
