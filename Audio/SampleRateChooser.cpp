// The sample-rate chooser of the sound system's start-up. Portable code
// cannot ask a device for its preferred rate, so it plays at the lowest rate
// it accepts; a platform that can ask installs its own chooser first.
#include "Audio/HighLevelAudio.h"

#include <atomic>

namespace Audio {

static std::atomic<SampleRateChooser> s_chooser{&ChooseLowestSampleRate};

int32_t ChooseLowestSampleRate(int32_t lowest, int32_t)
{
    return lowest;
}

void SetSampleRateChooser(SampleRateChooser chooser)
{
    s_chooser.store(chooser ? chooser : &ChooseLowestSampleRate, std::memory_order_release);
}

SampleRateChooser GetSampleRateChooser()
{
    return s_chooser.load(std::memory_order_acquire);
}

} // namespace Audio
