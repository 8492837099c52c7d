// libFuzzer entry of the editor map reader. The input is a whole ".xmap"
// file. Whatever loads must save, and the saved file must load again and
// save to the same bytes, or settle there one round later: the loader
// purges null brushes and unused materials before the brush validation
// drops empty polygons, so a brush or a material that only such polygons
// kept is dropped by the next load.
//
// The brushes and the compiled world sit in one zlib block whose Adler-32
// trailer no mutation of its content keeps right, which would leave the
// readers behind it unreached. So before loading, the entry inflates the
// block ignoring the trailer and writes the trailer of what it holds into
// the input's last four bytes of the block; a block that does not inflate
// is left as it is.
#include "fuzz/FuzzMapInit.h"
#include "Core/Compress/Checksum.h"
#include "Core/Compress/CompressedStream.h"
#include "Core/Compress/Inflate.h"
#include "Core/IO/MemoryStream.h"
#include "editor/map/EdMap.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InitMapReaders();
    return 0;
}

namespace {

// Files from this version on hold the geometry as a length word and a zlib
// block behind the version and the brush count.
constexpr uint32_t kVersionDeflated = 65538;
// Far more than any input of the entry's size holds, and far less than the
// loader's own cap, which the loader is left to meet.
constexpr int32_t kMaxFixedBytes = 1 << 26;

uint32_t ReadU32(const uint8_t* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

void FixGeometryChecksum(Array<uint8_t>& file)
{
    if (file.Count() < 12 || ReadU32(file.Data()) < kVersionDeflated)
        return;
    uint32_t size = ReadU32(file.Data() + 8);
    if (size < 6 || size > uint32_t(file.Count() - 12))
        return;
    uint8_t* block = file.Data() + 12;
    // The raw deflate data between the two header bytes and the trailer.
    RefPtr<MemoryStream> source(new MemoryStream(block + 2, int32_t(size) - 6));
    RefPtr<InflateStream> inflate(new InflateStream(source.Get(), Inflate::kFormatRaw, false));
    Array<uint8_t> inflated;
    if (!inflate->ReadAll(inflated, 0, kMaxFixedBytes))
        return;
    uint32_t adler = Adler32(inflated.Data(), size_t(inflated.Count()), 1);
    uint8_t* trailer = block + size - 4;
    for (int32_t i = 0; i < 4; i++)
        trailer[i] = uint8_t(adler >> (24 - 8 * i));
}

bool SaveMap(EdMap& map, RefPtr<MemoryStream>& out)
{
    out = new MemoryStream();
    return map.Save(out.Get());
}

// Loads a saved file into a new map and saves that map.
bool LoadAndSave(MemoryStream& file, RefPtr<MemoryStream>& out)
{
    file.Rewind();
    RefPtr<EdMap> map(new EdMap(nullptr, nullptr));
    return map->Load(&file) && SaveMap(*map, out);
}

bool SameBytes(const MemoryStream& a, const MemoryStream& b)
{
    return a.DataSize() == b.DataSize() && std::memcmp(a.GetData(), b.GetData(), size_t(a.DataSize())) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 22))
        return 0;
    Array<uint8_t> file;
    if (size > 0)
        file.Append(data, int32_t(size));
    FixGeometryChecksum(file);
    RefPtr<MemoryStream> input(new MemoryStream(file.Data(), file.Count()));
    RefPtr<EdMap> map(new EdMap(nullptr, nullptr));
    if (!map->Load(input.Get()))
        return 0;
    RefPtr<MemoryStream> saved;
    if (!SaveMap(*map, saved))
        __builtin_trap();
    RefPtr<MemoryStream> resaved;
    if (!LoadAndSave(*saved, resaved))
        __builtin_trap();
    if (SameBytes(*saved, *resaved))
        return 0;
    RefPtr<MemoryStream> settled;
    if (!LoadAndSave(*resaved, settled) || !SameBytes(*resaved, *settled))
        __builtin_trap();
    return 0;
}
