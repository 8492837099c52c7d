/*
 * Compares two sound files sample by sample and prints a table of error measures. Both are opened,
 * checked for equal channel count and rate, and read as float stereo in equal blocks. One pass
 * adds each block to running sums per channel, and every figure in the table is derived from those
 * sums afterwards. A new measure therefore needs its sum gathered during the pass, since no
 * samples are kept.
 */
#include "Zyl/ZylCompare.h"

#include "Audio/AudioStream.h"
#include "Core/Containers/Array.h"
#include "Core/IO/File.h"

#include <cmath>
#include <cstdio>

static constexpr int32_t kBlockFrames = 1024;
// Scales floats with full scale 1.0 to 16-bit sample units.
static constexpr double kScale15 = 32768.0;

// Sums over the compared frames of one channel; a is the first file's
// sample, b the second's, e = a - b and n = b - a.
struct ChannelSums {
    // Plain sums; their means give the DC row.
    double a = 0.0;
    double b = 0.0;
    // Sums of squares, the signal powers behind SNR, correlation and amplification.
    double a2 = 0.0;
    double b2 = 0.0;
    double e2 = 0.0;
    // Squares of e / 2, a quarter of e2, for the first PSNR row.
    double halfE2 = 0.0;
    double noiseSignal = 0.0;   // n x a
    double noiseLag = 0.0;      // n(i) x n(i - 1)
    double maxError = 0.0;      // |e|
    double previousNoise = 0.0; // carries across blocks
};

struct CompareSums {
    ChannelSums channels[2];
    // Frames compared, counted once and not per channel.
    int64_t frames = 0;
};

static void Accumulate(CompareSums& sums, const float* first, const float* second, int32_t frames)
{
    for (int32_t c = 0; c < 2; ++c) {
        ChannelSums& s = sums.channels[c];
        for (int32_t i = 0; i < frames; ++i) {
            double a = first[2 * i + c];
            double b = second[2 * i + c];
            double e = a - b;
            // With a = 0.5 and b = 0.25, e is 0.25 and n is -0.25: e2 grows by 0.0625, halfE2 by
            // 0.015625 and noiseSignal by -0.125.
            double n = b - a;
            s.a += a;
            s.b += b;
            s.a2 += a * a;
            s.b2 += b * b;
            s.e2 += e * e;
            s.halfE2 += (e / 2.0) * (e / 2.0);
            s.noiseSignal += n * a;
            // Has to come before previousNoise is replaced, or n would be multiplied by itself.
            // The very first frame multiplies by 0 and adds nothing.
            s.noiseLag += n * s.previousNoise;
            s.previousNoise = n;
            if (std::fabs(e) > s.maxError)
                s.maxError = std::fabs(e);
        }
    }
    sums.frames += frames;
}

// Reads both streams block by block until either ends or a read fails; a
// last block that ends both files is compared too.
static void CompareStreams(AudioStream* first, AudioStream* second, CompareSums& sums)
{
    Array<float> blockA;
    Array<float> blockB;
    blockA.Resize(2 * kBlockFrames);
    blockB.Resize(2 * kBlockFrames);
    int32_t countA = 0;
    if (!first->Read(blockA.Data(), kBlockFrames, countA))
        return;
    for (;;) {
        int32_t countB = 0;
        if (!second->Read(blockB.Data(), kBlockFrames, countB))
            return;
        // Both files ended exactly on a block boundary.
        if (countA == 0 && countB == 0)
            return;
        // Only the frames both files have are compared. With 3000 and 2500 frames and full blocks,
        // the third round holds 952 and 452: 452 are added, then the note is printed.
        Accumulate(sums, blockA.Data(), blockB.Data(), countA < countB ? countA : countB);
        if (countA != countB) {
            std::puts("note: file sizes mismatch");
            return;
        }
        if (first->IsEnded() && second->IsEnded())
            return;
        if (!first->Read(blockA.Data(), kBlockFrames, countA))
            return;
    }
}

// Each format passed here must take exactly three doubles, in the order total, left, right.
static void PrintRow(const char* format, double total, double left, double right)
{
    std::printf(format, total, left, right);
}

static double Average(double left, double right)
{
    return (left + right) * 0.5;
}

static void PrintTable(const CompareSums& sums)
{
    const ChannelSums& l = sums.channels[0];
    const ChannelSums& r = sums.channels[1];
    // For identical files the error sums are 0, so with IEEE doubles the PSNR rows become infinite
    // and the ratios with noise below the line become NaN instead of stopping the program.
    double n = double(sums.frames);
    double mseL = l.e2 / n;
    double mseR = r.e2 / n;
    double hmL = l.halfE2 / n;
    double hmR = r.halfE2 / n;
    // Totals of the PSNR and RMSE rows average the error power before the logarithm or root: 0.01
    // and 0.0001 give 0.00505, or 22.97 dB, not the 30 dB midway between 20 and 40.
    double mseT = Average(mseL, mseR);
    double hmT = Average(hmL, hmR);

    std::puts("Metric                  Total            | Left             Right");
    std::puts("----------------------------------------------------------------------------------------");
    // Halving the error quarters its power, so this row lies 6.02 dB above the next.
    PrintRow("PSNR (true)   (dB):     %-16.2lf | %-16.2lf %-16.2lf\n", 10.0 * std::log10(1.0 / hmT),
             10.0 * std::log10(1.0 / hmL), 10.0 * std::log10(1.0 / hmR));
    PrintRow("PSNR (wd sqr) (dB):     %-16.2lf | %-16.2lf %-16.2lf\n", 10.0 * std::log10(1.0 / mseT),
             10.0 * std::log10(1.0 / mseL), 10.0 * std::log10(1.0 / mseR));
    // 0.5 is the power of a full-scale sine, which puts this row 3.01 dB below the square-wave
    // one.
    PrintRow("PSNR (wd sin) (dB):     %-16.2lf | %-16.2lf %-16.2lf\n", 10.0 * std::log10(0.5 / mseT),
             10.0 * std::log10(0.5 / mseL), 10.0 * std::log10(0.5 / mseR));
    double snrL = 10.0 * std::log10((l.a2 / n) / mseL);
    double snrR = 10.0 * std::log10((r.a2 / n) / mseR);
    // Here the total is the mean of the two channel results, as in the bits, DC, ACF and
    // amplification rows.
    PrintRow("SNR           (dB):     %-16.2lf | %-16.2lf %-16.2lf\n", Average(snrL, snrR), snrL, snrR);
    // Bits of a uniform quantizer over the full-scale range 2 whose noise
    // power equals the mean squared error.
    double bitsL = std::log2(1.0 / std::sqrt(12.0 * mseL)) + 1.0;
    // A step of 2 / 256 = 0.0078125 has noise power step squared / 12; the formula leads back to
    // log2(128) + 1 = 8 bits.
    double bitsR = std::log2(1.0 / std::sqrt(12.0 * mseR)) + 1.0;
    PrintRow("Quantizer bits    :     %-16.3lf | %-16.3lf %-16.3lf\n", Average(bitsL, bitsR), bitsL, bitsR);
    PrintRow("RMSE  (*2^15)     :     %-16.3lf | %-16.3lf %-16.3lf\n", std::sqrt(mseT) * kScale15,
             std::sqrt(mseL) * kScale15, std::sqrt(mseR) * kScale15);
    double maxL = l.maxError * kScale15;
    double maxR = r.maxError * kScale15;
    PrintRow("|Max| (*2^15)     :     %-16.0lf | %-16.0lf %-16.0lf\n", maxL > maxR ? maxL : maxR, maxL, maxR);
    double dcL = (l.b / n - l.a / n) * kScale15;
    double dcR = (r.b / n - r.a / n) * kScale15;
    PrintRow("DC    (*2^15)     :     %-16.4lf | %-16.4lf %-16.4lf\n", Average(dcL, dcR), dcL, dcR);
    // Pools both channels. If the second file is the first at half volume, n is -a / 2, which
    // gives a correlation of -1 and an amplification of 0.5.
    double correlationT = (l.noiseSignal + r.noiseSignal) * 0.5 /
                          std::sqrt((l.a2 + r.a2) / 2.0 * ((l.e2 + r.e2) / 2.0));
    PrintRow("S/N correlation   :     %-16.6lf | %-16.6lf %-16.6lf\n", correlationT,
             l.noiseSignal / std::sqrt(l.a2 * l.e2), r.noiseSignal / std::sqrt(r.a2 * r.e2));
    // Correlation of the noise with itself one frame earlier: a constant offset comes close to 1.
    double acfL = l.noiseLag / l.e2;
    double acfR = r.noiseLag / r.e2;
    PrintRow("Noise ACF         :     %-16.6lf | %-16.6lf %-16.6lf\n", Average(acfL, acfR), acfL, acfR);
    double ampL = std::sqrt(l.b2 / l.a2);
    double ampR = std::sqrt(r.b2 / r.a2);
    PrintRow("Amplification     :     %-16.6lf | %-16.6lf %-16.6lf\n", Average(ampL, ampR), ampL, ampR);
}

// Opens one input; false (with the message) when it is not a sound file.
static bool OpenInput(const String& path, RefPtr<File>& file, RefPtr<AudioStream>& stream)
{
    file = new File(path, kFileRead, kShareAll);
    stream = new AudioStream(false);
    if (file->IsOpen() && stream->Open(file.Get()))
        return true;
    std::fprintf(stderr, "can't open %s\n", path.CStr());
    return false;
}

int RunZylCompare(const String& firstPath, const String& secondPath)
{
    if (firstPath.IsEmpty() || secondPath.IsEmpty()) {
        std::fputs("diff mode needs two files to compare\n", stderr);
        return 1;
    }
    RefPtr<File> firstFile;
    RefPtr<File> secondFile;
    RefPtr<AudioStream> first;
    RefPtr<AudioStream> second;
    if (!OpenInput(firstPath, firstFile, first) || !OpenInput(secondPath, secondFile, second))
        return 1;
    if (first->GetChannels() != second->GetChannels()) {
        std::fputs("can only compare files with same number of channels", stderr);
        return 1;
    }
    if (first->GetSourceRate() != second->GetSourceRate()) {
        std::fputs("can only compare files with same samplerate", stderr);
        return 1;
    }
    // Measured at the files' own rate: a rate converter in between would
    // change the samples being compared.
    int32_t rate = first->GetSourceRate();
    for (AudioStream* stream : { first.Get(), second.Get() }) {
        // Accumulate indexes two interleaved channels, so mono files are read as stereo too.
        stream->SetOutputFormat(SampleFormatFloat, 2);
        stream->SetOutputRate(rate);
        stream->SetLooping(false);
    }
    CompareSums sums;
    CompareStreams(first.Get(), second.Get(), sums);
    PrintTable(sums);
    first->Close();
    second->Close();
    return 0;
}
