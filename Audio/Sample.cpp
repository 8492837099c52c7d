/*
 * Turns sound data into a form that can be read by frame index. SetData or LoadWav fills the raw
 * data and the loop fields; Prepare then cuts or unrolls the loop, adds a guard frame, fades a
 * sound that does not loop and can pack it as ADPCM and build a loudness envelope. Prepare runs
 * once, and SetData refuses a sample that has been through it. The atomic prepared and loaded
 * flags are set last, and WaitLoaded waits for the second. The wrap methods map a running position
 * back into the finished sample.
 */
#include "Audio/Sample.h"

#include "Audio/AudioModule.h"
#include "Audio/AudioStream.h"
#include "Core/Base/Atomic.h"
#include "Core/Base/ByteOrder.h"
#include "Core/Diag/Log.h"
#include "Core/Diag/Profile.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/Thread.h"

#include <cmath>
#include <cstring>
#include <utility>

static constexpr int32_t kLoadBlockFrames = 1024;
static constexpr int32_t kFadeFrames = 16;
static constexpr int32_t kEnvelopeRun = 256;

// A sample created as not loaded keeps callers of WaitLoaded waiting until LoadWav or Prepare sets
// the flag.
Sample::Sample(bool isLoaded)
    : rate(44100), loopStart(0), loopEnd(0), length(0), format(SampleBits16), channels(1),
      loopMode(SampleLoopNone), prepared(0), loaded(isLoaded ? 1 : 0)
{
}

Sample::~Sample() = default;

bool Sample::IsPrepared() const
{
    return AtomicLoad(prepared) != 0;
}

bool Sample::IsLoaded() const
{
    return AtomicLoad(loaded) != 0;
}

// Leaves the prepared and loaded flags alone, so a failed load can empty the sample and still go
// through Prepare.
void Sample::MakeEmpty()
{
    rate = 44100;
    loopStart = 0;
    loopEnd = 0;
    length = 0;
    format = SampleBits16;
    channels = 1;
    loopMode = SampleLoopNone;
    data.Clear();
    envelope.Clear();
}

// 16-bit values, each read in the given byte order and made signed.
static void Copy16(const uint8_t* in, int32_t values, bool bigEndian, bool isSigned, uint8_t* out)
{
    // Unsigned samples rest at 8000 hex; flipping the top bit turns that into 0 and turns 0 into
    // -32768.
    uint16_t flip = isSigned ? 0 : 0x8000;
    for (int32_t i = 0; i < values; i++) {
        uint16_t v = bigEndian ? LoadBig16(in + 2 * i) : LoadU16(in + 2 * i);
        StoreU16(out + 2 * i, uint16_t(v ^ flip));
    }
}

static void Widen8(const uint8_t* in, int32_t values, bool isSigned, uint8_t* out)
{
    const int16_t* table = isSigned ? Audio::SignedByteTo16 : Audio::UnsignedByteTo16;
    // The index is the raw byte, 0 to 255, for signed input too; the choice of table accounts for
    // the sign.
    for (int32_t i = 0; i < values; i++)
        StoreU16(out + 2 * i, uint16_t(table[in[i]]));
}

bool Sample::SetData(const SampleDesc& desc, const void* bytes, int32_t byteCount, int32_t byteOrder, bool isSigned)
{
    if (IsPrepared())
        return false;
    // The fields are taken over before they are checked, so a false return from the check leaves
    // the description in place with no data.
    rate = desc.rate;
    loopStart = desc.loopStart;
    loopEnd = desc.loopEnd;
    length = desc.length;
    format = desc.format;
    channels = desc.channels;
    loopMode = desc.loopMode;
    data.Clear();
    bool known = format == SampleBitsAdpcm || format == SampleBits8 || format == SampleBits16;
    if (!known || (channels != 1 && channels != 2) || length < 0)
        return false;
    // A count of zero makes a valid sample without data; a negative count, or a positive one
    // without bytes, fails.
    if (bytes == nullptr || byteCount < 1)
        return byteCount == 0;
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    if (format == SampleBitsAdpcm) {
        // The kernels read nibbles up to the length: it may not promise more
        // frames than the bytes hold.
        int64_t held = channels == 1 ? int64_t(byteCount) * 2 : int64_t(byteCount);
        if (length > held)
            length = int32_t(held);
        data.Append(in, byteCount);
        return true;
    }
    int32_t valueBytes = format / 8;
    // A partial frame at the end is dropped: 10 bytes of 16-bit stereo give 2 frames.
    int32_t frames = byteCount / (valueBytes * channels);
    // The limit is applied to the 16-bit result, because 8-bit input doubles in size. The length
    // is not adjusted here; the layout step in Prepare fills missing frames with silence.
    if (int64_t(frames) * channels * 2 > kMaxDataBytes)
        frames = int32_t(kMaxDataBytes / (channels * 2));
    int32_t values = frames * channels;
    data.Resize(values * 2);
    if (format == SampleBits16)
        Copy16(in, values, byteOrder == 2, isSigned, data.Data());
    else
        Widen8(in, values, isSigned, data.Data());
    format = SampleBits16;
    return true;
}

// The opened stream's sound, 16-bit, appended block by block. False when the
// data would outgrow maxDataBytes.
static bool ReadAllBlocks(AudioStream& stream, int32_t channels, int64_t maxDataBytes, Array<uint8_t>& data)
{
    int32_t frameBytes = channels * 2;
    Array<uint8_t> block;
    block.Resize(kLoadBlockFrames * frameBytes);
    for (;;) {
        int32_t delivered = 0;
        // A read that fails ends the sound just as its end does, and what has arrived so far is
        // kept.
        if (!stream.Read(block.Data(), kLoadBlockFrames, delivered) || delivered < 1)
            return true;
        int64_t bytes = int64_t(delivered) * frameBytes;
        // Tested before appending, so the data never exceeds the limit, even for a moment.
        if (int64_t(data.Count()) + bytes > maxDataBytes)
            return false;
        data.Append(block.Data(), int32_t(bytes));
    }
}

bool Sample::LoadWav(int32_t flags, Stream* file, uint8_t mode, int32_t start, int64_t maxDataBytes)
{
    ProfileScope scope(2, "Sample::LoadWav");
    RefPtr<AudioStream> stream(new AudioStream(false));
    bool opened = file != nullptr && stream->Open(file) && stream->GetChannels() >= 1;
    if (opened && stream->GetSourceKind() == SoundSourceMood) {
        Log::PrintLevel(5, "error: a mood description never ends and cannot load as a sample");
        opened = false;
    }
    bool ok = opened;
    if (opened) {
        MakeEmpty();
        loopMode = mode;
        // Sources with more than two channels are requested as stereo.
        channels = uint8_t(stream->GetChannels() < 2 ? stream->GetChannels() : 2);
        rate = stream->GetSourceRate();
        // Asking for the source's own rate keeps the sample at its original rate.
        stream->SetOutputRate(rate);
        stream->SetOutputFormat(SampleFormatS16, channels);
        if (ReadAllBlocks(*stream, channels, maxDataBytes < kMaxDataBytes ? maxDataBytes : kMaxDataBytes, data)) {
            length = data.Count() / (channels * 2);
            if (IsLooping()) {
                // The start is clamped to 0 .. length. A start equal to the length leaves an empty
                // loop, which Prepare then turns off.
                loopEnd = length;
                loopStart = uint32_t(start < 0 ? 0 : (start > length ? length : start));
            }
        } else {
            Log::PrintLevel(5, "error: sound too large for a sample");
            ok = false;
        }
    }
    // A failed load still becomes a prepared, empty sample, so those waiting for it are released
    // and find nothing to play.
    if (!ok) {
        MakeEmpty();
        flags = 0;
    }
    bool result = Prepare(flags);
    // Needed even after Prepare, which returns early without touching this flag when the sample
    // was already prepared.
    std::atomic_ref<int32_t>(loaded).exchange(1);
    stream->Close();
    return ok && result;
}

// Frame `index` of the PCM data, zeros past its end.
static void ReadFrame(const Array<uint8_t>& from, int64_t index, int32_t frameBytes, uint8_t* to)
{
    int64_t at = index * frameBytes;
    if (index >= 0 && at + frameBytes <= from.Count())
        std::memcpy(to, from.Data() + at, size_t(frameBytes));
    else
        std::memset(to, 0, size_t(frameBytes));
}

// A layout of `frames` frames plus a guard frame fits one array.
static bool FitsLayout(int64_t frames, int32_t frameBytes)
{
    // The first test also ensures that the frame count plus one fits in 32 bits, which the layout
    // code relies on.
    if (frames <= 0x7FFFFFFF - 1 && (frames + 1) * frameBytes <= Sample::kMaxDataBytes)
        return true;
    Log::PrintLevel(4, "warning: sample of %lld frames is too large to mix, dropped", (long long)frames);
    return false;
}

// Unrolls a back-and-forth loop into a forward one by appending the loop body in reverse. With
// frames 0 1 2 3 and a loop from 1 to 4, the kind that repeats its ends becomes 0 1 2 3 3 2 1,
// looping from 1 to 7; the short kind becomes 0 1 2 3 2, looping from 1 to 5.
bool Sample::LayOutPingPong(uint32_t start, uint32_t end)
{
    int32_t s = FrameBytes();
    int64_t span = int64_t(end) - int64_t(start);
    bool repeatEnds = loopMode == SampleLoopPingPong;
    // A short loop of one or two frames has no inner frames to play backwards, so nothing is
    // added.
    int64_t total = repeatEnds ? int64_t(end) + span : int64_t(end) + (span > 2 ? span - 2 : 0);
    if (!FitsLayout(total, s))
        return false;
    Array<uint8_t> laid;
    laid.Resize(int32_t((total + 1) * s));
    uint8_t* out = laid.Data();
    for (int64_t i = 0; i < end; i++, out += s)
        ReadFrame(data, i, s, out);
    int64_t downFrom = repeatEnds ? int64_t(end) - 1 : int64_t(end) - 2;
    int64_t downTo = repeatEnds ? int64_t(start) : int64_t(start) + 1;
    for (int64_t i = downFrom; i >= downTo; i--, out += s)
        ReadFrame(data, i, s, out);
    int64_t guard = repeatEnds && span > 1 ? int64_t(start) + 1 : int64_t(start);
    ReadFrame(data, guard, s, out);
    // Replaces the old data only after the last read from it. Frames behind the loop end are gone
    // from here on.
    data = std::move(laid);
    loopMode = SampleLoopForward;
    loopStart = start;
    loopEnd = int32_t(total);
    length = int32_t(total);
    return true;
}

// Frames 0 .. N-1 and the guard frame N: the loop start frame for a loop
// that starts inside the data, else silence.
bool Sample::LayOutPcm()
{
    int32_t s = FrameBytes();
    // A loop never plays past its end, so later frames are cut off.
    int32_t n = IsLooping() ? loopEnd : length;
    if (!FitsLayout(n, s))
        return false;
    Array<uint8_t> laid;
    laid.Resize((n + 1) * s);
    for (int32_t i = 0; i < n; i++)
        ReadFrame(data, i, s, laid.Data() + int64_t(i) * s);
    uint8_t* guard = laid.Data() + int64_t(n) * s;
    std::memset(guard, 0, size_t(s));
    // Reads from the old data, so it has to come before the move.
    if (IsLooping() && (int64_t(loopStart) + 1) * s <= data.Count())
        ReadFrame(data, loopStart, s, guard);
    data = std::move(laid);
    if (IsLooping())
        length = loopEnd;
    return true;
}

// The last min(length, 16) frames and the guard frame ramp down to silence,
// so a sound that stops mid-wave does not click.
void Sample::FadeOut()
{
    int32_t n = length < kFadeFrames ? length : kFadeFrames;
    int32_t values = channels;
    for (int32_t j = 0; j <= n; j++) {
        // With 16 frames the gain falls by 4096 a frame, from 61440 to 4096 on the fifteenth, and
        // is 0 on the last frame and the guard. A sample of one frame becomes silent.
        int32_t gain = j + 1 < n ? 65536 - (j + 1) * (65536 / n) : 0;
        uint8_t* frame = data.Data() + int64_t(length - n + j) * values * 2;
        for (int32_t c = 0; c < values; c++) {
            int32_t v = int16_t(LoadU16(frame + 2 * c));
            StoreU16(frame + 2 * c, uint16_t(int16_t(int64_t(v) * gain / 65536)));
        }
    }
}

bool Sample::Prepare(int32_t flags)
{
    if (IsPrepared())
        return false;
    if (loopEnd > length)
        loopEnd = length;
    // A loop needs at least one frame. The comparison is in 64 bits because the start is unsigned
    // and the end signed.
    if (IsLooping() && (loopEnd < 0 || int64_t(loopStart) >= int64_t(loopEnd)))
        loopMode = SampleLoopNone;
    if (length == 0)
        loopMode = SampleLoopNone;
    // ADPCM data keeps its layout, with no guard frame and no fade.
    if (format != SampleBitsAdpcm && length > 0) {
        bool laid = loopMode == SampleLoopPingPong || loopMode == SampleLoopPingPongShort
                        ? LayOutPingPong(loopStart, uint32_t(loopEnd))
                        : LayOutPcm();
        // A sample too large to lay out is emptied and still counts as prepared, so the result
        // stays true.
        if (!laid) {
            MakeEmpty();
            flags = 0;
        } else if (!IsLooping()) {
            // Has to come before encoding, as the fade works on 16-bit values. Looping sounds are
            // left out, since the ramp would be heard on every pass.
            FadeOut();
        }
    }
    if (flags & SamplePrepareAdpcm)
        EncodeAdpcm();
    // Runs after encoding, so the envelope of a packed sample is measured on its decoded values.
    if (flags & SamplePrepareEnvelope)
        BuildEnvelope();
    // Set once all data is final, and prepared before loaded, so a thread released by the loaded
    // flag also finds the sample prepared.
    std::atomic_ref<int32_t>(prepared).exchange(1);
    std::atomic_ref<int32_t>(loaded).exchange(1);
    return true;
}

int32_t AdpcmEncodeSample(ImaAdpcmChannel& state, int16_t value)
{
    int32_t step = ImaAdpcmStepSize(state.stepIndex);
    int32_t d = int32_t(value) - state.predictor;
    int32_t nibble = d < 0 ? 8 : 0;
    int32_t a = d < 0 ? -d : d;
    // Picks the nibble greedily from step, step / 2 and step / 4. With a step of 16, a difference
    // of 21 takes 4, leaves 5, skips 2 and takes 1, giving 5; a difference of -21 gives 13.
    if (a >= step) {
        nibble |= 4;
        a -= step;
    }
    if (a >= step / 2) {
        nibble |= 2;
        a -= step / 2;
    }
    if (a >= step / 4)
        nibble |= 1;
    state.previous = int16_t(state.predictor);
    // Decoding its own nibble keeps the encoder's predictor equal to the one a decoder will have,
    // so rounding errors do not pile up.
    ImaAdpcmDecodeNibble(state, nibble);
    return nibble;
}

void Sample::EncodeAdpcm()
{
    if (format != SampleBits16 || (channels != 1 && channels != 2))
        return;
    // The length leaves out the guard frame, which is not encoded.
    int32_t frames = length;
    int32_t held = data.Count() / (channels * 2);
    if (frames > held)
        frames = held;
    ImaAdpcmChannel states[2] = {};
    Array<uint8_t> packed;
    const uint8_t* in = data.Data();
    if (channels == 1) {
        // Nibbles are merged in with OR, so the bytes must start at zero. Five frames take three
        // bytes, frame 0 in the low half of the first, and the last high half stays 0.
        packed.ResizeFill(int32_t((int64_t(frames) + 1) / 2), 0);
        for (int32_t k = 0; k < frames; k++) {
            int32_t nibble = AdpcmEncodeSample(states[0], int16_t(LoadU16(in + 2 * k)));
            packed[k >> 1] = uint8_t(packed[k >> 1] | (nibble << ((k & 1) * 4)));
        }
    } else {
        packed.Resize(frames);
        for (int32_t k = 0; k < frames; k++) {
            int32_t left = AdpcmEncodeSample(states[0], int16_t(LoadU16(in + 4 * k)));
            int32_t right = AdpcmEncodeSample(states[1], int16_t(LoadU16(in + 4 * k + 2)));
            packed[k] = uint8_t(left | (right << 4));
        }
    }
    data = std::move(packed);
    format = SampleBitsAdpcm;
}

// Runs of 256 values to root-mean-square bytes; a short final run adds nothing.
static void AppendEnvelope(const int16_t* values, int32_t count, Array<uint8_t>& envelope)
{
    for (int32_t run = 0; run + kEnvelopeRun <= count; run += kEnvelopeRun) {
        double sum = 0.0;
        for (int32_t i = 0; i < kEnvelopeRun; i++) {
            double x = values[run + i] / 32768.0;
            sum += x * x;
        }
        double r = std::sqrt(sum / kEnvelopeRun);
        // A constant 16384 has a root mean square of 0.5 and gives 128; full scale gives 255.
        envelope.Add(uint8_t(std::round((r > 1.0 ? 1.0 : r) * 255.0)));
    }
}

// 16-bit data: the first channel of the sample's frames. ADPCM data: one
// decoder over every nibble (mono) or the low, left nibble of each byte (stereo).
void Sample::BuildEnvelope()
{
    envelope.Clear();
    Array<int16_t> values;
    if (format == SampleBits16) {
        int32_t frames = length;
        // The data can hold the guard frame as well, so the smaller count keeps it out of the
        // envelope.
        int32_t held = data.Count() / (channels * 2);
        values.Resize(frames < held ? frames : held);
        for (int32_t i = 0; i < values.Count(); i++)
            values[i] = int16_t(LoadU16(data.Data() + int64_t(i) * channels * 2));
    } else if (format == SampleBitsAdpcm) {
        ImaAdpcmChannel state = {};
        int32_t perByte = channels == 1 ? 2 : 1;
        int64_t count = int64_t(data.Count()) * perByte;
        values.Resize(int32_t(count > 0x7FFFFFFF ? 0x7FFFFFFF : count));
        for (int32_t i = 0; i < values.Count(); i++) {
            // Mono value 3 is the high nibble of byte 1; in stereo the shift is always 0.
            int32_t nibble = (data[i / perByte] >> ((i % perByte) * 4)) & 15;
            values[i] = int16_t(ImaAdpcmDecodeNibble(state, nibble));
        }
    }
    AppendEnvelope(values.Data(), values.Count(), envelope);
}

uint64_t Sample::WrapPosition64(uint64_t position) const
{
    if (IsLooping() && int64_t(loopEnd) > int64_t(loopStart)) {
        uint64_t end = uint64_t(loopEnd);
        if (position < end)
            return position;
        // A position less than one loop length past the end needs no division. For a loop from 100
        // to 300, 310 folds to 110, while 550 folds to 350, still outside, and the remainder below
        // gives 150.
        uint64_t folded = loopStart + (position - end);
        if (folded < end)
            return folded;
        return loopStart + (position - loopStart) % (end - loopStart);
    }
    // Without a loop the position stops at the length, one past the last frame; an empty sample
    // gives 0.
    uint64_t limit = length > 0 ? uint64_t(length) : 0;
    return position < limit ? position : limit;
}

void Sample::WrapPosition(uint32_t& position) const
{
    position = uint32_t(WrapPosition64(position));
}

void Sample::WaitLoaded() const
{
    while (!IsLoaded()) {
        // The waiting thread runs pending jobs itself, so a load still in the queue can proceed
        // even if all workers are waiting. The job it picks may be an unrelated one; with none to
        // run it yields.
        if (!GetJobSystem()->RunOnePendingJob())
            Thread::Sleep(0);
    }
}
