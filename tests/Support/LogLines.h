// Collects the log lines written while an object lives, for tests that check
// what a module logged. Core must stay up for the object's whole life.
#pragma once

#include "Core/Diag/Log.h"
#include "Core/Text/String.h"

#include <string>
#include <vector>

class LogLines {
public:
    LogLines()
    {
        callback.Bind(this, &Record);
        Log::AddCallback(callback);
    }
    ~LogLines() { Log::RemoveCallback(callback); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // Lines that hold the text.
    int32_t Count(const std::string& text) const
    {
        int32_t count = 0;
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                count++;
        return count;
    }

    std::vector<std::string> lines;

private:
    static void Record(LogLines* self, int32_t, const String& message) { self->lines.push_back(message.CStr()); }
    Log::Callback callback;
};
