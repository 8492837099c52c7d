// Zyl's settings and its command line: "Zyl [args] <file> [-o <outfile>]".
// Letters combine in one argument ("-fv"); a group may hold one of the value
// letters o, t, q, w, l, whose value is the next argument. Every message of
// the parser goes to stderr; the usage goes to stdout.
#pragma once

#include "Core/Text/String.h"

#include <cstdint>

enum ZylMode : int32_t {
    ZylModeEncode = 0,
    ZylModeDecompress = 1,
    ZylModePlayback = 2,
    ZylModeRecompress = 3,
};

struct ZylSettings {
    String inputPath;
    String secondInputPath;  // only after -D
    String outputPath;
    ZylMode mode = ZylModeEncode;
    bool benchmark = false;
    bool compare = false;
    bool force = false;
    bool ultra = false;
    bool verbose = false;
    float athOffset = 0.0f;      // dB
    // Kept whole: the encoder refuses values it cannot store, so a number
    // never wraps into a valid-looking one.
    int32_t quantizerBits = 6;
    int32_t windowSize = 512;    // samples, a power of two
    int32_t latencyMs = 50;      // playback device buffer
};

// Reads arguments 1 .. argc - 1 into the settings; false when they were
// rejected (the reason is already on stderr).
bool ParseZylArguments(int argc, char** argv, ZylSettings& settings);
// The banner and the usage text on stdout.
void PrintZylUsage();
