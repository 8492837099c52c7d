// The message channel of the system. Every subsystem reports progress,
// warnings and errors through Log::Printf or Log::PrintLevel.
// Levels: 0 ordinary, 4 warning, 5 error; the log never filters by level.
// Until the full log with its callbacks exists, messages go to one sink,
// stderr by default; tests swap the sink to capture lines.
#pragma once

namespace Log {

enum { LevelInfo = 0, LevelWarning = 4, LevelError = 5 };

// Messages are formatted into a 16000-byte buffer; longer text is cut.
constexpr int kMessageBufferSize = 16000;

using SinkFn = void (*)(int level, const char* text, void* user);

void Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintLevel(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Replaces the sink and returns the previous one; null restores stderr.
SinkFn SetSink(SinkFn sink, void* user, void** previousUser = nullptr);

} // namespace Log
