/*
 * Builds an argv from string lists, runs the command-line parser in-process and checks its verdict
 * and the settings it filled in. Each parse gets a fresh settings object, so the defaults show
 * where no option sets a value.
 */
#include "Crestle/CrestleOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

static CrestleParse Parse(std::vector<std::string> args, CrestleSettings& settings)
{
    // The name must go in before the pointers are taken, since an insertion moves the strings.
    args.insert(args.begin(), "Crestle");
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    return ParseCrestleArguments(int(argv.size()), argv.data(), settings);
}

TEST(CrestleOptions, AlphaReferenceValues)
{
    struct Case {
        std::vector<std::string> args;
        int32_t alphaRef;
        bool verbose;
    };
    // The value is the argument after the letter group, even if it starts with a dash. It is
    // clamped: 2 gives 255 and -1 gives 0. A final -C without a value gives 127, no -C at all 255.
    const Case cases[] = {
        { { "-C", "0.5", "a", "b" }, 128, false },
        { { "-C", "2", "a", "b" }, 255, false },
        { { "-C", "-1", "a", "b" }, 0, false },
        { { "-Cv", "0.25", "a", "b" }, 64, true },
        { { "a", "b", "-C" }, 127, false },
        { { "a", "b" }, 255, false },
    };
    for (const Case& c : cases) {
        CrestleSettings settings;
        EXPECT_EQ(Parse(c.args, settings), CrestleParse::Ok) << c.args[0];
        EXPECT_EQ(settings.alphaRef, c.alphaRef) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(settings.verbose, c.verbose);
        EXPECT_STREQ(settings.inputPath.CStr(), "a");
        EXPECT_STREQ(settings.outputPath.CStr(), "b");
    }
}

TEST(CrestleOptions, LettersCombineAndLongOptionsAreExact)
{
    CrestleSettings s;
    ASSERT_EQ(Parse({ "-fv", "-mnA", "-h", "-c", "--ati1", "--normal-flatness", "2", "--zero-blue", "in", "out" }, s),
              CrestleParse::Ok);
    EXPECT_TRUE(s.force && s.verbose && s.noMips && s.writePng && s.premultiply && s.bruteForce && s.bc4 && s.zeroBlue);
    EXPECT_FALSE(s.concurrent);
    EXPECT_FLOAT_EQ(s.normalFlatness, 2.0f);

    CrestleSettings help;
    EXPECT_EQ(Parse({ "-f?", "in", "out" }, help), CrestleParse::Help);
    CrestleSettings flat;
    EXPECT_EQ(Parse({ "--normal-flat", "2", "in", "out" }, flat), CrestleParse::Error);
    CrestleSettings last;
    // A final option without its value is accepted and leaves the default 0.5.
    ASSERT_EQ(Parse({ "in", "out", "--normal-flatness" }, last), CrestleParse::Ok);
    EXPECT_FLOAT_EQ(last.normalFlatness, 0.5f);
}
