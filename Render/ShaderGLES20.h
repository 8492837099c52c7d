// ShaderGLES20 and ProgramGLES20: the GLSL shader and program objects of
// RenderDeviceGLES20. A shader compiles one source text and logs the
// driver's log on failure; a program holds one vertex and one fragment
// shader (not owned unless added as owned children), links them and keeps
// the active attributes and uniforms of the last successful link in two
// name-to-location maps, so draws never ask OpenGL for locations.
// Main thread only.
#pragma once

#include "Core/Containers/HashMap.h"
#include "Core/Text/String.h"
#include "Render/RenderResources.h"

#include <cstdint>

class ShaderGLES20 : public RenderShader {
public:
    explicit ShaderGLES20(int32_t shaderKind) : RenderShader(shaderKind), name(0) {}
    // Detaches from every program (RenderShader), unregisters, then deletes
    // the OpenGL name.
    ~ShaderGLES20() override;

    bool SetSource(const char* begin, const char* end) override;
    // Logs "shader compile error: %s" with the driver's log on failure.
    bool Compile() override;

    uint32_t name;
};

class ProgramGLES20 : public RenderProgram {
public:
    ProgramGLES20() : name(0), vertexShader(nullptr), fragmentShader(nullptr) {}
    ~ProgramGLES20() override;

    // A child that is one of the program's shaders is detached first.
    bool RemoveChild(Resource* child) override;
    bool AttachShader(RenderShader* shader) override;
    bool DetachShader(RenderShader* shader) override;
    // Binds the fragment outputs on core contexts, links, and on success
    // fills both maps; logs "program link error:" and the driver's log on
    // failure.
    bool Link() override;
    int32_t GetAttributeLocation(const char* attributeName) override;
    int32_t GetUniformLocation(const char* uniformName) override;

    uint32_t name;
    ShaderGLES20* vertexShader;
    ShaderGLES20* fragmentShader;
    HashMap<String, int32_t> attributeLocations;
    HashMap<String, int32_t> uniformLocations;

private:
    ShaderGLES20*& SlotOf(const RenderShader* shader) { return shader->kind == 0 ? vertexShader : fragmentShader; }
};
