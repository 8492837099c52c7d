// VertexBufferGLES20 and IndexBufferGLES20: the OpenGL buffer objects of
// RenderDeviceGLES20. They take their names from the device's queue of
// pre-generated buffer names and are created at full capacity; the device
// binds, fills, orphans and resizes them (RenderDeviceBuffers.cpp).
// Main thread only.
#pragma once

#include "Render/RenderResources.h"
#include "Render/VertexLayout.h"

#include <cstdint>

class VertexBufferGLES20 : public RenderVertexBuffer {
public:
    explicit VertexBufferGLES20(const VertexLayout& vertexLayout);
    // Unregisters, then deletes the OpenGL name when there is one.
    ~VertexBufferGLES20() override;

    uint32_t name;
    int32_t count;       // capacity [Units: vertices]
    int32_t elementSize; // the layout's stride [Units: bytes]
    uint32_t usage;      // OpenGL usage enum
    VertexLayout layout;
    bool allocated;      // OpenGL storage exists
};

class IndexBufferGLES20 : public RenderIndexBuffer {
public:
    IndexBufferGLES20() : name(0), count(0), indexSize(2), usage(0), allocated(false) {}
    ~IndexBufferGLES20() override;

    uint32_t name;
    int32_t count;     // capacity [Units: indices]
    int32_t indexSize; // 2 or 4 bytes
    uint32_t usage;
    bool allocated;
};
