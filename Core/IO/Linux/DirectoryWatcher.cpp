// DirectoryWatcher on inotify: one non-recursive watch per folder for created,
// deleted, moved and written entries (what file-name, folder-name and
// last-write change notifications report elsewhere). The thread polls the
// inotify descriptor together with an eventfd that Stop signals, reads every
// pending event, and calls the callback once for each folder that had one.
#include "Core/IO/DirectoryWatcher.h"
#include "Core/Threads/StartThread.h"

#include "Core/Threads/Thread.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

static constexpr uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ONLYDIR;

DirectoryWatcher::DirectoryWatcher() : notifyDescriptor(-1), stopDescriptor(-1), thread(nullptr), active(false) {}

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

// Marks in `changed` the folder of every event waiting on the descriptor;
// false when reading failed for good.
static bool ReadEvents(int descriptor, const Array<int32_t>& watches, Array<uint8_t>& changed)
{
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        ssize_t got = read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno == EAGAIN;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
            const inotify_event* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // A lost queue may have hidden a change anywhere.
            bool everywhere = (event->mask & IN_Q_OVERFLOW) != 0;
            for (int32_t i = 0; i < watches.Count(); i++)
                if (everywhere || (watches[i] == event->wd && (event->mask & kWatchMask)))
                    changed[i] = 1;
            at += ssize_t(sizeof(inotify_event)) + ssize_t(event->len);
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
        if (!ReadEvents(watcher->notifyDescriptor, watcher->watches, changed))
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
    active = false;
    return true;
}
