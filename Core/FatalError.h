// Ends the process on a broken invariant: the message is logged literally
// (it is not a format) and the process exits with the given code, which runs
// the registered exit handlers. Never returns.
#pragma once

[[noreturn]] void FatalError(const char* message, int exitCode = 1);
