// Regex throughput on editor searches: each pattern runs line by line over
// ~10 MB of generated source text, every line passed as beginning a line
// and every match collected, the way the find dialog and the code editor
// call it. Peers: PCRE2 (interpreted and JIT) when it is installed, and
// std::regex. Compile speed is measured on the same patterns. The match
// counts of all engines are printed so that they are seen to agree.
#include "Core/Lex/Regex.h"

#include "bench/BenchMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#ifdef HAVE_PCRE2
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#endif

namespace {

// Carries one pattern to the runners of the different engines. The name becomes the first half of
// the benchmark name and of the g_counts key, so it has to be unique in the table.
struct Search {
    const char* name;
    const char* pattern;
    bool ignoreCase;
};

// The patterns go unchanged to our engine, std::regex and PCRE2, so a new one must mean the same
// in the ECMAScript and PCRE2 syntaxes. The closing line of PrintRatios spells out the number of
// entries and has to follow the table.
const Search kSearches[] = {
    {"identifier", "m_value[0-9]+", false},
    {"word", "\\bresult\\b", false},
    {"alternation", "\\b(?:if|while|for)\\s*\\(", false},
    {"anchored line", "^\\s*return\\b.*;$", false},
    {"ignore case", "todo", true},
};

// Lines are kept as offsets because text reallocates while it grows, which would leave pointers
// dangling. A length leaves out the newline: after a first line {0, 12} the second starts at 13.
struct Corpus {
    std::string text;
    std::vector<std::pair<int32_t, int32_t>> lines; // offset, length
};

// C-like source: declarations, calls, loops, comments, returns.
const Corpus& GetCorpus()
{
    // Built once, on the first call, which the runners make before their timed loops. The fixed
    // seed and the plain modulo, in place of a library distribution, give the same text in every
    // run, so match counts can be compared between runs.
    static Corpus corpus = [] {
        Corpus c;
        std::mt19937 random(7);
        const char* types[] = {"int", "float", "double", "String", "Array<int32_t>"};
        const char* names[] = {"result", "count", "index", "m_value", "buffer", "results", "length"};
        while (c.text.size() < 10u * 1024 * 1024) {
            std::string line(size_t(random() % 4) * 4, ' ');
            const char* name = names[random() % 7];
            int n = int(random() % 100);
            std::string number = std::to_string(n);
            switch (random() % 8) {
            case 0: line.append(types[random() % 5]).append(" ").append(name).append(number).append(" = 1;"); break;
            case 1: line.append("if (").append(name).append(" > ").append(number).append(") {"); break;
            case 2: line.append("for (int i = 0; i < ").append(name).append("; i++)"); break;
            case 3: line.append("return ").append(name).append(" + ").append(number).append(";"); break;
            case 4: line.append("// ").append(n % 5 == 0 ? "TODO: " : "").append("update the ").append(name).append(" before the next pass"); break;
            case 5: line.append("while (").append(name).append("--) Process(").append(name).append(", ").append(number).append(");"); break;
            case 6: line.append("m_value").append(number).append(" = Compute(result, ").append(name).append(");"); break;
            default: line.append("}"); break;
            }
            c.lines.push_back({int32_t(c.text.size()), int32_t(line.size())});
            c.text += line;
            c.text += '\n';
        }
        return c;
    }();
    return corpus;
}

// Matches found in one pass, under "search/engine", for example "word/ours". The runners write it
// after their timed loops and PrintRatios reads it.
std::map<std::string, int64_t> g_counts;

// Compiles before the timed loop, so the rate is that of matching alone. The "g" flag asks for the
// matches of the whole line rather than the first, and found is reused from line to line.
void RunOurs(benchmark::State& state, const Search& search)
{
    const Corpus& corpus = GetCorpus();
    Regex regex;
    regex.Compile(StringView(search.pattern, int32_t(strlen(search.pattern)), 0), search.ignoreCase ? "gi" : "g");
    RegexMatches found;
    int64_t count = 0;
    for (auto _ : state) {
        // Starts again in each pass; otherwise the total would grow with the number of iterations,
        // which the library picks and which can differ between engines.
        count = 0;
        for (const auto& line : corpus.lines) {
            if (regex.Match(StringView(corpus.text.data() + line.first, line.second, 0), found, true))
                count += found.matches.Count();
        }
    }
    g_counts[std::string(search.name) + "/ours"] = count;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(corpus.text.size()));
}

void RunStd(benchmark::State& state, const Search& search)
{
    const Corpus& corpus = GetCorpus();
    auto flags = std::regex::ECMAScript | (search.ignoreCase ? std::regex::icase : std::regex::ECMAScript);
    std::regex regex(search.pattern, flags);
    int64_t count = 0;
    for (auto _ : state) {
        count = 0;
        for (const auto& line : corpus.lines) {
            const char* begin = corpus.text.data() + line.first;
            // The end pointer stops before the newline, so $ matches at the end of the line, and
            // the iterator itself steps past empty matches.
            for (std::cregex_iterator it(begin, begin + line.second, regex), end; it != end; ++it)
                count++;
        }
    }
    g_counts[std::string(search.name) + "/std::regex"] = count;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(corpus.text.size()));
}

#ifdef HAVE_PCRE2
// The caller owns the result and frees it with pcre2_code_free. PCRE2_UTF makes pattern and
// subject UTF-8, which the ASCII corpus satisfies.
pcre2_code* CompilePcre(const Search& search)
{
    int error;
    PCRE2_SIZE offset;
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(search.pattern), PCRE2_ZERO_TERMINATED,
                         PCRE2_UTF | (search.ignoreCase ? PCRE2_CASELESS : 0), &error, &offset, nullptr);
}

// Finds the matches of a line with a hand-written loop, one call per match, through the
// interpreter or, with jit set, through pcre2_jit_match, which needs the code prepared by
// pcre2_jit_compile first.
void RunPcre(benchmark::State& state, const Search& search, bool jit)
{
    const Corpus& corpus = GetCorpus();
    pcre2_code* code = CompilePcre(search);
    if (jit)
        pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    int64_t count = 0;
    for (auto _ : state) {
        count = 0;
        for (const auto& line : corpus.lines) {
            // The subject stays at the line's start while the start offset advances, so \b and ^
            // can still look at the characters before the search position.
            PCRE2_SPTR subject = reinterpret_cast<PCRE2_SPTR>(corpus.text.data() + line.first);
            PCRE2_SIZE start = 0;
            while (start <= PCRE2_SIZE(line.second)) {
                int rc = jit ? pcre2_jit_match(code, subject, line.second, start, 0, data, nullptr)
                             : pcre2_match(code, subject, line.second, start, 0, data, nullptr);
                // Negative covers both no match and an error; either ends this line.
                if (rc < 0)
                    break;
                count++;
                PCRE2_SIZE* spans = pcre2_get_ovector_pointer(data);
                // Goes on behind the match: a span of 4 to 11 continues at 11. An empty match at 5
                // continues at 6, or the same one would be found forever.
                start = spans[1] > spans[0] ? spans[1] : spans[1] + 1;
            }
        }
    }
    g_counts[std::string(search.name) + (jit ? "/pcre2-jit" : "/pcre2")] = count;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(corpus.text.size()));
    pcre2_match_data_free(data);
    pcre2_code_free(code);
}
#endif

// Compiling every pattern once per iteration.
void CompileOurs(benchmark::State& state)
{
    for (auto _ : state) {
        for (const Search& search : kSearches) {
            // Lives inside the inner loop, so construction and destruction are part of the time,
            // as in the versions for the peers.
            Regex regex;
            benchmark::DoNotOptimize(regex.Compile(StringView(search.pattern, int32_t(strlen(search.pattern)), 0),
                                                   search.ignoreCase ? "gi" : "g"));
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(std::size(kSearches)));
}

void CompileStd(benchmark::State& state)
{
    for (auto _ : state) {
        for (const Search& search : kSearches) {
            std::regex regex(search.pattern, search.ignoreCase ? std::regex::icase : std::regex::ECMAScript);
            benchmark::DoNotOptimize(regex.mark_count());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(std::size(kSearches)));
}

#ifdef HAVE_PCRE2
void CompilePcreBench(benchmark::State& state, bool jit)
{
    for (auto _ : state) {
        for (const Search& search : kSearches) {
            pcre2_code* code = CompilePcre(search);
            if (jit)
                pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
            pcre2_code_free(code);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(std::size(kSearches)));
}
#endif

// Keeps the rate of every repetition per case and shows the console only
// the aggregates (mean, median, spread) of each case.
class RateReporter : public benchmark::ConsoleReporter {
public:
    // Single repetitions go into rates and aggregates go to the console. A batch without
    // aggregates is printed as it came, so that its results do not vanish.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        std::vector<Run> aggregates;
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate) {
                aggregates.push_back(run);
                continue;
            }
            // A search sets the byte rate and a compile case the item rate, so one repetition adds
            // one value.
            for (const char* counter : {"bytes_per_second", "items_per_second"}) {
                auto it = run.counters.find(counter);
                if (it != run.counters.end())
                    rates[run.run_name.function_name].push_back(it->second.value);
            }
        }
        ConsoleReporter::ReportRuns(aggregates.empty() ? runs : aggregates);
    }

    // Keyed by the registered name, with values in the order the repetitions were reported;
    // MedianTimeRatio pairs them by that position.
    std::map<std::string, std::vector<double>> rates;
};

// Must be spelled like the name endings registered in main and the keys the runners write, and
// stand in the order of the printed column titles.
const char* const kPeers[] = {"pcre2", "pcre2-jit", "std::regex"};

// Takes a copy because it sorts. {3, 1, 2} gives 2, {1, 2, 3, 4} gives 2.5, and an empty list
// gives 0.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The time ratio of one round (the peer's rate over ours), median over the
// rounds; the cases of a round ran in random order close together.
double MedianTimeRatio(const std::vector<double>& ours, const std::vector<double>& theirs)
{
    // Rates of 200 for ours and 100 for the peer give 0.5: ours needs half the time. Values
    // without a partner are left out.
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size() && i < theirs.size(); i++)
        if (ours[i] > 0)
            ratios.push_back(theirs[i] / ours[i]);
    return Median(ratios);
}

void PrintRatios(const RateReporter& reporter)
{
    std::printf("\nours / peer time, median of the rounds' ratios (below 1: ours is faster)\n");
    std::printf("%-16s %10s %12s %12s %12s   %s\n", "search", "ours MB/s", "vs pcre2", "vs pcre2-jit", "vs std::regex",
                "matches (ours pcre2 jit std)");
    std::vector<std::string> rows;
    for (const Search& search : kSearches)
        rows.push_back(search.name);
    rows.push_back("compile");
    for (const std::string& row : rows) {
        // A row whose own case did not run, for instance because of a filter, is left out; a
        // missing peer gets a dash instead.
        auto ours = reporter.rates.find(row + "/ours");
        if (ours == reporter.rates.end())
            continue;
        bool compile = row == "compile";
        double rate = Median(ours->second);
        std::printf("%-16s %10.1f", row.c_str(), compile ? rate : rate / 1e6);
        for (const char* peer : kPeers) {
            auto theirs = reporter.rates.find(row + "/" + peer);
            if (theirs == reporter.rates.end())
                std::printf(" %12s", "-");
            else
                std::printf(" %12.2f", MedianTimeRatio(ours->second, theirs->second));
        }
        if (!compile) {
            std::printf("   %lld", (long long)g_counts[row + "/ours"]);
            for (const char* peer : kPeers) {
                auto count = g_counts.find(row + "/" + peer);
                if (count != g_counts.end())
                    std::printf(" %lld", (long long)count->second);
                else
                    std::printf(" -");
            }
        }
        std::printf("\n");
    }
    std::printf("(the compile row's rate is in patterns per second: 5 patterns compiled per iteration)\n");
}

} // namespace

int main(int argc, char** argv)
{
    for (const Search& search : kSearches) {
        std::string name = search.name;
        benchmark::RegisterBenchmark((name + "/ours").c_str(), RunOurs, search)->Unit(benchmark::kMillisecond);
#ifdef HAVE_PCRE2
        benchmark::RegisterBenchmark((name + "/pcre2").c_str(), RunPcre, search, false)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/pcre2-jit").c_str(), RunPcre, search, true)->Unit(benchmark::kMillisecond);
#endif
        benchmark::RegisterBenchmark((name + "/std::regex").c_str(), RunStd, search)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("compile/ours", CompileOurs);
#ifdef HAVE_PCRE2
    benchmark::RegisterBenchmark("compile/pcre2", CompilePcreBench, false);
    benchmark::RegisterBenchmark("compile/pcre2-jit", CompilePcreBench, true);
#endif
    benchmark::RegisterBenchmark("compile/std::regex", CompileStd);

    RateReporter reporter;
    if (!RunPairedBenchmarks(argc, argv, 5, "0.2", reporter))
        return 1;
    PrintRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
