#include "Render/RenderResources.h"

// A program that detaches the shader removes itself from the list, so the
// walk only moves past programs whose detach fails. One that reports success
// and stays listed is taken off here, so the walk always ends.
RenderShader::~RenderShader()
{
    DetachFromPrograms();
}

void RenderShader::DetachFromPrograms()
{
    int32_t i = 0;
    while (i < programs.Count()) {
        RenderProgram* program = programs[i];
        if (!program->DetachShader(this))
            i++;
        else if (i < programs.Count() && programs[i] == program)
            programs.RemoveSwap(i);
    }
}

void RenderShader::AddProgram(RenderProgram* program)
{
    for (RenderProgram* present : programs)
        if (present == program)
            return;
    programs.Add(program);
}

bool RenderShader::RemoveProgram(RenderProgram* program)
{
    for (int32_t i = 0; i < programs.Count(); i++) {
        if (programs[i] == program) {
            programs.RemoveSwap(i);
            return true;
        }
    }
    return false;
}

bool RenderTexture::SetAnisotropyStamp(int32_t stamp)
{
    if (stamp == anisotropyStamp)
        return false;
    anisotropyStamp = stamp;
    return true;
}

int32_t RenderTexture::ToSrgbFormat(int32_t format)
{
    if (format >= 1 && format <= 6)
        return format + 19;
    return format;
}
