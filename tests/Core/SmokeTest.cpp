/*
 * Checks that a printed log line reaches the installed sink with its arguments filled in, then
 * restores the former sink, since this one writes to a local string.
 */
#include "Core/Diag/Log.h"
#include "Core/Locks/Mutex.h"

#include <gtest/gtest.h>

#include <string>

TEST(Log, SinkReceivesFormattedLine)
{
    std::string got;
    void* previousUser = nullptr;
    Log::SinkFn previous = Log::SetSink(
        [](int, const char* text, void* user) { *static_cast<std::string*>(user) = text; }, &got, &previousUser);
    Log::Printf("value %d of %s", 7, "seven");
    Log::SetSink(previous, previousUser);
    EXPECT_EQ(got, "value 7 of seven");
}
