/*
 * Moves values of up to 32 bits between a Stream and two separate sets of state, one for reading
 * and one for writing. Reads pull bytes into the byte buffer through Refill, then into bitBuffer,
 * and values are cut from its low end. Writes gather bits in pendingByte and pass finished bytes
 * to WriteToStream, which keeps the count. A last partial byte goes out only through Align, which
 * Flush, Attach, Close and the destructor run, so the stream must outlive this object or be
 * detached first.
 */
#include "Core/Compress/BitStream.h"

#include <cstring>

BitStream::BitStream() : BitStream(nullptr) {}

BitStream::BitStream(Stream* stream)
    : byteCount(0), readPointer(nullptr), endPointer(nullptr), stream(stream), bitBuffer(0), bitCount(0),
      pendingByte(0), pendingBits(0)
{
    buffer.Resize(kBufferSize);
    readPointer = endPointer = buffer.Data();
}

BitStream::~BitStream() { Flush(); }

bool BitStream::Attach(Stream* newStream)
{
    if (!Flush())
        return false;
    stream = newStream;
    readPointer = endPointer = buffer.Data();
    bitBuffer = 0;
    bitCount = 0;
    pendingByte = 0;
    pendingBits = 0;
    byteCount = 0;
    return true;
}

bool BitStream::Close(bool detach)
{
    bool flushed = Flush();
    if (detach || flushed)
        stream = nullptr;
    return flushed;
}

bool BitStream::Refill(int32_t need)
{
    int32_t waiting = BufferedBytes();
    // Having no stream is not an error here: reads use up what is buffered and fail by themselves
    // once it is empty.
    if (!stream)
        return true;
    uint8_t* start = buffer.Data();
    if (readPointer != start && waiting > 0)
        std::memmove(start, readPointer, size_t(waiting));
    readPointer = start;
    endPointer = start + waiting;
    // Ask for the whole free part; a stream may deliver less before its end,
    // so ask again while too little is there and it still delivers.
    while (waiting < kBufferSize) {
        int32_t got = 0;
        if (!stream->Read(start + waiting, kBufferSize - waiting, got))
            return false;
        if (got <= 0)
            break;
        waiting += got;
        endPointer = start + waiting;
        if (waiting >= need)
            break;
    }
    return true;
}

bool BitStream::ReadBitsShort(uint32_t& value, int32_t n)
{
    if (bitCount < n && BufferedBytes() < 8) {
        // Only the missing bits count, rounded up to bytes: n = 13 with 3 bits held gives (13 - 3
        // + 7) >> 3 = 2.
        int32_t needBytes = (n - bitCount + 7) >> 3;
        if (!Refill(needBytes))
            return false;
    }
    while (bitCount < n) {
        // Bytes already moved into bitBuffer stay there on this failure, so a shorter read can
        // still take them.
        if (readPointer == endPointer)
            return false;
        bitBuffer |= uint64_t(*readPointer++) << bitCount;
        bitCount += 8;
    }
    value = uint32_t(bitBuffer & ((uint64_t(1) << n) - 1));
    bitBuffer >>= n;
    bitCount = uint8_t(bitCount - n);
    return true;
}

bool BitStream::ReadBits(uint32_t& value, int32_t n)
{
    int32_t low = n < 24 ? n : 24;
    uint32_t first = 0;
    if (!ReadBitsShort(first, low))
        return false;
    uint32_t second = 0;
    if (n > 24 && !ReadBitsShort(second, n - 24))
        return false;
    value = first | (second << 24);
    return true;
}

bool BitStream::ReadByte(uint8_t& byte)
{
    uint32_t value = 0;
    if (!ReadBitsShort(value, 8))
        return false;
    byte = uint8_t(value);
    return true;
}

bool BitStream::Skip(int32_t n)
{
    // Bits held in bitBuffer are neither counted nor dropped; they come before the skipped bytes
    // in the data.
    if (n < 0 || BufferedBytes() < n)
        return false;
    readPointer += n;
    return true;
}

bool BitStream::WriteToStream(const void* data, int32_t n)
{
    int32_t written = 0;
    bool ok = stream->Write(data, n, written);
    // A partial write counts too, so the count matches what the stream reports as taken even when
    // this returns false.
    if (written > 0)
        byteCount += uint64_t(written);
    return ok && written == n;
}

bool BitStream::WriteBits(uint32_t value, int32_t n)
{
    if (n <= 0)
        return true;
    if (!stream)
        return false;
    // n = 32 is left out because shifting a 32-bit word by 32 is undefined.
    if (n < 32)
        value &= (uint32_t(1) << n) - 1;
    // On a byte boundary whole bytes go out directly: 13 bits of 0x1ABC write 0xBC, and the
    // remaining 5 bits, 0x1A, become pending below.
    if (pendingBits == 0 && n >= 8) {
        uint8_t whole[4];
        int32_t wholeBytes = n >> 3;
        for (int32_t i = 0; i < wholeBytes; i++)
            whole[i] = uint8_t(value >> (8 * i));
        if (!WriteToStream(whole, wholeBytes))
            return false;
        n &= 7;
        if (n == 0)
            return true;
        value >>= 8 * wholeBytes;
    }
    uint8_t collected[4];
    int32_t collectedCount = 0;
    // Up to 7 pending bits plus 32 new ones make 39, which needs the 64-bit word.
    uint64_t bits = pendingByte | (uint64_t(value) << pendingBits);
    int32_t total = pendingBits + n;
    while (total >= 8) {
        collected[collectedCount++] = uint8_t(bits);
        bits >>= 8;
        total -= 8;
        if (collectedCount == 4) {
            if (!WriteToStream(collected, 4))
                return false;
            collectedCount = 0;
        }
    }
    pendingByte = uint8_t(bits);
    pendingBits = uint8_t(total);
    if (collectedCount > 0)
        return WriteToStream(collected, collectedCount);
    return true;
}

bool BitStream::WriteBytes(const void* data, int32_t n)
{
    if (n <= 0)
        return true;
    if (!stream)
        return false;
    if (pendingBits == 0)
        return WriteToStream(data, n);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (int32_t i = 0; i < n; i++)
        if (!WriteBits(bytes[i], 8))
            return false;
    return true;
}

bool BitStream::Align()
{
    // Bytes enter bitBuffer whole, so the remainder modulo 8 is the unread part of the current
    // byte: of 13 bits, 5 are dropped and the next full byte stays.
    int32_t drop = bitCount & 7;
    bitBuffer >>= drop;
    bitCount = uint8_t(bitCount - drop);
    if (pendingBits == 0)
        return true;
    if (!stream)
        return false;
    uint8_t byte = pendingByte;
    pendingByte = 0;
    pendingBits = 0;
    return WriteToStream(&byte, 1);
}

bool BitStream::Flush()
{
    if (!stream)
        return true;
    if (!Align())
        return false;
    return stream->Flush();
}
