// Deflate: the encoder of Deflate data (RFC 1951) for the whole system.
// Bytes are pushed in (Write, as the deflate stream does) or pulled from an
// input stream (Process); matches are found in a 64 KB window through 3-byte
// hash chains with lazy matching; each block becomes a stored, fixed-code or
// dynamic-code block, whichever costs the fewest bits, and dynamic blocks turn
// matches back into literals where that is cheaper. Output goes through a
// BitStream into the output stream, wrapped in one of six formats:
//   0 raw Deflate                 3 zlib (header 78 DA, Adler-32 big-endian)
//   1 raw, CRC-32 kept, not sent  4 gzip (header, CRC-32 and size little-endian)
//   2 raw + Adler-32 big-endian   5 a chunk: the last block is not final and an
//                                   empty stored block follows, so more Deflate
//                                   data can be appended directly
// Levels 0-11 (clamped; 9 by default) only change how far back matches may
// reach and how many chain candidates are tried. Level 11, the ultra level,
// parses by cost instead: matches come from a suffix array of the window,
// up to four candidates per position, and the parse that an eight-pass
// bit-cost model finds cheapest; its blocks use a 512 KB symbol buffer and
// end where estimated block sizes say.
//
// Stored-only data pushed into a fresh stream (nothing parsed or waiting)
// takes a direct path: the bytes are collected into stored blocks and written
// out, with no match search, no hashing and no window sliding, and the
// checksum taken over each block as it goes out; matches after
// such a stretch start afresh. DirectStoredBytes counts what took that path.
//
// Memory per encoder is fixed (about 470 KB, 1 MB at level 11) whatever the
// input. Streams are not owned. One thread at a time; copies are deep and
// independent apart from the shared stream bindings. Nothing is logged:
// failures are results.
#pragma once

#include "Core/Compress/BitStream.h"
#include "Core/Compress/DeflateSymbolBuffer.h"
#include "Core/Compress/HuffmanCode.h"
#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

#include <cstddef>
#include <cstdint>

class Stream;

class Deflate {
public:
    enum Format : int32_t {
        kFormatRaw = 0,
        kFormatRawCrc32 = 1,
        kFormatRawAdler32 = 2,
        kFormatZlib = 3,
        kFormatGzip = 4,
        kFormatChunk = 5,
    };
    // Flags of Process.
    enum : int32_t {
        kProcessKeepState = 1,    // continue the current stream instead of starting over
        kProcessStopAtInputEnd = 2, // leave the stream open when the input runs out
    };

    static constexpr int32_t kWindowSize = 65536;
    static constexpr int32_t kHistorySize = 32768; // also the input step
    static constexpr int32_t kMinMatch = 3;
    static constexpr int32_t kMaxMatch = 258;
    static constexpr int32_t kHashSize = 32768;
    static constexpr int32_t kMaxStoredBytes = 65535;
    static constexpr int32_t kSymbolBufferSize = 65536;
    static constexpr int32_t kUltraSymbolBufferSize = 524288;
    static constexpr int32_t kMaxLevel = 11;
    static constexpr int32_t kDefaultLevel = 9;

    // One item of the run-length encoded code lengths of a dynamic header.
    struct RunItem {
        uint8_t symbol;       // code-length symbol 0-18
        uint8_t extra;        // value of its extra bits
        uint8_t replacement;  // sent as this plain length instead ...
        uint8_t replaceCount; // ... this many times (0: not replaced)
    };

    // For encoders that are about to be copied over: no tables, no buffers.
    struct SkipInit {};

    Deflate();
    explicit Deflate(SkipInit);
    // Pull mode: Process reads input and writes output.
    Deflate(Stream* input, Stream* output, int32_t level);
    Deflate(const Deflate& other);
    Deflate& operator=(const Deflate& other);
    // Finishes the stream unless it is finished (or abandoned).
    ~Deflate();

    // Builds the fixed codes and sizes the buffers; format 0; then Reset.
    void Init();
    // Starts a new stream: empties the window, chains, block and flags. The
    // checksum is not restarted: SetFormat does that.
    void Reset();

    bool SetFormat(int32_t format);
    void SetLevel(int32_t level);
    // Binds the bit writer to the stream, flushing what it holds first.
    void SetOutput(Stream* output);
    bool SetInput(Stream* input);
    // Every block flushed while set is stored. Clearing it writes the bytes
    // collected on the direct stored path; a failed write fails the next call.
    void SetStoredOnly(bool storedOnly);
    // The optional gzip name, comment and modification time (none by default).
    void SetGzipHeader(const String& name, const String& comment, uint32_t time);

    // Push mode. False for a negative count, a failed output write, or a
    // stream that is already finished.
    bool Write(const void* data, int32_t count, int32_t& written);
    // Pull mode: reads the input stream to its end and (unless told to stop
    // there) finishes the stream.
    bool Process(int32_t flags);
    // Ends the current block at this point and writes it.
    bool FlushBlock();
    // Parses what is left, writes the last block and the trailer, flushes.
    bool FinishStream();
    bool FinishIfNeeded() { return finished || FinishStream(); }
    // Forgets the streams without any I/O.
    void Detach();
    // Marks the stream finished and drops the output, so that destruction
    // writes nothing (trial copies).
    void Abandon();

    bool IsFinished() const { return finished; }
    int32_t GetLevel() const { return level; }
    int32_t GetFormat() const { return format; }
    // CRC-32 for formats 1 and 4, Adler-32 for 2 and 3, else the start value.
    uint32_t GetChecksum() const { return CollectedChecksum(); }
    uint64_t GetTotalInput() const { return totalInput; }
    // Bytes that went out through the direct stored path since Reset.
    uint64_t DirectStoredBytes() const { return directStoredBytes; }
    // Positions the lazy parser searched for a match since Reset.
    uint64_t MatchSearches() const { return matchSearches; }

private:
    static constexpr uint16_t kEmptyHead = 0xFFFF;
    // Starting prices of the ultra level's cost model, in 1/256 bit.
    static constexpr int32_t kUltraLiteralPrice = 2001;
    static constexpr int32_t kUltraLengthPrice = 1085;
    static constexpr int32_t kUltraDistancePrice = 1085;

    using ChecksumFunction = uint32_t (*)(const void* data, size_t length, uint32_t running);

    void CopyFrom(const Deflate& other);
    // False for an encoder made with SkipInit and never copied over.
    bool IsInitialised() const { return window.Count() != 0; }

    // Input (Deflate.cpp).
    int32_t ProcessInput(int32_t available);
    bool FetchInput(int32_t& available);
    void SlideWindow(int32_t dataEnd);
    bool WriteHeader();
    bool WriteTrailer();
    bool WriteDirectStored(const uint8_t* from, int32_t count);
    // The checksum with the bytes the direct path holds and has not yet
    // written (their checksum is taken as their block goes out).
    uint32_t CollectedChecksum() const;
    bool EmitDirectStored(bool last);
    bool LeaveDirectStored();

    // Parsing (DeflateParser.cpp).
    void HashInsert(int32_t p);
    void HashInsertRun(int32_t p, int32_t n);
    bool FindMatch(int32_t farthest, int32_t longest, int32_t& distance, int32_t& length);
    bool ParseBlock(int32_t& count, int32_t lookahead);
    bool ParseLazy(int32_t& count, int32_t lookahead);
    bool ParseUltra(int32_t& count, int32_t lookahead);
    void EmitMatch(int32_t distance, int32_t length);

    // The ultra level (DeflateUltra.cpp). One parse call's suffix index,
    // match candidates and parse items.
    struct UltraParse;
    void BuildSuffixIndex(UltraParse& parse);
    void FindCandidates(UltraParse& parse, int32_t first, int32_t end);
    static void SearchSuffixNeighbours(const UltraParse& parse, int32_t start, int32_t farthest, int32_t longest,
                                       int32_t& length, int32_t& distance);
    void ParseByCost(UltraParse& parse);
    int32_t CostPass(UltraParse& parse, int32_t pass, Array<int32_t>& choice);
    void ChooseItems(UltraParse& parse, const Array<int32_t>& choice);
    bool AppendUltraItems(UltraParse& parse, int32_t start, int64_t e, int64_t f, int64_t g);
    int64_t EstimateBlockBits(DeflateSymbolBuffer& buffer);
    void EmitHeldMatch(int32_t& consumed);
    bool BlockIsFull() const;

    // Blocks (DeflateBlock.cpp).
    void ResetBlock();
    void ComputeCounts();
    void RunLengthEncodeLengths();
    void BuildCodeLengthCode();
    int32_t Analyze();
    bool CompressBlock(bool dynamic);
    bool OptimizeBlock(const HuffmanCode& literalCode, const HuffmanCode& distanceCode);
    bool WriteDynamicHeader();
    bool WriteSymbols(const HuffmanCode& literalCode, const HuffmanCode& distanceCode);
    bool StoreBlock();
    bool WriteStoredBlock(int32_t start, int32_t count);
    static int64_t RunItemBits(const Array<RunItem>& items, const HuffmanCode& code);

    uint64_t totalInput;
    Stream* input;
    Stream* output;
    BitStream bits;

    // The window holds 32 KB of history before `position` and the bytes not
    // yet parsed behind it; two spare zero bytes let the hash of the last
    // positions read past the end.
    Array<uint8_t> window;
    int32_t position;
    int32_t waiting;  // read in behind the position, not yet parsed
    int32_t buffered; // pushed by Write since the last parse step

    // The window as it was when the last block ended, and where the current
    // block starts in it; the block's bytes are regenerated from it into the
    // scratch copy by replaying the symbols.
    Array<uint8_t> snapshot;
    uint16_t blockStart;
    Array<uint8_t> scratch;

    int32_t storedCollected;
    int32_t storedUnwritten;

    // The direct stored path: while set, the window's first directCount
    // bytes are the next stored block; the parser's state is empty.
    bool direct;
    bool directFailed;
    int32_t directCount;
    uint64_t directStoredBytes;
    uint64_t matchSearches;

    uint8_t level;
    bool finished;
    bool headerWritten;
    bool storedOnly;
    bool writeEmptyStored;
    bool finalBlock;

    DeflateSymbolBuffer symbols;

    // The match found one position back, held while the parser looks for a
    // longer one here.
    uint16_t heldDistance;
    uint16_t heldLength;
    uint8_t heldByte;
    bool matchHeld;

    HuffmanCode fixedLiteralCode;
    HuffmanCode fixedDistanceCode;
    HuffmanCode literalCode;
    HuffmanCode distanceCode;
    HuffmanCode codeLengthCode;

    uint32_t literalCounts[HuffmanCode::kMaxSymbols];
    uint32_t distanceCounts[32];

    int32_t hlit;
    int32_t hdist;
    int32_t hclen;
    uint8_t sentLengths[320];
    Array<RunItem> runItems;

    // Hash heads: window positions, 0xFFFF = empty. Chain: per window
    // position the distance back to the previous one with the same hash
    // (0 = none within 32 KB).
    Array<uint16_t> heads;
    Array<uint16_t> chain;

    // The ultra level's prices, in 1/256 bit, of literal, length and
    // distance symbols that the current codes leave without a code length;
    // every parse call refines them from its own statistics.
    int32_t ultraLiteralPrice;
    int32_t ultraLengthPrice;
    int32_t ultraDistancePrice;

    int32_t format;
    uint32_t checksum;
    ChecksumFunction checksumFunction;

    String gzipName;
    String gzipComment;
    uint32_t gzipTime;
};
