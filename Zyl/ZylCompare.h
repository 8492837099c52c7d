// Zyl's compare report (-D): two sound files, typically a source WAV and its
// .zyl encoding, read side by side as 32-bit float stereo at their common
// rate in blocks of 1024 frames, and a table of error measures for the left
// and right channel and for both together on stdout. Memory does not grow
// with the file length. Returns the exit code: 1 when the files cannot be
// compared (missing path, unreadable file, different channel count or rate),
// 0 once the table is printed, also after the note that the lengths differ.
#pragma once

#include "Core/Text/String.h"

int RunZylCompare(const String& firstPath, const String& secondPath);
