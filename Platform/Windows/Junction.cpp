// Reads the reparse data of a junction or symbolic link (FSCTL_GET_REPARSE_POINT)
// and takes the substitute name from it. Layout of the data, little-endian:
//   u32 tag, u16 data length, u16 reserved,
//   u16 substitute name offset, u16 substitute name length,
//   u16 print name offset, u16 print name length,
//   [u32 flags, symbolic links only], then the path buffer of UTF-16 names;
// offsets and lengths are in bytes, relative to the path buffer.
#include "Platform/Windows/Junction.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "Platform/Windows/Win32StandIn.h"
#endif

#include <cstdint>

static constexpr uint32_t kHeaderSize = 8;
static constexpr uint32_t kMountPointPathBuffer = 16;
static constexpr uint32_t kSymlinkPathBuffer = 20;

static uint16_t ReadU16(const uint8_t* bytes) { return uint16_t(bytes[0] | (bytes[1] << 8)); }
static uint32_t ReadU32(const uint8_t* bytes) { return uint32_t(ReadU16(bytes)) | (uint32_t(ReadU16(bytes + 2)) << 16); }

// The substitute name of the reparse data, or false when the tag is not a
// junction or link or the name does not lie inside the returned bytes.
static bool ParseSubstituteName(const uint8_t* data, uint32_t size, String& name)
{
    if (size < kMountPointPathBuffer)
        return false;
    uint32_t tag = ReadU32(data);
    uint32_t pathBuffer = 0;
    if (tag == IO_REPARSE_TAG_SYMLINK)
        pathBuffer = kSymlinkPathBuffer;
    else if (tag == IO_REPARSE_TAG_MOUNT_POINT)
        pathBuffer = kMountPointPathBuffer;
    else
        return false;
    if (size < pathBuffer)
        return false;
    uint32_t offset = ReadU16(data + kHeaderSize);
    uint32_t length = ReadU16(data + kHeaderSize + 2);
    if (length == 0 || length % 2 != 0 || offset + length > size - pathBuffer)
        return false;
    const uint8_t* units = data + pathBuffer + offset;
    Array<char16_t> wide;
    wide.Resize(int32_t(length / 2));
    for (int32_t i = 0; i < wide.Count(); i++)
        wide[i] = char16_t(ReadU16(units + 2 * i));
    name.AssignWideRange(wide.Data(), wide.Data() + wide.Count());
    if (name.StartsWithCStr("\\??\\"))
        name.Erase(0, 4);
    return !name.IsEmpty();
}

bool ResolveJunction(String& path)
{
    Array<char16_t> units;
    const char16_t* widePath = path.ToWide(units);
    // Backup semantics open the folder itself, reparse-point semantics the
    // link rather than its target; no access right is needed to read the data.
    HANDLE handle = CreateFileW(reinterpret_cast<LPCWSTR>(widePath), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    Array<uint8_t> data;
    data.Resize(int32_t(MAXIMUM_REPARSE_DATA_BUFFER_SIZE));
    DWORD returned = 0;
    bool ok = DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.Data(), DWORD(data.Count()), &returned,
                              nullptr) != 0
              && returned > 0 && returned <= DWORD(data.Count());
    String target;
    if (ok)
        ok = ParseSubstituteName(data.Data(), uint32_t(returned), target);
    CloseHandle(handle);
    if (ok)
        path = target;
    return ok;
}
