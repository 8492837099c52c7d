// POSIX bodies of the file-system services: getcwd, chdir, mkdir, rmdir,
// unlink, rename, stat, open and chmod, and the executable's path from
// "/proc/self/exe".
#include "Core/IO/FileSystem.h"
#include "Core/Locks/Mutex.h"
#include "Core/Threads/GlobalMutex.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static constexpr int32_t kPathBufferSize = 8192;

void InitAppFolders()
{
    char exePath[kPathBufferSize];
    ssize_t length = readlink("/proc/self/exe", exePath, sizeof(exePath));
    // A path that fills the whole buffer may have been cut.
    if (length <= 0 || length >= ssize_t(sizeof(exePath)))
        return;
    String folder = String::StringFromChars(exePath, int32_t(length));
    folder.NormalizePath();
    folder.AppendPathCStr("..");
    SetBaseFolder(folder);
    SetConfigFolder(folder);
    SetUserFolder(folder);
}

String GetCurrentFolder()
{
    MutexLock lock(GlobalMutex::Get());
    char buffer[kPathBufferSize];
    if (!getcwd(buffer, sizeof(buffer)))
        return String();
    String folder = String::StringFromCStr(buffer);
    folder.NormalizePath();
    return folder;
}

bool SetCurrentFolder(const String& path)
{
    MutexLock lock(GlobalMutex::Get());
    return chdir(path.CStr()) == 0;
}

bool PathExists(const String& path)
{
    struct stat info;
    return stat(path.CStr(), &info) == 0;
}

// The open that listing the folder would make (the normalised path, the
// current folder for an empty one), so that a folder without read permission
// does not count. O_NONBLOCK keeps a FIFO from waiting for a writer.
bool FolderExists(const String& path)
{
    String folder = path.GetNormalizedPath();
    int descriptor = open(folder.IsEmpty() ? "." : folder.CStr(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    close(descriptor);
    return true;
}

bool FileExists(const String& path)
{
    struct stat info;
    if (stat(path.CStr(), &info) == 0 && S_ISDIR(info.st_mode))
        return false;
    // Without O_NONBLOCK opening a FIFO that has no writer would wait forever.
    int descriptor = open(path.CStr(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return false;
    close(descriptor);
    return true;
}

bool CreateFolder(const String& path) { return mkdir(path.CStr(), 0775) == 0; }
bool DeleteFolder(const String& path) { return rmdir(path.CStr()) == 0; }
bool MoveFileReplacing(const String& from, const String& to) { return rename(from.CStr(), to.CStr()) == 0; }
bool RemoveFile(const String& path) { return unlink(path.CStr()) == 0; }

int32_t GetFileMode(const String& path)
{
    struct stat info;
    if (stat(path.CStr(), &info) != 0)
        return -1;
    return int32_t(info.st_mode);
}

bool SetFileMode(const String& path, int32_t mode) { return chmod(path.CStr(), mode_t(mode)) == 0; }

bool SetReadOnly(const String& path, bool readOnly)
{
    struct stat info;
    if (stat(path.CStr(), &info) != 0)
        return false;
    mode_t mode = info.st_mode & 07777;
    mode = readOnly ? (mode & ~mode_t(S_IWUSR)) : (mode | S_IWUSR);
    return chmod(path.CStr(), mode) == 0;
}

bool IsReadOnly(const String& path)
{
    struct stat info;
    return stat(path.CStr(), &info) == 0 && (info.st_mode & S_IWUSR) == 0;
}

Array<FolderEntry> ListDrives()
{
    Array<FolderEntry> drives;
    FolderEntry root;
    root.label = String::StringFromCStr("/");
    root.path = root.label;
    drives.Add(root);
    return drives;
}

Array<FolderEntry> ListUserFolders() { return Array<FolderEntry>(); }
