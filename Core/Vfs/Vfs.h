// Vfs: the one mount table of the process, through which every program opens
// its data for reading. It lays mounts (ZIP archives and plain folders, both
// served by a ZipArchive) over the plain file system: a path such as
// materials/wall.mat is looked up under the base folder, in the mounts
// (newest first) and as the bare path, in the order the mount mode says:
//   0  base folder, mounts, bare path (what every program uses)
//   1  mounts, base folder, bare path
//   2  mounts only
// VfsFile is the read-only Stream a caller opens through it; a path "*gen:"
// followed by text, opened with flag 0x80, reads that text.
//
// Locks: a reader/writer spin word guards the mount table (lookups,
// listings and path translations share it; mounting, unmounting and
// re-listing hold it alone); the set of paths that failed to open since the
// last mount has its own mutex. A per-thread quiet counter silences the
// reports ("Vfs: failed to open %s" once per path between mounts, and the
// mount warnings) while it is above zero. Core start-up makes the one
// instance (InitVfs) and shutdown destroys it (ShutdownVfs).
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/HashSet.h"
#include "Core/Containers/Pool.h"
#include "Core/Containers/RefCounted.h"
#include "Core/IO/File.h"
#include "Core/Locks/Mutex.h"
#include "Core/Locks/ReadWriteMutex.h"
#include "Core/Text/String.h"

#include <cstdint>

class ZipArchive;
struct ZipKeys;

struct VfsMount {
    String path; // as the caller gave it
    RefPtr<ZipArchive> archive;
    RefPtr<ZipKeys> keys;
    String realRoot; // a folder mount's real path with "/"; empty for an archive
};

class Vfs {
public:
    enum MountMode : int32_t {
        kModeBaseFirst = 0,
        kModeMountsFirst = 1,
        kModeMountsOnly = 2,
    };

    Vfs();
    ~Vfs();
    Vfs(const Vfs&) = delete;
    Vfs& operator=(const Vfs&) = delete;

    // Mounts the archive or folder at the path (tried under the base folder
    // first when preferBaseFolder is set, then as the bare path). A folder
    // mount lists path/subFolder; an archive mount takes only the entries
    // below subFolder. The mount point goes in front of every entry name.
    // Keys, when given, decrypt the mount's entries.
    bool Mount(const String& path, const String& subFolder, const String& mountPoint, const ZipKeys* keys,
               bool preferBaseFolder);
    // Removes the first mount of exactly this path.
    bool Unmount(const String& path);
    // The folder mount of exactly this path serves only files whose real
    // path lies inside the mounted folder: links out of it are not
    // followed. False when there is no such folder mount.
    bool ConfineFolderMount(const String& path);

    // From now on (the engine sets it when it serves a game) plain files
    // are served through the base folder, a folder mount or a relative bare
    // path only when their real path lies in the base folder's real folder
    // or in a mounted folder's: a link to elsewhere (in a mod that is not
    // active, say) is not followed out of the game. Absolute bare paths,
    // which only the program itself names, stay as they are.
    void ServeOnlyRealFolders(bool on);
    // Whether a file-system path may be served; the caller holds the table
    // lock (shared).
    bool ServesPathLocked(const String& path) const;

    // The entry from the newest mount that has it (strong count 0), or null.
    // The caller holds the table lock shared. A refused one (a folder's file
    // that is not a regular file, an archive's entry too large to inflate)
    // is skipped; why, naming the file or the archive and entry, goes to
    // *refusal for the first.
    Stream* OpenFileFromArchive(const String& path, String* refusal = nullptr);
    // Whether the path opens, without reporting a failure.
    bool Exists(const String& path);

    // Names matching the wildcard pattern: entries of the mounts, newest
    // first, then files on disk (not in mode 2; the scan of DiskScan.h);
    // each name once. Without recursive only names directly in the pattern's
    // folder. The disk-only form skips the mounts.
    Array<String> ListFiles(const String& pattern, bool recursive);
    Array<String> ListFilesOnDisk(const String& pattern, bool recursive);

    // Lists every folder mount again.
    void RefreshListings();
    // The real path of a file that a folder mount serves; otherwise the path.
    String GetRealPath(const String& path);
    // The path inside the newest folder mount whose folder begins the given
    // file-system path; otherwise the path.
    String GetVirtualPath(const String& path);

    int32_t GetMountMode() const { return mountMode; }
    void SetMountMode(int32_t mode) { mountMode = mode; }

    // The calling thread's quiet counter.
    static void BeginQuiet();
    static void EndQuiet();
    static bool IsQuiet();

    // Records a path that failed to open; true when it was not recorded
    // since the last mount.
    bool NoteFailedPath(const String& path);

    // Guards mounts, mountMode and servedOnly.
    ReadWriteMutex tableLock;
    int32_t mountMode;
    bool servedOnly = false;
    Array<VfsMount> mounts;
    Mutex failedLock; // guards failedPaths
    HashSet<String> failedPaths;

private:
    bool MountArchive(const String* candidates, ZipArchive* archive);
    bool MountFolder(const String* candidates, const String& subFolder, ZipArchive* archive);
};

// Core start-up and shutdown steps; GetVfs is null outside them.
void InitVfs();
void ShutdownVfs();
Vfs* GetVfs();

// A read-only file opened through the virtual file system. Only regular
// files open: a pipe, socket or device among the game's or a mod's files is
// refused without waiting, as is an archive entry too large to inflate;
// "Vfs: " and the reason name the file, or the archive and the entry (once
// per path between mounts). Over a plain file
// (through an 8 KB buffering layer) it keeps the file's position; over an
// archive entry or generated text it counts its own, and seeking back
// decodes the entry again from its start. Pool "VfsFile", 16 per block.
class VfsFile : public File {
    DECLARE_POOLED_CLASS(VfsFile)
public:
    VfsFile();
    ~VfsFile() override;

    // Read (1) without write (2); flag 0x80 with a "*gen:" path reads the
    // text behind the prefix.
    bool Open(const String& path, int32_t openFlags, int32_t shareFlags) override;

    bool Read(void* buffer, int32_t size, int32_t& bytesRead) override;
    bool Write(const void*, int32_t, int32_t& bytesWritten) override
    {
        bytesWritten = 0;
        return false;
    }
    bool Close() override;
    int32_t GetFlags() override;
    bool Rewind() override;
    bool SeekEnd() override;
    bool Seek(int64_t offset, int32_t whence) override;
    int64_t Tell() override;
    int64_t GetSize() override;
    bool Flush() override;
    bool Truncate() override;
    bool AtEnd() override;
    Stream* Clone() override { return nullptr; }
    void GetName(String& name) override;
    int32_t GetByte() override;
    void UngetByte(int32_t value) override;
    // The operating-system path of the plain file that was opened; empty for
    // an archive entry or generated text, which have no file of their own.
    const String& GetSourceName() const { return sourceName; }

private:
    bool OpenGenerated(const String& path);
    void Adopt(Stream* found, bool ownPositionKept);

    RefPtr<Stream> inner;
    RefPtr<Stream> raw;
    int64_t ownPosition; // -1 when the inner stream keeps the position
    String generated;    // the text a "*gen:" file reads
    String sourceName;   // the plain file's path as opened
};
