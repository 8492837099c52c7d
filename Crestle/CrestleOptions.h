// Crestle's settings and its command line: "Crestle [args] <file> <outfile>".
// Single letters combine in one argument ("-fv"); -C takes the next argument
// as its value even inside a group; long options are compared whole.
#pragma once

#include "Core/Text/String.h"

#include <cstdint>

struct CrestleSettings {
    String inputPath;
    String outputPath;
    bool force = false;
    bool verbose = false;
    bool srgb = false;
    bool bakeQuadBump = false;
    bool invertRed = false;
    bool invertGreen = false;
    bool invertBlue = false;
    bool halfRangeZ = false;
    bool writePng = false;
    bool noMips = false;
    bool bruteForce = false;
    bool perceptual = false;
    bool exportDds = false;
    bool fixZeroAlpha = false;
    bool premultiply = false;
    bool normalMap = false;
    bool zeroBlue = false;
    bool normalGreenAlpha = false;
    bool bc4 = false;
    bool bc5 = false;
    bool concurrent = true;
    int32_t alphaRef = 255;  // 255: no coverage adjustment
    float normalFlatness = 0.5f;
};

enum class CrestleParse {
    Ok,
    Help,   // -? asked for the usage
    Error,  // the arguments were rejected (the reason went to stderr)
};

// Reads arguments 1 .. argc - 1 into the settings.
CrestleParse ParseCrestleArguments(int argc, char** argv, CrestleSettings& settings);
// The usage text on stdout, after the banner when verbose is already set.
void PrintCrestleUsage(const CrestleSettings& settings);
