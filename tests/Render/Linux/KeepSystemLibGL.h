// Keeps the system's libGL (and the vendor libraries it pulls in) mapped
// until the test process ends. Mesa and the GL dispatch library keep some
// blocks until exit; while their modules stay mapped the sanitizer can name
// them, and the suppression list matches those modules only, never ours.
#pragma once

#include <dlfcn.h>

inline void KeepSystemLibGL()
{
    static void* handle = dlopen("libGL.so.1", RTLD_LAZY | RTLD_NODELETE);
    (void)handle;
}
