#include "Zyl/ZylPlayback.h"

#include "Audio/AudioStream.h"
#include "Audio/PlaybackDevice.h"
#include "Core/IO/File.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <termios.h>
#include <unistd.h>

// The mixing thread's read: the device's channel count, the requested frames.
static void MixFromStream(AudioStream* stream, int16_t* buffer, int32_t frames, const PlaybackInfo& info)
{
    int32_t delivered = 0;
    if (!stream->SetOutputFormat(SampleFormatS16, info.channels) || !stream->Read(buffer, frames, delivered))
        std::memset(buffer, 0, size_t(frames) * size_t(info.channels) * sizeof(int16_t));
}

static struct termios s_savedTerminal;
static const int kTerminalSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT };

// A signal that ends the program while the terminal is switched gives it
// back as it was first.
static void RestoreTerminalAndRaise(int signalNumber)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &s_savedTerminal);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

static void SetTerminalSignals(void (*handler)(int))
{
    for (int signalNumber : kTerminalSignals)
        std::signal(signalNumber, handler);
}

// One character from stdin, or its end. On a terminal the line editing is
// off meanwhile, so that any key counts, not only Enter.
static void WaitForKey()
{
    std::fflush(stdout);
    bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &s_savedTerminal) == 0;
    if (terminal) {
        struct termios keys = s_savedTerminal;
        keys.c_lflag &= tcflag_t(~(ICANON | ECHO));
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
        SetTerminalSignals(&RestoreTerminalAndRaise);
        tcsetattr(STDIN_FILENO, TCSANOW, &keys);
    }
    std::getchar();
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &s_savedTerminal);
        SetTerminalSignals(SIG_DFL);
    }
}

int RunZylPlayback(const String& path, int32_t latencyMs)
{
    RefPtr<RefCounted> slot;
    PlaybackDevice* device = PlaybackDevice::CreateDefault(&slot);
    RefPtr<File> input(new File(path, kFileRead, kShareAll));
    RefPtr<AudioStream> stream(new AudioStream(false));
    if (!input->IsOpen() || !stream->Open(input.Get())) {
        std::fprintf(stderr, "failed to open input: %s\n", path.CStr());
        return 1;
    }
    int32_t rate = stream->GetSourceRate();
    stream->SetOutputRate(rate);
    stream->SelectConverter(1);
    stream->SetLooping(true);

    PlaybackDevice::MixFunction mix;
    mix.Bind(stream.Get(), &MixFromStream);
    device->SetMixFunction(mix);
    if (!device->Open(rate, 2, float(latencyMs) / 1000.0f)) {
        device->SetMixFunction(PlaybackDevice::MixFunction());
        std::fprintf(stderr, "failed to open playback device @%dkHz\n", rate / 1000);
        return 1;
    }
    std::puts("playing ... any key to exit");
    WaitForKey();
    device->Close();
    device->SetMixFunction(PlaybackDevice::MixFunction());
    return 0;
}
