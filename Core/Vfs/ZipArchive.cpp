// ZipArchive: the central directory reader, entry opening, plain-folder
// listings and the small writer.
#include "Core/Base/ByteOrder.h"
#include "Core/Vfs/ZipArchive.h"

#include "Core/Compress/Checksum.h"
#include "Core/Compress/CompressedStream.h"
#include "Core/Compress/Inflate.h"
#include "Core/IO/BufferedStream.h"
#include "Core/IO/DiskScan.h"
#include "Core/IO/File.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Serves named entries from one map, filled either from a ZIP archive's central directory or from
// the files of a plain folder. OpenEntry looks a name up and then opens the disk file, or seeks to
// the entry's local header and puts an InflateStream over the archive. The sub-folder and mount
// point act while the map is filled, so they must be set before Open or OpenFolder. Writing goes
// through Create, then AddEntry per file, then Close: central headers gather in memory meanwhile,
// and Close puts them and the end records behind the data.
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kEndRecordSignature = 0x06054b50;
constexpr uint32_t kZip64EndRecordSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint16_t kZip64ExtraId = 1;
constexpr uint32_t kNoValue32 = 0xFFFFFFFF;
constexpr int32_t kEndRecordSize = 22;
constexpr int32_t kMaxCommentLength = 65535;
constexpr int32_t kEncryptionHeaderSize = 12;
constexpr int32_t kDirectoryBufferSize = 8192;

// The fields of a local file header that opening an entry needs.
struct LocalHeader {
    uint16_t flags;
    uint16_t method;
    uint32_t crc32;
    // 64 bits wide although the header holds 32, since a zip64 record may replace both sizes.
    uint64_t compressedSize;
    uint64_t uncompressedSize;
};

// Walks an extra field. A zip64 record (id 1) gives, in order and each only
// when the header's 32-bit value is all ones, the uncompressed size, the
// compressed size and (central headers only: offset not null) the local
// header offset; a record too short for what it should hold leaves the rest
// unchanged. False when the records do not end exactly at the field's end.
bool WalkExtraField(const uint8_t* extra, int32_t length, uint64_t& uncompressed, uint64_t& compressed,
                    uint64_t* offset)
{
    // Settled before anything is replaced, because the header's values decide which numbers the
    // record holds. With sizes 100 and 80 and an offset of all ones, the record's first 8 bytes
    // are the offset.
    bool wantUncompressed = uncompressed == kNoValue32;
    bool wantCompressed = compressed == kNoValue32;
    bool wantOffset = offset && *offset == kNoValue32;
    int32_t at = 0;
    while (at < length) {
        // A record starts with 2 bytes of id and 2 of size, so fewer than 4 remaining bytes cannot
        // be one.
        if (length - at < 4)
            return false;
        uint16_t id = LoadU16(extra + at);
        int32_t size = LoadU16(extra + at + 2);
        at += 4;
        // A size that runs past the field would make the code below read behind the buffer.
        if (size > length - at)
            return false;
        if (id == kZip64ExtraId) {
            const uint8_t* field = extra + at;
            int32_t left = size;
            if (wantUncompressed && left >= 8) {
                uncompressed = LoadU64(field);
                field += 8;
                left -= 8;
            }
            if (wantCompressed && left >= 8) {
                compressed = LoadU64(field);
                field += 8;
                left -= 8;
            }
            if (wantOffset && left >= 8)
                *offset = LoadU64(field);
        }
        // Moves by the declared size, which also steps over records with other ids and unread
        // bytes of a zip64 one.
        at += size;
    }
    return true;
}

// Reads `length` bytes of extra field behind a header and walks it.
bool ReadExtraField(Stream* stream, int32_t length, uint64_t& uncompressed, uint64_t& compressed, uint64_t* offset)
{
    StackArray<uint8_t, 256> extra;
    extra.Resize(length);
    // An empty field needs no read, and walking it succeeds at once.
    if (length > 0 && !stream->ReadExact(extra.Data(), length))
        return false;
    return WalkExtraField(extra.Data(), length, uncompressed, compressed, offset);
}

bool SkipBytes(Stream* stream, int32_t count)
{
    uint8_t buffer[256];
    while (count > 0) {
        // Reads the bytes and drops them, so a stream that ends too early is noticed here. A count
        // of 600 goes in steps of 256, 256 and 88.
        int32_t step = count < int32_t(sizeof buffer) ? count : int32_t(sizeof buffer);
        if (!stream->ReadExact(buffer, step))
            return false;
        count -= step;
    }
    return true;
}

// After the signature; the data begins where this leaves the stream.
bool ReadLocalHeader(Stream* stream, LocalHeader& header)
{
    // A local header has 30 fixed bytes and the caller has read the 4 of the signature, so each
    // offset below is 4 less than in the ZIP format's own table: the flags, at 6 there, are at 2
    // here.
    uint8_t fixed[26];
    if (!stream->ReadExact(fixed, sizeof fixed))
        return false;
    header.flags = LoadU16(fixed + 2);
    header.method = LoadU16(fixed + 4);
    header.crc32 = LoadU32(fixed + 10);
    header.compressedSize = LoadU32(fixed + 14);
    header.uncompressedSize = LoadU32(fixed + 18);
    int32_t nameLength = LoadU16(fixed + 22);
    int32_t extraLength = LoadU16(fixed + 24);
    // The name is skipped because entries are known by their central directory name. It must go
    // first, as the extra field lies behind it.
    return SkipBytes(stream, nameLength) &&
           ReadExtraField(stream, extraLength, header.uncompressedSize, header.compressedSize, nullptr);
}

// After the signature: the fixed part, the name, the extra field and the
// comment (skipped).
bool ReadCentralHeader(Stream* stream, ZipEntry& entry)
{
    // The 46 fixed bytes of a central header less the 4 of the signature, which WalkDirectory has
    // read.
    uint8_t fixed[42];
    if (!stream->ReadExact(fixed, sizeof fixed))
        return false;
    entry.versionMadeBy = LoadU16(fixed + 0);
    entry.versionNeeded = LoadU16(fixed + 2);
    entry.flags = LoadU16(fixed + 4);
    entry.method = LoadU16(fixed + 6);
    entry.modificationTime = LoadU16(fixed + 8);
    entry.modificationDate = LoadU16(fixed + 10);
    entry.crc32 = LoadU32(fixed + 12);
    entry.compressedSize = LoadU32(fixed + 16);
    entry.uncompressedSize = LoadU32(fixed + 20);
    entry.nameLength = LoadU16(fixed + 24);
    entry.extraLength = LoadU16(fixed + 26);
    entry.commentLength = LoadU16(fixed + 28);
    entry.diskNumberStart = LoadU16(fixed + 30);
    entry.internalAttributes = LoadU16(fixed + 32);
    entry.externalAttributes = LoadU32(fixed + 34);
    entry.localHeaderOffset = LoadU32(fixed + 38);
    StackArray<char, 256> name;
    name.Resize(entry.nameLength);
    if (entry.nameLength > 0 && !stream->ReadExact(name.Data(), entry.nameLength))
        return false;
    // The length is passed along because names in the archive have no closing zero.
    entry.name = String::StringFromChars(name.Data(), entry.nameLength);
    // Extra field and comment follow the name in this order. Skipping the comment, though nothing
    // uses it, leaves the stream on the next signature, where WalkDirectory goes on.
    return ReadExtraField(stream, entry.extraLength, entry.uncompressedSize, entry.compressedSize,
                          &entry.localHeaderOffset) &&
           SkipBytes(stream, entry.commentLength);
}

bool PutBytes(Stream* stream, const void* bytes, int32_t count)
{
    int32_t written = 0;
    // A short write counts as a failure, so a chain of Put calls stops at the first incomplete
    // field.
    return stream->Write(bytes, count, written) && written == count;
}

bool Put16(Stream* stream, uint32_t value)
{
    // Low byte first whatever the machine's own order, as ZIP demands. Bits above the 16th are
    // dropped, so callers must pass a value that fits.
    uint8_t b[2] = {uint8_t(value), uint8_t(value >> 8)};
    return PutBytes(stream, b, 2);
}

bool Put32(Stream* stream, uint32_t value)
{
    uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return PutBytes(stream, b, 4);
}

bool Put64(Stream* stream, uint64_t value) { return Put32(stream, uint32_t(value)) && Put32(stream, uint32_t(value >> 32)); }

} // namespace

// The directory's place and size as the end records give them.
struct ZipArchive::EndRecord {
    uint64_t directorySize;
    uint64_t directoryOffset;
};

ZipArchive::ZipArchive()
    : directory(new MemoryStream()), writtenCount(0), zip64(false), archiveStart(-1), directoryPosition(-1),
      mode(kModeClosed)
{
}

// An archive still being written gets its directory and end records here, but their result is
// lost; a caller that needs it calls Close.
ZipArchive::~ZipArchive() { Close(); }

bool ZipArchive::SetSubFolder(const String& path)
{
    // Entries already read were mapped without the new value, so a change is refused while a
    // source is open.
    if (archive || !folder.IsEmpty())
        return false;
    subFolder = path.GetNormalizedPath();
    // With the slash, "data" does not match "data2/a.txt", and cutting the prefix off a name
    // removes the separator too.
    if (!subFolder.IsEmpty() && !subFolder.EndsWithChar('/'))
        subFolder.AppendChar('/');
    return true;
}

bool ZipArchive::SetMountPoint(const String& path)
{
    if (archive || !folder.IsEmpty())
        return false;
    mountPoint = path;
    return true;
}

bool ZipArchive::Open(Stream* stream, bool forWriting)
{
    if (!Close())
        return false;
    // Writing starts with Create. Reading needs a seekable stream because the directory stands at
    // the end.
    if (forWriting || !stream || !(stream->GetFlags() & kStreamSeekable))
        return false;
    archive = stream;
    mode = kModeRead;
    // The archive may begin in the middle of a stream. Its offsets count from here: with a start
    // of 100, a stored offset of 50 means position 150.
    archiveStart = stream->Tell();
    if (archiveStart < 0 || !ReadCentralDirectory()) {
        // The mode is already kModeRead, so this Close writes nothing; it lets go of the stream
        // and the entries read so far.
        Close();
        return false;
    }
    return true;
}

bool ZipArchive::ReadCentralDirectory()
{
    entries.Clear();
    int64_t recordPosition = -1;
    EndRecord record;
    if (!FindEndRecord(recordPosition) || !ReadEndRecord(recordPosition, record))
        return false;
    if (record.directoryOffset == kNoValue32 && !ReadZip64EndRecord(recordPosition, record))
        return false;
    // Keeps the sum on the next line within a signed 64-bit position.
    if (record.directoryOffset > uint64_t(INT64_MAX - archiveStart))
        return false;
    directoryPosition = archiveStart + int64_t(record.directoryOffset);
    if (!archive->Seek(directoryPosition, kSeekSet))
        return false;
    // The walk makes many small reads; the buffer turns them into blocks of 8 KB.
    RefPtr<BufferedStream> walk = new BufferedStream(archive.Get(), kDirectoryBufferSize);
    bool ok = WalkDirectory(walk.Get());
    walk->Close();
    return ok;
}

// The end record lies within the last 22 + 65,535 bytes (its comment is at
// most that long): that tail is read once and searched from the back.
bool ZipArchive::FindEndRecord(int64_t& recordPosition)
{
    int64_t size = archive->GetSize();
    if (size < kEndRecordSize)
        return false;
    int64_t window = kEndRecordSize + kMaxCommentLength + 1;
    // The window is 22 + 65,535 + 1 = 65,558 bytes. A file of 1,000 bytes is read whole, one of
    // 1,000,000 from position 934,442 on.
    int32_t tailSize = int32_t(size < window ? size : window);
    int64_t tailStart = size - tailSize;
    Array<uint8_t> tail;
    tail.Resize(tailSize);
    if (!archive->Seek(tailStart, kSeekSet) || !archive->ReadExact(tail.Data(), tailSize))
        return false;
    // Starts at the last place where a whole record still fits, so the signature nearest the end
    // is taken.
    for (int32_t at = tailSize - kEndRecordSize; at >= 0; at--) {
        if (LoadU32(tail.Data() + at) == kEndRecordSignature) {
            recordPosition = tailStart + at;
            return true;
        }
    }
    return false;
}

bool ZipArchive::ReadEndRecord(int64_t recordPosition, EndRecord& record)
{
    uint8_t fixed[kEndRecordSize];
    if (!archive->Seek(recordPosition, kSeekSet) || !archive->ReadExact(fixed, kEndRecordSize))
        return false;
    // Disk numbers and entry counts are not used: the directory is walked
    // until it ends. The comment must be there.
    record.directorySize = LoadU32(fixed + 12);
    record.directoryOffset = LoadU32(fixed + 16);
    int32_t commentLength = LoadU16(fixed + 20);
    // The declared comment must fit in the file: a record at 978 of 1,000 bytes passes with a
    // comment length of 0 (978 + 22 = 1,000) and fails with 5. Bytes behind the comment are
    // accepted.
    return recordPosition + kEndRecordSize + commentLength <= archive->GetSize();
}

// Consulted only when the end record's directory offset is all ones: the
// zip64 locator right before the end record, then the zip64 end record.
bool ZipArchive::ReadZip64EndRecord(int64_t recordPosition, EndRecord& record)
{
    uint8_t locator[20];
    // The locator is 20 bytes long and ends where the end record begins.
    if (recordPosition < 20 || !archive->Seek(recordPosition - 20, kSeekSet) ||
        !archive->ReadExact(locator, sizeof locator))
        return false;
    // Without a locator the all-ones offset is left in the record and taken at face value, so this
    // is no failure yet.
    if (LoadU32(locator) != kZip64LocatorSignature)
        return true;
    uint64_t offset = LoadU64(locator + 8);
    // The same bound as in ReadCentralDirectory, for the sum in the seek below.
    if (offset > uint64_t(INT64_MAX - archiveStart))
        return false;
    uint8_t fixed[56];
    if (!archive->Seek(archiveStart + int64_t(offset), kSeekSet) || !archive->ReadExact(fixed, sizeof fixed) ||
        LoadU32(fixed) != kZip64EndRecordSignature)
        return false;
    record.directorySize = LoadU64(fixed + 40);
    record.directoryOffset = LoadU64(fixed + 48);
    return true;
}

bool ZipArchive::WalkDirectory(Stream* walk)
{
    // Each branch that goes on must leave the stream exactly on the next signature, since the loop
    // has no other way to find its place.
    for (;;) {
        uint32_t signature = 0;
        if (!walk->ReadU32(signature))
            return false;
        // In a zip64 archive its end record stands ahead of the plain one, so whichever comes
        // first ends the directory.
        if (signature == kEndRecordSignature || signature == kZip64EndRecordSignature)
            return true;
        if (signature == kCentralHeaderSignature) {
            ZipEntry entry{};
            if (!ReadCentralHeader(walk, entry))
                return false;
            AddMappedEntry(entry);
        } else if (signature == kLocalHeaderSignature) {
            // A directory offset that points at local headers still reaches
            // the directory behind them.
            LocalHeader header;
            // The size is checked before the cast, as one past the signed range would turn into a
            // seek backwards.
            if (!ReadLocalHeader(walk, header) || header.compressedSize > uint64_t(INT64_MAX) ||
                !walk->Seek(int64_t(header.compressedSize), kSeekCurrent))
                return false;
        } else {
            // An unknown signature means the place in the directory is lost, and the whole archive
            // is refused.
            return false;
        }
    }
}

// Enters the entry under its name, cut below the sub-folder and put under
// the mount point when those are set; a later entry of the same name wins.
void ZipArchive::AddMappedEntry(ZipEntry& entry)
{
    // With neither set, the name goes in as the archive spells it, not normalized. With sub-folder
    // "data/" and mount point "base", "data/maps/a.map" becomes "maps/a.map" and then
    // "base/maps/a.map".
    if (!subFolder.IsEmpty() || !mountPoint.IsEmpty()) {
        String name = entry.name.GetNormalizedPath();
        if (!subFolder.IsEmpty()) {
            if (!name.StartsWith(subFolder))
                return;
            name = name.Mid(subFolder.Length(), -1);
            // What remains must not climb back out of the sub-folder or, once joined, out of the
            // mount point.
            if (name.StartsWithCStr(".."))
                return;
        }
        if (!mountPoint.IsEmpty()) {
            String key = mountPoint.GetNormalizedPath();
            key.AppendPath(name);
            name = key;
        }
        entry.name = name;
    }
    int32_t index = entries.FindOrAdd(entry.name);
    entries.ValueAt(index) = entry;
}

// Picks the largest size an entry may inflate to by its extension: 64 MiB for the text kinds
// listed, 1 GiB for the rest, names without an extension included.
int64_t ZipEntrySizeLimit(const String& name)
{
    static const char* const kTextKinds[] = {"script", "cfg", "ini", "txt", "mat", "sdef", "pdef", "def",
                                             "vert", "frag", "glsl", "xml", "json"};
    String extension = name.GetExtension();
    // Lowered first, so "README.TXT" falls under the text limit as well.
    extension.ToLower();
    for (const char* kind : kTextKinds)
        if (extension == kind)
            return int64_t(64) << 20;
    return int64_t(1) << 30;
}

// Deflate cannot reach much past 1,000:1, and real data of some size stays
// far below 100:1; an entry that claims more is a bomb or a lie.
static constexpr uint64_t kRatioCheckedFrom = uint64_t(16) << 20;
static constexpr uint64_t kMaxInflateRatio = 100;

// Whether the entry's declared sizes may be inflated; else why not.
bool ZipArchive::EntrySizeAllowed(const ZipEntry& entry, String* refusal) const
{
    uint64_t limit = uint64_t(ZipEntrySizeLimit(entry.name));
    uint64_t size = entry.uncompressedSize;
    const char* reason = nullptr;
    // The ratio counts for packed entries above 16 MiB. One that claims 20,971,520 bytes gives
    // 209,715 after division, so a packed size of 200,000 is refused and 209,715 passes. Dividing
    // the size avoids the overflow that multiplying a huge packed size by 100 could bring.
    if (size > limit)
        reason = "over the limit for its kind";
    else if (entry.method != kMethodStored && size > kRatioCheckedFrom && size / kMaxInflateRatio > entry.compressedSize)
        reason = "over 100 times its packed size";
    if (!reason)
        return true;
    if (refusal)
        *refusal = String::Printf("entry %s refused: it inflates to %llu bytes, %s", entry.name.CStr(),
                                  (unsigned long long)size, reason);
    return false;
}

bool ZipArchive::OpenFolder(const String& path)
{
    // What was open before is closed even when the new path turns out to be empty.
    if (!Close() || path.IsEmpty())
        return false;
    folder = path.GetNormalizedPath();
    mode = kModeRead;
    return ListFolder();
}

String ResolvedPath(const String& path)
{
    char resolved[PATH_MAX];
    // Follows links and removes "." and ".." parts. It fails when a part of the path does not
    // exist, and callers treat the empty result as not allowed.
    if (!realpath(path.CStr(), resolved))
        return String();
    return String::StringFromCStr(resolved);
}

String ResolvedFolder(const String& folder)
{
    String root = ResolvedPath(folder);
    // The slash makes a prefix test stop at a folder boundary: "/mods/hd/" does not match
    // "/mods/hd2/a.mat". The root folder "/" has it already.
    if (!root.IsEmpty() && !root.EndsWithChar('/'))
        root.AppendChar('/');
    return root;
}

// Whether a file of a confined folder may be served: links inside the folder
// are followed only while they stay inside it.
static bool InsideRoot(const String& root, const String& path)
{
    // An empty root means the folder is not confined, so there is nothing to check.
    if (root.IsEmpty())
        return true;
    String real = ResolvedPath(path);
    return !real.IsEmpty() && real.StartsWith(root);
}

bool ZipArchive::ConfineFolder()
{
    if (folder.IsEmpty())
        return false;
    // The mounted folder may be a link itself; its target then becomes the boundary.
    String root = ResolvedFolder(folder);
    if (root.IsEmpty())
        return false;
    // Set before the listing, which reads it to leave out files that lead outside. A folder that
    // cannot be resolved has returned above with the earlier boundary unchanged.
    confinedRoot = root;
    return ListFolder();
}

bool ZipArchive::AllowsFolderPath(const String& path) const { return InsideRoot(confinedRoot, path); }

bool ZipArchive::ListFolder()
{
    if (folder.IsEmpty())
        return false;
    // Pointers from FindRecord, FindEntry or GetEntry point into this map and do not outlive this
    // line, so callers must keep readers out while a folder is listed again.
    entries.Clear();
    // The sub-folder is not applied here: Vfs::MountFolder has already made it part of the folder
    // path.
    String pattern = String::ConcatStringCStr(folder, "/*");
    Array<String> files = ScanDiskFiles(pattern, true);
    for (String& file : files) {
        if (!InsideRoot(confinedRoot, file))
            continue;
        String relative = file.GetNormalizedPath();
        relative.MakeRelativePath(folder);
        ZipEntry entry{};
        // All ones stands for "not known": opening a folder entry uses its name and none of these
        // three numbers.
        entry.localHeaderOffset = ~uint64_t(0);
        entry.compressedSize = ~uint64_t(0);
        entry.uncompressedSize = ~uint64_t(0);
        // The entry keeps the path below the folder while the map key also carries the mount
        // point. With mount point "extra", the file "a.mat" has the name "a.mat" and the key
        // "extra/a.mat"; OpenFolderEntry builds the disk path from the name.
        entry.name = relative;
        String key;
        if (!mountPoint.IsEmpty()) {
            key = mountPoint;
            key.AppendPath(relative);
        } else {
            key = relative;
        }
        int32_t index = entries.FindOrAdd(key);
        entries.ValueAt(index) = entry;
    }
    return true;
}

Stream* ZipArchive::OpenFolderEntry(const ZipEntry& entry, String* refusal)
{
    String path = folder;
    path.AppendPath(entry.name);
    // A link may have been changed to point outside since the listing.
    if (!InsideRoot(confinedRoot, path))
        return nullptr;
    File* file = new File();
    // Holds the file while it is being opened, so that Release below frees it on failure.
    file->AddRef();
    if (!file->Open(path, kFileRead | kFileRegularOnly, kShareAll)) {
        if (file->notRegular && refusal)
            *refusal = String::Printf("not a regular file, not read: %s", path.CStr());
        file->Release();
        return nullptr;
    }
    // The caller takes the first strong reference.
    file->DecRef();
    return file;
}

Stream* ZipArchive::OpenEntry(const String& name, const ZipKeys* keys, bool onClone, String* refusal)
{
    const ZipEntry* found = FindRecord(name);
    if (!found)
        return nullptr;
    // A folder's files are opened as they are; the size limits, keys and cloning below concern
    // archives.
    if (!folder.IsEmpty())
        return OpenFolderEntry(*found, refusal);
    if (!archive)
        return nullptr;
    const ZipEntry entry = *found;
    // Judged by the directory's sizes before anything of the entry is read.
    if (!EntrySizeAllowed(entry, refusal))
        return nullptr;
    // Decrypting changes the keys as it goes, so each opening works on its own set and the mount's
    // keys stay at their starting state.
    ZipKeys cipher;
    if (keys)
        cipher.Set(keys->keys);

    // A clone has its own position. Without one the seek below moves the archive's own stream,
    // which other entries may be reading from.
    RefPtr<Stream> source = onClone ? archive->Clone() : archive.Get();
    if (!source)
        return nullptr;
    // The 4 leaves room for the signature read at that position.
    if (entry.localHeaderOffset > uint64_t(INT64_MAX - archiveStart - 4))
        return nullptr;
    LocalHeader header;
    uint32_t signature = 0;
    // The local header has to be read even though the directory was: its name and extra field may
    // have other lengths, and the data begins right behind them.
    if (!source->Seek(archiveStart + int64_t(entry.localHeaderOffset), kSeekSet) || !source->ReadU32(signature) ||
        !ReadLocalHeader(source.Get(), header))
        return nullptr;
    if (header.method != kMethodStored && header.method != kMethodDeflate)
        return nullptr;
    // The header's signature is not checked: the offset came from the
    // directory, and the fields read must make sense on their own.
    (void)signature;

    bool encrypted = (header.flags & kFlagEncrypted) != 0;
    if (encrypted) {
        uint8_t check[kEncryptionHeaderSize];
        if (!source->ReadExact(check, kEncryptionHeaderSize))
            return nullptr;
        ZipDecrypt(&cipher, check, kEncryptionHeaderSize);
        // The last of the 12 decrypted bytes must repeat a known one: the top byte of the CRC
        // (0x89 for 0x89ABCDEF), or that of the modification time when a data descriptor follows,
        // as the CRC was not known yet when the header was written. A mismatch means the keys do
        // not fit.
        uint8_t expected = (header.flags & kFlagDataDescriptor) ? uint8_t(entry.modificationTime >> 8)
                                                                 : uint8_t(entry.crc32 >> 24);
        if (check[kEncryptionHeaderSize - 1] != expected)
            return nullptr;
    }

    bool stored = header.method == kMethodStored;
    InflateStream* stream = new InflateStream(stored ? Inflate::kFormatStored : Inflate::kFormatRawCrc32);
    stream->AddRef();
    Inflate& inflate = stream->GetInflate();
    // CRC and sizes come from the directory, because the local header may hold zeros when a data
    // descriptor carries them.
    inflate.expectedCrc = entry.crc32;
    if (stored || entry.uncompressedSize <= kNoValue32)
        inflate.knownSize = int64_t(entry.uncompressedSize > uint64_t(INT64_MAX) ? INT64_MAX : entry.uncompressedSize);
    // EntrySizeAllowed has held the size to 1 GiB at most, so the cast loses nothing.
    stream->SetOutputLimit(int64_t(entry.uncompressedSize));
    // The cipher has already run over the 12 check bytes, so its keys are in the state the first
    // data byte needs.
    if (!stream->SetSource(source.Get(), encrypted ? cipher.keys : nullptr, onClone)) {
        stream->Release();
        return nullptr;
    }
    // As for a folder file, the count goes back to 0 and the caller takes the first strong
    // reference.
    stream->DecRef();
    return stream;
}

const ZipEntry* ZipArchive::FindEntry(const char* pattern) const
{
    // Returns the first match in the map's own order. The pointer is good until the entries
    // change.
    for (int32_t i = 0; i < entries.Count(); i++)
        if (entries.KeyAt(i).MatchesWildcard(pattern))
            return &entries.ValueAt(i);
    return nullptr;
}

const ZipEntry* ZipArchive::FindRecord(const String& name) const { return entries.FindValue(name); }

const ZipEntry* ZipArchive::GetEntry(int32_t index) const
{
    // An index outside the list gives null, a negative one included.
    return index >= 0 && index < entries.Count() ? &entries.ValueAt(index) : nullptr;
}

bool ZipArchive::Close()
{
    // The sub-folder and mount point are not cleared here, so they still apply when the same
    // object is opened again.
    confinedRoot.Clear();
    if (!archive) {
        folder.Clear();
        entries.Clear();
        mode = kModeClosed;
        return true;
    }
    folder.Clear();
    bool ok = true;
    // Must come before the stream and the gathered headers are dropped below. If it fails the
    // archive is closed all the same, and the result tells the caller.
    if (mode == kModeWrite)
        ok = WriteEndRecords();
    entries = HashMap<String, ZipEntry>();
    directory->Clear();
    archive = nullptr;
    archiveStart = -1;
    directoryPosition = -1;
    mode = kModeClosed;
    writtenCount = 0;
    zip64 = false;
    return ok;
}

// ---------------------------------------------------------------------------
// Writing

bool ZipArchive::Create(Stream* stream)
{
    if (!Close() || !stream)
        return false;
    int32_t flags = stream->GetFlags();
    // Seeking is needed because AddEntry goes back to complete each local header.
    if (!(flags & kStreamWritable) || !(flags & kStreamSeekable))
        return false;
    archive = stream;
    // Offsets are counted from here, so an archive can be written behind other content in the
    // stream.
    archiveStart = stream->Tell();
    if (archiveStart < 0) {
        archive = nullptr;
        return false;
    }
    mode = kModeWrite;
    return true;
}

bool ZipArchive::AddEntry(const String& name, Stream* source, int32_t entryLevel)
{
    // The name's length goes into a 16-bit field, hence 65,535 as the longest.
    if (mode != kModeWrite || !source || name.IsEmpty() || name.Length() > 65535)
        return false;
    Stream* out = archive.Get();
    int64_t headerPosition = out->Tell();
    if (headerPosition < archiveStart)
        return false;
    uint64_t offset = uint64_t(headerPosition - archiveStart);
    uint16_t method = entryLevel <= 0 ? kMethodStored : kMethodDeflate;
    // The local header goes out with the CRC and sizes left 0 and is
    // completed once the data is written.
    bool ok = Put32(out, kLocalHeaderSignature) && Put16(out, 20) && Put16(out, kFlagUtf8) && Put16(out, method) &&
              Put16(out, 0) && Put16(out, 0x21) && Put32(out, 0) && Put32(out, 0) && Put32(out, 0) &&
              Put16(out, uint32_t(name.Length())) && Put16(out, 0) && PutBytes(out, name.CStr(), name.Length());
    int64_t dataStart = out->Tell();
    uint64_t size = 0;
    uint32_t crc = 0;
    if (ok) {
        RefPtr<Stream> packer = method == kMethodStored ? nullptr : new DeflateStream(out, 0, entryLevel);
        Stream* target = packer ? packer.Get() : out;
        uint8_t buffer[Stream::kCopyChunk];
        for (;;) {
            int32_t got = 0;
            if (!source->Read(buffer, sizeof buffer, got)) {
                ok = false;
                break;
            }
            // A successful read of no bytes marks the end of the source.
            if (got == 0)
                break;
            // CRC and size describe the unpacked data, so both are taken before the bytes reach
            // the packer.
            crc = Crc32Update(buffer, size_t(got), crc);
            size += uint64_t(got);
            if (!PutBytes(target, buffer, got)) {
                ok = false;
                break;
            }
        }
        // Closing the packer writes out what it still holds, so it must happen before the end of
        // the data is measured below.
        ok = ok && (!packer || packer->Close());
    }
    int64_t dataEnd = out->Tell();
    uint64_t packed = uint64_t(dataEnd - dataStart);
    // Both sizes must stay below 0xFFFFFFFF, the value that would announce a zip64 record; larger
    // entries are refused.
    ok = ok && dataEnd >= dataStart && size < kNoValue32 && packed < kNoValue32;
    // CRC, packed size and size lie at 14, 18 and 22 in the local header, so three writes in a row
    // fill them. The last seek returns to the end of the data, where the next entry or the
    // directory begins.
    ok = ok && out->Seek(headerPosition + 14, kSeekSet) && Put32(out, crc) && Put32(out, uint32_t(packed)) &&
         Put32(out, uint32_t(size)) && out->Seek(dataEnd, kSeekSet);
    // Leaving here keeps a failed entry out of the directory and out of the count.
    if (!ok)
        return false;

    // The central header; an offset past 32 bits goes into a zip64 field.
    bool bigOffset = offset >= kNoValue32;
    // One far offset is enough: the flag stays set until Close, and WriteEndRecords then adds the
    // zip64 end records.
    zip64 = zip64 || bigOffset;
    Stream* d = directory.Get();
    ok = Put32(d, kCentralHeaderSignature) && Put16(d, bigOffset ? 45 : 20) && Put16(d, bigOffset ? 45 : 20) &&
         Put16(d, kFlagUtf8) && Put16(d, method) && Put16(d, 0) && Put16(d, 0x21) && Put32(d, crc) &&
         Put32(d, uint32_t(packed)) && Put32(d, uint32_t(size)) && Put16(d, uint32_t(name.Length())) &&
         Put16(d, bigOffset ? 12 : 0) && Put16(d, 0) && Put16(d, 0) && Put16(d, 0) && Put32(d, 0) &&
         Put32(d, bigOffset ? kNoValue32 : uint32_t(offset)) && PutBytes(d, name.CStr(), name.Length());
    // The 12 bytes announced above are 2 of id, 2 of length and 8 of offset. The sizes are left
    // out because the header gives them in full, which is the layout WalkExtraField expects.
    if (ok && bigOffset)
        ok = Put16(d, kZip64ExtraId) && Put16(d, 8) && Put64(d, offset);
    if (ok)
        writtenCount++;
    return ok;
}

// The directory goes where the stream stands; zip64 end records come first
// when an offset or the count needs them.
bool ZipArchive::WriteEndRecords()
{
    Stream* out = archive.Get();
    int64_t here = out->Tell();
    if (here < archiveStart)
        return false;
    uint64_t offset = uint64_t(here - archiveStart);
    // Taken before the end records are appended to the same buffer, so that it covers the central
    // headers alone.
    uint64_t size = uint64_t(directory->DataSize());
    uint64_t count = uint64_t(writtenCount);
    Stream* d = directory.Get();
    bool ok = true;
    // The zip64 record's own size field says 44, the 56 bytes less the 12 up to and including that
    // field. The locator gives offset + size as its place, since it follows the directory
    // directly.
    if (zip64 || offset >= 0x7FFFFFFF) {
        ok = Put32(d, kZip64EndRecordSignature) && Put64(d, 44) && Put16(d, 45) && Put16(d, 45) && Put32(d, 0) &&
             Put32(d, 0) && Put64(d, count) && Put64(d, count) && Put64(d, size) && Put64(d, offset) &&
             Put32(d, kZip64LocatorSignature) && Put32(d, 0) && Put64(d, offset + size) && Put32(d, 1);
    }
    // The field has 16 bits, so 70,000 entries are written as 65,535.
    uint32_t shortCount = count > 0xFFFF ? 0xFFFF : uint32_t(count);
    ok = ok && Put32(d, kEndRecordSignature) && Put16(d, 0) && Put16(d, 0) && Put16(d, shortCount) &&
         Put16(d, shortCount) && Put32(d, uint32_t(size)) &&
         Put32(d, offset >= kNoValue32 ? kNoValue32 : uint32_t(offset)) && Put16(d, 0);
    // The buffer stands at its end after the writes and must be rewound, or there would be nothing
    // to copy.
    ok = ok && directory->Rewind() && out->CopyFrom(directory.Get(), -1) && out->Flush();
    progress(100);
    return ok;
}
