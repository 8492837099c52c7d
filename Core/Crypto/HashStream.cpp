/*
 * Hashes bytes on their way to or from an optional inner stream. Read and Write both go through
 * Absorb, which regroups pieces of any size into whole blocks, because a digest takes a partial
 * block as the end of the message. GetDigest closes a copy with whatever is still buffered, so the
 * running state stays open for more data.
 */
#include "Core/Crypto/HashStream.h"

#include "Core/Text/String.h"

#include <cstring>

// Closing a digest whose message was a multiple of the block size: MD5
// finishes with an empty last block, the SHA records with a padding block.
static void CloseDigest(MD5& digest) { digest.Finalize(); }

// Overload resolution prefers the plain MD5 function above; the other digests land here.
template <class Digest>
static void CloseDigest(Digest& digest)
{
    digest.Finish();
}

template <class Digest>
DigestStream<Digest>::DigestStream(Stream* innerStream, int32_t streamFlags)
    : flags(streamFlags), blockCount(0), inner(innerStream)
{
    digest.Init();
}

template <class Digest>
DigestStream<Digest>::~DigestStream()
{
    if (inner)
        inner->Flush();
}

template <class Digest>
bool DigestStream<Digest>::Absorb(const uint8_t* data, int32_t size)
{
    if (size == 0)
        return true;
    if (!data || size < 0)
        return false;
    const int32_t blockSize = Digest::kBlockSize;
    while (size > 0) {
        // The direct path needs an empty buffer, or bytes would be hashed out of order. With
        // 64-byte blocks, 10 bytes buffered and 200 arriving, 54 fill the buffer, 128 go straight
        // to the digest and 18 stay buffered.
        if (blockCount == 0 && size >= blockSize) {
            int32_t whole = size - size % blockSize;
            // whole is a non-zero multiple of the block size, so the digest stays open.
            if (!digest.Update(data, whole))
                return false;
            data += whole;
            size -= whole;
            continue;
        }
        int32_t take = blockSize - blockCount;
        if (take > size)
            take = size;
        std::memcpy(block + blockCount, data, size_t(take));
        blockCount += take;
        data += take;
        size -= take;
        if (blockCount == blockSize) {
            if (!digest.Update(block, blockSize))
                return false;
            blockCount = 0;
        }
    }
    return true;
}

template <class Digest>
bool DigestStream<Digest>::Read(void* buffer, int32_t size, int32_t& bytesRead)
{
    bytesRead = 0;
    if (!inner || !inner->Read(buffer, size, bytesRead))
        return false;
    return Absorb(static_cast<const uint8_t*>(buffer), bytesRead);
}

template <class Digest>
bool DigestStream<Digest>::Write(const void* buffer, int32_t size, int32_t& bytesWritten)
{
    bytesWritten = 0;
    if (!Absorb(static_cast<const uint8_t*>(buffer), size))
        return false;
    if (inner)
        return inner->Write(buffer, size, bytesWritten);
    bytesWritten = size;
    return true;
}

template <class Digest>
bool DigestStream<Digest>::Close()
{
    if (inner)
        inner->Flush();
    // Once detached, the stream still hashes what is written to it.
    inner = nullptr;
    return true;
}

template <class Digest>
bool DigestStream<Digest>::Seek(int64_t offset, int32_t whence)
{
    return inner ? inner->Seek(offset, whence) : false;
}

template <class Digest>
int64_t DigestStream<Digest>::Tell()
{
    return inner ? inner->Tell() : -1;
}

template <class Digest>
bool DigestStream<Digest>::Flush()
{
    return inner ? inner->Flush() : true;
}

template <class Digest>
bool DigestStream<Digest>::Truncate()
{
    Flush();
    return inner ? inner->Truncate() : false;
}

template <class Digest>
Digest DigestStream<Digest>::GetDigest() const
{
    Digest copy = digest;
    if (blockCount > 0)
        copy.Update(block, blockCount); // a partial block finishes the digest
    // With nothing buffered the copy is still open, either after whole blocks or for an empty
    // message, and needs its padding here.
    if (!copy.IsFinished())
        CloseDigest(copy);
    return copy;
}

// The member definitions live in this file and the header declares these instantiations extern, so
// another digest type needs a line in both places to link.
template class DigestStream<MD5>;
template class DigestStream<Sha1>;
template class DigestStream<Sha256>;
template class DigestStream<Sha512>;
