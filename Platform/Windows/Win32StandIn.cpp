// The table-driven file system behind the Win32 stand-in.
#include "Platform/Windows/Win32StandIn.h"

#include "Platform/Windows/Win32EventStandIn.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

struct Entry {
    std::vector<uint8_t> reparseData;
};

// Points into s_entries, whose nodes stay put as entries are added. AddEntry on an existing path
// replaces the data in place, so a handle already open reads the new data.
struct OpenFile {
    const Entry* entry;
    DWORD flags;
};

std::map<std::u16string, Entry> s_entries;
// The key is the address of the OpenFile it owns, so two opens of one path give two handles.
std::map<HANDLE, std::unique_ptr<OpenFile>> s_handles;
DWORD s_lastAccess = 0;
DWORD s_lastFlags = 0;

} // namespace

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD, SECURITY_ATTRIBUTES*, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE)
{
    // Noted before the checks, so tests can also see what a refused open asked for.
    s_lastAccess = desiredAccess;
    s_lastFlags = flagsAndAttributes;
    if (!fileName || creationDisposition != OPEN_EXISTING)
        return INVALID_HANDLE_VALUE;
    // The path must match the AddEntry text exactly; case and separators are not normalised.
    auto found = s_entries.find(fileName);
    if (found == s_entries.end())
        return INVALID_HANDLE_VALUE;
    std::unique_ptr<OpenFile> file(new OpenFile{&found->second, flagsAndAttributes});
    // Taken before the move, which leaves file empty.
    HANDLE handle = file.get();
    s_handles[handle] = std::move(file);
    return handle;
}

BOOL DeviceIoControl(HANDLE device, DWORD controlCode, LPVOID, DWORD, LPVOID outBuffer, DWORD outSize,
                     LPDWORD bytesReturned, OVERLAPPED*)
{
    auto found = s_handles.find(device);
    if (found == s_handles.end() || controlCode != FSCTL_GET_REPARSE_POINT)
        return 0;
    const OpenFile& file = *found->second;
    // The reparse data is only readable through a handle on the point itself.
    if (!(file.flags & FILE_FLAG_OPEN_REPARSE_POINT) || file.entry->reparseData.empty())
        return 0;
    const std::vector<uint8_t>& data = file.entry->reparseData;
    // All or nothing: 20 bytes of data with room for 16 returns 0, copies nothing and leaves
    // bytesReturned untouched.
    if (data.size() > outSize)
        return 0;
    std::memcpy(outBuffer, data.data(), data.size());
    if (bytesReturned)
        *bytesReturned = DWORD(data.size());
    return 1;
}

BOOL CloseHandle(HANDLE handle)
{
    if (s_handles.erase(handle) == 1)
        return 1;
    // Events live in the event stand-in's own table.
    return CloseEventHandle(handle);
}

namespace Win32StandIn {

void Reset()
{
    s_entries.clear();
    s_handles.clear();
    s_lastAccess = 0;
    s_lastFlags = 0;
}

// Empty data makes a plain file: it opens, but DeviceIoControl refuses to read a reparse point
// from it.
void AddEntry(const char16_t* path, const std::vector<uint8_t>& reparseData)
{
    s_entries[path] = Entry{reparseData};
}

int32_t OpenHandleCount() { return int32_t(s_handles.size()); }
DWORD LastDesiredAccess() { return s_lastAccess; }
DWORD LastFlagsAndAttributes() { return s_lastFlags; }

} // namespace Win32StandIn
