// The forward step of XIM coding: one 8 x 8 block of samples becomes 64
// quantised 16-bit coefficients in XIM scan order, the order in which
// XimRead fetches them. Optionally the block is improved by the single
// +1 or -1 change of one coefficient that lowers the reconstruction error
// most, judged by decoding trial blocks with XimRead::DecodeBlock, so what
// is measured is exactly what a reader will show.
//
// The quantisation table is 64 steps in natural (row-major) order, the same
// steps a file stores for XimRead::PrescaleTable. Pure functions, safe on
// any thread. No program writes XIM files; a file writer lays the
// coefficients out as XimRead expects.
#pragma once

#include <cstdint>

// Samples are row-major; each is multiplied by scale before the level shift
// of -128. Returns the squared reconstruction error of the coefficients
// when refine is set (sum over the 64 pixels of (sample x scale - decoded)^2);
// without refinement the result means nothing.
float XimEncodeBlock(int16_t coefficients[64], const int32_t samples[64], const float steps[64], bool refine,
                     float scale);
// The same for 16-bit samples (sign-extended).
float XimEncodeBlock16(int16_t coefficients[64], const int16_t samples[64], const float steps[64], bool refine,
                       float scale);
