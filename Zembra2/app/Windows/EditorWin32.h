// The Windows forms of the editor's crash report and window icon. The crash
// filter is installed as the process's unhandled-exception filter before
// anything else; it shows "exception %08x near code ptr %p" in a message box
// captioned "Editor crash:" and lets the system go on with the crash (it
// saves nothing: the program's state cannot be trusted after a fault). The
// icon is the program's icon resource 102, set as the window's small and
// big icon right after the window exists.
#pragma once

#include "Platform/Windows/Win32ReportStandIn.h"

constexpr int kEditorIconResource = 102;

LONG EditorCrashFilter(EXCEPTION_POINTERS* pointers);
void InstallEditorCrashFilter();
void SetEditorWindowIcon(HWND window);
