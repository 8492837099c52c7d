// Hashing streams: a Stream that feeds every byte written into it (or read
// through it) to a digest and can pass the bytes on to an inner stream.
// MD5Stream tells the autosave whether a map changed; Sha512Stream hashes
// the entropy that seeds the random generators; Sha1Stream and Sha256Stream
// serve other users.
//
// Whole blocks go to the digest straight from the caller's memory; only a
// partial block is buffered. GetDigest finishes a copy of the state, so
// writing may go on afterwards. The inner stream is optional and not owned:
// Close flushes and detaches it without closing it. Without one, writes
// report every byte written, reads fail, Seek fails and Tell gives -1.
#pragma once

#include "Core/Crypto/Md5.h"
#include "Core/Crypto/Sha.h"
#include "Core/IO/Stream.h"

#include <cstdint>

template <class Digest>
class DigestStream : public Stream {
public:
    explicit DigestStream(Stream* innerStream = nullptr, int32_t streamFlags = 0);
    ~DigestStream() override;

    // Reads from the inner stream, then hashes what was read.
    bool Read(void* buffer, int32_t size, int32_t& bytesRead) override;
    // Hashes the bytes, then writes them to the inner stream when there is
    // one. False for null data with a non-zero size or a negative size.
    bool Write(const void* buffer, int32_t size, int32_t& bytesWritten) override;
    bool Close() override;
    int32_t GetFlags() override { return flags; }
    bool Seek(int64_t offset, int32_t whence) override;
    int64_t Tell() override;
    bool Flush() override;
    bool Truncate() override;

    // The digest of every byte hashed so far, finished.
    Digest GetDigest() const;
    // Its lower-case hexadecimal text.
    String GetDigestHex() const { return GetDigest().ToHex(); }

    // Feeds bytes to the digest (the absorb step of Write and Read).
    bool Absorb(const uint8_t* data, int32_t size);

    int32_t flags;
    uint8_t block[Digest::kBlockSize];
    int32_t blockCount; // bytes in block, below the block size
    Digest digest;
    Stream* inner;
};

using MD5Stream = DigestStream<MD5>;
using Sha1Stream = DigestStream<Sha1>;
using Sha256Stream = DigestStream<Sha256>;
using Sha512Stream = DigestStream<Sha512>;

extern template class DigestStream<MD5>;
extern template class DigestStream<Sha1>;
extern template class DigestStream<Sha256>;
extern template class DigestStream<Sha512>;
