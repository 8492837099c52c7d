// The log file: the callback that writes every log line to an open File.
#include "Core/Diag/Log.h"
#include "Core/IO/File.h"

void Log::WriteToFile(File* file, int32_t level, const String& message)
{
    (void)level;
    int32_t written = 0;
    file->Write(message.CStr(), message.Length(), written);
    // Many messages carry their own line end; a second one would leave a
    // blank line after them.
    if (message.Length() == 0 || message.CStr()[message.Length() - 1] != '\n')
        file->Write("\n", 1, written);
}
