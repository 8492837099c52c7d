// Prepared samples for the sample, kernel and mixer tests, made from 16-bit
// values (channels interleaved) through Sample::SetData and Sample::Prepare.
#pragma once

#include "Audio/Sample.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

inline RefPtr<Sample> MakePreparedSample(const std::vector<int16_t>& values, int32_t channels,
                                         uint8_t loopMode = SampleLoopNone, uint32_t loopStart = 0,
                                         int32_t loopEnd = 0, int32_t flags = 0, int32_t rate = 44100)
{
    SampleDesc desc;
    desc.rate = rate;
    desc.channels = uint8_t(channels);
    desc.length = int32_t(values.size()) / channels;
    desc.loopMode = loopMode;
    desc.loopStart = loopStart;
    desc.loopEnd = loopEnd;
    RefPtr<Sample> sample(new Sample(false));
    EXPECT_TRUE(sample->SetData(desc, values.data(), int32_t(values.size() * 2), 0, true));
    EXPECT_TRUE(sample->Prepare(flags));
    return sample;
}
