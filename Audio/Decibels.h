// Level conversions between linear gains, decibels and the sound system's
// volume scale, on which every halving of the volume is 10 dB.
#pragma once

// 20 * log10(gain).
float DecibelsFromGain(float gain);
// 10^(decibels / 20).
float GainFromDecibels(float decibels);
// 10 * log2(volume).
float DecibelsFromVolume(float volume);
// volume^1.660964, that is GainFromDecibels(DecibelsFromVolume(volume)).
float GainFromVolume(float volume);
