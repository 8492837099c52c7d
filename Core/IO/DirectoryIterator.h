// DirectoryIterator lists the entries of one folder, one at a time, with the
// facts callers need about each: name, modification time, size, whether it is
// a folder and whether it is a link (a symbolic link; on Windows a junction or
// other reparse point). The virtual file system, the mod loader and the file
// dialog list folders with it.
//
// Options: kIncludeParent also reports ".." (never for "/"); kIncludeLinks
// reports links, a link to a folder as a folder. Without it links are
// skipped. "." is never reported. Opening a link to a folder lists the target.
// An iterator belongs to one thread; each step holds the Core global mutex.
#pragma once

#include "Core/Text/String.h"

#include <cstdint>

struct DirectoryEntry {
    String name;
    int64_t modificationTime; // seconds since 1970-01-01 UTC; 0 when unknown
    uint64_t size;            // bytes; 0 when unknown
    bool isFolder;
    bool isLink;
};

class DirectoryIterator {
public:
    enum Options : int32_t {
        kIncludeParent = 1,
        kIncludeLinks = 2,
    };

    DirectoryIterator();
    // Opens the path with kIncludeParent.
    explicit DirectoryIterator(const String& path);
    ~DirectoryIterator();
    DirectoryIterator(const DirectoryIterator&) = delete;
    DirectoryIterator& operator=(const DirectoryIterator&) = delete;

    // Ends any running listing and starts one of the folder; false when the
    // folder cannot be listed (nothing runs then).
    bool Open(const String& path, int32_t options);
    // Stores the folder for ComposePath without listing it; the folder is
    // then used as it is, without the current folder in front.
    bool OpenPath(const String& path, int32_t options);
    // The next entry to report; false at the end or on any failure.
    bool Next(DirectoryEntry& entry);
    // False when nothing was open.
    bool Close();

    // The folder joined with the name, with the current folder in front when
    // the folder is relative.
    String ComposePath(const String& name) const;
    // The entry's full path relative to the base folder (a relative base is
    // taken against the current folder).
    String GetRelativePath(const String& name, const String& baseFolder) const;
    const String& GetFolder() const { return folder; }

private:
    void* handle; // the system's listing (a DIR), null when closed
    String folder;
    int32_t options;
    bool isRoot;
    bool plainPath;
};
