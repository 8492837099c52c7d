// The Windows body of the debugger's readability test: every region a range
// touches must be committed, with a protection that allows reading (one of
// the bits 0xEE) and neither no-access (0x01) nor a guard page (0x100).
// Built against the VirtualQuery stand-in here; safe from any thread.
#pragma once

#include <cstdint>

// True for a length of 0 or less.
bool IsReadableMemoryWin32(const void* address, int64_t length);
