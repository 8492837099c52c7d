// Compressed streams: the compression code behind the ordinary Stream
// interface, so that loaders and savers read and write compressed data like
// any file (packages, maps, fonts, ZIP entries).
//   InflateStream  read-only; decodes another stream through an Inflate, in
//                  one of its six formats, optionally decrypting a ZIP entry
//                  protected with the traditional PKWARE encryption first
//   DeflateStream  write-only; encodes everything written into another
//                  stream through a Deflate and finishes the compressed data
//                  when it is closed or destroyed
//   FilterStream   passes an inner stream through, running a byte filter
//                  over every block read (the decryption of an inflate stream)
// ZipKeys and ZipDecrypt are the traditional ZIP cipher that both the
// inflate stream and the ZIP reader run.
//
// Nothing is logged: errors are results. A stream belongs to one thread at a
// time. The decoder and encoder are reached through GetInflate/GetDeflate
// (their headers are included only where they are used).
#pragma once

#include "Core/Containers/Delegate.h"
#include "Core/Containers/Pool.h"
#include "Core/Containers/RefCounted.h"
#include "Core/IO/Stream.h"

#include <cstdint>

class Inflate;
class Deflate;

// The three keys of the traditional ZIP encryption, shared by reference.
struct ZipKeys : SharedRef<ZipKeys> {
    uint32_t keys[3];

    // The initial keys that APPNOTE publishes.
    ZipKeys();
    explicit ZipKeys(const uint32_t values[3]) { Set(values); }
    void Set(const uint32_t values[3])
    {
        keys[0] = values[0];
        keys[1] = values[1];
        keys[2] = values[2];
    }
    // Advances the keys over one plain byte.
    void Update(uint8_t plain);
    // The keystream byte the keys give now.
    uint8_t StreamByte() const;
};

// Decrypts count bytes in place, advancing the keys over each plain byte.
void ZipDecrypt(ZipKeys* keys, uint8_t* bytes, int32_t count);

class FilterStream : public Stream {
public:
    using Filter = Delegate<void(uint8_t* bytes, int32_t count)>;

    FilterStream() : inner(nullptr) {}

    // The inner stream's Read, then the filter over the bytes read.
    bool Read(void* buffer, int32_t size, int32_t& bytesRead) override;
    // Passes the bytes to the inner stream unchanged: writes are not filtered.
    bool Write(const void* buffer, int32_t size, int32_t& bytesWritten) override;
    // The inner stream stays open.
    bool Close() override { return true; }
    int32_t GetFlags() override;
    bool Seek(int64_t offset, int32_t whence) override;
    int64_t Tell() override;
    bool Flush() override;
    bool Truncate() override { return false; }
    bool AtEnd() override;
    Stream* Clone() override { return nullptr; }

    Stream* inner; // not owned
    Filter filter;
};

class InflateStream : public Stream {
    DECLARE_POOLED_CLASS(InflateStream)
public:
    // Reads source (when given) in the format; with ownSource the stream
    // releases the source when it is destroyed, closed or given another.
    InflateStream(Stream* source, int32_t format, bool ownSource);
    explicit InflateStream(int32_t format);
    ~InflateStream() override;

    // Attaches a source at its current position (where Rewind goes back to).
    // With keys (already advanced over the password and the 12-byte
    // encryption header) the source is decrypted while it is read. Returns
    // whether the decoder took the source.
    bool SetSource(Stream* source, const uint32_t* keys, bool ownSource);

    bool Read(void* buffer, int32_t size, int32_t& bytesRead) override;
    bool Write(const void*, int32_t, int32_t& bytesWritten) override
    {
        bytesWritten = 0;
        return false;
    }
    bool Close() override;
    int32_t GetFlags() override { return kStreamOpen | kStreamReadable | kStreamBuffered; }
    // Starts the decryption and the decoding over from the source position
    // remembered when the source was attached.
    bool Rewind() override;
    bool Seek(int64_t, int32_t) override { return false; }
    // The size the ZIP reader set on the decoder, or -1 when it set none.
    int64_t GetSize() override;
    bool Flush() override { return true; }
    bool Truncate() override { return false; }
    bool AtEnd() override;
    Stream* Clone() override { return nullptr; }
    int32_t GetByte() override;

    Inflate& GetInflate() { return *decoder; }

    // At most this many bytes come out (a negative limit: no limit); data
    // that runs past it fails the read as soon as it does, so that a
    // stream lying about its size never inflates without bound.
    void SetOutputLimit(int64_t limit) { outputLimit = limit; }

private:
    // The decoder finished: the data it gave must also have the size that
    // was declared for it.
    bool CheckDeclaredSize();

    RefPtr<Stream> ownedSource;
    Inflate* decoder;
    RefPtr<FilterStream> decryption;
    RefPtr<ZipKeys> currentKeys;
    RefPtr<ZipKeys> initialKeys;
    int64_t outputLimit = -1;
    int64_t produced = 0; // bytes read out since the start or the last rewind
};

class DeflateStream : public Stream {
public:
    // Level is clamped to 0-11. The output is neither owned nor closed.
    DeflateStream(Stream* output, int32_t format, int32_t level);
    // Finishes the compressed data unless that happened already; a failure
    // here is not reported (close first to learn it).
    ~DeflateStream() override;

    bool Read(void*, int32_t, int32_t& bytesRead) override
    {
        bytesRead = 0;
        return false;
    }
    bool Write(const void* buffer, int32_t size, int32_t& bytesWritten) override;
    // Writes the final block and the trailer (once).
    bool Close() override;
    int32_t GetFlags() override { return kStreamOpen | kStreamWritable; }
    bool Seek(int64_t, int32_t) override { return false; }
    bool Flush() override { return true; }
    bool Truncate() override { return false; }
    Stream* Clone() override { return nullptr; }

    Deflate& GetDeflate() { return *encoder; }

private:
    Deflate* encoder;
};
