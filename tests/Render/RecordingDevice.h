// RecordingDevice: a RenderDevice without OpenGL that logs every call as a
// line of text ("SetDepthTest(1)", resources by their label), so tests can
// compare what a command buffer replays with the expected call sequence.
// Created resources are fakes named "vb1", "ib1", ... and registered with
// the device's registry like real ones. Also the fake program, whose
// uniform locations come from a table the test fills.
#pragma once

#include "Image/Color.h"
#include "Render/RenderDevice.h"
#include "Render/RenderResources.h"
#include "Render/VertexLayout.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// A program that links without a driver. Attaching, detaching and linking just report success, and
// attribute lookups find nothing, so a test controls it through the uniform table alone.
class FakeProgram : public RenderProgram {
public:
    // The label is stored as the resource path, which is what the device prints for a resource
    // argument. The other fakes do the same.
    explicit FakeProgram(const char* label) { SetPath(String::StringFromCStr(label)); }
    bool AttachShader(RenderShader*) override { return true; }
    bool DetachShader(RenderShader*) override { return true; }
    bool Link() override { return true; }
    int32_t GetAttributeLocation(const char*) override { return -1; }
    // A name that isn't in the table gives -1, the value OpenGL uses for a uniform that isn't
    // active. The lookup builds a std::string from the name, so it must not be null.
    int32_t GetUniformLocation(const char* name) override
    {
        auto it = locations.find(name);
        return it == locations.end() ? -1 : it->second;
    }
    // Read at each lookup and not cached here, so a test may add or change entries between calls.
    std::map<std::string, int32_t> locations;
};

// The kind goes straight to the base class. Tests construct these themselves, because the device's
// CreateTexture returns null.
class FakeTexture : public RenderTexture {
public:
    FakeTexture(const char* label, int32_t textureKind) : RenderTexture(textureKind)
    {
        SetPath(String::StringFromCStr(label));
    }
};

// A frame buffer without attachments: both lookups give null for any index, and the colour mask is
// the constant 1.
class FakeFrameBuffer : public RenderFrameBuffer {
public:
    explicit FakeFrameBuffer(const char* label) { SetPath(String::StringFromCStr(label)); }
    RenderTexture* GetTextureAttachment(int32_t) override { return nullptr; }
    RenderBuffer* GetRenderBufferAttachment(int32_t) override { return nullptr; }
    void MarkComplete() override {}
    int32_t UpdateColorMask() override { return 1; }
};

// Made by CreateVertexBuffer with a numbered label. It holds no vertices, and the upload call logs
// only the range.
class FakeVertexBuffer : public RenderVertexBuffer {
public:
    explicit FakeVertexBuffer(const std::string& label) { SetPath(String::StringFromCStr(label.c_str())); }
};

// The index counterpart; the uploaded indices are kept in the device's indexUploads and not in the
// buffer.
class FakeIndexBuffer : public RenderIndexBuffer {
public:
    explicit FakeIndexBuffer(const std::string& label) { SetPath(String::StringFromCStr(label.c_str())); }
};

// A run of floats, for the logged uniform values.
struct FloatList {
    // Borrowed from the caller and read while the line is being built, so it only has to stay
    // valid for that one call. Null is allowed and is logged as "null".
    const float* data;
    int32_t count;
};

// Most overrides pass their name and arguments to Note and report success. Little state is kept:
// the viewport is remembered, but bindings aren't, so GetBoundVertexBuffer returns null even right
// after BindVertexBuffer. A few overrides stay out of the log, and a test can't expect lines from
// those.
class RecordingDevice : public RenderDevice {
public:
    // One entry per logged call, oldest first. Two overrides add to the last entry after Note has
    // pushed it.
    std::vector<std::string> calls;
    // What GetViewport hands out until a SetViewport replaces it, so code that saves and restores
    // the viewport gets consistent values.
    Image::Rect viewport{0, 0, 64, 64};
    // Number the labels and are raised before use, so the first buffers are "vb1" and "ib1". Take
    // doesn't reset them: a buffer created after a Take continues the count.
    int32_t vertexBuffers = 0, indexBuffers = 0;
    // The indices of every SetIndexBufferData, in order.
    std::vector<std::vector<uint16_t>> indexUploads;

    // The log since the last Take, emptied.
    std::vector<std::string> Take()
    {
        std::vector<std::string> out;
        // Swapping with an empty vector moves the lines out without copying and leaves the log
        // empty for the next phase of a test.
        out.swap(calls);
        return out;
    }

    // The logged calls that begin with the prefix.
    int32_t Count(const std::string& prefix) const
    {
        int32_t count = 0;
        // A search from position 0 backwards can match only at the start, and the comparison adds
        // 0 or 1. The prefix "SetUniformVec2" also counts "SetUniformVec2Array(...)"; add the
        // opening parenthesis to count one method alone.
        for (const std::string& call : calls)
            count += call.rfind(prefix, 0) == 0;
        return count;
    }

    // The count is in floats, not in vectors or matrices. Null data forces it to 0, so no loop
    // over the list can read through a null pointer.
    static FloatList Floats(const float* data, int32_t count) { return FloatList{data, data ? count : 0}; }

    // Builds one line from the arguments, each turned into text by the overload of Text for its
    // type. Note("DrawArrays", 4, 0, 3) gives "DrawArrays(4, 0, 3)", and without arguments the
    // result is a name with "()".
    template<class... Args>
    void Note(const char* name, const Args&... args)
    {
        std::string line = std::string(name) + "(";
        // The fold over the comma operator runs left to right, so only the first argument goes
        // without ", " in front and the arguments keep their order.
        bool first = true;
        ((line += (first ? "" : ", ") + Text(args), first = false), ...);
        calls.push_back(line + ")");
    }

    // The overloads cover the argument types the device passes on. A number of another type, such
    // as int64_t, would convert equally well to several of them and not compile, so it needs a
    // cast or an overload of its own.
    static std::string Text(int32_t v) { return std::to_string(v); }
    static std::string Text(uint32_t v) { return std::to_string(v); }
    // Flags are logged as 1 or 0, so in the text a true flag looks the same as the integer 1.
    static std::string Text(bool v) { return v ? "1" : "0"; }
    static std::string Text(float v)
    {
        // "%g" keeps six significant digits and drops trailing zeros: 1.0f becomes "1" and 0.25f
        // becomes "0.25". Values that differ only beyond the sixth digit give the same text. The
        // longest result fits the 32 bytes.
        char text[32];
        std::snprintf(text, sizeof(text), "%g", double(v));
        return text;
    }
    // Takes any resource type, because a conversion to the base class pointer is preferred over
    // one to bool. The label is copied into the line, so the log stays readable after the resource
    // is gone.
    static std::string Text(const Resource* r) { return r ? std::string(r->path.CStr()) : "null"; }
    // Blanks between the members and commas between arguments keep a rectangle recognisable as one
    // argument, as in "SetViewport({0 0 64 64})".
    static std::string Text(const Image::Rect& r)
    {
        return "{" + Text(r.x) + " " + Text(r.y) + " " + Text(r.width) + " " + Text(r.height) + "}";
    }
    static std::string Text(const Image::Color& c)
    {
        // The casts select the int32_t overload whatever type the channels have, so they are
        // written as numbers.
        return "{" + Text(int32_t(c.r)) + " " + Text(int32_t(c.g)) + " " + Text(int32_t(c.b)) + " " +
               Text(int32_t(c.a)) + "}";
    }
    static std::string Text(const FloatList& list)
    {
        // Tells null data from an empty run, which gives "[]".
        if (!list.data)
            return "null";
        std::string out = "[";
        for (int32_t i = 0; i < list.count; i++)
            out += (i ? " " : "") + Text(list.data[i]);
        return out + "]";
    }

    bool SetViewport(const Image::Rect& rect) override
    {
        // Logged before the rectangle is stored; GetViewport then returns exactly this value.
        Note("SetViewport", rect);
        viewport = rect;
        return true;
    }
    void GetViewport(Image::Rect& out) override
    {
        // Queries are logged too, so an expected sequence has to list a "GetViewport()" wherever
        // the code under test reads the viewport.
        Note("GetViewport");
        out = viewport;
    }
    // Logs only the stride of the layout, then creates a fake whose label follows from the order
    // of creation. The registry must be set before the first call, as the new buffer is registered
    // at once.
    RenderVertexBuffer* CreateVertexBuffer(int32_t count, int32_t usage, const VertexLayout& layout) override
    {
        Note("CreateVertexBuffer", count, usage, layout.stride);
        RenderVertexBuffer* buffer = new FakeVertexBuffer("vb" + std::to_string(++vertexBuffers));
        registry->Register(buffer);
        return buffer;
    }
    // Works like CreateVertexBuffer with a counter of its own, so vertex and index labels don't
    // affect each other. The width is logged but not stored in the fake.
    RenderIndexBuffer* CreateIndexBuffer(int32_t count, int32_t usage, bool wide) override
    {
        Note("CreateIndexBuffer", count, usage, wide);
        RenderIndexBuffer* buffer = new FakeIndexBuffer("ib" + std::to_string(++indexBuffers));
        registry->Register(buffer);
        return buffer;
    }
    // Programs, textures and frame buffers aren't made by this device, and the attempt leaves no
    // line. Tests pass in their own fakes instead.
    RenderProgram* CreateProgram() override { return nullptr; }
    RenderTexture* CreateTexture(int32_t, int32_t, int32_t, int32_t, int32_t) override { return nullptr; }
    RenderFrameBuffer* CreateFrameBuffer() override { return nullptr; }
    const Geom::Mat4& GetBasisMatrix() override { return Geom::Mat4::Identity; }
    String GetDriverString(int32_t) override { return String(); }
    // Adds the ranges after the closing parenthesis as first+count. Firsts {0, 12} and counts {6,
    // 3} with primitive 4 and n 2 give "MultiDrawIndexed(4, 2) 0+6 12+3". Both arrays must hold n
    // entries.
    bool MultiDrawIndexed(int32_t primitive, const int32_t* firsts, const int32_t* counts, int32_t n) override
    {
        std::string list;
        for (int32_t i = 0; i < n; i++)
            list += Text(firsts[i]) + "+" + Text(counts[i]) + (i + 1 < n ? " " : "");
        Note("MultiDrawIndexed", primitive, n);
        // Must follow Note directly, since it extends the newest entry. With n of 0 the list is
        // empty and the line ends in a blank.
        calls.back() += " " + list;
        return true;
    }
    // The values come after the parenthesis, as in "SetUniformIntArray(3, 2) [7 8]", while the
    // float versions print theirs as an argument inside it.
    bool SetUniformIntArray(int32_t location, int32_t count, const int32_t* data) override
    {
        std::string list = data ? "[" : "null";
        // The test of data is part of the loop condition, so null is never read, whatever the
        // count, and the line ends in "null".
        for (int32_t i = 0; data && i < count; i++)
            list += (i ? " " : "") + Text(data[i]);
        Note("SetUniformIntArray", location, count);
        calls.back() += " " + list + (data ? "]" : "");
        return true;
    }
    // Always an empty rectangle, also after SetScissor, and without a line in the log.
    void GetScissor(Image::Rect& out) override { out = Image::Rect{0, 0, 0, 0}; }
    void GetStatistics(DeviceStatistics& out) override { out.Reset(); }
    // The pixel reads fail without a line and leave the bitmap as it was, so callers take their
    // failure path.
    bool ReadFrameBufferPixels(int32_t, int32_t, int32_t, int32_t, Image::HalfBitmap&) override { return false; }
    bool ReadFrameBufferPixels(int32_t, int32_t, int32_t, int32_t, Image::Bitmap&) override { return false; }
    bool ReadFrameBufferPixelsScaled(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, Image::Bitmap&) override
    {
        return false;
    }
    // Succeeds without a line, unlike SetTextureRect and SetTextureSubData, so uploads by this
    // route don't appear in an expected sequence.
    bool SetTextureData(int32_t, const Image::Bitmap&, int32_t) override { return true; }
    void Finish(bool wait) override { Note("Finish", wait); }
    void PrefetchBufferNames() override { Note("PrefetchBufferNames"); }
    void IncrementUseCount() override { Note("IncrementUseCount"); }
    void DecrementUseCount() override { Note("DecrementUseCount"); }
    bool Clear(int32_t flags) override { Note("Clear", flags); return true; }
    bool SetClearColor(const Image::Color& color) override { Note("SetClearColor", color); return true; }
    bool SetClearColorF(const Geom::Vec4&) override { Note("SetClearColorF"); return true; }
    bool SetClearDepth(float depth) override { Note("SetClearDepth", depth); return true; }
    bool SetClearStencil(int32_t value) override { Note("SetClearStencil", value); return true; }
    // The request is logged but yields null, as with CreateRenderBuffer; code that goes on to use
    // the result has to cope with that.
    RenderShader* CreateShader(int32_t kind) override { Note("CreateShader", kind); return nullptr; }
    RenderBuffer* CreateRenderBuffer(int32_t type, int32_t width, int32_t height) override { Note("CreateRenderBuffer", type, width, height); return nullptr; }
    // The three bound-object queries answer null whatever was bound before.
    RenderFrameBuffer* GetBoundFrameBuffer() override { Note("GetBoundFrameBuffer"); return nullptr; }
    RenderVertexBuffer* GetBoundVertexBuffer() override { Note("GetBoundVertexBuffer"); return nullptr; }
    RenderIndexBuffer* GetBoundIndexBuffer() override { Note("GetBoundIndexBuffer"); return nullptr; }
    bool SetDrawBufferMask(int32_t mask) override { Note("SetDrawBufferMask", mask); return true; }
    bool BindFrameBuffer(RenderFrameBuffer* frameBuffer) override { Note("BindFrameBuffer", frameBuffer); return true; }
    bool BindRenderBuffer(RenderBuffer* renderBuffer) override { Note("BindRenderBuffer", renderBuffer); return true; }
    bool AttachTexture(int32_t attachment, RenderTexture* texture, int32_t level, int32_t face) override { Note("AttachTexture", attachment, texture, level, face); return true; }
    bool AttachRenderBuffer(RenderBuffer* renderBuffer) override { Note("AttachRenderBuffer", renderBuffer); return true; }
    bool DetachAttachment(int32_t attachment) override { Note("DetachAttachment", attachment); return true; }
    bool CheckFrameBuffer() override { Note("CheckFrameBuffer"); return true; }
    bool CopyFrameBuffer(int32_t value, Resource* source, Resource* destination) override { Note("CopyFrameBuffer", value, source, destination); return true; }
    bool SetProgram(RenderProgram* program) override { Note("SetProgram", program); return true; }
    RenderProgram* GetProgram() override { Note("GetProgram"); return nullptr; }
    bool BindVertexBuffer(RenderVertexBuffer* buffer) override { Note("BindVertexBuffer", buffer); return true; }
    bool BindIndexBuffer(RenderIndexBuffer* buffer) override { Note("BindIndexBuffer", buffer); return true; }
    bool SetActiveTextureUnit(int32_t unit) override { Note("SetActiveTextureUnit", unit); return true; }
    bool BindTexture(int32_t kind, int32_t unit, RenderTexture* texture) override { Note("BindTexture", kind, unit, texture); return true; }
    bool UnbindTexture(int32_t unit) override { Note("UnbindTexture", unit); return true; }
    // Answers 0 even after SetActiveTextureUnit has named another unit.
    int32_t GetActiveTextureUnit() override { Note("GetActiveTextureUnit"); return 0; }
    RenderTexture* GetBoundTexture(int32_t unit) override { Note("GetBoundTexture", unit); return nullptr; }
    bool UnbindTextures(uint32_t mask) override { Note("UnbindTextures", mask); return true; }
    // The vertex pointer is left out of the line, so only the range can be compared, not the
    // contents.
    bool SetVertexBufferData(const void*, int32_t first, int32_t count) override { Note("SetVertexBufferData", first, count); return true; }
    bool OrphanVertexBuffer() override { Note("OrphanVertexBuffer"); return true; }
    bool OrphanIndexBuffer() override { Note("OrphanIndexBuffer"); return true; }
    bool ResizeVertexBuffer(int32_t count) override { Note("ResizeVertexBuffer", count); return true; }
    bool ResizeIndexBuffer(int32_t count) override { Note("ResizeIndexBuffer", count); return true; }
    bool SetVertexAttribute(int32_t location, int32_t type, int32_t components, int32_t offset, int32_t stride) override { Note("SetVertexAttribute", location, type, components, offset, stride); return true; }
    bool EnableVertexAttribute(int32_t location, bool on) override { Note("EnableVertexAttribute", location, on); return true; }
    bool GenerateMipmaps() override { Note("GenerateMipmaps"); return true; }
    bool SetTextureFilter(bool magnifyLinear, int32_t minifyMode) override { Note("SetTextureFilter", magnifyLinear, minifyMode); return true; }
    bool SetTextureAnisotropy(float value) override { Note("SetTextureAnisotropy", value); return true; }
    float GetMaxAnisotropy() override { Note("GetMaxAnisotropy"); return 1.0f; }
    bool SetTextureCompare(bool on) override { Note("SetTextureCompare", on); return true; }
    bool SetTextureWrap(bool clampS, bool clampT) override { Note("SetTextureWrap", clampS, clampT); return true; }
    // The pixel pointer isn't logged here or in the two uploads below, so a test sees level, area
    // or size, and face, but no pixels.
    bool SetTextureRect(int32_t level, const Image::Rect& rect, const void*, int32_t face) override { Note("SetTextureRect", level, rect, face); return true; }
    bool SetTextureSubData(int32_t level, const Image::Rect& rect, const void*, int32_t pitch, int32_t face) override { Note("SetTextureSubData", level, rect, pitch, face); return true; }
    bool SetCompressedTextureData(int32_t level, int32_t size, const void*, int32_t face) override { Note("SetCompressedTextureData", level, size, face); return true; }
    bool CopyTextureData(int32_t level, const Image::Rect& rect, int32_t face) override { Note("CopyTextureData", level, rect, face); return true; }
    bool CopyFrameBufferToTexture(int32_t level, int32_t face) override { Note("CopyFrameBufferToTexture", level, face); return true; }
    // The count is in matrices, so 2 of them print 32 floats. The data must hold all of these
    // unless it is null. The other arrays scale in the same way: 9 and 4 for the smaller matrices,
    // then 4, 3, 2 and 1.
    bool SetUniformMat4Array(int32_t location, int32_t count, const float* data, bool transpose) override { Note("SetUniformMat4Array", location, count, Floats(data, count * 16), transpose); return true; }
    bool SetUniformMat3Array(int32_t location, int32_t count, const float* data, bool transpose) override { Note("SetUniformMat3Array", location, count, Floats(data, count * 9), transpose); return true; }
    bool SetUniformMat2Array(int32_t location, int32_t count, const float* data, bool transpose) override { Note("SetUniformMat2Array", location, count, Floats(data, count * 4), transpose); return true; }
    bool SetUniformVec4Array(int32_t location, int32_t count, const float* data) override { Note("SetUniformVec4Array", location, count, Floats(data, count * 4)); return true; }
    bool SetUniformVec3Array(int32_t location, int32_t count, const float* data) override { Note("SetUniformVec3Array", location, count, Floats(data, count * 3)); return true; }
    bool SetUniformVec2Array(int32_t location, int32_t count, const float* data) override { Note("SetUniformVec2Array", location, count, Floats(data, count * 2)); return true; }
    bool SetUniformFloatArray(int32_t location, int32_t count, const float* data) override { Note("SetUniformFloatArray", location, count, Floats(data, count * 1)); return true; }
    // The single forms carry no count in the line, so their number of floats is fixed by the type
    // and the data must hold that many or be null.
    bool SetUniformMat4(int32_t location, const float* data, bool transpose) override { Note("SetUniformMat4", location, Floats(data, 16), transpose); return true; }
    bool SetUniformMat3(int32_t location, const float* data, bool transpose) override { Note("SetUniformMat3", location, Floats(data, 9), transpose); return true; }
    bool SetUniformMat2(int32_t location, const float* data, bool transpose) override { Note("SetUniformMat2", location, Floats(data, 4), transpose); return true; }
    bool SetUniformVec4(int32_t location, const float* data) override { Note("SetUniformVec4", location, Floats(data, 4)); return true; }
    bool SetUniformVec3(int32_t location, const float* data) override { Note("SetUniformVec3", location, Floats(data, 3)); return true; }
    bool SetUniformVec2(int32_t location, const float* data) override { Note("SetUniformVec2", location, Floats(data, 2)); return true; }
    bool SetUniformFloat(int32_t location, float value) override { Note("SetUniformFloat", location, value); return true; }
    bool SetUniformInt(int32_t location, int32_t value) override { Note("SetUniformInt", location, value); return true; }
    bool DrawArrays(int32_t primitive, int32_t first, int32_t count) override { Note("DrawArrays", primitive, first, count); return true; }
    bool DrawIndexed(int32_t primitive, int32_t first, int32_t count) override { Note("DrawIndexed", primitive, first, count); return true; }
    bool DrawIndexedInstanced(int32_t primitive, int32_t first, int32_t count, int32_t instances) override { Note("DrawIndexedInstanced", primitive, first, count, instances); return true; }
    // Only the fact of the call is logged. A difference in the members of the block doesn't show.
    bool ApplyRenderState(const RenderStateBlock&) override { Note("ApplyRenderState"); return true; }
    bool SetBlendMode(int32_t mode) override { Note("SetBlendMode", mode); return true; }
    // Shares its logged name with the overload for separate alpha factors, and the number of
    // arguments tells them apart: "SetBlendFunc(5, 6)" against "SetBlendFunc(5, 6, 2, 6)". Count
    // adds both together.
    bool SetBlendFunc(int32_t source, int32_t destination) override { Note("SetBlendFunc", source, destination); return true; }
    bool SetBlendFunc(int32_t srcColor, int32_t dstColor, int32_t srcAlpha, int32_t dstAlpha) override { Note("SetBlendFunc", srcColor, dstColor, srcAlpha, dstAlpha); return true; }
    bool SetLineWidth(float width) override { Note("SetLineWidth", width); return true; }
    bool SetDepthTest(bool on) override { Note("SetDepthTest", on); return true; }
    bool SetDepthWrite(bool on) override { Note("SetDepthWrite", on); return true; }
    bool SetDepthFunc(int32_t func) override { Note("SetDepthFunc", func); return true; }
    bool SetDepthRange(float nearValue, float farValue) override { Note("SetDepthRange", nearValue, farValue); return true; }
    bool SetColorWriteMask(int32_t mask) override { Note("SetColorWriteMask", mask); return true; }
    bool SetStencilWriteMask(int32_t mask) override { Note("SetStencilWriteMask", mask); return true; }
    bool SetCullMode(int32_t mode) override { Note("SetCullMode", mode); return true; }
    bool SetFrontFace(int32_t face) override { Note("SetFrontFace", face); return true; }
    bool SetPolygonOffset(float factor, float units) override { Note("SetPolygonOffset", factor, units); return true; }
    bool SetScissor(const Image::Rect& rect) override { Note("SetScissor", rect); return true; }
    bool SetClipDistance(int32_t index, bool on) override { Note("SetClipDistance", index, on); return true; }
    bool SetDepthClamp(bool on) override { Note("SetDepthClamp", on); return true; }
    void ResetStatistics() override { Note("ResetStatistics"); }
    void ResetStateCache() override { Note("ResetStateCache"); }
    // Reads the label during the call, so the resource must still have its path at this point.
    void OnResourceDestroyed(Resource* resource) override { Note("OnResourceDestroyed", resource); }
    // A constant answer that SetSwapInterval doesn't change. The multisample query below behaves
    // the same way.
    bool GetVSync() override { Note("GetVSync"); return true; }
    bool SetSwapInterval(int32_t interval) override { Note("SetSwapInterval", interval); return true; }
    bool IsAdaptiveVSyncSupported() override { Note("IsAdaptiveVSyncSupported"); return true; }
    bool IsMultisampleSupported() override { Note("IsMultisampleSupported"); return true; }
    bool GetMultisample() override { Note("GetMultisample"); return true; }
    bool SetMultisample(bool on) override { Note("SetMultisample", on); return true; }
    // Logs the size asked for and returns null; IsBackBufferSize then says yes to any size.
    RenderFrameBuffer* CreateBackBuffer(int32_t width, int32_t height, bool withStencil) override { Note("CreateBackBuffer", width, height, withStencil); return nullptr; }
    bool IsBackBufferSize(int32_t width, int32_t height) override { Note("IsBackBufferSize", width, height); return true; }
    // The default textures are null as well, so a later bind of the result is logged as "null".
    RenderTexture* GetDefaultTexture(int32_t kind, int32_t index) override { Note("GetDefaultTexture", kind, index); return nullptr; }
    RenderTexture* GetDefaultDepthTexture(int32_t flag) override { Note("GetDefaultDepthTexture", flag); return nullptr; }
    // Keeps the contents as well as the range: the line has first and count, and the indices go to
    // indexUploads. Each call adds one entry to both, so the n-th upload line since the start
    // belongs to the n-th entry, as long as Take hasn't removed lines.
    bool SetIndexBufferData(const void* data, int32_t first, int32_t count) override
    {
        Note("SetIndexBufferData", first, count);
        const uint16_t* indices = static_cast<const uint16_t*>(data);
        // Copies the indices, since the caller may reuse its memory after the call. The data is
        // read as 16-bit values and must hold count of them; a count of 0 adds an empty entry.
        indexUploads.emplace_back(indices, indices + count);
        return true;
    }
};
