/*
 * Stores the set as 64-bit words and does its bulk work a word at a time, with bitCount kept
 * beside them. Resize is the one place here that keeps the two in step, and Read grows the set
 * through it. Write goes through ToBytes, so the stream's byte order does not depend on the
 * machine; Read rebuilds the words with the matching shifts.
 */
#include "Core/Containers/BitArray.h"

#include "Core/IO/Stream.h"

#include <bit>

// Read fills the set this many bytes at a time.
static const int32_t kReadPieceBytes = 4096;

void BitArray::Resize(int32_t n)
{
    int32_t oldWords = words.Count();
    // The sum is 64-bit because n + 63 would overflow int32_t for n near INT32_MAX. 65 bits give 2
    // words, 0 bits give none.
    int32_t newWords = int32_t((int64_t(n) + 63) / 64);
    words.Resize(newWords);
    for (int32_t i = oldWords; i < newWords; i++)
        words[i] = 0;
    bitCount = n;
}

void BitArray::SetRange(int32_t first, int32_t end)
{
    // For 60 .. 130, bits 60 to 63 go singly, word 1 is filled whole at i = 64, then 128 and 129
    // go singly.
    for (int32_t i = first; i < end;) {
        // Whole words at once where the range covers them.
        if ((i & 63) == 0 && end - i >= 64) {
            words[i >> 6] = ~uint64_t(0);
            i += 64;
            continue;
        }
        Set(i);
        i++;
    }
}

void BitArray::ClearAll()
{
    for (uint64_t& w : words)
        w = 0;
}

void BitArray::CopyWords(const BitArray& other)
{
    words.Assign(other.words);
}

void BitArray::And(const BitArray& other)
{
    int32_t common = words.Count() < other.words.Count() ? words.Count() : other.words.Count();
    for (int32_t i = 0; i < common; i++)
        words[i] &= other.words[i];
    for (int32_t i = common; i < words.Count(); i++)
        words[i] = 0;
}

int32_t BitArray::PopCount() const
{
    int32_t n = 0;
    for (uint64_t w : words)
        n += std::popcount(w);
    return n;
}

void BitArray::ToBytes(Array<uint8_t>& out) const
{
    out.Resize(words.Count() * 8);
    for (int32_t i = 0; i < words.Count(); i++)
        for (int32_t b = 0; b < 8; b++)
            out[i * 8 + b] = uint8_t(words[i] >> (8 * b));
}

bool BitArray::Write(Stream* stream) const
{
    if (!stream->WriteU32(uint32_t(bitCount)) || !stream->WriteU32(uint32_t(words.Count()) * 8u))
        return false;
    Array<uint8_t> bytes;
    ToBytes(bytes);
    int32_t put = 0;
    // An empty set is complete after its two header fields.
    return bytes.Count() == 0 || (stream->Write(bytes.Data(), bytes.Count(), put) && put == bytes.Count());
}

bool BitArray::Read(Stream* stream)
{
    uint32_t storedBits = 0, byteCount = 0;
    if (!stream->ReadU32(storedBits) || !stream->ReadU32(byteCount))
        return false;
    // 8 x B bits must fit the signed bit count.
    if (byteCount > uint32_t(INT32_MAX / 8))
        return false;
    words.Resize(0);
    bitCount = 0;
    uint8_t piece[kReadPieceBytes];
    for (uint32_t at = 0; at < byteCount;) {
        uint32_t n = byteCount - at < uint32_t(kReadPieceBytes) ? byteCount - at : uint32_t(kReadPieceBytes);
        if (!stream->ReadExact(piece, int32_t(n)))
            return false;
        // The new words must be zero before the OR below. 5000 bytes arrive as 4096 and 904,
        // growing the set to 512 and then 625 words. If a later piece fails, the earlier ones stay
        // in the set.
        Resize(int32_t(at + n) * 8);
        for (uint32_t k = 0; k < n; k++)
            words[int32_t((at + k) / 8)] |= uint64_t(piece[k]) << (8 * ((at + k) % 8));
        at += n;
    }
    Resize(int32_t(byteCount) * 8);
    return true;
}
