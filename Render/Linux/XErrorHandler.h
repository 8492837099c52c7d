// A non-fatal X error handler. Xlib's default handler ends the program on any
// protocol error, which turns a refused GLX request (a context version the
// driver does not offer) into an exit. The GLX loader installs this handler
// before its first GLX call; the X11 application reuses it. Errors are logged
// and counted, and the caller goes on with the request's failure result.
// Main thread only, like every X call of the program.
#pragma once

#include "Render/Linux/XlibHeaders.h"

#include <cstdint>

// Installs the handler once per process; later calls do nothing.
void InstallXErrorHandler();
// The number of X errors the handler has seen, so a caller can tell whether
// a request (followed by XSync) raised one.
uint32_t GetXErrorCount();
