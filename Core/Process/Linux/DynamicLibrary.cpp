// POSIX body of DynamicLibrary: dlopen, dlsym and dlclose.
#include "Core/Process/DynamicLibrary.h"

#include <dlfcn.h>

bool DynamicLibrary::Load(const String& path)
{
    // A handle still held would otherwise be lost with its library mapped.
    if (!Unload())
        return false;
    handle = dlopen(path.CStr(), RTLD_LAZY);
    return handle != nullptr;
}

void* DynamicLibrary::GetSymbol(const char* name) const
{
    if (!handle || !name)
        return nullptr;
    return dlsym(handle, name);
}

bool DynamicLibrary::Unload()
{
    if (!handle)
        return true;
    if (dlclose(handle) != 0)
        return false;
    handle = nullptr;
    return true;
}
