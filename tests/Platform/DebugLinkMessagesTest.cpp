/*
 * Checks the text messages that a debugger and a game exchange: building them, telling requests
 * and answers apart, splitting them into a name and fields, and reading numbers. A message is
 * lines joined by line feeds, and a test either compares a builder's bytes with a printf result or
 * feeds literal text to a classifier or to Split. Split fills a Message, whose Field and Number
 * then read single fields by index. The last test throws random and very large texts at the same
 * functions to check that they stay in bounds and lose no byte.
 */
#include "Platform/DebugLinkMessages.h"
#include "tests/Support/CoreStartup.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace Dl = DebugLinkMessages;

namespace {

// A fresh fixture is built for each test, so core is constructed before the test body makes its
// first String and outlives the locals of that body.
class DebugLinkMessagesTest : public ::testing::Test {
protected:
    CoreStartup core;
};

String Text(const std::string& text)
{
    // The length is passed explicitly, so NUL bytes inside the text survive; a conversion that
    // looked for the terminator would cut the odd path of the percent test short.
    return String::StringFromChars(text.data(), int32_t(text.size()));
}

std::string Std(const String& text)
{
    // Copies by Length and not up to the first NUL, so a comparison sees the whole message.
    return std::string(text.CStr(), size_t(text.Length()));
}

// printf with the wire format is the oracle for every builder.
template <typename... Args>
std::string Printf(const char* format, Args... args)
{
    // Output longer than 511 characters would be cut by snprintf, and the return stops at the
    // first NUL. The messages formatted here are far shorter and hold no NUL; the test with a NUL
    // byte joins std::string pieces instead.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

std::string Fields(const Dl::Message& message)
{
    // The bar goes between fields, so no field and one empty field both give an empty string. That
    // is why the Split table compares FieldCount as well as this text.
    std::string joined;
    for (int32_t i = 0; i < message.FieldCount(); i++)
        joined += (i ? "|" : "") + Std(message.fields[i]);
    return joined;
}

} // namespace

TEST_F(DebugLinkMessagesTest, BuildersMatchTheWireFormats)
{
    String ctx = Text("main (0x7f12)");
    String path = Text("/game/scripts/player.script");
    String folder = Text("/game");
    struct Case {
        String built;
        std::string expected;
    };
    // The ending is part of each format: getcallstack, debug_output and invalid_breakpoint close
    // with a line feed, while the step requests stop right after the context. saved_file differs
    // again, with a blank before its path where others have a line feed.
    const Case cases[] = {
        {Dl::GetCallStackRequest(ctx), Printf("getcallstack\n%s\n", "main (0x7f12)")},
        {Dl::StepOverRequest(ctx), Printf("step_over\n%s", "main (0x7f12)")},
        {Dl::StepIntoRequest(ctx), Printf("step_into\n%s", "main (0x7f12)")},
        {Dl::StepOutRequest(ctx), Printf("step_out\n%s", "main (0x7f12)")},
        {Dl::ContinueContextRequest(ctx), Printf("continue_context\n%s", "main (0x7f12)")},
        {Dl::ToggleBreakpointRequest(path, 40), Printf("toggle_breakpoint\n%s\n%d", path.CStr(), 40)},
        {Dl::SavedFileRequest(path), Printf("saved_file %s", path.CStr())},
        {Dl::GotoDefinitionRequest(path, 17, 3), Printf("goto_definition\n%s\n%d\n%d", path.CStr(), 17, 3)},
        {Dl::QueryFileRequest(path), Printf("query_file\n%s", path.CStr())},
        {Dl::ProjectFolderAnswer(folder), Printf("project_folder\n%s", "/game")},
        {Dl::DebugOutputMessage(Text("loaded 3 maps")), Printf("debug_output\n%s\n", "loaded 3 maps")},
        {Dl::ErrorMessage(path, 12, 5, Text("missing ';'"), -1),
         Printf("error\n%s\n%d\n%d\n%s\n%d", path.CStr(), 12, 5, "missing ';'", -1)},
        {Dl::FileAnswer(path, Text("a\nb")), Printf("file\n%s\n%s", path.CStr(), "a\nb")},
        {Dl::GotoDefinitionAnswer(path, 3, 17), Printf("goto_definition\n%s\n%d\n%d", path.CStr(), 3, 17)},
        {Dl::DebugBreakMessage(ctx, 40, path), Printf("debug_break\n%s\n%d\n%s", "main (0x7f12)", 40, path.CStr())},
        {Dl::DebugContinueMessage(ctx), Printf("debug_continue\n%s", "main (0x7f12)")},
        {Dl::InvalidBreakpointAnswer(path, Text(" 40")), Printf("invalid_breakpoint\n%s\n%s\n", path.CStr(), " 40")},
        {Dl::TextAnswer(Dl::kInternalScriptAnswer, Text("int x;\n")), "internalscript\nint x;\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Std(c.built), c.expected);

    // Each list entry is followed by a line feed, the empty one too, so it shows up as a blank
    // line. An empty list still gives the name line.
    Array<String> lines;
    lines.Add(Text("main (0x1)"));
    lines.Add(Text(""));
    lines.Add(Text("worker (0x2)"));
    EXPECT_EQ(Std(Dl::ListAnswer(Dl::kGetContextsAnswer, lines)), "getcontexts\nmain (0x1)\n\nworker (0x2)\n");
    EXPECT_EQ(Std(Dl::ListAnswer(Dl::kGetCallStackAnswer, Array<String>())), "getcallstack\n");
}

TEST_F(DebugLinkMessagesTest, BuildersCarryPercentAndNulBytesVerbatim)
{
    // The count 19 covers 10 bytes before the NUL, the NUL itself and the 8 bytes of z.script.
    // Without it the std::string constructor would stop after 10 bytes. The percent sequences
    // would change the result if a builder used the path as a format.
    std::string odd("/x/%s%d%n/\0z.script", 19);
    String built = Dl::ToggleBreakpointRequest(Text(odd), -3);
    EXPECT_EQ(Std(built), "toggle_breakpoint\n" + odd + "\n-3");
    EXPECT_EQ(Std(Dl::SavedFileRequest(Text(odd))), "saved_file " + odd);
}

TEST_F(DebugLinkMessagesTest, ClassifiesRequestsInTheGameOrder)
{
    struct Case {
        const char* text;
        Dl::Request kind;
    };
    // A request without arguments must be the whole message, so getcontextsx and a getfiles with a
    // line feed after it are None. A request with arguments must include the separator after its
    // name, so a bare query_file is None as well.
    const Case cases[] = {
        {"saved_file /a/b.sdef", Dl::Request::SavedFile},
        {"saved_file", Dl::Request::None},  // the prefix ends in a blank
        {"reload_shaders", Dl::Request::ReloadShaders},
        {"reload_shaders\n", Dl::Request::None},
        {"query_file\n/a", Dl::Request::QueryFile},
        {"query_file", Dl::Request::None},
        {"get_project_folder", Dl::Request::GetProjectFolder},
        {"goto_definition\n/a\n1\n2", Dl::Request::GotoDefinition},
        {"reload_scripts", Dl::Request::ReloadScripts},
        {"getcontexts", Dl::Request::GetContexts},
        {"getcontextsx", Dl::Request::None},
        {"getinternalscript", Dl::Request::GetInternalScript},
        {"disassemble", Dl::Request::Disassemble},
        {"toggle_breakpoint\n/a\n3", Dl::Request::ToggleBreakpoint},
        {"continue_context\nmain", Dl::Request::ContinueContext},
        {"getcallstack\nmain\n", Dl::Request::GetCallStack},
        {"getcallstack", Dl::Request::None},
        {"getglobals", Dl::Request::GetGlobals},
        {"break_all", Dl::Request::BreakAll},
        {"delete_all_breakpoints", Dl::Request::DeleteAllBreakpoints},
        {"resume_all", Dl::Request::ResumeAll},
        {"getfiles", Dl::Request::GetFiles},
        {"getfiles\n", Dl::Request::None},
        {"step_over\nmain", Dl::Request::StepOver},
        {"step_into\nmain", Dl::Request::StepInto},
        {"step_out\nmain", Dl::Request::StepOut},
        {"", Dl::Request::None},
        {"\n", Dl::Request::None},
    };
    // The casts to int make a failed comparison print plain numbers, and the message text is added
    // to tell the cases apart.
    for (const Case& c : cases)
        EXPECT_EQ(int(Dl::ClassifyRequest(Text(c.text))), int(c.kind)) << c.text;
}

TEST_F(DebugLinkMessagesTest, ClassifiesAnswersInTheDebuggerOrder)
{
    struct Case {
        const char* text;
        Dl::Answer kind;
    };
    // The line feed separates an answer from a request of the same name: getfiles alone is a
    // request and no answer, getfiles with a line feed is the reverse. clear_errors is the
    // exception, matched without one.
    const Case cases[] = {
        {"project_folder\n/game", Dl::Answer::ProjectFolder},
        {"debug_output\nhello\n", Dl::Answer::DebugOutput},
        {"clear_errors", Dl::Answer::ClearErrors},
        {"clear_errors\n", Dl::Answer::None},  // must be the whole message
        {"error\n/a\n1\n2\nbad\n-1", Dl::Answer::Error},
        {"file\n/a\nx", Dl::Answer::File},
        {"internalscript\n", Dl::Answer::InternalScript},
        {"disassembly\n0 ret\n", Dl::Answer::Disassembly},
        {"getfiles\n/a\n", Dl::Answer::GetFiles},
        {"getfiles", Dl::Answer::None},
        {"goto_definition\n/a\n3\n4", Dl::Answer::GotoDefinition},
        {"debug_break\nmain\n40\n/a", Dl::Answer::DebugBreak},
        {"debug_continue\nmain", Dl::Answer::DebugContinue},
        {"getcontexts\nmain\n", Dl::Answer::GetContexts},
        {"getglobals\n", Dl::Answer::GetGlobals},
        {"quit\n", Dl::Answer::Quit},
        {"quit", Dl::Answer::None},
        {"getcallstack\n", Dl::Answer::GetCallStack},
        {"invalid_breakpoint\n/a\n3\n", Dl::Answer::InvalidBreakpoint},
        {"unknown\n", Dl::Answer::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(int(Dl::ClassifyAnswer(Text(c.text))), int(c.kind)) << c.text;
}

TEST_F(DebugLinkMessagesTest, SplitKeepsOrDropsEmptyLines)
{
    struct Case {
        const char* text;
        bool keepEmpty;
        const char* name;
        int32_t count;
        const char* fields;
    };
    // The text before the first line feed is the name, and each line feed starts a field. So
    // "getfiles\n/a\n\n/b\n" has four fields when empty ones are kept (/a, empty, /b, empty) and
    // two when they are dropped. A carriage return stays in its field, and a line holding just
    // that is not empty.
    const Case cases[] = {
        {"quit", true, "quit", 0, ""},
        {"quit\n", true, "quit", 1, ""},
        {"quit\n", false, "quit", 0, ""},
        {"getfiles\n/a\n\n/b\n", true, "getfiles", 4, "/a||/b|"},
        {"getfiles\n/a\n\n/b\n", false, "getfiles", 2, "/a|/b"},
        {"debug_output\nline\n", true, "debug_output", 2, "line|"},
        {"\nx", true, "", 1, "x"},
        {"\n\n\n", false, "", 0, ""},
        {"\n\n\n", true, "", 3, "||"},
        {"file\n/a\nfirst\r\n\r\nlast", true, "file", 4, "/a|first\r|\r|last"},
        {"", true, "", 0, ""},
    };
    for (const Case& c : cases) {
        Dl::Message message;
        // Puts a field into the message beforehand, so a Split that appended without clearing
        // would give a wrong count.
        message.fields.Add(Text("stale"));
        Dl::Split(Text(c.text), c.keepEmpty, message);
        EXPECT_EQ(Std(message.name), c.name) << c.text;
        EXPECT_EQ(message.FieldCount(), c.count) << c.text;
        EXPECT_EQ(Fields(message), c.fields) << c.text;
    }
}

TEST_F(DebugLinkMessagesTest, SplitReadsBackWhatTheBuildersWrote)
{
    Dl::Message message;
    // Keeping empty lines holds each field at its fixed index: path 0, numbers 1 and 2, text 3,
    // last number 4. With empty lines dropped, an empty text would move the last number to index
    // 3.
    Dl::Split(Dl::ErrorMessage(Text("/a b/c.script"), 12, 5, Text("x % y"), -1), true, message);
    ASSERT_EQ(message.FieldCount(), 5);
    EXPECT_EQ(Std(message.Field(0)), "/a b/c.script");
    EXPECT_EQ(message.Number(1), 12);
    EXPECT_EQ(message.Number(2), 5);
    EXPECT_EQ(Std(message.Field(3)), "x % y");
    EXPECT_EQ(message.Number(4), -1);

    // The request gives the character index first, the answer the line.
    Dl::Split(Dl::GotoDefinitionRequest(Text("/a"), 9, 30), false, message);
    EXPECT_EQ(message.Number(1), 9);
    EXPECT_EQ(message.Number(2), 30);

    // Fields past the end read as empty and 0, so a short message is safe to read.
    Dl::Split(Text("debug_break\nmain"), true, message);
    EXPECT_EQ(message.FieldCount(), 1);
    EXPECT_TRUE(message.Field(2).IsEmpty());
    EXPECT_EQ(message.Number(1), 0);
    EXPECT_TRUE(message.Field(-1).IsEmpty());
}

TEST_F(DebugLinkMessagesTest, NumbersAreDecimalWithBlanksSignAndClamp)
{
    struct Case {
        const char* text;
        int32_t value;
    };
    // Leading blanks and tabs are skipped, one sign is accepted, and digits are read up to the
    // first other character, so "12 34" gives 12 and "0x1F" gives 0. No digits gives 0. Values out
    // of range clamp to the int32 limits; the thirty nines do not even fit in 64 bits, so widening
    // the sum alone would not be enough.
    const Case cases[] = {
        {"40", 40},         {"  -12x", -12},    {"+7", 7},           {" \t 5", 5},
        {"", 0},            {"abc", 0},         {"-", 0},            {"12 34", 12},
        {"0x1F", 0},        {"007", 7},         {"2147483647", INT_MAX},
        {"99999999999", INT_MAX},               {"-99999999999", INT_MIN},
        {"999999999999999999999999999999", INT_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Dl::ReadNumber(Text(c.text)), c.value) << c.text;
}

TEST_F(DebugLinkMessagesTest, HostileTextsNeverCrash)
{
    // Random bytes weighted towards LF, NUL, CR, digits and signs: splitting
    // with empty lines kept must give back the text exactly, and every reader
    // stays in bounds.
    std::mt19937 random(12345);
    // The array holds a NUL in the middle, so its size comes from sizeof, less one for the
    // terminator. Three of its 15 characters are line feeds, which makes empty lines and empty
    // names frequent.
    const char alphabet[] = "\n\n\n\r\0-+ 9%sabc_";
    for (int round = 0; round < 2000; round++) {
        // Lengths run from 0 to 63, so the empty message is among the inputs.
        std::string bytes(random() % 64, '\0');
        for (char& byte : bytes)
            byte = random() % 4 == 0 ? char(random()) : alphabet[random() % (sizeof alphabet - 1)];
        String text = Text(bytes);
        // The results are not compared, since random bytes have no expected kind; the calls just
        // have to get through any input.
        Dl::ClassifyRequest(text);
        Dl::ClassifyAnswer(text);
        Dl::Message kept;
        Dl::Split(text, true, kept);
        // Joining the name and the fields with line feeds undoes a Split that kept empty lines, so
        // a lost, added or altered byte shows up as a difference.
        std::string rebuilt = Std(kept.name);
        for (int32_t i = 0; i < kept.FieldCount(); i++)
            rebuilt += "\n" + Std(kept.fields[i]);
        ASSERT_EQ(rebuilt, bytes);
        Dl::Message dropped;
        Dl::Split(text, false, dropped);
        // Runs from one index before the first field to one past the last, so both out-of-range
        // reads happen in each round. Fields inside the range must be non-empty, because this
        // Split dropped the empty ones.
        for (int32_t i = -1; i <= dropped.FieldCount(); i++) {
            dropped.Number(i);
            EXPECT_TRUE(i < 0 || i >= dropped.FieldCount() || !dropped.Field(i).IsEmpty());
        }
    }

    // A message of nothing but separators, as large as a frame may get in a test.
    String lines = Text(std::string(1 << 20, '\n'));
    // The name is empty and each of the 1,048,576 line feeds starts one empty field. The second
    // Split reuses the filled message and must bring it back to no fields.
    Dl::Message message;
    Dl::Split(lines, true, message);
    EXPECT_EQ(message.FieldCount(), 1 << 20);
    Dl::Split(lines, false, message);
    EXPECT_EQ(message.FieldCount(), 0);
}
