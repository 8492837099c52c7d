// MD5 digest (RFC 1321): tells whether data changed and names things after
// their contents (the autosave compares the digest of a map with the last
// one; the mod save folder is named after the digest of the active mods).
// Not for security.
//
// The record holds the four chaining words and the count of bytes hashed, -1
// once finished; it keeps no partial block. One Update with the whole
// message, or Updates with multiples of 64 bytes and a last one with the rest
// (or with nothing), gives the digest. A plain value owned by one user.
#pragma once

#include <cstdint>

class String;

struct MD5 {
    static constexpr int32_t kBlockSize = 64;
    static constexpr int32_t kDigestSize = 16;
    static constexpr int32_t kHexSize = 2 * kDigestSize + 1;

    uint32_t a, b, c, d;
    int64_t count;

    void Init();
    void Reset() { Init(); }

    // Whole 64-byte blocks are compressed; a remaining partial block, or a
    // length of 0 (data may then be null), finishes the hash. False for a
    // negative length, null data with a non-zero length or a finished hash.
    bool Update(const void* data, int32_t length);

    // Finishes with a final partial block of 0 to 63 bytes. False for a
    // finished hash or a bad block.
    bool Finish(const void* tail, int32_t length);

    // Finishes with no bytes when the hash is still open.
    void Finalize();
    bool IsFinished() const { return count < 0; }

    // Compresses blockCount whole 64-byte blocks; the count is the caller's.
    void Transform(const uint8_t* blocks, int64_t blockCount);

    // The 16 digest bytes: A, B, C, D, each least significant byte first.
    void GetDigest(uint8_t* out) const;
    // The digest as 32 lower-case hexadecimal digits.
    String ToHex() const;
    // The same text and a terminating zero into out (kHexSize bytes).
    void ToHex(char* out) const;
};
