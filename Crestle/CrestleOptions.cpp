/*
 * Turns the command line into a CrestleSettings and prints the usage text. The parser walks the
 * arguments once: one that starts with a dash is compared with the long options and, failing that,
 * read letter by letter, while the others fill the input path and then the output path. Both
 * option helpers take the loop index by reference, so an option with a value moves the walk past
 * it. Settings are written as they are met, so a rejected command line keeps those read before the
 * error.
 */
#include "Crestle/CrestleOptions.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char* const kUsageLines[] = {
    "usage: Crestle [args] <file> <outfile>",
    "args:",
    "       -h, -? help",
    "       -a fix zero-alpha color from neighbors (default=off)",
    "       -n don't compress (output png)",
    "       -m don't build mips",
    "       -s assume sRGB input (only when generating mipmaps default=off [linear])",
    "       -A premultiply color with alpha (default = off)",
    "       -f force to overwrite existing file",
    "       -h super-slow high quality brute force mode",
    "       -p perceptual error metric (default=off)",
    "       -c disable concurrent compression (default=on)",
    "       -C n maintain alpha-ref coverage, n = alpha ref (0.5 = half)",
    "       -e export as dds",
    "       -v verbose mode",
    "       -b bake quad-bump bases",
    "       -R invert red",
    "       -G invert green",
    "       -B invert blue",
    "       -Z half-range Z (0..1) for normalmaps",
    "       --ati1 use BC4/ATI1",
    "       --ati2 use 3Dc/BC5/ATI2/rgtc",
    "       --normal generate normalmap (experimental)",
    "       --normal-flatness n normalmap map flatness default 0.5",
    "       --zero-blue zero blue channel",
    "       --normal-green-alpha encode normalmap r and g channels in green and alpha, zeroing red and blue",
};

void PrintCrestleUsage(const CrestleSettings& settings)
{
    // Parsing may have stopped early: -v counts only when it came before the argument that ended
    // it.
    if (settings.verbose)
        std::puts("Crestle v1.8");
    for (const char* line : kUsageLines)
        std::puts(line);
}

// strtod value clamped to 0..1 as a byte, rounded half away from zero.
static int32_t ParseAlphaRef(const char* text)
{
    double value = std::strtod(text, nullptr);
    // The negated test also turns NaN, which fails every comparison, into 0. Text without a number
    // reads as 0 too.
    if (!(value >= 0.0))
        value = 0.0;
    if (value > 1.0)
        value = 1.0;
    // 0.5 gives floor(127.5 + 0.5) = 128; 1 gives 255, which means no coverage adjustment.
    return int32_t(std::floor(value * 255.0 + 0.5));
}

static bool ParseLongOption(const char* arg, int argc, char** argv, int& i, CrestleSettings& s)
{
    if (std::strcmp(arg, "--ati1") == 0)
        s.bc4 = true;
    else if (std::strcmp(arg, "--ati2") == 0)
        s.bc5 = true;
    else if (std::strcmp(arg, "--normal") == 0)
        s.normalMap = true;
    else if (std::strcmp(arg, "--zero-blue") == 0)
        s.zeroBlue = true;
    else if (std::strcmp(arg, "--normal-green-alpha") == 0)
        s.normalGreenAlpha = true;
    else if (std::strcmp(arg, "--normal-flatness") == 0) {
        // As the last argument, without a value, the option is still accepted and the flatness
        // keeps its current value.
        if (i + 1 < argc)
            s.normalFlatness = float(std::strtod(argv[++i], nullptr));
    } else
        return false;
    return true;
}

// One group of single letters; false with the parse result set when it ends parsing.
static bool ParseLetters(const char* arg, int argc, char** argv, int& i, CrestleSettings& s, CrestleParse& result)
{
    // Counts the values taken by C on a copy of the index, so that the rest of the group can go
    // on: -Cf 0.5 reads 0.5 for C and then handles f.
    int valueIndex = i;
    for (const char* c = arg + 1; *c; ++c) {
        switch (*c) {
        // Dashes within the group are skipped, so --fv, which matches no long option, works like
        // -fv.
        case '-': break;
        case 'a': s.fixZeroAlpha = true; break;
        case 'n': s.writePng = true; break;
        case 'm': s.noMips = true; break;
        case 's': s.srgb = true; break;
        case 'A': s.premultiply = true; break;
        case 'f': s.force = true; break;
        case 'h': s.bruteForce = true; break;
        case 'p': s.perceptual = true; break;
        case 'c': s.concurrent = false; break;
        case 'e': s.exportDds = true; break;
        case 'v': s.verbose = true; break;
        case 'b': s.bakeQuadBump = true; break;
        case 'R': s.invertRed = true; break;
        case 'G': s.invertGreen = true; break;
        case 'B': s.invertBlue = true; break;
        case 'Z': s.halfRangeZ = true; break;
        case 'C':
            if (valueIndex + 1 < argc)
                s.alphaRef = ParseAlphaRef(argv[++valueIndex]);
            else
                s.alphaRef = 127;
            break;
        case '?':
            result = CrestleParse::Help;
            return false;
        default:
            std::fprintf(stderr, "invalid argument: %s\n", arg);
            result = CrestleParse::Error;
            return false;
        }
    }
    // Moves the caller past the values taken; otherwise it would read them as file names.
    i = valueIndex;
    return true;
}

CrestleParse ParseCrestleArguments(int argc, char** argv, CrestleSettings& s)
{
    CrestleParse result = CrestleParse::Ok;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] == '-') {
            // Long names must be tried first: ParseLetters would take --normal letter by letter
            // and reject its o.
            if (ParseLongOption(arg, argc, argv, i, s))
                continue;
            if (!ParseLetters(arg, argc, argv, i, s, result))
                return result;
        } else if (s.inputPath.IsEmpty())
            s.inputPath.AssignCStr(arg);
        else if (s.outputPath.IsEmpty())
            s.outputPath.AssignCStr(arg);
        else {
            std::fprintf(stderr, "invalid extra filename: %s\n", arg);
            return CrestleParse::Error;
        }
    }
    // Help has already returned by now, so -? works without file names.
    if (s.inputPath.IsEmpty()) {
        std::fprintf(stderr, "filename not specified\n");
        return CrestleParse::Error;
    }
    if (s.outputPath.IsEmpty()) {
        std::fprintf(stderr, "output filename not specified\n");
        return CrestleParse::Error;
    }
    return CrestleParse::Ok;
}
