// One Crestle run: read the input image, apply the pre-filters, write the
// texture, DDS or PNG, and report in verbose mode. Returns the exit code:
// 0 success (or a declined overwrite), 2 unopenable input, 3 unreadable
// input, 4 output not creatable, 5 output write failed. The output is written
// through a safe save, so a failed write keeps the previous file.
#pragma once

#include "Crestle/CrestleOptions.h"

#include <cstdint>

int RunCrestle(const CrestleSettings& settings);
// The TexImage::Write flag word the settings ask for.
uint32_t CrestleTextureFlags(const CrestleSettings& settings);
