// The editor's 60-byte command buffer: its quad's vertices as staged, and
// the bytes its upload hands the device.
#include "Zembra2/views/EditorCommandBuffer.h"
#include "tests/Render/RecordingDevice.h"
#include "tests/Support/CoreStartup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Keeps the bytes of every vertex upload, read at the layout's stride.
class UploadCapturingDevice : public RecordingDevice {
public:
    bool SetVertexBufferData(const void* data, int32_t first, int32_t count) override
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        // The bytes are copied at once, so later drawing into the staging memory cannot change a
        // recorded upload. The count is in vertices and is widened before it is multiplied by the
        // vertex size.
        uploads.push_back({first, std::vector<uint8_t>(bytes, bytes + int64_t(count) * EditorCommandBuffer::kVertexSize)});
        return RecordingDevice::SetVertexBufferData(data, first, count);
    }
    struct Upload {
        int32_t first;
        std::vector<uint8_t> bytes;
    };
    std::vector<Upload> uploads;
};

EditorVertex Staged(const CommandBufferBase& cb, int32_t index)
{
    EditorVertex v;
    // Copies the vertex out of the raw staging bytes instead of casting the pointer, which keeps
    // clear of alignment and aliasing rules. The index must lie below the vertices staged so far.
    std::memcpy(&v, cb.vertexStaging.Data() + int64_t(index) * EditorCommandBuffer::kVertexSize, sizeof(v));
    return v;
}

class EditorCommandBufferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cb = new EditorCommandBuffer();
        cb->SetDevice(&device, false);
        device.Take();
    }
    // Members are destroyed in reverse order, so the buffer's reference goes before the device it
    // was given, and both go before the core. Keep this order when adding members.
    CoreStartup core;
    UploadCapturingDevice device;
    RefPtr<EditorCommandBuffer> cb;
};

} // namespace

TEST(EditorVertexLayoutTest, AttributesSitAtTheirOffsetsWithinTheStride)
{
    VertexLayout layout = EditorVertexLayout();
    EXPECT_EQ(layout.stride, 60);
    struct Case { const char* name; int32_t type, components, offset; };
    // The attributes are packed without gaps: 12 bytes of position, 4 of colour, 8 for each
    // texture pair, 16 of tangent and 12 of normal make 60.
    for (const Case& c : {Case{"pos", kVertexFloat, 3, 0}, {"color", kVertexNormalizedUnsignedByte, 4, 12},
                          {"uv", kVertexFloat, 2, 16}, {"uv2", kVertexFloat, 2, 24}, {"tang", kVertexFloat, 4, 32},
                          {"norm", kVertexFloat, 3, 48}}) {
        const VertexAttribute* a = layout.Find(String::StringFromCStr(c.name));
        ASSERT_NE(a, nullptr) << c.name;
        EXPECT_EQ(a->type, c.type) << c.name;
        EXPECT_EQ(a->components, c.components) << c.name;
        EXPECT_EQ(a->offset, c.offset) << c.name;
        // Four bytes per component is exact for floats and more than enough for the byte colour,
        // so this is an upper bound. The normal meets it exactly: 48 + 12 = 60.
        EXPECT_LE(a->offset + 4 * a->components, layout.stride) << c.name;
    }
}

TEST_F(EditorCommandBufferTest, QuadIsAFanOfFourCornersWithEveryOtherFieldZero)
{
    ASSERT_TRUE(cb->DrawQuad(10, 20, 30, 40, 0x80402010u, Geom::Vec2{0.0f, 1.0f}, Geom::Vec2{1.0f, 0.0f}));
    ASSERT_EQ(cb->usedVertices, 4);
    ASSERT_EQ(cb->usedIndices, 6); // two triangles of the fan
    // Each row is x, y, u, v. The right edge is 10 + 30 = 40 and the lower one 20 + 40 = 60; v
    // runs from 1 at the top to 0 at the bottom because the corners were passed that way round.
    const float expected[4][4] = {{10, 20, 0, 1}, {40, 20, 1, 1}, {40, 60, 1, 0}, {10, 60, 0, 0}};
    for (int32_t i = 0; i < 4; i++) {
        EditorVertex v = Staged(*cb, i);
        EXPECT_EQ(v.x, expected[i][0]) << i;
        EXPECT_EQ(v.y, expected[i][1]) << i;
        EXPECT_EQ(v.z, 0.0f) << i;
        EXPECT_EQ(v.color, 0x80402010u) << i;
        EXPECT_EQ(v.u, expected[i][2]) << i;
        EXPECT_EQ(v.v, expected[i][3]) << i;
        EditorVertex zeroTail{};
        // Compares everything from u2 to the end of the vertex byte by byte, so leftover staging
        // data is found and even a negative zero would fail.
        EXPECT_EQ(std::memcmp(&v.u2, &zeroTail.u2, sizeof(EditorVertex) - offsetof(EditorVertex, u2)), 0) << i;
    }
    const uint16_t fan[6] = {0, 1, 2, 0, 2, 3};
    EXPECT_EQ(std::memcmp(cb->indexStaging.Data(), fan, sizeof(fan)), 0);
}

TEST_F(EditorCommandBufferTest, EmptyQuadDrawsNothingAndSucceeds)
{
    struct Case { int32_t w, h; };
    // A zero or negative side on either axis counts as empty. The call still returns true, so
    // callers need not treat such a quad as an error.
    for (const Case& c : {Case{0, 5}, {5, 0}, {-3, 5}, {5, -1}}) {
        EXPECT_TRUE(cb->DrawQuad(0, 0, c.w, c.h, 0xffffffffu, Geom::Vec2{0, 0}, Geom::Vec2{1, 1})) << c.w << "x" << c.h;
        EXPECT_EQ(cb->usedVertices, 0) << c.w << "x" << c.h;
    }
}

TEST_F(EditorCommandBufferTest, UploadSendsOnlyTheNewVerticesFromTheirByteOffset)
{
    cb->DrawQuad(0, 0, 4, 4, 0xff0000ffu, Geom::Vec2{0, 0}, Geom::Vec2{1, 1});
    ASSERT_TRUE(cb->Flush(true));
    // A second batch in the same frame starts after the four sent vertices.
    cb->DrawQuad(100, 200, 8, 8, 0xff00ff00u, Geom::Vec2{0, 0}, Geom::Vec2{1, 1});
    ASSERT_TRUE(cb->Flush(true));
    ASSERT_EQ(device.uploads.size(), 2u);
    EXPECT_EQ(device.uploads[0].first, 0);
    // The start is given in vertices: the second upload begins at vertex 4, which is byte 4 * 60 =
    // 240 of the staging memory, and holds only its own 240 bytes.
    EXPECT_EQ(device.uploads[1].first, 4);
    ASSERT_EQ(device.uploads[1].bytes.size(), 4u * 60u);
    EditorVertex first;
    std::memcpy(&first, device.uploads[1].bytes.data(), sizeof(first));
    EXPECT_EQ(first.x, 100.0f);
    EXPECT_EQ(first.y, 200.0f);
    EXPECT_EQ(first.color, 0xff00ff00u);
    EXPECT_EQ(std::memcmp(device.uploads[1].bytes.data(), cb->vertexStaging.Data() + 4 * 60, 4 * 60), 0);
}
