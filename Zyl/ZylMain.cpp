// Zyl: the command-line program of the engine's audio codec. It encodes WAV
// into .zyl, decodes, recompresses, plays, times decoding and compares two
// sound files. See ZylOptions.h for the command line and ZylRun.h for the
// modes and exit codes.
#include "Audio/AudioModule.h"
#include "Core/Core.h"
#include "Zyl/ZylOptions.h"
#include "Zyl/ZylRun.h"

#include <cstdio>

int main(int argc, char** argv)
{
    Core::Init(nullptr);
    Audio::Init();
    int code = 0;
    {
        ZylSettings settings;
        if (ParseZylArguments(argc, argv, settings)) {
            code = RunZyl(settings);
        } else {
            PrintZylUsage();
            // A rejected command line did nothing: say so to scripts.
            code = 1;
        }
    }
    std::fflush(stdout);
    Audio::Shutdown();
    Core::Shutdown();
    return code;
}
