#include "Core/Compress/Inflate.h"

#include "Core/Compress/Checksum.h"
#include "Core/Diag/Profile.h"

#include <algorithm>
#include <cstring>

static constexpr uint32_t kWindowMask = Inflate::kWindowSize - 1;
// Every gzip header flag above the comment (bits 5-7) is reserved.
static constexpr uint32_t kGzipKnownFlags = 32;
// Longest gzip file name or comment kept; longer ones are read past.
static constexpr int32_t kMaxGzipText = 4096;

static const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                         31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
static const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
static const uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,
                                           193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
static const uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

static uint64_t LoadLittle64(const uint8_t* bytes)
{
    uint64_t value;
    std::memcpy(&value, bytes, 8);
    return value;
}

// ---------------------------------------------------------------------------
// Huffman tables

static uint32_t ReverseBits(uint32_t code, int32_t length)
{
    uint32_t reversed = 0;
    for (int32_t i = 0; i < length; i++) {
        reversed = (reversed << 1) | (code & 1);
        code >>= 1;
    }
    return reversed;
}

// Inserts one code's path into the tree; false when it runs into a leaf.
static bool InsertCode(HuffmanDecodeTable& table, uint32_t reversed, int32_t length, int32_t symbol)
{
    int32_t node = 0;
    for (int32_t k = 0; k < length; k++) {
        if (table.nodes[node].symbol != -1)
            return false;
        int32_t bit = (reversed >> k) & 1;
        int32_t child = table.nodes[node].child[bit];
        if (child < 0) {
            child = table.nodes.Count();
            table.nodes.Add(HuffmanNode{-1, {-1, -1}});
            table.nodes[node].child[bit] = int16_t(child);
        }
        node = child;
    }
    HuffmanNode& leaf = table.nodes[node];
    if (leaf.symbol != -1 || leaf.child[0] >= 0 || leaf.child[1] >= 0)
        return false;
    leaf.symbol = symbol;
    return true;
}

static void BuildLookup(HuffmanDecodeTable& table, int32_t longest)
{
    int32_t bits = std::min(longest, HuffmanDecodeTable::kMaxLookupBits);
    int32_t size = 1 << bits;
    table.lookupBits = bits;
    table.lookupMask = uint32_t(size - 1);
    std::fill(table.lookup, table.lookup + size, int16_t(-1));
    for (int32_t s = 0; s < table.codes.Count(); s++) {
        int32_t length = table.codes[s].length;
        if (length == 0 || length > bits)
            continue;
        for (int32_t i = table.codes[s].code; i < size; i += 1 << length)
            table.lookup[i] = int16_t(s + 2048 * length);
    }
    // Patterns that are the first bits of a longer code continue in the tree.
    for (int32_t i = 0; i < size; i++) {
        if (table.lookup[i] != -1)
            continue;
        int32_t node = 0;
        for (int32_t k = 0; k < bits && node >= 0; k++)
            node = table.nodes[node].child[(i >> k) & 1];
        if (node >= 0 && table.nodes[node].symbol == -1)
            table.lookup[i] = int16_t(-(node + 2));
    }
}

// Builds a canonical code from n code lengths. Incomplete codes are accepted
// (a missing branch fails when data reaches it); over-subscribed ones, all
// lengths 0, and a literal/length code without end-of-block are not.
static bool BuildTable(HuffmanDecodeTable& table, const uint8_t* lengths, int32_t n)
{
    if (n <= 0)
        return false;
    int32_t count[16] = {};
    for (int32_t s = 0; s < n; s++) {
        if (lengths[s] > 15)
            return false;
        count[lengths[s]]++;
    }
    if (count[0] == n)
        return false;
    uint32_t next[16] = {};
    for (int32_t b = 1; b < 15; b++)
        next[b + 1] = (next[b] + uint32_t(count[b])) << 1;

    table.codes.Resize(n);
    table.nodes.Resize(0);
    table.nodes.Add(HuffmanNode{-1, {-1, -1}});
    int32_t longest = 0;
    for (int32_t s = 0; s < n; s++) {
        int32_t length = lengths[s];
        table.codes[s] = HuffmanCodeEntry{0, uint8_t(length), 0};
        if (length == 0)
            continue;
        uint32_t code = next[length]++;
        if (code >= (uint32_t(1) << length))
            return false;
        uint32_t reversed = ReverseBits(code, length);
        table.codes[s].code = uint16_t(reversed);
        // Symbols past the last defined one (286 and 287 of the literal/length
        // code, 30 and 31 of the distance code) keep their number and fail
        // where they are decoded.
        if (!InsertCode(table, reversed, length, s))
            return false;
        longest = std::max(longest, length);
    }
    if (n >= 256 && lengths[256] == 0)
        return false;
    BuildLookup(table, longest);
    return true;
}

static bool BuildFixedTables(HuffmanDecodeTable& literals, HuffmanDecodeTable& distances)
{
    uint8_t lengths[288];
    std::fill(lengths, lengths + 144, uint8_t(8));
    std::fill(lengths + 144, lengths + 256, uint8_t(9));
    std::fill(lengths + 256, lengths + 280, uint8_t(7));
    std::fill(lengths + 280, lengths + 288, uint8_t(8));
    if (!BuildTable(literals, lengths, 288))
        return false;
    std::fill(lengths, lengths + 32, uint8_t(5));
    return BuildTable(distances, lengths, 32);
}

// ---------------------------------------------------------------------------
// Construction and set-up

Inflate::Inflate() : Inflate(nullptr, nullptr) {}

Inflate::Inflate(Stream* source, Stream* destination)
    : source(source), destination(destination), restartPosition(-1), bits(source), state(kStateStart),
      stateAfterBlock(kStateBlockHeader), writePosition(0), readPosition(0), outputLimit(INT64_MAX), outputCount(0),
      storedRemaining(0), knownSize(0), format(kFormatRaw), checksum(0), expectedCrc(0), checksumFunction(nullptr),
      gzipModificationTime(0)
{
    Reset();
}

Inflate::~Inflate() {}

void Inflate::Reset()
{
    literalTable.codes.Reserve(288);
    literalTable.nodes.Reserve(575);
    distanceTable.codes.Reserve(32);
    distanceTable.nodes.Reserve(63);
    restartPosition = -1;
    format = kFormatRaw;
    checksumFunction = nullptr;
    expectedCrc = 0;
    outputLimit = INT64_MAX;
    state = kStateStart;
    window.Resize(kWindowSize);
    std::memset(window.Data(), 0, kWindowSize);
    writePosition = 0;
    readPosition = 0;
}

bool Inflate::SetFormat(int32_t newFormat)
{
    if (newFormat < kFormatRaw || newFormat > kFormatStored)
        return false;
    format = newFormat;
    if (format == kFormatRawAdler32 || format == kFormatZlib)
        checksumFunction = &Adler32;
    else if (format == kFormatRaw)
        checksumFunction = nullptr;
    else
        checksumFunction = &Crc32Update;
    return true;
}

void Inflate::SetInput(Stream* newSource, bool rememberPosition)
{
    source = newSource;
    restartPosition = rememberPosition && newSource ? newSource->Tell() : -1;
    bits.Attach(newSource);
}

bool Inflate::SetOutput(Stream* newDestination)
{
    destination = newDestination;
    return true;
}

void Inflate::Close()
{
    bits.Close(true);
}

void Inflate::Detach()
{
    source = nullptr;
    destination = nullptr;
    bits.Detach();
    restartPosition = -1;
}

bool Inflate::Restart()
{
    state = kStateStart;
    std::memset(window.Data(), 0, kWindowSize);
    writePosition = 0;
    readPosition = 0;
    if (!source)
        return true;
    if (!bits.Attach(source))
        return false;
    if (restartPosition >= 0)
        return source->Seek(restartPosition, kSeekSet);
    return source->Rewind();
}

bool Inflate::Fail()
{
    state = kStateError;
    return false;
}

// ---------------------------------------------------------------------------
// The state machine

// Decodes up to a run's budget into the window. Called only when every
// decoded byte has been handed out. Returns false on an error.
bool Inflate::Run()
{
    int32_t budget = kRunBudget - PendingBytes();
    if (budget <= 0)
        return true;
    for (;;) {
        bool stop = false;
        if (!RunState(budget, stop))
            return Fail();
        if (stop)
            return true;
    }
}

// One step of the machine; sets stop when the run is over.
bool Inflate::RunState(int32_t& budget, bool& stop)
{
    switch (state) {
    case kStateStart:
        gzipName.Clear();
        gzipComment.Clear();
        gzipModificationTime = 0;
        outputCount = 0;
        checksum = (format == kFormatRawAdler32 || format == kFormatZlib) ? 1 : 0;
        if (format == kFormatStored) {
            storedRemaining = knownSize;
            stateAfterBlock = kStateTrailer;
            state = kStateStoredCopy;
        } else {
            state = format == kFormatZlib ? kStateZlibHeader
                  : format == kFormatGzip ? kStateGzipHeader
                                          : kStateBlockHeader;
        }
        return true;
    case kStateZlibHeader:
        if (!ReadZlibHeader())
            return false;
        state = kStateBlockHeader;
        return true;
    case kStateGzipHeader:
        if (!ReadGzipHeader())
            return false;
        state = kStateBlockHeader;
        return true;
    case kStateBlockHeader:
        return ReadBlockHeader();
    case kStateCompressed:
    case kStateStoredCopy: {
        bool ok = state == kStateCompressed ? CompressedBlock(budget) : StoredCopy(budget);
        if (!ok)
            return false;
        if (budget <= 0) {
            UpdateChecksum();
            stop = true;
        }
        return true;
    }
    case kStateStoredLength:
        return ReadStoredLength();
    case kStateTrailer:
        UpdateChecksum();
        if (!CheckTrailer())
            return false;
        state = kStateFinished;
        stop = true;
        return true;
    case kStateFinished:
        stop = true;
        return true;
    default:
        return false;
    }
}

bool Inflate::ReadZlibHeader()
{
    uint32_t cmf = 0, flg = 0;
    if (!bits.ReadBitsShort(cmf, 8) || !bits.ReadBitsShort(flg, 8))
        return false;
    if ((cmf & 0x0F) != 8 || (cmf & 0x80) != 0 || (cmf * 256 + flg) % 31 != 0)
        return false;
    // A preset dictionary is not available here: its identifier is skipped
    // and decoding goes on against the zeroed window.
    uint32_t dictionaryId = 0;
    if (flg & 0x20)
        return bits.ReadBits(dictionaryId, 32);
    return true;
}

static bool ReadHeaderByte(BitStream& bits, uint32_t& crc, uint32_t& value)
{
    if (!bits.ReadBitsShort(value, 8))
        return false;
    uint8_t byte = uint8_t(value);
    crc = Crc32Update(&byte, 1, crc);
    return true;
}

static bool ReadHeaderValue(BitStream& bits, uint32_t& crc, int32_t bytes, uint32_t& value)
{
    value = 0;
    for (int32_t i = 0; i < bytes; i++) {
        uint32_t byte = 0;
        if (!ReadHeaderByte(bits, crc, byte))
            return false;
        value |= byte << (8 * i);
    }
    return true;
}

// Reads a zero-terminated header text, keeping at most kMaxGzipText bytes.
bool Inflate::ReadGzipString(String& text, uint32_t& crc)
{
    char kept[kMaxGzipText];
    int32_t length = 0;
    for (;;) {
        uint32_t byte = 0;
        if (!ReadHeaderByte(bits, crc, byte))
            return false;
        if (byte == 0)
            break;
        if (length < kMaxGzipText)
            kept[length++] = char(byte);
    }
    text = String::StringFromChars(kept, length);
    return true;
}

bool Inflate::ReadGzipHeader()
{
    uint32_t crc = 0;
    uint32_t id1 = 0, id2 = 0, method = 0, flags = 0, ignored = 0;
    if (!ReadHeaderByte(bits, crc, id1) || !ReadHeaderByte(bits, crc, id2) || !ReadHeaderByte(bits, crc, method) ||
        !ReadHeaderByte(bits, crc, flags))
        return false;
    if (id1 != 31 || id2 != 139 || method != 8 || flags >= kGzipKnownFlags)
        return false;
    if (!ReadHeaderValue(bits, crc, 4, gzipModificationTime) || !ReadHeaderValue(bits, crc, 2, ignored))
        return false;
    if (flags & 4) {
        uint32_t extraLength = 0;
        if (!ReadHeaderValue(bits, crc, 2, extraLength))
            return false;
        for (uint32_t i = 0; i < extraLength; i++)
            if (!ReadHeaderByte(bits, crc, ignored))
                return false;
    }
    if ((flags & 8) && !ReadGzipString(gzipName, crc))
        return false;
    if ((flags & 16) && !ReadGzipString(gzipComment, crc))
        return false;
    if (flags & 2) {
        uint32_t headerCrc = 0;
        uint32_t expected = crc & 0xFFFF;
        if (!ReadHeaderValue(bits, crc, 2, headerCrc) || headerCrc != expected)
            return false;
    }
    return true;
}

bool Inflate::ReadBlockHeader()
{
    uint32_t header = 0;
    if (!bits.ReadBitsShort(header, 3))
        return false;
    stateAfterBlock = (header & 1) ? kStateTrailer : kStateBlockHeader;
    switch (header >> 1) {
    case 0:
        bits.Align();
        state = kStateStoredLength;
        return true;
    case 1:
        if (!BuildFixedTables(literalTable, distanceTable))
            return false;
        state = kStateCompressed;
        return true;
    case 2:
        if (!ReadDynamicHeader())
            return false;
        state = kStateCompressed;
        return true;
    default:
        return false;
    }
}

bool Inflate::ReadDynamicHeader()
{
    uint32_t hlit = 0, hdist = 0, hclen = 0;
    if (!bits.ReadBitsShort(hlit, 5) || !bits.ReadBitsShort(hdist, 5) || !bits.ReadBitsShort(hclen, 4))
        return false;
    int32_t literalCount = int32_t(hlit) + 257;
    int32_t distanceCount = int32_t(hdist) + 1;
    uint8_t codeLengthLengths[19] = {};
    for (uint32_t i = 0; i < hclen + 4; i++) {
        uint32_t length = 0;
        if (!bits.ReadBitsShort(length, 3))
            return false;
        codeLengthLengths[kCodeLengthOrder[i]] = uint8_t(length);
    }
    if (!BuildTable(distanceTable, codeLengthLengths, 19))
        return false;
    uint8_t lengths[288 + 32];
    if (!ReadCodeLengths(lengths, literalCount + distanceCount))
        return false;
    return BuildTable(literalTable, lengths, literalCount) &&
           BuildTable(distanceTable, lengths + literalCount, distanceCount);
}

// The code-length symbols run over both sets of lengths as one sequence.
// At the start and after a run of zeros the previous length is 0, so a
// repeat there repeats zeros.
bool Inflate::ReadCodeLengths(uint8_t* lengths, int32_t n)
{
    int32_t previous = 0;
    int32_t i = 0;
    while (i < n) {
        int32_t symbol = 0;
        if (!DecodeSymbolCareful(distanceTable, symbol))
            return false;
        if (symbol < 16) {
            lengths[i++] = uint8_t(symbol);
            previous = symbol;
            continue;
        }
        uint32_t extra = 0;
        int32_t repeat = 0;
        int32_t value = 0;
        if (symbol == 16) {
            if (!bits.ReadBitsShort(extra, 2))
                return false;
            repeat = 3 + int32_t(extra);
            value = previous;
        } else if (symbol == 17) {
            if (!bits.ReadBitsShort(extra, 3))
                return false;
            repeat = 3 + int32_t(extra);
        } else if (symbol == 18) {
            if (!bits.ReadBitsShort(extra, 7))
                return false;
            repeat = 11 + int32_t(extra);
        } else {
            return false;
        }
        if (i + repeat > n)
            return false;
        std::memset(lengths + i, value, size_t(repeat));
        i += repeat;
        if (symbol != 16)
            previous = 0;
    }
    return true;
}

bool Inflate::ReadStoredLength()
{
    uint32_t length = 0, complement = 0;
    if (!bits.ReadBitsShort(length, 16) || !bits.ReadBitsShort(complement, 16))
        return false;
    if (length != (complement ^ 0xFFFF))
        return false;
    storedRemaining = length;
    state = kStateStoredCopy;
    return true;
}

// Copies stored bytes into the window: first whole bytes still in the bit
// buffer, then straight out of the byte buffer, refilling it a byte at a
// time when it runs dry.
bool Inflate::StoredCopy(int32_t& budget)
{
    uint8_t* ring = window.Data();
    while (budget > 0 && storedRemaining > 0) {
        int32_t n = 1;
        if (bits.bitCount >= 8 || bits.BufferedBytes() == 0) {
            uint8_t byte = 0;
            if (!bits.ReadByte(byte))
                return false;
            ring[writePosition] = byte;
        } else {
            n = int32_t(std::min<int64_t>({int64_t(budget), storedRemaining, int64_t(bits.BufferedBytes()),
                                           int64_t(kWindowSize - writePosition)}));
            std::memcpy(ring + writePosition, bits.readPointer, size_t(n));
            bits.Skip(n);
        }
        writePosition = int32_t((uint32_t(writePosition) + uint32_t(n)) & kWindowMask);
        budget -= n;
        storedRemaining -= n;
    }
    if (storedRemaining == 0)
        state = stateAfterBlock;
    return true;
}

// ---------------------------------------------------------------------------
// Compressed blocks

// Copies a match inside the ring. Bytes before the start of the data are
// the zeroed window's.
static inline void CopyMatch(uint8_t* ring, uint32_t& write, uint32_t distance, uint32_t length)
{
    uint32_t from = (write - distance) & kWindowMask;
    if (from + length > uint32_t(Inflate::kWindowSize) || write + length > uint32_t(Inflate::kWindowSize)) {
        for (uint32_t i = 0; i < length; i++) {
            ring[write] = ring[from];
            write = (write + 1) & kWindowMask;
            from = (from + 1) & kWindowMask;
        }
        return;
    }
    uint8_t* out = ring + write;
    const uint8_t* in = ring + from;
    uint32_t gap = from > write ? from - write : write - from;
    if (gap == 0) {
        // A distance of the whole window reads each byte from the slot it is
        // written to: the bytes are in place already.
    } else if (length < 16) {
        for (uint32_t i = 0; i < length; i++)
            out[i] = in[i];
    } else if (gap >= length) {
        std::memcpy(out, in, length);
    } else if (from > write) {
        // The source lies ahead in the ring: a distance of almost the whole
        // window, written long before, so the bytes move as they are.
        std::memmove(out, in, length);
    } else {
        // A match longer than its distance repeats the distance's bytes:
        // after the first `distance` bytes, each copy doubles the repeated
        // run, and a run of k * distance bytes is again the pattern.
        std::memcpy(out, in, gap);
        for (uint32_t done = gap; done < length; done *= 2)
            std::memcpy(out + done, out, std::min(done, length - done));
    }
    write = (write + length) & kWindowMask;
}

enum DecodeResult : int32_t {
    kDecodeMore = 0,     // budget used up or input nearly out: come back
    kDecodeBlockEnd = 1, // end-of-block symbol
    kDecodeError = -1,
};

// Walks the tree from `node` with bits of the bit buffer; the caller made
// sure enough bits are there.
static inline int32_t WalkTree(const HuffmanDecodeTable& table, int32_t node, uint64_t& bitBuffer, uint32_t& bitCount)
{
    const HuffmanNode* nodes = table.nodes.Data();
    while (nodes[node].symbol == -1) {
        node = nodes[node].child[bitBuffer & 1];
        bitBuffer >>= 1;
        bitCount--;
        if (node < 0)
            return -1;
    }
    return nodes[node].symbol;
}

static inline int32_t DecodeWithLookup(const HuffmanDecodeTable& table, uint64_t& bitBuffer, uint32_t& bitCount)
{
    int32_t entry = table.lookup[bitBuffer & table.lookupMask];
    if (entry >= 0) {
        int32_t length = entry >> 11;
        bitBuffer >>= length;
        bitCount -= uint32_t(length);
        return entry & 2047;
    }
    if (entry == -1)
        return -1;
    bitBuffer >>= table.lookupBits;
    bitCount -= uint32_t(table.lookupBits);
    return WalkTree(table, -entry - 2, bitBuffer, bitCount);
}

// Decodes symbols while at least 8 input bytes wait in the byte buffer. The
// bit buffer is topped up to at least 56 bits before every symbol, enough
// for the longest length code, distance code and their extra bits.
int32_t Inflate::DecodeFast(int32_t& budget)
{
    uint8_t* ring = window.Data();
    uint32_t write = uint32_t(writePosition);
    uint64_t bitBuffer = bits.bitBuffer;
    uint32_t bitCount = bits.bitCount;
    const uint8_t* in = bits.readPointer;
    const uint8_t* inEnd = bits.endPointer;
    int32_t left = budget;
    int32_t result = kDecodeMore;

    while (left > 0 && inEnd - in >= 8) {
        bitBuffer |= LoadLittle64(in) << bitCount;
        in += (63 - bitCount) >> 3;
        bitCount |= 56;
        bitBuffer &= ~uint64_t(0) >> (64 - bitCount);

        int32_t symbol = DecodeWithLookup(literalTable, bitBuffer, bitCount);
        if (symbol < 256) {
            if (symbol < 0) {
                result = kDecodeError;
                break;
            }
            ring[write] = uint8_t(symbol);
            write = (write + 1) & kWindowMask;
            left--;
            // Literals whose whole code is in the lookup table need no refill
            // while 15 bits remain: data that compresses poorly is mostly them.
            while (bitCount >= 15 && left > 0) {
                int32_t entry = literalTable.lookup[bitBuffer & literalTable.lookupMask];
                if (entry < 0 || (entry & 2047) >= 256)
                    break;
                int32_t length = entry >> 11;
                bitBuffer >>= length;
                bitCount -= uint32_t(length);
                ring[write] = uint8_t(entry);
                write = (write + 1) & kWindowMask;
                left--;
            }
            continue;
        }
        if (symbol == 256) {
            result = kDecodeBlockEnd;
            break;
        }
        if (symbol > 285) {
            result = kDecodeError;
            break;
        }
        int32_t index = symbol - 257;
        uint32_t extra = kLengthExtra[index];
        uint32_t length = kLengthBase[index] + uint32_t(bitBuffer & ((uint64_t(1) << extra) - 1));
        bitBuffer >>= extra;
        bitCount -= extra;
        int32_t distanceSymbol = DecodeWithLookup(distanceTable, bitBuffer, bitCount);
        if (distanceSymbol < 0 || distanceSymbol > 29) {
            result = kDecodeError;
            break;
        }
        extra = kDistanceExtra[distanceSymbol];
        uint32_t distance = kDistanceBase[distanceSymbol] + uint32_t(bitBuffer & ((uint64_t(1) << extra) - 1));
        bitBuffer >>= extra;
        bitCount -= extra;
        CopyMatch(ring, write, distance, length);
        left -= int32_t(length);
    }

    // Hand back the bits not consumed; the bit buffer never holds more than
    // 63, and the bytes moved into it are gone from the byte buffer.
    bits.bitBuffer = bitBuffer;
    bits.bitCount = uint8_t(bitCount);
    bits.readPointer = in;
    writePosition = int32_t(write);
    budget = left;
    return result;
}

// Walks a tree one bit at a time through the bit reader.
bool Inflate::DecodeSymbolCareful(const HuffmanDecodeTable& table, int32_t& symbol)
{
    const HuffmanNode* nodes = table.nodes.Data();
    int32_t node = 0;
    while (nodes[node].symbol == -1) {
        uint32_t bit = 0;
        if (!bits.ReadBitsShort(bit, 1))
            return false;
        node = nodes[node].child[bit];
        if (node < 0)
            return false;
    }
    symbol = nodes[node].symbol;
    return true;
}

// Decodes one symbol (with its match) near the end of the buffered input.
int32_t Inflate::DecodeCareful(int32_t& budget)
{
    int32_t symbol = 0;
    if (!DecodeSymbolCareful(literalTable, symbol))
        return kDecodeError;
    uint32_t write = uint32_t(writePosition);
    if (symbol < 256) {
        window[int32_t(write)] = uint8_t(symbol);
        writePosition = int32_t((write + 1) & kWindowMask);
        budget--;
        return kDecodeMore;
    }
    if (symbol == 256)
        return kDecodeBlockEnd;
    if (symbol > 285)
        return kDecodeError;
    int32_t index = symbol - 257;
    uint32_t extra = 0;
    if (!bits.ReadBitsShort(extra, kLengthExtra[index]))
        return kDecodeError;
    uint32_t length = kLengthBase[index] + extra;
    int32_t distanceSymbol = 0;
    if (!DecodeSymbolCareful(distanceTable, distanceSymbol) || distanceSymbol > 29)
        return kDecodeError;
    if (!bits.ReadBitsShort(extra, kDistanceExtra[distanceSymbol]))
        return kDecodeError;
    uint32_t distance = kDistanceBase[distanceSymbol] + extra;
    CopyMatch(window.Data(), write, distance, length);
    writePosition = int32_t(write);
    budget -= int32_t(length);
    return kDecodeMore;
}

bool Inflate::CompressedBlock(int32_t& budget)
{
    ProfileScope scope(2, "Inflate::CompressedBlock");
    while (budget > 0) {
        int32_t result = bits.BufferedBytes() >= 8 ? DecodeFast(budget) : kDecodeMore;
        if (result == kDecodeMore && budget > 0 && bits.BufferedBytes() < 8)
            result = DecodeCareful(budget);
        if (result == kDecodeError)
            return false;
        if (result == kDecodeBlockEnd) {
            state = stateAfterBlock;
            return true;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Checksums and the trailer

void Inflate::UpdateChecksum()
{
    int32_t count = PendingBytes();
    if (count == 0)
        return;
    outputCount += uint32_t(count);
    if (!checksumFunction)
        return;
    const uint8_t* ring = window.Data();
    int32_t first = std::min(count, kWindowSize - readPosition);
    checksum = checksumFunction(ring + readPosition, size_t(first), checksum);
    if (count > first)
        checksum = checksumFunction(ring, size_t(count - first), checksum);
}

bool Inflate::CheckTrailer()
{
    uint32_t value = 0;
    switch (format) {
    case kFormatRaw:
        return true;
    case kFormatRawCrc32:
    case kFormatStored:
        return checksum == expectedCrc;
    case kFormatRawAdler32:
    case kFormatZlib:
        bits.Align();
        if (!bits.ReadBits(value, 32))
            return false;
        return __builtin_bswap32(value) == checksum;
    case kFormatGzip: {
        bits.Align();
        uint32_t size = 0;
        if (!bits.ReadBits(value, 32) || !bits.ReadBits(size, 32))
            return false;
        return value == checksum && size == outputCount;
    }
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------
// Handing out decoded bytes

int32_t Inflate::TakePending(uint8_t* out, int32_t count)
{
    int32_t n = std::min(count, PendingBytes());
    if (n <= 0)
        return 0;
    const uint8_t* ring = window.Data();
    int32_t first = std::min(n, kWindowSize - readPosition);
    std::memcpy(out, ring + readPosition, size_t(first));
    if (n > first)
        std::memcpy(out + first, ring, size_t(n - first));
    readPosition = int32_t((uint32_t(readPosition) + uint32_t(n)) & kWindowMask);
    return n;
}

bool Inflate::Process(int64_t limit)
{
    if (!source || !destination)
        return false;
    if (state == kStateFinished)
        return true;
    ProfileScope scope(2, "Inflate::Process");
    outputLimit = limit;
    for (;;) {
        if (!Run())
            return false;
        int32_t pending = PendingBytes();
        // The limit is checked before writing, so nothing past it reaches
        // the destination.
        if (pending > outputLimit)
            return Fail();
        const uint8_t* ring = window.Data();
        int32_t first = std::min(pending, kWindowSize - readPosition);
        int32_t pieces[2] = {first, pending - first};
        const uint8_t* starts[2] = {ring + readPosition, ring};
        for (int32_t i = 0; i < 2; i++) {
            if (pieces[i] == 0)
                continue;
            int32_t written = 0;
            if (!destination->Write(starts[i], pieces[i], written) || written != pieces[i])
                return Fail();
        }
        readPosition = writePosition;
        outputLimit -= pending;
        if (state == kStateFinished)
            return true;
    }
}

// Runs the machine until bytes are pending or decoding is over. A run may
// add nothing (an empty stored block, a block header) while data remains.
bool Inflate::RunUntilOutput()
{
    while (PendingBytes() == 0 && state != kStateFinished) {
        if (state == kStateError || !Run())
            return false;
    }
    return true;
}

bool Inflate::Read(void* buffer, int32_t count, int32_t& got)
{
    got = 0;
    if (!source || count < 0)
        return false;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (;;) {
        got += TakePending(out + got, count - got);
        if (got == count)
            break;
        if (!RunUntilOutput())
            return false;
        if (PendingBytes() == 0)
            break;
    }
    return state != kStateError;
}

int32_t Inflate::ReadByte()
{
    if (!source)
        return -1;
    if (PendingBytes() == 0 && (!RunUntilOutput() || PendingBytes() == 0))
        return -1;
    uint8_t byte = window[readPosition];
    readPosition = int32_t((uint32_t(readPosition) + 1) & kWindowMask);
    return byte;
}
