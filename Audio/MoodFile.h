// MoodFile: a mood description, the small text that turns a set of .zyl
// music chunks into endless, varying music. Each "chunk" block names its file
// and the chunks that may follow it; the player strings chunks together at
// random, the end of one ringing on under the start of the next:
//
//   start 0, 1
//   chunk { file "music/calm_a.zyl" mask 1, 2 }
//   chunk { file "music/calm_b.zyl" exclude 1 full }
//
// SoundSource parses every sound file that is neither RIFF nor .zyl as one and
// reads it like any other source, in 16-bit samples at the rate and channel
// count of the chunk playing. Masks cover chunks 0 to 63; later chunks never
// play. A chunk hands over at half its length ("full": at its end); the music
// ends at a chunk with no allowed successor, one whose file does not open, or
// a hand-over that delivers nothing. Chunk files open through the virtual
// file system. One thread at a time (the owning stream serialises calls).
#pragma once

#include "Audio/SampleFormat.h"
#include "Core/Containers/Array.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Crypto/Random128.h"
#include "Core/Text/String.h"

#include <cstdint>

class Stream;
class TokenStream;
class ZylFile;

struct MoodChunk {
    String file;
    uint64_t successorMask; // bit i: chunk i may follow
    bool full;              // plays to its end before the next one starts
};

class MoodFile : public RefCounted {
public:
    // Reads are served in pieces of at most this many frames.
    static constexpr int32_t kPieceFrames = 256;
    static constexpr uint64_t kAllChunks = ~uint64_t(0);

    MoodFile();
    ~MoodFile() override;

    // Reads the whole stream and parses it; `name` names the text in the
    // messages. After a successful parse with chunks the random generator is
    // seeded from the millisecond clock and the first chunk is chosen from
    // the start mask and opened.
    bool Parse(Stream* stream, const String& name);

    // Those of the chunk playing, or 44100 Hz and 2 channels when none plays.
    int32_t GetRate() const;
    int32_t GetChannels() const;

    // Up to `frames` frames of `channels` channels, 16-bit only (any other
    // format delivers nothing and fails). Fewer frames once the music ended.
    bool Read(void* buffer, int32_t frames, int32_t channels, int32_t& delivered, SampleFormat format);

    // Makes the current chunk the previous one and chooses, opens and starts
    // a chunk allowed both by `allowed` and by the current successor mask;
    // without one the music ends.
    void NextChunk(uint64_t allowed);

    const Array<MoodChunk>& GetChunks() const { return chunks; }
    uint64_t GetStartMask() const { return startMask; }
    // The index of the chunk playing, or -1.
    int32_t GetCurrentChunk() const { return currentIndex; }

private:
    bool ParseStatements(TokenStream& tokens, const String& name);
    bool ParseChunk(TokenStream& tokens, const String& name);
    bool ParseNumberList(TokenStream& tokens, const String& name, uint64_t& bits);
    void Reset();
    int32_t DrawIndex();
    bool OpenChunk(int32_t index);
    int32_t ReadPiece(int16_t* out, int32_t frames, int32_t channels);
    void MixPrevious(int16_t* out, int32_t frames, int32_t channels);

    // Chunk choice: the generator, the draw range and the buffered bits.
    Random128 random;
    int32_t rangeStart;
    int32_t rangeSize;
    uint64_t randomBits;
    uint64_t bitMask;
    int16_t bitsPerDraw;
    int32_t bitsLeft;
    // Chosen chunk indices waiting to play, first in first out.
    Array<int32_t> queue;
    int32_t queueRead;
    RefPtr<ZylFile> current;
    RefPtr<ZylFile> previous;
    Array<int16_t> mixBuffer;
    Array<MoodChunk> chunks;
    int64_t framesLeft; // before the current chunk hands over
    uint64_t successorMask;
    uint64_t startMask;
    int32_t currentIndex;
};
