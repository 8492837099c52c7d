/*
 * Picks the mode by the first test that matches: compare, then recompress and playback, then the
 * input's ending and the output path.
 */
#include "Zyl/ZylRun.h"

#include "Zyl/ZylCodecModes.h"
#include "Zyl/ZylCompare.h"
#include "Zyl/ZylPlayback.h"
#include "Zyl/ZylRecompress.h"

#include <cctype>

static bool EndsWithWav(const String& path)
{
    // Shorter paths are turned away first, so tail never points before the string.
    int32_t length = path.Length();
    if (length < 3)
        return false;
    const char* tail = path.CStr() + length - 3;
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
    // An output path alone is enough to decode; with neither it nor -d, the input is played.
    if (settings.mode == ZylModeDecompress || !settings.outputPath.IsEmpty())
        return RunZylDecode(settings);
    return RunZylPlayback(settings.inputPath, settings.latencyMs);
}
