// Tokenizer throughput on a large generated script-like text: tokens per
// second through the token stream (script mode 1) and through the
// macro-expanding stream over it, and the number lexer beside the C
// library's strtod and strtoull on the same number texts, printed as ratios.
#include "Core/IO/MemoryStream.h"
#include "Core/Lex/MacroTokenStream.h"
#include "Core/Lex/NumberLexer.h"
#include "Core/Lex/TokenStream.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

// The text is built once, on the first call, and shared by both stream benchmarks. They fetch it
// before their timed loops, so generating it is not measured, and the fixed seed repeats the same
// text from run to run.
static const std::string& ScriptText()
{
    static std::string text = [] {
        std::mt19937 random(1);
        const char* types[] = {"int", "float", "string", "bool", "Vec3", "uint"};
        const char* names[] = {"health", "speed", "target", "count", "offset", "Actor", "weapon", "SQUARE", "LIMIT"};
        std::string out;
        out.reserve(8 << 20);
        int index = 0;
        // The size is checked between classes only, so the text ends with a complete class and
        // comment and runs a little over 8 MiB.
        while (out.size() < (8u << 20)) {
            out += "class Thing" + std::to_string(index++) + " : Actor\n{\n";
            for (int line = 0; line < 12; line++) {
                const char* type = types[random() % 6];
                const char* name = names[random() % 9];
                out += "    ";
                out += type;
                out += " ";
                out += name;
                out += "_" + std::to_string(random() % 1000);
                // Four kinds of initialiser in about equal shares: an integer, a float with
                // suffix, a string with escaped quotes, and an expression full of operators. The
                // last one uses the two macros that MacroTokenStreamBench defines, and its
                // argument may itself be SQUARE or LIMIT.
                switch (random() % 4) {
                case 0: out += " = " + std::to_string(random() % 100000) + ";"; break;
                case 1: out += " = " + std::to_string(random() % 1000) + "." + std::to_string(random() % 1000) + "f;"; break;
                case 2: out += " = \"text with \\\"quotes\\\" " + std::to_string(random()) + "\";"; break;
                default: out += " = SQUARE(" + std::string(name) + ") + LIMIT * (a->b[3] >> 2) != 0 && x <= y;"; break;
                }
                // About one line in three ends with a comment, which the tokenizer has to pass
                // over.
                out += random() % 3 ? "\n" : " // a trailing comment\n";
            }
            out += "    void Tick(float dt)\n    {\n        if (speed > 0.5) { offset += speed * dt; } else { return; }\n    }\n};\n";
            out += "/* block\n   comment */\n";
        }
        return out;
    }();
    return text;
}

static void TokenStreamBench(benchmark::State& state)
{
    const std::string& text = ScriptText();
    int64_t tokens = 0;
    for (auto _ : state) {
        // Reading uses up the stream, so each iteration starts with a new one and a new lexer;
        // their setup is small beside 8 MiB of text.
        RefPtr<MemoryStream> stream = new MemoryStream(text.data(), int32_t(text.size()));
        TokenStream lexer(1);
        lexer.SetSource(stream.Get(), String::StringFromCStr("bench.orl"));
        Token token;
        // The end token stops the loop and is not counted.
        while (lexer.GetToken(token) != kTokenEnd)
            tokens++;
    }
    // tokens is the sum over all iterations, and kIsRate divides it by the measured time.
    state.counters["tokens/s"] = benchmark::Counter(double(tokens), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

static void MacroTokenStreamBench(benchmark::State& state)
{
    const std::string& text = ScriptText();
    int64_t tokens = 0;
    for (auto _ : state) {
        RefPtr<MemoryStream> stream = new MemoryStream(text.data(), int32_t(text.size()));
        TokenStream lexer(1);
        lexer.SetSource(stream.Get(), String::StringFromCStr("bench.orl"));
        // Declared before the macro stream that gets its address, so it is destroyed after it.
        MacroTable table;
        MacroTokenStream macros(&lexer, 128);
        macros.SetDefaultSpecialNames();
        macros.SetMacroTable(&table);
        // SQUARE(x) = ((x) * (x)) and LIMIT = 1000.
        Array<Token> parameters, body;
        Token t;
        t.kind = kTokenIdentifier;
        t.SetText("x", 1);
        parameters.Add(t);
        // Nine tokens, where each x has the same text as the parameter: SQUARE(speed) expands to
        // ((speed) * (speed)).
        for (const char* piece : {"(", "(", "x", ")", "*", "(", "x", ")", ")"}) {
            Token part;
            part.kind = piece[0] == '(' ? kTokenOpenParen : piece[0] == ')' ? kTokenCloseParen
                      : piece[0] == '*' ? 30 : kTokenIdentifier;
            part.SetText(piece, 1);
            body.Add(part);
        }
        macros.DefineMacro(String::StringFromCStr("SQUARE"), parameters, body);
        // An empty parameter list makes LIMIT a plain name, written without parentheses.
        Array<Token> none, limit;
        Token thousand;
        thousand.FromInteger(1000);
        limit.Add(thousand);
        macros.DefineMacro(String::StringFromCStr("LIMIT"), none, limit);
        // Counts the tokens after expansion, so the same text gives more of them than
        // TokenStreamBench: SQUARE(speed) is 4 tokens in the source and 9 here.
        while (macros.GetToken()->kind != kTokenEnd)
            tokens++;
    }
    state.counters["tokens/s"] = benchmark::Counter(double(tokens), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// One list for each kind, with the bool as index, filled on first use. Our lexer and the C library
// therefore read identical texts, which the printed ratios depend on.
static const std::vector<std::string>& NumberTexts(bool floats)
{
    static std::vector<std::string> texts[2];
    std::vector<std::string>& out = texts[floats];
    if (out.empty()) {
        std::mt19937_64 random(floats ? 3 : 4);
        // Floats get exponents from -20 to 19, as in 123456.789e-20. Integers are 64 random bits
        // shifted right by 0 to 59, so at least 5 bits remain in play and the lengths range from
        // one digit to twenty.
        for (int i = 0; i < 200000; i++) {
            if (floats)
                out.push_back(std::to_string(random() % 1000000) + "." + std::to_string(random() % 1000000) + "e" +
                              std::to_string(int(random() % 40) - 20));
            else
                out.push_back(std::to_string(random() >> (random() % 60)));
        }
    }
    return out;
}

static void LexNumberBench(benchmark::State& state, bool floats)
{
    const std::vector<std::string>& texts = NumberTexts(floats);
    uint64_t sum = 0;
    // One stream serves all numbers, so the loop measures lexing and not allocation.
    RefPtr<MemoryStream> stream = new MemoryStream();
    for (auto _ : state) {
        for (const std::string& text : texts) {
            // Each text needs all three steps: new data, position back to the start, and an empty
            // unget stack, or a character pushed back after the previous number would be read
            // first.
            stream->SetExternal(text.data(), int32_t(text.size()));
            stream->Seek(0, kSeekSet);
            stream->ungetStack.count = 0;
            bool isFloat;
            sum += LexNumber(stream.Get(), nullptr, &isFloat);
        }
    }
    // The sum uses each result, and this keeps the compiler from dropping the loop as dead code.
    benchmark::DoNotOptimize(sum);
    state.counters["numbers/s"] =
        benchmark::Counter(double(state.iterations()) * double(texts.size()), benchmark::Counter::kIsRate);
}

static void CLibraryBench(benchmark::State& state, bool floats)
{
    const std::vector<std::string>& texts = NumberTexts(floats);
    double sum = 0;
    for (auto _ : state) {
        // Base 10 matches the generated digits. The sum is a double for both kinds, so integer
        // results are converted before they are added.
        for (const std::string& text : texts)
            sum += floats ? std::strtod(text.c_str(), nullptr) : double(std::strtoull(text.c_str(), nullptr, 10));
    }
    benchmark::DoNotOptimize(sum);
    state.counters["numbers/s"] =
        benchmark::Counter(double(state.iterations()) * double(texts.size()), benchmark::Counter::kIsRate);
}

// The names given here are the keys by which main looks up the rates, so the two places have to
// agree.
BENCHMARK(TokenStreamBench)->Name("TokenStream")->Unit(benchmark::kMillisecond);
BENCHMARK(MacroTokenStreamBench)->Name("MacroTokenStream")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LexNumberBench, floats, true)->Name("LexNumber/float")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CLibraryBench, floats, true)->Name("strtod")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LexNumberBench, integers, false)->Name("LexNumber/integer")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CLibraryBench, integers, false)->Name("strtoull")->Unit(benchmark::kMillisecond);

// Keeps each benchmark's rate counter for the ratios.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            for (const char* counter : {"tokens/s", "numbers/s"}) {
                // A benchmark sets one of the two counters, so at most one lookup succeeds and
                // each name keeps a single rate.
                auto it = run.counters.find(counter);
                if (it != run.counters.end())
                    rates[run.benchmark_name()] = it->second.value;
            }
    }
    std::map<std::string, double> rates;
};

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Checks before indexing, so a benchmark left out by a filter yields 0 and adds no entry to
    // the map.
    auto rate = [&](const char* name) { return reporter.rates.count(name) ? reporter.rates[name] : 0.0; };
    std::printf("\n%-20s %14s\n", "stream", "Mtokens/s");
    for (const char* name : {"TokenStream", "MacroTokenStream"})
        std::printf("%-20s %14.2f\n", name, rate(name) / 1e6);
    std::printf("\n%-20s %14s %14s %8s\n", "numbers", "ours M/s", "C library M/s", "ratio");
    struct Pair {
        const char* ours;
        const char* peer;
    };
    // Rates are compared here, so above 1 means ours is faster: 60 against 40 million per second
    // prints 1.50. A peer that did not run gives 0.00 and no division by zero.
    for (const Pair& pair : {Pair{"LexNumber/float", "strtod"}, Pair{"LexNumber/integer", "strtoull"}}) {
        double ours = rate(pair.ours), theirs = rate(pair.peer);
        std::printf("%-20s %14.2f %14.2f %8.2f\n", pair.ours, ours / 1e6, theirs / 1e6, theirs > 0 ? ours / theirs : 0.0);
    }
    benchmark::Shutdown();
    return 0;
}
