// Saving and loading editor maps: generated maps of 10^4 and 10^5 polygons,
// without lightmaps and with four 2048 x 2048 pages (two bases of two), in
// MB/s of file, beside the peers on the same data in the same run: zlib's
// compress2 at level 0 (stored, as our geometry block is) and uncompress on
// the inflated record bytes, and libpng's simplified writer and reader on
// the same pages. The ratio is our time over the peers' summed time. The
// page encoding is also timed with one job worker and with N, for its
// speed-up. A second row per map times the geometry block's encoding alone:
// our stored-only deflate stream over the record bytes beside a plain copy
// of them with zlib's Adler-32 and beside compress2 at level 0, with the
// sizes each produces. Each figure is the median of the rounds; the load
// average is printed with the table.
//
// usage: MapFileBench [workers (default 4)] [rounds (default 3)] [no-pages]
// ("no-pages" leaves out the maps with lightmap pages)
#include "Core/Compress/CompressedStream.h"
#include "Core/Compress/Deflate.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Threads/JobSystem.h"
#include "bench/BenchMaps.h"
#include "bench/EditorBenchModules.h"
#include "bench/LoadAverage.h"
#include "editor/map/EdMap.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double SaveSeconds(EdMap& map, RefPtr<MemoryStream>& out)
{
    out = new MemoryStream();
    Clock::time_point start = Clock::now();
    if (!map.Save(out.Get()))
        std::fprintf(stderr, "save failed\n");
    return Seconds(start);
}

double LoadSeconds(const RefPtr<MemoryStream>& file)
{
    RefPtr<MemoryStream> in(new MemoryStream(file->GetData(), file->DataSize()));
    RefPtr<EdMap> map(new EdMap(nullptr, nullptr));
    Clock::time_point start = Clock::now();
    if (!map->Load(in.Get()))
        std::fprintf(stderr, "load failed\n");
    return Seconds(start);
}

// The brush records and world block as the file's deflate block holds them.
std::vector<uint8_t> RecordBytes(const RefPtr<MemoryStream>& file)
{
    uint32_t size;
    std::memcpy(&size, file->GetData() + 8, 4);
    std::vector<uint8_t> out(size_t(size) * 2 + (1 << 20));
    for (;;) {
        uLongf length = uLongf(out.size());
        int result = uncompress(out.data(), &length, file->GetData() + 12, size);
        if (result == Z_OK) {
            out.resize(length);
            return out;
        }
        if (result != Z_BUF_ERROR)
            return {};
        out.resize(out.size() * 2);
    }
}

// zlib level 0 over the record bytes and back; size gets the packed bytes.
void ZlibSeconds(const std::vector<uint8_t>& records, double& save, double& load, size_t* size = nullptr)
{
    std::vector<uint8_t> packed(compressBound(uLong(records.size())));
    uLongf packedSize = uLongf(packed.size());
    Clock::time_point start = Clock::now();
    compress2(packed.data(), &packedSize, records.data(), uLong(records.size()), 0);
    save = Seconds(start);
    if (size)
        *size = packedSize;
    std::vector<uint8_t> back(records.size());
    uLongf backSize = uLongf(back.size());
    start = Clock::now();
    uncompress(back.data(), &backSize, packed.data(), packedSize);
    load = Seconds(start);
}

// The geometry block's encoding as the map save does it (zlib container,
// stored-only blocks, into a growing memory stream), written in 64 KB pieces.
double StoredSeconds(const std::vector<uint8_t>& records, size_t* size)
{
    Clock::time_point start = Clock::now();
    RefPtr<MemoryStream> out(new MemoryStream());
    RefPtr<DeflateStream> deflate(new DeflateStream(out.Get(), 3, 0));
    deflate->GetDeflate().SetStoredOnly(true);
    for (size_t at = 0; at < records.size(); at += 65536) {
        int32_t n = int32_t(std::min<size_t>(65536, records.size() - at));
        int32_t written = 0;
        if (!deflate->Write(records.data() + at, n, written))
            std::fprintf(stderr, "stored write failed\n");
    }
    if (!deflate->Close())
        std::fprintf(stderr, "stored close failed\n");
    double seconds = Seconds(start);
    *size = size_t(out->DataSize());
    return seconds;
}

// The same bytes copied into a new buffer with their Adler-32.
double CopySeconds(const std::vector<uint8_t>& records, uint32_t* checksum)
{
    Clock::time_point start = Clock::now();
    std::vector<uint8_t> copy(records.size());
    std::memcpy(copy.data(), records.data(), records.size());
    *checksum = uint32_t(adler32(1, copy.data(), uInt(copy.size())));
    return Seconds(start);
}

// libpng's simplified API over the same pages, written as RGBA and read back.
void PngSeconds(EdMap& map, double& save, double& load)
{
    save = load = 0;
    for (int32_t b = 0; b < map.lightmapBaseCount; b++)
        for (const Image::Bitmap& page : map.lightmapAtlases[b]) {
            png_image image{};
            image.version = PNG_IMAGE_VERSION;
            image.width = uint32_t(page.width);
            image.height = uint32_t(page.height);
            image.format = PNG_FORMAT_BGRA;
            png_alloc_size_t size = 0;
            Clock::time_point start = Clock::now();
            png_image_write_get_memory_size(image, size, 0, page.Row(0), 0, nullptr);
            std::vector<uint8_t> bytes(size);
            png_image_write_to_memory(&image, bytes.data(), &size, 0, page.Row(0), 0, nullptr);
            save += Seconds(start);
            png_image read{};
            read.version = PNG_IMAGE_VERSION;
            start = Clock::now();
            png_image_begin_read_from_memory(&read, bytes.data(), size);
            read.format = PNG_FORMAT_BGRA;
            std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(read));
            png_image_finish_read(&read, nullptr, pixels.data(), 0, nullptr);
            load += Seconds(start);
            png_image_free(&read);
        }
}

void RunCase(int32_t polys, bool pages, int32_t workers, int32_t rounds)
{
    RefPtr<EdMap> map = NewGeneratedMap(polys, pages);
    RefPtr<MemoryStream> file;
    std::vector<double> save, load, zlibSave, zlibLoad, pngSave, pngLoad, saveOne, stored, copied, zlibStored;
    size_t storedSize = 0, zlibSize = 0, recordSize = 0;
    for (int32_t r = 0; r < rounds; r++) {
        GetJobSystem()->Start(workers);
        save.push_back(SaveSeconds(*map, file));
        load.push_back(LoadSeconds(file));
        if (pages) {
            GetJobSystem()->Start(1);
            RefPtr<MemoryStream> single;
            saveOne.push_back(SaveSeconds(*map, single));
        }
        std::vector<uint8_t> records = RecordBytes(file);
        double zs, zl, ps, pl;
        ZlibSeconds(records, zs, zl, &zlibSize);
        PngSeconds(*map, ps, pl);
        uint32_t checksum = 0;
        recordSize = records.size();
        stored.push_back(StoredSeconds(records, &storedSize));
        copied.push_back(CopySeconds(records, &checksum));
        zlibStored.push_back(zs);
        zlibSave.push_back(zs);
        zlibLoad.push_back(zl);
        pngSave.push_back(ps);
        pngLoad.push_back(pl);
    }
    GetJobSystem()->Start(workers);
    double megabytes = double(file->DataSize()) / (1 << 20);
    double ourSave = Median(save), ourLoad = Median(load);
    double peerSave = Median(zlibSave) + Median(pngSave), peerLoad = Median(zlibLoad) + Median(pngLoad);
    std::printf("%7d polys %-9s %8.1f MB  save %8.1f MB/s  load %8.1f MB/s  | zlib-0 save %.4f s load %.4f s, "
                "libpng save %.4f s load %.4f s | ratio save %.2f load %.2f",
                polys, pages ? "4 pages" : "no pages", megabytes, megabytes / ourSave, megabytes / ourLoad,
                Median(zlibSave), Median(zlibLoad), Median(pngSave), Median(pngLoad), ourSave / peerSave,
                ourLoad / peerLoad);
    if (pages)
        std::printf(" | save on 1 worker %.3f s, on %d %.3f s: speed-up %.2f", Median(saveOne), workers, ourSave,
                    Median(saveOne) / ourSave);
    std::printf("\n");
    double ourStored = Median(stored), copy = Median(copied);
    std::printf("%7d polys geometry %.1f MB: stored %.4f s (%zu bytes) | copy + Adler-32 %.4f s | zlib-0 %.4f s "
                "(%zu bytes) | ratio stored/copy %.2f, stored/zlib-0 %.2f\n",
                polys, double(recordSize) / (1 << 20), ourStored, storedSize, copy, Median(zlibStored), zlibSize,
                ourStored / copy, ourStored / Median(zlibStored));
}

} // namespace

int main(int argc, char** argv)
{
    int32_t workers = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
    int32_t rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    bool withPages = !(argc > 3 && std::strcmp(argv[3], "no-pages") == 0);
    EditorBenchModules modules;
    for (int32_t polys : { 10000, 100000 })
        for (bool pages : { false, true })
            if (withPages || !pages)
                RunCase(polys, pages, workers, rounds);
    PrintLoadAverage();
    std::fflush(stdout);
    return 0;
}
