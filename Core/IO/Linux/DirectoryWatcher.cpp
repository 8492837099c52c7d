// DirectoryWatcher on inotify: one non-recursive watch per folder for created,
// deleted, moved and written entries (what file-name, folder-name and
// last-write change notifications report elsewhere). The thread polls the
// inotify descriptor together with an eventfd that Stop signals, reads every
// pending event, and calls the callback once for each folder that had one.
// With subfolders, each folder below gets a watch of its own (inotify has no
// recursive watch); a folder created or moved in later is added by the
// thread when its event arrives, and links are never followed.
#include "Core/IO/DirectoryWatcher.h"
#include "Core/Threads/StartThread.h"

#include "Core/Threads/Thread.h"

#include <cerrno>
#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

static constexpr uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ONLYDIR;
// Deeper trees than this are not followed: a guard for the recursion.
static constexpr int32_t kMaxSubfolderDepth = 64;

DirectoryWatcher::DirectoryWatcher()
    : withSubfolders(false), notifyDescriptor(-1), stopDescriptor(-1), thread(nullptr), active(false)
{
}

DirectoryWatcher::~DirectoryWatcher()
{
    Stop();
}

bool DirectoryWatcher::AddFolder(const String& path)
{
    if (folders.Contains(path))
        return true;
    bool wasActive = active;
    Stop();
    folders.Insert(path);
    return wasActive ? Start() : true;
}

void DirectoryWatcher::ClearFolders()
{
    Stop();
    folders.Clear();
}

static bool IsRealFolder(const String& folder, const dirent* entry)
{
    if (entry->d_type != DT_UNKNOWN)
        return entry->d_type == DT_DIR;
    struct stat info;
    return lstat(folder.CStr(), &info) == 0 && S_ISDIR(info.st_mode);
}

void DirectoryWatcher::WatchSubfolders(const String& path, int32_t owner, int32_t depth)
{
    if (depth >= kMaxSubfolderDepth)
        return;
    DIR* listing = opendir(path.CStr());
    if (!listing)
        return;
    while (const dirent* entry = readdir(listing)) {
        if (subfolderWatches.Count() >= kMaxSubfolders)
            break;
        if (entry->d_name[0] == '.' && (entry->d_name[1] == 0 || (entry->d_name[1] == '.' && entry->d_name[2] == 0)))
            continue;
        String folder = path;
        folder.AppendPathCStr(entry->d_name);
        if (!IsRealFolder(folder, entry))
            continue;
        if (AddSubfolder(folder, owner))
            WatchSubfolders(folder, owner, depth + 1);
    }
    closedir(listing);
}

bool DirectoryWatcher::AddSubfolder(const String& folder, int32_t owner)
{
    int32_t watch = inotify_add_watch(notifyDescriptor, folder.CStr(), kWatchMask | IN_DONT_FOLLOW);
    // A folder that vanished or cannot be read is simply not watched; one
    // watched already (a folder of the set itself) keeps its owner.
    String known;
    if (watch < 0 || OwnerOf(watch, &known) >= 0)
        return false;
    subfolderWatches.Add(watch);
    subfolderPaths.Add(folder);
    subfolderOwners.Add(owner);
    return true;
}

void DirectoryWatcher::ForgetAllSubfolders()
{
    subfolderWatches.Clear();
    subfolderPaths.Clear();
    subfolderOwners.Clear();
}

int32_t DirectoryWatcher::OwnerOf(int32_t watch, String* path) const
{
    for (int32_t i = 0; i < watches.Count(); i++) {
        if (watches[i] == watch) {
            *path = folders.KeyAt(i);
            return i;
        }
    }
    for (int32_t i = 0; i < subfolderWatches.Count(); i++) {
        if (subfolderWatches[i] == watch) {
            *path = subfolderPaths[i];
            return subfolderOwners[i];
        }
    }
    return -1;
}

void DirectoryWatcher::ForgetSubfolder(int32_t watch)
{
    for (int32_t i = 0; i < subfolderWatches.Count(); i++) {
        if (subfolderWatches[i] == watch) {
            subfolderWatches.RemoveSwap(i);
            subfolderPaths.RemoveSwap(i);
            subfolderOwners.RemoveSwap(i);
            return;
        }
    }
}

bool DirectoryWatcher::ReadEvents(Array<uint8_t>& changed)
{
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        ssize_t got = read(notifyDescriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno == EAGAIN;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
            const inotify_event* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event)) + ssize_t(event->len);
            // A lost queue may have hidden a change anywhere.
            if (event->mask & IN_Q_OVERFLOW) {
                for (uint8_t& flag : changed)
                    flag = 1;
                continue;
            }
            // The system drops the watch of a removed subfolder by itself.
            if (event->mask & IN_IGNORED) {
                ForgetSubfolder(event->wd);
                continue;
            }
            String path;
            int32_t owner = OwnerOf(event->wd, &path);
            if (owner < 0 || !(event->mask & kWatchMask))
                continue;
            changed[owner] = 1;
            // A folder made or moved in below brings its own subfolders.
            bool newFolder = (event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO));
            if (withSubfolders && newFolder && event->len > 0 && subfolderWatches.Count() < kMaxSubfolders) {
                String folder = path;
                folder.AppendPathCStr(event->name);
                if (AddSubfolder(folder, owner))
                    WatchSubfolders(folder, owner, 1);
            }
        }
    }
}

void DirectoryWatcher::ThreadMain()
{
    DirectoryWatcher* watcher = this;
    Array<uint8_t> changed;
    for (;;) {
        pollfd fds[2] = {{watcher->stopDescriptor, POLLIN, 0}, {watcher->notifyDescriptor, POLLIN, 0}};
        int ready = poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || fds[0].revents != 0)
            break;
        if (fds[1].revents == 0)
            continue;
        changed.ResizeFill(watcher->watches.Count(), 0);
        for (uint8_t& flag : changed)
            flag = 0;
        if (!watcher->ReadEvents(changed))
            break;
        for (int32_t i = 0; i < changed.Count(); i++) {
            if (changed[i]) {
                String folder = watcher->folders.KeyAt(i);
                watcher->callback.Invoke(folder);
            }
        }
    }
}

static void CloseIfOpen(int32_t& descriptor)
{
    if (descriptor >= 0)
        close(descriptor);
    descriptor = -1;
}

bool DirectoryWatcher::Start()
{
    if (active)
        return true;
    watches.Clear();
    stopDescriptor = eventfd(0, EFD_CLOEXEC);
    notifyDescriptor = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    bool ok = stopDescriptor >= 0 && notifyDescriptor >= 0;
    for (int32_t i = 0; ok && i < folders.Count(); i++) {
        int32_t watch = inotify_add_watch(notifyDescriptor, folders.KeyAt(i).CStr(), kWatchMask);
        ok = watch >= 0;
        watches.Add(watch);
    }
    ForgetAllSubfolders();
    for (int32_t i = 0; ok && withSubfolders && i < folders.Count(); i++)
        WatchSubfolders(folders.KeyAt(i), i, 0);
    if (ok) {
        Thread::Body body;
        body.BindMethod(this, &DirectoryWatcher::ThreadMain);
        ok = StartThread(thread, nullptr, body);
    }
    if (!ok) {
        // Closing the inotify instance releases every watch made on it.
        CloseIfOpen(notifyDescriptor);
        CloseIfOpen(stopDescriptor);
        watches.Clear();
        ForgetAllSubfolders();
        return false;
    }
    active = true;
    return true;
}

bool DirectoryWatcher::Stop()
{
    if (!active)
        return true;
    uint64_t one = 1;
    if (write(stopDescriptor, &one, sizeof one) < 0) {
        // An eventfd write of 1 cannot fail here.
    }
    thread->Stop();
    thread->Release();
    thread = nullptr;
    CloseIfOpen(notifyDescriptor);
    CloseIfOpen(stopDescriptor);
    watches.Clear();
    ForgetAllSubfolders();
    active = false;
    return true;
}
