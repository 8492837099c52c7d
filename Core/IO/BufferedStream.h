// BufferedStream puts a read buffer and a write buffer (8,192 bytes each by
// default) in front of another stream, so byte-at-a-time parsers and small
// writes cost a memory copy instead of a system call. The virtual file system
// wraps plain files in one, the ZIP reader walks central directories through
// one, and writers wrap their files in one.
//
// The inner stream is a plain pointer: the buffered stream neither keeps a
// reference nor closes it, and its owner keeps it alive meanwhile. Writes
// after reads land at the logical position (the inner stream seeks back over
// the read-ahead). Heap-made objects come from the pool "BufferedStream".
// Not synchronised; not clonable; no name.
#pragma once

#include "Core/Containers/Pool.h"
#include "Core/IO/Stream.h"

#include <cstdint>

class BufferedStream : public Stream {
    DECLARE_POOLED_CLASS(BufferedStream)

public:
    static constexpr int32_t kDefaultBufferSize = 8192;

    // Detached, buffer size 8192; attach with SetStream.
    BufferedStream();
    // A buffer size of 0 or less leaves both buffers out.
    explicit BufferedStream(Stream* inner, int32_t bufferSize = kDefaultBufferSize);
    // Writes pending bytes (ignoring a failure); leaves the inner stream alone.
    ~BufferedStream() override;

    // Flushes pending writes to the old inner stream first; a failed flush
    // fails the call and keeps the old stream.
    bool SetStream(Stream* inner);
    Stream* GetStream() const { return inner; }

    bool Read(void* buffer, int32_t size, int32_t& bytesRead) override;
    bool Write(const void* buffer, int32_t size, int32_t& bytesWritten) override;
    // Flushes, then detaches the inner stream without closing it.
    bool Close() override;
    int32_t GetFlags() override;
    bool Rewind() override;
    bool SeekEnd() override;
    // A short forward seek inside the read-ahead touches no inner stream.
    bool Seek(int64_t offset, int32_t whence) override;
    int64_t Tell() override;
    // The inner stream's size; pending writes are not counted.
    int64_t GetSize() override;
    // Writes the pending write buffer to the inner stream in one call.
    bool Flush() override;
    bool Truncate() override;
    int32_t GetByte() override;

    int64_t position;    // logical position; meaningful when the inner stream is seekable
    int32_t innerFlags;
    Stream* inner;
    int32_t bufferSize;
    Array<uint8_t> readBuffer;
    int32_t readCursor;  // bytes from the cursor to the fill are read ahead
    int32_t readFill;
    Array<uint8_t> writeBuffer;
    int32_t writeFill;
    int32_t writeCapacity;

private:
    void Attach(Stream* stream);
    void DropReadAhead() { readCursor = readFill = 0; }
};
