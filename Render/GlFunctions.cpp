/*
 * Owns the OpenGL function table and fills it through a caller's resolver. The header's two
 * X-macro lists drive the name arrays, the count checks and the resolving calls, so these stay in
 * the same order. InstallGlReplacements has to run after ResolveGlFunctions, which would otherwise
 * overwrite the adapters with the driver's pointers.
 */
#include "Render/GlFunctions.h"

#include "Core/Diag/Log.h"

GlFunctionTable g_gl;

#define GL_TABLE_NAME(type, name) #name,
const char* const kGlRequiredNames[kGlRequiredCount] = { GL_REQUIRED_FUNCTIONS(GL_TABLE_NAME) };
const char* const kGlOptionalNames[kGlOptionalCount] = { GL_OPTIONAL_FUNCTIONS(GL_TABLE_NAME) };
#undef GL_TABLE_NAME

#define GL_TABLE_COUNT(type, name) +1
// Expands to 0 +1 +1 and so on, so a list entry added without raising its count in the header
// stops the build.
static_assert(0 GL_REQUIRED_FUNCTIONS(GL_TABLE_COUNT) == kGlRequiredCount);
static_assert(0 GL_OPTIONAL_FUNCTIONS(GL_TABLE_COUNT) == kGlOptionalCount);
#undef GL_TABLE_COUNT

void ClearGlFunctions()
{
    g_gl = GlFunctionTable{};
}

template<class Function>
static bool ResolveEntry(Function& slot, const char* name, GlResolver resolve, bool required)
{
    slot = reinterpret_cast<Function>(resolve(name));
    if (slot || !required)
        return true;
    Log::Printf("Failed to get function for %s", name);
    return false;
}

bool ResolveGlFunctions(GlResolver resolve)
{
    bool complete = true;
// The call is the right-hand side of &=, so it still runs after an earlier failure and one load
// logs all the missing names.
#define GL_RESOLVE_REQUIRED(type, name) complete &= ResolveEntry(g_gl.name, #name, resolve, true);
#define GL_RESOLVE_OPTIONAL(type, name) ResolveEntry(g_gl.name, #name, resolve, false);
    GL_REQUIRED_FUNCTIONS(GL_RESOLVE_REQUIRED)
    GL_OPTIONAL_FUNCTIONS(GL_RESOLVE_OPTIONAL)
#undef GL_RESOLVE_REQUIRED
#undef GL_RESOLVE_OPTIONAL
    return complete;
}

// ES-style entry points that desktop drivers may lack or answer badly: the
// float depth forms go through the double ones every desktop context has, and
// precision queries, meaningless on the desktop, do nothing.
static void APIENTRY ClearDepthFromFloat(GLfloat depth)
{
    g_gl.glClearDepth(depth);
}

static void APIENTRY DepthRangeFromFloat(GLfloat nearValue, GLfloat farValue)
{
    g_gl.glDepthRange(nearValue, farValue);
}

static void APIENTRY IgnoreShaderPrecisionFormat(GLenum, GLenum, GLint*, GLint*)
{
}

void InstallGlReplacements()
{
    g_gl.glClearDepthf = &ClearDepthFromFloat;
    g_gl.glDepthRangef = &DepthRangeFromFloat;
    g_gl.glGetShaderPrecisionFormat = &IgnoreShaderPrecisionFormat;
}
