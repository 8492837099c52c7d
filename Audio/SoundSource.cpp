/*
 * Turns a byte stream into interleaved frames in the caller's sample format and channel count, and
 * handles the closing half of a written WAVE file. OpenFile picks a reader from the first 12
 * bytes; .zyl and mood sources then pass whole reads on to their own objects, while RIFF data runs
 * through the state kept here. For RIFF, the open stops after the "fmt " chunk and ReadSource
 * works as a loop over pending silence, decoded frames, data bytes and the next chunk header. That
 * state outlives a call, so successive reads continue where the last one stopped. ClearState
 * resets it and has to run between two opens.
 */
#include "Audio/SoundSource.h"

#include "Audio/MoodFile.h"
#include "Audio/ZylFile.h"
#include "Core/Base/ByteOrder.h"
#include "Core/IO/Stream.h"

#include <cstring>

// PCM and float data on its way to another format or channel count passes
// through a scratch buffer of this size, whatever the file's block align says.
static constexpr int32_t kScratchBytes = 8192;
// Data read straight into the caller's buffer goes in reads of at most this
// many bytes, so that the byte count of one read stays well inside 32 bits.
static constexpr int32_t kDirectReadBytes = 1 << 20;
// Channel counts and rates beyond these would make the converters and streams
// downstream allocate without bound.
static constexpr uint32_t kMaxChannels = 255;
// The largest signed 32-bit value, so GetRate can cast the unsigned rate without it turning
// negative.
static constexpr uint32_t kMaxSampleRate = 0x7FFFFFFF;
static constexpr int32_t kZylDeflateLevel = 10;

// The sub-format GUIDs of extensible files: PCM or IEEE float in the first
// byte, then this fixed tail.
static const uint8_t kSubFormatTail[15] = { 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                            0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };

static bool IsFourCc(const uint8_t* p, const char* id)
{
    return std::memcmp(p, id, 4) == 0;
}

static int64_t Min64(int64_t a, int64_t b)
{
    return a < b ? a : b;
}

// ClearState leaves the stream pointer and the write flag alone, so both are set here before any
// method tests them.
SoundSource::SoundSource() : stream(nullptr), writeMode(false)
{
    ClearState();
}

SoundSource::~SoundSource()
{
    CloseSource();
}

// Resets the per-file format and progress but keeps the streams, writeMode and the .zyl and mood
// objects. RewindSource relies on this: it clears and then opens the same stream again.
void SoundSource::ClearState()
{
    std::memset(&waveFormat, 0, sizeof waveFormat);
    silencePending = 0;
    riffBytesLeft = 0;
    dataBytesLeft = 0;
    dataPadPending = false;
    adpcmStates.Clear();
    blockBuffer.Clear();
    decodedBlock.Clear();
    decodedUsed = 0;
    decodedFrames = 0;
    dataFormat = SampleFormatImaAdpcm;
    framesWritten = 0;
}

bool SoundSource::IsOpen() const
{
    if (writeMode)
        return false;
    // Tested before the stream, because OpenMood drops the stream and a mood source would
    // otherwise count as closed.
    if (moodFile)
        return true;
    if (stream == nullptr)
        return false;
    return waveFormat.formatTag != 0 || (zylFile && zylFile->IsReading());
}

SoundSourceKind SoundSource::GetKind() const
{
    if (!IsOpen())
        return SoundSourceNone;
    if (moodFile)
        return SoundSourceMood;
    if (zylFile && zylFile->IsReading())
        return SoundSourceZyl;
    return SoundSourceWave;
}

float SoundSource::GetDuration() const
{
    if (writeMode || !zylFile || !zylFile->IsReading())
        return 0.0f;
    return zylFile->GetDuration();
}

bool SoundSource::OpenSource(Stream* source)
{
    // Closing comes first because it may still have to finish a written file on the old stream,
    // and it resets both stream pointers. When it fails, the new stream is not taken.
    if (!CloseSource())
        return false;
    writeMode = false;
    stream = source;
    return OpenFile();
}

bool SoundSource::OpenSource(const RefPtr<Stream>& source)
{
    if (!CloseSource())
        return false;
    writeMode = false;
    // The reference keeps the stream alive; the plain pointer beside it is what the readers use,
    // so they need not know which form of open was called.
    ownedStream = source;
    stream = source.Get();
    return OpenFile();
}

bool SoundSource::OpenFile()
{
    if (stream == nullptr)
        return false;
    // The bytes read here are handed to OpenRiff, which carries on behind them. The other two
    // readers rewind and parse from the start. A source shorter than 12 bytes fails whatever its
    // kind.
    uint8_t header[12];
    if (!stream->ReadExact(header, 12))
        return false;
    if (IsFourCc(header, "RIFF"))
        return OpenRiff(header);
    if (header[0] == 'z' && header[1] == 'y' && header[2] == 'l')
        return OpenZyl();
    return OpenMood();
}

bool SoundSource::OpenZyl()
{
    if (!zylFile)
        zylFile = new ZylFile(kZylDeflateLevel);
    if (!stream->Rewind() || !zylFile->OpenRead(stream))
        return false;
    const ZylHeader& header = zylFile->GetHeader();
    // Checked before the values are copied, since the channel count is narrowed to 16 bits below
    // and the rate is later returned as signed.
    if (header.sampleRate > kMaxSampleRate || header.channels > kMaxChannels) {
        zylFile->Close();
        return false;
    }
    // formatTag stays 0 for .zyl, so IsOpen and GetKind go by the ZylFile's reading state instead.
    waveFormat.sampleRate = header.sampleRate;
    waveFormat.channels = header.channels;
    return true;
}

// Anything that is neither RIFF nor .zyl is read as a mood description. The
// mood opens its chunk files itself, so the stream is not needed afterwards.
bool SoundSource::OpenMood()
{
    if (!moodFile)
        moodFile = new MoodFile();
    bool ok = stream->Rewind() && moodFile->Parse(stream, String::StringFromCStr("*mood*"));
    if (ok) {
        waveFormat.sampleRate = uint32_t(moodFile->GetRate());
        waveFormat.channels = uint16_t(moodFile->GetChannels());
    } else {
        // A mood object that is not null counts as open, so a failed parse has to drop it.
        moodFile = nullptr;
    }
    stream = nullptr;
    ownedStream = nullptr;
    return ok;
}

// riffBytesLeft is the part of the RIFF body not yet accounted for. Callers charge it before they
// touch the stream, so a chunk that claims more than the RIFF size allows fails without being
// read. A refused count leaves the budget unchanged. The 64-bit count keeps chunk sizes up to
// 0xFFFFFFFF positive.
bool SoundSource::ConsumeRiffBytes(int64_t count)
{
    if (count > riffBytesLeft)
        return false;
    riffBytesLeft -= count;
    return true;
}

// Chunks of odd size are followed by a pad byte, but only where more RIFF
// bytes follow: files that end in an odd chunk (ours among them) carry none.
bool SoundSource::SkipPadByte()
{
    if (riffBytesLeft <= 0)
        return true;
    riffBytesLeft -= 1;
    return stream->Skip(1);
}

bool SoundSource::SkipChunkBytes(int64_t size)
{
    if (!ConsumeRiffBytes(size) || !stream->Skip(size))
        return false;
    // A chunk of size 5 takes 5 bytes and then one pad byte, so the next chunk header starts at an
    // even distance.
    return (size & 1) == 0 || SkipPadByte();
}

// Reads the RIFF/WAVE header and the chunks up to and including "fmt ";
// "data" and "slnt" chunks are found later, as the reads need them.
bool SoundSource::OpenRiff(const uint8_t* riffHeader)
{
    if (!IsFourCc(riffHeader + 8, "WAVE"))
        return false;
    uint32_t riffSize = LoadU32(riffHeader + 4);
    if (riffSize <= 4)
        return false;
    // The size field counts "WAVE", which is already read. Example: with a 16-byte "fmt " chunk
    // and 8 data bytes the field is 44, so 40 remain; the format chunk takes 24, the data header 8
    // and the data the last 8, which leaves 0 and ends the sound.
    riffBytesLeft = int64_t(riffSize) - 4;
    for (;;) {
        uint8_t chunk[8];
        if (!ConsumeRiffBytes(8) || !stream->ReadExact(chunk, 8))
            return false;
        uint32_t size = LoadU32(chunk + 4);
        if (IsFourCc(chunk, "fmt "))
            return ReadFormatChunk(size) && SetUpDataFormat();
        // Chunks ahead of "fmt " are dropped whatever they hold. Running out of RIFF bytes before
        // a format is found is a failure.
        if (!SkipChunkBytes(size) || riffBytesLeft <= 0)
            return false;
    }
}

bool SoundSource::ReadFormatChunk(uint32_t size)
{
    if (size < 16)
        return false;
    // The extra-size field exists from 18 bytes on. A 16-byte chunk counts as having no extra
    // data, and with size 17 the odd byte is skipped as chunkLeft below.
    int32_t headBytes = size >= 18 ? 18 : 16;
    uint8_t head[18] = {};
    if (!ConsumeRiffBytes(headBytes) || !stream->ReadExact(head, headBytes))
        return false;
    waveFormat.formatTag = LoadU16(head);
    waveFormat.channels = LoadU16(head + 2);
    waveFormat.sampleRate = LoadU32(head + 4);
    waveFormat.averageBytesPerSecond = LoadU32(head + 8);
    waveFormat.blockAlign = LoadU16(head + 12);
    waveFormat.bitsPerSample = LoadU16(head + 14);
    waveFormat.extraSize = headBytes == 18 ? LoadU16(head + 16) : 0;
    // A zero channel count would also make the frame size zero, and ReadPcm divides by it.
    if (waveFormat.sampleRate == 0 || waveFormat.channels == 0 || waveFormat.bitsPerSample == 0)
        return false;
    if (waveFormat.sampleRate > kMaxSampleRate || waveFormat.channels > kMaxChannels)
        return false;

    int64_t extraLeft = waveFormat.extraSize;
    if (waveFormat.formatTag == kWaveFormatExtensible) {
        // Valid bits (2), channel mask (4), then the sub-format GUID.
        uint8_t extension[22];
        if (extraLeft < 22 || !ConsumeRiffBytes(22) || !stream->ReadExact(extension, 22))
            return false;
        const uint8_t* guid = extension + 6;
        // The first GUID byte replaces the extensible tag, so SetUpDataFormat sees a plain PCM or
        // float file.
        if ((guid[0] != kWaveFormatPcm && guid[0] != kWaveFormatFloat) ||
            std::memcmp(guid + 1, kSubFormatTail, 15) != 0)
            return false;
        waveFormat.formatTag = guid[0];
        extraLeft -= 22;
    }
    // Measured with the full extraSize, not with what is left of it. An extensible chunk of size
    // 40 has 18 head bytes and 22 extra, giving 0 here; a negative result means the extra data
    // would reach past the chunk.
    int64_t chunkLeft = int64_t(size) - headBytes - waveFormat.extraSize;
    if (chunkLeft < 0)
        return false;
    if (!ConsumeRiffBytes(extraLeft + chunkLeft) || !stream->Skip(extraLeft + chunkLeft))
        return false;
    return (size & 1) == 0 || SkipPadByte();
}

// Picks the data format by tag and width and sizes the buffers the reads use.
bool SoundSource::SetUpDataFormat()
{
    int32_t channels = waveFormat.channels;
    switch (waveFormat.formatTag) {
    case kWaveFormatPcm:
        if (waveFormat.bitsPerSample == 8)
            dataFormat = SampleFormatU8;
        else if (waveFormat.bitsPerSample == 16)
            dataFormat = SampleFormatS16;
        else if (waveFormat.bitsPerSample == 24)
            dataFormat = SampleFormatS24;
        else
            return false;
        break;
    case kWaveFormatFloat:
        if (waveFormat.bitsPerSample != 32)
            return false;
        dataFormat = SampleFormatFloat;
        break;
    case kWaveFormatImaAdpcm: {
        int32_t align = waveFormat.blockAlign;
        // Each channel needs a 4-byte block header, and the rest must be whole 4-byte groups. For
        // stereo, 1024 passes because 1024 - 8 = 1016 divides by 4, while 10 leaves 2 and is
        // refused.
        if (waveFormat.bitsPerSample != 4 || align < 4 * channels || (align - 4 * channels) % 4 != 0)
            return false;
        dataFormat = SampleFormatImaAdpcm;
        adpcmStates.Resize(channels);
        blockBuffer.Resize(align);
        decodedBlock.Resize(ImaAdpcmBlockFrames(align, channels) * channels);
        return true;
    }
    default:
        return false;
    }
    blockBuffer.Resize(kScratchBytes);
    return true;
}

bool SoundSource::ReadNextChunk()
{
    uint8_t chunk[8];
    if (!ConsumeRiffBytes(8) || !stream->ReadExact(chunk, 8))
        return false;
    uint32_t size = LoadU32(chunk + 4);
    if (IsFourCc(chunk, "data")) {
        // The RIFF budget is charged for the header alone here; the data bytes are charged piece
        // by piece as ReadPcm or DecodeAdpcmBlock reads them.
        dataBytesLeft += size;
        dataPadPending = (size & 1) != 0;
        return true;
    }
    if (IsFourCc(chunk, "slnt")) {
        uint32_t silentFrames;
        if (size < 4 || !ConsumeRiffBytes(4) || !stream->ReadU32(silentFrames))
            return false;
        // The count is in frames, not bytes. ReadSource plays it out before it looks at any
        // further chunk.
        silencePending += silentFrames;
        if (!ConsumeRiffBytes(size - 4) || !stream->Skip(size - 4))
            return false;
        return (size & 1) == 0 || SkipPadByte();
    }
    return SkipChunkBytes(size);
}

// Reads the next run of PCM or float frames, straight into the caller's
// buffer when it wants the file's own 16-bit frames, else through the scratch
// buffer and the sample converter.
bool SoundSource::ReadPcm(uint8_t*& out, int32_t& wanted, int32_t channels, SampleFormat format, int32_t& delivered)
{
    int32_t fileChannels = waveFormat.channels;
    int32_t fileBytes = SampleFormatBytes(dataFormat);
    int64_t frameBytes = int64_t(fileChannels) * fileBytes;
    if (dataBytesLeft < frameBytes) {
        // A partial frame at the end of the chunk holds no sample to deliver.
        int64_t rest = dataBytesLeft;
        dataBytesLeft = 0;
        return ConsumeRiffBytes(rest) && stream->Skip(rest);
    }
    bool direct = dataFormat == SampleFormatS16 && format == SampleFormatS16 && channels == fileChannels;
    int64_t limit = direct ? kDirectReadBytes : kScratchBytes;
    // At least one frame results: the data holds a whole frame, and the largest frame, 255
    // channels of 4 bytes, is 1020 bytes and fits the scratch. Stereo 24-bit has 6-byte frames, so
    // one pass takes up to 8192 / 6 = 1365 of them.
    int32_t frames = int32_t(Min64(wanted, Min64(dataBytesLeft, limit) / frameBytes));
    int32_t bytes = int32_t(frames * frameBytes);
    if (!ConsumeRiffBytes(bytes))
        return false;
    dataBytesLeft -= bytes;
    if (direct) {
        if (!stream->ReadExact(out, bytes))
            return false;
    } else {
        uint8_t* scratch = blockBuffer.Data();
        if (!stream->ReadExact(scratch, bytes))
            return false;
        SampleFormat fileFormat = dataFormat;
        if (dataFormat == SampleFormatU8) {
            // WAVE stores 8-bit samples unsigned around 0x80. Flipping the top bit makes them
            // signed: 0x80 becomes 0, 0xFF becomes 127 and 0x00 becomes -128.
            for (int32_t i = 0; i < bytes; ++i)
                scratch[i] ^= 0x80;
            fileFormat = SampleFormatS8;
        }
        ConvertSamples(fileFormat, fileChannels, format, channels, scratch, out, frames);
    }
    // Advances by the caller's frame size, which can differ from the file's.
    out += int64_t(frames) * channels * SampleFormatBytes(format);
    wanted -= frames;
    delivered += frames;
    return true;
}

bool SoundSource::DecodeAdpcmBlock()
{
    // The last block of a chunk may be shorter than blockAlign, so the decoder is given the real
    // byte count.
    int32_t bytes = int32_t(Min64(waveFormat.blockAlign, dataBytesLeft));
    if (!ConsumeRiffBytes(bytes) || !stream->ReadExact(blockBuffer.Data(), bytes))
        return false;
    dataBytesLeft -= bytes;
    decodedFrames = DecodeImaAdpcmBlock(blockBuffer.Data(), bytes, waveFormat.channels, adpcmStates.Data(),
                                        decodedBlock.Data());
    decodedUsed = 0;
    return true;
}

// Hands out what is left of the decoded block. With 500 frames decoded and 300 wanted, decodedUsed
// stops at 300 and the next ReadSource starts with the other 200.
void SoundSource::DeliverAdpcm(uint8_t*& out, int32_t& wanted, int32_t channels, SampleFormat format,
                               int32_t& delivered)
{
    int32_t fileChannels = waveFormat.channels;
    int32_t frames = decodedFrames - decodedUsed;
    if (frames > wanted)
        frames = wanted;
    const int16_t* samples = decodedBlock.Data() + int64_t(decodedUsed) * fileChannels;
    ConvertSamples(SampleFormatS16, fileChannels, format, channels, samples, out, frames);
    decodedUsed += frames;
    out += int64_t(frames) * channels * SampleFormatBytes(format);
    wanted -= frames;
    delivered += frames;
}

bool SoundSource::ReadSource(void* buffer, int32_t frames, int32_t channels, int32_t& delivered, SampleFormat format)
{
    delivered = 0;
    if (!IsOpen() || frames < 0 || channels <= 0 || SampleFormatBytes(format) == 0 || (buffer == nullptr && frames > 0))
        return false;
    if (moodFile)
        return moodFile->Read(buffer, frames, channels, delivered, format);
    if (zylFile && zylFile->IsReading())
        return zylFile->Read(buffer, frames, channels, delivered, format);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    int32_t wanted = frames;
    // The order of the tests is the order of the sound: silence already announced, frames already
    // decoded, the rest of the data chunk, its pad byte, then a new chunk. A new block may be
    // decoded only when the previous one is used up, as it overwrites the buffer.
    while (wanted > 0) {
        if (silencePending > 0) {
            int32_t silent = int32_t(Min64(silencePending, wanted));
            size_t bytes = size_t(silent) * size_t(channels) * size_t(SampleFormatBytes(format));
            std::memset(out, 0, bytes);
            out += bytes;
            silencePending -= silent;
            wanted -= silent;
            delivered += silent;
            continue;
        }
        if (dataFormat == SampleFormatImaAdpcm && decodedUsed < decodedFrames) {
            DeliverAdpcm(out, wanted, channels, format, delivered);
            continue;
        }
        if (dataBytesLeft > 0) {
            bool ok = dataFormat == SampleFormatImaAdpcm ? DecodeAdpcmBlock()
                                                         : ReadPcm(out, wanted, channels, format, delivered);
            if (!ok)
                return false;
            continue;
        }
        if (dataPadPending) {
            // Cleared before the skip so that it happens once per chunk. Without the skip the next
            // chunk header would be read one byte early.
            dataPadPending = false;
            if (!SkipPadByte())
                return false;
            continue;
        }
        // The regular end of the sound: the result is true and delivered is below frames.
        if (riffBytesLeft <= 0)
            break;
        if (!ReadNextChunk())
            return false;
    }
    return true;
}

bool SoundSource::RewindSource()
{
    if (writeMode || stream == nullptr)
        return false;
    if (zylFile && zylFile->IsReading())
        return zylFile->Rewind();
    if (!stream->Rewind())
        return false;
    // Needed before opening again: OpenRiff does not reset the pending silence, data bytes or
    // decoded frames, and ReadNextChunk adds to the first two, so leftovers would play into the
    // restarted sound.
    ClearState();
    return OpenFile();
}

bool SoundSource::CloseSource()
{
    bool ok = true;
    // Has to run before ClearState, which wipes the format and the frame count. A failure here
    // changes the result but not the clean-up below, so a second close finds nothing open and
    // returns true.
    if (writeMode && stream != nullptr)
        ok = stream->Rewind() && WriteWav() && stream->Flush();
    if (zylFile) {
        // Closed while the stream it was opened on is still referenced; ownedStream is released
        // further down.
        zylFile->Close();
        zylFile = nullptr;
    }
    moodFile = nullptr;
    writeMode = false;
    stream = nullptr;
    ownedStream = nullptr;
    ClearState();
    return ok;
}
