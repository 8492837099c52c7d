// Tap arithmetic shared by the bilinear samplers of Bitmap and HalfBitmap:
// coordinates truncated toward zero (defined for every float, NaN counting
// as 0) and tap indices clamped to the image or wrapped around it; the
// bitmap's wrapped reads and the convolution use the wrap too.
#pragma once

#include "Geom/Vector.h"

#include <algorithm>
#include <cstdint>

namespace Image {

// Truncates v toward zero; a NaN v becomes 0 first.
inline int64_t TruncateCoordinate(float& v)
{
    if (!(v == v))
        v = 0.0f;
    return Geom::TruncateToInt64(std::clamp(v, -2147483648.0f, 2147483520.0f));
}

inline int32_t ClampIndex(int64_t i, int32_t size)
{
    return int32_t(std::clamp<int64_t>(i, 0, size - 1));
}

// The non-negative remainder of i modulo size.
inline int32_t WrapIndex(int64_t i, int32_t size)
{
    int64_t r = i % size;
    return int32_t(r < 0 ? r + size : r);
}

} // namespace Image
