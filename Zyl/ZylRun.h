// Zyl's run: the choice of mode from the settings. It sits above the modes;
// the steps the modes that write a new file share are in ZylOutput.h. Exit
// codes: 0 when the mode did its job, 1 for any failure (a declined
// overwrite included).
//
// Messages follow one rule throughout the program: open and create failures
// of encode and decode go to stdout, read and write failures and every
// refusal of the other modes to stderr; prompts, verbose lines and reports
// to stdout.
#pragma once

#include "Zyl/ZylOptions.h"

// Runs the mode the settings chose and returns the exit code.
int RunZyl(const ZylSettings& settings);
