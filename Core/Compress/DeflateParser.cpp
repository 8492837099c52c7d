// Deflate: the hash chains, the match finder and the lazy parser that turn
// window bytes into the symbols of the current block.
#include "Core/Compress/Deflate.h"
#include "Core/Compress/DeflateCodes.h"

#include <cstring>

// What the level changes: how far back a match may reach, in 1/256 of the
// history available, and how many chain candidates are tried per position.
struct LevelParameters {
    int32_t reachFactor;
    int32_t candidates;
};

static const LevelParameters kLevelParameters[Deflate::kMaxLevel + 1] = {
    {112, 256}, {128, 256}, {144, 256}, {160, 256}, {176, 256}, {192, 256},
    {208, 256}, {224, 256}, {240, 256}, {256, 256}, {256, 65536},
    {256, 65536}, // the ultra level parses by cost (DeflateUltra.cpp)
};

void Deflate::HashInsert(int32_t p)
{
    const uint8_t* w = window.Data() + p;
    uint32_t b0 = w[0];
    uint32_t b1 = w[1];
    uint32_t b2 = w[2];
    uint32_t h16 = (((b1 << 8) | b0) ^ (((b2 << 16) | (b1 << 8) | b0) >> 11)) & 0xFFFF;
    uint32_t h = (h16 ^ (h16 << 7)) & 0x7FFF;
    uint16_t previous = heads[int32_t(h)];
    heads[int32_t(h)] = uint16_t(p);
    int32_t back = p - int32_t(previous);
    chain[p] = (previous != kEmptyHead && back > 0 && back <= kHistorySize) ? uint16_t(back) : 0;
}

void Deflate::HashInsertRun(int32_t p, int32_t n)
{
    for (int32_t i = 0; i < n; i++)
        HashInsert(p + i);
}

bool Deflate::FindMatch(int32_t farthest, int32_t longest, int32_t& distance, int32_t& length)
{
    distance = 0;
    length = 0;
    if (longest < kMinMatch)
        return false;
    HashInsert(position);

    // A held match reaches one byte less from here; only a longer one counts.
    int32_t best = 0;
    if (matchHeld)
        best = heldLength - 1 < longest ? heldLength - 1 : longest;
    int32_t bestDistance = 0;
    int32_t limit = kLevelParameters[level].candidates;
    if (level < 10 && matchHeld && heldLength == kMaxMatch)
        limit = 1;

    // Only a candidate that beats best counts, and the first one to reach a
    // length wins; so a candidate whose bytes differ anywhere up to best is
    // passed over without counting its length. The filter compares the two
    // bytes that end at best and, once best is 3 or more, the first four.
    const uint8_t* here = window.Data() + position;
    const uint16_t* links = chain.Data();
    int32_t reach = farthest < position ? farthest : position;
    int32_t d = links[position];
    for (int32_t examined = 0; best < longest && d != 0 && d <= reach && examined < limit; examined++) {
        const uint8_t* there = here - d;
        bool candidate;
        if (best == 0)
            candidate = there[0] == here[0];
        else if (best < kMinMatch)
            candidate = DeflateCodes::Load16(there + best - 1) == DeflateCodes::Load16(here + best - 1);
        else
            candidate = DeflateCodes::Load16(there + best - 1) == DeflateCodes::Load16(here + best - 1) &&
                        DeflateCodes::Load32(there) == DeflateCodes::Load32(here);
        if (candidate) {
            int32_t matched = DeflateCodes::MatchLength(here, there, longest);
            if (matched > best) {
                best = matched;
                bestDistance = d;
            }
        }
        int32_t step = links[position - d];
        if (step == 0)
            break;
        d += step;
    }
    distance = bestDistance;
    length = best;
    return best >= kMinMatch;
}

void Deflate::EmitMatch(int32_t distance, int32_t length) { symbols.AddMatch(distance, length); }

// The held match began one byte back; its other positions enter the chains.
void Deflate::EmitHeldMatch(int32_t& consumed)
{
    EmitMatch(heldDistance, heldLength);
    HashInsertRun(position + 1, heldLength - 2);
    matchHeld = false;
    position += heldLength - 1;
    consumed += heldLength - 1;
}

bool Deflate::BlockIsFull() const
{
    int32_t capacity = symbols.Capacity();
    return symbols.writePosition >= capacity - 4 ||
           (symbols.BlockBytes() >= capacity / 2 && symbols.literals >= capacity / 16);
}

bool Deflate::ParseBlock(int32_t& count, int32_t lookahead)
{
    if (!WriteHeader())
        return false;
    if (level == kMaxLevel)
        return ParseUltra(count, lookahead);
    return ParseLazy(count, lookahead);
}

// Lazy matching: a match found at one position is held while the next
// position is tried; a longer match there replaces it and the held one's first
// byte goes out as a literal. Count comes back as the bytes consumed, which
// exceeds the request when the last match runs into the lookahead.
bool Deflate::ParseLazy(int32_t& count, int32_t lookahead)
{
    const LevelParameters& parameters = kLevelParameters[level];
    const uint8_t* w = window.Data();
    int32_t consumed = 0;
    while (consumed < count) {
        // Stored blocks hold bytes, not matches: searching for matches would
        // be thrown away. The positions still enter the chains, so matches
        // after the stored stretch can reach back into it.
        if (storedOnly && !matchHeld) {
            HashInsert(position);
            symbols.AddLiteral(w[position]);
            position++;
            consumed++;
            if (BlockIsFull() && !FlushBlock())
                return false;
            continue;
        }
        int32_t history = position < kHistorySize ? position : kHistorySize;
        int32_t farthest = (history * parameters.reachFactor) >> 8;
        int32_t longest = count + lookahead - consumed;
        if (longest > kMaxMatch)
            longest = kMaxMatch;
        int32_t distance;
        int32_t length;
        matchSearches++;
        if (FindMatch(farthest, longest, distance, length)) {
            if (matchHeld && heldLength >= length) {
                EmitHeldMatch(consumed);
            } else {
                if (matchHeld)
                    symbols.AddLiteral(heldByte);
                heldDistance = uint16_t(distance);
                heldLength = uint16_t(length);
                heldByte = w[position];
                matchHeld = true;
                position++;
                consumed++;
            }
        } else if (!matchHeld) {
            symbols.AddLiteral(w[position]);
            position++;
            consumed++;
        } else {
            EmitHeldMatch(consumed);
        }
        if (BlockIsFull() && !FlushBlock())
            return false;
    }
    count = consumed;
    return true;
}
