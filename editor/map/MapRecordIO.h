// Reading and writing the fixed-size records of the map file's framed blocks
// (navigation mesh slots, light regions, block counts). Every record moves
// through a small byte buffer packed field by field, and every count read
// from a file is checked against the bytes the stream still holds before
// anything is sized from it; when the stream cannot tell its size, callers
// grow their arrays as records arrive, so a bad count meets the end of the
// data instead of a huge allocation.
#pragma once

#include "Core/IO/Stream.h"
#include "editor/edpoly/RecordBytes.h"

#include <cstdint>

namespace MapRecordIO {

// Reads a u32 count of records of at least minBytes each. False when the read
// is short, the count does not fit an int32, or the stream knows it holds
// fewer than count * minBytes bytes.
bool ReadCount(Stream& stream, int64_t minBytes, int32_t& count);

// Reads exactly size bytes (a record of at most a few hundred bytes).
inline bool ReadRecord(Stream& stream, uint8_t* bytes, int32_t size) { return stream.ReadExact(bytes, size); }
// True only when the stream took all size bytes.
inline bool WriteRecord(Stream& stream, const uint8_t* bytes, int32_t size)
{
    return WriteRecordBytes(&stream, bytes, size);
}

inline bool WriteI32(Stream& stream, int32_t value) { return stream.WriteU32(uint32_t(value)); }
inline bool ReadI32(Stream& stream, int32_t& value)
{
    uint32_t raw;
    if (!stream.ReadU32(raw))
        return false;
    value = int32_t(raw);
    return true;
}

} // namespace MapRecordIO
