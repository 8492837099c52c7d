// The two ways the system ends itself on a broken invariant. Neither returns.
// FatalError logs the message literally (it is not a format) and exits with
// the given code through the C runtime, which runs the exit handlers and
// static destructors; every caller passes 1. Without a log (before Core
// start-up) the message goes to the log's plain sink, stderr.
// ASSERT stays in every build: a false expression ends the process with
// "Assertion failed: %s at line %d in file %s".
#pragma once

#include <cstddef>

[[noreturn]] void FatalError(const char* message, int exitCode = 1);
[[noreturn]] void AssertionFailed(const char* expression, const char* file, int line, int exitCode = 1);

// Bounded printf-style formatting into buffer (always terminated when size
// is above 0; longer text is cut). Returns the length the whole text would
// have, or -1 when the C runtime reports an error.
int FormatBounded(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

#define ASSERT(expression) \
    ((expression) ? static_cast<void>(0) : AssertionFailed(#expression, __FILE__, __LINE__, 1))
