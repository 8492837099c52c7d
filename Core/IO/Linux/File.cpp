// POSIX body of File: descriptor I/O with open, read, write, lseek, fsync,
// ftruncate and close, safe save through an exclusively created temporary
// file, and file times through stat and utimensat.
#include "Core/IO/File.h"

#include "Core/Diag/Profile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Safe saves give up after this many taken temporary names.
static constexpr int32_t kMaxTempNumbers = 100000;

static int DescriptorOf(intptr_t handle) { return int(handle - 1); }

static int SystemAccess(int32_t flags)
{
    if ((flags & kFileRead) && (flags & kFileWrite))
        return O_RDWR;
    return (flags & kFileWrite) ? O_WRONLY : O_RDONLY;
}

// A device, pipe or socket cannot be replaced by a file.
static bool IsSpecialFile(const String& path)
{
    struct stat info;
    if (stat(path.CStr(), &info) != 0)
        return false;
    return S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
}

// Safe save is kept only for writers that neither read nor append, and not
// onto a device, pipe or socket: those are written directly.
static int32_t AdjustSafeSave(const String& path, int32_t flags)
{
    bool writes = (flags & (kFileWrite | kFileCreate)) != 0;
    bool readsOrAppends = (flags & (kFileRead | kFileAppend)) != 0;
    if (!writes || readsOrAppends || ((flags & kFileSafeSave) && IsSpecialFile(path)))
        flags &= ~kFileSafeSave;
    return flags;
}

// New files get read and write for everyone, less the umask, as every other
// program's files do.
static constexpr mode_t kNewFileMode = 0666;

// The temporary file of a safe save is always a new file: creating it
// exclusively, without following a link, means nobody else's file or link
// standing at that name is ever written or emptied. A taken name moves on to
// the next number. While it is written it is private when it will replace a
// file (whose permissions it takes on commit), else it has the mode of any
// new file.
static int OpenTemporary(const String& path, int32_t flags, int32_t* tempNumber)
{
    struct stat target;
    mode_t mode = stat(path.CStr(), &target) == 0 ? 0600 : kNewFileMode;
    for (int32_t tries = 0; tries < kMaxTempNumbers; tries++) {
        String temp = path;
        temp.Append(String::Printf("_#temp_%d", *tempNumber));
        int descriptor = open(temp.CStr(), SystemAccess(flags) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
        (*tempNumber)++;
    }
    return -1;
}

// A saved file keeps the permission bits of the file it replaces, so a file
// others could read stays readable.
static bool TakeTargetMode(int descriptor, const String& path)
{
    struct stat target;
    if (stat(path.CStr(), &target) != 0)
        return true;
    return fchmod(descriptor, target.st_mode & 0777) == 0;
}

// A reader that takes only regular files opens without waiting (a FIFO
// without a writer would block the open for good), checks what it opened
// and only then reads with blocking descriptors again. -2: not a regular file.
static int OpenRegularForReading(const String& path, int32_t flags)
{
    int descriptor = open(path.CStr(), SystemAccess(flags) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0)
        return -1;
    struct stat info;
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(descriptor);
        return -2;
    }
    int status = fcntl(descriptor, F_GETFL);
    if (status < 0 || fcntl(descriptor, F_SETFL, status & ~O_NONBLOCK) != 0) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

static int OpenPlain(const String& path, int32_t flags)
{
    if ((flags & kFileRegularOnly) && !(flags & (kFileWrite | kFileCreate | kFileTruncate)))
        return OpenRegularForReading(path, flags);
    int system = SystemAccess(flags) | O_CLOEXEC;
    if (flags & kFileCreate)
        system |= O_CREAT | O_EXCL;
    if (flags & kFileTruncate) {
        system |= O_TRUNC;
        system &= ~O_EXCL;
    }
    return open(path.CStr(), system, kNewFileMode);
}

bool File::Open(const String& openPath, int32_t flags, int32_t share)
{
    if (IsOpen() && !Close())
        return false;
    ProfileScope scope(2, "File::Open");
    flags = AdjustSafeSave(openPath, flags);
    stateFlags = 0;
    if (!(flags & (kFileRead | kFileWrite)))
        return false;
    int descriptor = (flags & kFileSafeSave) ? OpenTemporary(openPath, flags, &tempNumber) : OpenPlain(openPath, flags);
    notRegular = descriptor == -2;
    if (descriptor < 0)
        return false;
    handle = intptr_t(descriptor) + 1;
    stateFlags = kStreamOpen | kStreamSeekable;
    if (flags & kFileRead)
        stateFlags |= kStreamReadable;
    if (flags & kFileWrite)
        stateFlags |= kStreamWritable;
    if (flags & kFileAppend)
        stateFlags |= kStreamAppend;
    openFlags = flags;
    shareFlags = share;
    writeFailed = false;
    path = openPath;
    return true;
}

// Closes the descriptor; with commit a safe save moves its temporary file over
// the path, unless anything written to it failed. Without commit, or after a
// failure, the temporary file is deleted and the target keeps its content.
bool File::CloseDescriptor(bool commit, bool keepPath)
{
    if (!IsOpen())
        return true;
    int descriptor = DescriptorOf(handle);
    bool safeSave = (openFlags & kFileSafeSave) != 0;
    bool ok = true;
    // The data must be on the disk before the name points at it.
    if (safeSave && commit && (!TakeTargetMode(descriptor, path) || fsync(descriptor) != 0))
        writeFailed = true;
    // Linux releases the descriptor even when close reports an error, so it
    // is never closed twice.
    if (close(descriptor) != 0) {
        ok = false;
        writeFailed = true;
    }
    handle = 0;
    if (safeSave) {
        String temp = GetTempPath();
        if (commit && !writeFailed) {
            if (rename(temp.CStr(), path.CStr()) != 0) {
                unlink(temp.CStr());
                ok = false;
            }
        } else {
            if (unlink(temp.CStr()) != 0 || commit)
                ok = false;
        }
    }
    stateFlags = 0;
    writeFailed = false;
    if (!keepPath)
        path.Release();
    return ok;
}

bool File::Close() { return CloseDescriptor(true, false); }
bool File::Discard() { return CloseDescriptor(false, false); }
bool File::CloseAndDiscard() { return CloseDescriptor(false, true); }

bool File::Read(void* buffer, int32_t size, int32_t& bytesRead)
{
    bytesRead = 0;
    if (!IsOpen() || size < 0)
        return false;
    ssize_t got;
    do
        got = read(DescriptorOf(handle), buffer, size_t(size));
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return false;
    bytesRead = int32_t(got);
    return true;
}

bool WriteDescriptor(intptr_t handle, const void* buffer, int32_t size, int32_t& bytesWritten)
{
    bytesWritten = 0;
    if (handle <= 0 || size < 0)
        return false;
    const char* bytes = static_cast<const char*>(buffer);
    while (bytesWritten < size) {
        ssize_t put = write(DescriptorOf(handle), bytes + bytesWritten, size_t(size - bytesWritten));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        bytesWritten += int32_t(put);
    }
    return true;
}

bool File::Write(const void* buffer, int32_t size, int32_t& bytesWritten)
{
    bytesWritten = 0;
    if (!IsOpen())
        return false;
    if (!(openFlags & kFileAppend)) {
        bool ok = WriteDescriptor(handle, buffer, size, bytesWritten);
        if (!ok)
            writeFailed = true;
        return ok;
    }
    int64_t position = Tell();
    if (position < 0 || !Seek(0, kSeekEnd))
        return false;
    bool ok = WriteDescriptor(handle, buffer, size, bytesWritten);
    Seek(position, kSeekSet);
    return ok;
}

bool File::Seek(int64_t offset, int32_t whence)
{
    if (!IsOpen())
        return false;
    int origin = whence == kSeekCurrent ? SEEK_CUR : whence == kSeekEnd ? SEEK_END : SEEK_SET;
    return lseek(DescriptorOf(handle), off_t(offset), origin) >= 0;
}

int64_t File::Tell()
{
    if (!IsOpen())
        return -1;
    return int64_t(lseek(DescriptorOf(handle), 0, SEEK_CUR));
}

bool File::Flush()
{
    if (!(stateFlags & kStreamWritable))
        return true;
    if (fsync(DescriptorOf(handle)) == 0)
        return true;
    writeFailed = true;
    return false;
}

bool File::Truncate()
{
    if (!(stateFlags & kStreamWritable))
        return true;
    int64_t position = Tell();
    if (position >= 0 && ftruncate(DescriptorOf(handle), off_t(position)) == 0)
        return true;
    writeFailed = true;
    return false;
}

bool GetFileModificationTime(const String& path, int64_t& seconds)
{
    struct stat info;
    if (stat(path.CStr(), &info) != 0)
        return false;
    seconds = int64_t(info.st_mtime);
    return true;
}

bool SetFileModificationTime(const String& path, int64_t seconds)
{
    timespec times[2];
    times[0].tv_sec = time_t(seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return utimensat(AT_FDCWD, path.CStr(), times, 0) == 0;
}
