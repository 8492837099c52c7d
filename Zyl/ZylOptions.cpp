/*
 * Turns the command line into a ZylSettings and rejects what does not fit together. Arguments are
 * taken from left to right: one without a leading '-' is a path, the others are groups of letters,
 * of which one may claim the next argument as its value. Conflicts between modes are caught as the
 * letters arrive, those that involve paths only once all arguments are read. On false the settings
 * may be partly filled and must not be run.
 */
#include "Zyl/ZylOptions.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

static const char* const kUsageLines[] = {
    "Zyl audio codec v1.8",
    "usage: Zyl [args] <file> [-o <outfile>]",
    "       -u ultra compression mode (for deflate - very slow)",
    "       -r recompress (deflate) existing zyl in ultra mode",
    "       -d decompress",
    "       -p force playback",
    "       -f force to overwrite output",
    "       -o override output file",
    "       -v verbose mode",
    "       -t <n> ATH offset in dB (0=default, <0 causes less cutoffs)",
    "       -q <n> set quantization bits (4-8, 6=default)",
    "       -w <n> specify window size (2^n, 512=default)",
    "       -l <n> specify playback latency in msec (50=default)",
    "              increase this if you experience playback problems",
    "       -B benchmark decompression (implies -d, no output generated)",
    "       -D diff <file> <file2>",
};

void PrintZylUsage()
{
    for (const char* line : kUsageLines)
        std::puts(line);
}

// One group of letters after the '-'. valueLetter receives the letter whose
// value is the next argument (0 when none). False when the group is rejected.
static bool ParseLetters(const char* arg, ZylSettings& s, char& valueLetter)
{
    valueLetter = 0;
    // Starts behind the '-', so a lone "-" is an empty group that changes nothing.
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(arg) + 1; *c; ++c) {
        // Spaces, control characters below '!' and bytes from 128 up are skipped, not rejected.
        if (*c < '!' || *c >= 128)
            continue;
        switch (*c) {
        case 'u': s.ultra = true; break;
        case 'v': s.verbose = true; break;
        case 'f': s.force = true; break;
        case 'D': s.compare = true; break;
        case 'd':
            // Each mode letter tests for the other modes, so "-pd" fails at the d and "-dp" at the
            // p, while repeating a letter or joining d with B is accepted.
            if (s.mode == ZylModePlayback || s.mode == ZylModeRecompress) {
                std::fputs("cannot combine -d and -p/-r\n", stderr);
                return false;
            }
            s.mode = ZylModeDecompress;
            break;
        case 'B':
            if (s.mode == ZylModePlayback || s.mode == ZylModeRecompress) {
                std::fputs("cannot combine -B and -p/-r\n", stderr);
                return false;
            }
            s.mode = ZylModeDecompress;
            s.benchmark = true;
            break;
        case 'p':
            if (s.mode == ZylModeDecompress || s.mode == ZylModeRecompress) {
                std::fputs("cannot combine -d/-r and -p\n", stderr);
                return false;
            }
            s.mode = ZylModePlayback;
            break;
        case 'r':
            if (s.mode == ZylModeDecompress || s.mode == ZylModePlayback) {
                std::fputs("cannot combine -d/-p and -r\n", stderr);
                return false;
            }
            s.mode = ZylModeRecompress;
            break;
        case 'o':
        case 't':
        case 'q':
        case 'w':
        case 'l':
            // One group can claim only one following argument: "-vq 5" works, "-qw" does not, nor
            // does "-qq".
            if (valueLetter != 0) {
                std::fputs("cannot pack -o, -t, -q, -w, -l into one\n", stderr);
                return false;
            }
            valueLetter = char(*c);
            break;
        default:
            // Digits end up here as well, so "-q5" is rejected; the value has to be an argument of
            // its own.
            return false;
        }
    }
    return true;
}

// strtol in base 10; false when the number does not fit the setting's 32 bits.
static bool ParseInt(const char* text, int32_t& value)
{
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    long number = std::strtol(text, nullptr, 10);
    // Where long has 64 bits, a number such as 3000000000 raises no ERANGE, and only the
    // comparison stops it.
    if (errno == ERANGE || number < INT32_MIN || number > INT32_MAX)
        return false;
    value = int32_t(number);
    return true;
}

// strtod; false for a value a float cannot hold (or not a number).
static bool ParseFloat(const char* text, float& value)
{
    double number = std::strtod(text, nullptr);
    // Written as a negated comparison because any comparison with NaN is false: NaN fails here
    // along with infinity and values too large for a float.
    if (!(std::fabs(number) <= FLT_MAX))
        return false;
    value = float(number);
    return true;
}

static bool ApplyValue(char letter, const char* text, ZylSettings& s)
{
    if (letter == 'o') {
        // A second -o is an error; it does not replace the first.
        if (!s.outputPath.IsEmpty()) {
            std::fprintf(stderr, "invalid extra output filename: %s\n", text);
            return false;
        }
        s.outputPath = String::StringFromCStr(text);
        return true;
    }
    // ParseLetters lets through only five value letters, so the last branch below is 'l'. A new
    // letter needs its own branch, or it would set the latency.
    bool valid = false;
    if (letter == 't')
        valid = ParseFloat(text, s.athOffset);
    else if (letter == 'q')
        valid = ParseInt(text, s.quantizerBits);
    else if (letter == 'w')
        valid = ParseInt(text, s.windowSize);
    else
        valid = ParseInt(text, s.latencyMs);
    if (!valid)
        std::fprintf(stderr, "invalid argument: %s\n", text);
    return valid;
}

static bool TakePath(const char* arg, ZylSettings& s)
{
    if (s.inputPath.IsEmpty()) {
        s.inputPath = String::StringFromCStr(arg);
        return true;
    }
    // A second path is accepted only if the D came before it: "-D a b" and "a -D b" work, "a b -D"
    // fails at b.
    if (s.compare && s.secondInputPath.IsEmpty()) {
        s.secondInputPath = String::StringFromCStr(arg);
        s.secondInputPath.NormalizePath();
        return true;
    }
    std::fprintf(stderr, "invalid extra filename: %s\n", arg);
    return false;
}

// The combinations that only the whole command line shows.
static bool CheckCombination(const ZylSettings& s)
{
    // Checked at the end because -o may stand before or after the mode letter.
    if (s.mode == ZylModePlayback && !s.outputPath.IsEmpty()) {
        std::fputs("cannot combine -p and -o\n", stderr);
        return false;
    }
    if (s.mode == ZylModeRecompress && !s.outputPath.IsEmpty()) {
        std::fputs("cannot combine -r and -o\n", stderr);
        return false;
    }
    if (s.inputPath.IsEmpty()) {
        std::fputs("input file not specified\n", stderr);
        return false;
    }
    return true;
}

bool ParseZylArguments(int argc, char** argv, ZylSettings& s)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-') {
            if (!TakePath(arg, s))
                return false;
            continue;
        }
        char valueLetter = 0;
        if (!ParseLetters(arg, s, valueLetter)) {
            std::fprintf(stderr, "invalid argument: %s\n", arg);
            return false;
        }
        if (valueLetter == 0)
            continue;
        if (i + 1 >= argc) {
            std::fprintf(stderr, "invalid argument: %s\n", arg);
            return false;
        }
        // The value is consumed before its first character is looked at, so "-t -3" sets -3 and
        // does not read it as a group of letters.
        if (!ApplyValue(valueLetter, argv[++i], s))
            return false;
    }
    // The second input path was already normalized when it was taken.
    s.inputPath.NormalizePath();
    s.outputPath.NormalizePath();
    return CheckCombination(s);
}
