/*
 * Sets up a command buffer for scene vertices instead of the GUI's smaller ones. The constructor
 * gives the base class the layout built by EditorVertexLayout, and the two overrides pass the same
 * vertex size to the base class's quad writer and upload, so layout, staging and upload agree on
 * the stride.
 */
#include "Zembra2/views/EditorCommandBuffer.h"

#include <cstddef>

VertexLayout EditorVertexLayout()
{
    VertexLayout layout(EditorCommandBuffer::kVertexSize);
    // Offsets come from the struct itself, so moving a field in EditorVertex moves its attribute
    // too.
    layout.Set(String::StringFromCStr("pos"), VertexAttribute{ kVertexFloat, 3, int32_t(offsetof(EditorVertex, x)) });
    layout.Set(String::StringFromCStr("color"), VertexAttribute{ kVertexNormalizedUnsignedByte, 4, int32_t(offsetof(EditorVertex, color)) });
    layout.Set(String::StringFromCStr("uv"), VertexAttribute{ kVertexFloat, 2, int32_t(offsetof(EditorVertex, u)) });
    layout.Set(String::StringFromCStr("uv2"), VertexAttribute{ kVertexFloat, 2, int32_t(offsetof(EditorVertex, u2)) });
    layout.Set(String::StringFromCStr("tang"), VertexAttribute{ kVertexFloat, 4, int32_t(offsetof(EditorVertex, tangent)) });
    layout.Set(String::StringFromCStr("norm"), VertexAttribute{ kVertexFloat, 3, int32_t(offsetof(EditorVertex, normal)) });
    return layout;
}

EditorCommandBuffer::EditorCommandBuffer() : CommandBuffer(EditorVertexLayout()) {}

bool EditorCommandBuffer::DrawQuad(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color,
                                   const Geom::Vec2& uv0, const Geom::Vec2& uv1)
{
    return WriteQuad(x, y, width, height, color, uv0, uv1, kVertexSize);
}

void EditorCommandBuffer::UploadVertices() { UploadVerticesOfSize(kVertexSize); }
