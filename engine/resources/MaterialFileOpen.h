// Opening the files materials read (".mat" files, texture images) through
// the virtual file system without its not-found messages: every caller has a
// fallback or a message of its own.
#pragma once

#include "Core/Vfs/Vfs.h"

namespace Engine {

inline bool OpenMaterialFile(VfsFile& file, const String& path)
{
    Vfs::BeginQuiet();
    bool opened = file.Open(path, 1, 1);
    Vfs::EndQuiet();
    return opened;
}

} // namespace Engine
