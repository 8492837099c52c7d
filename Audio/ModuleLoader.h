// The tracker module loaders: MOD, S3M and XM files read from a Stream into
// a TrackerModule (TrackerModule.h), and the dispatcher that detects the
// format. Loaders run on the caller's thread, read the stream forward (S3M
// sorts its reads by offset) and report failure only through their result.
// Sizes read from a file are checked against the bytes that remain when the
// stream knows its size; pattern cells are limited to kMaxPatternBytes.
//
// mode 0 selects the format's playback mode; any other value is stored.
#pragma once

#include "Core/Containers/Array.h"

#include <cstdint>

class Stream;
class TrackerModule;

namespace ModuleLoader {

// Far above any real module; a file claiming more cells is damaged.
constexpr int64_t kMaxPatternBytes = int64_t(64) << 20;

// format 0 detects (XM, reserved format 5, S3M, MOD, rewinding between
// attempts); 2, 3, 4 load MOD, S3M, XM.
bool Load(TrackerModule& module, Stream& stream, int32_t format, int32_t mode);
bool LoadMod(TrackerModule& module, Stream& stream, int32_t mode);
bool LoadS3m(TrackerModule& module, Stream& stream, int32_t mode);
bool LoadXm(TrackerModule& module, Stream& stream, int32_t mode);

// Reads `count` bytes of sample data into bytes (zero-filled first). A count
// larger than what remains of a sized stream, or a failed read, is false; a
// short read is true only with allowShort (the rest stays silent). Reads in
// bounded pieces so a false count allocates no more than the data holds.
bool ReadSampleBytes(Stream& stream, int64_t count, bool allowShort, Array<uint8_t>& bytes);
// True when rows x channels cells fit kMaxPatternBytes on top of `used`.
bool PatternBudget(int64_t& used, int64_t rows, int64_t channels);

} // namespace ModuleLoader
