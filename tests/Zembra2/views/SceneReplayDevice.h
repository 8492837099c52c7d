// A render device without OpenGL for the map view tests: the GUI test device
// (fake programs, sized fake textures), plus fake frame buffers, and a model
// of the vertex and index buffers the command buffer fills, so that every
// replayed draw comes back decoded as primitives of 60-byte scene vertices
// with the line width in force.
#pragma once

#include "Image/Bitmap.h"
#include "Zembra2/views/EditorCommandBuffer.h"
#include "tests/Gui/GuiTestDevice.h"

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Shadows the bind and upload calls of a render device, so that an indexed draw can be turned back
// into the vertices it would have fetched. The bind overrides remember the current buffer, program
// or texture, and the upload overrides write into copies keyed by whatever is bound at that
// moment. DrawIndexed then joins those copies with the line width and target into one
// ReplayedDraw. The order of calls therefore matters as on a real device: bind before uploading,
// and set program, uniforms and textures before drawing.
struct ReplayedDraw {
    int32_t primitive; // kPrimitiveLines, kPrimitiveTriangles, ...
    float lineWidth;
    bool toFrameBuffer;
    size_t stride; // 60 for the scene, 32 for the GUI (fields after uv2 zero)
    std::vector<EditorVertex> vertices; // in index order
    RenderProgram* program;             // bound at the draw
    // The program's vec4, vec4 array and mat4 uniforms at the draw, by location.
    std::map<int32_t, std::vector<float>> uniforms;
    // The textures bound at the draw, by unit.
    std::map<int32_t, RenderTexture*> textures;
};

class SceneReplayDevice : public GuiTestDevice {
public:
    // Does not forward to the base class, so it registers the fake and notes the call itself. The
    // counter is raised before use, which makes the first name "f1".
    RenderFrameBuffer* CreateFrameBuffer() override
    {
        RenderFrameBuffer* frameBuffer = new FakeFrameBuffer(("f" + std::to_string(++frameBuffers)).c_str());
        registry->Register(frameBuffer);
        Note("CreateFrameBuffer");
        return frameBuffer;
    }
    bool CheckFrameBuffer() override
    {
        Note("CheckFrameBuffer");
        // A test clears the flag to drive the caller down its incomplete frame buffer path.
        return frameBufferComplete;
    }
    bool BindFrameBuffer(RenderFrameBuffer* frameBuffer) override
    {
        boundFrameBuffer = frameBuffer;
        return GuiTestDevice::BindFrameBuffer(frameBuffer);
    }
    RenderVertexBuffer* CreateVertexBuffer(int32_t count, int32_t usage, const VertexLayout& layout) override
    {
        RenderVertexBuffer* buffer = GuiTestDevice::CreateVertexBuffer(count, usage, layout);
        // Uploads and draws receive only vertex counts, so the stride must be kept here to turn
        // them into byte offsets.
        strides[buffer] = size_t(layout.stride);
        return buffer;
    }
    bool BindVertexBuffer(RenderVertexBuffer* buffer) override
    {
        vertexBuffer = buffer;
        return GuiTestDevice::BindVertexBuffer(buffer);
    }
    bool BindIndexBuffer(RenderIndexBuffer* buffer) override
    {
        indexBuffer = buffer;
        return GuiTestDevice::BindIndexBuffer(buffer);
    }
    bool SetVertexBufferData(const void* data, int32_t first, int32_t count) override
    {
        std::vector<uint8_t>& bytes = vertexData[vertexBuffer];
        size_t stride = strides[vertexBuffer];
        // Positions are in vertices: first 10, count 4 and stride 60 give an end of 840, with 240
        // bytes copied to offset 600.
        size_t end = size_t(first + count) * stride;
        // Only ever grows, so a partial update keeps the vertices outside its range.
        if (bytes.size() < end)
            bytes.resize(end);
        // Null data just reserves the range; bytes already there stay as they were.
        if (data)
            std::memcpy(bytes.data() + size_t(first) * stride, data, size_t(count) * stride);
        return GuiTestDevice::SetVertexBufferData(data, first, count);
    }
    bool SetIndexBufferData(const void* data, int32_t first, int32_t count) override
    {
        std::vector<uint16_t>& indices = indexData[indexBuffer];
        if (indices.size() < size_t(first + count))
            indices.resize(size_t(first + count));
        // The offset counts 16-bit indices, while the copy size is in bytes, hence the factor of
        // 2.
        if (data)
            std::memcpy(indices.data() + first, data, size_t(count) * 2);
        return GuiTestDevice::SetIndexBufferData(data, first, count);
    }
    bool SetTextureData(int32_t level, const Image::Bitmap& bitmap, int32_t face) override
    {
        textureUploads.push_back(TextureUpload{level, face, bitmap});
        return GuiTestDevice::SetTextureData(level, bitmap, face);
    }
    bool SetProgram(RenderProgram* bound) override
    {
        program = bound;
        return GuiTestDevice::SetProgram(bound);
    }
    bool SetUniformVec4(int32_t location, const float* data) override
    {
        // Filed under the bound program, so values survive a switch to another program and back.
        uniforms[program][location].assign(data, data + 4);
        return GuiTestDevice::SetUniformVec4(location, data);
    }
    bool SetUniformVec4Array(int32_t location, int32_t count, const float* data) override
    {
        uniforms[program][location].assign(data, data + 4 * count);
        return GuiTestDevice::SetUniformVec4Array(location, count, data);
    }
    bool SetUniformMat4(int32_t location, const float* data, bool transpose) override
    {
        // The 16 floats are kept in the order passed; the transpose flag is not applied to them.
        uniforms[program][location].assign(data, data + 16);
        return GuiTestDevice::SetUniformMat4(location, data, transpose);
    }
    bool BindTexture(int32_t kind, int32_t unit, RenderTexture* texture) override
    {
        // Keyed by unit alone, so a later bind to the same unit replaces the earlier one whatever
        // its kind.
        textures[unit] = texture;
        return GuiTestDevice::BindTexture(kind, unit, texture);
    }
    // The textures a test gives a default kind and index; the others are
    // the recording device's (none).
    RenderTexture* GetDefaultTexture(int32_t kind, int32_t index) override
    {
        auto found = defaultTextures.find({kind, index});
        return found != defaultTextures.end() ? found->second : GuiTestDevice::GetDefaultTexture(kind, index);
    }
    bool SetLineWidth(float width) override
    {
        lineWidth = width;
        return GuiTestDevice::SetLineWidth(width);
    }
    bool DrawIndexed(int32_t primitive, int32_t first, int32_t count) override
    {
        // Uniforms and textures are copied into the draw, so later changes leave recorded draws
        // untouched.
        ReplayedDraw draw{primitive, lineWidth, boundFrameBuffer != nullptr, 0, {}, program, uniforms[program], textures};
        const std::vector<uint16_t>& indices = indexData[indexBuffer];
        const std::vector<uint8_t>& bytes = vertexData[vertexBuffer];
        size_t stride = strides[vertexBuffer];
        draw.stride = stride;
        for (int32_t i = first; i < first + count && size_t(i) < indices.size(); i++) {
            // Zeroed first, so a 32-byte vertex leaves the remaining fields at zero.
            EditorVertex v{};
            size_t at = size_t(indices[i]) * stride;
            // An index beyond the uploaded bytes still adds a zero vertex, which keeps later
            // vertices in their place within the primitives.
            if (at + stride <= bytes.size())
                std::memcpy(&v, bytes.data() + at, stride < sizeof v ? stride : sizeof v);
            draw.vertices.push_back(v);
        }
        draws.push_back(draw);
        return GuiTestDevice::DrawIndexed(primitive, first, count);
    }

    std::map<RenderVertexBuffer*, size_t> strides;
    RenderProgram* program = nullptr;
    std::map<RenderProgram*, std::map<int32_t, std::vector<float>>> uniforms;
    std::map<int32_t, RenderTexture*> textures;
    std::map<std::pair<int32_t, int32_t>, RenderTexture*> defaultTextures;
    bool frameBufferComplete = true;
    int32_t frameBuffers = 0;
    float lineWidth = 1.0f;
    RenderFrameBuffer* boundFrameBuffer = nullptr;
    RenderVertexBuffer* vertexBuffer = nullptr;
    RenderIndexBuffer* indexBuffer = nullptr;
    std::map<RenderVertexBuffer*, std::vector<uint8_t>> vertexData;
    std::map<RenderIndexBuffer*, std::vector<uint16_t>> indexData;
    // Accumulates in draw order, and no method here empties it.
    std::vector<ReplayedDraw> draws;
    struct TextureUpload {
        int32_t level, face;
        Image::Bitmap bitmap;
    };
    std::vector<TextureUpload> textureUploads;
};
