// Our own stand-in for the Win32 calls of a program's crash report and
// window icon: the process's unhandled-exception filter, the message box,
// the program's own module handle and its icon resources, and the
// WM_SETICON message (sent through SendMessageW to the window procedure).
// Written from what the calling code expects of each call; on Windows the
// system headers take its place. Tests raise an exception record through the
// installed filter as the system does for an unhandled exception, and read
// back the message boxes shown. Single-threaded, like the window stand-in.
#pragma once

#include "Platform/Windows/Win32WindowStandIn.h"

#include <cstdint>
#include <string>
#include <vector>

struct EXCEPTION_RECORD {
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    EXCEPTION_RECORD* ExceptionRecord;
    void* ExceptionAddress;
    DWORD NumberParameters;
    uint64_t ExceptionInformation[15];
};

struct CONTEXT;

struct EXCEPTION_POINTERS {
    EXCEPTION_RECORD* ExceptionRecord;
    CONTEXT* ContextRecord;
};

using LPTOP_LEVEL_EXCEPTION_FILTER = LONG (*)(EXCEPTION_POINTERS* pointers);

constexpr LONG EXCEPTION_CONTINUE_SEARCH = 0;
constexpr DWORD EXCEPTION_ACCESS_VIOLATION = 0xC0000005;
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT WM_SETICON = 0x0080;
constexpr WPARAM ICON_SMALL = 0;
constexpr WPARAM ICON_BIG = 1;

// Returns the filter installed before.
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);
// Records the box and answers its one button (IDOK, 1).
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
// The program's own module for a null name; null for any other name.
HMODULE GetModuleHandleA(LPCSTR name);
// The icon of a numbered resource of the program's module; null for a
// resource the module lacks or another module.
HICON LoadIconA(HINSTANCE instance, LPCSTR name);

inline LPCSTR MAKEINTRESOURCEA(int id)
{
    return reinterpret_cast<LPCSTR>(uintptr_t(uint16_t(id)));
}

// Test side of the stand-in.
namespace Win32ReportStandIn {

struct ShownBox {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
};

// No filter, no boxes, icon resource 102 only.
void Reset();
// An unhandled exception with this code at this address: the installed
// filter gets the record (EXCEPTION_CONTINUE_SEARCH without one); its answer
// is returned.
LONG RaiseUnhandled(DWORD code, void* address);
const std::vector<ShownBox>& MessageBoxes();
// The icon resources the program's module holds.
void SetIconResources(const std::vector<int>& ids);
// The handle LoadIconA gives for a resource id.
HICON IconHandle(int id);

} // namespace Win32ReportStandIn
