// Keeps the system's libGL (and the vendor libraries it pulls in) mapped
// until the test process ends, and with it Mesa's software driver and the
// LLVM library it compiles shaders with. Mesa keeps some blocks until exit,
// reachable only from those modules' globals; once a module is unloaded the
// sanitizer's leak check would count such blocks as ours. A driver or
// library that is not installed is simply not kept.
#pragma once

#include <dlfcn.h>

inline void KeepSystemLibGL()
{
    static void* handles[3] = {
        dlopen("libGL.so.1", RTLD_LAZY | RTLD_NODELETE),
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE),
        dlopen("libLLVM-15.so.1", RTLD_LAZY | RTLD_NODELETE),
    };
    (void)handles;
}
