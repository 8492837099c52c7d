// Files and conditions the document tests need: files a load must refuse,
// and a child process whose writes stop at a small file size limit.
#pragma once

#include "tests/Support/TempFolder.h"

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Files that a document load must refuse without reading them or blocking:
// "huge.script", a sparse file one byte over the 1 GiB limit; "pipe.script",
// a pipe without a writer, which would block an open for reading for good;
// and "dir.script", a folder.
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

// Runs the body in a child whose files cannot grow past 4096 bytes (a write
// beyond fails instead of killing it); true when the child ran to its end
// and the body answered true.
template<class Body>
bool RunWithFileSizeLimit(Body body)
{
    pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
