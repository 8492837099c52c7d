// DiskScan: the two folder walks of a scan, with the folders entered so far.
#include "Core/IO/DiskScan.h"

#include "Core/IO/DirectoryIterator.h"
#include "Core/IO/FileIdentity.h"
#include "Core/IO/FileSystem.h"

namespace {

// One scan: the folders entered (by path and by identity) and the names found.
struct DiskScan {
    String filePattern;
    bool recursive;
    Array<String> scannedPaths;
    Array<FileIdentity> scannedFolders;
    // Both point at the caller's containers, which must outlive the scan.
    HashSet<String>* known;
    Array<String>* names;
};

// Comparing paths alone is not enough: a link to a folder above gives a longer path on each round,
// and only the identity shows it is the same folder.
bool EnterFolder(DiskScan& scan, const String& realFolder)
{
    for (const String& done : scan.scannedPaths)
        if (done.Equals(realFolder))
            return false;
    scan.scannedPaths.Add(realFolder);
    FileIdentity identity;
    // A folder whose identity cannot be read still counts as new, by its path alone.
    if (GetFileIdentity(realFolder, identity)) {
        for (const FileIdentity& done : scan.scannedFolders)
            if (done == identity)
                return false;
        scan.scannedFolders.Add(identity);
    }
    return true;
}

void ScanFolder(DiskScan& scan, const String& realFolder, const String& listedFolder)
{
    if (!EnterFolder(scan, realFolder))
        return;
    DirectoryIterator iterator;
    if (!iterator.Open(realFolder, DirectoryIterator::kIncludeLinks))
        return;
    // Subfolders wait until the listing is closed, so the recursion holds one open folder at a
    // time however deep the tree goes.
    Array<String> folders;
    DirectoryEntry entry;
    while (iterator.Next(entry)) {
        if (entry.isFolder) {
            if (scan.recursive && !entry.name.EqualsCStr(".."))
                folders.Add(entry.name);
            continue;
        }
        if (!entry.name.MatchesWildcard(scan.filePattern.CStr()))
            continue;
        String name = listedFolder;
        name.AppendPath(entry.name);
        // Shared by both walks, so a file found under the base folder hides the same listed name
        // under the current folder.
        if (!scan.known->Contains(name)) {
            scan.known->Insert(name);
            scan.names->Add(name);
        }
    }
    iterator.Close();
    for (const String& sub : folders) {
        String real = realFolder;
        real.AppendPath(sub);
        String listed = listedFolder;
        listed.AppendPath(sub);
        ScanFolder(scan, real, listed);
    }
}

} // namespace

void SplitFilePattern(const String& pattern, String& folder, String& filePattern)
{
    String normalized = pattern.GetNormalizedPath();
    folder = String::ConcatStringCStr(normalized, "/..");
    folder.NormalizePath();
    filePattern = normalized.StartsWith(folder) ? normalized.Mid(folder.Length(), -1) : normalized;
}

void ScanDiskFilesInto(const String& pattern, bool recursive, HashSet<String>& known, Array<String>& names)
{
    DiskScan scan;
    String folder;
    SplitFilePattern(pattern, folder, scan.filePattern);
    scan.recursive = recursive;
    scan.known = &known;
    scan.names = &names;
    String inBase = folder;
    if (!folder.IsAbsolutePath()) {
        inBase = GetBaseFolder();
        inBase.AppendPath(folder);
    }
    // The base folder goes first and so wins for a name in both places. An absolute folder is the
    // same in both calls, and EnterFolder ends the second at once.
    ScanFolder(scan, inBase, folder);
    ScanFolder(scan, folder, folder);
}

Array<String> ScanDiskFiles(const String& pattern, bool recursive)
{
    HashSet<String> known;
    Array<String> names;
    ScanDiskFilesInto(pattern, recursive, known, names);
    return names;
}
