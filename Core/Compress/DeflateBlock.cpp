// Deflate: the end of a block. Counts the block's symbols, builds its dynamic
// codes and their run-length encoded header, picks stored, fixed or dynamic
// by counting bits, turns matches back into literals where the codes make
// literals cheaper, and writes the block.
#include "Core/Compress/Deflate.h"

#include "Core/Compress/DeflateCodes.h"
#include "Core/Diag/Profile.h"

#include <cstring>

using namespace DeflateCodes;

namespace {

// Order in which a dynamic header sends the code-length code's lengths.
const uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Regenerates the block's bytes: the window snapshot as it was when the block
// started, then every symbol's bytes behind the block start, in a ring of
// 65,536 bytes. Matches reach at most 32 KB back, so the ring always still
// holds what they copy.
struct BlockBytes {
    uint8_t* ring;
    // Being 16 bits wide, it wraps from 65,535 to 0 by itself, and that is what makes the buffer a
    // ring.
    uint16_t at;

    // The scratch buffer is shared by every pass over the block, so only one BlockBytes may be in
    // use at a time. Each pass starts from a fresh copy of the snapshot, because the previous pass
    // has overwritten the ring.
    BlockBytes(uint8_t* scratch, const uint8_t* snapshot, uint16_t start) : ring(scratch), at(start)
    {
        std::memcpy(ring, snapshot, Deflate::kWindowSize);
    }
    void Literal(uint8_t byte) { ring[at++] = byte; }
    // Returns where the match's bytes start.
    uint16_t Match(int32_t distance, int32_t length)
    {
        uint16_t start = at;
        uint16_t from = uint16_t(at - distance);
        // The block copy works only while neither range crosses the end of the ring. At position
        // 100 with distance 300 the source starts at 65,336: 200 bytes end exactly at 65,536 and
        // take this path, 201 bytes go to the loop below.
        if (int32_t(at) + length <= Deflate::kWindowSize && int32_t(from) + length <= Deflate::kWindowSize) {
            DeflateCodes::CopyMatchBytes(ring + at, ring + from, uint32_t(length));
            at = uint16_t(at + length);
            return start;
        }
        // Goes byte by byte so that both indexes can wrap, and so that a distance shorter than the
        // length reads bytes this same loop has just written.
        for (int32_t i = 0; i < length; i++, at++)
            ring[at] = ring[uint16_t(at - distance)];
        return start;
    }
    uint8_t At(uint16_t p) const { return ring[p]; }
};

// Collects bits in a word so that the bit writer sees 32 at a time.
struct BitBatch {
    BitStream& bits;
    uint64_t word = 0;
    int32_t count = 0;
    bool ok = true;

    explicit BitBatch(BitStream& stream) : bits(stream) {}
    // Appends the low n bits of value above those already collected. Fewer than 32 bits are
    // pending on entry, so up to 32 more fit in the word. Bits of value above n must be zero, or
    // they would be ORed into the next field. With 30 pending, a 5-bit value makes 35: 32 go out
    // and 3 stay.
    void Put(uint32_t value, int32_t n)
    {
        word |= uint64_t(value) << count;
        count += n;
        if (count >= 32) {
            // Once a write has failed, ok stays false and nothing more reaches the stream, so
            // callers may check it late.
            ok = ok && bits.WriteBits(uint32_t(word), 32);
            word >>= 32;
            count -= 32;
        }
    }
    void Put(const HuffmanSymbol& symbol) { Put(symbol.code, symbol.length); }
    // Must be called after the last Put: up to 31 bits are still in the word and would otherwise
    // be lost.
    bool Finish()
    {
        if (count > 0)
            ok = ok && bits.WriteBits(uint32_t(word), count);
        word = 0;
        count = 0;
        return ok;
    }
};

} // namespace

void Deflate::ResetBlock() { symbols.Clear(); }

// The order matters: old expansion marks are cleared before counting, and counting builds the
// codes and header items that Analyze prices. Only after a successful write do the snapshot, block
// start and symbol list move on to the next block; a failed write returns before that.
bool Deflate::FlushBlock()
{
    ProfileScope scope(9, "Deflate::FlushBlock");
    if (!IsInitialised() || directFailed || !WriteHeader())
        return false;
    if (direct)
        return EmitDirectStored(false);
    symbols.ClearExpansion();
    // A stored block needs no codes.
    int32_t type = 0;
    if (!storedOnly) {
        ComputeCounts();
        type = Analyze();
    }
    bool ok;
    if (type == 0) {
        ok = StoreBlock();
    } else {
        // The final flag is bit 0 and the type the two bits above it, so a final dynamic block
        // sends 1 | 4 = 5. Stored blocks are left out here because each of their pieces writes its
        // own header.
        ok = bits.WriteBits(uint32_t(finalBlock ? 1 : 0) | uint32_t(type << 1), 3) && CompressBlock(type == 2);
    }
    if (!ok)
        return false;
    // The next block's matches may copy from bytes before its start, and the window will have
    // changed by the time they are regenerated, so its present contents are kept.
    std::memcpy(snapshot.Data(), window.Data(), kWindowSize);
    // A held match has already moved position past its first byte, but no symbol covers that byte
    // yet. It therefore belongs to the next block, which starts one byte earlier.
    blockStart = uint16_t(position - (matchHeld ? 1 : 0));
    ResetBlock();
    return true;
}

// Rebuilds both codes and the header items from the current symbols and expansion marks. It has to
// run again after each change to the marks, otherwise a literal that now occurs could be left
// without a code.
void Deflate::ComputeCounts()
{
    ProfileScope scope(9, "Deflate::ComputeCounts");
    std::memset(literalCounts, 0, sizeof literalCounts);
    std::memset(distanceCounts, 0, sizeof distanceCounts);
    // The end-of-block symbol is sent once in every compressed block, so it needs a code even when
    // the block is empty.
    literalCounts[256] = 1;

    if (symbols.expandedCount == 0) {
        DeflateSymbolReader reader(symbols);
        DeflateSymbol s;
        while (reader.Next(s)) {
            if (!s.isMatch) {
                literalCounts[s.literal]++;
                continue;
            }
            literalCounts[257 + LengthCode(s.length)]++;
            distanceCounts[DistanceCode(s.distance)]++;
        }
    } else {
        // A match holds only distance and length, so the literals of an expanded one have to be
        // read from regenerated bytes. Everything goes through the ring, including literals and
        // unexpanded matches, since later matches may copy from them.
        BlockBytes bytes(scratch.Data(), snapshot.Data(), blockStart);
        DeflateSymbolReader reader(symbols);
        DeflateSymbol s;
        while (reader.Next(s)) {
            if (!s.isMatch) {
                literalCounts[s.literal]++;
                bytes.Literal(s.literal);
                continue;
            }
            uint16_t start = bytes.Match(s.distance, s.length);
            if (symbols.IsExpanded(s.index)) {
                for (int32_t i = 0; i < s.length; i++)
                    literalCounts[bytes.At(uint16_t(start + i))]++;
            } else {
                literalCounts[257 + LengthCode(s.length)]++;
                distanceCounts[DistanceCode(s.distance)]++;
            }
        }
    }

    literalCode.Build(literalCounts, HuffmanCode::kMaxSymbols, HuffmanCode::kMaxLength);
    literalCode.AssignCodes(HuffmanCode::kMaxSymbols);
    distanceCode.Build(distanceCounts, 30, HuffmanCode::kMaxLength);
    distanceCode.AssignCodes(30);
    RunLengthEncodeLengths();
    BuildCodeLengthCode();
}

// Sends c copies of the code length v as run items.
static void AddRuns(Array<Deflate::RunItem>& items, uint8_t v, int32_t c)
{
    if (v != 0) {
        while (c >= 3) {
            int32_t m = c < 6 ? c : 6;
            items.Add({16, uint8_t(m - 3), 0, 0});
            c -= m;
        }
    } else {
        while (c >= 3) {
            int32_t m = c < 138 ? c : 138;
            if (m > 10)
                items.Add({18, uint8_t(m - 11), 0, 0});
            else
                items.Add({17, uint8_t(m - 3), 0, 0});
            c -= m;
        }
    }
    for (; c > 0; c--)
        items.Add({v, 0, 0, 0});
}

void Deflate::RunLengthEncodeLengths()
{
    hlit = HuffmanCode::kMaxSymbols;
    // Trailing unused symbols are not sent, but the format has no way to send fewer than 257
    // literal lengths or, below, fewer than one distance length.
    while (hlit > 257 && literalCode.symbols[hlit - 1].length == 0)
        hlit--;
    hdist = 30;
    while (hdist > 1 && distanceCode.symbols[hdist - 1].length == 0)
        hdist--;
    std::memset(sentLengths, 0, sizeof sentLengths);
    for (int32_t i = 0; i < hlit; i++)
        sentLengths[i] = literalCode.symbols[i].length;
    // The distance lengths follow the literal lengths directly, so a run may cross from one to the
    // other. Two trailing 5s and three leading 5s are sent as one plain 5 and a repeat of 4.
    for (int32_t i = 0; i < hdist; i++)
        sentLengths[hlit + i] = distanceCode.symbols[i].length;

    runItems.Resize(0);
    int32_t total = hlit + hdist;
    for (int32_t i = 0; i < total;) {
        uint8_t v = sentLengths[i];
        int32_t c = 1;
        while (i + c < total && sentLengths[i + c] == v)
            c++;
        if (v != 0 && c > 1) {
            runItems.Add({v, 0, 0, 0});
            AddRuns(runItems, v, c - 1);
        } else {
            AddRuns(runItems, v, c);
        }
        i += c;
    }
}

// The code of the code lengths. A repeat item that costs at least as much as
// sending its lengths plainly is replaced by the plain lengths, and the code
// is built again until nothing changes.
void Deflate::BuildCodeLengthCode()
{
    uint32_t counts[19] = {};
    for (const RunItem& item : runItems)
        counts[item.symbol]++;
    // Computed once, before any replacement, and still right afterwards: replacing removes only
    // symbols 16 and 17, which are within the four lengths sent in any case, and adds only to
    // lengths that already have a code.
    hclen = 19;
    while (hclen > 4 && counts[kCodeLengthOrder[hclen - 1]] == 0)
        hclen--;

    for (;;) {
        // Code lengths are limited to 7 because the header sends each of them in 3 bits.
        codeLengthCode.Build(counts, 19, 7);
        codeLengthCode.AssignCodes(19);
        bool replaced = false;
        uint8_t lastPlain = 0;
        for (RunItem& item : runItems) {
            if (item.symbol < 16) {
                lastPlain = item.symbol;
                continue;
            }
            // Symbol 18 items stay as they are; the copy count below, extra + 3, holds only for 16
            // and 17. Skipping items already replaced also guarantees that the loop ends.
            if (item.symbol == 18 || item.replaceCount != 0)
                continue;
            uint8_t v = item.symbol == 16 ? lastPlain : 0;
            int32_t e = codeLengthCode.symbols[v].length;
            int32_t copies = item.extra + 3;
            // Prices come from the code built at the top of this round, while counts already
            // change for the next one. A repeat of 3 with a 5-bit code and 2 extra bits costs 7,
            // so it gives way to three 2-bit lengths (6 bits) but not to three 3-bit ones (9
            // bits).
            if (e != 0 && kRunExtraBits[item.symbol] + codeLengthCode.symbols[item.symbol].length >= e * copies) {
                item.replacement = v;
                item.replaceCount = uint8_t(copies);
                counts[item.symbol]--;
                counts[v] += uint32_t(copies);
                replaced = true;
            }
        }
        if (!replaced)
            break;
    }
}

int64_t Deflate::RunItemBits(const Array<RunItem>& items, const HuffmanCode& code)
{
    int64_t total = 0;
    for (const RunItem& item : items) {
        if (item.replaceCount != 0)
            total += int64_t(item.replaceCount) * code.symbols[item.replacement].length;
        else
            total += code.symbols[item.symbol].length + kRunExtraBits[item.symbol];
    }
    return total;
}

// 0 stored, 1 fixed codes, 2 dynamic codes: the cheapest by counted bits.
int32_t Deflate::Analyze()
{
    ProfileScope scope(9, "Deflate::Analyze");
    int64_t fixedBits = 0;
    int64_t dynamicBits = 0;
    DeflateSymbolReader reader(symbols);
    DeflateSymbol s;
    while (reader.Next(s)) {
        if (!s.isMatch) {
            fixedBits += fixedLiteralCode.symbols[s.literal].length;
            dynamicBits += literalCode.symbols[s.literal].length;
            continue;
        }
        int32_t lc = LengthCode(s.length);
        int32_t dc = DistanceCode(s.distance);
        int32_t extra = MatchExtraBits(lc, dc);
        // Distance codes in the fixed code are all 5 bits long.
        fixedBits += fixedLiteralCode.symbols[257 + lc].length + 5 + extra;
        dynamicBits += literalCode.symbols[257 + lc].length + distanceCode.symbols[dc].length + extra;
    }
    dynamicBits += 3 * hclen + 26 + RunItemBits(runItems, codeLengthCode);
    int64_t blockBytes = symbols.BlockBytes();
    // The piece count is rounded up and each piece carries 4 bytes of length fields: 65,536 bytes
    // need two pieces, hence 8 bytes on top of the data.
    int64_t storedBits = (blockBytes + 4 * ((blockBytes + kMaxStoredBytes - 1) / kMaxStoredBytes)) * 8 + 8;

    if (storedOnly)
        return 0;
    // Stored wins ties against both codes, and fixed wins a tie against dynamic. An empty block
    // counts 0 fixed bits against 8 stored ones, so it goes out as a fixed block holding just the
    // end-of-block code.
    if (storedBits <= fixedBits && storedBits <= dynamicBits)
        return 0;
    if (dynamicBits < fixedBits || storedBits < fixedBits)
        return 2;
    return 1;
}

// Marks matches whose bytes cost no more as literals under the given codes, and returns whether it
// marked any. Marks are only ever added here. Matches already marked are still regenerated,
// because later ones may copy from them.
bool Deflate::OptimizeBlock(const HuffmanCode& literals, const HuffmanCode& distances)
{
    ProfileScope scope(9, "Deflate::OptimizeBlock");
    bool changed = false;
    BlockBytes bytes(scratch.Data(), snapshot.Data(), blockStart);
    DeflateSymbolReader reader(symbols);
    DeflateSymbol s;
    while (reader.Next(s)) {
        if (!s.isMatch) {
            bytes.Literal(s.literal);
            continue;
        }
        uint16_t start = bytes.Match(s.distance, s.length);
        if (symbols.IsExpanded(s.index))
            continue;
        int32_t lc = LengthCode(s.length);
        int32_t dc = DistanceCode(s.distance);
        int32_t matchBits =
            distances.symbols[dc].length + literals.symbols[257 + lc].length + MatchExtraBits(lc, dc);
        int32_t literalBits = 0;
        bool expand = true;
        for (int32_t i = 0; i < s.length && expand; i++) {
            int32_t length = literals.symbols[bytes.At(uint16_t(start + i))].length;
            literalBits += length;
            // A zero length means the literal has no code in this block, so the match must stay.
            // Ties go to literals: length 3 at distance 300 with a 7-bit length code, a 6-bit
            // distance code and 7 extra bits costs 20, and literals of 6, 6 and 8 bits replace it.
            expand = length != 0 && literalBits <= matchBits;
        }
        if (expand) {
            symbols.SetExpanded(s.index);
            changed = true;
        }
    }
    return changed;
}

// Sends the three counts less their minimums, then the code-length code's lengths, then the run
// items. The items must be those of the last ComputeCounts, as must the codes WriteSymbols uses,
// or the data would not decode.
bool Deflate::WriteDynamicHeader()
{
    BitBatch batch(bits);
    batch.Put(uint32_t(hlit - 257), 5);
    batch.Put(uint32_t(hdist - 1), 5);
    batch.Put(uint32_t(hclen - 4), 4);
    for (int32_t i = 0; i < hclen; i++)
        batch.Put(codeLengthCode.symbols[kCodeLengthOrder[i]].length, 3);
    for (const RunItem& item : runItems) {
        // A replaced item goes out as its plain lengths; its own symbol and extra bits are not
        // sent.
        if (item.replaceCount != 0) {
            for (int32_t i = 0; i < item.replaceCount; i++)
                batch.Put(codeLengthCode.symbols[item.replacement]);
            continue;
        }
        batch.Put(codeLengthCode.symbols[item.symbol]);
        if (kRunExtraBits[item.symbol] != 0)
            batch.Put(item.extra, kRunExtraBits[item.symbol]);
    }
    return batch.Finish();
}

bool Deflate::WriteSymbols(const HuffmanCode& literals, const HuffmanCode& distances)
{
    BitBatch batch(bits);
    // Without expanded matches no symbol needs its bytes, so the ring is not kept up to date.
    bool regenerate = symbols.expandedCount != 0;
    BlockBytes bytes(scratch.Data(), snapshot.Data(), blockStart);
    DeflateSymbolReader reader(symbols);
    DeflateSymbol s;
    while (reader.Next(s) && batch.ok) {
        if (!s.isMatch) {
            batch.Put(literals.symbols[s.literal]);
            if (regenerate)
                bytes.Literal(s.literal);
            continue;
        }
        if (regenerate) {
            uint16_t start = bytes.Match(s.distance, s.length);
            if (symbols.IsExpanded(s.index)) {
                for (int32_t i = 0; i < s.length; i++)
                    batch.Put(literals.symbols[bytes.At(uint16_t(start + i))]);
                continue;
            }
        }
        int32_t lc = LengthCode(s.length);
        int32_t dc = DistanceCode(s.distance);
        batch.Put(literals.symbols[257 + lc]);
        // Extra bits hold the offset from the code's base. Length 20 has base 19 and sends 1 in 2
        // bits; distance 300 has base 257 and sends 43 in 7 bits.
        if (kCodes.lengthExtra[lc] != 0)
            batch.Put(uint32_t(s.length - kCodes.lengthBase[lc]), kCodes.lengthExtra[lc]);
        batch.Put(distances.symbols[dc]);
        if (kCodes.distanceExtra[dc] != 0)
            batch.Put(uint32_t(s.distance - kCodes.distanceBase[dc]), kCodes.distanceExtra[dc]);
    }
    batch.Put(literals.symbols[256]);
    return batch.Finish();
}

bool Deflate::CompressBlock(bool dynamic)
{
    ProfileScope scope(9, "Deflate::CompressBlock");
    const HuffmanCode& literals = dynamic ? literalCode : fixedLiteralCode;
    const HuffmanCode& distances = dynamic ? distanceCode : fixedDistanceCode;
    // For a dynamic block the references point at the member codes, so ComputeCounts changes the
    // prices the next pass sees. The loop ends because each repeat needs a newly marked match, and
    // its last pass marks none, which leaves codes and header in step with the marks. Fixed codes
    // never change, so their second pass finds nothing.
    while (OptimizeBlock(literals, distances))
        ComputeCounts();
    if (dynamic && !WriteDynamicHeader())
        return false;
    return WriteSymbols(literals, distances);
}

// Writes the block's bytes as stored blocks of at most 65,535 bytes each.
bool Deflate::StoreBlock()
{
    uint8_t* ring = scratch.Data();
    std::memcpy(ring, snapshot.Data(), kWindowSize);
    uint16_t at = blockStart;
    uint16_t pieceStart = blockStart;
    storedCollected = 0;
    // Counts down piece by piece, so that WriteStoredBlock can tell which piece is the last.
    storedUnwritten = symbols.BlockBytes();

    // A piece is written the moment it is full, before the ring wraps onto it.
    auto collect = [&]() -> bool {
        if (++storedCollected < kMaxStoredBytes)
            return true;
        bool ok = WriteStoredBlock(pieceStart, storedCollected);
        pieceStart = at;
        storedCollected = 0;
        return ok;
    };
    DeflateSymbolReader reader(symbols);
    DeflateSymbol s;
    while (reader.Next(s)) {
        if (!s.isMatch) {
            ring[at++] = s.literal;
            if (!collect())
                return false;
            continue;
        }
        for (int32_t i = 0; i < s.length; i++) {
            ring[at] = ring[uint16_t(at - s.distance)];
            at++;
            if (!collect())
                return false;
        }
    }
    // An empty block still goes out when asked for, and when it ends the
    // stream: the data must end with a final block.
    if (storedCollected > 0 || (symbols.BlockBytes() == 0 && (writeEmptyStored || finalBlock)))
        return WriteStoredBlock(pieceStart, storedCollected);
    return true;
}

bool Deflate::WriteStoredBlock(int32_t start, int32_t count)
{
    // Only the piece that empties the block may carry the final flag. Of 70,000 bytes the first
    // 65,535 go out without it and the remaining 4,465 with it.
    bool last = finalBlock && count == storedUnwritten;
    storedUnwritten -= count;
    uint32_t length = uint32_t(count);
    // After the header bits and the padding to a byte boundary come the length and its complement,
    // 16 bits each: 5 is sent as 0xFFFA0005.
    if (!bits.WriteBits(last ? 1 : 0, 3) || !bits.Align() || !bits.WriteBits(length | ((length ^ 0xFFFF) << 16), 32))
        return false;
    const uint8_t* ring = scratch.Data();
    // A piece may wrap past the end of the ring and then goes out in two parts: 1,000 bytes from
    // 65,000 are 536 up to the end and 464 from the beginning.
    int32_t first = kWindowSize - start < count ? kWindowSize - start : count;
    if (first > 0 && !bits.WriteBytes(ring + start, first))
        return false;
    if (count > first && !bits.WriteBytes(ring, count - first))
        return false;
    return true;
}
