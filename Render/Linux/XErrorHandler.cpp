/*
 * Registers a callback with Xlib that turns each reported protocol error into a warning and a
 * count.
 */
#include "Render/Linux/XErrorHandler.h"

#include "Core/Diag/Log.h"

static bool s_installed;
static uint32_t s_errorCount;

static int LogXError(Display* display, XErrorEvent* error)
{
    char text[256];
    XGetErrorText(display, error->error_code, text, sizeof text);
    s_errorCount++;
    Log::PrintLevel(Log::LevelWarning, "X error: %s (request %d.%d)", text, int(error->request_code),
                    int(error->minor_code));
    // Xlib ignores this value; returning at all is what lets the program go on.
    return 0;
}

void InstallXErrorHandler()
{
    if (s_installed)
        return;
    s_installed = true;
    XSetErrorHandler(&LogXError);
}

uint32_t GetXErrorCount()
{
    return s_errorCount;
}
