// POSIX body of DirectoryIterator: opendir, readdir, lstat and stat.
// A link to a folder is opened through its own path, so the system resolves
// it exactly as every other call would, relative targets included.
#include "Core/IO/DirectoryIterator.h"

#include "Core/Locks/Mutex.h"
#include "Core/Threads/GlobalMutex.h"

#include <dirent.h>
#include <sys/stat.h>

bool DirectoryIterator::Open(const String& path, int32_t openOptions)
{
    Close();
    plainPath = false;
    options = openOptions;
    folder = path.GetNormalizedPath();
    isRoot = folder.EqualsCStr("/");
    DIR* listing = opendir(folder.IsEmpty() ? "." : folder.CStr());
    handle = listing;
    return listing != nullptr;
}

bool DirectoryIterator::Close()
{
    folder.Release();
    if (!handle)
        return false;
    closedir(static_cast<DIR*>(handle));
    handle = nullptr;
    return true;
}

// Kind of an entry from the directory record, asking the file system when
// the record does not say (some file systems never fill the type).
static void ReadEntryKind(const dirent* record, const String& fullPath, DirectoryEntry& entry)
{
    unsigned char type = record->d_type;
    if (type == DT_UNKNOWN) {
        struct stat info;
        if (lstat(fullPath.CStr(), &info) == 0) {
            if (S_ISDIR(info.st_mode))
                type = DT_DIR;
            else if (S_ISLNK(info.st_mode))
                type = DT_LNK;
        }
    }
    entry.isFolder = type == DT_DIR;
    entry.isLink = type == DT_LNK;
}

bool DirectoryIterator::Next(DirectoryEntry& entry)
{
    MutexLock lock(GlobalMutex::Get());
    if (!handle)
        return false;
    for (;;) {
        dirent* record = readdir(static_cast<DIR*>(handle));
        if (!record)
            return false;
        const char* name = record->d_name;
        if (name[0] == '.' && name[1] == 0)
            continue;
        bool isParent = name[0] == '.' && name[1] == '.' && name[2] == 0;
        if (isParent && (!(options & kIncludeParent) || isRoot))
            continue;
        entry.name = String::StringFromCStr(name);
        String fullPath = ComposePath(entry.name);
        ReadEntryKind(record, fullPath, entry);
        // stat follows links: time and size are the target's.
        struct stat info;
        bool known = stat(fullPath.CStr(), &info) == 0;
        entry.modificationTime = known && info.st_mtime > 0 ? int64_t(info.st_mtime) : 0;
        entry.size = known ? uint64_t(info.st_size) : 0;
        if (entry.isLink) {
            if (!(options & kIncludeLinks))
                continue;
            if (known && S_ISDIR(info.st_mode))
                entry.isFolder = true;
        }
        return true;
    }
}
