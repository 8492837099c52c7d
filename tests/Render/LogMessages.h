// The messages of collected log lines without the time stamp that the Linux
// log puts in front ("hh:mm:ss.000  "), for tests that compare whole lines.
#pragma once

#include "tests/Support/LogLines.h"

#include <string>
#include <vector>

inline std::vector<std::string> LogMessages(const LogLines& log)
{
    std::vector<std::string> messages;
    for (const std::string& line : log.lines) {
        bool stamped = line.size() >= 14 && line[2] == ':' && line[5] == ':' && line[8] == '.' &&
                       line.compare(12, 2, "  ") == 0;
        messages.push_back(stamped ? line.substr(14) : line);
    }
    return messages;
}
