// Deflate: the ultra level's parser. Each parse call indexes its range of
// the window (up to 32 KB of history, the new positions and up to 258 bytes
// of lookahead) with a suffix array and its LCP array, collects up to four
// match candidates per new position (each shorter and closer than the one
// before), picks the parse whose bits an eight-pass cost model finds
// cheapest, and appends it to the current block, ending blocks where
// estimated block sizes say that pays.
#include "Core/Compress/Deflate.h"

#include "Core/Compress/DeflateCodes.h"
#include "Core/Compress/SuffixArray.h"
#include "Core/Diag/Profile.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/ParallelFor.h"

#include <cstring>
#include <utility>

using namespace DeflateCodes;

namespace {

constexpr int32_t kCandidates = 4;
constexpr int32_t kPasses = 8;
// Positions handed to one batch of the candidate search.
constexpr int32_t kCandidateBatch = 32;
constexpr int32_t kTrialBufferSize = 65536;
constexpr int64_t kNoPrice = -1;
// Farthest distance up to which the suffix search compares starts directly.
constexpr int32_t kDirectSearch = 64;

// Candidate k of a position: the longest match first, then ever shorter and
// strictly closer ones; a length below 3 ends the list. A position without a
// match holds (its byte, 1) as candidate 0.
struct UltraCandidates {
    uint16_t distance[kCandidates];
    uint16_t length[kCandidates];
};

// A literal (value = the byte, length 1) or a match (value = the distance).
struct UltraItem {
    uint16_t value;
    uint16_t length;
};

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

// Rounded half away from zero (both operands are positive), at least 1.
int32_t PriceFrom(int64_t bits, int64_t uses)
{
    int64_t price = uses > 0 ? (bits * 512 + uses) / (2 * uses) : 0;
    return price < 1 ? 1 : int32_t(price);
}

bool AppendItems(DeflateSymbolBuffer& buffer, const Array<UltraItem>& items, int32_t first, int32_t end)
{
    for (int32_t t = first; t < end; t++) {
        if (buffer.writePosition >= buffer.Capacity() - 4)
            return false;
        const UltraItem& item = items[t];
        if (item.length == 1)
            buffer.AddLiteral(uint8_t(item.value));
        else
            buffer.AddMatch(item.value, item.length);
    }
    return true;
}

} // namespace

struct Deflate::UltraParse {
    const uint8_t* bytes; // the range: history, new positions, lookahead
    int32_t history;
    int32_t count;
    int32_t lookahead; // at most 258
    int32_t size;      // history + count + lookahead
    int32_t windowPosition; // window position of the first new position

    Array<int32_t> suffixes; // range starts in suffix order
    Array<int32_t> ranks;    // the rank of every start
    Array<uint16_t> lcp;     // shared length of ranks i and i + 1, capped
    Array<UltraCandidates> candidates; // one per new position
    Array<UltraItem> items;
};

bool Deflate::ParseUltra(int32_t& count, int32_t lookahead)
{
    ProfileScope scope(9, "Deflate::ParseUltra");
    if (count <= 0)
        return true;
    int32_t start = position;
    UltraParse parse;
    parse.history = Min(position, kHistorySize);
    parse.count = count;
    parse.lookahead = Min(lookahead, kMaxMatch);
    parse.size = parse.history + count + parse.lookahead;
    parse.bytes = window.Data() + position - parse.history;
    parse.windowPosition = position;

    BuildSuffixIndex(parse);
    parse.candidates.Resize(count);
    // Each batch writes only its own positions' records; the suffix index
    // is read-only meanwhile.
    if (GetJobSystem()) {
        ParallelFor::RunRange(ParallelFor::RangeBody::FromLambda([this, &parse](int32_t begin, int32_t end, int32_t) {
                                  FindCandidates(parse, begin, end);
                              }),
                              count, kCandidateBatch);
    } else {
        for (int32_t first = 0; first < count; first += kCandidateBatch)
            FindCandidates(parse, first, Min(first + kCandidateBatch, count));
    }
    position += count;

    ParseByCost(parse);

    // Trial blocks: all items, the first half, the second half.
    int32_t n = parse.items.Count();
    DeflateSymbolBuffer trial;
    trial.SetCapacity(kTrialBufferSize);
    AppendItems(trial, parse.items, 0, n);
    int64_t e = EstimateBlockBits(trial);
    trial.Clear();
    AppendItems(trial, parse.items, 0, n / 2);
    int64_t f = EstimateBlockBits(trial);
    trial.Clear();
    AppendItems(trial, parse.items, n / 2, n);
    int64_t g = EstimateBlockBits(trial);

    if (!AppendUltraItems(parse, start, e, f, g))
        return false;

    // A last match may run into the lookahead: the next call starts behind it.
    position = start + count;
    int32_t covered = 0;
    for (const UltraItem& item : parse.items)
        covered += item.length;
    if (covered > count) {
        HashInsertRun(position, covered - count);
        position += covered - count;
        count = covered;
    }
    return true;
}

// Appends the parse to the current block. The block ends first when the
// items alone are estimated cheaper as a block of their own, after the first
// half of them when two blocks are estimated cheaper than one, and whenever
// the symbol buffer is full.
bool Deflate::AppendUltraItems(UltraParse& parse, int32_t start, int64_t e, int64_t f, int64_t g)
{
    const Array<UltraItem>& items = parse.items;
    int32_t n = items.Count();
    DeflateSymbolBuffer joined = symbols;
    bool allFitted = AppendItems(joined, items, 0, n);
    position = start;
    if (symbols.symbols > 0 && allFitted && EstimateBlockBits(symbols) + e < EstimateBlockBits(joined)) {
        if (!FlushBlock())
            return false;
    }
    int32_t capacity = symbols.Capacity();
    for (int32_t t = 0; t < n; t++) {
        AppendItems(symbols, items, t, t + 1);
        position += items[t].length;
        bool flush = symbols.writePosition >= capacity - 4 || (f + g < e && t == n / 2);
        if (flush && !FlushBlock())
            return false;
    }
    if (!allFitted && !FlushBlock())
        return false;
    return true;
}

// The suffix array of the range, its inverse and the LCP array. A suffix's
// reach is capped at 258 and at the bytes left before the range's end, a
// start in the history counting as the first new position.
void Deflate::BuildSuffixIndex(UltraParse& parse)
{
    ProfileScope scope(9, "Deflate::BuildSuffixIndex");
    int32_t n = parse.size;
    SuffixArray(parse.bytes, n, parse.suffixes);
    parse.ranks.Resize(n);
    for (int32_t k = 0; k < n; k++)
        parse.ranks[parse.suffixes[k]] = k;
    parse.lcp.Resize(n);
    auto reach = [&](int32_t s) { return Min(kMaxMatch, n - (s > parse.history ? s : parse.history)); };
    for (int32_t k = 0; k + 1 < n; k++) {
        int32_t a = parse.suffixes[k];
        int32_t b = parse.suffixes[k + 1];
        int32_t limit = Min(reach(a), reach(b));
        parse.lcp[k] = uint16_t(limit > 0 ? DeflateCodes::MatchLength(parse.bytes + a, parse.bytes + b, limit) : 0);
    }
    parse.lcp[n - 1] = 0;
}

// The best match among the starts at distances 1 to `farthest`, compared
// byte by byte: the longest, the closest on equal lengths.
static void SearchCloseStarts(const uint8_t* bytes, int32_t start, int32_t farthest, int32_t longest, int32_t& best,
                              int32_t& bestDistance)
{
    for (int32_t d = 1; d <= farthest && d <= start; d++) {
        int32_t m = DeflateCodes::MatchLength(bytes + start, bytes + start - d, longest);
        if (m >= Deflate::kMinMatch && (m > best || (m == best && d < bestDistance))) {
            best = m;
            bestDistance = d;
        }
    }
}

// Walks the ranks below and then above the start's own, keeping the running
// minimum of the LCPs passed; the best is the longest match within the
// farthest distance, the closer one on equal lengths. Between two suffixes
// that running minimum is the length they share (capped at `longest`), so
// when only a few close starts can still win (a small farthest distance, or
// the longest length found and only closer starts left) they are compared
// directly: the result is the same and repetitive data cannot make the walk
// visit every suffix of the range for every position.
void Deflate::SearchSuffixNeighbours(const UltraParse& parse, int32_t start, int32_t farthest, int32_t longest,
                                     int32_t& length, int32_t& distance)
{
    int32_t best = 0;
    int32_t bestDistance = 0;
    length = 0;
    distance = 0;
    if (farthest < 1 || longest < kMinMatch)
        return;
    if (farthest <= kDirectSearch) {
        SearchCloseStarts(parse.bytes, start, farthest, longest, best, bestDistance);
        length = best;
        distance = bestDistance;
        return;
    }
    int32_t rank = parse.ranks[start];
    for (int32_t step = -1; step <= 1; step += 2) {
        int32_t m = longest;
        for (int32_t k = rank;;) {
            if (best == longest) {
                if (bestDistance - 1 <= kDirectSearch) {
                    SearchCloseStarts(parse.bytes, start, bestDistance - 1, longest, best, bestDistance);
                    length = best;
                    distance = bestDistance;
                    return;
                }
            }
            int32_t next = k + step;
            if (next < 0 || next >= parse.size)
                break;
            int32_t shared = parse.lcp[step < 0 ? next : k];
            m = shared < m ? shared : m;
            if (m < kMinMatch || m < best)
                break;
            int32_t other = parse.suffixes[next];
            int32_t d = start - other;
            if (other < start && d <= farthest && (m > best || d < bestDistance)) {
                best = m;
                bestDistance = d;
            }
            k = next;
        }
    }
    length = best;
    distance = bestDistance;
}

void Deflate::FindCandidates(UltraParse& parse, int32_t first, int32_t end)
{
    for (int32_t i = first; i < end; i++) {
        int32_t start = parse.history + i;
        uint8_t byte = parse.bytes[start];
        UltraCandidates& record = parse.candidates[i];
        std::memset(&record, 0, sizeof record);
        record.distance[0] = byte;
        record.length[0] = 1;
        int32_t farthest = Min(parse.windowPosition + i, kHistorySize);
        int32_t longest = Min(parse.count + parse.lookahead - i, kMaxMatch);
        for (int32_t k = 0; longest >= kMinMatch && k < kCandidates; k++) {
            int32_t length;
            int32_t distance;
            SearchSuffixNeighbours(parse, start, farthest, longest, length, distance);
            if (length >= kMinMatch) {
                record.distance[k] = uint16_t(distance);
                record.length[k] = uint16_t(length);
            } else {
                record.distance[k] = byte;
                record.length[k] = 1;
            }
            longest = length - 1;
            farthest = distance - 1;
        }
    }
}

// The closest candidate of a position that reaches at least `length`.
static int32_t ClosestCandidate(const UltraCandidates& record, int32_t length)
{
    int32_t chosen = 0;
    for (int32_t k = 1; k < kCandidates && record.length[k] >= Deflate::kMinMatch; k++)
        if (record.length[k] >= length && record.distance[k] < record.distance[chosen])
            chosen = k;
    return chosen;
}

// One pass of the cost model: prices from the current codes (or the default
// prices where a symbol has no code length), the cheapest way to the end
// from every position, then the codes of the parse that this gives. Returns
// the parse's bits and leaves its choices in `choice`.
int32_t Deflate::CostPass(UltraParse& parse, int32_t pass, Array<int32_t>& choice)
{
    const HuffmanSymbol* literals = literalCode.symbols;
    const HuffmanSymbol* distances = distanceCode.symbols;
    int32_t count = parse.count;
    Array<int64_t> cost;
    cost.ResizeFill(choice.Count(), 0);
    for (int32_t& c : choice)
        c = 1;

    int64_t lengthPrice[kMaxMatch + 1];
    for (int32_t l = kMinMatch; l <= kMaxMatch; l++) {
        int32_t code = LengthCode(l);
        int32_t bits = literals[257 + code].length;
        lengthPrice[l] = (pass > 0 && bits == 0)
                             ? kNoPrice
                             : (bits != 0 ? bits * 256 : ultraLengthPrice) + kCodes.lengthExtra[code] * 256 + l / 3;
    }

    for (int32_t j = count - 1; j >= 0; j--) {
        int32_t literalBits = literals[parse.bytes[parse.history + j]].length;
        int64_t best = (literalBits != 0 ? literalBits * 256 : ultraLiteralPrice) + cost[j + 1];
        int32_t bestChoice = 1;
        const UltraCandidates& record = parse.candidates[j];
        for (int32_t k = 0; k < kCandidates && record.length[k] >= kMinMatch; k++) {
            int32_t code = DistanceCode(record.distance[k]);
            int32_t bits = distances[code].length;
            if (pass > 0 && bits == 0)
                continue;
            int64_t distancePrice = kCodes.distanceExtra[code] * 256 + (bits != 0 ? bits * 256 : ultraDistancePrice);
            if (distancePrice < 1)
                distancePrice = 1;
            for (int32_t l = kMinMatch; l <= record.length[k]; l++) {
                if (lengthPrice[l] == kNoPrice)
                    continue;
                int64_t k2 = cost[j + l] + lengthPrice[l] + distancePrice;
                if (k2 < best) {
                    best = k2;
                    bestChoice = l;
                }
            }
        }
        cost[j] = best;
        choice[j] = bestChoice;
    }

    uint32_t literalCounts[HuffmanCode::kMaxSymbols] = {};
    uint32_t distanceCounts[30] = {};
    int64_t extraBits = 0;
    int64_t literalItems = 0;
    int64_t matchItems = 0;
    for (int32_t j = 0; j < count;) {
        int32_t c = choice[j];
        if (c > 2) {
            const UltraCandidates& record = parse.candidates[j];
            int32_t lc = LengthCode(c);
            int32_t dc = DistanceCode(record.distance[ClosestCandidate(record, c)]);
            literalCounts[257 + lc]++;
            distanceCounts[dc]++;
            extraBits += MatchExtraBits(lc, dc);
            matchItems++;
        } else {
            literalCounts[parse.bytes[parse.history + j]]++;
            literalItems++;
        }
        j += c;
    }
    literalCounts[256] = 1;
    literalCode.Build(literalCounts, HuffmanCode::kMaxSymbols, HuffmanCode::kMaxLength);
    literalCode.AssignCodes(HuffmanCode::kMaxSymbols);
    distanceCode.Build(distanceCounts, 30, HuffmanCode::kMaxLength);
    distanceCode.AssignCodes(30);

    int64_t literalBits = 0;
    int64_t lengthBits = 0;
    int64_t distanceBits = 0;
    for (int32_t s = 0; s <= 256; s++)
        literalBits += int64_t(literalCounts[s]) * literalCode.symbols[s].length;
    for (int32_t s = 257; s < HuffmanCode::kMaxSymbols; s++)
        lengthBits += int64_t(literalCounts[s]) * literalCode.symbols[s].length;
    for (int32_t s = 0; s < 30; s++)
        distanceBits += int64_t(distanceCounts[s]) * distanceCode.symbols[s].length;

    ultraLiteralPrice = PriceFrom(literalBits, literalItems);
    ultraDistancePrice = PriceFrom(distanceBits, matchItems);
    ultraLengthPrice = PriceFrom(lengthBits, matchItems);
    int64_t total = literalBits + lengthBits + distanceBits + extraBits;
    return total > INT32_MAX ? INT32_MAX : int32_t(total);
}

void Deflate::ParseByCost(UltraParse& parse)
{
    ProfileScope scope(9, "Deflate::ParseByCost");
    int32_t end = parse.count;
    for (int32_t j = 0; j < parse.count; j++) {
        int32_t reach = j + parse.candidates[j].length[0];
        end = reach > end ? reach : end;
    }
    for (HuffmanSymbol& s : literalCode.symbols)
        s.length = 0;
    for (HuffmanSymbol& s : distanceCode.symbols)
        s.length = 0;

    Array<int32_t> choice;
    Array<int32_t> bestChoice;
    choice.Resize(end + 1);
    int32_t bestTotal = INT32_MAX;
    for (int32_t pass = 0; pass < kPasses; pass++) {
        int32_t total = CostPass(parse, pass, choice);
        if (pass == 0 || total < bestTotal) {
            bestTotal = total;
            bestChoice = choice;
        }
    }
    ChooseItems(parse, bestChoice);
}

// The items of the chosen parse. A match shorter than the candidate it comes
// from may have a closer source: the suffix neighbours are searched again
// for that exact length.
void Deflate::ChooseItems(UltraParse& parse, const Array<int32_t>& choice)
{
    parse.items.Resize(0);
    for (int32_t j = 0; j < parse.count;) {
        int32_t c = choice[j];
        if (c <= 2) {
            parse.items.Add({parse.bytes[parse.history + j], 1});
            j++;
            continue;
        }
        const UltraCandidates& record = parse.candidates[j];
        int32_t k = ClosestCandidate(record, c);
        int32_t distance = record.distance[k];
        if (record.length[k] != c && distance > 1) {
            int32_t foundLength;
            int32_t foundDistance;
            SearchSuffixNeighbours(parse, parse.history + j, distance - 1, c, foundLength, foundDistance);
            if (foundLength == c)
                distance = foundDistance;
        }
        parse.items.Add({uint16_t(distance), uint16_t(c)});
        j += c;
    }
}

// The block's bits by its own dynamic codes: the symbols, the extra bits,
// the code-length code and the run items of the header.
int64_t Deflate::EstimateBlockBits(DeflateSymbolBuffer& buffer)
{
    // ComputeCounts reads the encoder's own buffer; another one is swapped in
    // for the count.
    bool swapped = &buffer != &symbols;
    if (swapped)
        std::swap(symbols, buffer);
    ComputeCounts();
    int64_t bits = 0;
    DeflateSymbolReader reader(symbols);
    DeflateSymbol s;
    while (reader.Next(s)) {
        if (!s.isMatch) {
            bits += literalCode.symbols[s.literal].length;
            continue;
        }
        int32_t lc = LengthCode(s.length);
        int32_t dc = DistanceCode(s.distance);
        bits += literalCode.symbols[257 + lc].length + distanceCode.symbols[dc].length + MatchExtraBits(lc, dc);
    }
    bits += 3 * hclen + 17 + RunItemBits(runItems, codeLengthCode);
    if (swapped)
        std::swap(symbols, buffer);
    return bits;
}
