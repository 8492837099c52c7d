// The abstract resource kinds that the OpenGL render device derives its
// objects from: shaders, programs, textures, vertex and index buffers, frame
// buffers and render buffers. Each constructor names its kind ("shader",
// "program", "texture", "vertex buffer", "index buffer", "frame buffer",
// "render buffer"); operations without a base behaviour are pure.
// Main thread only, like every resource.
#pragma once

#include "Core/Containers/Array.h"
#include "Render/Resource.h"

#include <cstdint>

class RenderProgram;

class RenderShader : public Resource {
public:
    // kind: 0 vertex, any other value fragment.
    explicit RenderShader(int32_t shaderKind) : Resource("shader"), kind(shaderKind) {}
    // Asks every program still using the shader to detach it first.
    ~RenderShader() override;

    // end null: the text runs to its terminating zero.
    virtual bool SetSource(const char* begin, const char* end) = 0;
    virtual bool Compile() = 0;

    // Appends the program unless it is already listed.
    void AddProgram(RenderProgram* program);
    // Moves the last program into its place; false when absent.
    bool RemoveProgram(RenderProgram* program);
    // Asks every listed program to detach the shader; programs whose detach
    // fails stay listed.
    void DetachFromPrograms();

    Array<RenderProgram*> programs; // the programs the shader is attached to
    int32_t kind;
};

class RenderDevice;

class RenderProgram : public Resource {
public:
    RenderProgram() : Resource("program") {}

    // Program building through a device (RenderProgramBuild.cpp). Build
    // compiles both sources, attaches, links and adopts the shaders as owned
    // children; false on any failure (the shader and program objects log).
    static bool Build(RenderProgram* program, RenderDevice* device, const char* vertexSource,
                      const char* fragmentSource);
    // Reads both files whole through the virtual file system, then Build.
    static bool LoadFromFiles(RenderProgram* program, RenderDevice* device, const String& vertexPath,
                              const String& fragmentPath);
    // One file holding both shaders, split by BuildFromSource.
    static bool LoadFromFile(RenderProgram* program, RenderDevice* device, const String& path);
    // Splits text at lines starting "#common", "#vertex" and "#fragment"
    // (not on the first line) into a common, a vertex and a fragment part;
    // each marker gives its part a "#line N" line so compilers report file
    // lines. Builds common + vertex and common + fragment.
    static bool BuildFromSource(RenderProgram* program, RenderDevice* device, const String& text);
    // The splitting step of BuildFromSource.
    static void SplitSource(const String& text, String& vertexSource, String& fragmentSource);

    // A successful detach removes the program from the shader's list.
    virtual bool AttachShader(RenderShader* shader) = 0;
    virtual bool DetachShader(RenderShader* shader) = 0;
    virtual bool Link() = 0;
    // -1 when the name is unknown.
    virtual int32_t GetAttributeLocation(const char* name) = 0;
    virtual int32_t GetUniformLocation(const char* name) = 0;
};

class RenderTexture : public Resource {
public:
    explicit RenderTexture(int32_t textureKind)
        : Resource("texture"), kind(textureKind), anisotropyStamp(0), anisotropyLimit(0.0f), anisotropySet(0)
    {
    }

    virtual int32_t GetWidth() const { return 0; }
    virtual int32_t GetHeight() const { return 0; }
    virtual int32_t GetDepth() const { return 1; }
    virtual int32_t GetFormat() const { return 0; }

    // False when the stamp is the stored one; else stores it and returns
    // true, telling the device to apply its anisotropy again.
    bool SetAnisotropyStamp(int32_t stamp);
    // 0 = none.
    void SetAnisotropyLimit(float limit) { anisotropyLimit = limit; }
    // Texture formats 1 to 6 become their sRGB variants 20 to 25; any other
    // format is returned unchanged.
    static int32_t ToSrgbFormat(int32_t format);

    int32_t kind;
    int32_t anisotropyStamp;
    float anisotropyLimit;
    uint8_t anisotropySet;
};

class RenderVertexBuffer : public Resource {
public:
    RenderVertexBuffer() : Resource("vertex buffer") {}
};

class RenderIndexBuffer : public Resource {
public:
    RenderIndexBuffer() : Resource("index buffer") {}
};

class RenderBuffer;

class RenderFrameBuffer : public Resource {
public:
    RenderFrameBuffer() : Resource("frame buffer") {}

    // The attachment at the index when it is of that kind, else null.
    virtual RenderTexture* GetTextureAttachment(int32_t index) = 0;
    virtual RenderBuffer* GetRenderBufferAttachment(int32_t index) = 0;
    virtual void MarkComplete() = 0;
    // Recomputes and returns the mask of colour attachments in use.
    virtual int32_t UpdateColorMask() = 0;
};

class RenderBuffer : public Resource {
public:
    RenderBuffer() : Resource("render buffer") {}
};
