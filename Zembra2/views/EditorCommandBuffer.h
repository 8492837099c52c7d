// EditorCommandBuffer: the command buffer the editor's map views render the
// scene with. Its vertices are 60-byte EditorVertex records, which begin
// with the GUI's 32-byte vertex fields at the same places, so screen quads
// and scene geometry share one layout and one set of programs. The GUI's
// own widgets keep drawing through a 32-byte CommandBuffer: one buffer
// stages vertices of one size only.
#pragma once

#include "Render/CommandBuffer.h"
#include "Render/VertexLayout.h"

#include <cstdint>

// One scene vertex, in layout order.
struct EditorVertex {
    float x, y, z;
    uint32_t color; // bytes R, G, B, A
    float u, v;
    float u2, v2;
    float tangent[4];
    float normal[3];
};
static_assert(sizeof(EditorVertex) == 60, "EditorVertex is 60 bytes");

// "pos" 3 floats at 0, "color" 4 normalised bytes at 12, "uv" and "uv2" 2
// floats at 16 and 24, "tang" 4 floats at 32, "norm" 3 floats at 48.
VertexLayout EditorVertexLayout();

class EditorCommandBuffer : public CommandBuffer {
public:
    static constexpr int32_t kVertexSize = int32_t(sizeof(EditorVertex));

    EditorCommandBuffer();

    // One triangle fan of four vertices at z = 0: (x, y) takes uv0,
    // (x + w, y) (uv1.x, uv0.y), (x + w, y + h) uv1, (x, y + h) (uv0.x,
    // uv1.y). A rectangle narrower or lower than 1 draws nothing and
    // succeeds; false only when the staging arrays have no room.
    bool DrawQuad(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color, const Geom::Vec2& uv0,
                  const Geom::Vec2& uv1) override;
    // Sends the vertices staged since the last upload, read at the 60-byte
    // stride.
    void UploadVertices() override;
};
