/*
 * Computes the sizes, texture coordinates and sharpening for stretching the GUI picture onto the
 * window, and holds the shader pair for fractional scales. GuiExtent rounds the picture to whole
 * pixels, so the picture times the scale can miss the window size slightly; BlitQuadUv takes that
 * rounded size and corrects for the difference. The functions keep no state.
 */
#include "Gui/GuiUpscale.h"


// The varying uvOut must keep the same name and type in both shaders, or the program does not
// link.
const char* const kBlitVertexShader =
    "#version 120\n"
    "attribute vec2 pos;\n"
    "attribute vec2 uv;\n"
    "uniform mat4 proj;\n"
    "varying vec2 uvOut;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = proj * vec4(pos, 0.0, 1.0);\n"
    "    uvOut = uv;\n"
    "}\n";

// Squared samples average like linear light; 0.973823 keeps the sharpened
// sum inside the range before the square root undoes the squaring.
const char* const kBlitFragmentShader =
    "#version 120\n"
    "uniform sampler2D tex;\n"
    "uniform vec4 ofs;\n"
    "uniform float sharpenStrength;\n"
    "varying vec2 uvOut;\n"
    "vec4 Fetch(vec2 at)\n"
    "{\n"
    "    vec4 c = texture2D(tex, at);\n"
    "    return vec4(c.rgb * c.rgb, c.a);\n"
    "}\n"
    "vec4 Sharpened(vec2 at)\n"
    "{\n"
    "    vec4 c = Fetch(at);\n"
    "    if (sharpenStrength != 0.0)\n"
    "        c = (1.0 + sharpenStrength) * c - (sharpenStrength / 4.0) *\n"
    "            (Fetch(at - 2.0 * ofs.xz) + Fetch(at + 2.0 * ofs.xz) + Fetch(at - 2.0 * ofs.zy) + Fetch(at + 2.0 * ofs.zy));\n"
    "    return vec4(c.rgb * 0.973823, c.a);\n"
    "}\n"
    "void main()\n"
    "{\n"
    "    vec4 sum = Sharpened(uvOut + vec2(-0.973062, -0.328256) * ofs.xy);\n"
    "    sum += Sharpened(uvOut + vec2(0.110481, 0.712614) * ofs.xy);\n"
    "    sum += Sharpened(uvOut + vec2(-0.818603, 0.638871) * ofs.xy);\n"
    "    sum += Sharpened(uvOut + vec2(-0.018864, -0.385902) * ofs.xy);\n"
    "    sum += Sharpened(uvOut + vec2(-0.430052, 0.142593) * ofs.xy);\n"
    "    sum += Sharpened(uvOut + vec2(0.601915, 0.342594) * ofs.xy);\n"
    "    sum += Sharpened(uvOut + vec2(0.554622, -0.808192) * ofs.xy);\n"
    "    sum += Sharpened(uvOut + vec2(-0.474124, -0.883385) * ofs.xy);\n"
    "    sum *= 1.0 / 8.0;\n"
    "    gl_FragColor = vec4(sqrt(sum.rgb / 0.973823), 1.0);\n"
    "}\n";

int32_t GuiExtent(int32_t pixelExtent, int32_t percent)
{
    if (percent <= 0)
        return pixelExtent;
    double extent = (double)pixelExtent * 100.0 / (double)percent;
    // The cast truncates toward zero, so the half takes the sign of the value: -2.5 becomes -3.0,
    // then -3.
    return (int32_t)(extent + (extent < 0.0 ? -0.5 : 0.5));
}

bool UsesPlainBlit(int32_t percent)
{
    // 200 leaves 0 and is plain, 250 leaves 50 and is not; 0 counts as plain too.
    return percent % 100 == 0;
}

float BlitSharpenStrength(int32_t sharpenSetting)
{
    // With 0.4375 the shader weighs the centre 1.4375 and four neighbours -0.109375 each, which
    // sums to 1, so flat areas keep their brightness.
    return sharpenSetting != 0 ? 0.4375f : 0.0f;
}

void BlitQuadUv(int32_t pixelWidth, int32_t pixelHeight, int32_t guiWidth, int32_t guiHeight, int32_t percent,
                float* outU, float* outV)
{
    // 999 pixels at 250 % give a GUI width of 400, which covers 1000 pixels, so u is 0.999. A
    // covered size of 0 or less yields 0 instead of a division by zero.
    double coveredWidth = (double)guiWidth * percent / 100.0;
    double coveredHeight = (double)guiHeight * percent / 100.0;
    *outU = coveredWidth > 0.0 ? (float)(pixelWidth / coveredWidth) : 0.0f;
    *outV = coveredHeight > 0.0 ? (float)(pixelHeight / coveredHeight) : 0.0f;
}
