/*
 * Checks the text a StringBuilder holds after appends, prepends and formatting. CStr() is read
 * between appends, so a terminator left in the middle would show up as a text that ends early.
 * Growth over many appends, input from the builder's own bytes and the cut at the format limit
 * come last.
 */
#include "Core/Text/StringBuilder.h"

#include <gtest/gtest.h>

#include <string>

TEST(StringBuilder, TerminatorIsRemovedBeforeTheNextAppend)
{
    StringBuilder builder;
    EXPECT_EQ(builder.View().length, 0);
    EXPECT_STREQ(builder.CStr(), "");
    builder.Append("ab");
    EXPECT_STREQ(builder.CStr(), "ab");
    builder.Append("c");
    EXPECT_STREQ(builder.CStr(), "abc");
    EXPECT_EQ(builder.View().length, 3);
    EXPECT_EQ(builder.Length(), 3);
    builder.Clear();
    EXPECT_STREQ(builder.CStr(), "");
}

TEST(StringBuilder, AppendsInEveryForm)
{
    StringBuilder builder("x");
    builder.AppendCString("y").AppendView("zzz", 1).AppendChar('!');
    builder.AppendCodePoint(0xE9).AppendCodePoint(-1);
    const char16_t wide[] = {u'A', 0xD83D, 0};
    builder.AppendWide(wide);
    builder.AppendFormat("%d-%s", 42, "q");
    // U+00E9 takes two bytes, -1 becomes '?', and the lone surrogate 0xD83D is written as three
    // bytes of its own. The literal is split because 42 would otherwise be read as part of the
    // \xBD escape.
    EXPECT_STREQ(builder.CStr(), "xyz!\xC3\xA9?A\xED\xA0\xBD" "42-q");
    builder.Prepend("<<", 2);
    EXPECT_EQ(std::string(builder.CStr()).substr(0, 5), "<<xyz");
    builder.Format("%s", "ABC def");
    builder.ToLowerAscii();
    EXPECT_STREQ(builder.CStr(), "abc def");
}

TEST(StringBuilder, LongTextsGrowAndFormatIsCapped)
{
    StringBuilder builder;
    std::string expected;
    for (int i = 0; i < 1000; i++) {
        builder.AppendFormat("%04d,", i);
        expected += (i < 10 ? "000" : i < 100 ? "00" : i < 1000 ? "0" : "") + std::to_string(i) + ",";
        if (i % 100 == 0) {
            EXPECT_STREQ(builder.CStr(), expected.c_str());
        }
    }
    EXPECT_EQ(std::string(builder.CStr()), expected);
    // Prepending the builder's own bytes.
    StringBuilder self("abc");
    self.Prepend(self.CStr(), 2);
    EXPECT_STREQ(self.CStr(), "ababc");

    std::string big(100000, 'q');
    StringBuilder capped;
    capped.AppendFormat("%s", big.c_str());
    EXPECT_EQ(capped.Length(), StringBuilder::kFormatLimit - 1);
}
