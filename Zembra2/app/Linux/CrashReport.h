// The editor's crash report on Linux: a handler for SIGSEGV, SIGBUS, SIGFPE
// and SIGILL, run on an alternate stack, that writes
//     Editor crash: exception 0000000b near code ptr 0x7f...
// (the signal number and the faulting address) to standard error and
// appends it to the log file, then lets the default action end the process.
// Nothing is saved: the program's state cannot be trusted after a fault.
//
// Installed first, before any other handler: the script JIT's trap handler,
// installed later, keeps faults inside generated code as script errors and
// hands every other fault on to this one. The handler uses only
// async-signal-safe calls (open, write, close, sigaction, raise).
#pragma once

#include <cstdint>

// Installs the handler for the four signals and the calling thread's
// alternate stack; false when a signal could not be taken.
bool InstallCrashReport();
// The log file the report is appended to; null or empty for none. The
// path is copied (at most 4095 bytes).
void SetCrashReportLog(const char* path);
// The report line for a signal and an address, without the line end; the
// handler writes the same text. Returns its length. [capacity: >= 64]
int32_t FormatCrashReport(char* out, int32_t capacity, int32_t signal, const void* address);
