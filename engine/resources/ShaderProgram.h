// The shaders and GPU programs materials draw with, shared within one
// MaterialCache: one shader per (file, define list) and one program per
// (vertex file, fragment file, define list, variant), so materials that
// differ only in textures share everything. Shader files live under
// "shaders/" and are run through the text preprocessor with the material's
// defines. Main thread only: it owns the render device.
#pragma once

#include "Core/Containers/HashMap.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"
#include "Render/RenderResources.h"

#include <cstdint>

class RenderDevice;

namespace Engine {

struct MatShader : SharedRef<MatShader> {
    enum Kind { kVertex = 0, kFragment = 1 };

    RefPtr<RenderShader> deviceShader;
    String name; // below "shaders/"
    String defines;
    int32_t kind = kVertex;
    bool compiled = false; // the last build's result

    // Creates, preprocesses and compiles the shader. A shader that exists
    // (compiled or failed) is not built again unless forced.
    bool Load(RenderDevice* device, bool force);
};

struct MatProgram : SharedRef<MatProgram> {
    RefPtr<RenderProgram> deviceProgram;

    bool Link(RenderDevice* device, MatShader* vertex, MatShader* fragment, bool force);
};

class ShaderCache {
public:
    MatShader* FindOrCreateVertex(const String& name, const String& defines);
    MatShader* FindOrCreateFragment(const String& name, const String& defines);
    MatProgram* FindOrCreateProgram(const String& vertexName, const String& fragmentName, const String& defines,
                                    int32_t variant);
    void Clear();

    // Keys join their parts with each part's length in front, so two keys
    // are equal exactly when all their parts are.
    HashMap<String, RefPtr<MatShader>> vertexShaders;
    HashMap<String, RefPtr<MatShader>> fragmentShaders;
    HashMap<String, RefPtr<MatProgram>> programs;
};

} // namespace Engine
