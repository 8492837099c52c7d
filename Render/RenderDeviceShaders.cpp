// RenderDeviceGLES20: shader and program creation, the bound program and
// uniform values. Uniform values are not cached here; command buffers
// filter repeats before they reach the device.
#include "Render/RenderDeviceGLES20.h"

#include "Render/ShaderGLES20.h"

// Kind 0 makes a vertex shader and any other value a fragment shader. No source is set or compiled
// here; the object only receives its OpenGL name.
RenderShader* RenderDeviceGLES20::CreateShader(int32_t kind)
{
    ShaderGLES20* shader = new ShaderGLES20(kind);
    registry->Register(shader);
    shader->name = g_gl.glCreateShader(kind == 0 ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    // OpenGL never uses 0 as a shader name, so 0 means failure. The object is deleted again and
    // the caller has to expect null.
    if (shader->name == 0) {
        delete shader;
        return nullptr;
    }
    shader->typeName = kind == 0 ? "vertex shader" : "fragment shader";
    return shader;
}

RenderProgram* RenderDeviceGLES20::CreateProgram()
{
    ProgramGLES20* created = new ProgramGLES20();
    registry->Register(created);
    created->name = g_gl.glCreateProgram();
    if (created->name == 0) {
        delete created;
        return nullptr;
    }
    return created;
}

// Null is allowed and leaves OpenGL with no program in use. The pointer is stored without taking a
// reference.
bool RenderDeviceGLES20::SetProgram(RenderProgram* newProgram)
{
    ProgramGLES20* glProgram = static_cast<ProgramGLES20*>(newProgram);
    if (glProgram == program)
        return true;
    program = glProgram;
    // Attribute locations are specific to a program, so attributes set up for the previous one
    // cannot be relied on for the next draw. A repeated call with the same program returns above
    // and keeps them.
    attributesValid = false;
    g_gl.glUseProgram(glProgram ? glProgram->name : 0);
    return true;
}

RenderProgram* RenderDeviceGLES20::GetProgram()
{
    return program;
}

// Bytes per element of each uniform type, for the upload statistics.
constexpr int32_t kMat4Bytes = 64;
// Nine floats without padding, 9 * 4 = 36. The glUniform calls read tightly packed values, so a
// mat3 has no fourth float per column and a vec3 takes 12 bytes, not 16.
constexpr int32_t kMat3Bytes = 36;
constexpr int32_t kMat2Bytes = 16;
constexpr int32_t kVec4Bytes = 16;
constexpr int32_t kVec3Bytes = 12;
constexpr int32_t kVec2Bytes = 8;
constexpr int32_t kScalarBytes = 4;

// A uniform reaches OpenGL only with a location the program has and values
// to read; its bytes then count as uploaded. Null values are refused for the
// single forms too, since OpenGL would read through the pointer.
static bool AcceptUniform(DeviceStatistics& stats, int32_t location, const void* data, int64_t bytes)
{
    // OpenGL gives -1 for a uniform the program lacks or does not use, so a false result can
    // simply mean that this program has no need of the value.
    if (location < 0 || !data)
        return false;
    stats.bytesUploaded += bytes;
    return true;
}

// data holds count matrices of 16 floats back to back. The count is widened before the
// multiplication, because 2^25 matrices of 64 bytes already make 2^31, one more than an int32_t
// holds. OpenGL ES 2.0 accepts only false for transpose.
bool RenderDeviceGLES20::SetUniformMat4Array(int32_t location, int32_t count, const float* data, bool transpose)
{
    if (!AcceptUniform(stats, location, data, int64_t(count) * kMat4Bytes))
        return false;
    g_gl.glUniformMatrix4fv(location, count, transpose, data);
    return true;
}

bool RenderDeviceGLES20::SetUniformMat3Array(int32_t location, int32_t count, const float* data, bool transpose)
{
    if (!AcceptUniform(stats, location, data, int64_t(count) * kMat3Bytes))
        return false;
    g_gl.glUniformMatrix3fv(location, count, transpose, data);
    return true;
}

bool RenderDeviceGLES20::SetUniformMat2Array(int32_t location, int32_t count, const float* data, bool transpose)
{
    if (!AcceptUniform(stats, location, data, int64_t(count) * kMat2Bytes))
        return false;
    g_gl.glUniformMatrix2fv(location, count, transpose, data);
    return true;
}

// count is the number of vectors, not of floats: a count of 3 reads 12 floats and adds 3 * 16 = 48
// bytes to the statistics.
bool RenderDeviceGLES20::SetUniformVec4Array(int32_t location, int32_t count, const float* data)
{
    if (!AcceptUniform(stats, location, data, int64_t(count) * kVec4Bytes))
        return false;
    g_gl.glUniform4fv(location, count, data);
    return true;
}

bool RenderDeviceGLES20::SetUniformVec3Array(int32_t location, int32_t count, const float* data)
{
    if (!AcceptUniform(stats, location, data, int64_t(count) * kVec3Bytes))
        return false;
    g_gl.glUniform3fv(location, count, data);
    return true;
}

bool RenderDeviceGLES20::SetUniformVec2Array(int32_t location, int32_t count, const float* data)
{
    if (!AcceptUniform(stats, location, data, int64_t(count) * kVec2Bytes))
        return false;
    g_gl.glUniform2fv(location, count, data);
    return true;
}

bool RenderDeviceGLES20::SetUniformFloatArray(int32_t location, int32_t count, const float* data)
{
    if (!AcceptUniform(stats, location, data, int64_t(count) * kScalarBytes))
        return false;
    g_gl.glUniform1fv(location, count, data);
    return true;
}

// Integer arrays need their own call, since OpenGL does not convert between glUniform1iv and float
// uniforms. Arrays of samplers are set this way too, one texture unit per element.
bool RenderDeviceGLES20::SetUniformIntArray(int32_t location, int32_t count, const int32_t* data)
{
    if (!AcceptUniform(stats, location, data, int64_t(count) * kScalarBytes))
        return false;
    g_gl.glUniform1iv(location, count, data);
    return true;
}

// The single forms pass a count of 1 to the same OpenGL call as the array forms, so both read the
// same layout, here 16 floats.
bool RenderDeviceGLES20::SetUniformMat4(int32_t location, const float* data, bool transpose)
{
    if (!AcceptUniform(stats, location, data, kMat4Bytes))
        return false;
    g_gl.glUniformMatrix4fv(location, 1, transpose, data);
    return true;
}

bool RenderDeviceGLES20::SetUniformMat3(int32_t location, const float* data, bool transpose)
{
    if (!AcceptUniform(stats, location, data, kMat3Bytes))
        return false;
    g_gl.glUniformMatrix3fv(location, 1, transpose, data);
    return true;
}

bool RenderDeviceGLES20::SetUniformMat2(int32_t location, const float* data, bool transpose)
{
    if (!AcceptUniform(stats, location, data, kMat2Bytes))
        return false;
    g_gl.glUniformMatrix2fv(location, 1, transpose, data);
    return true;
}

bool RenderDeviceGLES20::SetUniformVec4(int32_t location, const float* data)
{
    if (!AcceptUniform(stats, location, data, kVec4Bytes))
        return false;
    g_gl.glUniform4fv(location, 1, data);
    return true;
}

bool RenderDeviceGLES20::SetUniformVec3(int32_t location, const float* data)
{
    if (!AcceptUniform(stats, location, data, kVec3Bytes))
        return false;
    g_gl.glUniform3fv(location, 1, data);
    return true;
}

bool RenderDeviceGLES20::SetUniformVec2(int32_t location, const float* data)
{
    if (!AcceptUniform(stats, location, data, kVec2Bytes))
        return false;
    g_gl.glUniform2fv(location, 1, data);
    return true;
}

// The address of a parameter is never null, so only a negative location can make this return
// false.
bool RenderDeviceGLES20::SetUniformFloat(int32_t location, float value)
{
    if (!AcceptUniform(stats, location, &value, kScalarBytes))
        return false;
    g_gl.glUniform1f(location, value);
    return true;
}

// Sampler uniforms take their texture unit through this call: a texture bound with unit 2 is read
// by a sampler whose value is 2, not GL_TEXTURE2.
bool RenderDeviceGLES20::SetUniformInt(int32_t location, int32_t value)
{
    if (!AcceptUniform(stats, location, &value, kScalarBytes))
        return false;
    g_gl.glUniform1i(location, value);
    return true;
}
