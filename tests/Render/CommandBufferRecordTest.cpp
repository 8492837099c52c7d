// Recording: the command words, caches, patching, merging, index lists and
// rings of a command buffer attached to a device that only logs.
#include "Render/CommandBuffer.h"
#include "tests/Render/LogMessages.h"
#include "tests/Render/RecordingDevice.h"
#include "tests/Support/CoreStartup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using Words = std::vector<uint32_t>;

// Copies the recorded words out of the buffer, so that a snapshot taken before a call can still be
// compared with the stream after it.
static Words WordsOf(const CommandBufferBase& cb) { return Words(cb.commands.begin(), cb.commands.end()); }

// The offset and the length count 16-bit indices, not bytes, from the start of the staging memory.
// Nothing is checked here, so the caller has to stay inside what it reserved.
static std::vector<uint16_t> StagedIndices(const CommandBufferBase& cb, int32_t first, int32_t count)
{
    return std::vector<uint16_t>(cb.indexStaging.Data() + first, cb.indexStaging.Data() + first + count);
}

// Float operands sit in the stream as raw 32-bit words. Comparing the bit patterns as integers
// also lets a NaN operand match, which a float comparison would refuse.
static uint32_t Bits(float value)
{
    // Left unset because the copy fills its four bytes. The copy keeps to the aliasing rules,
    // which reading the float through an integer pointer would break.
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

// Tests here create their command buffers as locals attached to the shared device, record into
// them and inspect the words, the staging memory or the cached state. As locals the buffers are
// gone before the fixture tears down the device they point at.
class CommandBufferRecord : public ::testing::Test {
protected:
    void SetUp() override
    {
        program = new FakeProgram("p1");
        // The numbers turn up as the location operand of uniform commands: "tint" gives 3 and
        // "scale" gives 4. The name "missing" is left out on purpose, for the tests that look up
        // an unknown uniform.
        program->locations = {{"tint", 3}, {"scale", 4}};
        other = new FakeProgram("p2");
        texture = new FakeTexture("t1", 0);
    }

    // Members are destroyed in reverse order, so the references below go first, then the device,
    // and the core they were created under goes last. Keep this one at the top.
    CoreStartup core;
    RecordingDevice device;
    RefPtr<FakeProgram> program, other;
    RefPtr<FakeTexture> texture;
};

// A command is its number followed by its operands. Programs, textures, buffers, rectangles and
// uniform vectors appear as indexes into tables of the buffer, so the expected words depend on the
// order in which a case first uses them.
TEST_F(CommandBufferRecord, RecordsTheWordsOfEachOperation)
{
    struct Case {
        const char* name;
        std::function<void(CommandBuffer&, FakeProgram*, FakeProgram*, RenderTexture*)> record;
        Words words;
    };
    // These locals are captured by reference in some of the cases, so they have to outlive the
    // loop that runs them.
    const Geom::Vec4 tint{1, 2, 3, 4};
    const int32_t firsts[2] = {4, 10}, counts[2] = {6, 3};
    const Case cases[] = {
        {"two fans merge into one draw",
         [](CommandBuffer& cb, FakeProgram*, FakeProgram*, RenderTexture*) {
             cb.BeginPrimitives(5, 4, 32);
             // A fan of four vertices becomes two triangles, six indices. The second fan continues
             // where the first ended, so the count word grows from 6 to 12 and no second draw or
             // buffer bind is recorded.
             cb.BeginPrimitives(5, 4, 32);
         },
         {5, 0, 28, 3, 0, 12}},
        {"line strip records lines",
         [](CommandBuffer& cb, FakeProgram*, FakeProgram*, RenderTexture*) { cb.BeginPrimitives(2, 5, 32); },
         {5, 0, 28, 1, 0, 8}},
        {"points then triangles do not merge",
         [](CommandBuffer& cb, FakeProgram*, FakeProgram*, RenderTexture*) {
             cb.BeginPrimitives(0, 2, 32);
             // The primitive differs, so a new draw starts at index 2, right after the two points.
             // The vertex buffer is already bound and is not bound again.
             cb.BeginPrimitives(3, 3, 32);
         },
         {5, 0, 28, 0, 0, 2, 28, 3, 2, 3}},
        {"depth test patched between draws",
         [](CommandBuffer& cb, FakeProgram*, FakeProgram*, RenderTexture*) {
             cb.SetDepthTest(true);
             cb.SetDepthTest(false);
             // With nothing recorded since the first call, its operand is overwritten in place: 1,
             // then 0, then 1 again, in one command.
             cb.SetDepthTest(true);
         },
         {31, 1}},
        {"a draw stops the patching",
         [](CommandBuffer& cb, FakeProgram*, FakeProgram*, RenderTexture*) {
             cb.SetDepthTest(true);
             cb.SetDepthTest(false);
             cb.BeginPrimitives(3, 3, 32);
             // The draw before this needs depth testing off. Patching the earlier command now
             // would change that draw, so a new command is appended behind it.
             cb.SetDepthTest(true);
         },
         {31, 0, 5, 0, 28, 3, 0, 3, 31, 1}},
        {"blend mode 1 on a fresh buffer",
         [](CommandBuffer& cb, FakeProgram*, FakeProgram*, RenderTexture*) { cb.SetBlendMode(1); }, {12, 5, 6, 5, 6}},
        {"blend patched in place",
         [](CommandBuffer& cb, FakeProgram*, FakeProgram*, RenderTexture*) {
             cb.SetBlendMode(1);
             cb.SetBlendMode(2);
         },
         {12, 2, 2, 2, 2}},
        {"unknown blend mode records nothing",
         [](CommandBuffer& cb, FakeProgram*, FakeProgram*, RenderTexture*) { cb.SetBlendMode(10); }, {}},
        {"clip rectangle outside the current one becomes one pixel",
         [](CommandBuffer& cb, FakeProgram*, FakeProgram*, RenderTexture*) {
             cb.SetClipRect(Image::Rect{0, 0, 10, 10});
             // The operand is a table index, so the words show that the pushed rectangle became
             // entry 1 and replaced entry 0 in the same command. They do not show its size.
             cb.PushClipRect(Image::Rect{20, 20, 5, 5}, false);
         },
         {40, 1}},
        {"a viewport restarts the clip command",
         [](CommandBuffer& cb, FakeProgram*, FakeProgram*, RenderTexture*) {
             cb.SetClipRect(Image::Rect{0, 0, 10, 10});
             cb.SetViewport(Image::Rect{1, 2, 3, 4});
             // The rectangle equals the one set before the viewport, yet the command is recorded
             // again. The table finds the equal rectangle, so the operand is index 0 once more.
             cb.SetClipRect(Image::Rect{0, 0, 10, 10});
         },
         {40, 0, 45, 1, 2, 3, 4, 40, 0}},
        {"same uniform twice, then again after a program change",
         [&](CommandBuffer& cb, FakeProgram* p, FakeProgram* q, RenderTexture*) {
             cb.SetProgram(p);
             cb.SetUniformVec4("tint", tint);
             // The location already holds this value, so the call adds no words.
             cb.SetUniformVec4("tint", tint);
             cb.SetProgram(q);
             cb.SetProgram(p);
             // Switching programs drops the cached uniform values, so the same vector is recorded
             // again and stored as entry 1 of the vector table. The program itself keeps its
             // resource index 0.
             cb.SetUniformVec4("tint", tint);
         },
         {0, 0, 17, 3, 0, 0, 1, 0, 0, 17, 3, 1}},
        {"int uniform stored in the command",
         [](CommandBuffer& cb, FakeProgram* p, FakeProgram*, RenderTexture*) {
             cb.SetProgram(p);
             cb.SetUniformInt("scale", 7);
             cb.SetUniformInt("scale", 7);
             // An unknown name adds no words, although a program is set.
             cb.SetUniformInt("missing", 1);
             // Forgetting location 4 empties its cache entry, so the next call records the 7 that
             // would otherwise be dropped as a repeat.
             cb.ForgetUniform(4);
             cb.SetUniformInt("scale", 7);
         },
         {0, 0, 13, 4, 7, 13, 4, 7}},
        {"uniform arrays take first index and count",
         [&](CommandBuffer& cb, FakeProgram* p, FakeProgram*, RenderTexture*) {
             cb.SetProgram(p);
             cb.SetUniformVec4Array("tint", &tint, 1);
             // Arrays are not compared with earlier values: the same array is recorded twice, the
             // second time starting at vector 1.
             cb.SetUniformVec4Array("tint", &tint, 1);
             // A null pointer with a count of 0 is still recorded, as first index 0 and count 0.
             cb.SetUniformVec3ArrayAt(5, nullptr, 0);
         },
         {0, 0, 21, 3, 0, 1, 21, 3, 1, 1, 22, 5, 0, 0}},
        {"texture unit 16 records nothing",
         [](CommandBuffer& cb, FakeProgram*, FakeProgram*, RenderTexture* t) {
             // Units run from 0 to 15, so 16 and -1 are both out of range and leave the stream
             // empty.
             cb.SetTexture(0, 16, t);
             cb.SetActiveTextureUnit(16);
             cb.UnbindTexture(-1);
         },
         {}},
        {"texture cached per unit",
         [](CommandBuffer& cb, FakeProgram*, FakeProgram*, RenderTexture* t) {
             cb.SetTexture(0, 2, t);
             cb.SetTexture(0, 2, t);
             // Bit 2 stands for unit 2. Bit 16 lies beyond the last unit and is masked off, so the
             // recorded operand is 4, and the cache entry of unit 2 is cleared with it.
             cb.UnbindTextures(0x10004);
             cb.SetTexture(0, 2, t);
         },
         {2, 0, 2, 0, 4, 4, 2, 0, 2, 0}},
        {"push front face, then pop patches it to 0",
         [](CommandBuffer& cb, FakeProgram*, FakeProgram*, RenderTexture*) {
             cb.PushFrontFace(1);
             // The pop returns to the value held before the push. As no draw came in between, it
             // overwrites the operand of the push's command instead of adding one.
             cb.PopFrontFace();
         },
         {11, 0}},
        {"pop front face on an empty stack",
         [](CommandBuffer& cb, FakeProgram*, FakeProgram*, RenderTexture*) { cb.PopFrontFace(); }, {}},
        {"a clip distance breaks the draw merge",
         [](CommandBuffer& cb, FakeProgram*, FakeProgram*, RenderTexture*) {
             cb.BeginPrimitives(3, 3, 32);
             cb.SetClipDistance(2, true);
             // Both draws are triangles and their indices follow each other, but the command
             // between them must affect the second alone, so that one starts its own draw at index
             // 3.
             cb.BeginPrimitives(3, 3, 32);
         },
         {5, 0, 28, 3, 0, 3, 50, 2, 1, 28, 3, 3, 3}},
        {"multi-draw of none records nothing, of two seven words",
         [&](CommandBuffer& cb, FakeProgram*, FakeProgram*, RenderTexture*) {
             cb.MultiDrawIndexed(3, firsts, counts, 0);
             // Seven words: the command, the primitive, the number of draws, then both first
             // indices (4, 10) and after them both counts (6, 3). The two arrays are not
             // interleaved.
             cb.MultiDrawIndexed(3, firsts, counts, 2);
         },
         {30, 3, 2, 4, 10, 6, 3}},
        {"clear ends patching",
         [](CommandBuffer& cb, FakeProgram*, FakeProgram*, RenderTexture*) {
             // The mode is cut down before it is stored: 0x101 is recorded as 1.
             cb.SetCullMode(0x101);
             cb.Clear(3);
             // A clear closes the run of patchable state much as a draw does, so this mode gets a
             // command of its own after it.
             cb.SetCullMode(2);
         },
         {10, 1, 38, 3, 10, 2}},
        {"line width NaN always records; polygon offset when changed",
         [](CommandBuffer& cb, FakeProgram*, FakeProgram*, RenderTexture*) {
             cb.SetLineWidth(NAN);
             // NaN compares unequal even to itself, so the cached width can't suppress the repeat.
             // Line width is appended rather than patched, which leaves two commands.
             cb.SetLineWidth(NAN);
             cb.SetLineWidth(2.0f);
             cb.SetLineWidth(2.0f);
             // Adds nothing, since the cached offset of a new buffer is already 0, 0.
             cb.SetPolygonOffset(0.0f, 0.0f);
             cb.SetPolygonOffset(1.0f, 0.0f);
         },
         {49, Bits(NAN), 49, Bits(NAN), 49, Bits(2.0f), 34, Bits(1.0f), Bits(0.0f)}},
        {"colour mask keeps the low four bits",
         [](CommandBuffer& cb, FakeProgram*, FakeProgram*, RenderTexture*) {
             cb.SetColorWriteMask(0x1F);
             // The cache holds the masked value: 0x1F was stored as 15, so asking for 15 changes
             // nothing.
             cb.SetColorWriteMask(15);
         },
         {39, 15}},
        {"instanced draw is extended by a following draw of its primitive",
         [](CommandBuffer& cb, FakeProgram*, FakeProgram*, RenderTexture*) {
             cb.BindVertexBuffer(cb.CurrentVertexBuffer());
             cb.DrawIndexedInstanced(3, 0, 6, 2);
             // The three new indices are added to the count of the instanced draw, 6 + 3 = 9, and
             // its two instances stay as they are.
             cb.BeginPrimitives(3, 3, 32);
         },
         {5, 0, 29, 3, 0, 9, 2}},
    };
    for (const Case& c : cases) {
        // A new buffer for each case keeps cached state and table indexes from leaking into the
        // next one. Program, texture and device can be shared, because the resource indexes belong
        // to the buffer.
        CommandBuffer cb;
        cb.SetDevice(&device, false);
        c.record(cb, program.Get(), other.Get(), texture.Get());
        EXPECT_EQ(WordsOf(cb), c.words) << c.name;
    }
}

// A quad of triangles from x0, y0 to x1, y1, written as callers write
// vertices: straight after the reservation.
static void Quad(CommandBuffer& cb, float x0, float y0, float x1, float y1)
{
    // The memory returned is raw bytes and is filled after the call returns. A lazy clip can
    // therefore judge these positions no sooner than at a later call on the buffer.
    auto* v = reinterpret_cast<CommandVertex*>(cb.BeginPrimitives(kCmdTriangleFan, 4, 32));
    // A failed assertion leaves this helper alone, not the test that called it.
    ASSERT_NE(v, nullptr);
    // The corners run round the edge, so the fan's triangles 0, 1, 2 and 0, 2, 3 cover the
    // rectangle without crossing.
    const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (int32_t i = 0; i < 4; i++)
        v[i] = CommandVertex{corners[i][0], corners[i][1], 0, 0xFFFFFFFFu, 0, 0, 0, 0};
}

// Draws half of the rectangle as three loose vertices. It is not an aligned quad, so a lazy clip
// can't cut it and has to split it off when it crosses an edge.
static void Triangle(CommandBuffer& cb, float x0, float y0, float x1, float y1)
{
    auto* v = reinterpret_cast<CommandVertex*>(cb.BeginPrimitives(kCmdTriangles, 3, 32));
    ASSERT_NE(v, nullptr);
    const float corners[3][2] = {{x0, y0}, {x1, y0}, {x1, y1}};
    for (int32_t i = 0; i < 3; i++)
        v[i] = CommandVertex{corners[i][0], corners[i][1], 0, 0xFFFFFFFFu, 0, 0, 0, 0};
}

// Lazy clips: a clip rectangle reaches the stream only before a draw whose
// pixels it changes; a draw that reaches outside its clip or the scissor in
// force is split off the merged draw with its clip before it, unless it is
// made of screen-aligned quads, which are cut to their clip instead.
TEST_F(CommandBufferRecord, LazyClipsRecordOnlyTheClipsThatCut)
{
    struct Case {
        const char* name;
        std::function<void(CommandBuffer&)> record;
        Words words;
    };
    // The last two numbers are width and height, so the small rectangle spans 20 to 30 on both
    // axes and lies wholly inside the big one.
    const Image::Rect big{0, 0, 100, 100}, small{20, 20, 10, 10};
    const Case cases[] = {
        {"the first draw gets its clip", [&](CommandBuffer& cb) {
             cb.SetClipRect(big);
             // The clip is put between the buffer bind and the draw it applies to, not at the
             // place where it was asked for.
             Quad(cb, 1, 1, 5, 5);
         },
         {5, 0, 40, 0, 28, 3, 0, 6}},
        {"draws inside their clip and the scissor in force merge", [&](CommandBuffer& cb) {
             cb.SetClipRect(big);
             Quad(cb, 0, 0, 10, 10);
             cb.PushClipRect(small, false);
             // The quad ends exactly on the clip's edge, 20 + 10 = 30, and still counts as inside.
             // It joins the running draw, and the small rectangle does not even enter the table.
             Quad(cb, 22, 22, 30, 30);
             cb.PopClipRect();
             Quad(cb, 50, 50, 100, 100);
         },
         {5, 0, 40, 0, 28, 3, 0, 18}},
        {"a draw past its clip, and the one after it, are split off", [&](CommandBuffer& cb) {
             cb.SetClipRect(big);
             Quad(cb, 0, 0, 10, 10);
             cb.PushClipRect(small, false);
             // The triangle reaches 40 while its clip ends at 30, so it becomes a draw of its own:
             // rectangle 1, then three indices from index 6.
             Triangle(cb, 25, 25, 40, 40);
             cb.PopClipRect();
             Quad(cb, 50, 50, 60, 60);
         },
         // The quad after it fits its clip but not the scissor in force:
         // scissoring goes off for it (rectangle 2 is the empty one).
         {5, 0, 40, 0, 28, 3, 0, 6, 40, 1, 28, 3, 6, 3, 40, 2, 28, 3, 9, 6, 40, 0}},
        {"an aligned quad past its clip is cut to it and joins", [&](CommandBuffer& cb) {
             cb.SetClipRect(big);
             Quad(cb, 0, 0, 10, 10);
             cb.PushClipRect(small, false);
             // Its far corner moves from 40 to 30. Nothing is left for the scissor to cut, so the
             // three quads share one draw of 18 indices.
             Quad(cb, 25, 25, 40, 40);
             cb.PopClipRect();
             Quad(cb, 50, 50, 60, 60);
         },
         {5, 0, 40, 0, 28, 3, 0, 18}},
        {"a cut quad outside the scissor in force switches scissoring off", [&](CommandBuffer& cb) {
             cb.SetClipRect(small);
             Quad(cb, 22, 22, 28, 28);
             cb.SetClipRect(big);
             // Cut to 90 ... 100 by its clip, but still outside the small scissor in force, which
             // would hide it. The next quad also fits under disabled scissoring, so both share the
             // 12 indices from 6.
             Quad(cb, 90, 90, 120, 120);
             Quad(cb, 0, 0, 5, 5);
         },
         // A lazy clip enters the table when it is recorded: the empty
         // rectangle before the big one.
         {5, 0, 40, 0, 28, 3, 0, 6, 40, 1, 28, 3, 6, 12, 40, 2}},
        {"lines are split off under a clip not in force", [&](CommandBuffer& cb) {
             cb.SetClipRect(big);
             Quad(cb, 0, 0, 10, 10);
             cb.SetClipRect(small);
             // Lines are not quads that could be cut, so the draw gets its clip as a command:
             // rectangle 1, then two indices from 6.
             cb.BeginPrimitives(kCmdLines, 2, 32);
         },
         {5, 0, 40, 0, 28, 3, 0, 6, 40, 1, 28, 1, 6, 2}},
        {"a clear gets the clip asked for", [&](CommandBuffer& cb) {
             cb.SetClipRect(small);
             // The scissor limits a clear as well, so a pending clip has to be in the stream
             // before it.
             cb.Clear(kClearColor);
         },
         {40, 0, 38, 1}},
        {"turning lazy clips off records the clip asked for", [&](CommandBuffer& cb) {
             cb.SetClipRect(big);
             Quad(cb, 0, 0, 10, 10);
             // No draw follows, so nothing has put this rectangle into the stream by the time the
             // case ends. Turning lazy clips off in the loop below adds the final 40, 1.
             cb.SetClipRect(small);
         },
         {5, 0, 40, 0, 28, 3, 0, 6, 40, 1}},
    };
    for (const Case& c : cases) {
        CommandBuffer cb;
        cb.SetDevice(&device, false);
        // The call returns the setting it replaces, off on a new buffer and on at the second call.
        EXPECT_FALSE(cb.SetLazyClip(true));
        c.record(cb);
        // This has to come before the words are read: it settles the last draw and records the
        // clip asked for if another one is in force. The trailing clip commands in the lists above
        // come from here.
        EXPECT_TRUE(cb.SetLazyClip(false));
        EXPECT_EQ(WordsOf(cb), c.words) << c.name;
    }
}

// Cutting a quad to its clip keeps every pixel's texture coordinate: the
// corners move to the clip's edges and their coordinates along the axes.
TEST_F(CommandBufferRecord, LazyClipsCutAlignedQuadsToTheirClip)
{
    struct Case {
        const char* name;
        CommandVertex in[4];
        Image::Rect clip;
        float out[4][4]; // x, y, u, v per corner
    };
    // The colour is the same odd value at every corner, to show that cutting leaves the other
    // vertex fields alone.
    auto corner = [](float x, float y, float u, float v) { return CommandVertex{x, y, 0, 0xFF00FF00u, u, v, 0, 0}; };
    // In the first case x runs from 0 to 40 and the clip from 10 to 30, so u becomes 10 / 40 =
    // 0.25 and 30 / 40 = 0.75, while v stays, as y is not cut. The mirrored quad has its right
    // corners first, so u must follow the corner and not the smaller x; its v is 30 / 40 = 0.75.
    // The last quad has no edge along an axis, so moving its corners would change its shape.
    const Case cases[] = {
        {"cut on the left and the right",
         {corner(0, 0, 0, 0), corner(40, 0, 1, 0), corner(40, 8, 1, 1), corner(0, 8, 0, 1)},
         {10, 0, 20, 20},
         {{10, 0, 0.25f, 0}, {30, 0, 0.75f, 0}, {30, 8, 0.75f, 1}, {10, 8, 0.25f, 1}}},
        {"mirrored, cut at the bottom",
         {corner(40, 0, 0, 0), corner(0, 0, 1, 0), corner(0, 40, 1, 1), corner(40, 40, 0, 1)},
         {0, 0, 100, 30},
         {{40, 0, 0, 0}, {0, 0, 1, 0}, {0, 30, 1, 0.75f}, {40, 30, 0, 0.75f}}},
        {"outside the clip: nothing left to draw",
         {corner(50, 50, 0, 0), corner(60, 50, 1, 0), corner(60, 60, 1, 1), corner(50, 60, 0, 1)},
         {0, 0, 20, 20},
         {{20, 20, 0, 0}, {20, 20, 0, 0}, {20, 20, 0, 0}, {20, 20, 0, 0}}},
        {"turned quads are left whole",
         {corner(10, 0, 0, 0), corner(40, 10, 1, 0), corner(30, 40, 1, 1), corner(0, 30, 0, 1)},
         {0, 0, 20, 20},
         {{10, 0, 0, 0}, {40, 10, 1, 0}, {30, 40, 1, 1}, {0, 30, 0, 1}}},
    };
    for (const Case& c : cases) {
        CommandBuffer cb;
        cb.SetDevice(&device, false);
        cb.SetLazyClip(true);
        cb.SetClipRect(c.clip);
        auto* v = reinterpret_cast<CommandVertex*>(cb.BeginQuadFans(1, 32));
        ASSERT_NE(v, nullptr);
        std::copy(c.in, c.in + 4, v);
        // Ending lazy clips makes the buffer judge the quad just written. Read earlier, the
        // staging memory could still hold the uncut corners.
        cb.SetLazyClip(false);
        const CommandVertex* out = reinterpret_cast<const CommandVertex*>(cb.vertexStaging.Data());
        for (int32_t i = 0; i < 4; i++) {
            // A quad cut to nothing only has to have no area left.
            if (c.out[0][0] == c.out[1][0] && c.out[0][1] == c.out[2][1] && i > 0) {
                // Here the expected row is just a marker, with equal x and equal y across the
                // quad. The corners are compared with corner 0 and not with 20, 20, so the quad
                // may collapse onto another point.
                EXPECT_TRUE(out[i].x == out[0].x && out[i].y == out[0].y) << c.name;
                continue;
            }
            if (c.out[0][0] == c.out[1][0] && c.out[0][1] == c.out[2][1])
                continue;
            EXPECT_FLOAT_EQ(out[i].x, c.out[i][0]) << c.name << " corner " << i;
            EXPECT_FLOAT_EQ(out[i].y, c.out[i][1]) << c.name << " corner " << i;
            EXPECT_FLOAT_EQ(out[i].u, c.out[i][2]) << c.name << " corner " << i;
            EXPECT_FLOAT_EQ(out[i].v, c.out[i][3]) << c.name << " corner " << i;
            EXPECT_EQ(out[i].color, 0xFF00FF00u) << c.name;
        }
    }
}

TEST_F(CommandBufferRecord, WritesTheIndexListOfEachType)
{
    // The count is in vertices and the expected list is relative to the first of them.
    struct Case {
        int32_t type, count;
        std::vector<uint16_t> indices;
    };
    // The types are turned into points, lines or triangles. Strips swap two indices in each second
    // triangle (2, 1, 3) to keep the winding. Type 6 splits four vertices along the diagonal from
    // 1 to 3, and the ninth of nine vertices completes no quad, so it adds no index.
    const Case cases[] = {
        {0, 3, {0, 1, 2}},
        {1, 4, {0, 1, 2, 3}},
        {2, 5, {0, 1, 1, 2, 2, 3, 3, 4}},
        {3, 3, {0, 1, 2}},
        {4, 4, {0, 1, 2, 2, 1, 3}},
        {4, 5, {0, 1, 2, 2, 1, 3, 2, 3, 4}},
        {5, 5, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
        {6, 9, {0, 1, 3, 1, 2, 3, 4, 5, 7, 5, 6, 7}},
        {7, 6, {0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5}},
        // An odd quad strip ends in a degenerate triangle on its last vertex.
        {7, 5, {0, 1, 2, 2, 1, 3, 4, 4, 4}},
    };
    for (const Case& c : cases) {
        CommandBuffer cb;
        cb.SetDevice(&device, false);
        cb.BeginPrimitives(0, 2, 32); // the list starts at vertex 2
        ASSERT_NE(cb.BeginPrimitives(c.type, c.count, 32), nullptr) << c.type;
        std::vector<uint16_t> expected;
        // The buffer holds absolute vertex numbers, so the expected list moves up by the two
        // vertices already used.
        for (uint16_t i : c.indices)
            expected.push_back(uint16_t(i + 2));
        // The two points took two indices as well, which is why the list is also read from index
        // 2.
        EXPECT_EQ(StagedIndices(cb, 2, int32_t(expected.size())), expected) << c.type << " " << c.count;
        EXPECT_EQ(cb.usedIndices, int32_t(2 + expected.size()));
    }
}

TEST_F(CommandBufferRecord, RejectsReservationsThatCannotBeMet)
{
    // Without a device there is nothing to reserve in, even for a request that is otherwise valid.
    CommandBuffer detached;
    EXPECT_EQ(detached.BeginPrimitives(3, 3, 32), nullptr);
    CommandBuffer cb;
    cb.SetDevice(&device, false);
    struct Case {
        int32_t type, count, vertexSize;
    };
    // Types 8 and -1 lie outside 0 ... 7. The next three counts are one vertex short of a single
    // line, triangle or quad. After the empty and negative counts come a vertex size that does not
    // match the stride of 32 and a count one above the default 65536 vertices.
    for (const Case& c : {Case{8, 3, 32}, {-1, 3, 32}, {2, 1, 32}, {4, 2, 32}, {6, 3, 32}, {3, 0, 32}, {3, -3, 32},
                          {3, 3, 33}, {3, 65537, 32}})
        EXPECT_EQ(cb.BeginPrimitives(c.type, c.count, c.vertexSize), nullptr) << c.type << " " << c.count;
    // A refused request must leave both counters alone, or later indices would point past vertices
    // that were not written.
    EXPECT_EQ(cb.usedVertices, 0);
    EXPECT_EQ(cb.usedIndices, 0);
    uint16_t indices[3] = {0, 1, 2};
    EXPECT_EQ(cb.AddIndexedPrimitives(3, -1, 32, indices, 3), nullptr);
    EXPECT_EQ(cb.AddIndexedPrimitives(3, 3, 32, indices, 0), nullptr);
}

TEST_F(CommandBufferRecord, AddsIndexedPrimitivesRelativeToTheFirstVertex)
{
    CommandBuffer cb;
    cb.SetDevice(&device, false);
    // The five points occupy vertices and indices 0 ... 4, so the list added next starts at 5 in
    // both.
    cb.BeginPrimitives(0, 5, 32);
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    ASSERT_NE(cb.AddIndexedPrimitives(3, 4, 32, indices, 6), nullptr);
    // The caller's numbers count from its own first vertex and 5 is added on the way in: 0 becomes
    // 5 and 3 becomes 8.
    EXPECT_EQ(StagedIndices(cb, 5, 6), (std::vector<uint16_t>{5, 6, 7, 7, 6, 8}));
    EXPECT_EQ(WordsOf(cb), (Words{5, 0, 28, 0, 0, 5, 28, 3, 5, 6}));
}

TEST_F(CommandBufferRecord, QuadFansRecordWhatOneFanPerQuadRecords)
{
    CommandBuffer fans, batched;
    fans.SetDevice(&device, false);
    batched.SetDevice(&device, false);
    // Both buffers start with three points, so the quads begin at an offset and a batch that
    // ignored it would show up.
    fans.BeginPrimitives(0, 3, 32);
    batched.BeginPrimitives(0, 3, 32);
    for (int32_t i = 0; i < 3; i++)
        ASSERT_NE(fans.BeginPrimitives(kCmdTriangleFan, 4, 32), nullptr);
    ASSERT_NE(batched.BeginQuadFans(3, 32), nullptr);
    EXPECT_EQ(WordsOf(batched), WordsOf(fans));
    // Three quads of six indices, read after the three points.
    EXPECT_EQ(StagedIndices(batched, 3, 18), StagedIndices(fans, 3, 18));
    EXPECT_EQ(batched.usedVertices, fans.usedVertices);
    // 16385 quads need 65540 vertices, just over the 65536 of a buffer; 16384 would be the largest
    // count that fits.
    for (int32_t quads : {0, -1, 16385})
        EXPECT_EQ(batched.BeginQuadFans(quads, 32), nullptr) << quads;
    EXPECT_EQ(batched.BeginQuadFans(1, 33), nullptr);
}

// A writer that reserves more quads than it fills gives the rest back: the
// batch is then the one a reservation of the quads filled makes, and the
// lazy clip judges only those (the tail given back holds stale positions).
TEST_F(CommandBufferRecord, ShrunkReservationsRecordWhatTheFilledQuadsNeed)
{
    const Image::Rect clip{0, 0, 100, 100};
    // Writes squares of side 1, all at the same place: corners 1 and 2 take x + 1, and corners 2
    // and 3 take y = 1.
    auto fill = [](uint8_t* out, int32_t quads, float x) {
        auto* v = reinterpret_cast<CommandVertex*>(out);
        for (int32_t i = 0; i < quads * 4; i++)
            v[i] = CommandVertex{x + float(i % 4 == 1 || i % 4 == 2), float(i % 4 >= 2), 0, 0xFFFFFFFFu, 0, 0, 0, 0};
    };
    for (bool lazy : {false, true}) {
        CommandBuffer exact, shrunk;
        for (CommandBuffer* cb : {&exact, &shrunk}) {
            cb->SetDevice(&device, false);
            cb->SetLazyClip(lazy);
            cb->SetClipRect(clip);
            fill(cb->BeginQuadFans(2, 32), 2, 1);
            // A clip not in force, so that the lazy clip looks at the quads.
            cb->PushClipRect(Image::Rect{0, 0, 50, 50}, false);
        }
        // The reference: exactly two quads reserved and filled, behind the two already there.
        fill(exact.BeginQuadFans(2, 32), 2, 10);
        uint8_t* out = shrunk.BeginQuadFans(5, 32);
        ASSERT_NE(out, nullptr);
        // Stale quads past every clip and not aligned: judged, they would
        // be split off under a clip of their own.
        fill(out, 5, 500);
        // Vertices 8 ... 19 are those of the last three quads. Shifting y by a different amount at
        // each corner tilts their edges.
        for (int32_t i = 8; i < 20; i++)
            reinterpret_cast<CommandVertex*>(out)[i].y += float(i);
        fill(out, 2, 10);
        // Three of the five quads go back: 3 * 4 = 12 vertices and 3 * 6 = 18 indices.
        EXPECT_TRUE(shrunk.ShrinkReservation(12, 18));
        // The same, with the indices written when the reservation ends.
        CommandBuffer ended;
        ended.SetDevice(&device, false);
        ended.SetLazyClip(lazy);
        ended.SetClipRect(clip);
        fill(ended.BeginQuadFans(2, 32), 2, 1);
        ended.PushClipRect(Image::Rect{0, 0, 50, 50}, false);
        out = ended.ReserveQuadFans(5, 32);
        ASSERT_NE(out, nullptr);
        fill(out, 5, 500);
        for (int32_t i = 8; i < 20; i++)
            reinterpret_cast<CommandVertex*>(out)[i].y += float(i);
        fill(out, 2, 10);
        // Takes the number of quads reserved, then the number filled.
        ended.EndQuadFans(5, 2);
        // Settles the last quads in the three buffers, so that their streams are complete when
        // compared.
        for (CommandBuffer* cb : {&exact, &shrunk, &ended})
            cb->SetLazyClip(false);
        for (CommandBuffer* cb : {&shrunk, &ended}) {
            EXPECT_EQ(WordsOf(*cb), WordsOf(exact)) << lazy;
            // Two quads from before and two kept make 16 vertices and 24 indices.
            EXPECT_EQ(cb->usedVertices, 16);
            EXPECT_EQ(cb->usedIndices, 24);
            EXPECT_EQ(StagedIndices(*cb, 0, 24), StagedIndices(exact, 0, 24));
            // The next reservation follows the quads kept.
            EXPECT_EQ(cb->BeginQuadFans(1, 32), cb->vertexStaging.Data() + 16 * 32);
        }
    }

    // Nothing changes when a command came in between, or when the whole
    // reservation (or more) would go.
    struct Case {
        const char* name;
        std::function<void(CommandBuffer&)> between;
        int32_t vertices, indices;
    };
    // Two quads stand reserved, 8 vertices and 12 indices. The first case gives back a valid 4 and
    // 6 and is refused just for the command in between; the others ask for amounts that can't be
    // taken.
    const Case cases[] = {
        {"a command in between", [&](CommandBuffer& cb) { cb.SetTexture(0, 0, texture.Get()); }, 4, 6},
        {"every index", [](CommandBuffer&) {}, 8, 12},
        {"more vertices than are used", [](CommandBuffer&) {}, 9, 6},
        {"a negative count", [](CommandBuffer&) {}, -4, 6},
    };
    for (const Case& c : cases) {
        CommandBuffer cb;
        cb.SetDevice(&device, false);
        ASSERT_NE(cb.BeginQuadFans(2, 32), nullptr);
        c.between(cb);
        // Taken after the step in between, so that its own words don't count as a change.
        const Words before = WordsOf(cb);
        EXPECT_FALSE(cb.ShrinkReservation(c.vertices, c.indices)) << c.name;
        EXPECT_EQ(WordsOf(cb), before) << c.name;
        EXPECT_EQ(cb.usedVertices, 8) << c.name;
        EXPECT_EQ(cb.usedIndices, 12) << c.name;
    }
}

TEST_F(CommandBufferRecord, ExtraIndicesMergeAndRejectStrips)
{
    CommandBuffer cb;
    cb.SetDevice(&device, false);
    cb.BindExtraIndexBuffer();
    // Strips would need rewriting into lists, which can't be done for indices the caller writes
    // afterwards.
    EXPECT_EQ(cb.AddExtraIndices(2, 6), nullptr);
    EXPECT_EQ(cb.usedExtra, 0);
    uint16_t* first = cb.AddExtraIndices(3, 6);
    uint16_t* second = cb.AddExtraIndices(3, 6);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(second, first + 6);
    // Both runs end up in one draw of 12 indices behind a single bind of the extra buffer, command
    // 6.
    EXPECT_EQ(WordsOf(cb), (Words{6, 0, 28, 3, 0, 12}));
    EXPECT_EQ(cb.resources.KeyAt(0)->path, String::StringFromCStr("ib2"));
    EXPECT_EQ(cb.AddExtraIndices(0, 0), nullptr);
}

TEST_F(CommandBufferRecord, DrawQuadWritesFourCornersInLayoutOrder)
{
    CommandBuffer cb;
    cb.SetDevice(&device, false);
    // A quad without width is reported as drawn but takes no vertices.
    EXPECT_TRUE(cb.DrawQuad(1, 2, 0, 5, 0xFF00FF00u, Geom::Vec2{0, 0}, Geom::Vec2{1, 1}));
    EXPECT_EQ(cb.usedVertices, 0);
    // The third and fourth arguments are a size, not a corner: the far corner lies at 1 + 3 = 4
    // and 2 + 4 = 6.
    ASSERT_TRUE(cb.DrawQuad(1, 2, 3, 4, 0x11223344u, Geom::Vec2{0.25f, 0.5f}, Geom::Vec2{0.75f, 1.0f}));
    CommandVertex v[4];
    std::memcpy(v, cb.vertexStaging.Data(), sizeof(v));
    const float expected[4][4] = {{1, 2, 0.25f, 0.5f}, {4, 2, 0.75f, 0.5f}, {4, 6, 0.75f, 1.0f}, {1, 6, 0.25f, 1.0f}};
    for (int32_t i = 0; i < 4; i++) {
        EXPECT_EQ(v[i].x, expected[i][0]);
        EXPECT_EQ(v[i].y, expected[i][1]);
        EXPECT_EQ(v[i].z, 0.0f);
        EXPECT_EQ(v[i].color, 0x11223344u);
        EXPECT_EQ(v[i].u, expected[i][2]);
        EXPECT_EQ(v[i].v, expected[i][3]);
        EXPECT_EQ(v[i].u2, 0.0f);
    }
    EXPECT_EQ(StagedIndices(cb, 0, 6), (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));

    CompactCommandBuffer compact;
    compact.SetDevice(&device, false);
    // The compact vertex is four bytes shorter than the 32-byte one, so the stride has to follow
    // the vertex type or later corners would be read from the wrong place.
    EXPECT_EQ(compact.vertexStride, 28);
    ASSERT_TRUE(compact.DrawQuad(0, 0, 2, 2, 0xFFu, Geom::Vec2{0, 0}, Geom::Vec2{1, 1}));
    CompactVertex c[4];
    std::memcpy(c, compact.vertexStaging.Data(), sizeof(c));
    EXPECT_EQ(c[2].x, 2.0f);
    EXPECT_EQ(c[3].u, 0.0f);
    EXPECT_EQ(c[3].v, 1.0f);
    EXPECT_EQ(c[1].u2, 0);
}

TEST(PackUnorm16x2, RoundsHalvesAwayAndClamps)
{
    struct Case {
        float in;
        uint16_t out;
    };
    // 0.5 scales to 32767.5 and goes up to 32768. Values outside 0 ... 1 are clamped first, and
    // NaN, which no comparison would clamp, has to come out as 0. The second component stays at 1
    // to show that the two don't mix.
    for (const Case& c : {Case{0.0f, 0}, {1.0f, 65535}, {0.5f, 32768}, {-0.25f, 0}, {2.0f, 65535},
                          {1.0f / 65535.0f, 1}, {NAN, 0}}) {
        PackedUnorm16x2 packed = PackUnorm16x2(Geom::Vec2{c.in, 1.0f});
        EXPECT_EQ(packed.x, c.out) << c.in;
        EXPECT_EQ(packed.y, 65535);
    }
}

// A value is recorded again only when it differs from the one the batch
// holds for the location: by any component, also the last of a matrix;
// -0 equals 0, and a NaN never equals anything.
TEST_F(CommandBufferRecord, UniformsRecordOnlyValuesThatDiffer)
{
    const float nan = std::nanf("");
    Geom::Mat4 lastDiffers = Geom::Mat4::Identity;
    // Changes the very last of the sixteen floats, which a comparison that stops early would miss.
    lastDiffers[3].w = 2.0f;
    struct Case {
        const char* name;
        std::function<void(CommandBuffer&)> second;
        bool recorded;
    };
    const Case cases[] = {
        {"the same vec4", [](CommandBuffer& cb) { cb.SetUniformVec4At(3, Geom::Vec4{1, 2, 3, 0}); }, false},
        {"a vec4 with another w", [](CommandBuffer& cb) { cb.SetUniformVec4At(3, Geom::Vec4{1, 2, 3, 5}); }, true},
        {"a vec4 with -0 for 0", [](CommandBuffer& cb) { cb.SetUniformVec4At(3, Geom::Vec4{1, 2, 3, -0.0f}); },
         false},
        {"the same matrix", [](CommandBuffer& cb) { cb.SetUniformMat4At(4, Geom::Mat4::Identity); }, false},
        {"a matrix with another last element",
         [&](CommandBuffer& cb) { cb.SetUniformMat4At(4, lastDiffers); }, true},
        {"a NaN after a NaN", [&](CommandBuffer& cb) { cb.SetUniformFloatAt(5, nan); }, true},
    };
    for (const Case& c : cases) {
        CommandBuffer cb;
        cb.SetDevice(&device, false);
        cb.SetProgram(program.Get());
        cb.SetUniformVec4At(3, Geom::Vec4{1, 2, 3, 0});
        cb.SetUniformMat4At(4, Geom::Mat4::Identity);
        cb.SetUniformFloatAt(5, nan);
        // A longer stream is the sign of a new command; the values themselves are not looked at.
        const int32_t before = cb.commands.Count();
        c.second(cb);
        EXPECT_EQ(cb.commands.Count() > before, c.recorded) << c.name;
    }
}

TEST_F(CommandBufferRecord, UniformsNeedAProgram)
{
    CommandBuffer cb;
    cb.SetDevice(&device, false);
    EXPECT_FALSE(cb.SetUniformInt("scale", 1));
    EXPECT_FALSE(cb.SetUniformFloatAt(4, 1.0f));
    EXPECT_FALSE(cb.SetUniformMat4Array("tint", nullptr, 0));
    cb.SetProgram(program.Get());
    // A single value for an unknown name counts as success though nothing is recorded, while the
    // array form below returns false for it.
    EXPECT_TRUE(cb.SetUniformFloat("missing", 1.0f));
    EXPECT_FALSE(cb.SetUniformVec4Array("missing", nullptr, 0));
    EXPECT_FALSE(cb.ForgetUniform(-1));
    // Setting the program already in force reports no change and adds no words.
    EXPECT_FALSE(cb.SetProgram(program.Get()));
    EXPECT_EQ(WordsOf(cb), (Words{0, 0}));
}

TEST_F(CommandBufferRecord, PopClipRectRestoresAndReportsAnEmptyStack)
{
    CommandBuffer cb;
    cb.SetDevice(&device, false);
    EXPECT_FALSE(cb.PopClipRect());
    cb.SetClipRect(Image::Rect{0, 0, 100, 100});
    // With false the new rectangle is intersected with the current one: 50 ... 150 against 0 ...
    // 100 leaves a width of 50.
    cb.PushClipRect(Image::Rect{50, 50, 100, 100}, false);
    EXPECT_EQ(cb.GetClipRect().width, 50);
    // With true it replaces the current one, so it may lie outside it.
    cb.PushClipRect(Image::Rect{500, 500, 10, 10}, true);
    EXPECT_EQ(cb.GetClipRect().x, 500);
    EXPECT_TRUE(cb.PopClipRect());
    EXPECT_TRUE(cb.PopClipRect());
    EXPECT_EQ(cb.GetClipRect().width, 100);
    // The first rectangle was set and not pushed, so it is not on the stack and the third pop
    // finds nothing.
    EXPECT_FALSE(cb.PopClipRect());
    EXPECT_EQ(WordsOf(cb), (Words{40, 0}));
    // The single clip command was patched back to rectangle 0, but the table keeps the entries the
    // two pushes added.
    EXPECT_EQ(cb.rects.Count(), 3);
}

TEST_F(CommandBufferRecord, RingsGrowToEightAndFlushEveryFourthBuffer)
{
    LogLines log;
    CommandBuffer cb;
    // Set before the device is attached, which is when the buffers are made. The index limit
    // follows as three per vertex, 3 * 4 = 12.
    cb.SetMaxVertices(4);
    cb.SetDevice(&device, false);
    EXPECT_EQ(cb.maxIndices, 12);
    device.Take();
    // A buffer holds four vertices and a triangle takes three, so each triangle after the first
    // has to move on to another buffer.
    for (int32_t i = 0; i < 10; i++)
        ASSERT_NE(cb.BeginPrimitives(3, 3, 32), nullptr) << i;
    // Nine moves: positions 1 ... 7, then 0 and 1 again.
    EXPECT_EQ(cb.vertexRing.Count(), 8);
    EXPECT_EQ(cb.indexRing.Count(), 8);
    EXPECT_EQ(cb.vertexPos, 1);
    EXPECT_EQ(cb.indexPos, 1);
    int32_t finishes = 0;
    for (const std::string& call : device.Take())
        finishes += call == "Finish(0)";
    // Nine moves contain two complete groups of four.
    EXPECT_EQ(finishes, 2);
    EXPECT_EQ(log.Count("CommandBuffer: #vb=8"), 1);
    EXPECT_EQ(log.Count("CommandBuffer: #ib=8"), 1);
    EXPECT_EQ(log.Count("CommandBuffer: #vb=9"), 0);
    // Five vertices don't fit into an empty buffer of four, so moving on would not help and the
    // request is refused.
    EXPECT_EQ(cb.BeginPrimitives(3, 5, 32), nullptr);
}

TEST_F(CommandBufferRecord, BeginFrameAlternatesBetweenBufferZeroAndTheNext)
{
    CommandBuffer cb;
    cb.SetDevice(&device, false);
    cb.BeginFrame(true);
    EXPECT_EQ(cb.vertexPos, 0);
    cb.BeginFrame(true);
    EXPECT_EQ(cb.vertexPos, 1);
    EXPECT_EQ(cb.extraPos, 0);
    // The extra index ring stands still until it has been used. Once bound, it moves on with the
    // others at the fourth frame.
    cb.BindExtraIndexBuffer();
    cb.BeginFrame(true);
    EXPECT_EQ(cb.vertexPos, 0);
    cb.BeginFrame(true);
    EXPECT_EQ(cb.vertexPos, 1);
    EXPECT_EQ(cb.extraPos, 1);
    EXPECT_EQ(cb.frameCount, 4);
}

TEST_F(CommandBufferRecord, DestroyedResourcesLeaveTheCache)
{
    CommandBuffer cb;
    cb.SetDevice(&device, false);
    FakeTexture* doomed = new FakeTexture("t2", 0);
    // Registered with the device, so that its destruction is announced to those who hold a plain
    // pointer to it.
    device.registry->Register(doomed);
    RefPtr<FakeTexture> hold(doomed);
    cb.SetTexture(0, 3, doomed);
    cb.SetProgram(program.Get());
    // Destroys the texture. The cached pointer of unit 3 must go, or a new texture at the same
    // address would pass for one already bound; the program's entry is not touched.
    hold = nullptr;
    EXPECT_EQ(cb.textures[3], nullptr);
    EXPECT_EQ(cb.program, program.Get());
}
