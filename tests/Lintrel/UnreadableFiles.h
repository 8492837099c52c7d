// Files that a document load must refuse without reading them or blocking:
// "huge.script", a sparse file one byte over the 1 GiB limit; "pipe.script",
// a pipe without a writer, which would block an open for reading for good;
// and "dir.script", a folder.
#pragma once

#include "tests/Support/TempFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

inline bool MakeUnreadableFiles(const TempFolder& folder)
{
    int fd = open(folder.Path("huge.script").c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd < 0)
        return false;
    bool sized = ftruncate(fd, 0x40000001) == 0;
    close(fd);
    return sized && mkfifo(folder.Path("pipe.script").c_str(), 0644) == 0 &&
           mkdir(folder.Path("dir.script").c_str(), 0755) == 0;
}
