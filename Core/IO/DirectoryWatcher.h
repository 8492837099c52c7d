// DirectoryWatcher reports that something changed in one of a set of folders:
// an entry was created, deleted, renamed or written. It owns one thread that
// sleeps until the system signals a change and then calls `callback` with the
// changed folder's path as it was added: one call per changed folder per
// wake-up, in the order the folders were added, never naming the entry.
// Folders are watched without their subfolders unless `withSubfolders` is
// set before Start: then a change anywhere below a folder (in subfolders that
// exist at the start or appear later, up to kMaxSubfolders of them) is
// reported as a change of that folder.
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

    // [Limit: subfolders watched below all folders together] A tree past it
    // is watched in part rather than holding watches without bound.
    static constexpr int32_t kMaxSubfolders = 4096;

    Delegate<void(const String&)> callback;
    HashSet<String> folders;     // in the order they were added
    Array<int32_t> watches;      // one watch per folder, in the folders' order
    // The subfolders' watches, their paths and the index of the folder each
    // reports as; written by Start and then only by the watcher thread.
    Array<int32_t> subfolderWatches;
    Array<String> subfolderPaths;
    Array<int32_t> subfolderOwners;
    bool withSubfolders;         // set by the owner before Start
    int32_t notifyDescriptor;    // the inotify instance, -1 when inactive
    int32_t stopDescriptor;      // an eventfd that wakes the thread to end
    Thread* thread;              // made by Start, deleted by Stop
    bool active;

private:
    // The body of the watcher thread.
    void ThreadMain();
    // Watches the subfolders of path (and theirs) for the folder at owner.
    void WatchSubfolders(const String& path, int32_t owner, int32_t depth);
    // The folder index a watch reports as, -1 for an unknown watch; *path
    // gets the watched folder's own path.
    int32_t OwnerOf(int32_t watch, String* path) const;
    // Adds a watch for a subfolder; false when it cannot be watched or is
    // watched already.
    bool AddSubfolder(const String& folder, int32_t owner);
    void ForgetSubfolder(int32_t watch);
    void ForgetAllSubfolders();
    // Marks in `changed` the folder of every event waiting on the
    // descriptor; false when reading failed for good.
    bool ReadEvents(Array<uint8_t>& changed);
};
