// The resolution scaling of the GUI programs' frames: the GUI is drawn into
// an off-screen picture of the window's pixel size divided by the scale,
// then stretched onto the window. At whole-number scales the GUI's plain textured
// program stretches it; at fractional scales the blit program below
// supersamples eight taps in squared (roughly linear-light) colour and can
// sharpen. Pure helpers and the shader texts; each application owns its GPU objects.
#pragma once

#include <cstdint>

extern const char* const kBlitVertexShader;
extern const char* const kBlitFragmentShader;

// The GUI-pixel extent of a pixel extent: pixels x 100 / percent, nearest
// integer with halves away from zero (250 % of 1001 pixels gives 400).
// [percent: > 0]
int32_t GuiExtent(int32_t pixelExtent, int32_t percent);
// Whole-number scales use the plain program, which keeps pixels sharp.
bool UsesPlainBlit(int32_t percent);
// The blit program's "sharpenStrength" for the sharpen setting.
float BlitSharpenStrength(int32_t sharpenSetting);
// The far texture coordinates of the stretched quad: the part of the GUI
// picture that covers the window (rows run bottom-up, so v is the top edge).
void BlitQuadUv(int32_t pixelWidth, int32_t pixelHeight, int32_t guiWidth, int32_t guiHeight, int32_t percent,
                float* outU, float* outV);
