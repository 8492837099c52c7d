// BitStream: reads or writes a Stream bit by bit in Deflate bit order: the
// first bit of a byte is its least significant one, and a value of n bits
// travels least significant bit first. Inflate reads through one, Deflate
// writes through one.
//
// One object serves either reading or writing; the two sides share nothing
// but the stream, which is not owned. The read side keeps an 8,192-byte byte
// buffer and a 64-bit bit buffer whose bits above bitCount are always zero;
// Inflate's fast path works on both fields directly and keeps them in step.
// Nothing is logged: every read and write reports failure by its result.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/IO/Stream.h"

#include <cstdint>

class BitStream {
public:
    static constexpr int32_t kBufferSize = 8192;

    BitStream();
    explicit BitStream(Stream* stream);
    // Flushes, then frees the buffer.
    ~BitStream();
    BitStream(const BitStream&) = delete;
    BitStream& operator=(const BitStream&) = delete;

    // Flushes (false when that fails, the old binding stays), then binds the
    // new stream with every buffer emptied and the count 0.
    bool Attach(Stream* stream);
    // Forgets the stream without any I/O.
    void Detach() { stream = nullptr; }
    // Flushes; forgets the stream when asked to or when the flush succeeded.
    bool Close(bool detach);
    void ResetCount() { byteCount = 0; }
    Stream* GetStream() const { return stream; }

    // Read side. n is at most 24 for ReadBitsShort, 32 for ReadBits. A read
    // that needs more bits than the data holds fails and leaves the bits
    // that remain readable by smaller reads.
    bool ReadBitsShort(uint32_t& value, int32_t n);
    bool ReadBits(uint32_t& value, int32_t n);
    bool ReadByte(uint8_t& byte);
    // Consumes n bytes straight from the byte buffer; false when fewer are
    // buffered. The caller reads those bytes itself through readPointer.
    bool Skip(int32_t n);
    // Bytes waiting in the byte buffer (not counting the bit buffer).
    int32_t BufferedBytes() const { return int32_t(endPointer - readPointer); }
    // Moves the unread bytes to the start of the buffer and asks the stream
    // for the free part, again while fewer than `need` bytes wait and it
    // still delivers. False only when a stream read fails; the caller checks
    // BufferedBytes for a short end.
    bool Refill(int32_t need);

    // Write side. n is at most 32.
    bool WriteBits(uint32_t value, int32_t n);
    bool WriteByte(uint8_t byte) { return WriteBits(byte, 8); }
    bool WriteBytes(const void* data, int32_t n);
    // Bytes written to the stream since the last attach or ResetCount.
    uint64_t GetCount() const { return byteCount; }

    // Read side: drops the bits up to the next byte boundary. Write side:
    // writes the pending byte, its missing high bits zero, when it has bits.
    bool Align();
    // True at once without a stream; else Align and the stream's Flush.
    bool Flush();

    uint64_t byteCount;
    Array<uint8_t> buffer;
    const uint8_t* readPointer;
    const uint8_t* endPointer;
    Stream* stream;
    uint64_t bitBuffer;
    uint8_t bitCount;
    uint8_t pendingByte;
    uint8_t pendingBits;

private:
    bool WriteToStream(const void* data, int32_t n);
};
