/*
 * Chooses the loader for a stream and gives the loaders two shared size checks, one for sample
 * bytes and one for pattern memory. A known format gets a single attempt, while detection runs the
 * loaders in turn over the same stream until one accepts it. Failures travel only as false
 * results, so each step has to be checked before the next.
 */
#include "Audio/ModuleLoader.h"

#include "Audio/TrackerModule.h"
#include "Core/IO/Stream.h"

#include <algorithm>
#include <cstring>

namespace ModuleLoader {

// The largest piece read at once when the stream cannot say how much remains.
static constexpr int32_t kSampleReadPiece = 1 << 20;

// Reads nothing, so detection simply moves on to the next entry.
static bool LoadReserved(TrackerModule& module, Stream&, int32_t)
{
    module.Clear();
    return false;
}

bool Load(TrackerModule& module, Stream& stream, int32_t format, int32_t mode)
{
    switch (format) {
    case 2: return LoadMod(module, stream, mode);
    case 3: return LoadS3m(module, stream, mode);
    case 4: return LoadXm(module, stream, mode);
    case 5: return LoadReserved(module, stream, mode);
    case 0: break;
    default: return false;
    }
    typedef bool (*LoadFunction)(TrackerModule&, Stream&, int32_t);
    // MOD comes last because its loader also takes files without a tag, judged by header limits
    // alone.
    static const LoadFunction order[] = { LoadXm, LoadReserved, LoadS3m, LoadMod };
    for (int32_t i = 0; i < 4; ++i) {
        if (i > 0 && !stream.Rewind())
            return false;
        if (order[i](module, stream, mode))
            return true;
    }
    return false;
}

bool ReadSampleBytes(Stream& stream, int64_t count, bool allowShort, Array<uint8_t>& bytes)
{
    bytes.Clear();
    if (count < 0 || count > Sample::kMaxDataBytes)
        return false;
    // Stays -1 when the size is unknown; a short stream then shows only in the reads below.
    int64_t remaining = -1;
    if (stream.GetFlags() & kStreamSeekable) {
        int64_t size = stream.GetSize();
        int64_t at = stream.Tell();
        if (size >= 0 && at >= 0)
            remaining = std::max<int64_t>(size - at, 0);
    }
    if (remaining >= 0 && count > remaining && !allowShort)
        return false;
    int64_t done = 0;
    while (done < count) {
        int32_t piece = int32_t(std::min<int64_t>(count - done, kSampleReadPiece));
        bytes.Resize(int32_t(done + piece));
        int32_t got = 0;
        if (!stream.Read(bytes.Data() + done, piece, got))
            return false;
        done += got;
        if (got < piece) {
            if (!allowShort)
                return false;
            break;
        }
    }
    // What the stream did not deliver plays as silence.
    int32_t have = int32_t(done);
    bytes.Resize(int32_t(count));
    if (count > have)
        memset(bytes.Data() + have, 0, size_t(count - have));
    return true;
}

// The total grows even when the answer is false.
bool PatternBudget(int64_t& used, int64_t rows, int64_t channels)
{
    used += rows * channels * int64_t(sizeof(PatternCell));
    return used <= kMaxPatternBytes;
}

} // namespace ModuleLoader
