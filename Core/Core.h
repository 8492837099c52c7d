// Core start-up and shutdown: Core::Init brings the Core module's global
// services up in a fixed order and Core::Shutdown takes them down again. Both
// are reference-counted: every module init calls Core::Init first and every
// module shutdown calls Core::Shutdown; only the first init and the matching
// last shutdown do the work; a shutdown without a matching init does nothing.
// A process may bring Core up and down several times. Called from the main thread; two threads racing the first init are
// not supported.
#pragma once

namespace Core {

// logFileName (or null) names a log file in the configuration folder that
// receives every log line from start-up on; when it cannot be created the
// program runs without one.
void Init(const char* logFileName);
void Shutdown();
// True between the first Init and the matching last Shutdown.
bool IsInitialized();

} // namespace Core
