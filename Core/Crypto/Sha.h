// SHA-1, SHA-256 and SHA-512 digests of the Secure Hash Standard (FIPS 180-4).
// The random-number seeding hashes its entropy with SHA-512; SHA-1 and
// SHA-256 are there for other users.
//
// Each record holds its chaining words and the count of bytes hashed, -1
// once finished; none keeps a partial block. Update compresses whole blocks;
// a call whose length is a non-zero multiple of the block size leaves the
// digest open, any other call (0 bytes included) finishes it with the rest.
// Finish closes a digest whose message was a multiple of the block size.
// Plain values, each owned by one user.
#pragma once

#include <cstdint>

class String;

struct Sha1 {
    static constexpr int32_t kBlockSize = 64;
    static constexpr int32_t kDigestSize = 20;
    static constexpr int32_t kHexSize = 2 * kDigestSize + 1;

    uint32_t h[5];
    int64_t count;

    void Init();
    // False for a negative length, null data with a non-zero length or a
    // finished digest.
    bool Update(const void* data, int32_t length);
    // Adds the closing block to an open digest; nothing on a finished one.
    bool Finish();
    bool IsFinished() const { return count < 0; }
    // The chaining words big-endian; false for a null output.
    bool GetDigest(uint8_t* out) const;
    // The digest as lower-case hexadecimal text.
    String ToHex() const;
    // The same text and a terminating zero into out (kHexSize bytes).
    void ToHex(char* out) const;
};

struct Sha256 {
    static constexpr int32_t kBlockSize = 64;
    static constexpr int32_t kDigestSize = 32;
    static constexpr int32_t kHexSize = 2 * kDigestSize + 1;

    uint32_t h[8];
    int64_t count;

    void Init();
    bool Update(const void* data, int32_t length);
    bool Finish();
    bool IsFinished() const { return count < 0; }
    bool GetDigest(uint8_t* out) const;
    String ToHex() const;
    void ToHex(char* out) const;
};

struct Sha512 {
    static constexpr int32_t kBlockSize = 128;
    static constexpr int32_t kDigestSize = 64;
    static constexpr int32_t kHexSize = 2 * kDigestSize + 1;

    uint64_t h[8];
    int64_t count;

    void Init();
    bool Update(const void* data, int32_t length);
    bool Finish();
    bool IsFinished() const { return count < 0; }
    bool GetDigest(uint8_t* out) const;
    String ToHex() const;
    void ToHex(char* out) const;
};
