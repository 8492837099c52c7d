// A memory stream that accepts the first `limit` bytes and then fails every
// write: the tests of writers that must stop with false at a failed write.
#pragma once

#include "Core/IO/MemoryStream.h"

#include <algorithm>
#include <cstdint>

class FailingStream : public MemoryStream {
public:
    explicit FailingStream(int64_t limit) : limit(limit) {}
    bool Write(const void* buffer, int32_t size, int32_t& written) override
    {
        int64_t room = limit - DataSize();
        if (room <= 0) {
            written = 0;
            return false;
        }
        int32_t take = int32_t(std::min<int64_t>(room, size));
        return MemoryStream::Write(buffer, take, written) && take == size;
    }
    int64_t limit;
};
