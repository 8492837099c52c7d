/*
 * Delivers source frames straight into the caller's block when source and output rates match, and
 * through the converter's input buffer when they differ. FillFromSource is the reading step under
 * both paths and deals with the end of the source, the loop restart and the zero fill. Setters
 * that change the conversion clear the configured flag, and the next converting Read sets the
 * converter up again. framesRead counts source frames, so positions are in source time whatever
 * the output rate is.
 */
#include "Audio/AudioStream.h"

#include "Core/Containers/Array.h"
#include "Core/IO/Stream.h"

#include <cmath>
#include <cstring>

// Frames each read of a seek drops at most.
static constexpr int32_t kSeekChunkFrames = 4096;

AudioStream::AudioStream(bool locking)
    : framesRead(0), converter(&linear), outputRate(44100), outputFormat(SampleFormatS16), outputChannels(2),
      configured(0), looping(0), open(0), ended(0), locking(locking ? 1 : 0)
{
    mutex.Init(locking);
}

AudioStream::~AudioStream()
{
    source.CloseSource();
    mutex.Destroy();
}

bool AudioStream::SetOpened(bool result)
{
    // A failed open leaves the same open and ended flags as Close. The converter must be set up
    // again because the new source may have another rate.
    open = result ? 1 : 0;
    ended = result ? 0 : 1;
    configured = 0;
    framesRead = 0;
    return result;
}

bool AudioStream::Open(Stream* stream)
{
    MutexLock lock(&mutex);
    return SetOpened(source.OpenSource(stream));
}

bool AudioStream::Open(const RefPtr<Stream>& stream)
{
    MutexLock lock(&mutex);
    return SetOpened(source.OpenSource(stream));
}

bool AudioStream::Close()
{
    MutexLock lock(&mutex);
    open = 0;
    ended = 1;
    framesRead = 0;
    return source.CloseSource();
}

bool AudioStream::FillFromSource(uint8_t* out, int32_t frames, SampleFormat format, int32_t channels,
                                 int32_t& delivered)
{
    delivered = 0;
    if (!source.ReadSource(out, frames, channels, delivered, format))
        return false;
    framesRead += delivered;
    size_t frameBytes = size_t(SampleFormatBytes(format)) * size_t(channels);
    // A short read is taken as the end of the source. With 1000 frames asked and 300 read, a
    // looping stream rewinds and asks for 700 more behind the first 300; if 500 come, the last 200
    // are zeroed, delivered is 800 and framesRead is 500.
    if (delivered < frames) {
        // Stays set through a loop restart; a successful open or Rewind clears it, Seek does not.
        ended = 1;
        if (looping && open) {
            framesRead = 0;
            source.RewindSource();
            int32_t more = 0;
            if (source.ReadSource(out + size_t(delivered) * frameBytes, frames - delivered, channels, more, format) &&
                more > 0) {
                delivered += more;
                framesRead += more;
            }
        }
        if (delivered < frames)
            std::memset(out + size_t(delivered) * frameBytes, 0, size_t(frames - delivered) * frameBytes);
    }
    return true;
}

bool AudioStream::ConfigureConverter()
{
    if (configured)
        return true;
    if (!converter->SetInputRate(source.GetRate()) || !converter->SetOutputRate(outputRate) ||
        !converter->SetFormat(outputFormat, outputChannels))
        return false;
    // Set after all the converter calls have succeeded, so a refused setting is tried again at the
    // next Read.
    configured = 1;
    return true;
}

bool AudioStream::Read(void* output, int32_t frames, int32_t& delivered)
{
    MutexLock lock(&mutex);
    delivered = 0;
    if (!open || frames < 0)
        return false;
    if (source.GetRate() == outputRate)
        return FillFromSource(static_cast<uint8_t*>(output), frames, outputFormat, outputChannels, delivered);

    if (!ConfigureConverter())
        return false;
    // The converter decides how many source frames this block takes. When it needs none, the
    // source is left alone and Process still runs.
    int32_t needed = converter->InputFramesFor(frames);
    if (needed > 0) {
        uint8_t* input = static_cast<uint8_t*>(converter->GetInputBuffer(needed));
        // The count is not passed on: FillFromSource has padded the input with zeros, so the
        // converter can always make a full block. Past the end of the source the caller therefore
        // sees silence, and learns of the end from IsEnded.
        int32_t got = 0;
        if (!input || !FillFromSource(input, needed, outputFormat, outputChannels, got))
            return false;
    }
    if (!converter->Process(output, frames))
        return false;
    delivered = frames;
    return true;
}

bool AudioStream::SetOutputFormat(SampleFormat format, int32_t channels)
{
    MutexLock lock(&mutex);
    if (format == outputFormat && channels == outputChannels)
        return true;
    if (channels < 1)
        return false;
    outputFormat = format;
    outputChannels = channels;
    configured = 0;
    return true;
}

bool AudioStream::SetOutputRate(int32_t rate)
{
    MutexLock lock(&mutex);
    if (rate == outputRate)
        return true;
    if (rate < 1)
        return false;
    outputRate = rate;
    configured = 0;
    return true;
}

void AudioStream::SetLooping(bool on)
{
    MutexLock lock(&mutex);
    looping = on ? 1 : 0;
}

void AudioStream::SetFiltered(bool on)
{
    MutexLock lock(&mutex);
    // Reaches just the converter selected now, so SelectConverter has to come before this call.
    converter->SetFiltered(on);
    configured = 0;
}

void AudioStream::SelectConverter(int32_t index)
{
    MutexLock lock(&mutex);
    RateConverter* chosen = index == 1 ? static_cast<RateConverter*>(&polynomial) : &linear;
    if (chosen != converter) {
        converter = chosen;
        configured = 0;
    }
}

int32_t AudioStream::GetChannels()
{
    MutexLock lock(&mutex);
    return source.GetChannels();
}

SoundSourceKind AudioStream::GetSourceKind()
{
    MutexLock lock(&mutex);
    return source.GetKind();
}

int32_t AudioStream::GetSourceRate()
{
    MutexLock lock(&mutex);
    return source.GetRate();
}

bool AudioStream::IsOpen()
{
    MutexLock lock(&mutex);
    return open != 0;
}

bool AudioStream::IsEnded()
{
    MutexLock lock(&mutex);
    return ended != 0;
}

bool AudioStream::IsLooping()
{
    MutexLock lock(&mutex);
    return looping != 0;
}

bool AudioStream::Rewind()
{
    MutexLock lock(&mutex);
    // Cleared even when the stream is not open and the rewind itself returns false.
    ended = 0;
    return RewindLocked();
}

bool AudioStream::RewindLocked()
{
    if (!open)
        return false;
    framesRead = 0;
    return source.RewindSource();
}

float AudioStream::GetPosition()
{
    MutexLock lock(&mutex);
    int32_t rate = source.GetRate();
    return rate > 0 ? float(double(framesRead) / double(rate)) : 0.0f;
}

float AudioStream::GetDuration()
{
    MutexLock lock(&mutex);
    return source.GetDuration();
}

bool AudioStream::Seek(float seconds)
{
    MutexLock lock(&mutex);
    if (!open || !std::isfinite(seconds))
        return false;
    // Seeks land on whole seconds: 2.4 seeks to 2 s, 2.5 to 3 s. A target
    // past any real source is held where 64 bits still count it.
    double target = std::round(double(seconds)) * double(source.GetRate());
    // Converting a double beyond the 64-bit range to an integer is undefined, hence the limit
    // before the cast.
    if (target > 4e18)
        target = 4e18;
    int64_t targetFrame = int64_t(target);
    // Reading goes forward only, so a target behind the position starts over from frame 0. A
    // negative target ends there too, and the seek returns true.
    if (targetFrame < framesRead) {
        framesRead = 0;
        source.RewindSource();
    }
    int32_t channels = source.GetChannels();
    if (framesRead >= targetFrame)
        return true;
    Array<int16_t> scratch;
    scratch.Resize(kSeekChunkFrames * channels);
    while (framesRead < targetFrame) {
        int64_t left = targetFrame - framesRead;
        int32_t chunk = left < kSeekChunkFrames ? int32_t(left) : kSeekChunkFrames;
        int32_t got = 0;
        // Reads the source directly and not through FillFromSource, so a looping stream does not
        // wrap during a seek and the ended flag keeps its value.
        if (!source.ReadSource(scratch.Data(), chunk, channels, got, SampleFormatS16))
            return false;
        framesRead += got;
        // The source ended before the target: the position stays at its end.
        if (got == 0)
            return false;
    }
    return true;
}
