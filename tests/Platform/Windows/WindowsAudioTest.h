// Shared by the tests of the Windows audio devices: Core up, every audio
// stand-in reset, the log collected, a counting mix function, and a clock
// that runs while a call blocks on it.
#pragma once

#include "Audio/PlaybackDevice.h"
#include "Platform/Windows/AudioStandIn.h"
#include "Platform/Windows/DirectSoundStandIn.h"
#include "Platform/Windows/WasapiStandIn.h"
#include "Platform/Windows/WaveOutStandIn.h"
#include "Platform/Windows/Win32EventStandIn.h"
#include "tests/Support/CoreStartup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Frame k of the mix: left L(k), right R(k), never 0, so silence shows.
inline int16_t CounterLeft(int64_t frame) { return int16_t(frame % 20000 + 1); }
inline int16_t CounterRight(int64_t frame) { return int16_t(-(frame % 20000) - 1); }

// Mixes the counter frames in order and records what it was asked.
struct CounterMix {
    std::atomic<int64_t> next{0};
    std::atomic<int32_t> blocks{0};
    std::atomic<int32_t> lastChannels{0};
    std::atomic<bool> onMixingThread{true};

    PlaybackDevice::MixFunction Function()
    {
        return PlaybackDevice::MixFunction::FromLambda(
            [this](int16_t* buffer, int32_t frames, const PlaybackInfo& info) {
                if (FindThreadName(GetCurrentOsThread()) != String::StringFromCStr("audio mixing"))
                    onMixingThread = false;
                for (int32_t i = 0; i < frames; i++) {
                    int64_t frame = next++;
                    buffer[i * info.channels] = CounterLeft(frame);
                    if (info.channels > 1)
                        buffer[i * info.channels + 1] = CounterRight(frame);
                }
                lastChannels = info.channels;
                blocks++;
            });
    }
};

class WindowsAudioTest : public ::testing::Test {
protected:
    WindowsAudioTest()
    {
        AudioStandIn::Reset();
        WasapiStandIn::Reset();
        DirectSoundStandIn::Reset();
        WaveOutStandIn::Reset();
        logCallback.Bind(this, &Record);
        Log::AddCallback(logCallback);
    }
    ~WindowsAudioTest() override { Log::RemoveCallback(logCallback); }

    int32_t Logged(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(linesLock);
        int32_t count = 0;
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                count++;
        return count;
    }

    // Runs the call while the audio clock advances a millisecond per
    // millisecond, for calls that wait for buffers to play.
    static void WithRunningClock(const std::function<void()>& call)
    {
        std::atomic<bool> done{false};
        std::thread clock([&] {
            while (!done) {
                AudioStandIn::Advance(1000);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        call();
        done = true;
        clock.join();
    }

    static void Record(WindowsAudioTest* self, int32_t, const String& message)
    {
        std::lock_guard<std::mutex> guard(self->linesLock);
        self->lines.push_back(message.CStr());
    }

    CoreStartup core;
    Log::Callback logCallback;
    std::mutex linesLock;
    std::vector<std::string> lines;
};
