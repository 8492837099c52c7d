// Replay: what Flush uploads and which device calls a recorded batch becomes,
// checked against a device that logs every call.
#include "Core/Config/CVar.h"
#include "Render/CommandBuffer.h"
#include "tests/Render/RecordingDevice.h"
#include "tests/Support/CoreStartup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// Defined outside the tests and shared by the whole process, so a test that changes it has to put
// it back.
extern IntCVar cv_r_glflush_after_buffer_update;

using Calls = std::vector<std::string>;

// Each test records into one attached buffer, flushes it and compares the calls the device logged,
// in order. Taking the log also empties it, so a later check sees just the calls made since.
class CommandBufferReplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        program = new FakeProgram("p1");
        program->locations = {{"tint", 3}};
        texture = new FakeTexture("t1", 1);
        frameBuffer = new FakeFrameBuffer("f1");
        cb.SetDevice(&device, false);
        // Drops the calls that creating the buffers has logged.
        device.Take();
    }

    CoreStartup core;
    RecordingDevice device;
    RefPtr<FakeProgram> program;
    RefPtr<FakeTexture> texture;
    RefPtr<FakeFrameBuffer> frameBuffer;
    // Declared last and so destroyed first, while the device and the resources it refers to still
    // exist.
    CommandBuffer cb;
};

TEST_F(CommandBufferReplay, ReplaysEveryCommandOntoTheDevice)
{
    const int32_t ints[2] = {1, 2};
    const int32_t firsts[2] = {0, 3}, counts[2] = {3, 3};
    cb.SetProgram(program.Get());
    cb.SetUniformFloat("tint", 2.5f);
    cb.SetUniformIntAt(8, -4);
    cb.SetUniformVec2At(4, Geom::Vec2{1, 2});
    cb.SetUniformVec3At(4, Geom::Vec3{1, 2, 3});
    cb.SetUniformVec4At(4, Geom::Vec4{1, 2, 3, 4});
    cb.SetUniformMat2At(6, Geom::Mat2::Identity);
    cb.SetUniformIntArrayAt(7, ints, 2);
    cb.SetUniformVec3ArrayAt(5, nullptr, 0);
    cb.SetTexture(1, 2, texture.Get());
    cb.SetActiveTextureUnit(2);
    cb.SetTextureWrap(true, false);
    cb.SetTextureFilter(true, 3);
    cb.GenerateMipmaps();
    cb.SetBlendFunc(5, 6, 2, 2);
    cb.SetCullMode(2);
    cb.SetFrontFace(1);
    // On a new buffer the cached value matches neither 0 nor 1, so even 0 is recorded.
    cb.SetDepthTest(0);
    cb.SetDepthWrite(0);
    cb.SetDepthFunc(3);
    cb.SetPolygonOffset(1.5f, 2.0f);
    // The lowest byte is the first component, so 0x04030201 arrives as 1, 2, 3, 4.
    cb.SetClearColor(0x04030201u);
    cb.SetClearDepth(0.5f);
    cb.SetClearStencil(7);
    cb.Clear(3);
    cb.SetColorWriteMask(5);
    cb.SetClipRect(Image::Rect{1, 2, 3, 4});
    cb.SetDrawBufferMask(3);
    cb.SetRenderTarget(frameBuffer.Get());
    cb.AttachTexture(0, texture.Get(), 1, 2);
    cb.SetDepthRange(0.25f, 0.75f);
    cb.SetViewport(Image::Rect{0, 0, 32, 32});
    cb.CopyFrameBufferToTexture(1, 0);
    cb.SetLineWidth(3.0f);
    cb.SetClipDistance(1, true);
    cb.SetDepthClamp(true);
    cb.CopyFrameBuffer(2, texture.Get(), frameBuffer.Get());
    cb.UnbindTexture(2);
    cb.UnbindTextures(3);
    cb.BeginPrimitives(3, 3);
    cb.DrawIndexedInstanced(1, 0, 2, 4);
    cb.MultiDrawIndexed(3, firsts, counts, 2);
    ASSERT_TRUE(cb.Flush(true));
    // The four upload calls come first, although the vertices were reserved near the end of the
    // recording. The second bind of vb1 is the recorded command, replayed right before the draw.
    const Calls expected = {
        "BindVertexBuffer(vb1)",
        "SetVertexBufferData(0, 3)",
        "BindIndexBuffer(ib1)",
        "SetIndexBufferData(0, 3)",
        "SetProgram(p1)",
        "SetUniformFloat(3, 2.5)",
        "SetUniformInt(8, -4)",
        "SetUniformVec2(4, [1 2])",
        "SetUniformVec3(4, [1 2 3])",
        "SetUniformVec4(4, [1 2 3 4])",
        "SetUniformMat2(6, [1 0 0 1], 0)",
        "SetUniformIntArray(7, 2) [1 2]",
        "SetUniformVec3Array(5, 0, null)",
        "BindTexture(1, 2, t1)",
        "SetActiveTextureUnit(2)",
        "SetTextureWrap(1, 0)",
        "SetTextureFilter(1, 3)",
        "GenerateMipmaps()",
        "SetBlendFunc(5, 6, 2, 2)",
        "SetCullMode(2)",
        "SetFrontFace(1)",
        "SetDepthTest(0)",
        "SetDepthWrite(0)",
        "SetDepthFunc(3)",
        "SetPolygonOffset(1.5, 2)",
        "SetClearColor({1 2 3 4})",
        "SetClearDepth(0.5)",
        "SetClearStencil(7)",
        "Clear(3)",
        "SetColorWriteMask(5)",
        "SetScissor({1 2 3 4})",
        "SetDrawBufferMask(3)",
        "BindFrameBuffer(f1)",
        "AttachTexture(0, t1, 1, 2)",
        "SetDepthRange(0.25, 0.75)",
        "SetViewport({0 0 32 32})",
        "CopyFrameBufferToTexture(1, 0)",
        "SetLineWidth(3)",
        "SetClipDistance(1, 1)",
        "SetDepthClamp(1)",
        "CopyFrameBuffer(2, t1, f1)",
        "UnbindTexture(2)",
        "UnbindTextures(3)",
        "BindVertexBuffer(vb1)",
        "DrawIndexed(3, 0, 3)",
        "DrawIndexedInstanced(1, 0, 2, 4)",
        "MultiDrawIndexed(3, 2) 0+3 3+3",
    };
    EXPECT_EQ(device.Take(), expected);
    EXPECT_EQ(cb.commands.Count(), 0);
    EXPECT_EQ(cb.resources.Count(), 0);
    EXPECT_EQ(cb.program, program.Get()); // keepState: the cache still describes the device
    // Reading the count also sets it back to 0.
    EXPECT_EQ(cb.TakeFlushCount(), 1);
    EXPECT_EQ(cb.TakeFlushCount(), 0);
}

TEST_F(CommandBufferReplay, FlushWithNothingToReplayCallsNothing)
{
    CommandBuffer detached;
    detached.SetDepthTest(1);
    EXPECT_FALSE(detached.Flush(true));
    // A flush without a device fails and keeps the two recorded words.
    EXPECT_EQ(detached.commands.Count(), 2);

    cb.SetDepthTest(1);
    EXPECT_TRUE(cb.Flush(true));
    device.Take();
    // Without commands a flush still succeeds but does not touch the device.
    EXPECT_TRUE(cb.Flush(true));
    EXPECT_TRUE(device.Take().empty());

    // Staged vertices that no command draws stay staged.
    cb.usedVertices = 3;
    EXPECT_TRUE(cb.Flush(false));
    EXPECT_TRUE(device.Take().empty());
    EXPECT_EQ(cb.uploadedVertices, 0);
}

TEST_F(CommandBufferReplay, UploadsOnlyWhatWasStagedSinceTheLastUpload)
{
    cb.BeginPrimitives(3, 3);
    cb.Flush(true);
    device.Take();
    device.indexUploads.clear();
    cb.BeginPrimitives(5, 4);
    cb.Flush(true);
    Calls calls = device.Take();
    ASSERT_GE(calls.size(), 4u);
    // The second batch starts behind the first, at vertex 3 and index 3. A fan of four vertices
    // takes six indices, numbered from vertex 3 of the buffer.
    EXPECT_EQ(calls[1], "SetVertexBufferData(3, 4)");
    EXPECT_EQ(calls[3], "SetIndexBufferData(3, 6)");
    ASSERT_EQ(device.indexUploads.size(), 1u);
    EXPECT_EQ(device.indexUploads[0], (std::vector<uint16_t>{3, 4, 5, 3, 5, 6}));
}

TEST_F(CommandBufferReplay, GlFlushAfterUploadsOnlyWhenSomethingWasUploaded)
{
    cv_r_glflush_after_buffer_update.value = 1;
    cb.BeginPrimitives(3, 3);
    cb.Flush(true);
    Calls calls = device.Take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Finish(0)"), 1);
    auto finish = std::find(calls.begin(), calls.end(), "Finish(0)");
    EXPECT_EQ(finish - calls.begin(), 4); // after the four upload calls, before the replay
    // This batch has a state change but no new vertices, so there is no upload to push out.
    cb.SetDepthTest(1);
    cb.Flush(true);
    calls = device.Take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Finish(0)"), 0);
    // The checks above don't return early, so this line is reached and the tests that follow see
    // the default again.
    cv_r_glflush_after_buffer_update.value = 0;
}

TEST_F(CommandBufferReplay, ViewportPushAndPopSpanFlushes)
{
    // The first push has no viewport to save and asks the device for its current one, 64 by 64
    // here.
    cb.PushViewport(Image::Rect{1, 2, 3, 4});
    cb.Flush(true);
    EXPECT_EQ(device.viewport.width, 3);
    EXPECT_EQ(cb.viewportStack.Count(), 1);
    cb.PopViewport();
    // The stack is empty by now, so this pop adds no call.
    cb.PopViewport();
    cb.Flush(true);
    EXPECT_EQ(device.Take(), (Calls{"GetViewport()", "SetViewport({1 2 3 4})", "SetViewport({0 0 64 64})"}));
    EXPECT_EQ(cb.viewportStack.Count(), 0);
}

TEST_F(CommandBufferReplay, FlushWithoutKeepStateBracketsTheReplayWithResets)
{
    cb.SetDepthTest(1);
    cb.BeginPrimitives(3, 3);
    ASSERT_TRUE(cb.Flush(false));
    // The device is put into a known state before the uploads, and its buffers, program and
    // blending are reset after the draw. The recorded depth test is replayed even though the reset
    // has just set the same value.
    const Calls expected = {
        "UnbindTextures(4294967295)",
        "SetBlendFunc(5, 6, 5, 6)",
        "SetProgram(null)",
        "SetDepthTest(1)",
        "SetDepthWrite(1)",
        "SetCullMode(0)",
        "SetDepthFunc(1)",
        "SetPolygonOffset(0, 0)",
        "SetColorWriteMask(15)",
        "SetFrontFace(0)",
        "BindVertexBuffer(vb1)",
        "SetVertexBufferData(0, 3)",
        "BindIndexBuffer(ib1)",
        "SetIndexBufferData(0, 3)",
        "SetDepthTest(1)",
        "BindVertexBuffer(vb1)",
        "DrawIndexed(3, 0, 3)",
        "BindVertexBuffer(null)",
        "BindIndexBuffer(null)",
        "SetProgram(null)",
        "SetBlendFunc(5, 6, 5, 6)",
    };
    EXPECT_EQ(device.Take(), expected);
    // The cache no longer claims to know the device's state, so the same value below is recorded
    // again as two words.
    EXPECT_EQ(cb.depthTest, -1);
    cb.SetDepthTest(1);
    EXPECT_EQ(cb.commands.Count(), 2);
}

TEST_F(CommandBufferReplay, HoldingTheDeviceGivesItsUseBackWhileFlushing)
{
    int32_t before = 0, after = 0;
    cb.beforeFlush.Bind(&before, +[](int32_t* n) { ++*n; });
    cb.afterFlush.Bind(&after, +[](int32_t* n) { ++*n; });
    cb.SetHoldDevice(true);
    cb.BeginFrame(true);
    cb.SetDepthTest(1);
    cb.EndFrame(true);
    // The frame takes one use of the device. The flush gives it back for the replay and takes it
    // again, and the end of the frame drops it.
    EXPECT_EQ(device.Take(),
              (Calls{"IncrementUseCount()", "DecrementUseCount()", "SetDepthTest(1)", "IncrementUseCount()",
                     "DecrementUseCount()"}));
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
}

TEST_F(CommandBufferReplay, ApplyCachedStatePushesTheCacheInOrder)
{
    cb.SetClipRect(Image::Rect{0, 0, 8, 8});
    cb.SetProgram(program.Get());
    cb.SetBlendMode(2);
    cb.SetDepthFunc(2);
    cb.SetTexture(1, 1, texture.Get());
    cb.Flush(true);
    device.Take();
    cb.ApplyCachedState();
    Calls calls = device.Take();
    // Five state calls and one bind for each of the 16 texture units, empty ones included, so unit
    // n is found at position 5 + n.
    ASSERT_EQ(calls.size(), 21u);
    EXPECT_EQ(Calls(calls.begin(), calls.begin() + 6),
              (Calls{"SetScissor({0 0 8 8})", "SetProgram(p1)", "SetBlendFunc(2, 2, 2, 2)", "SetDepthFunc(2)",
                     "SetPolygonOffset(0, 0)", "BindTexture(0, 0, null)"}));
    EXPECT_EQ(calls[6], "BindTexture(1, 1, t1)");
    EXPECT_EQ(calls[20], "BindTexture(0, 15, null)");
    // The state goes straight to the device and leaves nothing to replay.
    EXPECT_TRUE(cb.commands.Count() == 0);
}

TEST_F(CommandBufferReplay, SkipsStrayWordsAndStopsAtACutOffCommand)
{
    // 99 and 60 are skipped as single words, and 31, 1 between them still runs. 28 needs three
    // operands and has one, so the replay ends there rather than read past the stream.
    const uint32_t words[] = {99, 31, 1, 60, 28, 3};
    for (uint32_t w : words)
        cb.commands.Add(w);
    EXPECT_TRUE(cb.Flush(true));
    EXPECT_EQ(device.Take(), (Calls{"SetDepthTest(1)"}));
}

TEST_F(CommandBufferReplay, ChangingDeviceFlushesTheOldOne)
{
    RecordingDevice second;
    cb.SetHoldDevice(true);
    cb.SetDepthTest(1);
    // The batch belongs to the old device and is flushed there before the switch.
    cb.SetDevice(&second, false);
    // The old rings are released: their buffers are destroyed.
    EXPECT_EQ(device.Take(), (Calls{"DecrementUseCount()", "SetDepthTest(1)", "IncrementUseCount()",
                                    "DecrementUseCount()", "OnResourceDestroyed(vb1)", "OnResourceDestroyed(ib1)"}));
    EXPECT_EQ(second.Take(), (Calls{"CreateVertexBuffer(65536, 2, 32)", "CreateIndexBuffer(196608, 2, 0)"}));
    // The second device is local and is destroyed before the fixture's buffer, so the buffer has
    // to let go of it here.
    cb.SetDevice(nullptr, false);
    EXPECT_EQ(cb.BeginPrimitives(3, 3), nullptr);
}
