// DynamicLibrary loads a shared library at run time and looks up its
// functions by name (the OpenGL loader, audio back ends). Reference counted;
// the last reference unloads the library. A bare name follows the system
// loader's search rules. Not synchronised.
#pragma once

#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"

class DynamicLibrary : public RefCounted {
public:
    DynamicLibrary() : handle(nullptr) {}
    // Loads the path at once; a failed load leaves the object empty.
    explicit DynamicLibrary(const String& path);
    ~DynamicLibrary() override;

    // Unloads a library still held, then loads the path; true when a library
    // was loaded. When the earlier one cannot be unloaded the call fails.
    bool Load(const String& path);
    // The address of the named export; null when nothing is loaded or the
    // library has none of that name.
    void* GetSymbol(const char* name) const;
    // True when nothing is loaded; otherwise unloads, clearing the handle
    // only when that worked.
    bool Unload();
    bool IsLoaded() const { return handle != nullptr; }

    // In sanitizer builds, keeps every library loaded so far mapped until the
    // process ends, including those a driver loaded itself; elsewhere does
    // nothing. The GL loaders call it once a driver is in: the driver keeps
    // blocks until exit that the leak check can then reach through its
    // globals instead of reporting them as leaks of an unloaded module.
    static void KeepLoadedLibrariesMapped();

    void* handle; // the system loader's handle, null when nothing is loaded
};
