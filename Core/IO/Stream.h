// Stream: the one byte-stream interface of the system. Files, memory buffers,
// buffering layers, compressed streams and network links implement it, and
// every loader, saver and parser takes one.
//
// The base class gives every operation a default, a push-back stack for
// byte-at-a-time parsers, and non-virtual helpers (copying, reading
// everything, skipping, fixed-size reads and writes) that work on any
// implementation. Sizes per call are signed 32-bit, positions and offsets
// signed 64-bit; a successful read of 0 bytes is the end of the data.
// Failures are results: nothing here logs.
//
// Streams are reference counted (a new one has strong 0, weak 1: hold it in a
// RefPtr). A stream takes no locks and belongs to one thread at a time.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"

#include <cstdint>

// The state of one save or load run of reflected objects; property
// serialisation attaches it to the stream it reads or writes through.
struct SerializeContext;

// Capability flags returned by Stream::GetFlags.
enum StreamFlags : int32_t {
    kStreamOpen = 0x01,
    kStreamReadable = 0x02,
    kStreamWritable = 0x04,
    kStreamSeekable = 0x08, // seeking, position and size work
    kStreamAppend = 0x10,   // every write lands at the end of the data
    kStreamBuffered = 0x20, // small reads are cheap; no buffering layer is needed on top
};

// Origins of Stream::Seek.
enum StreamSeek : int32_t {
    kSeekSet = 0,
    kSeekCurrent = 1,
    kSeekEnd = 2,
};

class Stream : public RefCounted {
public:
    // Copying, skipping and chunked reading move data through a stack buffer
    // of this many bytes.
    static constexpr int32_t kCopyChunk = 8192;

    Stream() : serializeContext(nullptr), byteCount(0) {}
    ~Stream() override;

    // The virtual operations in their fixed order (the destructor and
    // GetDeallocator come first, from RefCounted).

    // Reads up to size bytes; true with the count set (0 at the end of the
    // data), false on an error. Does not see pushed-back bytes.
    virtual bool Read(void* buffer, int32_t size, int32_t& bytesRead);
    // Writes up to size bytes; true with the count set, false on an error.
    virtual bool Write(const void* buffer, int32_t size, int32_t& bytesWritten);
    // Flushes and releases the underlying resource; closing twice succeeds.
    virtual bool Close();
    virtual int32_t GetFlags();
    virtual bool Rewind();
    virtual bool SeekEnd();
    // whence: kSeekSet, kSeekCurrent or kSeekEnd.
    virtual bool Seek(int64_t offset, int32_t whence);
    // The current position, or -1 when the stream has none.
    virtual int64_t Tell();
    // The size in bytes, or -1; found by seeking to the end and back.
    virtual int64_t GetSize();
    virtual bool Flush();
    // Ends the data at the current position.
    virtual bool Truncate();
    virtual bool AtEnd();
    // A new, independent stream over the same data at the same position
    // (strong count 0), or null when the stream cannot be cloned.
    virtual Stream* Clone();
    virtual void GetName(String& name);
    // The next byte as 0 to 255, or -1 at the end or on an error. Pushed-back
    // bytes come first, most recent first.
    virtual int32_t GetByte();
    // Pushes a byte back for the next GetByte; a negative value (the end
    // marker) is ignored, so a parser may push back whatever GetByte gave.
    virtual void UngetByte(int32_t value);

    // Copies count bytes from source (all that remains when count < 0).
    // Every chunk must be read and written whole.
    bool CopyFrom(Stream* source, int64_t count);
    // Empties bytes (its capacity stays) and reads the whole content into
    // it: from offset 0 on a seekable stream, with extraCapacity spare bytes
    // reserved behind it (1 leaves room for a terminating zero); from the
    // current position otherwise. Fails, leaving bytes empty, when the
    // content exceeds maxSize (callers pass INT32_MAX) or a read fails.
    bool ReadAll(Array<uint8_t>& bytes, int32_t extraCapacity, int32_t maxSize);
    // Skips count bytes by reading them; a negative count seeks back.
    bool Skip(int64_t count);
    // Fixed-size moves: true only when every byte moved. Values move in the
    // machine's byte order, which is little-endian on every target.
    bool ReadU32(uint32_t& value);
    bool WriteU32(uint32_t value);
    bool ReadExact(void* buffer, int32_t size);

    // Attached by property serialisation while it runs; never owned.
    SerializeContext* serializeContext;
    // Pushed-back bytes, most recent last.
    StackArray<int32_t, 8> ungetStack;
    // Raised for every byte GetByte returns, lowered for every byte pushed
    // back; wrapping streams copy their inner stream's counter.
    int32_t byteCount;
};
