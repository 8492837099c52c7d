/*
 * Checks how a command line is split into UTF-8 arguments and how WinMain passes them on. WinMain
 * calls the EditorMain at the end, which stores its arguments in s_mainArguments and returns 7 for
 * the test to find.
 */
#include "Platform/Windows/CommandLine.h"
#include "Platform/Windows/WinMain.h"

#include "tests/Support/CoreStartup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Shared by EditorMain, which only appends, and the WinMain test, which must clear it before each
// run.
std::vector<std::string> s_mainArguments;

std::vector<std::string> Split(const char16_t* line)
{
    Array<String> arguments;
    SplitCommandLine(line, arguments);
    std::vector<std::string> out;
    for (int32_t i = 0; i < arguments.Count(); i++)
        out.push_back(arguments[i].CStr());
    return out;
}

TEST(CommandLine, SplitsAtBlanksAndGroupsQuotedWords)
{
    CoreStartup core;
    struct Case {
        const char16_t* line;
        std::vector<std::string> arguments;
    };
    // Empty quotes give no argument, text after a closing quote starts a new one, and an unclosed
    // quote runs to the end. Control characters such as 0x01 separate like blanks.
    const Case cases[] = {
        {u"prog.exe one \"two three\"", {"prog.exe", "one", "two three"}},
        {u"prog \"\" x", {"prog", "x"}},
        {u"prog a\"b\"", {"prog", "b"}},
        {u"\"C:\\Program Files\\Zembra2.exe\"  -x\t\ty ", {"C:\\Program Files\\Zembra2.exe", "-x", "y"}},
        {u"prog \"open ended", {"prog", "open ended"}},
        {u"prog \"a\"b", {"prog", "a", "b"}},
        {u"prog \x01x\x1f" u"y", {"prog", "x", "y"}},
        {u"prog caf\u00e9", {"prog", "caf\xc3\xa9"}},
        {u"", {}},
        {u"   ", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Split(c.line), c.arguments) << String::StringFromWide(c.line).CStr();
}

TEST(WinMain, HandsTheArgumentsAfterTheProgramToTheMainFunction)
{
    CoreStartup core;
    struct Case {
        const char16_t* line;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {u"\"C:\\Zembra 2\\Zembra2.exe\" -map \"my map.xmap\"", {"-map", "my map.xmap"}},
        {u"Zembra2.exe", {}},
        {u"", {}},
    };
    for (const Case& c : cases) {
        Win32WindowStandIn::SetCommandLine(c.line);
        s_mainArguments.clear();
        // 7 is EditorMain's result, so this also shows that WinMain returns it unchanged.
        EXPECT_EQ(WinMain(nullptr, nullptr, nullptr, 1), 7);
        EXPECT_EQ(s_mainArguments, c.arguments);
    }
    Win32WindowStandIn::Reset();
}

} // namespace

// The program's main function in this test program: records its arguments.
int32_t EditorMain(Array<String>& arguments)
{
    for (int32_t i = 0; i < arguments.Count(); i++)
        s_mainArguments.push_back(arguments[i].CStr());
    return 7;
}
