// The output file of Zyl's encode and decode modes: where it goes and the
// checks before it is created. Both modes call these; the run above them
// (ZylRun.h) only chooses the mode.
//
// Refusals go to stderr; the overwrite prompt goes to stdout and its answer
// is one character read from stdin.
#pragma once

#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"
#include "Zyl/ZylOptions.h"

class File;

// The output path of encode and decode: -o, else the input path with the
// extension replaced.
String GetZylOutputPath(const ZylSettings& settings, const char* extension);

// Before an output is created: refuses an output that names the input file
// (under any path), then, unless force is set and when the output already
// exists, asks on stdout and reads one character from stdin. False when the
// run must stop.
bool PrepareZylOutput(const ZylSettings& settings, const String& outputPath);

// PrepareZylOutput, then the output opened as a safe save: the old file stays
// untouched until the new one is closed complete, and Discard leaves no
// partial file behind. Null (after "failed to create: %s" on stdout for an
// open that failed) when the run must stop.
RefPtr<File> CreateZylOutput(const ZylSettings& settings, const String& outputPath, int32_t shareFlags);
