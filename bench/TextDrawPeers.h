// The peers of the text drawing benchmark, Dear ImGui with its OpenGL 3 back
// end and FTGL's texture font, kept in their own file because their headers
// declare OpenGL and font names of their own. Both draw on the context that
// is current when they are called; neither touches our render device, whose
// state cache the caller resets afterwards.
#pragma once

#include <cstdint>

namespace TextDrawPeers {

// The GUI-like frame both sides draw: groups of quads inside a clip
// rectangle, each group ending with one line of text.
constexpr int32_t kGroups = 200;
constexpr int32_t kQuadsPerGroup = 25;
constexpr char kGroupText[] = "LabelText0"; // 10 glyphs per group

struct SceneQuad {
    int32_t x, y, width, height;
    uint32_t color; // bytes R, G, B, A
    float u0, v0, u1, v1;
};

struct SceneGroup {
    int32_t clipX, clipY, clipWidth, clipHeight;
    SceneQuad quads[kQuadsPerGroup];
    float textX, textY;
};

// ImGui with DejaVu Sans at pixelSize in its atlas and the GL texture of
// the quads' skin; false when the back end does not start.
bool ImGuiStart(const char* fontPath, float pixelSize, int32_t width, int32_t height, uint32_t skinTexture);
// Builds the frame into ImGui's draw data; returns its draw commands (one
// draw call each when rendered).
int32_t ImGuiBuildFrame(const SceneGroup* groups, int32_t count);
void ImGuiRenderFrame();
void ImGuiStop();

// FTGL's texture font at pixelSize with a pixel projection of the size.
bool FtglStart(const char* fontPath, int32_t pixelSize, int32_t width, int32_t height);
void FtglDraw(const char* text, float x, float y);
void FtglStop();

} // namespace TextDrawPeers
