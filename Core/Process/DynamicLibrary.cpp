// The portable part of DynamicLibrary; the loader calls are in the platform body.
#include "Core/Process/DynamicLibrary.h"

DynamicLibrary::DynamicLibrary(const String& path) : handle(nullptr)
{
    Load(path);
}

DynamicLibrary::~DynamicLibrary()
{
    Unload();
}
