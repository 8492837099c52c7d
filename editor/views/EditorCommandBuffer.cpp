/*
 * Ties the general command buffer to the editor's vertex format. The constructor hands the base
 * class a layout giving each named attribute its type, component count and byte offset, while
 * quads and uploads pass the same kVertexSize, so layout, written vertices and upload agree on the
 * stride.
 */
#include "editor/views/EditorCommandBuffer.h"

#include <cstddef>

namespace {

VertexAttribute Attribute(int32_t type, int32_t components, int32_t offset)
{
    VertexAttribute attribute;
    attribute.type = type;
    attribute.components = components;
    attribute.offset = offset;
    return attribute;
}

} // namespace

VertexLayout EditorVertexLayout()
{
    VertexLayout layout(EditorCommandBuffer::kVertexSize);
    // Using offsetof keeps the layout in step with EditorVertex when its fields move.
    layout.Set(String::StringFromCStr("pos"), Attribute(kVertexFloat, 3, offsetof(EditorVertex, x)));
    // Normalized: a colour byte of 255 reaches the shader as 1.0.
    layout.Set(String::StringFromCStr("color"), Attribute(kVertexNormalizedUnsignedByte, 4, offsetof(EditorVertex, color)));
    layout.Set(String::StringFromCStr("uv"), Attribute(kVertexFloat, 2, offsetof(EditorVertex, u)));
    layout.Set(String::StringFromCStr("uv2"), Attribute(kVertexFloat, 2, offsetof(EditorVertex, u2)));
    layout.Set(String::StringFromCStr("tang"), Attribute(kVertexFloat, 4, offsetof(EditorVertex, tangent)));
    layout.Set(String::StringFromCStr("norm"), Attribute(kVertexFloat, 3, offsetof(EditorVertex, normal)));
    return layout;
}

EditorCommandBuffer::EditorCommandBuffer() : CommandBuffer(EditorVertexLayout()) {}

bool EditorCommandBuffer::DrawQuad(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color,
                                   const Geom::Vec2& uv0, const Geom::Vec2& uv1)
{
    return WriteQuad(x, y, width, height, color, uv0, uv1, kVertexSize);
}

void EditorCommandBuffer::UploadVertices() { UploadVerticesOfSize(kVertexSize); }
