// Zyl's encode mode (WAV or any sound file the audio library reads, to .zyl)
// and decode mode (.zyl to WAV, or only timed with -B). Both return the exit
// code: 0 on success, 1 on any failure. The output is written as a safe
// save: a failed run keeps the old output byte for byte and leaves no
// temporary file; a run succeeds only when the last byte of its output, the
// final header included, reached the file.
#pragma once

#include "Zyl/ZylOptions.h"

int RunZylEncode(const ZylSettings& settings);
int RunZylDecode(const ZylSettings& settings);
