// Inflate: the one decoder of Deflate data (RFC 1951) in the system. It reads
// compressed bytes from a source Stream through a BitStream, keeps decoded
// bytes in a 32 KB ring window and hands them out three ways: pushed into a
// destination Stream (Process), pulled into a buffer (Read) or one byte at a
// time (ReadByte). The inflate stream, ZIP entries, the image readers and
// the compressed socket link decode through it.
//
// The format, chosen before decoding starts, names the container:
//   0 raw Deflate                     3 zlib (RFC 1950)
//   1 raw Deflate, CRC-32 checked     4 gzip member (RFC 1952)
//     against expectedCrc             5 stored ZIP data: knownSize bytes
//   2 raw Deflate + big-endian            copied, CRC-32 checked against
//     Adler-32 (zlib without header)      expectedCrc
// Corrupt or truncated input of any kind moves the decoder to the error
// state; nothing is logged. The checksum is checked only at the end, so a
// reader must look at the final result. Deliberately lenient where the data
// cannot be wrong in a harmful way: a distance reaching before the start of
// the data copies zero bytes, a preset dictionary is taken to be zeros, and
// only the first gzip member is read.
//
// Neither stream is owned: detach or close the decoder before its source
// goes away. Not synchronised: one thread at a time.
#pragma once

#include "Core/Compress/BitStream.h"
#include "Core/Containers/Array.h"
#include "Core/IO/Stream.h"
#include "Core/Text/String.h"

#include <cstdint>

// One symbol of a canonical Huffman code on the decoding side (the encoder
// keeps its own HuffmanCode). A table holds per-symbol codes, a binary tree, and a lookup
// table that decodes codes of up to 10 bits in one step.
struct HuffmanCodeEntry {
    uint16_t code; // bit-reversed: the first bit of the code in bit 0
    uint8_t length;
    uint8_t spare;
};
static_assert(sizeof(HuffmanCodeEntry) == 4);

struct HuffmanNode {
    int32_t symbol;    // -1 for an inner node
    int16_t child[2];  // -1 = none: a missing branch of an incomplete code
};
static_assert(sizeof(HuffmanNode) == 8);

struct HuffmanDecodeTable {
    static constexpr int32_t kMaxLookupBits = 10;

    Array<HuffmanCodeEntry> codes;
    Array<HuffmanNode> nodes; // node 0 is the root
    // The first 2^lookupBits entries are in use. An entry >= 0 is
    // symbol + 2048 * code length; -1 begins no code; v <= -2 continues in the
    // tree at node -v - 2 after lookupBits bits.
    int16_t lookup[1 << kMaxLookupBits];
    uint32_t lookupMask;
    int32_t lookupBits;
};

class Inflate {
public:
    enum Format : int32_t {
        kFormatRaw = 0,
        kFormatRawCrc32 = 1,
        kFormatRawAdler32 = 2,
        kFormatZlib = 3,
        kFormatGzip = 4,
        kFormatStored = 5,
    };
    enum State : int32_t {
        kStateStart = 0,
        kStateZlibHeader = 1,
        kStateGzipHeader = 2,
        kStateBlockHeader = 3,
        kStateCompressed = 4,
        kStateStoredLength = 5,
        kStateStoredCopy = 6,
        kStateTrailer = 7,
        kStateFinished = 8,
        kStateError = 9,
    };
    static constexpr int32_t kWindowSize = 32768;
    // Bytes one run may decode: a final match of up to 258 bytes past it
    // still leaves the window's undelivered bytes intact.
    static constexpr int32_t kRunBudget = 32509;

    using ChecksumFunction = uint32_t (*)(const void* data, size_t length, uint32_t running);

    Inflate();
    Inflate(Stream* source, Stream* destination);
    ~Inflate();
    Inflate(const Inflate&) = delete;
    Inflate& operator=(const Inflate&) = delete;

    // Back to the start: format 0, no restart position, no expected CRC,
    // no output limit, a zeroed window. The known size stays.
    void Reset();
    // Stores the format (0 to 5; others are refused) and picks its checksum.
    bool SetFormat(int32_t format);
    // Makes the stream the source; with rememberPosition its current position
    // is where Restart seeks back to.
    void SetInput(Stream* source, bool rememberPosition);
    bool SetOutput(Stream* destination);

    // Decodes the whole stream into the destination, writing at most limit
    // bytes (more fails without writing them).
    bool Process(int64_t limit);
    // Up to count decoded bytes; got < count with true is the end of the
    // data. False once the decoder is in the error state.
    bool Read(void* buffer, int32_t count, int32_t& got);
    // The next decoded byte, or -1 at the end or on an error.
    int32_t ReadByte();
    // Decodes again from the restart position (or the source's start).
    bool Restart();
    // Flushes the bit reader and detaches it from the source.
    void Close();
    // Forgets both streams without any I/O.
    void Detach();

    bool IsFinished() const { return state == kStateFinished; }
    bool HasFailed() const { return state == kStateError; }
    int32_t PendingBytes() const { return (writePosition - readPosition) & (kWindowSize - 1); }

    Stream* source;
    Stream* destination;
    int64_t restartPosition;
    BitStream bits;
    int32_t state;
    int32_t stateAfterBlock; // 3 after a non-final block, 7 after the final one
    Array<uint8_t> window;
    int32_t writePosition;
    int32_t readPosition;
    int64_t outputLimit;
    uint32_t outputCount; // modulo 2^32, as the gzip trailer stores it
    HuffmanDecodeTable literalTable;
    HuffmanDecodeTable distanceTable; // also the code-length code in a block header
    int64_t storedRemaining;
    int64_t knownSize; // set by the ZIP reader; format 5 copies this many bytes
    int32_t format;
    uint32_t checksum;
    uint32_t expectedCrc;
    ChecksumFunction checksumFunction;
    String gzipName;
    String gzipComment;
    uint32_t gzipModificationTime;

private:
    bool Run();
    bool RunUntilOutput();
    bool Fail();
    bool RunState(int32_t& budget, bool& stop);
    bool ReadZlibHeader();
    bool ReadGzipHeader();
    bool ReadGzipString(String& text, uint32_t& crc);
    bool ReadBlockHeader();
    bool ReadDynamicHeader();
    bool ReadCodeLengths(uint8_t* lengths, int32_t n);
    bool ReadStoredLength();
    bool StoredCopy(int32_t& budget);
    bool CompressedBlock(int32_t& budget);
    int32_t DecodeFast(int32_t& budget);
    int32_t DecodeCareful(int32_t& budget);
    bool DecodeSymbolCareful(const HuffmanDecodeTable& table, int32_t& symbol);
    bool CheckTrailer();
    void UpdateChecksum();
    int32_t TakePending(uint8_t* out, int32_t count);
};
