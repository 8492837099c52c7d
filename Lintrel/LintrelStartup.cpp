/*
 * Turns the command line, the desktop size and the scale setting into start-up values and
 * coordinate conversions. The functions keep no state, so they can be called in any order.
 */
#include "Lintrel/LintrelStartup.h"

#include <cstring>

bool HasViewerArgument(const Array<String>& arguments)
{
    for (int32_t i = 0; i < arguments.Count(); i++) {
        const char* text = arguments[i].CStr();
        if (strcmp(text, "-view") == 0 || strcmp(text, "--view") == 0)
            return true;
    }
    return false;
}

const char* LintrelWindowTitle(bool viewer)
{
    return viewer ? "Lintrel [viewer]" : "Lintrel";
}

void ComputeLintrelWindowSize(bool known, int32_t desktopWidth, int32_t desktopHeight, int32_t* outWidth,
                              int32_t* outHeight)
{
    // The fallback goes through the same fractions, giving a 960 x 672 window.
    if (!known) {
        desktopWidth = 1024;
        desktopHeight = 768;
    }
    *outWidth = desktopWidth * 15 / 16;
    *outHeight = desktopHeight * 7 / 8;
}

int32_t DefaultScalePercent(int32_t windowWidth, int32_t windowHeight)
{
    int32_t largest = windowWidth > windowHeight ? windowWidth : windowHeight;
    // Integer division: 1920 gives 2432 / 1536 = 1, and 2560 gives 3072 / 1536 = 2.
    int32_t steps = (largest + 512) / 1536;
    return 100 * (steps > 1 ? steps : 1);
}

bool IsScaleUnset(int32_t percent)
{
    return percent < 1;
}

String AbsoluteArgumentPath(const String& argument, const String& currentFolder)
{
    String path = argument.GetNormalizedPath();
    if (path.IsAbsolutePath())
        return path;
    String joined = currentFolder;
    joined.AppendPath(path);
    return joined;
}

int32_t RoundHalfAway(double value)
{
    // The cast truncates towards zero, so the half must carry the value's sign: -2.5 becomes -3.0,
    // then -3.
    return (int32_t)(value + (value < 0.0 ? -0.5 : 0.5));
}

int32_t WindowToGuiPixels(int32_t coordinate, int32_t pixelExtent, int32_t windowExtent, int32_t percent)
{
    // Guards both divisions below.
    if (windowExtent <= 0 || percent <= 0)
        return coordinate;
    double pixelsPerWindowPixel = (double)pixelExtent / (double)windowExtent;
    return RoundHalfAway((double)coordinate * pixelsPerWindowPixel * 100.0 / (double)percent);
}
