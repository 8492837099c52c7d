// The table of run-time libraries behind the module stand-in. A module
// handle is the address of its table entry; entries are never moved while
// loaded, because a removed module only disappears from the name lookup.
#include "Platform/Windows/Win32ModuleStandIn.h"

#include "Platform/Windows/AudioStandIn.h"

#include <algorithm>
#include <cctype>
#include <list>
#include <mutex>

namespace {

// A removed entry with loads left stays usable through its handle, so code holding the library
// keeps its exports.
struct Module {
    std::string name;  // lower case
    std::map<std::string, FARPROC> exports;
    int32_t loads;
    bool removed;
};

std::mutex s_lock;
// Has to be a list: adding or erasing entries leaves the others at their addresses, and those
// addresses are the handles.
std::list<Module> s_modules;  // guarded by s_lock

std::string Lower(const std::string& text)
{
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower;
}

Module* FindByName(const std::string& name)
{
    std::string lower = Lower(name);
    for (Module& module : s_modules)
        if (!module.removed && module.name == lower)
            return &module;
    return nullptr;
}

// The handle is only compared, never dereferenced, so a stale or made-up value simply finds
// nothing. Once all loads are freed, the handle stops working until the library is loaded again.
Module* FindByHandle(HMODULE handle)
{
    for (Module& module : s_modules)
        if (reinterpret_cast<HMODULE>(&module) == handle && module.loads > 0)
            return &module;
    return nullptr;
}

} // namespace

HMODULE LoadLibraryA(LPCSTR name)
{
    if (!name || AudioStandIn::TakeFailure("LoadLibraryA"))
        return nullptr;
    std::lock_guard<std::mutex> guard(s_lock);
    Module* module = FindByName(name);
    if (!module)
        return nullptr;
    module->loads++;
    return reinterpret_cast<HMODULE>(module);
}

FARPROC GetProcAddress(HMODULE handle, LPCSTR name)
{
    std::lock_guard<std::mutex> guard(s_lock);
    Module* module = FindByHandle(handle);
    if (!module || !name)
        return nullptr;
    auto found = module->exports.find(name);
    return found == module->exports.end() ? nullptr : found->second;
}

BOOL FreeLibrary(HMODULE handle)
{
    std::lock_guard<std::mutex> guard(s_lock);
    Module* module = FindByHandle(handle);
    if (!module)
        return 0;
    // The entry stays in the table at zero loads, ready for another LoadLibraryA.
    module->loads--;
    return 1;
}

namespace Win32ModuleStandIn {

void AddModule(const std::string& name, const std::map<std::string, FARPROC>& exports)
{
    std::lock_guard<std::mutex> guard(s_lock);
    // The old entry is marked before the sweep, so an unloaded one goes at once. One still loaded
    // remains until a later AddModule finds its count at zero.
    if (Module* old = FindByName(name))
        old->removed = true;
    s_modules.remove_if([](const Module& module) { return module.removed && module.loads == 0; });
    s_modules.push_back(Module{Lower(name), exports, 0, false});
}

void RemoveModule(const std::string& name)
{
    std::lock_guard<std::mutex> guard(s_lock);
    if (Module* module = FindByName(name))
        module->removed = true;
}

int32_t LoadCount(const std::string& name)
{
    std::lock_guard<std::mutex> guard(s_lock);
    std::string lower = Lower(name);
    int32_t loads = 0;
    // Removed entries count too: one load left on a replaced library and two on its replacement
    // give 3.
    for (const Module& module : s_modules)
        if (module.name == lower)
            loads += module.loads;
    return loads;
}

} // namespace Win32ModuleStandIn
