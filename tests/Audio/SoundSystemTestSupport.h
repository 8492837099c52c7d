// Shared pieces of the sound system tests: 16-bit RIFF/WAVE files built in
// memory, streams over them, files on disk, a log capture that threads may
// write to, and a bounded wait for a condition.
#pragma once

#include "Core/Diag/Log.h"
#include "tests/Audio/ModuleBuilders.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Text/String.h"
#include "Core/Threads/Thread.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace SoundTest {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

inline void Put32(Bytes& b, uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// A PCM 16-bit RIFF/WAVE file of the interleaved values.
inline Bytes WavBytes(const std::vector<int16_t>& values, int32_t channels, int32_t rate)
{
    Bytes b;
    uint32_t dataBytes = uint32_t(values.size() * 2);
    b.insert(b.end(), { 'R', 'I', 'F', 'F' });
    Put32(b, 36 + dataBytes);
    b.insert(b.end(), { 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' });
    Put32(b, 16);
    Put16(b, 1);
    Put16(b, uint32_t(channels));
    Put32(b, uint32_t(rate));
    Put32(b, uint32_t(rate * channels * 2));
    Put16(b, uint32_t(channels * 2));
    Put16(b, 16);
    b.insert(b.end(), { 'd', 'a', 't', 'a' });
    Put32(b, dataBytes);
    for (int16_t v : values)
        Put16(b, uint16_t(v));
    return b;
}

// Stereo frames whose left value is f % 30000 and right value its negation.
inline std::vector<int16_t> RampFrames(int32_t frames)
{
    std::vector<int16_t> values(size_t(frames) * 2);
    for (int32_t f = 0; f < frames; f++) {
        values[2 * size_t(f)] = int16_t(f % 30000);
        values[2 * size_t(f) + 1] = int16_t(-(f % 30000));
    }
    return values;
}

// A four-channel MOD that plays three notes of a looping sine.
inline Bytes ModFile()
{
    using namespace ModuleBuilders;
    ModPlan plan;
    plan.sample = SineSample(64, 32);
    plan.loopLength = 64;
    Rows rows(64, std::vector<Cell>(4));
    rows[0][0] = Cell{ 48, 1, 0, 0, 0 };
    rows[8][1] = Cell{ 55, 1, 0, 0, 0 };
    rows[16][0] = Cell{ 52, 1, 0, 0, 0 };
    plan.patterns = { rows };
    return BuildMod(plan);
}

// An owned, rewound memory stream holding the bytes.
inline RefPtr<Stream> StreamOver(const Bytes& bytes)
{
    RefPtr<MemoryStream> stream(new MemoryStream());
    int32_t written = 0;
    stream->Write(bytes.data(), int32_t(bytes.size()), written);
    stream->Rewind();
    return RefPtr<Stream>(stream.Get());
}

inline bool WriteFile(const std::string& path, const Bytes& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

inline String Str(const std::string& text)
{
    return String::StringFromCStr(text.c_str());
}

// Waits up to `milliseconds` for the condition; true when it held.
inline bool WaitFor(const std::function<bool()>& condition, int32_t milliseconds = 5000)
{
    for (int32_t waited = 0; waited < milliseconds; waited += 2) {
        if (condition())
            return true;
        Thread::Sleep(2);
    }
    return condition();
}

// Log lines written by any thread while the object lives.
class LogCapture {
public:
    LogCapture()
    {
        callback.Bind(this, &Record);
        Log::AddCallback(callback);
    }
    ~LogCapture() { Log::RemoveCallback(callback); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Lines that contain the text.
    std::vector<std::string> Matching(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> found;
        for (const std::string& line : lines) {
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        }
        return found;
    }
    int32_t Count(const std::string& text) { return int32_t(Matching(text).size()); }
    // The lines without their time stamp, in order.
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> guard(lock);
        return lines;
    }

private:
    static void Record(LogCapture* self, int32_t, const String& message)
    {
        std::lock_guard<std::mutex> guard(self->lock);
        self->lines.push_back(message.CStr());
    }
    // Not the first member: a delegate bound to the object at its own
    // address would take the object for itself when copied.
    std::mutex lock;
    std::vector<std::string> lines;
    Log::Callback callback;
};

} // namespace SoundTest
