/*
 * Reports an unhandled exception in a message box and gives the editor's window its icon.
 */
#include "Zembra2/app/Windows/EditorWin32.h"

#include <cstdio>

LONG EditorCrashFilter(EXCEPTION_POINTERS* pointers)
{
    // Without a record the box still appears, with code 00000000 and a null address.
    const EXCEPTION_RECORD* record = pointers ? pointers->ExceptionRecord : nullptr;
    char text[96];
    std::snprintf(text, sizeof(text), "exception %08x near code ptr %p", record ? unsigned(record->ExceptionCode) : 0u,
                  record ? record->ExceptionAddress : nullptr);
    MessageBoxA(nullptr, text, "Editor crash:", MB_OK | MB_ICONEXCLAMATION);
    return EXCEPTION_CONTINUE_SEARCH;
}

void InstallEditorCrashFilter()
{
    SetUnhandledExceptionFilter(&EditorCrashFilter);
}

void SetEditorWindowIcon(HWND window)
{
    // LoadIconA returns a shared icon, which must not be destroyed, so both sizes can use one
    // handle.
    HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kEditorIconResource));
    SendMessageW(window, WM_SETICON, ICON_SMALL, LPARAM(reinterpret_cast<uintptr_t>(icon)));
    SendMessageW(window, WM_SETICON, ICON_BIG, LPARAM(reinterpret_cast<uintptr_t>(icon)));
}
