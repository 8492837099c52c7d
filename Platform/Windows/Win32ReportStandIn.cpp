/*
 * Keeps one exception filter, a log of message boxes and a list of icon ids as file-wide state
 * shared by the Win32 calls and the test calls. Nothing is shown on screen, and Reset returns all
 * three to their starting values between tests.
 */
#include "Platform/Windows/Win32ReportStandIn.h"

#include <algorithm>

namespace {

LPTOP_LEVEL_EXCEPTION_FILTER s_filter = nullptr;
std::vector<Win32ReportStandIn::ShownBox> s_boxes;
std::vector<int> s_icons = {102};

// The module handle the window stand-in gives for the program itself.
HMODULE ProgramModule()
{
    return GetModuleHandleW(nullptr);
}

} // namespace

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter)
{
    LPTOP_LEVEL_EXCEPTION_FILTER previous = s_filter;
    s_filter = filter;
    return previous;
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    s_boxes.push_back({owner, text ? text : "", caption ? caption : "", type});
    return 1;
}

HMODULE GetModuleHandleA(LPCSTR name)
{
    return name ? nullptr : ProgramModule();
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name)
{
    uintptr_t id = reinterpret_cast<uintptr_t>(name);
    // A numbered resource arrives as a pointer value of at most 16 bits, as MAKEINTRESOURCEA makes
    // it. Anything larger would be a real string, and names are not supported.
    if (instance != ProgramModule() || id > 0xFFFF)
        return nullptr;
    if (std::find(s_icons.begin(), s_icons.end(), int(id)) == s_icons.end())
        return nullptr;
    return Win32ReportStandIn::IconHandle(int(id));
}

namespace Win32ReportStandIn {

void Reset()
{
    s_filter = nullptr;
    s_boxes.clear();
    s_icons = {102};
}

LONG RaiseUnhandled(DWORD code, void* address)
{
    // Record and pointers live on this stack frame, so a filter must not keep them. The context
    // record is null.
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = code;
    record.ExceptionAddress = address;
    EXCEPTION_POINTERS pointers = {&record, nullptr};
    return s_filter ? s_filter(&pointers) : EXCEPTION_CONTINUE_SEARCH;
}

const std::vector<ShownBox>& MessageBoxes()
{
    return s_boxes;
}

void SetIconResources(const std::vector<int>& ids)
{
    s_icons = ids;
}

HICON IconHandle(int id)
{
    return reinterpret_cast<HICON>(uintptr_t(0x1c000 + id));
}

} // namespace Win32ReportStandIn
