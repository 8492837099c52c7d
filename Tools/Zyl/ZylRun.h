// Zyl's run: the choice of mode from the settings, and the steps the modes
// that write a new file share. Exit codes: 0 when the mode did its job, 1 for
// any failure (a declined overwrite included).
//
// Messages follow one rule throughout the program: open and create failures
// of encode and decode go to stdout, read and write failures and every
// refusal of the other modes to stderr; prompts, verbose lines and reports
// to stdout.
#pragma once

#include "Tools/Zyl/ZylOptions.h"

// Runs the mode the settings chose and returns the exit code.
int RunZyl(const ZylSettings& settings);

// The output path of encode and decode: -o, else the input path with the
// extension replaced.
String GetZylOutputPath(const ZylSettings& settings, const char* extension);

// Before an output is created: refuses an output that names the input file
// (under any path), then, unless force is set and when the output already
// exists, asks on stdout and reads one character from stdin. False when the
// run must stop.
bool PrepareZylOutput(const ZylSettings& settings, const String& outputPath);
