// Crc32Stream: a pass-through Stream that keeps a running CRC-32 of every
// byte read from or written to its inner stream; the ZIP writer packs
// entries through one to learn their CRC. Seeking moves the inner stream
// without touching the CRC. The inner stream is not owned.
#pragma once

#include "Core/IO/Stream.h"

#include <cstdint>

class Crc32Stream : public Stream {
public:
    Crc32Stream() : flags(0), crc(0), inner(nullptr) {}
    explicit Crc32Stream(Stream* stream) : flags(stream ? stream->GetFlags() : 0), crc(0), inner(stream) {}
    // Flushes the inner stream.
    ~Crc32Stream() override;

    // Flushes the stream attached before (failing when that fails), then
    // attaches the new one, takes its flags and starts the CRC at 0.
    bool Attach(Stream* stream);

    bool Read(void* buffer, int32_t size, int32_t& bytesRead) override;
    bool Write(const void* buffer, int32_t size, int32_t& bytesWritten) override;
    // Flushes and detaches the inner stream.
    bool Close() override;
    int32_t GetFlags() override { return flags; }
    bool Seek(int64_t offset, int32_t whence) override;
    int64_t Tell() override;
    bool Flush() override;
    bool Truncate() override;

    uint32_t GetCrc() const { return crc; }
    void SetCrc(uint32_t value) { crc = value; }

private:
    int32_t flags;
    uint32_t crc;
    Stream* inner;
};
