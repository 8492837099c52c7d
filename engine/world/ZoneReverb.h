// The reverb of one zone as the world object keeps it: a reverb processor
// shared between the reverb cache, which the main thread owns, and the
// post-mix stage on the mixing thread, which holds plain pointers to the
// states it processes. States are created and released only on the main
// thread while no block is being mixed (see Runtime::InitAudioEffects and
// Runtime::UpdateAudio), so the mixing thread never frees one.
#pragma once

#include "Core/Containers/RefCounted.h"
#include "engine/resources/ReverbProcessor.h"

namespace Engine {

class ReverbState : public RefCounted {
public:
    ReverbProcessor processor;

    // A fade that has ended at silence: level, target and step all 0.
    bool IsFadedOut() const
    {
        return processor.GetWetLevel() == 0.0f && processor.GetWetTarget() == 0.0f &&
               processor.GetWetStep() == 0.0f;
    }
};

// The seconds a zone's reverb takes to fade in or out.
constexpr float kReverbFadeSeconds = 1.1f;

} // namespace Engine
