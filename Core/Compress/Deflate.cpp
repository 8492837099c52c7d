// Deflate: construction, formats, input in push and pull mode, the window
// slide, the container headers and the finish. The parser lives in
// DeflateParser.cpp, block analysis and writing in DeflateBlock.cpp.
#include "Core/Compress/Deflate.h"

#include "Core/Compress/Checksum.h"
#include "Core/Diag/Profile.h"
#include "Core/IO/Stream.h"

#include <cstring>

static constexpr int32_t kWindowSpare = 2;
// The direct stored path's block: the size at which the parser ends a block
// of literals, so both paths write the same bytes.
static constexpr int32_t kDirectStoredBlock = Deflate::kSymbolBufferSize / 2;

// Sets the scalars but sizes no buffer. The empty window is what makes IsInitialised answer false
// until Init or CopyFrom fills it. The level must be set here already, because Init reads it to
// size the symbol buffer.
Deflate::Deflate(SkipInit)
    : totalInput(0), input(nullptr), output(nullptr), position(0), waiting(0), buffered(0), blockStart(0),
      storedCollected(0), storedUnwritten(0), direct(false), directFailed(false), directCount(0),
      directStoredBytes(0), matchSearches(0), level(kDefaultLevel), finished(false), headerWritten(false),
      storedOnly(false), writeEmptyStored(false), finalBlock(false), heldDistance(0), heldLength(0), heldByte(0),
      matchHeld(false), hlit(257), hdist(1), hclen(4), ultraLiteralPrice(0), ultraLengthPrice(0),
      ultraDistancePrice(0), format(kFormatRaw), checksum(0), checksumFunction(nullptr),
      gzipTime(0)
{
}

Deflate::Deflate() : Deflate(SkipInit{}) { Init(); }

Deflate::Deflate(Stream* input, Stream* output, int32_t level) : Deflate(SkipInit{})
{
    this->input = input;
    this->output = output;
    bits.Attach(output);
    Init();
    // Init has sized the symbol buffer for the default level 9, so asking for level 11 makes it
    // grow here.
    SetLevel(level);
}

Deflate::Deflate(const Deflate& other) : Deflate(SkipInit{}) { CopyFrom(other); }

Deflate& Deflate::operator=(const Deflate& other)
{
    if (this != &other)
        CopyFrom(other);
    return *this;
}

// The finish flushes everything; the bit writer then lets go of the output
// so that a caller may release it once the stream is finished.
Deflate::~Deflate()
{
    if (!finished)
        FinishStream();
    bits.Detach();
}

// Overwrites this encoder without finishing the stream it had in progress. The copy is bound to
// the same input and output as the other encoder, and its destructor would finish into that output
// too, so a copy made just for a trial has to be abandoned first.
void Deflate::CopyFrom(const Deflate& other)
{
    // The bit writer cannot be copied whole; its write side is a few fields.
    bits.Detach();
    bits.byteCount = other.bits.byteCount;
    bits.stream = other.bits.stream;
    bits.pendingByte = other.bits.pendingByte;
    bits.pendingBits = other.bits.pendingBits;

    totalInput = other.totalInput;
    input = other.input;
    output = other.output;
    window = other.window;
    position = other.position;
    waiting = other.waiting;
    buffered = other.buffered;
    snapshot = other.snapshot;
    blockStart = other.blockStart;
    scratch = other.scratch;
    storedCollected = other.storedCollected;
    storedUnwritten = other.storedUnwritten;
    direct = other.direct;
    directFailed = other.directFailed;
    directCount = other.directCount;
    directStoredBytes = other.directStoredBytes;
    matchSearches = other.matchSearches;
    level = other.level;
    finished = other.finished;
    headerWritten = other.headerWritten;
    storedOnly = other.storedOnly;
    writeEmptyStored = other.writeEmptyStored;
    finalBlock = other.finalBlock;
    symbols = other.symbols;
    heldDistance = other.heldDistance;
    heldLength = other.heldLength;
    heldByte = other.heldByte;
    matchHeld = other.matchHeld;
    fixedLiteralCode = other.fixedLiteralCode;
    fixedDistanceCode = other.fixedDistanceCode;
    literalCode = other.literalCode;
    distanceCode = other.distanceCode;
    codeLengthCode = other.codeLengthCode;
    std::memcpy(literalCounts, other.literalCounts, sizeof literalCounts);
    std::memcpy(distanceCounts, other.distanceCounts, sizeof distanceCounts);
    hlit = other.hlit;
    hdist = other.hdist;
    hclen = other.hclen;
    std::memcpy(sentLengths, other.sentLengths, sizeof sentLengths);
    runItems = other.runItems;
    ultraLiteralPrice = other.ultraLiteralPrice;
    ultraLengthPrice = other.ultraLengthPrice;
    ultraDistancePrice = other.ultraDistancePrice;
    heads = other.heads;
    chain = other.chain;
    format = other.format;
    checksum = other.checksum;
    checksumFunction = other.checksumFunction;
    gzipName = other.gzipName;
    gzipComment = other.gzipComment;
    gzipTime = other.gzipTime;
}

void Deflate::Init()
{
    ProfileScope scope(9, "Deflate::Init");
    // The fixed code of RFC 1951: 8 bits for literals 0-143, 9 for 144-255, 7 for 256-279 and 8
    // for the rest. The lengths must all be in place before AssignCodes, which derives the codes
    // from them.
    for (int32_t s = 0; s < HuffmanCode::kMaxSymbols; s++) {
        uint8_t length = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        fixedLiteralCode.symbols[s] = {0, length, 0};
    }
    fixedLiteralCode.AssignCodes(HuffmanCode::kMaxSymbols);
    // Symbols 30 and 31 do not occur in Deflate data, but they belong to the fixed code: 32 codes
    // of 5 bits fill it completely.
    for (int32_t s = 0; s < 32; s++)
        fixedDistanceCode.symbols[s] = {0, 5, 0};
    fixedDistanceCode.AssignCodes(32);

    window.Resize(kWindowSize + kWindowSpare);
    snapshot.Resize(kWindowSize);
    scratch.Resize(kWindowSize);
    chain.Resize(kWindowSize);
    heads.Resize(kHashSize);
    symbols.SetCapacity(level == kMaxLevel ? kUltraSymbolBufferSize : kSymbolBufferSize);
    // Puts the format back to raw, so a caller that runs Init again has to choose its format
    // afterwards.
    SetFormat(kFormatRaw);
    gzipTime = 0;
    Reset();
}

// Level, format, gzip fields and stream bindings survive; everything that describes the position
// in the data is cleared. Since finished is cleared as well, a finished encoder can be used for
// another stream.
void Deflate::Reset()
{
    std::memset(window.Data(), 0, size_t(window.Count()));
    std::memset(snapshot.Data(), 0, size_t(snapshot.Count()));
    std::memset(chain.Data(), 0, size_t(chain.Count()) * sizeof(uint16_t));
    // Filling with 0xFF bytes makes every 16-bit head 0xFFFF, which is kEmptyHead. Zero would not
    // do, because 0 is a valid window position; in the chain above, 0 does mean no link.
    std::memset(heads.Data(), 0xFF, size_t(heads.Count()) * sizeof(uint16_t));
    position = 0;
    waiting = 0;
    buffered = 0;
    blockStart = 0;
    storedCollected = 0;
    storedUnwritten = 0;
    direct = false;
    directFailed = false;
    directCount = 0;
    directStoredBytes = 0;
    matchSearches = 0;
    finished = false;
    headerWritten = false;
    storedOnly = false;
    writeEmptyStored = false;
    finalBlock = false;
    ResetBlock();
    matchHeld = false;
    heldDistance = 0;
    heldLength = 0;
    heldByte = 0;
    totalInput = 0;
    ultraLiteralPrice = kUltraLiteralPrice;
    ultraLengthPrice = kUltraLengthPrice;
    ultraDistancePrice = kUltraDistancePrice;
    bits.ResetCount();
}

bool Deflate::SetFormat(int32_t newFormat)
{
    format = newFormat;
    // Adler-32 starts from 1 and CRC-32 from 0. Because the running value is restarted here, a
    // call in the middle of a stream would lose the bytes already summed.
    checksum = (format == kFormatRawAdler32 || format == kFormatZlib) ? 1 : 0;
    if (format == kFormatRawCrc32 || format == kFormatGzip)
        checksumFunction = Crc32Update;
    else if (format == kFormatRawAdler32 || format == kFormatZlib)
        checksumFunction = Adler32;
    else
        checksumFunction = nullptr;
    return true;
}

void Deflate::SetLevel(int32_t newLevel)
{
    // Clamped while still an int32_t: the narrowing below would turn -1 into 255.
    if (newLevel < 0)
        newLevel = 0;
    if (newLevel > kMaxLevel)
        newLevel = kMaxLevel;
    level = uint8_t(newLevel);
    // The ultra level's longer blocks need the larger buffer; the symbols of
    // the current block stay.
    if (level == kMaxLevel)
        symbols.Grow(kUltraSymbolBufferSize);
}

void Deflate::SetOutput(Stream* stream)
{
    bits.Attach(stream);
    output = stream;
}

bool Deflate::SetInput(Stream* stream)
{
    input = stream;
    return true;
}

void Deflate::SetStoredOnly(bool flag)
{
    // This setter has no result, so a failed write is remembered in directFailed, and Write and
    // FinishStream refuse to go on until Reset clears it.
    if (!flag && direct && !LeaveDirectStored())
        directFailed = true;
    storedOnly = flag;
}

void Deflate::SetGzipHeader(const String& name, const String& comment, uint32_t time)
{
    gzipName = name;
    gzipComment = comment;
    gzipTime = time;
}

void Deflate::Detach()
{
    input = nullptr;
    output = nullptr;
    bits.Detach();
}

void Deflate::Abandon()
{
    finished = true;
    bits.Detach();
}

bool Deflate::Write(const void* data, int32_t count, int32_t& written)
{
    written = 0;
    if (count < 0 || finished || directFailed || !IsInitialised())
        return false;
    const uint8_t* from = static_cast<const uint8_t*>(data);
    // The direct path collects from offset 0 of the window and so overwrites what is there. It may
    // start only when the parser owes nothing: no unparsed bytes, no held match and no symbols in
    // the open block.
    if (storedOnly && !direct && waiting == 0 && buffered == 0 && !matchHeld && symbols.BlockBytes() == 0)
        direct = true;
    if (direct) {
        if (!WriteDirectStored(from, count))
            return false;
        written = count;
        return true;
    }
    if (checksumFunction && count > 0)
        checksum = checksumFunction(data, size_t(count), checksum);
    int32_t left = count;
    while (left > 0) {
        // Waiting and buffered bytes together stay within one 32 KB step. As SlideWindow keeps the
        // position at 32768 or below between steps, the copy ends within the 64 KB window.
        int32_t room = kHistorySize - waiting - buffered;
        int32_t take = left < room ? left : room;
        if (take <= 0)
            break;
        std::memcpy(window.Data() + position + waiting + buffered, from, size_t(take));
        buffered += take;
        if (waiting + buffered >= kHistorySize) {
            // A full step is far above kMaxMatch, so -1 (too little to parse) cannot come back
            // here and 0 is the one failure. ProcessInput has by then moved the buffered bytes
            // into its own accounting, hence the reset to 0.
            if (ProcessInput(kHistorySize) == 0)
                return false;
            buffered = 0;
        }
        written += take;
        from += take;
        left -= take;
    }
    return true;
}

// The direct stored path: bytes are copied once, into the next stored block,
// which goes out when it holds the most a stored block may. The checksum
// runs over each block as it goes out, once per block instead of once per
// write, so that many small writes cost little more than their copies.
bool Deflate::WriteDirectStored(const uint8_t* from, int32_t count)
{
    if (!WriteHeader())
        return false;
    totalInput += uint64_t(count);
    while (count > 0) {
        // A block is full at 32768 bytes. Writing 40000 bytes into an empty block sends out 32768
        // and leaves 7232 collected for the next call.
        int32_t take = kDirectStoredBlock - directCount;
        if (take > count)
            take = count;
        std::memcpy(window.Data() + directCount, from, size_t(take));
        directCount += take;
        from += take;
        count -= take;
        if (directCount == kDirectStoredBlock && !EmitDirectStored(false))
            return false;
    }
    return true;
}

// Writes the collected bytes as one stored block; only the last block goes
// out empty.
bool Deflate::EmitDirectStored(bool last)
{
    if (directCount == 0 && !last)
        return true;
    uint32_t length = uint32_t(directCount);
    // Computed while directCount still covers the block, but stored only after the write
    // succeeded, so a failed block is not counted in the checksum.
    uint32_t withBlock = CollectedChecksum();
    // The first three bits are the final flag and block type 0 (stored). After alignment come the
    // length and its complement as one 32-bit word: for 5 bytes, 0x0005 and 0xFFFA give
    // 0xFFFA0005.
    if (!bits.WriteBits(last ? 1 : 0, 3) || !bits.Align() || !bits.WriteBits(length | ((length ^ 0xFFFF) << 16), 32) ||
        !bits.WriteBytes(window.Data(), directCount))
        return false;
    checksum = withBlock;
    directStoredBytes += uint64_t(directCount);
    directCount = 0;
    return true;
}

uint32_t Deflate::CollectedChecksum() const
{
    if (!direct || directCount == 0 || !checksumFunction)
        return checksum;
    return checksumFunction(window.Data(), size_t(directCount), checksum);
}

// Writes what the direct path collected and hands the parser an empty
// window: later matches do not reach back into the stored bytes.
bool Deflate::LeaveDirectStored()
{
    bool ok = EmitDirectStored(false);
    direct = false;
    // The collected bytes have overwritten the window, so heads left from earlier parsing would
    // point at unrelated data. This is done even when the write failed; the caller learns of that
    // from the result.
    std::memset(heads.Data(), 0xFF, size_t(heads.Count()) * sizeof(uint16_t));
    std::memset(window.Data(), 0, size_t(window.Count()));
    position = 0;
    blockStart = 0;
    return ok;
}

// Reads up to one input step behind the waiting bytes; available becomes
// all bytes ready to parse.
bool Deflate::FetchInput(int32_t& available)
{
    ProfileScope scope(2, "Deflate::FetchInput");
    if (!input)
        return false;
    int32_t room = kHistorySize - waiting;
    uint8_t* to = window.Data() + position + waiting;
    int32_t read = 0;
    // The count the stream reports becomes a window offset, so one outside 0 to room is treated as
    // a failed read.
    if (!input->Read(to, room, read) || read < 0 || read > room)
        return false;
    if (checksumFunction && read > 0)
        checksum = checksumFunction(to, size_t(read), checksum);
    available = waiting + read;
    return true;
}

bool Deflate::Process(int32_t flags)
{
    ProfileScope scope(2, "Deflate::Process");
    if (!IsInitialised())
        return false;
    if (!(flags & kProcessKeepState))
        Reset();
    // Tested after the Reset above, which clears the flag: a finished encoder is refused only when
    // the caller asked to keep its state.
    if (finished)
        return false;
    for (;;) {
        int32_t available = 0;
        if (!FetchInput(available))
            return false;
        if (available == 0)
            break;
        int32_t result = ProcessInput(available);
        if (result == 0)
            return false;
        // With 258 bytes or fewer at hand nothing was parsed. They stay waiting in the window for
        // FinishStream below, or for a later call that keeps the state.
        if (result < 0)
            break;
    }
    if (flags & kProcessStopAtInputEnd)
        return true;
    return FinishStream();
}

// Returns 1 after parsing, 0 when the parse failed and -1 when there is too little to parse. The
// available bytes include those still waiting from the step before.
int32_t Deflate::ProcessInput(int32_t available)
{
    ProfileScope scope(2, "Deflate::ProcessInput");
    // The waiting bytes were counted when they first arrived. With 258 waiting and 32768
    // available, 32510 are new.
    totalInput += uint64_t(available - waiting);
    // The last 258 bytes are held back so that every position parsed now can still see a match of
    // full length. Of 32768 available bytes, 32510 are parsed.
    int32_t toParse = available > kMaxMatch ? available - kMaxMatch : 0;
    waiting = available - toParse;
    if (toParse == 0)
        return -1;
    // Taken before the parse, which moves the position forward; the slide needs the end of the
    // data as it was read in.
    int32_t dataEnd = position + available;
    int32_t count = toParse;
    if (!ParseBlock(count, available - toParse))
        return 0;
    SlideWindow(dataEnd);
    // ParseBlock gets count by reference, so the remainder is worked out again from the value it
    // leaves there.
    waiting = available - count;
    return 1;
}

// Keeps exactly 32 KB of history before the position, moving the window's
// bytes and chain entries down and rebasing the hash heads.
void Deflate::SlideWindow(int32_t dataEnd)
{
    if (position < kHistorySize)
        return;
    // With the position at 65020 and the data ending at 65278, the shift is 32252 and 33026 bytes
    // are kept: 32768 of history and 258 not yet parsed.
    int32_t shift = position - kHistorySize;
    if (shift == 0)
        return;
    int32_t keep = dataEnd - shift;
    std::memmove(window.Data(), window.Data() + shift, size_t(keep));
    uint16_t* links = chain.Data();
    std::memmove(links, links + shift, size_t(keep) * sizeof(uint16_t));
    // A link reaches at most 32 KB back, so only the first 32 KB of entries
    // can point before the window's new start.
    int32_t checked = keep < kHistorySize ? keep : kHistorySize;
    for (int32_t i = 0; i < checked; i++)
        if (links[i] > i)
            links[i] = 0;
    uint16_t* head = heads.Data();
    for (int32_t h = 0; h < kHashSize; h++) {
        // Without this test an empty head would be rebased like a position: 65535 less a shift of
        // 32252 would pass for position 33283.
        if (head[h] == kEmptyHead)
            continue;
        head[h] = head[h] < shift ? kEmptyHead : uint16_t(head[h] - shift);
    }
    position = kHistorySize;
}

bool Deflate::WriteHeader()
{
    if (headerWritten)
        return true;
    headerWritten = true;
    if (format == kFormatZlib) {
        // The same header serves every level. 0x78 stands for Deflate with a 32 KB window, and the
        // pair read as 0x78DA is 30938 = 31 * 998, a multiple of 31 as the zlib format demands.
        static const uint8_t kZlibHeader[2] = {0x78, 0xDA};
        return bits.Align() && bits.WriteBytes(kZlibHeader, 2);
    }
    if (format != kFormatGzip)
        return true;
    // Signature, method 8 (Deflate), flags and time, then 2 for strongest compression and 255 for
    // an unknown system. The flag bits set below, 8 for a name and 16 for a comment, tell a reader
    // which strings follow, and the name must come first.
    uint8_t header[10] = {31, 139, 8, 0, 0, 0, 0, 0, 2, 255};
    if (!gzipName.IsEmpty())
        header[3] |= 8;
    if (!gzipComment.IsEmpty())
        header[3] |= 16;
    for (int32_t i = 0; i < 4; i++)
        header[4 + i] = uint8_t(gzipTime >> (8 * i));
    if (!bits.Align() || !bits.WriteBytes(header, 10))
        return false;
    // The name and the comment go out with their zero bytes.
    if (!gzipName.IsEmpty() && !bits.WriteBytes(gzipName.CStr(), gzipName.Length() + 1))
        return false;
    if (!gzipComment.IsEmpty() && !bits.WriteBytes(gzipComment.CStr(), gzipComment.Length() + 1))
        return false;
    return true;
}

bool Deflate::WriteTrailer()
{
    uint8_t trailer[8];
    if (format == kFormatGzip) {
        // The gzip size field holds the length modulo 2^32, so the cut to 32 bits is intended.
        uint32_t size = uint32_t(totalInput);
        for (int32_t i = 0; i < 4; i++) {
            trailer[i] = uint8_t(checksum >> (8 * i));
            trailer[4 + i] = uint8_t(size >> (8 * i));
        }
        return bits.WriteBytes(trailer, 8);
    }
    if (format == kFormatRawAdler32 || format == kFormatZlib) {
        // Most significant byte first, unlike gzip: a checksum of 0x01020304 goes out as 01 02 03
        // 04 here and as 04 03 02 01 above.
        for (int32_t i = 0; i < 4; i++)
            trailer[i] = uint8_t(checksum >> (24 - 8 * i));
        return bits.WriteBytes(trailer, 4);
    }
    return true;
}

bool Deflate::FinishStream()
{
    ProfileScope scope(9, "Deflate::FinishStream");
    if (finished)
        return true;
    if (!output || !IsInitialised() || directFailed)
        return false;
    // The collected bytes become the final block, which may be empty. The order matters: the
    // trailer uses the checksum that EmitDirectStored updates. A chunk must not end in a final
    // block, so it leaves the direct path and takes the general route below.
    if (direct && format != kFormatChunk) {
        finished = true;
        return EmitDirectStored(true) && bits.Flush() && WriteTrailer() && output->Flush();
    }
    if (direct && !LeaveDirectStored())
        return false;
    // Bytes buffered by Write since the last step have not passed through ProcessInput, so they
    // are counted here; the waiting ones already were.
    totalInput += uint64_t(buffered);
    waiting += buffered;
    buffered = 0;
    int32_t count = waiting;
    // No more input will come, so the tail held back for long matches is parsed to its end with no
    // lookahead.
    bool ok = ParseBlock(count, 0);
    waiting = 0;
    // A held match waits for the next position to offer a longer one. There is no next position
    // now, so it goes out as it is.
    if (ok && matchHeld) {
        int32_t consumed = 0;
        EmitHeldMatch(consumed);
    }
    finalBlock = true;

    if (ok && format == kFormatChunk) {
        // The data goes out as a non-final block first. The emptied block is then flushed again
        // below as an empty stored block, whose alignment lets further Deflate data follow on a
        // byte boundary.
        finalBlock = false;
        ok = FlushBlock();
        ResetBlock();
        storedOnly = true;
        writeEmptyStored = true;
    }
    // Set ahead of the last writes, so the destructor does not run the finish a second time when
    // one of them fails.
    finished = true;
    ok = ok && FlushBlock();
    // The last partial byte has to be out before the trailer, which starts on a byte boundary.
    ok = ok && bits.Flush();
    ok = ok && WriteTrailer();
    ok = ok && output->Flush();
    return ok;
}
