// DirectoryWatcher reports that something changed in one of a set of folders:
// an entry was created, deleted, renamed or written. It owns one thread that
// sleeps until the system signals a change and then calls `callback` with the
// changed folder's path as it was added: one call per changed folder per
// wake-up, in the order the folders were added, never naming the entry.
// Folders are watched without their subfolders.
//
// The editor watches its asset folders and only raises a flag from the
// callback; the file dialog watches the folder it shows. The callback runs on
// the watcher thread; Start, Stop, AddFolder and ClearFolders belong to one
// owning thread. Bind the callback before starting.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/HashSet.h"
#include "Core/Text/String.h"

#include <cstdint>

class Thread;

class DirectoryWatcher {
public:
    DirectoryWatcher();
    // Stops the watcher.
    ~DirectoryWatcher();
    DirectoryWatcher(const DirectoryWatcher&) = delete;
    DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

    // True without change when the path is watched already. Otherwise the
    // watcher stops, the path is added and a watcher that was active starts
    // again (its result is returned).
    bool AddFolder(const String& path);
    // Stops the watcher and forgets every folder.
    void ClearFolders();
    // True at once when active. Watches every folder; when one cannot be
    // watched (a missing folder, say) everything made so far is released and
    // the watcher stays inactive. Without folders the thread waits only for
    // the stop.
    bool Start();
    // Wakes the thread, joins it and releases every watch; true.
    bool Stop();
    bool IsActive() const { return active; }

    Delegate<void(const String&)> callback;
    HashSet<String> folders;     // in the order they were added
    Array<int32_t> watches;      // one watch per folder, in the folders' order
    int32_t notifyDescriptor;    // the inotify instance, -1 when inactive
    int32_t stopDescriptor;      // an eventfd that wakes the thread to end
    Thread* thread;              // made by Start, deleted by Stop
    bool active;

private:
    // The body of the watcher thread.
    void ThreadMain();
};
