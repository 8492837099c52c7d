/*
 * Repacks a file in place and keeps the result only if it is smaller. RunZylRecompress checks the
 * input and opens the temporary output, Recompress writes the header and sets up the two streams,
 * and CopyPayload pumps the data between them. The RecompressResult they hand back decides whether
 * the output is discarded or committed, and with it the message and exit code.
 */
#include "Zyl/ZylRecompress.h"

#include "Audio/ZylFile.h"
#include "Core/Compress/CompressedStream.h"
#include "Core/Compress/Deflate.h"
#include "Core/Compress/Inflate.h"
#include "Core/Containers/Array.h"
#include "Core/IO/File.h"

#include <cstdio>
#include <cstring>

static constexpr int32_t kChunkBytes = 65536;
static constexpr int32_t kUltraLevel = 11;

enum class RecompressResult {
    Smaller,
    NotImproved,
    ReadFailed,
    WriteFailed,
};

// Moves the inflated payload into the deflater a chunk at a time, stopping
// as soon as the output is as large as the old file.
static RecompressResult CopyPayload(InflateStream* inflater, DeflateStream* deflater, File* output, int64_t oldSize)
{
    Array<uint8_t> chunk;
    chunk.Resize(kChunkBytes);
    for (;;) {
        int32_t got = 0;
        if (!inflater->Read(chunk.Data(), kChunkBytes, got))
            return RecompressResult::ReadFailed;
        // An empty read is a proper end only if the inflater has reached the end of its stream;
        // otherwise the payload was cut short and must not pass as a complete copy.
        if (got == 0)
            return inflater->AtEnd() ? RecompressResult::Smaller : RecompressResult::ReadFailed;
        int32_t written = 0;
        if (!deflater->Write(chunk.Data(), got, written) || written != got)
            return RecompressResult::WriteFailed;
        if (output->Tell() >= oldSize)
            return RecompressResult::NotImproved;
    }
}

// Writes the header and the re-deflated payload into output. The deflater
// is finished (or dropped) before this returns.
static RecompressResult Recompress(File* input, File* output, const uint8_t* header, int64_t oldSize)
{
    int32_t written = 0;
    if (!output->Write(header, ZylHeader::kSize, written) || written != ZylHeader::kSize)
        return RecompressResult::WriteFailed;
    // ReadExact in the caller has consumed the header, so the inflater starts at the first payload
    // byte.
    RefPtr<InflateStream> inflater(new InflateStream(input, Inflate::kFormatZlib, false));
    RefPtr<DeflateStream> deflater(new DeflateStream(output, Deflate::kFormatZlib, kUltraLevel));
    RecompressResult result = CopyPayload(inflater.Get(), deflater.Get(), output, oldSize);
    if (result != RecompressResult::Smaller)
        return result;
    // Closing the deflater writes what it still holds, so the size check inside the copy loop is
    // not final and the comparison is made again below.
    if (!deflater->Close())
        return RecompressResult::WriteFailed;
    return output->Tell() < oldSize ? RecompressResult::Smaller : RecompressResult::NotImproved;
}

int RunZylRecompress(const String& path)
{
    RefPtr<File> input(new File(path, kFileRead, kShareAll));
    if (!input->IsOpen()) {
        std::fprintf(stderr, "failed to open input: %s\n", path.CStr());
        return 1;
    }
    uint8_t header[ZylHeader::kSize];
    if (!input->ReadExact(header, ZylHeader::kSize) || std::memcmp(header, ZylHeader::kMagic, 4) != 0) {
        std::fprintf(stderr, "failed to read/invalid zyl header for: %s\n", path.CStr());
        return 1;
    }
    int64_t oldSize = input->GetSize();
    // The new bytes go to a temporary file that replaces the input only when
    // it is committed; every other way out discards it.
    RefPtr<File> output(new File());
    if (!output->CreateSafe(path, kShareRead)) {
        std::fprintf(stderr, "failed to write %s\n", path.CStr());
        return 1;
    }
    RecompressResult result = Recompress(input.Get(), output.Get(), header, oldSize);
    // Taken while the output is still open, since it is discarded or closed before the size is
    // printed.
    int64_t newSize = output->Tell();
    // The input is released before the commit below replaces the file at the same path.
    input->Close();
    if (result != RecompressResult::Smaller)
        output->Discard();
    switch (result) {
    case RecompressResult::ReadFailed:
        std::fprintf(stderr, "failed to read zyl for: %s\n", path.CStr());
        return 1;
    case RecompressResult::WriteFailed:
        std::fprintf(stderr, "failed to write %s\n", path.CStr());
        return 1;
    case RecompressResult::NotImproved:
        std::printf("not improved => keeping %s\n", path.CStr());
        return 0;
    case RecompressResult::Smaller:
        break;
    }
    // This close commits the new file, so success is reported only after it.
    if (!output->Close()) {
        std::fprintf(stderr, "failed to write %s\n", path.CStr());
        return 1;
    }
    // The percentage is relative to the new size: 1000 bytes shrunk to 800 print 25.000%.
    std::printf("saved %0.3lf%%\n", double(oldSize) * 100.0 / double(newSize) - 100.0);
    return 0;
}
