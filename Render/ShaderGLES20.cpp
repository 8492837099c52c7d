/*
 * Implements shaders and programs on OpenGL objects, calling the driver through g_gl. A shader
 * takes its source, then compiles; a program holds one slot for each kind of shader, links them
 * and reads the active attribute and uniform locations into two maps. Later lookups use those maps
 * and never ask the driver. A program's slots and each shader's list of programs mirror each
 * other, so attaching and detaching must update both.
 */
#include "Render/ShaderGLES20.h"

#include "Core/Diag/Log.h"
#include "Render/OpenGLWrapper.h"
#include "Render/ResourceRegistry.h"

#include <cstring>

// Driver log buffers and the longest active attribute or uniform name read.
constexpr int32_t kShaderLogSize = 4096;
constexpr int32_t kProgramLogSize = 65536;
constexpr int32_t kActiveNameSize = 4096;

ShaderGLES20::~ShaderGLES20()
{
    // Detaching comes first because the program still needs this shader's GL name for it.
    // Listeners are told next, while the GL object still exists, and the name is deleted last.
    DetachFromPrograms();
    if (registry)
        registry->Unregister(this);
    if (name != 0)
        g_gl.glDeleteShader(name);
}

bool ShaderGLES20::SetSource(const char* begin, const char* end)
{
    String text = String::StringFromRange(begin, end);
    const GLchar* chars = text.CStr();
    // The length is passed explicitly, and glShaderSource copies the characters, so the local
    // string may go away on return.
    GLint length = text.Length();
    g_gl.glShaderSource(name, 1, &chars, &length);
    return true;
}

bool ShaderGLES20::Compile()
{
    g_gl.glCompileShader(name);
    GLint status = 0;
    g_gl.glGetShaderiv(name, GL_COMPILE_STATUS, &status);
    if (status == 1)
        return true;
    char log[kShaderLogSize] = {};
    g_gl.glGetShaderInfoLog(name, kShaderLogSize, nullptr, log);
    log[kShaderLogSize - 1] = 0;
    Log::PrintLevel(Log::LevelError, "shader compile error: %s", log);
    return false;
}

ProgramGLES20::~ProgramGLES20()
{
    // Without this the shaders would keep a pointer to a destroyed program in their lists. It runs
    // before the base destructor deletes owned shaders.
    if (vertexShader)
        DetachShader(vertexShader);
    if (fragmentShader)
        DetachShader(fragmentShader);
    if (registry)
        registry->Unregister(this);
    if (name != 0)
        g_gl.glDeleteProgram(name);
}

bool ProgramGLES20::RemoveChild(Resource* child)
{
    // The detach must precede the base call, which may delete the shader. It also covers a shader
    // that is not owned and so lives on.
    if (child == vertexShader || child == fragmentShader)
        DetachShader(static_cast<RenderShader*>(child));
    return RenderProgram::RemoveChild(child);
}

bool ProgramGLES20::AttachShader(RenderShader* shader)
{
    if (!shader)
        return false;
    ShaderGLES20*& slot = SlotOf(shader);
    if (slot == shader)
        return true;
    // A slot holds one shader, so the previous one is detached first; if that fails the new shader
    // is not attached.
    if (slot && !DetachShader(slot))
        return false;
    ShaderGLES20* glShader = static_cast<ShaderGLES20*>(shader);
    g_gl.glAttachShader(name, glShader->name);
    slot = glShader;
    shader->AddProgram(this);
    return true;
}

bool ProgramGLES20::DetachShader(RenderShader* shader)
{
    if (!shader)
        return false;
    ShaderGLES20*& slot = SlotOf(shader);
    if (slot != shader)
        return false;
    g_gl.glDetachShader(name, slot->name);
    // Success means the shader's list no longer holds this program, which DetachFromPrograms
    // relies on while it walks that list.
    if (!shader->RemoveProgram(this))
        return false;
    slot = nullptr;
    return true;
}

// Fills a location map from the program's active attributes or uniforms.
// The instance index is built in, never a vertex attribute to bind; uniform
// arrays are reported as their first element ("name[0]") and stored under
// the bare name.
static void ReadActiveNames(uint32_t program, bool uniforms, HashMap<String, int32_t>& locations)
{
    GLint count = 0;
    g_gl.glGetProgramiv(program, uniforms ? GL_ACTIVE_UNIFORMS : GL_ACTIVE_ATTRIBUTES, &count);
    for (GLint i = 0; i < count; i++) {
        char activeName[kActiveNameSize] = {};
        GLint size = 0;
        GLenum type = 0;
        if (uniforms)
            g_gl.glGetActiveUniform(program, GLuint(i), kActiveNameSize, nullptr, &size, &type, activeName);
        else
            g_gl.glGetActiveAttrib(program, GLuint(i), kActiveNameSize, nullptr, &size, &type, activeName);
        activeName[kActiveNameSize - 1] = 0;
        if (!uniforms && std::strcmp(activeName, "gl_InstanceID") == 0)
            continue;
        // A uniform reported as "weights[0]" is cut to "weights", and the query below then returns
        // the location of the array's first element.
        char* bracket = uniforms ? std::strchr(activeName, '[') : nullptr;
        if (bracket)
            *bracket = 0;
        int32_t location = uniforms ? g_gl.glGetUniformLocation(program, activeName)
                                    : g_gl.glGetAttribLocation(program, activeName);
        // A name to which GL gives no location is stored as -1, the same value the lookups return
        // for an unknown name.
        locations.ValueAt(locations.FindOrAdd(String::StringFromCStr(activeName))) = location;
    }
}

// Fragment outputs exist only from GLSL 1.30 on, so they are bound on core
// contexts alone; the adapted fragment shaders write "fragColor".
bool ProgramGLES20::Link()
{
    // Cleared before linking, so after a failed link every lookup returns -1 and no location from
    // an earlier link survives.
    attributeLocations.Clear();
    uniformLocations.Clear();
    if (OpenGLWrapper::IsCoreContext() && g_gl.glBindFragDataLocation) {
        // These bindings take effect only at the next link, so they have to come before
        // glLinkProgram. GL ignores names the shader does not declare.
        g_gl.glBindFragDataLocation(name, 0, "fragColor");
        g_gl.glBindFragDataLocation(name, 1, "fragData1");
        g_gl.glBindFragDataLocation(name, 2, "fragData2");
        g_gl.glBindFragDataLocation(name, 3, "fragData3");
    }
    g_gl.glLinkProgram(name);
    GLint status = 0;
    g_gl.glGetProgramiv(name, GL_LINK_STATUS, &status);
    if (!status) {
        Array<char> log;
        log.ResizeFill(kProgramLogSize, 0);
        g_gl.glGetProgramInfoLog(name, kProgramLogSize, nullptr, log.Data());
        log[kProgramLogSize - 1] = 0;
        Log::PrintLevel(Log::LevelError, "program link error:");
        Log::PrintLevel(Log::LevelError, "%s", log.Data());
        return false;
    }
    g_gl.glValidateProgram(name);
    ReadActiveNames(name, false, attributeLocations);
    ReadActiveNames(name, true, uniformLocations);
    return true;
}

int32_t ProgramGLES20::GetAttributeLocation(const char* attributeName)
{
    const int32_t* location = attributeLocations.FindValue(String::StringFromCStr(attributeName));
    return location ? *location : -1;
}

int32_t ProgramGLES20::GetUniformLocation(const char* uniformName)
{
    const int32_t* location = uniformLocations.FindValue(String::StringFromCStr(uniformName));
    return location ? *location : -1;
}
