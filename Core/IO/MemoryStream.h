// MemoryStream: a Stream over a block of memory. It either reads caller
// memory (external data, flags 0x2B: open, readable, seekable, buffered) or
// owns a growable byte array that writes fill (flags 0x2F, writable too).
// Generated text, package bodies, serialised object copies and ZIP
// directories pass through it.
//
// The caller keeps external memory alive while the stream reads it. The
// first 64 owned bytes live inside the object; TakeData hands the owned
// bytes over to another array. Positions and sizes are signed 32-bit: a
// write that would end beyond 2^31 - 1 fails and changes nothing.
#pragma once

#include "Core/IO/Stream.h"

class MemoryStream : public Stream {
public:
    // Empty and owned (writable).
    MemoryStream();
    // Reads a zero-terminated text, without its zero; a null text gives an
    // empty owned stream.
    explicit MemoryStream(const char* text);
    // Reads size bytes of caller memory.
    MemoryStream(const void* data, int32_t size);

    bool Read(void* buffer, int32_t size, int32_t& bytesRead) override;
    // Grows the owned data to position + size when it is shorter (a gap
    // left by seeking past the end is zero-filled). Fails over external
    // data, for a negative size, and when the end would not fit 32 bits.
    bool Write(const void* buffer, int32_t size, int32_t& bytesWritten) override;
    bool Close() override { return true; }
    int32_t GetFlags() override;
    // A target outside the signed 32-bit range fails; a negative one becomes
    // 0; one past the end is allowed.
    bool Seek(int64_t offset, int32_t whence) override;
    int64_t Tell() override { return position; }
    int64_t GetSize() override { return DataSize(); }
    bool Flush() override { return true; }
    // False over external data; else the owned data ends at the position.
    bool Truncate() override;
    bool AtEnd() override { return position >= DataSize(); }
    Stream* Clone() override;
    int32_t GetByte() override;

    // The external pointer or the owned data's first byte.
    const uint8_t* GetData() const { return externalData ? externalData : ownedData.Data(); }
    // The owned byte array itself; callers may fill it and then SetLength.
    Array<uint8_t>& GetBuffer() { return ownedData; }
    int32_t DataSize() const { return externalData ? externalSize : ownedData.Count(); }

    // Each of these fails (false) over external data.
    bool Reserve(int32_t capacity);
    // Owned length and position to 0, storage kept.
    bool Reset();
    // Owned data freed, position 0.
    bool Clear();
    // Owned data resized; the position moves to the new end unless it is
    // already further.
    bool SetLength(int32_t length);
    // Moves the owned bytes into `bytes` (its old content is dropped) and
    // leaves this stream empty at position 0.
    bool TakeData(Array<uint8_t>& bytes);

    // Turns the stream into a reader of the given memory and empties the
    // owned data; the position stays.
    void SetExternal(const void* data, int32_t size);

    const uint8_t* externalData;
    StackArray<uint8_t, 64> ownedData;
    int32_t position;
    int32_t externalSize;
};
