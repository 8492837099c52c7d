// Vfs: mounting, lookups, listings and path translation; VfsFile.
#include "Core/Vfs/Vfs.h"

#include "Core/Compress/CompressedStream.h"
#include "Core/Diag/Log.h"
#include "Core/Diag/Profile.h"
#include "Core/IO/BufferedStream.h"
#include "Core/IO/DirectoryIterator.h"
#include "Core/IO/DiskScan.h"
#include "Core/IO/FileSystem.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Vfs/ZipArchive.h"

// Turns a path into an open stream by searching plain files and the mount table. VfsFile::Open
// holds the table lock shared while it tries the base folder, the mounts (through
// OpenFileFromArchive) and the bare path; the stream it finds goes to Adopt, and the other VfsFile
// methods then forward to that stream. Mounting, unmounting and listing again take the same lock
// alone, so the table cannot change in the middle of a lookup. Failed paths sit under a mutex of
// their own because they are noted while the table lock is merely shared. Until InitVfs has run,
// VfsFile opens nothing but generated text.
static constexpr int32_t kVfsBufferSize = 8192;
static const char kGeneratedPrefix[] = "*gen:";

// A counter and not a flag, so quiet sections can nest; one per thread, so a probe on one thread
// does not silence reports on another. BeginQuiet and EndQuiet must be paired.
static thread_local int32_t t_quiet;
static Vfs* s_vfs;

void InitVfs()
{
    // A second call keeps the existing instance and with it the mounts already made.
    if (!s_vfs)
        s_vfs = new Vfs();
}

void ShutdownVfs()
{
    delete s_vfs;
    // Cleared so that GetVfs gives null from here on and a later InitVfs can make a new instance.
    s_vfs = nullptr;
}

Vfs* GetVfs() { return s_vfs; }

void Vfs::BeginQuiet() { t_quiet++; }
void Vfs::EndQuiet() { t_quiet--; }
bool Vfs::IsQuiet() { return t_quiet > 0; }

Vfs::Vfs() : mountMode(kModeBaseFirst)
{
    tableLock.Init();
    failedLock.Init(true);
}

Vfs::~Vfs()
{
    {
        MutexLock lock(&failedLock);
        failedPaths = HashSet<String>();
    }
    // The block above ends before this line, so the mutex is released by the time it is destroyed.
    failedLock.Destroy();
    mounts = Array<VfsMount>();
}

bool Vfs::NoteFailedPath(const String& path)
{
    MutexLock lock(&failedLock);
    // The set grows when the path is new: going from 4 to 5 paths returns true, a repeat stays at
    // 5 and returns false. VfsFile::Open uses this to report a path once.
    int32_t before = failedPaths.Count();
    failedPaths.Insert(path);
    return failedPaths.Count() != before;
}

// ---------------------------------------------------------------------------
// Mounting

bool Vfs::MountArchive(const String* candidates, ZipArchive* archive)
{
    // A candidate that opens but is not a readable ZIP does not end the search. The failed
    // ZipArchive::Open closes the archive again but keeps its sub-folder and mount point, so the
    // second candidate is read with the same settings.
    for (int32_t i = 0; i < 2; i++) {
        File* file = new File();
        RefPtr<Stream> keep = file;
        if (file->Open(candidates[i], kFileRead | kFileRegularOnly, kShareAll) && archive->Open(file, false))
            return true;
    }
    return false;
}

bool Vfs::MountFolder(const String* candidates, const String& subFolder, ZipArchive* archive)
{
    for (int32_t i = 0; i < 2; i++) {
        String path = candidates[i].GetNormalizedPath();
        path.AppendPath(subFolder);
        DirectoryIterator iterator;
        // Opening the iterator just tests that the folder is there. The first candidate that opens
        // decides the result, even if OpenFolder then fails.
        if (!iterator.Open(path, DirectoryIterator::kIncludeParent))
            continue;
        iterator.Close();
        return archive->OpenFolder(path);
    }
    return false;
}

bool Vfs::Mount(const String& path, const String& subFolder, const String& mountPoint, const ZipKeys* keys,
                bool preferBaseFolder)
{
    // Held alone until the mount is complete, reading of the directory included, so lookups on
    // other threads wait and do not see a half-made mount.
    WriteMutexLock lock(&tableLock);
    for (const VfsMount& mount : mounts) {
        // Paths are compared as text, so "data" and "data/" count as two different mounts.
        if (mount.path.Equals(path)) {
            if (!IsQuiet())
                Log::PrintLevel(Log::LevelWarning, "Vfs: %s already mounted!", path.CStr());
            return false;
        }
    }
    {
        // A path that failed before may be found in the new mount, and if it still fails it is
        // worth a new report. The order, table lock first and then this mutex, is the one
        // VfsFile::Open uses too; reversing it in one place could deadlock.
        MutexLock failedGuard(&failedLock);
        failedPaths.Clear();
    }
    String inBase = GetBaseFolder();
    inBase.AppendPath(path);
    String candidates[2] = {preferBaseFolder ? inBase : path, preferBaseFolder ? path : inBase};

    RefPtr<ZipArchive> archive = new ZipArchive();
    // The mount gets a ZipKeys object of its own, built from the caller's, and a null pointer when
    // there are no keys.
    RefPtr<ZipKeys> mountKeys = keys ? new ZipKeys(keys->keys) : nullptr;
    // Both must be set before anything is opened: the setters refuse once a source is open, and
    // names are mapped while the entries are read.
    archive->SetSubFolder(subFolder);
    archive->SetMountPoint(mountPoint);
    // The folder form is tried after both candidates have failed as archives.
    if (!MountArchive(candidates, archive.Get()) && !MountFolder(candidates, subFolder, archive.Get())) {
        if (!IsQuiet())
            Log::PrintLevel(Log::LevelError, "Vfs: failed to mount %s", path.CStr());
        return false;
    }
    // Added at the end, which is why the lookups count down from the last index to meet the newest
    // mount first.
    VfsMount& mount = mounts[mounts.Add(VfsMount())];
    mount.path = path;
    mount.archive = archive;
    mount.keys = mountKeys;
    if (!archive->GetFolder().IsEmpty())
        mount.realRoot = ResolvedFolder(archive->GetFolder());
    return true;
}

void Vfs::ServeOnlyRealFolders(bool on)
{
    WriteMutexLock lock(&tableLock);
    servedOnly = on;
}

bool Vfs::ServesPathLocked(const String& path) const
{
    if (!servedOnly)
        return true;
    // Links are resolved before the comparison, so the place a file really lies in counts. A path
    // that does not resolve, such as a missing file, is not served.
    String real = ResolvedPath(path);
    if (real.IsEmpty())
        return false;
    // ResolvedFolder ends its result with a slash, so a base of "/srv/game/" accepts
    // "/srv/game/a.mat" but not "/srv/game2/a.mat".
    String base = ResolvedFolder(GetBaseFolder());
    if (!base.IsEmpty() && real.StartsWith(base))
        return true;
    for (const VfsMount& mount : mounts)
        if (!mount.realRoot.IsEmpty() && real.StartsWith(mount.realRoot))
            return true;
    return false;
}

bool Vfs::ConfineFolderMount(const String& path)
{
    // Held alone because ConfineFolder lists the folder again and so replaces the mount's entries.
    WriteMutexLock lock(&tableLock);
    for (VfsMount& mount : mounts)
        if (mount.path.Equals(path))
            return mount.archive->ConfineFolder();
    return false;
}

bool Vfs::Unmount(const String& path)
{
    WriteMutexLock lock(&tableLock);
    for (int32_t i = 0; i < mounts.Count(); i++) {
        if (mounts[i].path.Equals(path)) {
            mounts.RemoveAt(i);
            return true;
        }
    }
    if (!IsQuiet())
        Log::PrintLevel(Log::LevelWarning, "Vfs: %s not mounted, cannot unmount", path.CStr());
    return false;
}

void Vfs::RefreshListings()
{
    WriteMutexLock lock(&tableLock);
    // ListFolder returns at once for an archive mount and leaves its entries as they are.
    for (VfsMount& mount : mounts)
        mount.archive->ListFolder();
}

// ---------------------------------------------------------------------------
// Lookups

Stream* Vfs::OpenFileFromArchive(const String& path, String* refusal)
{
    ProfileScope scope(2, "Vfs::OpenFileFromArchive");
    for (int32_t i = mounts.Count() - 1; i >= 0; i--) {
        // Fresh for each mount, so a reason from one mount is not credited to the next.
        String refused;
        const ZipArchive* archive = mounts[i].archive.Get();
        // Checked ahead of opening, so a file whose link leads out of the served folders is passed
        // over and an older mount can still supply the path. The disk path is built from the
        // entry's name, which is relative to the folder, and not from the looked-up path, which
        // may carry the mount point.
        if (servedOnly && !archive->GetFolder().IsEmpty()) {
            const ZipEntry* entry = archive->FindRecord(path);
            String file = archive->GetFolder();
            if (entry)
                file.AppendPath(entry->name);
            if (entry && !ServesPathLocked(file)) {
                if (refusal && refusal->IsEmpty())
                    *refusal = String::Printf("outside the game's folders, not read: %s", file.CStr());
                continue;
            }
        }
        Stream* stream = mounts[i].archive->OpenEntryShared(path, mounts[i].keys.Get(), &refused);
        if (stream)
            return stream;
        // A folder's refusal names the file; an archive's names its entry,
        // so the archive goes in front.
        if (!refused.IsEmpty() && refusal && refusal->IsEmpty())
            *refusal = mounts[i].archive->GetFolder().IsEmpty()
                           ? String::Printf("%s: %s", mounts[i].path.CStr(), refused.CStr())
                           : refused;
    }
    return nullptr;
}

bool Vfs::Exists(const String& path)
{
    // Answers by really opening the file, so the search order and the refusals are those of a
    // normal open. The file goes when the reference does, at the end of the method.
    BeginQuiet();
    RefPtr<VfsFile> file = new VfsFile();
    bool found = file->Open(path, kFileRead, kShareAll);
    EndQuiet();
    return found;
}

String Vfs::GetRealPath(const String& path)
{
    ReadMutexLock lock(&tableLock);
    for (int32_t i = mounts.Count() - 1; i >= 0; i--) {
        const ZipArchive* archive = mounts[i].archive.Get();
        // Archive mounts are passed over since their entries have no path on disk. With folder
        // "mods/hd" mounted at "extra", "extra/a.mat" finds the entry "a.mat" and gives
        // "mods/hd/a.mat".
        const ZipEntry* entry = archive->GetFolder().IsEmpty() ? nullptr : archive->FindRecord(path);
        if (!entry)
            continue;
        String real = archive->GetFolder();
        if (real.IsAbsolutePath())
            real.MakeRelativePath(GetCurrentFolder());
        real.AppendPath(entry->name);
        return real;
    }
    return path;
}

String Vfs::GetVirtualPath(const String& path)
{
    String normalized = path.GetNormalizedPath();
    ReadMutexLock lock(&tableLock);
    for (int32_t i = mounts.Count() - 1; i >= 0; i--) {
        String folder = mounts[i].archive->GetFolder();
        if (folder.IsEmpty())
            continue;
        // Compare in one form: an absolute input against the absolute folder,
        // a relative input against the folder made relative to the current one.
        if (folder.IsAbsolutePath() && !normalized.IsAbsolutePath())
            folder.MakeRelativePath(GetCurrentFolder());
        // The slash keeps folder "mods/hd" from claiming "mods/hd2/a.mat"; "mods/hd/a.mat" matches
        // and becomes "a.mat".
        String prefix = String::ConcatStringCStr(folder.GetNormalizedPath(), "/");
        if (normalized.StartsWith(prefix)) {
            normalized.MakeRelativePath(folder);
            return normalized;
        }
    }
    // Without a match the caller's own spelling comes back, not the normalized one.
    return path;
}

// ---------------------------------------------------------------------------
// Listings

Array<String> Vfs::ListFilesOnDisk(const String& pattern, bool recursive)
{
    if (mountMode == kModeMountsOnly)
        return Array<String>();
    return ScanDiskFiles(pattern, recursive);
}

Array<String> Vfs::ListFiles(const String& pattern, bool recursive)
{
    HashSet<String> known;
    Array<String> names;
    String folder;
    String filePattern;
    SplitFilePattern(pattern, folder, filePattern);
    int32_t mode;
    {
        ReadMutexLock lock(&tableLock);
        // Copied under the lock so that the disk scan below can run after the lock is released.
        mode = mountMode;
        for (int32_t i = mounts.Count() - 1; i >= 0; i--) {
            const ZipArchive* archive = mounts[i].archive.Get();
            for (int32_t e = 0; e < archive->GetEntryCount(); e++) {
                const String& key = archive->GetEntryKey(e);
                if (key.EndsWithChar('/') || key.EndsWithChar('\\') || !key.MatchesWildcard(pattern.CStr()))
                    continue;
                // With folder "materials/" (10 characters), "materials/wall.mat" has no slash from
                // index 10 on and is kept, while "materials/old/wall.mat" has one at 13 and is
                // skipped.
                if (!recursive && (!key.StartsWith(folder) || key.FindChar('/', folder.Length()) >= 0))
                    continue;
                if (!known.Contains(key)) {
                    known.Insert(key);
                    names.Add(key);
                }
            }
        }
    }
    // The names found in the mounts are passed along in known, so a file on disk with the same
    // name is not listed again.
    if (mode != kModeMountsOnly)
        ScanDiskFilesInto(pattern, recursive, known, names);
    return names;
}

// ---------------------------------------------------------------------------
// VfsFile

DEFINE_POOLED_CLASS(VfsFile, "VfsFile", 16)

VfsFile::VfsFile() : ownPosition(-1) {}

VfsFile::~VfsFile()
{
    inner = nullptr;
    raw = nullptr;
}

bool VfsFile::OpenGenerated(const String& path)
{
    // The sizeof counts the closing zero, so 6 - 1 = 5 characters are cut and "*gen:abc" leaves
    // "abc". The text is stored in the member before a stream is made on its characters, and Close
    // drops that stream before it clears the text.
    generated = path.Mid(int32_t(sizeof kGeneratedPrefix - 1), -1);
    inner = new MemoryStream(generated.CStr(), generated.Length());
    ownPosition = 0;
    return true;
}

// A buffered source serves directly; any other gets an 8 KB buffering layer.
void VfsFile::Adopt(Stream* found, bool ownPositionKept)
{
    // An entry from a mount arrives with a strong count of 0; this reference holds it while the
    // members are set.
    RefPtr<Stream> keep = found;
    ownPosition = ownPositionKept ? 0 : -1;
    if (found->GetFlags() & kStreamBuffered) {
        inner = found;
        return;
    }
    // Kept beside the buffering layer so that GetName can ask the source itself. For a source that
    // is buffered already raw stays null and GetName gives an empty name.
    raw = found;
    inner = new BufferedStream(found, kVfsBufferSize);
}

bool VfsFile::Open(const String& path, int32_t openFlags, int32_t shareFlags)
{
    ProfileScope scope("VfsFile::Open", path);
    // A file that is still open is closed first; if that fails it stays as it was and the new path
    // is not opened.
    if (!Close())
        return false;
    if (!(openFlags & kFileRead) || (openFlags & kFileWrite))
        return false;
    if ((openFlags & kFileVfs) && path.StartsWithCStr(kGeneratedPrefix))
        return OpenGenerated(path);
    Vfs* vfs = GetVfs();
    if (!vfs)
        return false;

    // Held until the method returns, as both ServesPathLocked and OpenFileFromArchive rely on the
    // caller's lock.
    ReadMutexLock lock(&vfs->tableLock);
    int32_t mode = vfs->mountMode;
    String inBase = GetBaseFolder();
    inBase.AppendPath(path);
    String refusal;
    // Paths under the base folder and relative bare paths are the game's;
    // an absolute bare path is one the program names itself.
    auto openPlain = [&](const String& target, bool gamePath) -> bool {
        // The existence test comes first because ServesPathLocked also says no to a missing file,
        // which would then be reported as lying outside the folders.
        if (gamePath && vfs->servedOnly && FileExists(target) && !vfs->ServesPathLocked(target)) {
            if (refusal.IsEmpty())
                refusal = String::Printf("outside the game's folders, not read: %s", target.CStr());
            return false;
        }
        File* file = new File();
        RefPtr<Stream> keep = file;
        if (!file->Open(target, openFlags | kFileRegularOnly, shareFlags)) {
            if (file->notRegular && refusal.IsEmpty())
                refusal = String::Printf("not a regular file, not read: %s", target.CStr());
            return false;
        }
        Adopt(file, false);
        sourceName = target;
        return true;
    };
    if (mode == Vfs::kModeBaseFirst && openPlain(inBase, true))
        return true;
    if (Stream* entry = vfs->OpenFileFromArchive(path, &refusal)) {
        // The position is counted here from 0, also for a file that comes from a folder mount.
        Adopt(entry, true);
        return true;
    }
    if (mode == Vfs::kModeMountsFirst && openPlain(inBase, true))
        return true;
    if (mode != Vfs::kModeMountsOnly && openPlain(path, !path.IsAbsolutePath()))
        return true;
    if (vfs->NoteFailedPath(path) && !Vfs::IsQuiet()) {
        // A refusal met on the way explains more than the plain failure, so it takes its place in
        // the log. The first one met is the one kept.
        if (refusal.IsEmpty())
            Log::PrintLevel(Log::LevelError, "Vfs: failed to open %s", path.CStr());
        else
            Log::PrintLevel(Log::LevelError, "Vfs: %s", refusal.CStr());
    }
    return false;
}

bool VfsFile::Read(void* buffer, int32_t size, int32_t& bytesRead)
{
    bytesRead = 0;
    if (!inner || !inner->Read(buffer, size, bytesRead))
        return false;
    // Moves by what was delivered: a request for 100 bytes that yields 40 adds 40.
    if (ownPosition >= 0)
        ownPosition += bytesRead;
    return true;
}

int32_t VfsFile::GetByte()
{
    if (!inner)
        return -1;
    int32_t value = inner->GetByte();
    byteCount = inner->byteCount;
    // A negative value means no byte was delivered, so the position stays.
    if (value >= 0 && ownPosition >= 0)
        ownPosition++;
    return value;
}

void VfsFile::UngetByte(int32_t value)
{
    if (!inner || value < 0)
        return;
    inner->UngetByte(value);
    // Stops at 0: one step further would give -1, the mark that hands the position over to the
    // inner stream.
    byteCount = inner->byteCount;
    if (ownPosition > 0)
        ownPosition--;
}

bool VfsFile::Seek(int64_t offset, int32_t whence)
{
    if (!inner)
        return false;
    if (ownPosition < 0)
        return inner->Seek(offset, whence);
    // Seeking from the end is not offered when the position is counted here.
    if (whence != kSeekSet && whence != kSeekCurrent)
        return false;
    int64_t target = whence == kSeekSet ? offset : ownPosition + offset;
    if (target < 0)
        return false;
    if (target == ownPosition)
        return true;
    // From position 100, a seek to 150 skips 50 bytes; a seek to 30 goes back to the start and
    // skips 30.
    if (target > ownPosition)
        return Skip(target - ownPosition);
    return Rewind() && Skip(target);
}

bool VfsFile::Rewind()
{
    if (!inner)
        return false;
    if (ownPosition >= 0)
        ownPosition = 0;
    return inner->Rewind();
}

int64_t VfsFile::Tell()
{
    if (!inner)
        return -1;
    return ownPosition >= 0 ? ownPosition : inner->Tell();
}

bool VfsFile::SeekEnd() { return inner && inner->SeekEnd(); }

int64_t VfsFile::GetSize() { return inner ? inner->GetSize() : -1; }

bool VfsFile::Flush() { return inner && inner->Flush(); }

bool VfsFile::Truncate() { return inner && inner->Truncate(); }

bool VfsFile::AtEnd() { return !inner || inner->AtEnd(); }

// Adopt either found the source buffered or put a buffer over it, so the flag is added. A closed
// file has no flags.
int32_t VfsFile::GetFlags() { return inner ? inner->GetFlags() | kStreamBuffered : 0; }

void VfsFile::GetName(String& name)
{
    if (raw)
        raw->GetName(name);
    else
        name.Clear();
}

bool VfsFile::Close()
{
    // Closing a closed file succeeds, which lets Open call this without asking first.
    if (!inner)
        return true;
    // On failure the members are left alone and the file still counts as open.
    if (!inner->Close())
        return false;
    inner = nullptr;
    raw = nullptr;
    generated.Clear();
    sourceName.Clear();
    ownPosition = -1;
    return true;
}
