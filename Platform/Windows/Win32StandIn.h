// Our own stand-in for the few Win32 calls that the Windows-only code of Core
// makes, so that code builds and runs in the Linux test suite. Written from
// what the calling code expects of each call; on Windows the system headers
// take its place. Only the calls and constants in use are here.
//
// The file system behind it is a table that tests fill: each path (UTF-16)
// names either a plain entry or a reparse point with its raw reparse data.
// Handles are counted so tests can see that every one was closed.
#pragma once

#include <cstdint>
#include <vector>

using BOOL = int;
using DWORD = uint32_t;
using WCHAR = char16_t;
using LPCWSTR = const WCHAR*;
using HANDLE = void*;
using LPVOID = void*;
using LPDWORD = DWORD*;

struct SECURITY_ATTRIBUTES;
struct OVERLAPPED;

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(intptr_t(-1)))

constexpr DWORD FILE_SHARE_READ = 0x00000001;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;
constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000;
constexpr DWORD FSCTL_GET_REPARSE_POINT = 0x000900A8;
constexpr DWORD IO_REPARSE_TAG_MOUNT_POINT = 0xA0000003;
constexpr DWORD IO_REPARSE_TAG_SYMLINK = 0xA000000C;
constexpr DWORD MAXIMUM_REPARSE_DATA_BUFFER_SIZE = 16384;

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES* security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL DeviceIoControl(HANDLE device, DWORD controlCode, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer,
                     DWORD outSize, LPDWORD bytesReturned, OVERLAPPED* overlapped);
BOOL CloseHandle(HANDLE handle);

// Test side of the stand-in.
namespace Win32StandIn {

// Forgets every entry and the call records.
void Reset();
// A path that opens; reparseData empty means it is no reparse point.
void AddEntry(const char16_t* path, const std::vector<uint8_t>& reparseData);
// Handles opened and not yet closed.
int32_t OpenHandleCount();
// The access and flags of the last CreateFileW call.
DWORD LastDesiredAccess();
DWORD LastFlagsAndAttributes();

} // namespace Win32StandIn
