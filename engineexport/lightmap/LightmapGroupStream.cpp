// The stored form of one lightmap chart, as static models carry their charts:
// fields in record order, little-endian, every count checked against the
// bytes the stream has left before anything is allocated for it.
#include "engineexport/lightmap/LightmapBuilder.h"
#include "engineexport/lightmap/LightmapGroup.h"

#include "Core/Containers/BitArray.h"
#include "Core/IO/Stream.h"

#include <cstring>

namespace {

// The two's complement bits pass through the u32 unchanged, so a -1 index is stored as 0xffffffff
// and ReadI32 turns it back into -1.
bool WriteI32(Stream& stream, int32_t value)
{
    return stream.WriteU32(uint32_t(value));
}

bool ReadI32(Stream& stream, int32_t& value)
{
    uint32_t bits = 0;
    if (!stream.ReadU32(bits))
        return false;
    value = int32_t(bits);
    return true;
}

bool WriteF32(Stream& stream, float value)
{
    // The bit pattern is copied rather than the number converted, so ReadF32 gives back exactly
    // the float that was written.
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return stream.WriteU32(bits);
}

bool ReadF32(Stream& stream, float& value)
{
    uint32_t bits = 0;
    if (!stream.ReadU32(bits))
        return false;
    std::memcpy(&value, &bits, 4);
    return true;
}

int64_t BytesLeft(Stream& stream)
{
    // A position at or past the end gives 0, so the count checks never compare against a negative
    // size.
    int64_t left = stream.GetSize() - stream.Tell();
    return left > 0 ? left : 0;
}

// A u32 count and that many i32 values; a count the stream cannot hold
// fails before the array grows.
bool ReadIndexList(Stream& stream, Array<int32_t>& list)
{
    uint32_t count = 0;
    // The product is taken in 64 bits: a count of 0x40000001 needs 4294967300 bytes, which in 32
    // bits would wrap to 4 and pass the check.
    if (!stream.ReadU32(count) || int64_t(count) * 4 > BytesLeft(stream))
        return false;
    list.Resize(int32_t(count));
    for (int32_t& value : list)
        if (!ReadI32(stream, value))
            return false;
    return true;
}

bool WriteIndexList(Stream& stream, const Array<int32_t>& list)
{
    if (!stream.WriteU32(uint32_t(list.count)))
        return false;
    for (int32_t value : list)
        if (!WriteI32(stream, value))
            return false;
    return true;
}

} // namespace

// Read takes the fields back in exactly this order and nothing in the stream marks where a field
// starts, so a change here needs the same change there. The colour planes are not written. After a
// false return the stream may hold part of a group.
bool LightmapGroup::Write(Stream& stream) const
{
    for (uint64_t r : random)
        if (!stream.WriteU32(uint32_t(r)) || !stream.WriteU32(uint32_t(r >> 32)))
            return false;
    if (!WriteIndexList(stream, triangles) || !WriteIndexList(stream, runTriangles))
        return false;
    int32_t written = 0;
    // An empty list stores just its zero count. Otherwise the byte count is tested along with the
    // result, so a short write fails too.
    if (!stream.WriteU32(uint32_t(runLengths.count)) ||
        (runLengths.count > 0 && !(stream.Write(runLengths.data, runLengths.count, written) && written == runLengths.count)))
        return false;
    BitArray bits;
    bits.words = coverage;
    bits.bitCount = width * height;
    if (!bits.Write(&stream))
        return false;
    for (int32_t value : { axisWord, width, height, page, originX, originY, patch })
        if (!WriteI32(stream, value))
            return false;
    if (!stream.WriteU32(flags) || !WriteF32(stream, texelSizeU) || !WriteF32(stream, texelSizeV) ||
        !stream.WriteU32(uint32_t(sampleCount)) || !bounds.Write(&stream) || !luxelBox.Write(&stream))
        return false;
    for (const float* row : texelMatrix)
        for (int32_t k = 0; k < 3; k++)
            if (!WriteF32(stream, row[k]))
                return false;
    return stream.Write(&rotated, 1, written) && written == 1;
}

// Fields are overwritten as they arrive, so after a false return the group holds a mix of stored
// and earlier values and is not fit for use.
bool LightmapGroup::Read(Stream& stream)
{
    for (uint64_t& r : random) {
        uint32_t low = 0, high = 0;
        if (!stream.ReadU32(low) || !stream.ReadU32(high))
            return false;
        r = uint64_t(low) | uint64_t(high) << 32;
    }
    if (!ReadIndexList(stream, triangles) || !ReadIndexList(stream, runTriangles))
        return false;
    uint32_t runs = 0;
    // A run length takes one byte, so the count itself is the number of bytes the stream must
    // still have.
    if (!stream.ReadU32(runs) || int64_t(runs) > BytesLeft(stream))
        return false;
    runLengths.Resize(int32_t(runs));
    if (runs > 0 && !stream.ReadExact(runLengths.data, int32_t(runs)))
        return false;
    BitArray bits;
    if (!bits.Read(&stream))
        return false;
    coverage = std::move(bits.words);
    // The order must match the list of values in Write; swapping two entries would still read
    // without an error but give wrong fields.
    int32_t* fields[] = { &axisWord, &width, &height, &page, &originX, &originY, &patch };
    for (int32_t* field : fields)
        if (!ReadI32(stream, *field))
            return false;
    uint32_t samples = 0;
    if (!stream.ReadU32(flags) || !ReadF32(stream, texelSizeU) || !ReadF32(stream, texelSizeV) ||
        !stream.ReadU32(samples) || !bounds.Read(&stream) || !luxelBox.Read(&stream))
        return false;
    sampleCount = int32_t(samples);
    for (float* row : texelMatrix)
        for (int32_t k = 0; k < 3; k++)
            if (!ReadF32(stream, row[k]))
                return false;
    if (!stream.ReadExact(&rotated, 1))
        return false;
    // The colour planes cover the texels the coverage holds; a size that
    // the stored coverage cannot hold is refused rather than allocated.
    if (width < 0 || height < 0 || int64_t(width) * height > int64_t(coverage.count) * 64)
        return false;
    // The planes are not part of the stored form, so they start at zero, one entry per texel of
    // the stored size.
    for (Array<Geom::Vec3>& plane : planes)
        plane.ResizeFill(width * height, Geom::Vec3{ 0, 0, 0 });
    return true;
}

// One group index per triangle comes first, then the groups themselves. The indices refer to the
// order of the groups list, so both must be written from the same state, after any sorting of the
// groups.
bool LightmapBuilder::WriteModelLightmapData(Stream& stream) const
{
    if (!stream.WriteU32(uint32_t(triangles.count)))
        return false;
    for (const LightmapTriangle& t : triangles)
        if (!WriteI32(stream, t.group))
            return false;
    if (!stream.WriteU32(uint32_t(groups.count)))
        return false;
    for (const RefPtr<LightmapGroup>& group : groups)
        if (!group->Write(stream))
            return false;
    return true;
}
