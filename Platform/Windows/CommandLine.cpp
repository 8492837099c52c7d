/*
 * Cuts the line in one pass: `start` marks where the current piece begins, and each separator or
 * quote ends it.
 */
#include "Platform/Windows/CommandLine.h"

static void AddArgument(const char16_t* begin, const char16_t* end, Array<String>& arguments)
{
    // Neighbouring separators, or quotes with nothing between them, leave an empty range, which
    // adds no argument.
    if (end > begin)
        arguments.Add(String::StringFromWideRange(begin, end));
}

void SplitCommandLine(const char16_t* line, Array<String>& arguments)
{
    if (!line)
        return;
    const char16_t* start = line;
    bool quoted = false;
    const char16_t* at = line;
    for (; *at; at++) {
        if (*at == u'"') {
            if (quoted)
                AddArgument(start, at, arguments);
            quoted = !quoted;
            start = at + 1;
        } else if (*at <= 32 && !quoted) {
            AddArgument(start, at, arguments);
            start = at + 1;
        }
    }
    AddArgument(start, at, arguments);
}
