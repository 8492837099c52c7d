// Kept apart from the rest of the world object so that programs without a
// gamepad (the tools, the test binaries) do not link the gamepad layer.
#include "engine/world/Runtime.h"

#include "Platform/Gamepad.h"

namespace Engine {

void Runtime::VibrateGamepad(int32_t player, const String& strongEnvelope, const String& weakEnvelope,
                             float duration, float strength)
{
    if (Gamepad* pad = gamepadLookup(player))
        pad->Vibrate(player, strongEnvelope, weakEnvelope, duration, strength);
}

} // namespace Engine
