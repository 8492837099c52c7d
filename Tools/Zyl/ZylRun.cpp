/*
 * Chooses the mode of a run and prepares the output path for the modes that write a file. RunZyl
 * tests its conditions in order and the first match wins, so compare overrides the mode, and
 * recompress and explicit playback override the input's extension. An input that matches no test
 * is played.
 */
#include "Tools/Zyl/ZylRun.h"

#include "Core/IO/File.h"
#include "Core/IO/FileIdentity.h"
#include "Tools/Zyl/ZylCodecModes.h"
#include "Tools/Zyl/ZylCompare.h"
#include "Tools/Zyl/ZylPlayback.h"
#include "Tools/Zyl/ZylRecompress.h"

#include <cctype>
#include <cstdio>

static bool EndsWithWav(const String& path)
{
    int32_t length = path.Length();
    if (length < 3)
        return false;
    const char* tail = path.CStr() + length - 3;
    // The casts matter because tolower is undefined for negative char values other than EOF.
    return std::tolower(static_cast<unsigned char>(tail[0])) == 'w' &&
           std::tolower(static_cast<unsigned char>(tail[1])) == 'a' &&
           std::tolower(static_cast<unsigned char>(tail[2])) == 'v';
}

int RunZyl(const ZylSettings& settings)
{
    if (settings.compare)
        return RunZylCompare(settings.inputPath, settings.secondInputPath);
    if (settings.mode == ZylModeRecompress)
        return RunZylRecompress(settings.inputPath);
    if (settings.mode == ZylModePlayback)
        return RunZylPlayback(settings.inputPath, settings.latencyMs);
    // A WAV input is always encoded, -d or not.
    if (EndsWithWav(settings.inputPath))
        return RunZylEncode(settings);
    // Naming an output path is enough to ask for a decode, even without the decompress mode.
    if (settings.mode == ZylModeDecompress || !settings.outputPath.IsEmpty())
        return RunZylDecode(settings);
    return RunZylPlayback(settings.inputPath, settings.latencyMs);
}

String GetZylOutputPath(const ZylSettings& settings, const char* extension)
{
    if (!settings.outputPath.IsEmpty())
        return settings.outputPath;
    String path = settings.inputPath;
    path.SetExtension(extension);
    return path;
}

static bool IsSameFile(const String& a, const String& b)
{
    FileIdentity first;
    FileIdentity second;
    // If either identity cannot be obtained, the paths count as different.
    return GetFileIdentity(a, first) && GetFileIdentity(b, second) && first == second;
}

static bool AskOverwrite(const String& outputPath)
{
    // Opening for reading serves as the existence test.
    RefPtr<File> probe(new File(outputPath, kFileRead, kShareRead | kShareWrite | kShareDelete));
    if (!probe->IsOpen())
        return true;
    probe->Close();
    std::printf("file already exists: %s\n", outputPath.CStr());
    std::puts("overwrite? (Y/N)");
    // Shows the question before getchar blocks, even when stdout is fully buffered.
    std::fflush(stdout);
    int answer = std::getchar();
    // Any other character, or end of input, declines.
    if (answer == 'y' || answer == 'Y')
        return true;
    std::puts("aborting...");
    return false;
}

bool PrepareZylOutput(const ZylSettings& settings, const String& outputPath)
{
    // The finished output would replace the very file being read.
    if (IsSameFile(settings.inputPath, outputPath)) {
        std::fprintf(stderr, "input and output are the same file: %s\n", outputPath.CStr());
        return false;
    }
    // Force skips the question but not the same-file refusal above.
    return settings.force || AskOverwrite(outputPath);
}
