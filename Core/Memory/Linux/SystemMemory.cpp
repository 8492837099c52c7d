// Linux: the kernel's own estimate, "MemAvailable" in /proc/meminfo (free
// memory plus the caches it can drop).
#include "Core/Memory/SystemMemory.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Memory {

uint64_t AvailableSystemBytes()
{
    int fd = open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[4096];
    ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    if (length <= 0)
        return 0;
    text[length] = 0;
    const char* line = strstr(text, "MemAvailable:");
    unsigned long long kib = 0;
    if (!line || sscanf(line, "MemAvailable: %llu kB", &kib) != 1)
        return 0;
    return uint64_t(kib) * 1024;
}

} // namespace Memory
