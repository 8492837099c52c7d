// Our own stand-in for the kernel32 event calls of the Windows audio devices
// (the WASAPI device's wake-up event). Written from what the calling code
// expects of each call; on Windows the system headers take its place.
// Thread-safe: one thread waits while another signals. CloseHandle (in
// Win32StandIn.cpp) hands handles that are no file to CloseEventHandle.
#pragma once

#include "Platform/Windows/Win32WindowStandIn.h"

#include <cstdint>

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Null on failure (injected as the call "CreateEventA").
HANDLE CreateEventA(SECURITY_ATTRIBUTES* security, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// An auto-reset event is reset by the wait that it ends.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// True when the handle was an event of this stand-in, now closed.
BOOL CloseEventHandle(HANDLE handle);

namespace Win32EventStandIn {

// Events created and not yet closed.
int32_t LiveEvents();
// SetEvent calls since the start of the program.
int32_t SignalCount();

} // namespace Win32EventStandIn
