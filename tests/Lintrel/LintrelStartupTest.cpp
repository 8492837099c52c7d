/*
 * Checks the start-up rules that need no window: recognising the viewer argument, choosing the
 * title, sizing the first window, picking a default scale and turning mouse positions into GUI
 * pixels. The functions are called directly with tables of inputs and expected results, so no
 * application object or settings folder is set up. The window size computed from the desktop is
 * passed on to the default scale, as the size test shows.
 */
#include "Lintrel/LintrelStartup.h"

#include <gtest/gtest.h>

#include <vector>

static Array<String> Args(const std::vector<const char*>& texts)
{
    Array<String> args;
    for (const char* text : texts)
        args.Add(String::StringFromCStr(text));
    return args;
}

TEST(LintrelStartup, ViewerArgumentIsExactAndCaseSensitive)
{
    struct Case { std::vector<const char*> args; bool viewer; };
    const Case cases[] = {
        {{}, false},
        {{"a.script"}, false},
        {{"-view"}, true},
        {{"a.script", "--view", "b.script"}, true},
        {{"--View"}, false},
        {{"-VIEW"}, false},
        {{"-viewer"}, false},
        {{"view"}, false},
    };
    // The failure message names the first argument, so the case with an empty list needs its own
    // text.
    for (const Case& c : cases)
        EXPECT_EQ(HasViewerArgument(Args(c.args)), c.viewer) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_STREQ(LintrelWindowTitle(true), "Lintrel [viewer]");
    EXPECT_STREQ(LintrelWindowTitle(false), "Lintrel");
}

TEST(LintrelStartup, WindowSizeAndDefaultScale)
{
    struct Case { bool known; int32_t dw, dh; int32_t w, h, scale; };
    // The window takes 15/16 of the desktop's width and 7/8 of its height, rounded down: 1001
    // gives 938.4 and 875.9, so 938 by 875. With an unknown desktop the size is fixed at 960 by
    // 672.
    const Case cases[] = {
        {true, 3840, 2160, 3600, 1890, 200},
        {true, 2560, 1440, 2400, 1260, 100},
        {true, 1920, 1080, 1800, 945, 100},
        {false, 0, 0, 960, 672, 100},
        {true, 7680, 4320, 7200, 3780, 500},
        {true, 1001, 1001, 938, 875, 100},
    };
    for (const Case& c : cases) {
        int32_t w = 0, h = 0;
        ComputeLintrelWindowSize(c.known, c.dw, c.dh, &w, &h);
        EXPECT_EQ(w, c.w) << c.dw;
        EXPECT_EQ(h, c.h) << c.dh;
        // The scale follows from the window's size, not the desktop's: 3600 by 1890 gives 200.
        EXPECT_EQ(DefaultScalePercent(w, h), c.scale) << c.dw;
    }
}

TEST(LintrelStartup, ScaleBelowOneCountsAsUnset)
{
    EXPECT_TRUE(IsScaleUnset(0));
    EXPECT_TRUE(IsScaleUnset(-50));
    EXPECT_FALSE(IsScaleUnset(1));
    EXPECT_FALSE(IsScaleUnset(150));
}

TEST(LintrelStartup, MousePositionsRoundHalvesAwayFromZero)
{
    struct Case { int32_t coordinate, pixels, window, percent, gui; };
    // The coordinate is scaled by pixels / window and then divided by the percentage: 100 * 1500 /
    // 1000 = 150, and 150 at 150 % gives 100.
    const Case cases[] = {
        {100, 1000, 1000, 100, 100},
        {100, 1000, 1000, 200, 50},
        {3, 1000, 1000, 200, 2},    // 1.5 goes up
        {-3, 1000, 1000, 200, -2},  // -1.5 goes down
        {1, 1000, 1000, 300, 0},    // 0.333
        {2, 1000, 1000, 300, 1},    // 0.667
        {100, 1500, 1000, 150, 100},
        {0, 1000, 1000, 150, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WindowToGuiPixels(c.coordinate, c.pixels, c.window, c.percent), c.gui) << c.coordinate;
    EXPECT_EQ(RoundHalfAway(2.5), 3);
    EXPECT_EQ(RoundHalfAway(-2.5), -3);
    EXPECT_EQ(RoundHalfAway(2.49), 2);
}
