// FileList: the folder view of the file dialog. A ListBox that scans one
// folder, lists the parent entry, then the folders, then the files (sorted
// by name, newest first or largest first), shows only the files that match
// its wildcard patterns, selects by typing the start of a name, opens a
// folder on a single click and refreshes itself when the folder changes.
//
// Threads: everything runs on the main thread except the DirectoryWatcher's
// callback, which only posts a refresh to the main-thread queue. The posted
// task holds a counted FileListWatch record, never the list: Stop and the
// destructor disconnect the record, so a refresh still queued then does
// nothing. The sort mode is atomic because a refresh may read it while a
// header click changes it.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/RefCounted.h"
#include "Core/IO/DirectoryWatcher.h"
#include "Core/Text/String.h"
#include "Gui/ListBox.h"

#include <atomic>
#include <cstdint>

class FileList;

// One scanned directory entry.
struct FileEntry {
    enum Kind : int32_t { kParent = 0, kFolder = 1, kFile = 2 };

    String name;
    String icon;                  // skin element name
    int64_t modificationTime = 0; // [Units: Unix seconds]
    int64_t size = 0;             // [Units: bytes]
    int32_t kind = kFile;
    int32_t sortMode = 0;         // the list's mode at scan time

    // The parent first, then folders, then files; files newest first in mode
    // 1, largest first in mode 2; otherwise, and on ties, by name compared
    // without regard to ASCII case.
    static bool Less(const FileEntry& a, const FileEntry& b);
};

// What a watcher refresh reaches the list through. list is read and written
// on the main thread only; pending is set by the watcher thread.
struct FileListWatch : public RefCounted {
    FileList* list = nullptr;
    std::atomic<int32_t> pending{0};  // a refresh is queued and has not run
};

class FileList : public ListBox {
public:
    enum SortMode : int32_t { kSortName = 0, kSortDate = 1, kSortSize = 2 };

    FileList();

    ~FileList() override;
    // Type-ahead: printable characters select the first item that starts
    // with the typed text; Backspace with nothing typed opens the parent.
    void OnChar(int32_t character) override;
    // Empties the type-ahead text first.
    bool SetSelected(int32_t index, bool silent) override;

    // Lists the folder and watches it; false, keeping the previous folder,
    // when it cannot be listed.
    bool SetFolder(const String& path);
    // Rescans the current folder; false, changing nothing, when it cannot be
    // listed.
    bool Refresh();
    // Patterns separated by ';'; "*" or "*.*" shows every file. Unless
    // keepCase, each pattern also matches in upper case (else lower case).
    void SetFilter(const String& patterns, bool keepCase);
    void SetSortMode(int32_t mode) { sortMode.store(mode); }
    int32_t GetSortMode() const { return sortMode.load(); }
    const String& GetFolder() const { return folder; }
    void ClearTypeAhead() { typeAhead.Clear(); }
    // Ends the folder watch; a refresh already queued does nothing.
    void Stop();
    // Rebuilds the items from the entries and the patterns.
    void Fill();

    Delegate<void(const String&)> OnFolderChanged;

    String typeAhead;
    String folder;           // absolute after a scan
    Array<FileEntry> entries;
    Array<String> patterns;  // empty = every file
    DirectoryWatcher watcher;
    RefPtr<FileListWatch> watch;
    std::atomic<int32_t> sortMode;

private:
    bool MatchesPatterns(const String& name) const;
    void OnItemChosen(ListBox* from, int32_t index);
    void StartWatch();
    // Runs on the watcher thread.
    void OnFolderTouched(const String& changed);
    void TypeAhead(int32_t character);
};

// "1 234 567    2024-05-06 ": the size with a space between groups of three
// digits, four spaces and the UTC date of the time (left out when the time
// cannot be converted).
String FormatFileDetails(int64_t size, int64_t modificationTime);
