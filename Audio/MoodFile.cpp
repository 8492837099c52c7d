/*
 * Plays endless, randomly ordered music from a text that lists audio chunks and which chunks may
 * follow which. Parse reads the text, seeds the generator and opens a first chunk; Read then
 * delivers 16-bit frames in pieces. At each hand-over NextChunk draws a permitted successor, and
 * the replaced chunk stays open as previous so its remainder is mixed under the new one. A null
 * current means there is no music left to read. Nothing here locks, so calls on one object must
 * not overlap.
 */
#include "Audio/MoodFile.h"

#include "Audio/ZylFile.h"
#include "Core/Diag/Log.h"
#include "Core/IO/File.h"
#include "Core/IO/MemoryStream.h"
#include "Core/IO/Stream.h"
#include "Core/Lex/TokenStream.h"
#include "Core/Time/Timer.h"
#include "Core/Vfs/Vfs.h"

#include <cmath>
#include <cstdint>

// The tokenizer dialect of short texts.
static constexpr int32_t kMoodTokenMode = 6;
// Chunk files open read-only, shared for reading, writing and deletion.
static constexpr int32_t kZylDeflateLevel = 10;
// Masks hold 64 chunks; no draw looks beyond them.
static constexpr int32_t kMaskChunks = 64;

MoodFile::MoodFile()
{
    Reset();
}

MoodFile::~MoodFile() = default;

void MoodFile::Reset()
{
    random.Seed(0, 0);
    rangeStart = 0;
    rangeSize = 0;
    randomBits = 0;
    bitMask = 0;
    bitsPerDraw = 0;
    bitsLeft = 0;
    queue.Clear();
    queueRead = 0;
    current = nullptr;
    previous = nullptr;
    chunks.Clear();
    framesLeft = 0;
    // With all bits set, the first draw is limited only by the start mask.
    successorMask = kAllChunks;
    startMask = kAllChunks;
    currentIndex = -1;
}

// ---------------------------------------------------------------------------
// Parsing

static void LogAt(const char* message, const Token& token, const String& name)
{
    Log::Printf(message, token.line, name.CStr());
}

// A number, then any number of "," number; numbers below 64 set their bit.
bool MoodFile::ParseNumberList(TokenStream& tokens, const String& name, uint64_t& bits)
{
    // Clears the target first, so a repeated list replaces the earlier one instead of adding to
    // it.
    bits = 0;
    for (;;) {
        Token number;
        if (tokens.GetToken(number) != kTokenInteger) {
            LogAt("expected number at line %d in file %s", number, name);
            return false;
        }
        // Larger numbers are accepted but have no effect: "0, 2, 70" gives 5, bits 0 and 2. The
        // test also keeps the shift below 64.
        if (number.value < uint64_t(kMaskChunks))
            bits |= uint64_t(1) << number.value;
        Token comma;
        // Only peeks, so the token after the list stays for the caller to read as its next item.
        if (tokens.PeekToken(comma) != kTokenComma)
            return true;
        tokens.SkipToken();
    }
}

// Reads the items between the braces in any order and adds the chunk only once the closing brace
// is reached. A chunk's number in masks is its place in the text, counted from 0.
bool MoodFile::ParseChunk(TokenStream& tokens, const String& name)
{
    Token brace;
    if (tokens.GetToken(brace) != kTokenOpenBrace) {
        LogAt("expected `{' at line %d in file %s", brace, name);
        return false;
    }
    MoodChunk chunk = { String(), kAllChunks, false };
    for (;;) {
        Token item;
        if (tokens.GetToken(item) == kTokenCloseBrace)
            break;
        // Lets a word that the tokenizer classes as a keyword be compared by its text like any
        // other name.
        item.KeywordToIdentifier();
        bool word = item.kind == kTokenIdentifier;
        uint64_t bits = 0;
        if (word && item.TextEquals("file")) {
            Token path;
            if (tokens.GetToken(path) != kTokenString) {
                LogAt("expected string at line %d in file %s", path, name);
                return false;
            }
            chunk.file = String::StringFromChars(path.text, path.textLength);
        } else if (word && item.TextEquals("mask")) {
            if (!ParseNumberList(tokens, name, bits))
                return false;
            chunk.successorMask = bits;
        } else if (word && item.TextEquals("exclude")) {
            if (!ParseNumberList(tokens, name, bits))
                return false;
            // Removes from the mask built so far, so order counts: "mask 0, 1, 2 exclude 1" leaves
            // 5, while the reverse order leaves 7 because mask overwrites.
            chunk.successorMask &= ~bits;
        } else if (word && item.TextEquals("full")) {
            chunk.full = true;
        } else {
            // The end of the text also lands here, so a missing closing brace fails instead of
            // looping.
            LogAt("unexpected token at line %d in file %s", item, name);
            return false;
        }
    }
    chunks.Add(chunk);
    return true;
}

bool MoodFile::ParseStatements(TokenStream& tokens, const String& name)
{
    for (;;) {
        Token token;
        if (tokens.GetToken(token) == kTokenEnd)
            return true;
        token.KeywordToIdentifier();
        if (token.kind != kTokenIdentifier) {
            LogAt("expected identitifier at line %d in file %s", token, name);
            return false;
        }
        if (token.TextEquals("chunk")) {
            if (!ParseChunk(tokens, name))
                return false;
        } else if (token.TextEquals("start")) {
            if (!ParseNumberList(tokens, name, startMask))
                return false;
        } else {
            LogAt("unexpected token at line %d in file %s", token, name);
            return false;
        }
    }
}

// The engine's generator seeded from one 64-bit value: the value, then eight
// steps to spread it over both words.
static void SeedFromValue(Random128& random, uint64_t value)
{
    // A value and its complement cannot both be zero, so the generator does not start from two
    // zero words.
    random.Seed(value, ~value);
    for (int32_t round = 0; round < 8; ++round)
        random.Next();
}

// Replaces whatever was loaded before, even when it fails. It returns true for a text without
// chunks and also when the first chunk's file cannot be opened; in both cases Read delivers no
// frames.
bool MoodFile::Parse(Stream* stream, const String& name)
{
    Reset();
    if (stream == nullptr)
        return false;
    Array<uint8_t> text;
    if (!stream->ReadAll(text, 1, INT32_MAX))
        return false;
    RefPtr<MemoryStream> memory(new MemoryStream(text.Data(), text.Count()));
    TokenStream tokens(kMoodTokenMode);
    if (!tokens.SetSource(memory.Get(), name) || !ParseStatements(tokens, name)) {
        // Drops the chunks read before the error, so a broken text does not leave half a list.
        chunks.Clear();
        return false;
    }
    if (chunks.Count() == 0)
        return true;
    SeedFromValue(random, GetMilliseconds());
    rangeStart = 0;
    // Chunks past the 64th are kept in the list but have no mask bit and are not drawn.
    rangeSize = chunks.Count() < kMaskChunks ? chunks.Count() : kMaskChunks;
    bitsPerDraw = 0;
    // Finds the smallest bit count that covers the range: 5 chunks need 3 bits and a mask of 7, 64
    // chunks need 6, and a single chunk needs 0.
    while ((1 << bitsPerDraw) < rangeSize)
        ++bitsPerDraw;
    bitMask = (uint64_t(1) << bitsPerDraw) - 1;
    bitsLeft = 0;
    NextChunk(startMask);
    return true;
}

// ---------------------------------------------------------------------------
// Choosing chunks

int32_t MoodFile::GetRate() const
{
    // Follows the open chunk, so the answer can change at a hand-over; the fixed value serves when
    // none is open.
    return current ? int32_t(current->GetHeader().sampleRate) : 44100;
}

int32_t MoodFile::GetChannels() const
{
    return current ? int32_t(current->GetHeader().channels) : 2;
}

// Draws take just enough bits for the range from a buffered generator output;
// values beyond the range are drawn again.
int32_t MoodFile::DrawIndex()
{
    for (;;) {
        // Leftover bits too few for a draw are discarded: at 6 bits one output serves ten draws
        // and 4 bits are lost. With 0 bits per draw the generator is not used and the value is 0.
        if (bitsLeft < bitsPerDraw) {
            randomBits = random.Next();
            bitsLeft = 64;
        }
        int32_t value = int32_t(randomBits & bitMask);
        randomBits = bitsPerDraw < 64 ? randomBits >> bitsPerDraw : 0;
        bitsLeft -= bitsPerDraw;
        // Redrawing keeps the chances equal: for 5 chunks the values 5 to 7 are rejected, where a
        // remainder would favour the low numbers.
        if (value < rangeSize)
            return rangeStart + value;
    }
}

// Sets current, currentIndex and framesLeft only after the file has opened. On failure they keep
// the values NextChunk left, so current stays null.
bool MoodFile::OpenChunk(int32_t index)
{
    const MoodChunk& chunk = chunks[index];
    RefPtr<VfsFile> file(new VfsFile());
    if (!file->Open(chunk.file, kFileRead, kShareAll))
        return false;
    RefPtr<ZylFile> zyl(new ZylFile(kZylDeflateLevel));
    if (!zyl->OpenRead(RefPtr<Stream>(file.Get())))
        return false;
    double frames = std::floor(double(zyl->GetDuration()) * double(zyl->GetHeader().sampleRate));
    // Caps the count before the conversion, since a double beyond the int64 range cannot be
    // converted.
    framesLeft = frames < double(INT64_MAX / 2) ? int64_t(frames) : INT64_MAX / 2;
    // An ordinary chunk hands over halfway: one of 441000 frames does so after 220500, and its
    // second half sounds under the successor. A full chunk hands over at its end.
    if (!chunk.full)
        framesLeft /= 2;
    current = zyl;
    currentIndex = index;
    return true;
}

void MoodFile::NextChunk(uint64_t allowed)
{
    // Whatever was still ringing as previous is let go here, so at most two chunks sound together.
    previous = current;
    current = nullptr;
    currentIndex = -1;
    // Shifting a 64-bit value by 64 is undefined, so the full range gets its own case. Five chunks
    // give 31.
    uint64_t inRange = rangeSize >= kMaskChunks ? kAllChunks : (uint64_t(1) << rangeSize) - 1;
    uint64_t candidates = allowed & successorMask & inRange;
    // A nonzero value is what lets the redraw loop below end, as every candidate lies inside the
    // range DrawIndex covers. With no candidate nothing is queued, and an empty queue leaves
    // current null.
    if (candidates != 0) {
        int32_t index = DrawIndex();
        while ((candidates >> index & 1) == 0)
            index = DrawIndex();
        // Restarts the queue once all of it has been read, so it does not grow with every
        // hand-over.
        if (queueRead == queue.Count()) {
            queue.Clear();
            queueRead = 0;
        }
        queue.Add(index);
    }
    if (queueRead == queue.Count())
        return;
    int32_t index = queue[queueRead++];
    // Kept for the next hand-over: the chunk chosen now decides what may follow it.
    successorMask = chunks[index].successorMask;
    OpenChunk(index);
}

// ---------------------------------------------------------------------------
// Reading

// Adds the previous chunk's next frames under frames just read from the
// current one; a previous chunk that delivers nothing is dropped.
void MoodFile::MixPrevious(int16_t* out, int32_t frames, int32_t channels)
{
    if (!previous || frames <= 0)
        return;
    // Read replaces the buffer's contents, so it needs only the right size and no clearing.
    mixBuffer.Resize(frames * channels);
    int32_t got = 0;
    if (!previous->Read(mixBuffer.Data(), frames, channels, got, SampleFormatS16) || got == 0) {
        previous = nullptr;
        return;
    }
    for (int32_t i = 0; i < got * channels; ++i) {
        // Sums in 32 bits and saturates: 30000 + 10000 becomes 32767 instead of wrapping to a
        // negative sample.
        int32_t sum = int32_t(out[i]) + mixBuffer[i];
        out[i] = int16_t(sum < -32768 ? -32768 : (sum > 32767 ? 32767 : sum));
    }
}

// One piece: the current chunk until its hand-over point, then the chunks
// that follow, each run with the previous chunk mixed under it, so that a
// chunk rings on until the hand-over that replaces it. A chunk whose file
// ends early hands over too; a hand-over that delivers nothing ends the
// music, so chunks without frames cannot spin here.
int32_t MoodFile::ReadPiece(int16_t* out, int32_t frames, int32_t channels)
{
    int32_t done = 0;
    bool handedOver = false;
    while (done < frames && current) {
        int32_t wanted = frames - done;
        int32_t got = 0;
        int16_t* run = out + int64_t(done) * channels;
        // A failed read counts as no frames and so leads to a hand-over like a file that has
        // ended.
        if (!current->Read(run, wanted, channels, got, SampleFormatS16))
            got = 0;
        done += got;
        // May drop below zero, because a run is not cut at the hand-over point. With 100 frames
        // left and 1000 read it reaches -900, and the successor starts with the next piece.
        framesLeft -= got;
        // Must come before NextChunk, which replaces the previous chunk that belongs under this
        // run.
        MixPrevious(run, got, channels);
        // The piece is full and the hand-over point is not reached, so the chunk stays current for
        // the next call.
        if (framesLeft > 0 && got == wanted)
            break;
        if (handedOver && got == 0) {
            current = nullptr;
            previous = nullptr;
            currentIndex = -1;
            break;
        }
        // Passes no limit of its own; the last chosen chunk's successorMask alone restricts the
        // draw.
        NextChunk(kAllChunks);
        handedOver = true;
    }
    return done;
}

// Returns false only for arguments it cannot serve. The end of the music is a true result with
// delivered below frames.
bool MoodFile::Read(void* buffer, int32_t frames, int32_t channels, int32_t& delivered, SampleFormat format)
{
    delivered = 0;
    if (format != SampleFormatS16 || frames < 0 || channels < 1 || (buffer == nullptr && frames > 0))
        return false;
    int16_t* out = static_cast<int16_t*>(buffer);
    while (delivered < frames) {
        // Small pieces bound the size of mixBuffer and how far a chunk can run past its hand-over
        // point.
        int32_t piece = frames - delivered < kPieceFrames ? frames - delivered : kPieceFrames;
        // The 64-bit product keeps the sample offset from overflowing for long requests with many
        // channels.
        int32_t got = ReadPiece(out + int64_t(delivered) * channels, piece, channels);
        delivered += got;
        if (got < piece)
            break;
    }
    return true;
}
