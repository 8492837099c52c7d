// The compression side of package bodies, apart from Package.cpp because the
// encoder's and the decoder's headers cannot share one file.
#include "Core/Base/Atomic.h"
#include "Core/Compress/Checksum.h"
#include "Core/Compress/Deflate.h"
#include "Core/Diag/Profile.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Reflect/Package.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/ParallelFor.h"

// Compresses size bytes into out in one of the Deflate formats at level 9.
static bool DeflateBytes(const uint8_t* data, int32_t size, int32_t format, MemoryStream* out)
{
    Deflate deflate;
    deflate.SetFormat(format);
    deflate.SetLevel(9);
    deflate.SetOutput(out);
    int32_t written = 0;
    bool ok = (size == 0 || (deflate.Write(data, size, written) && written == size)) && deflate.FinishStream();
    if (!ok)
        deflate.Abandon();
    deflate.Detach();
    return ok;
}

// The body in independent 32 KiB chunks that concatenate into one Deflate
// stream (every chunk but the last ends with an empty non-final stored
// block), wrapped as zlib with the Adler-32 of the whole body.
static bool CompressInChunks(const uint8_t* data, int32_t size, MemoryStream* out)
{
    int32_t chunkCount = size == 0 ? 1 : int32_t((int64_t(size) + Core::Package::kChunkSize - 1) / Core::Package::kChunkSize);
    uint32_t adler = Adler32(data, size_t(size), 1);
    Array<MemoryStream*> chunks;
    for (int32_t i = 0; i < chunkCount; i++)
        chunks.Add(new MemoryStream);
    // Each chunk reads its own range of the body and writes its own stream;
    // the failure flag is the only shared write.
    int32_t anyFailed = 0;
    auto compressChunk = [&](int32_t i) {
        int32_t start = i * Core::Package::kChunkSize;
        int32_t length = size - start < Core::Package::kChunkSize ? size - start : Core::Package::kChunkSize;
        int32_t format = i + 1 < chunkCount ? Deflate::kFormatChunk : Deflate::kFormatRaw;
        if (!DeflateBytes(data + start, length, format, chunks[i]))
            std::atomic_ref(anyFailed).exchange(1, std::memory_order_seq_cst);
    };
    if (GetJobSystem() && chunkCount > 1) {
        ParallelFor::Run(ParallelFor::IndexBody::FromLambda([&](int32_t first, int32_t) { compressChunk(first); }),
                         chunkCount, 1);
    } else {
        for (int32_t i = 0; i < chunkCount; i++)
            compressChunk(i);
    }
    bool failed = AtomicLoad(anyFailed) != 0;
    if (!failed) {
        ProfileScope scope(3, "merge");
        static const uint8_t kZlibHeader[2] = {0x78, 0xDA};
        uint8_t trailer[4] = {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)};
        int32_t written = 0;
        failed = !out->Write(kZlibHeader, 2, written) || written != 2;
        for (MemoryStream* chunk : chunks) {
            if (failed)
                break;
            failed = !out->Write(chunk->GetData(), chunk->DataSize(), written) || written != chunk->DataSize();
        }
        failed = failed || !out->Write(trailer, 4, written) || written != 4;
    }
    for (MemoryStream* chunk : chunks)
        delete chunk;
    return !failed;
}

bool CompressPackageBody(const uint8_t* data, int32_t size, bool chunked, MemoryStream* out)
{
    return chunked ? CompressInChunks(data, size, out) : DeflateBytes(data, size, Deflate::kFormatZlib, out);
}
