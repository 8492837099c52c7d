// FileList: scanning, sorting, filtering, type-ahead and the folder watch.
#include "Gui/FileList.h"

#include "Core/Containers/Sort.h"
#include "Core/IO/DirectoryIterator.h"
#include "Core/IO/FileSystem.h"
#include "Core/Text/FormatThousands.h"
#include "Core/Text/Utf8.h"
#include "Core/Threads/MainThreadHooks.h"
#include "Core/Time/DateTime.h"

#include <cstdio>

// Lists one folder and keeps the list current. SetFolder runs Refresh, which scans the folder into
// entries and sorts them; Fill then turns the entries into list items, leaving out files that fail
// the patterns, so a new filter needs no new scan. A new sort mode shows only after the next
// Refresh, because the entries carry the mode they were scanned with. After a successful SetFolder
// a watcher posts further refreshes to the main thread. Opening a folder from the list, or
// pressing Backspace with nothing typed, goes back through SetFolder.
static const int32_t kCharBackspace = 8, kCharEnter = 13, kCharEscape = 27;

// The kind numbers double as the sort rank, so renumbering FileEntry::Kind would reorder the list.
// Only a's sortMode is read: both entries must come from the same scan, or the order would depend
// on which one is passed first. Equal times or sizes fall through to the name.
bool FileEntry::Less(const FileEntry& a, const FileEntry& b)
{
    if (a.kind != b.kind)
        return a.kind < b.kind;
    if (a.kind == kFile && a.sortMode == FileList::kSortDate && a.modificationTime != b.modificationTime)
        return a.modificationTime > b.modificationTime;
    if (a.kind == kFile && a.sortMode == FileList::kSortSize && a.size != b.size)
        return a.size > b.size;
    return String::CompareNoCase(a.name, b.name) < 0;
}

String FormatFileDetails(int64_t size, int64_t modificationTime)
{
    char digits[kFormatThousandsSize];
    // A negative size prints as 0; cast to unsigned, -1 would show as 18446744073709551615.
    String text = String::StringFromCStr(FormatThousands(digits, uint64_t(size < 0 ? 0 : size), ' '));
    text.AppendCStr("    ");
    DateTime date;
    if (date.FromUnixTime(modificationTime)) {
        char day[32];
        std::snprintf(day, sizeof day, "%04d-%02d-%02d ", date.year, date.month, date.day);
        text.AppendCStr(day);
    }
    return text;
}

FileList::FileList() : sortMode(kSortName)
{
    OnOwnerSelect.BindMethod(this, &FileList::OnItemChosen);
    watcher.callback.BindMethod(this, &FileList::OnFolderTouched);
}

FileList::~FileList()
{
    Stop();
}

// May be called again or before any folder is watched, as watch is null then. The watcher stops
// first because its thread reads watch.
void FileList::Stop()
{
    watcher.Stop();
    if (watch)
        watch->list = nullptr;
    watch = nullptr;
}

// Scanning --------------------------------------------------------------------------------

// The listed folder as an absolute path: a relative one is taken against the
// current folder.
static String AbsoluteFolder(const DirectoryIterator& it)
{
    const String& listed = it.GetFolder();
    if (listed.IsAbsolutePath())
        return listed;
    String absolute = GetCurrentFolder();
    absolute.AppendPath(listed);
    return absolute;
}

bool FileList::Refresh()
{
    DirectoryIterator it;
    if (!it.Open(folder, DirectoryIterator::kIncludeParent | DirectoryIterator::kIncludeLinks))
        return false;
    // From here on the folder no longer depends on the current folder, which may change before the
    // next refresh.
    folder = AbsoluteFolder(it);
    // The parent entry is shown only if going up shortens the path: "/home/u/.." becomes "/home",
    // 5 characters against 7, so it is listed. A folder whose parent path comes out no shorter has
    // nowhere to go up to.
    const String parent = String::ConcatStringCStr(folder, "/..").GetNormalizedPath();
    const bool showParent = parent.Length() < folder.Length();
    // Read once, so that all entries of this scan sort by one rule even if the mode changes
    // meanwhile.
    const int32_t mode = sortMode.load();
    // The old entries go only after Open has succeeded, which is why a failed refresh leaves the
    // list as it was.
    entries.Clear();
    DirectoryEntry found;
    while (it.Next(found)) {
        const bool isParent = found.name.EqualsCStr("..");
        if (isParent && !showParent)
            continue;
        FileEntry entry;
        entry.kind = isParent ? FileEntry::kParent : found.isFolder ? FileEntry::kFolder : FileEntry::kFile;
        entry.icon = String::StringFromCStr(isParent ? "filelist_parent"
                                            : found.isFolder ? "filelist_folder"
                                                             : "filelist_file");
        entry.name = found.name;
        entry.modificationTime = found.modificationTime;
        entry.size = int64_t(found.size);
        entry.sortMode = mode;
        entries.Add(std::move(entry));
    }
    ::Sort<7>(entries, FileEntry::Less);
    Fill();
    int32_t x = 0, y = 0;
    // The rows under a resting mouse may have changed, so a move to the same place is replayed. A
    // list outside a GUI has no mouse position to ask for.
    if (GetGuiContext() && GetLocalMousePos(&x, &y))
        OnMouseMove(x, y);
    return true;
}

bool FileList::MatchesPatterns(const String& name) const
{
    if (patterns.Count() == 0)
        return true;
    for (int32_t i = 0; i < patterns.Count(); i++)
        if (name.MatchesWildcard(patterns[i].CStr()))
            return true;
    return false;
}

void FileList::Fill()
{
    Clear();
    for (int32_t i = 0; i < entries.Count(); i++) {
        const FileEntry& entry = entries[i];
        if (entry.kind == FileEntry::kFile && !MatchesPatterns(entry.name))
            continue;
        const String details =
            entry.kind == FileEntry::kFile ? FormatFileDetails(entry.size, entry.modificationTime) : String();
        // The item's value keeps the kind, since item and entry indices differ once files are
        // filtered out: with "*.cpp", the entries "..", "src", "a.txt", "b.cpp" give three items,
        // and "b.cpp" is entry 3 but item 2.
        AddItem(entry.name, entry.icon, details, entry.kind);
    }
    Invalidate();
}

void FileList::SetFilter(const String& text, bool keepCase)
{
    patterns = text.SplitCStr(";", true);
    // Runs backwards so that RemoveAt does not shift parts still to be visited. A single "*" among
    // the parts makes the others pointless, so "*.h;*" ends with no patterns, which means every
    // file.
    for (int32_t i = patterns.Count() - 1; i >= 0; i--) {
        patterns[i].Trim();
        if (patterns[i].IsEmpty()) {
            patterns.RemoveAt(i);
            continue;
        }
        if (patterns[i].EqualsCStr("*") || patterns[i].EqualsCStr("*.*")) {
            patterns.Clear();
            Fill();
            return;
        }
    }
    if (!keepCase) {
        // The count is taken before the loop because variants are appended to the same array.
        // "*.txt" gains "*.TXT"; "*.TXT" is already upper case and gains "*.txt"; "*.Txt" gains
        // only "*.TXT".
        const int32_t count = patterns.Count();
        for (int32_t i = 0; i < count; i++) {
            String upper = patterns[i], lower = patterns[i];
            upper.ToUpper();
            lower.ToLower();
            if (!upper.Equals(patterns[i]))
                patterns.Add(upper);
            else if (!lower.Equals(patterns[i]))
                patterns.Add(lower);
        }
    }
    Fill();
}

// Folder and watch ------------------------------------------------------------------------

bool FileList::SetFolder(const String& path)
{
    typeAhead.Clear();
    // Refresh scans whatever folder holds, so the new path has to be stored before it is known to
    // be good and is put back on failure.
    String previous = folder;
    folder = path;
    if (!Refresh()) {
        folder = previous;
        return false;
    }
    OnFolderChanged(folder);
    StartWatch();
    return true;
}

// A fresh record per folder: refreshes queued for the previous folder find
// theirs disconnected.
void FileList::StartWatch()
{
    Stop();
    watch = new FileListWatch();
    watch->list = this;
    watcher.ClearFolders();
    watcher.AddFolder(folder);
    watcher.Start();
}

// Watcher thread. The watcher is stopped (its thread joined) before the
// record changes, so reading it here is safe. One refresh is queued at a
// time: a burst of changes is read by one scan.
void FileList::OnFolderTouched(const String&)
{
    RefPtr<FileListWatch> record = watch;
    if (!record || record->pending.exchange(1) != 0)
        return;
    MainThreadHooks::Post(MainThreadHooks::Task::FromLambda([record]() {
        // Cleared before the scan, not after: a change that arrives during the scan can then queue
        // another refresh instead of being lost.
        record->pending.store(0);
        if (record->list)
            record->list->Refresh();
    }));
}

// Selection and typing --------------------------------------------------------------------

bool FileList::SetSelected(int32_t index, bool silent)
{
    typeAhead.Clear();
    return ListBox::SetSelected(index, silent);
}

// The list's own owner handler runs before the dialog's OnSelect: a click on
// the parent or a folder opens it, and the dialog then sees no selection.
void FileList::OnItemChosen(ListBox*, int32_t index)
{
    if (index < 0 || index >= items.Count() || items[index].value == FileEntry::kFile)
        return;
    String path = folder;
    path.AppendPath(items[index].text);
    SetFolder(path);
    doubleClickTimer = 0.0f;
}

// The typed text grows only when some item matches. With "re" typed and no name starting with
// "rex", an "x" is dropped and "re" stays, so the next key is tried against "re" again.
void FileList::TypeAhead(int32_t character)
{
    char encoded[8];
    const int32_t length = Utf8Encode(character, encoded, encoded + sizeof encoded);
    if (length <= 0)
        return;
    String candidate = typeAhead;
    candidate.Append(String::StringFromChars(encoded, length));
    String wanted = candidate;
    wanted.ToLower();
    for (int32_t i = 0; i < items.Count(); i++) {
        String name = items[i].text;
        name.ToLower();
        if (name.StartsWith(wanted)) {
            // Calls the base class directly, because FileList::SetSelected would empty the typed
            // text.
            ListBox::SetSelected(i, true);
            typeAhead = candidate;
            return;
        }
    }
}

void FileList::OnChar(int32_t character)
{
    if (!(flags & kWidgetFocused))
        return;
    if (character == kCharEnter || character == kCharEscape) {
        typeAhead.Clear();
    } else if (character == kCharBackspace) {
        if (typeAhead.IsEmpty()) {
            SetFolder(String::ConcatStringCStr(folder, "/.."));
            return;
        }
        // The last character is a whole UTF-8 sequence: its lead byte and
        // the continuation bytes after it.
        int32_t at = typeAhead.Length() - 1;
        // With "aé" typed, the bytes are 61 C3 A9: the index starts at 2, steps back over A9 to
        // the lead byte C3 at 1, and erasing from there leaves "a". The selection is not searched
        // again.
        while (at > 0 && (uint8_t(typeAhead.At(at)) & 0xC0) == 0x80)
            at--;
        typeAhead.Erase(at, -1);
    } else if (character > 31) {
        TypeAhead(character);
    }
    ListBox::OnChar(character);
}
