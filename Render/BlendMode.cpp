/*
 * Turns blend factor codes into OpenGL enums and mode numbers into factor pairs by direct lookup
 * in two constant tables, with a range check before each lookup.
 */
#include "Render/BlendMode.h"

// The index is the factor code, so the order must follow BlendFactor; codes 0 and 1 both give
// GL_ZERO.
static const GLenum kFactors[kBlendFactorCount] = {
    GL_ZERO,
    GL_ZERO,
    GL_ONE,
    GL_SRC_COLOR,
    GL_ONE_MINUS_SRC_COLOR,
    GL_SRC_ALPHA,
    GL_ONE_MINUS_SRC_ALPHA,
    GL_DST_ALPHA,
    GL_ONE_MINUS_DST_ALPHA,
    GL_DST_COLOR,
    GL_ONE_MINUS_DST_COLOR,
    GL_SRC_ALPHA_SATURATE,
    GL_CONSTANT_COLOR,
    GL_ONE_MINUS_CONSTANT_COLOR,
    GL_CONSTANT_ALPHA,
    GL_ONE_MINUS_CONSTANT_ALPHA,
    GL_SRC1_COLOR,
    GL_ONE_MINUS_SRC1_COLOR,
};

// Indexed by mode: mode 3 gives source times destination colour plus nothing, a multiply.
static const BlendPair kModes[kBlendModeCount] = {
    { kBlendNone, kBlendNone },
    { kBlendSrcAlpha, kBlendOneMinusSrcAlpha },
    { kBlendOne, kBlendOne },
    { kBlendDstColor, kBlendZero },
    { kBlendDstColor, kBlendSrcColor },
    { kBlendOne, kBlendOneMinusSrcColor },
    { kBlendOne, kBlendSrcAlpha },
    { kBlendOne, kBlendOneMinusSrcAlpha },
    { kBlendOneMinusDstColor, kBlendZero },
    { kBlendSrc1Color, kBlendOneMinusSrc1Color },
};

GLenum BlendFactorToGl(int32_t factor)
{
    if (factor < 0 || factor >= kBlendFactorCount)
        return GL_ZERO;
    return kFactors[factor];
}

const BlendPair* GetBlendMode(int32_t mode)
{
    if (mode < 0 || mode >= kBlendModeCount)
        return nullptr;
    return &kModes[mode];
}
