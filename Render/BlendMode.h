// Blend factor codes and the blend modes built from them. The render device
// turns factor codes into OpenGL factors; blend modes 0-9 name the (source,
// destination) factor pairs that the device's SetBlendMode and the command
// buffers apply to colour and alpha alike. Constant tables; any thread.
#pragma once

#include "Render/GlFunctions.h"

#include <cstdint>

// Factor codes: 0 means no blending; 16 and 17 are dual-source factors,
// which only the two-factor glBlendFunc may take.
enum BlendFactor : int32_t {
    kBlendNone = 0,
    kBlendZero = 1,
    kBlendOne = 2,
    kBlendSrcColor = 3,
    kBlendOneMinusSrcColor = 4,
    kBlendSrcAlpha = 5,
    kBlendOneMinusSrcAlpha = 6,
    kBlendDstAlpha = 7,
    kBlendOneMinusDstAlpha = 8,
    kBlendDstColor = 9,
    kBlendOneMinusDstColor = 10,
    kBlendSrcAlphaSaturate = 11,
    kBlendConstantColor = 12,
    kBlendOneMinusConstantColor = 13,
    kBlendConstantAlpha = 14,
    kBlendOneMinusConstantAlpha = 15,
    kBlendSrc1Color = 16,
    kBlendOneMinusSrc1Color = 17,
    kBlendFactorCount = 18,
};

struct BlendPair {
    uint8_t source;
    uint8_t destination;
};

constexpr int32_t kBlendModeCount = 10;

// The OpenGL factor of a code; GL_ZERO for code 0 and codes out of range.
GLenum BlendFactorToGl(int32_t factor);
// The factor pair of a mode 0-9 (0 = blending off, 1 = alpha blending,
// 2 = additive, 9 = dual-source); null for another mode.
const BlendPair* GetBlendMode(int32_t mode);
