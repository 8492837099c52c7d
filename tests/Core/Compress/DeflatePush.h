// The compression tests' one way to deflate bytes in push mode: written in
// pieces of `piece` bytes, each taken whole, then the stream finished.
#pragma once

#include "Core/Compress/Deflate.h"
#include "Core/Containers/RefCounted.h"
#include "Core/IO/MemoryStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

inline std::vector<uint8_t> DeflatePush(const std::vector<uint8_t>& data, int32_t format, int32_t level,
                                        size_t piece, bool storedOnly = false)
{
    RefPtr<MemoryStream> output = new MemoryStream();
    Deflate deflate;
    deflate.SetOutput(output.Get());
    deflate.SetFormat(format);
    deflate.SetLevel(level);
    deflate.SetStoredOnly(storedOnly);
    for (size_t at = 0; at < data.size(); at += piece) {
        int32_t n = int32_t(std::min(piece, data.size() - at));
        int32_t written = -1;
        EXPECT_TRUE(deflate.Write(data.data() + at, n, written));
        EXPECT_EQ(written, n);
    }
    EXPECT_TRUE(deflate.FinishStream());
    return std::vector<uint8_t>(output->GetData(), output->GetData() + output->DataSize());
}
