/*
 * Gives streams their default behaviour and builds shared helpers on a few virtual calls: Read,
 * Write, Seek, Tell and GetFlags. The defaults for these fail or report nothing, so a subclass
 * overrides what it supports, and helpers such as chunked reading and forward skipping need no
 * position. Helpers that want an exact amount treat a short read as failure instead of asking
 * again. Bytes pushed back with UngetByte are handed out by GetByte; the block helpers call Read
 * directly and do not look at them.
 */
#include "Core/IO/Stream.h"

#include <algorithm>
#include <cstring>

Stream::~Stream() {}

bool Stream::Read(void*, int32_t, int32_t& bytesRead)
{
    bytesRead = 0;
    return false;
}

bool Stream::Write(const void*, int32_t, int32_t& bytesWritten)
{
    bytesWritten = 0;
    return false;
}

bool Stream::Close() { return true; }

int32_t Stream::GetFlags() { return 0; }

bool Stream::Rewind() { return Seek(0, kSeekSet); }

bool Stream::SeekEnd() { return Seek(0, kSeekEnd); }

bool Stream::Seek(int64_t, int32_t) { return false; }

int64_t Stream::Tell() { return -1; }

int64_t Stream::GetSize()
{
    // The size is found by seeking to the end and back, so the position moves for a moment; a
    // stream without a position gives -1.
    int64_t position = Tell();
    if (position < 0 || !SeekEnd())
        return -1;
    int64_t size = Tell();
    Seek(position, kSeekSet);
    return size;
}

bool Stream::Flush() { return true; }

bool Stream::Truncate() { return false; }

bool Stream::AtEnd()
{
    int64_t position = Tell();
    if (position < 0)
        return false;
    return position == GetSize();
}

Stream* Stream::Clone() { return nullptr; }

void Stream::GetName(String& name) { name.Clear(); }

int32_t Stream::GetByte()
{
    // Counted up front for both sources and taken back below if no byte arrives, so byteCount
    // rises only for bytes delivered.
    byteCount++;
    if (ungetStack.Count() > 0) {
        int32_t value = ungetStack.Last();
        ungetStack.count--;
        return value;
    }
    uint8_t byte = 0;
    int32_t got = 0;
    if (Read(&byte, 1, got) && got == 1)
        return byte;
    byteCount--;
    return -1;
}

void Stream::UngetByte(int32_t value)
{
    // The -1 that GetByte returns at the end can be passed back here without effect. Other values
    // come out in reverse order: pushing 5 then 6 yields 6 then 5.
    if (value < 0)
        return;
    ungetStack.Add(value);
    byteCount--;
}

// A negative count copies until the source returns zero bytes; a positive one must be met in full.
// After a failure, chunks already written stay in this stream.
bool Stream::CopyFrom(Stream* source, int64_t count)
{
    uint8_t buffer[kCopyChunk];
    if (count == 0)
        return true;
    for (;;) {
        int32_t want = count < 0 ? kCopyChunk : int32_t(std::min<int64_t>(count, kCopyChunk));
        int32_t got = 0;
        if (!source->Read(buffer, want, got))
            return false;
        if (count < 0 && got == 0)
            return true;
        // Checked before writing, so the bytes of a short read never reach the destination.
        if (count > 0 && got != want)
            return false;
        int32_t written = 0;
        if (!Write(buffer, got, written) || written != got)
            return false;
        if (count > 0) {
            count -= got;
            if (count == 0)
                return true;
        }
    }
}

// Reads a seekable stream whole with one read from offset 0.
static bool ReadAllSeekable(Stream* stream, Array<uint8_t>& bytes, int32_t extraCapacity, int32_t maxSize)
{
    int64_t size = stream->GetSize();
    // The spare room counts against the limit: 90 bytes plus 20 extra fails for a maxSize of 100.
    // Passing this test also keeps the 32-bit casts below in range.
    if (size < 0 || size + extraCapacity > maxSize)
        return false;
    if (!stream->Rewind())
        return false;
    bytes.Reserve(int32_t(size + extraCapacity));
    if (size == 0)
        return true;
    bytes.Resize(int32_t(size));
    int32_t got = 0;
    if (!stream->Read(bytes.Data(), int32_t(size), got) || got != size) {
        bytes.Resize(0);
        return false;
    }
    return true;
}

// Reads what remains of a stream without a position, a chunk at a time,
// straight into the array's spare room.
static bool ReadAllChunked(Stream* stream, Array<uint8_t>& bytes, int32_t maxSize)
{
    // One chunk past the limit is all it takes to see that the content is
    // too long, so the array grows as arrays do but never beyond that: a
    // stream that inflates without end costs maxSize, not half as much again.
    int64_t ceiling = std::min<int64_t>(int64_t(maxSize) + Stream::kCopyChunk, INT32_MAX);
    for (;;) {
        int64_t total = bytes.Count();
        int64_t need = std::min<int64_t>(total + Stream::kCopyChunk, ceiling);
        // Inline storage reports its capacity as a negative number, so the magnitude is the room
        // there is.
        int32_t capacity = bytes.Capacity() < 0 ? -bytes.Capacity() : bytes.Capacity();
        if (need > capacity)
            bytes.SetCapacity(int32_t(std::min<int64_t>(ArrayGrowCapacity(capacity, need), ceiling)));
        int32_t room = int32_t(std::min<int64_t>(Stream::kCopyChunk, ceiling - total));
        int32_t got = 0;
        if (room <= 0 || !stream->Read(bytes.Data() + total, room, got)) {
            bytes.Resize(0);
            return false;
        }
        if (got == 0)
            return true;
        // With maxSize 100, content of exactly 100 bytes passes because the next read returns 0
        // and ends above; a 101st byte ends here with the array emptied.
        if (total + got > maxSize) {
            bytes.Resize(0);
            return false;
        }
        // The bytes already lie in the spare room past the old count, so raising the count is
        // enough to take them in.
        bytes.count = int32_t(total + got);
    }
}

bool Stream::ReadAll(Array<uint8_t>& bytes, int32_t extraCapacity, int32_t maxSize)
{
    bytes.Resize(0);
    if (extraCapacity < 0)
        return false;
    if (GetFlags() & kStreamSeekable)
        return ReadAllSeekable(this, bytes, extraCapacity, maxSize);
    return ReadAllChunked(this, bytes, maxSize);
}

bool Stream::Skip(int64_t count)
{
    // Going back needs a seek; going forward reads and drops bytes, which works on streams that
    // cannot seek but fails if fewer than count remain.
    if (count < 0)
        return Seek(count, kSeekCurrent);
    uint8_t buffer[kCopyChunk];
    while (count > 0) {
        int32_t want = int32_t(std::min<int64_t>(count, kCopyChunk));
        int32_t got = 0;
        if (!Read(buffer, want, got) || got != want)
            return false;
        count -= got;
    }
    return true;
}

bool Stream::ReadU32(uint32_t& value)
{
    uint8_t bytes[4];
    if (!ReadExact(bytes, 4))
        return false;
    // The bytes are taken in the machine's own order: 01 02 03 04 becomes 0x04030201 on a
    // little-endian one. On a failed read value is left untouched.
    std::memcpy(&value, bytes, 4);
    return true;
}

bool Stream::WriteU32(uint32_t value)
{
    uint8_t bytes[4];
    std::memcpy(bytes, &value, 4);
    int32_t written = 0;
    return Write(bytes, 4, written) && written == 4;
}

bool Stream::ReadExact(void* buffer, int32_t size)
{
    if (size < 0)
        return false;
    // Zero bytes succeed without calling Read, even on a stream whose Read always fails.
    if (size == 0)
        return true;
    int32_t got = 0;
    return Read(buffer, size, got) && got == size;
}
