// Helpers for the raw image blocks (Bitmap and HalfBitmap ReadRaw and
// WriteRaw): pixel data moves in bounded pieces, and a block whose size a
// file states is either checked against the bytes the stream still holds
// or read into storage that grows only as the data arrive, so a bad size
// field can neither allocate without bound nor overflow a 32-bit count.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/IO/Stream.h"

#include <algorithm>
#include <cstdint>

namespace Image {

// The largest piece moved by one stream call.
constexpr int32_t kRawPieceBytes = 1 << 20;

// Reads exactly bytes bytes in pieces.
inline bool ReadRawBytes(Stream* stream, void* buffer, int64_t bytes)
{
    uint8_t* at = static_cast<uint8_t*>(buffer);
    while (bytes > 0) {
        int32_t piece = int32_t(std::min<int64_t>(bytes, kRawPieceBytes));
        if (!stream->ReadExact(at, piece))
            return false;
        at += piece;
        bytes -= piece;
    }
    return true;
}

inline bool WriteRawBytes(Stream* stream, const void* buffer, int64_t bytes)
{
    const uint8_t* at = static_cast<const uint8_t*>(buffer);
    while (bytes > 0) {
        int32_t piece = int32_t(std::min<int64_t>(bytes, kRawPieceBytes));
        int32_t written = 0;
        if (!stream->Write(at, piece, written) || written != piece)
            return false;
        at += piece;
        bytes -= piece;
    }
    return true;
}

// The bytes between the position and the end, or -1 when the stream
// cannot tell.
inline int64_t RawBytesLeft(Stream* stream)
{
    int64_t size = stream->GetSize();
    int64_t position = stream->Tell();
    if (size < 0 || position < 0)
        return -1;
    return std::max<int64_t>(size - position, 0);
}

// Reads count elements into out (replacing its contents), growing the array
// only by what has arrived plus one piece. False when the data end first.
template<class T>
bool ReadRawGrowing(Stream* stream, Array<T>& out, int32_t count)
{
    constexpr int32_t pieceElements = kRawPieceBytes / int32_t(sizeof(T));
    out.Resize(0);
    while (out.Count() < count) {
        int32_t have = out.Count();
        int32_t piece = std::min(count - have, pieceElements);
        out.Resize(have + piece);
        if (!stream->ReadExact(out.Data() + have, piece * int32_t(sizeof(T))))
            return false;
    }
    return true;
}

// Whether width x height elements fit a signed 32-bit count.
inline bool RawCountFits(int32_t width, int32_t height)
{
    return width >= 0 && height >= 0 && int64_t(width) * height <= INT32_MAX;
}

} // namespace Image
