/*
 * Writes interleaved frames to a sound file, directly through the core when the input rate equals
 * the file's, otherwise piece by piece through a rate converter. Opening closes whatever was open
 * and makes the file's rate and channels the input's; the setters may then change the input side.
 * Setters touch no stream: they clear a flag, and the next Write that needs conversion configures
 * the active converter again.
 */
#include "Zyl/SampleStreamWriter.h"

#include "Core/IO/File.h"

#include <cstring>

// Converted input is handed over, and converted output written, in pieces
// of at most this many frames, so the buffers stay small whatever the call
// size and rate ratio.
static constexpr int32_t kPieceFrames = 4096;

SampleStreamWriter::SampleStreamWriter()
    : converter(&linear), inputRate(44100), inputFormat(SampleFormatS16), inputChannels(2), configured(false)
{
}

SampleStreamWriter::~SampleStreamWriter()
{
    Close();
}

bool SampleStreamWriter::Close()
{
    configured = false;
    bool ok = core.CloseSource();
    if (ownedFile) {
        // The call stands left of the && so that the file is closed even when the core failed to
        // finish. The core had to go first, because it still writes to this file.
        ok = ownedFile->Close() && ok;
        ownedFile = nullptr;
    }
    return ok;
}

bool SampleStreamWriter::OpenStream(Stream* stream, int32_t bytesPerSample, int32_t rate, int32_t channels,
                                    int32_t mode)
{
    if (!Close())
        return false;
    if (bytesPerSample < 1 || bytesPerSample > 4 || rate < 1 || channels < 1)
        return false;
    // Only rate and channels follow the file. inputFormat keeps its earlier value, so 16-bit input
    // stays 16-bit input whatever the file's sample size.
    inputRate = rate;
    inputChannels = channels;
    return core.OpenWrite(stream, SampleFormat(bytesPerSample), rate, channels, mode);
}

bool SampleStreamWriter::OpenPath(const String& path, int32_t bytesPerSample, int32_t rate, int32_t channels,
                                  int32_t mode)
{
    if (!Close())
        return false;
    RefPtr<File> file(new File());
    if (!file->Create(path, kShareRead) || !OpenStream(file.Get(), bytesPerSample, rate, channels, mode))
        return false;
    // Stored only now because OpenStream runs Close itself, which would close the new file if
    // ownedFile already held it.
    ownedFile = file;
    return true;
}

void SampleStreamWriter::SelectConverter(int32_t index)
{
    RateConverter* chosen = index == 1 ? static_cast<RateConverter*>(&polynomial) : &linear;
    if (chosen != converter)
        configured = false;
    converter = chosen;
}

void SampleStreamWriter::SetFiltered(bool on)
{
    // Goes to the active converter only, so select the converter first.
    converter->SetFiltered(on);
    configured = false;
}

bool SampleStreamWriter::SetInputRate(int32_t rate)
{
    if (rate <= 0)
        return false;
    if (rate != inputRate)
        configured = false;
    inputRate = rate;
    return true;
}

bool SampleStreamWriter::SetInputFormat(int32_t bytesPerSample, int32_t channels)
{
    if (bytesPerSample < 1 || bytesPerSample > 4 || channels <= 0)
        return false;
    if (bytesPerSample != SampleFormatBytes(inputFormat) || channels != inputChannels)
        configured = false;
    inputFormat = SampleFormat(bytesPerSample);
    inputChannels = channels;
    return true;
}

bool SampleStreamWriter::ConfigureConverter()
{
    if (!converter->SetFormat(inputFormat, inputChannels) || !converter->SetInputRate(inputRate) ||
        !converter->SetOutputRate(core.GetRate()))
        return false;
    converter->Configure();
    configured = true;
    return true;
}

bool SampleStreamWriter::Write(const void* frames, int32_t count, int32_t& written)
{
    written = 0;
    if (!core.IsWriteMode() || count < 0)
        return false;
    if (count == 0)
        return true;
    if (frames == nullptr)
        return false;
    // Equal rates bypass the converter, so it may stay unconfigured here.
    if (inputRate == core.GetRate())
        return core.WriteSource(frames, count, inputChannels, written, inputFormat);
    if (!configured && !ConfigureConverter())
        return false;
    return WriteConverted(static_cast<const uint8_t*>(frames), count, written);
}

// The converter keeps the input frames that later output still reads, so
// each piece of input yields exactly the output frames it completes.
bool SampleStreamWriter::WriteConverted(const uint8_t* frames, int32_t count, int32_t& written)
{
    int32_t frameBytes = converter->FrameBytes();
    while (count > 0) {
        // An input of 10000 frames goes in as 4096, 4096 and 1808.
        int32_t n = count < kPieceFrames ? count : kPieceFrames;
        int32_t pending = converter->OutputFramesFor(n);
        void* room = converter->GetInputBuffer(n);
        if (room == nullptr)
            return false;
        std::memcpy(room, frames, size_t(n) * size_t(frameBytes));
        while (pending > 0) {
            // When the rate goes up, one piece of input can complete more than 4096 output frames,
            // so the output is split as well.
            int32_t piece = pending < kPieceFrames ? pending : kPieceFrames;
            outputBuffer.Resize(piece * frameBytes);
            int32_t stored = 0;
            if (!converter->Process(outputBuffer.Data(), piece) ||
                !core.WriteSource(outputBuffer.Data(), piece, inputChannels, stored, inputFormat))
                return false;
            pending -= piece;
        }
        // Counted once all the output of this piece is stored; after a failure the piece is left
        // out, although part of its output may already be in the file.
        written += n;
        frames += size_t(n) * size_t(frameBytes);
        count -= n;
    }
    return true;
}
