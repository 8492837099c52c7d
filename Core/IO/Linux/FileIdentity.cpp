/*
 * Fills an identity from stat's device and inode numbers, following links; an empty path means the
 * current folder.
 */
#include "Core/IO/FileIdentity.h"

#include <sys/stat.h>

bool GetFileIdentity(const String& path, FileIdentity& identity)
{
    struct stat info;
    if (stat(path.IsEmpty() ? "." : path.CStr(), &info) != 0)
        return false;
    identity.device = uint64_t(info.st_dev);
    identity.file = uint64_t(info.st_ino);
    return true;
}
