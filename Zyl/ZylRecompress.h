// Zyl's recompress mode (-r): the deflate payload of an existing .zyl is
// inflated and deflated again at the strongest level, streamed, so memory
// does not grow with the file. The 32-byte header is copied unchanged. The
// new file replaces the old one only when it is smaller, through a safe save
// whose temporary file is dropped on every other path; the input is never
// touched otherwise. Returns the exit code: 0 when the file was rewritten or
// kept as not improved, 1 when it could not be read or written.
#pragma once

#include "Core/Text/String.h"

int RunZylRecompress(const String& path);
