// Reaches the test's opengl32 the way the application loads it (by its bare
// name), so both share one library and one table, and hands its pixel-format
// driver to the GDI stand-in. The library stays loaded for the test program.
#pragma once

#include "OpenGL32/OpenGL32StandIn.h"
#include "Platform/Windows/Win32GdiStandIn.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

inline void* TestOpenGL32Handle()
{
    static void* handle = dlopen("opengl32.dll", RTLD_NOW | RTLD_NODELETE);
    return handle;
}

// The table reset to its defaults, with the driver installed; null when the
// library cannot be found.
inline OpenGL32StandIn* UseTestOpenGL32()
{
    void* handle = TestOpenGL32Handle();
    if (!handle)
        return nullptr;
    auto state = reinterpret_cast<OpenGL32StandIn* (*)()>(dlsym(handle, "OpenGL32StandInState"));
    auto driver = reinterpret_cast<const GdiGlDriver* (*)()>(dlsym(handle, "OpenGL32StandInDriver"));
    if (!state || !driver)
        return nullptr;
    state()->Reset();
    Win32GdiStandIn::SetGlDriver(driver());
    return state();
}
