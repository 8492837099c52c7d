// What the PNG reader and writer share: the file signature and the Paeth
// predictor that the filter of type 4 adds or subtracts.
#pragma once

#include <cstdint>

namespace Png {

inline constexpr uint8_t kSignature[8] = { 137, 80, 78, 71, 13, 10, 26, 10 };

// The neighbour (left a, above b, upper left c) nearest to a + b - c; ties
// go to a, then b.
inline uint8_t PaethPredictor(int32_t a, int32_t b, int32_t c)
{
    int32_t pa = b - c;
    int32_t pb = a - c;
    int32_t pc = pa + pb;
    pa = pa < 0 ? -pa : pa;
    pb = pb < 0 ? -pb : pb;
    pc = pc < 0 ? -pc : pc;
    if (pa <= pb && pa <= pc)
        return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}

} // namespace Png
