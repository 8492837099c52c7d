// ZipArchive: reads archives in the ZIP format of PKWARE's APPNOTE and serves
// their entries as streams; the virtual file system (Core/Vfs/Vfs.h) mounts
// it, and the mod loader opens mod archives with it directly. It also lists a
// plain folder into the same entry table, so that the virtual file system
// treats archives and folders alike.
//
// Reading: stored (0) and Deflate (8) entries, zip64 end records and extra
// fields, the traditional PKWARE encryption. The end-of-directory record is
// looked for in the last 65,558 bytes of the stream. Every offset, size and
// count read from the archive is checked against the stream: a damaged
// central directory fails the whole archive, a damaged entry only that
// entry, and data errors inside an entry (Deflate, CRC-32, size) fail the
// entry's stream. Writing: Create and AddEntry pack stored or deflated
// entries below 4 GiB each; Close writes the directory and the end records
// (zip64 ones once offsets need them).
//
// The entry table is read-only after opening: any number of threads may open
// entries at once, each on its own clone of the archive stream. Opening,
// listing again and closing need exclusive access (the virtual file system's
// table lock). Nothing is logged: failures are results.
#pragma once

#include "Core/Containers/Delegate.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/RefCounted.h"
#include "Core/IO/MemoryStream.h"
#include "Core/IO/Stream.h"
#include "Core/Text/String.h"

#include <cstdint>

struct ZipKeys;

// One entry, as its central file header gives it. A plain-folder entry has
// offset and sizes all ones (no value), its path relative to the folder as
// its name, and zero in every other field.
struct ZipEntry {
    uint64_t localHeaderOffset;
    uint64_t compressedSize;
    uint64_t uncompressedSize;
    String name;
    uint32_t crc32;
    uint32_t externalAttributes;
    uint16_t versionMadeBy;
    uint16_t versionNeeded;
    uint16_t flags;
    uint16_t method;
    uint16_t modificationTime; // MS-DOS packing
    uint16_t modificationDate;
    uint16_t nameLength;
    uint16_t extraLength;
    uint16_t commentLength;
    uint16_t diskNumberStart;
    uint16_t internalAttributes;
};

// The most bytes an archive entry of this name's kind may inflate to:
// 64 MiB for text (scripts, settings, definitions, shaders), 1 GiB for
// anything else.
int64_t ZipEntrySizeLimit(const String& name);

// The real path of a file, every link resolved; empty when it does not
// resolve. ResolvedFolder ends the folder's real path with "/".
String ResolvedPath(const String& path);
String ResolvedFolder(const String& folder);

class ZipArchive : public RefCounted {
public:
    enum Mode : int32_t {
        kModeClosed = -1,
        kModeRead = 0,
        kModeWrite = 2,
    };
    enum Method : uint16_t {
        kMethodStored = 0,
        kMethodDeflate = 8,
    };
    enum EntryFlags : uint16_t {
        kFlagEncrypted = 0x0001,
        kFlagDataDescriptor = 0x0008, // sizes and CRC follow the data
        kFlagUtf8 = 0x0800,
    };

    ZipArchive();
    ~ZipArchive() override;

    // Only while nothing is attached. The sub-folder is kept normalised with
    // a trailing "/": only entries below it are taken, with it cut off their
    // names. The mount point is joined in front of every entry name.
    bool SetSubFolder(const String& path);
    bool SetMountPoint(const String& path);

    // Reads the central directory of a seekable stream from its current
    // position on (every stored offset counts from there). Asked for
    // writing it fails: Create starts write mode.
    bool Open(Stream* stream, bool forWriting);
    // Lists a plain folder (recursively, with the disk scan of
    // Core/IO/DiskScan.h) into the table.
    bool OpenFolder(const String& path);
    // Lists the folder again; false for an archive.
    bool ListFolder();
    // From now on serves only files whose real path (links resolved) lies
    // inside the folder's own real path, and lists the folder again; false
    // for an archive.
    bool ConfineFolder();
    // Whether a file-system path inside a folder mount may be served: always
    // unless confined, then only when its real path stays inside.
    bool AllowsFolderPath(const String& path) const;

    // A stream over the entry's data (strong count 0; hold it in a RefPtr),
    // or null when the name is not in the table or the entry cannot be read.
    // Without keys the published initial keys decrypt; onClone reads through
    // a clone of the archive stream, so parallel readers never share a
    // position.
    // A folder entry opens only when it is a regular file. An archive
    // entry opens only when its declared size is within ZipEntrySizeLimit
    // (zip64 sizes included) and, past 16 MiB, at most 100 times its packed
    // size; while it inflates, data past the declared size fails the read.
    // Why an existing entry was refused goes to *refusal when given.
    Stream* OpenEntry(const String& name, const ZipKeys* keys, bool onClone, String* refusal = nullptr);
    Stream* OpenEntryShared(const String& name, const ZipKeys* keys, String* refusal = nullptr)
    {
        return OpenEntry(name, keys, true, refusal);
    }

    // The first entry in table order whose name matches the wildcard pattern
    // ("*" any run, "/" included; "?" one character; case counts).
    const ZipEntry* FindEntry(const char* pattern) const;
    const ZipEntry* FindRecord(const String& name) const;
    int32_t GetEntryCount() const { return entries.Count(); }
    const ZipEntry* GetEntry(int32_t index) const;
    // The name the entry is found by (mount point included).
    const String& GetEntryKey(int32_t index) const { return entries.KeyAt(index); }
    const String& GetFolder() const { return folder; }
    int32_t GetMode() const { return mode; }

    // Write mode over a writable, seekable stream, from its current position.
    bool Create(Stream* stream);
    // Packs the source's remaining bytes as an entry: stored at level 0,
    // deflated otherwise. An entry of 4 GiB or more fails (its local header
    // has no room for zip64 sizes) and leaves the archive unusable.
    bool AddEntry(const String& name, Stream* source, int32_t level);

    // Writes the end records in write mode, then forgets everything.
    bool Close();

    // Told the percentage done while entries are written.
    Delegate<void(int32_t percent)> progress;

private:
    struct EndRecord;

    bool ReadCentralDirectory();
    bool FindEndRecord(int64_t& recordPosition);
    bool ReadEndRecord(int64_t recordPosition, EndRecord& record);
    bool ReadZip64EndRecord(int64_t recordPosition, EndRecord& record);
    bool WalkDirectory(Stream* walk);
    void AddMappedEntry(ZipEntry& entry);
    Stream* OpenFolderEntry(const ZipEntry& entry, String* refusal);
    bool EntrySizeAllowed(const ZipEntry& entry, String* refusal) const;
    bool WriteEndRecords();

    HashMap<String, ZipEntry> entries;
    RefPtr<MemoryStream> directory;
    int32_t writtenCount;
    bool zip64;
    String subFolder;
    String mountPoint;
    String folder;
    String confinedRoot; // the folder's real path with "/" when confined
    RefPtr<Stream> archive;
    int64_t archiveStart;
    int64_t directoryPosition;
    int32_t mode;
};
