// POSIX body of DynamicLibrary: dlopen, dlsym and dlclose.
#include "Core/Process/DynamicLibrary.h"

#include <dlfcn.h>
#include <link.h>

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

#if CORE_SANITIZE
// Takes one more reference on the named module with RTLD_NODELETE, which
// the loader keeps for the rest of the process.
static int KeepModule(struct dl_phdr_info* info, size_t, void*)
{
    if (info->dlpi_name && info->dlpi_name[0])
        dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    return 0;
}
#endif

void DynamicLibrary::KeepLoadedLibrariesMapped()
{
#if CORE_SANITIZE
    dl_iterate_phdr(KeepModule, nullptr);
#endif
}
