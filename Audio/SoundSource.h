// SoundSource: the one reader of sound files, held by every AudioStream.
//
// It looks at the first bytes of a stream and reads it as RIFF/WAVE (8, 16 and
// 24-bit PCM, 32-bit float and IMA ADPCM data, with "slnt" silence chunks), as
// a .zyl file through ZylFile, or, when it starts with neither "RIFF" nor
// "zyl", as a mood description (MoodFile). Reads deliver interleaved frames in
// the sample format and channel count the caller asks for. The same record
// writes a RIFF/WAVE file: OpenWrite puts down the 44-byte header, WriteSource
// appends frames and CloseSource rewrites the header with the final size.
//
// Facts that matter:
// - The source stream is not owned unless the owning open was used; a mood
//   source forgets it after parsing (the mood opens its own files), so it
//   cannot be rewound.
// - Failures are results that the callers report; only the mood parser logs
//   (its messages name the text "*mood*").
// - Sample rates fit signed 32 bits and channel counts are 1 to 255 for every
//   source, so converters and streams downstream size their buffers safely.
// - Not thread safe: the owning AudioStream serialises every call.
#pragma once

#include "Audio/ImaAdpcm.h"
#include "Audio/SampleFormat.h"
#include "Core/Containers/Array.h"
#include "Core/Containers/RefCounted.h"

#include <cstdint>

class Stream;
class ZylFile;
class MoodFile;

// The "fmt " chunk fields the reader keeps, in file order.
struct WaveFormat {
    uint16_t formatTag; // 1 PCM, 3 IEEE float, 17 IMA ADPCM (extensible files store their sub-format here)
    uint16_t channels;
    uint32_t sampleRate;
    uint32_t averageBytesPerSecond;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint16_t extraSize;
};

// WAVE format tags the reader knows.
enum WaveFormatTag : uint16_t {
    kWaveFormatPcm = 1,
    kWaveFormatFloat = 3,
    kWaveFormatImaAdpcm = 17,
    kWaveFormatExtensible = 0xFFFE,
};

// What an open source reads. A mood description strings music chunks
// together without end, so it is the one kind whose reads may never run out.
enum SoundSourceKind : int32_t {
    SoundSourceNone = 0,
    SoundSourceWave = 1,
    SoundSourceZyl = 2,
    SoundSourceMood = 3,
};

class SoundSource {
public:
    // Size of the header the write mode puts down.
    static constexpr int32_t kWavHeaderSize = 44;
    // Largest data size a RIFF/WAVE file can describe: its RIFF size field
    // (36 + data bytes) is 32 bits.
    static constexpr int64_t kMaxWavDataBytes = int64_t(0xFFFFFFFFu) - 36;

    SoundSource();
    ~SoundSource();
    SoundSource(const SoundSource&) = delete;
    SoundSource& operator=(const SoundSource&) = delete;

    // Closes what was open (false when that fails), leaves write mode, keeps
    // the stream and recognises the file (OpenFile). The owning form keeps a
    // reference to the stream until the next close.
    bool OpenSource(Stream* source);
    bool OpenSource(const RefPtr<Stream>& source);
    // Recognises and opens the kept stream from its current position.
    bool OpenFile();

    // Delivers up to `frames` interleaved frames of `channels` channels in
    // `format`. False when nothing is open for reading, for bad arguments and
    // on a read or chunk error; at the end of the sound true with fewer
    // frames. `delivered` counts the frames stored, also on failure.
    bool ReadSource(void* buffer, int32_t frames, int32_t channels, int32_t& delivered, SampleFormat format);
    // Back to the state after opening: ZylFile::Rewind for .zyl, otherwise
    // the stream is rewound and opened again. False in write mode and
    // without a stream (mood sources).
    bool RewindSource();
    // In write mode rewinds the stream, rewrites the header and flushes
    // (false when any of these fails); then drops everything that was open.
    bool CloseSource();

    // Write mode for a RIFF/WAVE file of the given signed format (1 to 4 bytes
    // per value; 4 is float), rate and 1 to 255 channels; kind is 1 (PCM) or
    // 3 (float). Closes first and writes the header with 0 frames.
    bool OpenWrite(Stream* destination, SampleFormat format, int32_t rate, int32_t channels, int32_t kind);
    // Writes the 44-byte header at the stream's current position.
    bool WriteWav();
    // Appends frames given in `format` with `channels` channels, converting
    // them to the file's format; `written` counts the frames stored. Fails,
    // writing nothing, when the data would outgrow kMaxWavDataBytes.
    bool WriteSource(const void* buffer, int32_t frames, int32_t channels, int32_t& written, SampleFormat format);

    bool IsOpen() const;
    // The kind of the source open for reading; None in write mode and when
    // nothing is open.
    SoundSourceKind GetKind() const;
    bool IsWriteMode() const { return writeMode; }
    int32_t GetRate() const { return int32_t(waveFormat.sampleRate); }
    int32_t GetChannels() const { return waveFormat.channels; }
    // Seconds; known for .zyl sources only, 0 otherwise.
    float GetDuration() const;
    int64_t GetFramesWritten() const { return framesWritten; }
    const WaveFormat& GetWaveFormat() const { return waveFormat; }
    SampleFormat GetDataFormat() const { return dataFormat; }

private:
    bool OpenRiff(const uint8_t* riffHeader);
    bool OpenZyl();
    bool OpenMood();
    bool ReadFormatChunk(uint32_t size);
    bool SetUpDataFormat();
    bool ReadNextChunk();
    bool SkipChunkBytes(int64_t size);
    bool SkipPadByte();
    bool ConsumeRiffBytes(int64_t count);
    bool ReadPcm(uint8_t*& out, int32_t& wanted, int32_t channels, SampleFormat format, int32_t& delivered);
    bool DecodeAdpcmBlock();
    void DeliverAdpcm(uint8_t*& out, int32_t& wanted, int32_t channels, SampleFormat format, int32_t& delivered);
    bool WritePieces(const uint8_t* in, int32_t frames, int32_t channels, SampleFormat format, int32_t& written);
    void ClearState();

    Stream* stream;
    RefPtr<Stream> ownedStream;
    WaveFormat waveFormat;
    // RIFF/WAVE reading state.
    int64_t silencePending;
    int64_t riffBytesLeft;
    int64_t dataBytesLeft;
    bool dataPadPending; // an odd "data" chunk is followed by a pad byte when more RIFF bytes follow
    Array<ImaAdpcmChannel> adpcmStates;
    // The undecoded ADPCM block, or the fixed scratch that PCM passes through
    // on its way to the caller's format.
    Array<uint8_t> blockBuffer;
    Array<int16_t> decodedBlock;
    int32_t decodedUsed;
    int32_t decodedFrames;
    // At most one of these is used.
    RefPtr<ZylFile> zylFile;
    RefPtr<MoodFile> moodFile;
    SampleFormat dataFormat;
    int64_t framesWritten;
    bool writeMode;
};
