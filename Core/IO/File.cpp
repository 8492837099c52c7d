// The portable part of File: construction, the open shortcuts, mode texts,
// cloning and file-time conversion. The system calls are in the platform body.
#include "Core/IO/File.h"

#include "Core/IO/DirectoryIterator.h"
#include "Core/IO/FileSystem.h"

// Turns the convenience calls into flag sets for Open, which does the system work together with
// Close. While a safe save runs, its data sits under the name GetTempPath builds, so Clone opens
// that name instead of the path. RemoveSafeSaveLeftovers finds the same names by their prefix, so
// the "_#temp_" text must match in both places.
DEFINE_POOLED_CLASS(File, "File", 16)

File::File() : handle(0), stateFlags(0), tempNumber(0), openFlags(0), shareFlags(0), writeFailed(false), notRegular(false) {}

File::File(const String& openPath, int32_t flags, int32_t share) : File()
{
    Open(openPath, flags, share);
}

// Commits a pending safe save and drops the result; call Close first to learn whether it worked.
File::~File()
{
    Close();
}

bool File::Create(const String& openPath, int32_t share)
{
    return Open(openPath, kFileWrite | kFileCreate | kFileTruncate, share);
}

bool File::CreateSafe(const String& openPath, int32_t share)
{
    return Open(openPath, kFileWrite | kFileCreate | kFileTruncate | kFileSafeSave, share);
}

int32_t File::RemoveSafeSaveLeftovers(const String& path)
{
    String normalized = path.GetNormalizedPath();
    int32_t slash = normalized.FindLastChar('/');
    // "cfg/a.cfg" gives "cfg"; for "/a.cfg" the slash is at 0, and the length of 1 keeps "/".
    String folder = slash >= 0 ? String::StringFromChars(normalized.CStr(), slash > 0 ? slash : 1)
                               : String::StringFromCStr(".");
    String prefix = String::ConcatStringCStr(slash >= 0 ? normalized.Mid(slash + 1, -1) : normalized, "_#temp_");
    DirectoryIterator iterator;
    // "_#temp_" alone is 7 characters, so a prefix no longer than that means the path had no file
    // name.
    if (prefix.Length() <= 7 || !iterator.Open(folder, 0))
        return 0;
    // Names are gathered first and deleted after Close, so the folder does not change while it is
    // being read.
    Array<String> stale;
    DirectoryEntry entry;
    while (iterator.Next(entry)) {
        if (entry.isFolder || entry.isLink || !entry.name.StartsWith(prefix) || entry.name.Length() == prefix.Length())
            continue;
        bool digits = true;
        for (int32_t i = prefix.Length(); i < entry.name.Length() && digits; i++)
            digits = entry.name.At(i) >= '0' && entry.name.At(i) <= '9';
        if (digits)
            stale.Add(iterator.ComposePath(entry.name));
    }
    iterator.Close();
    int32_t removed = 0;
    for (const String& file : stale)
        removed += RemoveFile(file) ? 1 : 0;
    return removed;
}

bool ParseOpenMode(const char* mode, int32_t& flags, int32_t& share)
{
    if (!mode)
        return false;
    flags = 0;
    share = kShareAll;
    // Letters act in order: "wx" ends without truncate, while "xw" sets it again. Unknown letters
    // such as 'b' are ignored.
    for (const char* c = mode; *c; c++) {
        switch (*c) {
        case 'r': flags |= kFileRead; break;
        case 'w': flags |= kFileWrite | kFileCreate | kFileTruncate; break;
        case 'a': flags |= kFileRead | kFileWrite | kFileCreate | kFileAppend; break;
        case '+':
            flags |= kFileRead | kFileWrite;
            if (flags & kFileAppend)
                flags &= ~kFileTruncate;
            break;
        case 'x': flags &= ~kFileTruncate; break;
        default: break;
        }
    }
    return true;
}

bool File::OpenWithMode(const String& openPath, const char* mode)
{
    int32_t flags = 0;
    int32_t share = 0;
    if (!ParseOpenMode(mode, flags, share))
        return false;
    // Create alone refuses an existing file; appending must open it instead.
    if ((flags & kFileAppend) && PathExists(openPath))
        flags &= ~kFileCreate;
    return Open(openPath, flags, share);
}

bool File::Reopen(const File& other)
{
    // Copied because other may be this very object, which Open closes first.
    String otherPath = other.path;
    return Open(otherPath, other.openFlags, other.shareFlags);
}

String File::GetTempPath() const
{
    String temp = path;
    temp.Append(String::Printf("_#temp_%d", tempNumber));
    return temp;
}

Stream* File::Clone()
{
    if (!IsOpen())
        return nullptr;
    int64_t position = Tell();
    if (position < 0)
        return nullptr;
    String target = (openFlags & kFileSafeSave) ? GetTempPath() : path;
    File* clone = new File();
    // This reference lets Release delete the clone when opening or seeking fails.
    clone->AddRef();
    if (!clone->Open(target, openFlags & (kFileRead | kFileWrite | kFileAppend), shareFlags)
        || !clone->Seek(position, kSeekSet)) {
        clone->Release();
        return nullptr;
    }
    clone->path = path;
    // The caller takes the first strong reference.
    clone->DecRef();
    return clone;
}

int64_t FileTimeToUnixTime(uint64_t ticks)
{
    // 1970-01-01 in 100-nanosecond ticks since 1601-01-01.
    constexpr uint64_t kUnixEpochTicks = 0x19db1ded53e8000ull;
    if (ticks < kUnixEpochTicks)
        return 0;
    // Whole seconds only: 25000000 ticks past the epoch give 2. The check above keeps the result
    // from going negative.
    return int64_t(ticks / 10000000ull) - 11644473600ll;
}
