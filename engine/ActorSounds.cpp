// Actor sounds: the nine sound slots, requests, starts and per-frame
// updates, the ambient sound and the playback position.
#include "engine/EngineClasses.h"

namespace Engine {

void Actor::StartAmbientSound() {}

} // namespace Engine
