// The evdev device calls over the Linux system calls.
#include "Platform/Linux/EvdevCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Null selects the system's table.
static const EvdevCalls* s_substitute = nullptr;

// Opens for writing as well as reading because SystemWrite uses the same descriptor.
static int32_t SystemOpen(const char* path)
{
    int fd;
    do
        fd = open(path, O_RDWR | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// The error number is taken right after the read, before another call can change errno, and is 0
// on success. A result of 0 bytes is not an error.
static int32_t SystemRead(int32_t fd, void* buffer, int32_t size, int32_t* error)
{
    ssize_t got;
    do
        got = read(fd, buffer, size_t(size));
    while (got < 0 && errno == EINTR);
    *error = got < 0 ? errno : 0;
    return got < 0 ? -1 : int32_t(got);
}

// May write fewer bytes than asked; the count tells.
static int32_t SystemWrite(int32_t fd, const void* data, int32_t size)
{
    ssize_t sent;
    do
        sent = write(fd, data, size_t(size));
    while (sent < 0 && errno == EINTR);
    return sent < 0 ? -1 : int32_t(sent);
}

static int32_t SystemIoctl(int32_t fd, unsigned long request, uintptr_t argument)
{
    return ioctl(fd, request, argument);
}

static void SystemClose(int32_t fd)
{
    // Linux releases the descriptor even when close reports an error, so it
    // is never closed twice.
    close(fd);
}

const EvdevCalls* GetSystemEvdevCalls()
{
    // Static, so the returned pointer stays valid after the call.
    static const EvdevCalls calls = {
        "/dev/input/by-id", &SystemOpen, &SystemRead, &SystemWrite, &SystemIoctl, &SystemClose,
    };
    return &calls;
}

const EvdevCalls* GetEvdevCalls()
{
    return s_substitute ? s_substitute : GetSystemEvdevCalls();
}

// Stores the pointer without synchronization, so no other thread may be calling GetEvdevCalls
// meanwhile.
void SetEvdevCalls(const EvdevCalls* calls)
{
    s_substitute = calls;
}
