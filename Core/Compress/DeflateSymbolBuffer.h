// DeflateSymbolBuffer: the literals and matches of the Deflate block being
// built, packed as the encoder's parsers emit them, and DeflateSymbolReader,
// which walks them again for the block's analysis and writing.
//
// Layout: groups of up to 8 symbols, each group behind a flag byte whose bit k
// (least significant first) is 1 when symbol k of the group is a match. A
// literal is its byte; a match is 3 bytes: (distance - 1) low byte,
// (distance - 1) high byte, length - 3. An empty buffer holds one zero flag
// byte. A symbol takes at most 4 bytes (a new flag byte and a match), so the
// parsers end the block once the write position reaches capacity - 4.
//
// The expansion set has one bit per symbol: a set bit makes that match go out
// as the literals of its bytes.
#pragma once

#include "Core/Containers/Array.h"

#include <cstdint>
#include <cstring>

struct DeflateSymbolBuffer {
    Array<uint8_t> bytes;
    Array<uint32_t> expansion;
    int32_t symbols = 0;
    int32_t literals = 0;
    int32_t matchBytes = 0; // input bytes covered by matches
    int32_t writePosition = 1;
    int32_t flagPosition = 0;
    int32_t groupCount = 0;
    int32_t expandedCount = 0;

    // Sizes the buffer for `capacity` bytes and empties it.
    void SetCapacity(int32_t capacity)
    {
        bytes.Resize(capacity);
        expansion.Resize((capacity + 31) / 32);
        expandedCount = 1;
        Clear();
    }
    // Enlarges the buffer, keeping its symbols.
    void Grow(int32_t capacity)
    {
        if (capacity <= bytes.Count())
            return;
        bytes.Resize(capacity);
        expansion.ResizeFill((capacity + 31) / 32, 0);
    }
    int32_t Capacity() const { return bytes.Count(); }

    void Clear()
    {
        symbols = 0;
        literals = 0;
        matchBytes = 0;
        writePosition = 1;
        flagPosition = 0;
        groupCount = 0;
        bytes[0] = 0;
        ClearExpansion();
    }
    void ClearExpansion()
    {
        if (expandedCount == 0)
            return;
        std::memset(expansion.Data(), 0, size_t(expansion.Count()) * sizeof(uint32_t));
        expandedCount = 0;
    }

    // Input bytes the block covers.
    int32_t BlockBytes() const { return literals + matchBytes; }

    void AddLiteral(uint8_t byte)
    {
        StartSymbol();
        bytes[writePosition++] = byte;
        literals++;
    }
    void AddMatch(int32_t distance, int32_t length)
    {
        StartSymbol();
        bytes[flagPosition] = uint8_t(bytes[flagPosition] | (1 << groupCount));
        uint32_t code = uint32_t(distance - 1);
        bytes[writePosition] = uint8_t(code);
        bytes[writePosition + 1] = uint8_t(code >> 8);
        bytes[writePosition + 2] = uint8_t(length - 3);
        writePosition += 3;
        matchBytes += length;
    }

    bool IsExpanded(int32_t symbol) const { return (expansion[symbol >> 5] >> (symbol & 31)) & 1; }
    void SetExpanded(int32_t symbol)
    {
        expansion[symbol >> 5] |= 1u << (symbol & 31);
        expandedCount++;
    }

private:
    // Counts the symbol about to be written, opening a new group when the
    // current one is full; groupCount is then the symbol's bit in the flags.
    void StartSymbol()
    {
        if (symbols > 0 && ++groupCount == 8) {
            flagPosition = writePosition++;
            bytes[flagPosition] = 0;
            groupCount = 0;
        }
        symbols++;
    }
};

// One symbol as read back.
struct DeflateSymbol {
    int32_t index;    // its number in the block
    bool isMatch;
    uint8_t literal;  // literals only
    int32_t distance; // matches only
    int32_t length;   // matches only
};

struct DeflateSymbolReader {
    const DeflateSymbolBuffer* buffer;
    int32_t readPosition = 0;
    int32_t index = 0;
    uint8_t flags = 0;

    explicit DeflateSymbolReader(const DeflateSymbolBuffer& symbols) : buffer(&symbols) {}

    bool Next(DeflateSymbol& symbol)
    {
        if (index >= buffer->symbols)
            return false;
        const uint8_t* bytes = buffer->bytes.Data();
        if ((index & 7) == 0)
            flags = bytes[readPosition++];
        symbol.index = index;
        symbol.isMatch = (flags >> (index & 7)) & 1;
        if (symbol.isMatch) {
            symbol.distance = (bytes[readPosition] | (bytes[readPosition + 1] << 8)) + 1;
            symbol.length = bytes[readPosition + 2] + 3;
            readPosition += 3;
        } else {
            symbol.literal = bytes[readPosition++];
        }
        index++;
        return true;
    }
};
