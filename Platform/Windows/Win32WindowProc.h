// The main window's procedure: turns Win32 messages into InputEvent records
// for the application singleton (FilterEvent, then HandleEvent) and handles
// the window's own messages (size, activation, painting, closing, cursor,
// second-instance text, dropped files). Runs on the main thread inside the
// message pump of the main loop.
#pragma once

#include "Platform/Windows/Win32WindowStandIn.h"

#include <cstdint>

LRESULT GameWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The engine key of a Windows virtual-key code; 0 for codes above 222 and
// keys without an engine code.
int32_t VirtualKeyToEngineKey(uint32_t virtualKey);

// Sets the system cursor of a shape (no cursor outside 0 to 7; nothing for -1).
void ApplyCursorShape(int32_t shape);

// The dwData that marks a second instance's text in WM_COPYDATA.
constexpr uint64_t kInstanceMessageTag = 0xFADE;
