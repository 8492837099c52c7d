// The two ways the system ends itself on a broken invariant. Neither returns.
// FatalError hands the message (literally: it is not a format) to the fatal
// writer and exits with the given code through the C runtime, which runs the
// exit handlers and static destructors; every caller passes 1.
//
// The fatal writer starts as a plain write of the text and a newline to
// stderr; the log installs its own (Log::Init, Log::SetSink), so that once
// the log exists the message reaches every log callback. FatalError itself
// never allocates, so running out of memory can end the process: a fatal
// error raised while the same thread is already inside FatalError (the
// writer ran out of memory too) writes to stderr with the plain writer and
// leaves at once with _exit.
//
// ASSERT checks invariants in Debug and sanitizer builds (NDEBUG not defined,
// or CORE_SANITIZE defined): a false expression ends the process with
// "Assertion failed: %s at line %d in file %s". In the other builds the
// expression is not evaluated and costs nothing; kAssertEnabled says which.
#pragma once

#include <cstddef>

[[noreturn]] void FatalError(const char* message, int exitCode = 1);
[[noreturn]] void AssertionFailed(const char* expression, const char* file, int line, int exitCode = 1);

// Writes one fatal message; must not call FatalError for its own failures.
using FatalWriterFn = void (*)(const char* text);
// Null restores the plain stderr writer. Returns the writer it replaces.
FatalWriterFn SetFatalWriter(FatalWriterFn writer);
// The plain writer: text and "\n" to stderr with write(2), nothing allocated.
void WriteFatalToStderr(const char* text);

// Bounded printf-style formatting into buffer (always terminated when size
// is above 0; longer text is cut). Returns the length the whole text would
// have, or -1 when the C runtime reports an error.
int FormatBounded(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

#if !defined(NDEBUG) || defined(CORE_SANITIZE)
#define CORE_ASSERT_ENABLED 1
#else
#define CORE_ASSERT_ENABLED 0
#endif

constexpr bool kAssertEnabled = CORE_ASSERT_ENABLED != 0;

#if CORE_ASSERT_ENABLED
#define ASSERT(expression) \
    ((expression) ? static_cast<void>(0) : AssertionFailed(#expression, __FILE__, __LINE__, 1))
#else
// sizeof keeps the expression compiled (and its names used) without running it.
#define ASSERT(expression) static_cast<void>(sizeof(!(expression)))
#endif
