/*
 * Runs the programs the Zyl tests need. Zyl itself goes through RunProgram and its ProcessResult
 * is returned for the test to judge, while sox and Python go through Run. MakeTone makes input by
 * way of Sox, and ReadWav asks Python's wave module about a WAV, so those facts do not come from
 * Zyl.
 */
#include "ZylTestSupport.h"

#include <sstream>
#include <string>

const char* const kZylUsage =
    "Zyl audio codec v1.8\n"
    "usage: Zyl [args] <file> [-o <outfile>]\n"
    "       -u ultra compression mode (for deflate - very slow)\n"
    "       -r recompress (deflate) existing zyl in ultra mode\n"
    "       -d decompress\n"
    "       -p force playback\n"
    "       -f force to overwrite output\n"
    "       -o override output file\n"
    "       -v verbose mode\n"
    "       -t <n> ATH offset in dB (0=default, <0 causes less cutoffs)\n"
    "       -q <n> set quantization bits (4-8, 6=default)\n"
    "       -w <n> specify window size (2^n, 512=default)\n"
    "       -l <n> specify playback latency in msec (50=default)\n"
    "              increase this if you experience playback problems\n"
    "       -B benchmark decompression (implies -d, no output generated)\n"
    "       -D diff <file> <file2>\n";

ProcessResult ZylTest::Zyl(const std::vector<std::string>& args, const std::string& input, ProcessOptions options)
{
    return RunProgram(ZYL_PATH, args, input, options);
}

void ZylTest::Sox(const std::vector<std::string>& args)
{
    Run("/usr/bin/sox", args);
}

// The duration stays text so that sox gets it unchanged: "0.04375" at 16000 Hz is 700 frames.
void ZylTest::MakeTone(const std::string& name, int rate, int channels, const std::string& duration)
{
    // -R: the same noise every run.
    Sox({ "-R", "-n", "-r", std::to_string(rate), "-b", "16", "-c", std::to_string(channels), name, "synth", duration,
          "sine", "330", "sine", "1250", "whitenoise", "vol", "0.5" });
}

WavFacts ZylTest::ReadWav(const std::string& name)
{
    ProcessResult result = Run(PYTHON3, { "-c",
                                          "import sys, wave\n"
                                          "w = wave.open(sys.argv[1], 'rb')\n"
                                          "print(w.getframerate(), w.getnchannels(), w.getnframes(), w.getsampwidth())\n",
                                          PathOf(name) });
    WavFacts facts;
    // The order matches the print call. Empty output makes the extraction fail and leaves the
    // facts at 0, so a test that expects real numbers fails.
    std::istringstream in(result.out);
    in >> facts.rate >> facts.channels >> facts.frames >> facts.sampleBytes;
    return facts;
}
