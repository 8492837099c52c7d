#include "Render/BufferGLES20.h"

#include "Render/GlFunctions.h"
#include "Render/ResourceRegistry.h"

VertexBufferGLES20::VertexBufferGLES20(const VertexLayout& vertexLayout)
    : name(0), count(0), elementSize(vertexLayout.stride), usage(0), layout(vertexLayout), allocated(false)
{
}

// Resources unregister before their OpenGL name goes, so listeners that
// unbind them still see a valid object.
static void DeleteBuffer(Resource* buffer, uint32_t name)
{
    if (buffer->registry)
        buffer->registry->Unregister(buffer);
    if (name != 0)
        g_gl.glDeleteBuffers(1, &name);
}

VertexBufferGLES20::~VertexBufferGLES20()
{
    DeleteBuffer(this, name);
}

IndexBufferGLES20::~IndexBufferGLES20()
{
    DeleteBuffer(this, name);
}
