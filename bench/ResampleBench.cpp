// Sample-rate conversion from 48000 and from 22050 to 44100 Hz by our linear
// and polynomial converters (each with and without their low-pass filtering)
// and by libsamplerate at SRC_ZERO_ORDER_HOLD, SRC_LINEAR, SRC_SINC_FASTEST
// and SRC_SINC_MEDIUM_QUALITY, in one process on the same float signals.
//
// Speed: output frames per CPU second, stereo, pulled in blocks of 1024
// output frames as an audio stream reads them.
// Quality, mono, -6 dBFS:
//   THD+N of single tones: everything but the tone, relative to the tone. The
//     tone's frequency is fitted too, so a pitch offset of a few parts per
//     million (our 16.16 step is rounded down) does not count as noise.
//   Sweep THD+N: a linear sweep up to the input's Nyquist frequency, cut into
//     Blackman-Harris windows; the power outside the bins around the swept
//     frequency relative to the power inside them, over the windows whose
//     frequency both rates carry.
//   Aliasing: 48000 to 44100: what is left of a 23 kHz tone, and of the part
//     of the sweep above 22050 Hz, relative to the input (ideally nothing);
//     22050 to 44100: the mirror image at 12050 Hz of a 10 kHz tone.
//   Quality: the worst (highest) of the sweep THD+N and the aliasing figures,
//     in dB: how much of what comes out is not the signal, over the whole band
//     and beyond it.
// Pairs: each of our converters is compared with the libsamplerate converter
// whose quality figure is closest to its own. Speed says little across a
// large quality gap (a sinc filter 70 dB cleaner does far more work), so a
// pair whose qualities lie more than kComparableDb apart is shown without
// ratios. Ratios are ours / peer: for speed above 1 ours is faster; for noise
// and aliasing powers below 1 ours is cleaner.
#include "Audio/RateConverter.h"

#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr double kPi = std::numbers::pi;
constexpr int32_t kOutputRate = 44100;
constexpr int32_t kBlock = 1024;
constexpr double kAmplitude = 0.5;

struct Engine {
    const char* name;
    bool ours;
    bool polynomial;
    bool filtered;
    int srcType;
};

const Engine kEngines[] = {
    { "ours linear", true, false, false, 0 },
    { "ours linear filtered", true, false, true, 0 },
    { "ours polynomial", true, true, false, 0 },
    { "ours polynomial filtered", true, true, true, 0 },
    { "SRC_ZERO_ORDER_HOLD", false, false, false, SRC_ZERO_ORDER_HOLD },
    { "SRC_LINEAR", false, false, false, SRC_LINEAR },
    { "SRC_SINC_FASTEST", false, false, false, SRC_SINC_FASTEST },
    { "SRC_SINC_MEDIUM_QUALITY", false, false, false, SRC_SINC_MEDIUM_QUALITY },
};

// Quality figures further apart than this make a speed ratio meaningless.
constexpr double kComparableDb = 10.0;

const int32_t kInputRates[] = { 48000, 22050 };

// ---------------------------------------------------------------------------
// Conversion of a whole signal, in blocks of kBlock output frames.

std::vector<float> ConvertOurs(const Engine& engine, const std::vector<float>& in, int32_t channels,
                               int32_t inRate, int64_t outFrames)
{
    RefPtr<RateConverter> rc = engine.polynomial ? static_cast<RateConverter*>(new PolynomialRateConverter)
                                                 : static_cast<RateConverter*>(new LinearRateConverter);
    rc->SetInputRate(inRate);
    rc->SetOutputRate(kOutputRate);
    rc->SetFormat(SampleFormatFloat, channels);
    rc->SetFiltered(engine.filtered);
    std::vector<float> out(size_t(outFrames) * size_t(channels));
    size_t read = 0;
    for (int64_t done = 0; done < outFrames;) {
        int32_t n = int32_t(std::min<int64_t>(kBlock, outFrames - done));
        int32_t need = rc->InputFramesFor(n);
        float* to = static_cast<float*>(rc->GetInputBuffer(need));
        for (size_t i = 0; i < size_t(need) * size_t(channels); i++, read++)
            to[i] = read < in.size() ? in[read] : 0.0f;
        rc->Process(&out[size_t(done) * size_t(channels)], n);
        done += n;
    }
    return out;
}

std::vector<float> ConvertPeer(SRC_STATE* state, const std::vector<float>& in, int32_t channels, int32_t inRate,
                               int64_t outFrames)
{
    src_reset(state);
    std::vector<float> out(size_t(outFrames) * size_t(channels), 0.0f);
    double ratio = double(kOutputRate) / inRate;
    long inFrames = long(in.size()) / channels;
    long inBlock = long(kBlock / ratio) + 2;
    long used = 0;
    long made = 0;
    while (made < outFrames) {
        SRC_DATA data{};
        data.data_in = in.data() + used * channels;
        data.input_frames = std::min(inBlock, inFrames - used);
        data.data_out = out.data() + made * channels;
        data.output_frames = long(std::min<int64_t>(kBlock, outFrames - made));
        data.end_of_input = used + data.input_frames >= inFrames;
        data.src_ratio = ratio;
        if (src_process(state, &data) != 0)
            break;
        used += data.input_frames_used;
        made += data.output_frames_gen;
        if (data.end_of_input && data.output_frames_gen == 0)
            break;
    }
    return out;
}

std::vector<float> Convert(const Engine& engine, const std::vector<float>& in, int32_t channels, int32_t inRate)
{
    int64_t outFrames = int64_t(in.size() / size_t(channels)) * kOutputRate / inRate;
    if (engine.ours)
        return ConvertOurs(engine, in, channels, inRate, outFrames);
    int error = 0;
    SRC_STATE* state = src_new(engine.srcType, channels, &error);
    std::vector<float> out = ConvertPeer(state, in, channels, inRate, outFrames);
    src_delete(state);
    return out;
}

// ---------------------------------------------------------------------------
// Test signals and their analysis.

std::vector<float> Tone(double frequency, int32_t rate, int32_t frames)
{
    std::vector<float> s(size_t(frames), 0.0f);
    for (int32_t i = 0; i < frames; i++)
        s[size_t(i)] = float(kAmplitude * std::sin(2.0 * kPi * frequency * i / rate));
    return s;
}

struct Sweep {
    double start, end, seconds;
    double FrequencyAt(double t) const { return start + (end - start) * t / seconds; }
};

std::vector<float> SweepSignal(const Sweep& sweep, int32_t rate)
{
    int32_t frames = int32_t(sweep.seconds * rate);
    std::vector<float> s(size_t(frames), 0.0f);
    for (int32_t i = 0; i < frames; i++) {
        double t = double(i) / rate;
        double phase = 2.0 * kPi * (sweep.start * t + (sweep.end - sweep.start) * t * t / (2.0 * sweep.seconds));
        s[size_t(i)] = float(kAmplitude * std::sin(phase));
    }
    return s;
}

// The middle 80% of a converted signal: no start-up or end effects.
std::vector<double> Middle(const std::vector<float>& y)
{
    size_t skip = y.size() / 10;
    return std::vector<double>(y.begin() + long(skip), y.end() - long(skip));
}

// Least-squares fit of a sine, a cosine and a constant at one frequency.
struct ToneFit {
    double sine, cosine, offset;
    double fittedPower;  // of the sine and cosine part

    double Amplitude() const { return std::hypot(sine, cosine); }
};

ToneFit FitTone(const std::vector<double>& y, double frequency, double rate)
{
    // Normal equations of the basis (sin, cos, 1), solved by Cramer's rule.
    double ss = 0, cc = 0, sc = 0, s1 = 0, c1 = 0, ys = 0, yc = 0, y1 = 0;
    double n = double(y.size());
    for (size_t i = 0; i < y.size(); i++) {
        double phase = 2.0 * kPi * frequency * double(i) / rate;
        double s = std::sin(phase), c = std::cos(phase);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        s1 += s;
        c1 += c;
        ys += y[i] * s;
        yc += y[i] * c;
        y1 += y[i];
    }
    auto det3 = [](double a, double b, double c, double d, double e, double f, double g, double h, double k) {
        return a * (e * k - f * h) - b * (d * k - f * g) + c * (d * h - e * g);
    };
    double d = det3(ss, sc, s1, sc, cc, c1, s1, c1, n);
    ToneFit fit{};
    fit.sine = det3(ys, sc, s1, yc, cc, c1, y1, c1, n) / d;
    fit.cosine = det3(ss, ys, s1, sc, yc, c1, s1, y1, n) / d;
    fit.offset = det3(ss, sc, ys, sc, cc, yc, s1, c1, y1) / d;
    fit.fittedPower = (fit.sine * ys + fit.cosine * yc + fit.offset * y1 - fit.offset * fit.offset * n) / n;
    return fit;
}

// The fit at the best frequency within 30 ppm of the nominal one, found by
// two passes of a grid search.
double BestFrequency(const std::vector<double>& y, double frequency, double rate)
{
    double best = frequency, bestPower = -1.0;
    double span = frequency * 30e-6;
    for (int pass = 0; pass < 2; pass++) {
        double centre = best;
        for (int k = -10; k <= 10; k++) {
            double f = centre + span * k / 10.0;
            double power = FitTone(y, f, rate).fittedPower;
            if (power > bestPower) {
                bestPower = power;
                best = f;
            }
        }
        span /= 10.0;
    }
    return best;
}

double ToneAmplitude(const std::vector<double>& y, double frequency, double rate)
{
    return FitTone(y, BestFrequency(y, frequency, rate), rate).Amplitude();
}

double Decibels(double powerRatio)
{
    return 10.0 * std::log10(std::max(powerRatio, 1e-30));
}

double PowerOf(const std::vector<double>& y)
{
    double mean = 0.0, power = 0.0;
    for (double v : y)
        mean += v;
    mean /= double(y.size());
    for (double v : y)
        power += (v - mean) * (v - mean);
    return power / double(y.size());
}

// Power of what the fitted tone leaves, relative to the tone's power.
double ToneThdN(const std::vector<float>& out, double frequency)
{
    std::vector<double> y = Middle(out);
    double best = BestFrequency(y, frequency, kOutputRate);
    ToneFit fit = FitTone(y, best, kOutputRate);
    double residual = 0.0;
    for (size_t i = 0; i < y.size(); i++) {
        double phase = 2.0 * kPi * best * double(i) / kOutputRate;
        double r = y[i] - fit.sine * std::sin(phase) - fit.cosine * std::cos(phase) - fit.offset;
        residual += r * r;
    }
    double tone = fit.Amplitude() * fit.Amplitude() / 2.0;
    return residual / double(y.size()) / tone;
}

void Fft(std::vector<std::complex<double>>& a)
{
    size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1) {
        std::complex<double> step = std::polar(1.0, -2.0 * kPi / double(length));
        for (size_t i = 0; i < n; i += length) {
            std::complex<double> w = 1.0;
            for (size_t k = 0; k < length / 2; k++, w *= step) {
                std::complex<double> u = a[i + k], v = a[i + k + length / 2] * w;
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
            }
        }
    }
}

struct SweepFigures {
    double thdN;      // outside / inside the swept bins, where both rates carry the sweep
    double aliasing;  // output power / input power where the sweep lies above the output's Nyquist
};

SweepFigures AnalyseSweep(const std::vector<float>& out, const Sweep& sweep, int32_t inRate)
{
    constexpr int kWindow = 2048;
    constexpr int kBand = 12;  // bins on each side: window main lobe plus the sweep's travel
    std::vector<double> window(kWindow);
    double windowPower = 0.0;
    for (int i = 0; i < kWindow; i++) {
        double x = 2.0 * kPi * i / (kWindow - 1);
        window[size_t(i)] = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        windowPower += window[size_t(i)] * window[size_t(i)];
    }
    double carried = 0.9 * std::min(inRate, kOutputRate) / 2.0;
    double inside = 0.0, outside = 0.0, aliasPower = 0.0;
    int aliasWindows = 0;
    for (size_t at = 0; at + kWindow <= out.size(); at += kWindow / 2) {
        double t = (double(at) + kWindow / 2.0) / kOutputRate;
        double f = sweep.FrequencyAt(t);
        if (t < 0.1 || t > sweep.seconds - 0.1)
            continue;
        std::vector<std::complex<double>> spectrum(kWindow);
        for (int i = 0; i < kWindow; i++)
            spectrum[size_t(i)] = out[at + size_t(i)] * window[size_t(i)];
        Fft(spectrum);
        double total = 0.0, band = 0.0;
        int centre = int(std::lround(f * kWindow / kOutputRate));
        for (int k = 3; k <= kWindow / 2; k++) {
            double p = std::norm(spectrum[size_t(k)]);
            total += p;
            if (std::abs(k - centre) <= kBand)
                band += p;
        }
        if (f > 200.0 && f < carried) {
            inside += band;
            outside += total - band;
        } else if (f > kOutputRate / 2.0) {
            // Mean power per sample of the windowed frame, one-sided spectrum.
            aliasPower += 2.0 * total / (windowPower * kWindow);
            aliasWindows++;
        }
    }
    double inputPower = kAmplitude * kAmplitude / 2.0;
    return { outside / std::max(inside, 1e-30),
             aliasWindows > 0 ? aliasPower / aliasWindows / inputPower : 0.0 };
}

struct Figures {
    double toneThdN[3];
    double sweepThdN;
    double aliasTone;
    double aliasSweep;
};

const double kTones48[3] = { 1000.0, 10000.0, 20000.0 };
const double kTones22[3] = { 1000.0, 5000.0, 10000.0 };

Figures Measure(const Engine& engine, int32_t inRate)
{
    Figures figures{};
    const double* tones = inRate == 48000 ? kTones48 : kTones22;
    for (int i = 0; i < 3; i++)
        figures.toneThdN[i] = ToneThdN(Convert(engine, Tone(tones[i], inRate, inRate), 1, inRate), tones[i]);
    Sweep sweep{ 20.0, 0.999 * inRate / 2.0, 8.0 };
    SweepFigures s = AnalyseSweep(Convert(engine, SweepSignal(sweep, inRate), 1, inRate), sweep, inRate);
    figures.sweepThdN = s.thdN;
    figures.aliasSweep = s.aliasing;
    if (inRate == 48000) {
        std::vector<double> y = Middle(Convert(engine, Tone(23000.0, inRate, inRate), 1, inRate));
        figures.aliasTone = PowerOf(y) / (kAmplitude * kAmplitude / 2.0);
    } else {
        std::vector<double> y = Middle(Convert(engine, Tone(10000.0, inRate, inRate), 1, inRate));
        double image = ToneAmplitude(y, 12050.0, kOutputRate);
        figures.aliasTone = image * image / (kAmplitude * kAmplitude);
    }
    return figures;
}

// The worst of the broad figures, in dB: the sweep's THD+N and what passes
// (or mirrors) beyond the band.
double QualityDb(const Figures& f, int32_t inRate)
{
    double worst = std::max(Decibels(f.sweepThdN), Decibels(f.aliasTone));
    if (inRate == 48000)
        worst = std::max(worst, Decibels(f.aliasSweep));
    return worst;
}

// ---------------------------------------------------------------------------
// Speed.

std::vector<float> StereoInput(int32_t rate)
{
    std::vector<float> left = Tone(997.0, rate, rate), right = Tone(3001.0, rate, rate);
    std::vector<float> s;
    for (int32_t i = 0; i < rate; i++) {
        s.push_back(left[size_t(i)]);
        s.push_back(right[size_t(i)]);
    }
    return s;
}

void Speed(benchmark::State& state, const Engine* engine, int32_t inRate)
{
    std::vector<float> in = StereoInput(inRate);
    int error = 0;
    SRC_STATE* peer = engine->ours ? nullptr : src_new(engine->srcType, 2, &error);
    for (auto _ : state) {
        std::vector<float> out = engine->ours ? ConvertOurs(*engine, in, 2, inRate, kOutputRate)
                                              : ConvertPeer(peer, in, 2, inRate, kOutputRate);
        benchmark::DoNotOptimize(out.data());
    }
    if (peer)
        src_delete(peer);
    state.SetItemsProcessed(int64_t(state.iterations()) * kOutputRate);
}

std::string SpeedName(const char* engine, int32_t inRate)
{
    return std::to_string(inRate) + "to44100/" + engine;
}

class SpeedReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                seconds[run.benchmark_name()] = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
    // Output frames per CPU second; each iteration makes one second of output.
    double FramesPerSecond(const std::string& name) const
    {
        auto found = seconds.find(name);
        return found == seconds.end() || found->second <= 0.0 ? 0.0 : kOutputRate / found->second;
    }

private:
    std::map<std::string, double> seconds;
};

double Ratio(double ours, double peer)
{
    return peer > 0.0 ? ours / peer : std::nan("");
}

void PrintPairs(const SpeedReporter& speed, const std::map<std::string, Figures>& figures, int32_t inRate)
{
    std::printf("  each of ours beside the libsamplerate converter closest to it in quality; ratios ours / peer\n"
                "  (speed: above 1 ours is faster; noise and aliasing power: below 1 ours is cleaner), shown only\n"
                "  when the two qualities lie within %.0f dB\n", kComparableDb);
    for (const Engine& ours : kEngines) {
        if (!ours.ours)
            continue;
        const Figures& a = figures.at(ours.name);
        double quality = QualityDb(a, inRate);
        const Engine* closest = nullptr;
        double gap = 0.0;
        for (const Engine& peer : kEngines) {
            double g = QualityDb(figures.at(peer.name), inRate) - quality;
            if (!peer.ours && (!closest || std::fabs(g) < std::fabs(gap))) {
                closest = &peer;
                gap = g;
            }
        }
        std::printf("  %-24s / %-23s quality %6.1f / %6.1f dB", ours.name, closest->name, quality, quality + gap);
        if (std::fabs(gap) > kComparableDb) {
            std::printf("  no ratio: peer %.0f dB %s\n", std::fabs(gap), gap < 0 ? "cleaner" : "noisier");
            continue;
        }
        const Figures& b = figures.at(closest->name);
        double peerSpeed = speed.FramesPerSecond(SpeedName(closest->name, inRate));
        double oursSpeed = speed.FramesPerSecond(SpeedName(ours.name, inRate));
        std::printf("  speed %6.2f  THD+N %8.3g %8.3g %8.3g  sweep %8.3g  %s %8.3g", Ratio(oursSpeed, peerSpeed),
                    Ratio(a.toneThdN[0], b.toneThdN[0]), Ratio(a.toneThdN[1], b.toneThdN[1]),
                    Ratio(a.toneThdN[2], b.toneThdN[2]), Ratio(a.sweepThdN, b.sweepThdN),
                    inRate == 48000 ? "alias" : "image", Ratio(a.aliasTone, b.aliasTone));
        if (inRate == 48000)
            std::printf(" %8.3g", Ratio(a.aliasSweep, b.aliasSweep));
        std::printf("\n");
    }
}

void PrintTables(const SpeedReporter& speed)
{
    for (int32_t inRate : kInputRates) {
        const double* tones = inRate == 48000 ? kTones48 : kTones22;
        std::printf("\n%d -> 44100 Hz (THD+N, aliasing and quality in dB; speed in million output frames per CPU "
                    "second)\n", inRate);
        std::printf("  %-26s %8s %9s %9s %9s %9s %9s %9s %9s\n", "", "Mframe/s", "", "THD+N", "", "sweep",
                    inRate == 48000 ? "alias" : "image", inRate == 48000 ? "alias" : "", "quality");
        std::printf("  %-26s %8s %7.0fHz %7.0fHz %7.0fHz %9s %9s %9s\n", "", "", tones[0], tones[1], tones[2],
                    "THD+N", inRate == 48000 ? "23kHz" : "12050Hz", inRate == 48000 ? "sweep" : "");
        std::map<std::string, Figures> figures;
        for (const Engine& engine : kEngines) {
            Figures f = Measure(engine, inRate);
            figures[engine.name] = f;
            std::printf("  %-26s %8.2f %9.1f %9.1f %9.1f %9.1f %9.1f", engine.name,
                        speed.FramesPerSecond(SpeedName(engine.name, inRate)) / 1e6, Decibels(f.toneThdN[0]),
                        Decibels(f.toneThdN[1]), Decibels(f.toneThdN[2]), Decibels(f.sweepThdN),
                        Decibels(f.aliasTone));
            if (inRate == 48000)
                std::printf(" %9.1f", Decibels(f.aliasSweep));
            else
                std::printf(" %9s", "");
            std::printf(" %9.1f\n", QualityDb(f, inRate));
        }
        PrintPairs(speed, figures, inRate);
    }
}

} // namespace

int main(int argc, char** argv)
{
    for (int32_t inRate : kInputRates)
        for (const Engine& engine : kEngines)
            benchmark::RegisterBenchmark(SpeedName(engine.name, inRate).c_str(), Speed, &engine, inRate)
                ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    SpeedReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintTables(reporter);
    benchmark::Shutdown();
    return 0;
}
