// The message channel of the system. Every subsystem reports progress,
// warnings and errors through Log::Printf or Log::PrintLevel; the text goes
// to every registered callback with its level (0 ordinary, 4 warning,
// 5 error). The log formats, serialises and distributes; it never filters.
//
// A message is formatted in the caller's 16,000-byte stack buffer (cut to
// 15,999 bytes), then delivered under the log mutex to every callback in
// registration order, so lines from different threads never interleave. On
// POSIX every line starts with the local time "hh:mm:ss.000  ".
// The mutex is recursive: a callback may log again.
//
// Log::Init and Log::Shutdown (Core start-up and shutdown) create and
// destroy the log. Without a log, messages go to a plain sink: stderr, or
// the function that SetSink installs (tests capture lines with it).
// Log::Init and SetSink make the log FatalError's writer, so that fatal
// messages go wherever log lines go at that moment.
#pragma once

#include "Core/Containers/Delegate.h"

#include <cstdarg>
#include <cstdint>

class File;
class String;
struct Mutex;

namespace Log {

enum { LevelInfo = 0, LevelWarning = 4, LevelError = 5 };

// Messages are formatted into a 16000-byte buffer; longer text is cut.
constexpr int kMessageBufferSize = 16000;

using Callback = Delegate<void(int32_t level, const String& message)>;

void Init();
void Shutdown();
bool IsInitialized();

// False (and nothing added) when an equal callback is registered: same code,
// same bound method or function, same object.
bool AddCallback(const Callback& callback);
// False, with "failed to remove log callback!", when none is registered.
bool RemoveCallback(const Callback& callback);

// The log-file callback that Core start-up registers, bound to the open file
// (Callback::Bind(file, &Log::WriteToFile)): writes the message's bytes and
// then "\n", whatever the level.
void WriteToFile(File* file, int32_t level, const String& message);

void Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintLevel(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void VPrintLevel(int level, const char* format, va_list args);

// Hands one formatted line to every callback, under the log mutex; the
// platform body puts its stamp in front. Only for a log that exists.
void Dispatch(const char* text, int32_t level);
// For Dispatch: the log mutex (null without a log) and the delivery of the
// finished line to every callback, with that mutex held.
Mutex* GetMutex();
void DeliverLine(const char* line, int32_t level);

// The sink for messages while no log exists; null restores stderr.
using SinkFn = void (*)(int level, const char* text, void* user);
SinkFn SetSink(SinkFn sink, void* user, void** previousUser = nullptr);

} // namespace Log
