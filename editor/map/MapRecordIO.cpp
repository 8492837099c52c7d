/*
 * Checks a record count before the caller sizes anything from it.
 */
#include "editor/map/MapRecordIO.h"

#include "Image/RawBlock.h"

namespace MapRecordIO {

bool ReadCount(Stream& stream, int64_t minBytes, int32_t& count)
{
    uint32_t raw;
    if (!stream.ReadU32(raw) || raw > uint32_t(INT32_MAX))
        return false;
    int64_t left = Image::RawBytesLeft(&stream);
    // With minBytes 8 and 20 bytes left, 3 records need 24 and fail.
    if (left >= 0 && int64_t(raw) * minBytes > left)
        return false;
    count = int32_t(raw);
    return true;
}

} // namespace MapRecordIO
