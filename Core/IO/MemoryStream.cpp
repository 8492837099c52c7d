/*
 * Serves reads and writes from memory, with externalData as the mode switch: while it is set,
 * bytes come from the caller and the calls that would change owned data return false. One position
 * serves both reading and writing, so bytes just written are read back only after a seek. That
 * position is never negative but may lie past the end, where a read succeeds with zero bytes.
 */
#include "Core/IO/MemoryStream.h"

#include <algorithm>
#include <cstring>

// Empties the owned bytes and frees a heap block they outgrew into; the
// inline buffer stays. (Written without Array::Clear, whose inlined growth
// path trips a false null-pointer warning in g++ 12 here.)
static void FreeOwnedData(Array<uint8_t>& bytes)
{
    // A positive capacity means a heap block, which the emptied array drops; otherwise the bytes
    // sit inline and only the count needs resetting.
    if (bytes.Capacity() > 0) {
        Array<uint8_t> empty;
        bytes = std::move(empty);
    } else {
        bytes.Resize(0);
    }
}

MemoryStream::MemoryStream() : externalData(nullptr), position(0), externalSize(0) {}

MemoryStream::MemoryStream(const char* text) : MemoryStream()
{
    if (text) {
        externalData = reinterpret_cast<const uint8_t*>(text);
        externalSize = int32_t(std::min<size_t>(std::strlen(text), INT32_MAX));
    }
}

MemoryStream::MemoryStream(const void* data, int32_t size) : MemoryStream()
{
    SetExternal(data, size);
}

bool MemoryStream::Read(void* buffer, int32_t size, int32_t& bytesRead)
{
    bytesRead = 0;
    if (size < 0)
        return false;
    // Past the end this is negative, for example 10 - 15 = -5, so the test below must come before
    // any pointer is formed from position.
    int32_t available = DataSize() - position;
    if (available <= 0 || size == 0)
        return true;
    bytesRead = std::min(size, available);
    std::memcpy(buffer, GetData() + position, size_t(bytesRead));
    position += bytesRead;
    return true;
}

bool MemoryStream::Write(const void* buffer, int32_t size, int32_t& bytesWritten)
{
    bytesWritten = 0;
    if (externalData || size < 0)
        return false;
    // The end must be a valid 32-bit position: a sum that wraps would write
    // below the position, outside what the array was grown to.
    int64_t end = int64_t(position) + size;
    if (end > INT32_MAX)
        return false;
    if (size == 0)
        return true;
    int32_t oldCount = ownedData.Count();
    // With 10 bytes held and position 15, writing 4 grows the array to 19, zeroes bytes 10 to 14
    // and copies to 15 to 18. A write inside the data overwrites without changing the length.
    if (end > oldCount) {
        ownedData.Resize(int32_t(end));
        if (position > oldCount)
            std::memset(ownedData.Data() + oldCount, 0, size_t(position - oldCount));
    }
    std::memcpy(ownedData.Data() + position, buffer, size_t(size));
    position = int32_t(end);
    bytesWritten = size;
    return true;
}

int32_t MemoryStream::GetFlags()
{
    int32_t flags = kStreamOpen | kStreamReadable | kStreamSeekable | kStreamBuffered;
    if (!externalData)
        flags |= kStreamWritable;
    return flags;
}

bool MemoryStream::Seek(int64_t offset, int32_t whence)
{
    int64_t base = 0;
    if (whence == kSeekCurrent)
        base = position;
    else if (whence == kSeekEnd)
        base = DataSize();
    int64_t target = 0;
    // The range is checked before clamping: offset -5 from position 3 gives -2 and lands on 0,
    // while a target below INT32_MIN fails and leaves the position alone.
    if (__builtin_add_overflow(base, offset, &target) || target > INT32_MAX || target < INT32_MIN)
        return false;
    position = target < 0 ? 0 : int32_t(target);
    return true;
}

bool MemoryStream::Truncate()
{
    if (externalData)
        return false;
    // A position at or past the end changes nothing; this never lengthens the data.
    if (position < ownedData.Count())
        ownedData.Resize(position);
    return true;
}

Stream* MemoryStream::Clone()
{
    MemoryStream* copy = new MemoryStream();
    // Only the pointer is copied, so external memory must outlive the clone too; owned bytes are
    // duplicated.
    copy->externalData = externalData;
    copy->externalSize = externalSize;
    copy->ownedData.Assign(ownedData);
    copy->position = position;
    return copy;
}

int32_t MemoryStream::GetByte()
{
    // Pushed-back bytes come first, and the base version also handles the end of data by returning
    // -1.
    if (ungetStack.Count() > 0 || position >= DataSize())
        return Stream::GetByte();
    byteCount++;
    return GetData()[position++];
}

bool MemoryStream::Reserve(int32_t capacity)
{
    if (externalData)
        return false;
    ownedData.Reserve(capacity);
    return true;
}

bool MemoryStream::Reset()
{
    if (externalData)
        return false;
    ownedData.Resize(0);
    position = 0;
    return true;
}

bool MemoryStream::Clear()
{
    if (externalData)
        return false;
    FreeOwnedData(ownedData);
    position = 0;
    return true;
}

bool MemoryStream::SetLength(int32_t length)
{
    if (externalData || length < 0)
        return false;
    ownedData.Resize(length);
    if (position < length)
        position = length;
    return true;
}

bool MemoryStream::TakeData(Array<uint8_t>& bytes)
{
    if (externalData)
        return false;
    // A heap block can change owner, but inline bytes live inside this object and must be copied
    // out.
    if (ownedData.Capacity() > 0) {
        bytes = std::move(static_cast<Array<uint8_t>&>(ownedData));
    } else {
        bytes.Assign(ownedData);
        ownedData.Resize(0);
    }
    position = 0;
    return true;
}

void MemoryStream::SetExternal(const void* data, int32_t size)
{
    // A null pointer leaves the stream in owned mode, whatever the size.
    externalData = static_cast<const uint8_t*>(data);
    externalSize = size < 0 ? 0 : size;
    // The owned storage is released here, so data must not point into it.
    FreeOwnedData(ownedData);
}
