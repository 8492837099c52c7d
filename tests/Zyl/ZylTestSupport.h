// What the Zyl tests share: running the real Zyl program (or sox, espeak-ng,
// Python) in a temporary folder per test, and WAV facts read by Python's
// wave module.
#pragma once

#include "tests/Support/ProgramTest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A WAV file's facts as Python's wave module sees them.
struct WavFacts {
    int rate = 0;
    int channels = 0;
    long long frames = 0;
    int sampleBytes = 0;
};

class ZylTest : public ProgramTest {
protected:
    // Zyl in the test folder with stdin (closed at its end).
    ProcessResult Zyl(const std::vector<std::string>& args, const std::string& input = "",
                      ProcessOptions options = ProcessOptions());
    // sox with the arguments, in the test folder.
    void Sox(const std::vector<std::string>& args);
    // A 16-bit WAV of a few sines and some noise.
    void MakeTone(const std::string& name, int rate, int channels, const std::string& duration);
    WavFacts ReadWav(const std::string& name);
};

// The usage text Zyl prints for a rejected command line.
extern const char* const kZylUsage;
