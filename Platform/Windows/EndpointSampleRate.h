// The Windows choice of the output rate: the default render endpoint's own
// rate (the audio engine's device format, read through COM), kept within
// the range the sound system accepts, so the engine need not resample.
// Starts and stops COM for the calling thread around the query. It is the
// Windows program's Audio::SampleRateChooser, installed with
// Audio::SetSampleRateChooser before the sound system starts.
#pragma once

#include <cstdint>

// min(highest, max(lowest, endpoint rate)), with highest taken as at least
// lowest; lowest when any COM step fails or the format is unreadable.
int32_t ChooseEndpointSampleRate(int32_t lowest, int32_t highest);
