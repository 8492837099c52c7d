/*
 * Checks the editor's sizing, scaling, worker count and mod folder rules as plain function calls,
 * without opening a window. Each test walks a table of inputs with their expected results, and the
 * tests share no state. The crash line has no fixed expected text: it is compared with what the C
 * library formats from the same values.
 */
#include "Zembra2/app/EditorRules.h"
#include "Zembra2/app/Linux/CrashReport.h"
#include "Gui/GuiUpscale.h"

#include <gtest/gtest.h>

#include <cstdio>

TEST(EditorRules, WindowAndScaleFollowTheDesktop)
{
    struct Case { int32_t desktopWidth, desktopHeight, width, height, percent; };
    // The rows fit 15/16 of the desktop width and 7/8 of its height, rounded down: 2732 gives 2561
    // and 1536 gives 1344. The scale fits 100 percent for each full 1280 of window width, with 100
    // as the least, so 2561 gives 200 while 2559 and 960 give 100.
    for (const Case& c : {Case{1920, 1080, 1800, 945, 100}, {3840, 2160, 3600, 1890, 200},
                          {1024, 768, 960, 672, 100}, {2732, 1536, 2561, 1344, 200},
                          {2730, 1536, 2559, 1344, 100}, {7680, 4320, 7200, 3780, 500}}) {
        int32_t width = 0, height = 0;
        EditorWindowSize(c.desktopWidth, c.desktopHeight, &width, &height);
        EXPECT_EQ(width, c.width) << c.desktopWidth;
        EXPECT_EQ(height, c.height) << c.desktopHeight;
        EXPECT_EQ(EditorScalePercent(width, height), c.percent) << c.desktopWidth;
    }
}

TEST(EditorRules, ScaleBelowOneIsChosenAgain)
{
    // A negative value from a file would size the GUI negative and divide
    // the mouse by it; it counts as unset like 0.
    struct Case { int32_t percent; bool unset; };
    for (const Case& c : {Case{0, true}, {-50, true}, {-1, true}, {1, false}, {150, false}, {200, false}})
        EXPECT_EQ(EditorScaleUnset(c.percent), c.unset) << c.percent;
}

TEST(EditorRules, JobWorkersTakeTheReducedShare)
{
    struct Case { bool reduce; int32_t processors, workers; };
    // The reduced rows fit giving up a quarter of the processors, rounded down but at least one,
    // while keeping one worker: 10 runs 8, 2 runs 1, and 1 still runs 1.
    for (const Case& c : {Case{true, 8, 6}, {true, 1, 1}, {false, 8, 8}, {true, 16, 12}, {false, 1, 1},
                          {true, 2, 1}, {true, 10, 8}, {false, 10, 10}, {true, 4, 3}})
        EXPECT_EQ(EditorJobWorkers(c.reduce, c.processors), c.workers) << c.reduce << " " << c.processors;
}

TEST(EditorRules, MouseCoordinatesRoundHalvesAwayFromZero)
{
    struct Case { double window; int32_t percent; double gui; };
    for (const Case& c : {Case{301, 150, 201}, {300, 150, 200}, {3, 200, 2}, {1, 200, 1}, {-3, 200, -2},
                          {1001, 125, 801}, {0, 150, 0}, {77, 100, 77},
                          // A scale below 1 set later leaves coordinates as they are.
                          {301, 0, 301}, {301, -50, 301}})
        EXPECT_EQ(EditorGuiCoordinate(c.window, c.percent), c.gui) << c.window << " at " << c.percent;
}

TEST(EditorRules, GuiTargetSizeIsTheWindowOverTheScale)
{
    struct Case { int32_t window, percent, gui; };
    // 1001 at 125 percent is 800.8 and gives 801, as for the mouse; truncating would give 800. A
    // scale of 0 or less leaves the size alone.
    for (const Case& c : {Case{1500, 150, 1000}, {900, 150, 600}, {1001, 125, 801}, {1800, 100, 1800},
                          {3600, 200, 1800}, {1500, 0, 1500}, {1500, -150, 1500}})
        EXPECT_EQ(GuiExtent(c.window, c.percent), c.gui) << c.window << " at " << c.percent;
}

TEST(EditorRules, ModFoldersInTheOrderWritten)
{
    struct Case { const char* mods; std::vector<std::string> folders; };
    for (const Case& c : {Case{"alpha;beta,gamma", {"mods/alpha", "mods/beta", "mods/gamma"}},
                          {"", {}}, {"one", {"mods/one"}}, {";;two,,", {"mods/two"}}}) {
        Array<String> folders = EditorModFolders(String::StringFromCStr(c.mods));
        // Empty pieces between separators are dropped, so ";;two,," gives one folder. The counts
        // must agree before the loop, which indexes the expected list up to the actual count.
        ASSERT_EQ(size_t(folders.Count()), c.folders.size()) << c.mods;
        for (int32_t i = 0; i < folders.Count(); i++)
            EXPECT_STREQ(folders[i].CStr(), c.folders[size_t(i)].c_str()) << c.mods;
    }
}

// The handler formats without printf (it runs inside a signal); the C
// library's "%08x" and "%p" are the oracle.
TEST(EditorCrashReport, LineMatchesThePrintfForm)
{
    struct Case { int32_t signal; uintptr_t address; };
    // Signal 11 must come out padded as 0000000b. With glibc a null address prints as (nil), not
    // 0x0, and the handler has to match that.
    for (const Case& c : {Case{11, 0x10}, {7, 0x7fff12345678}, {8, 0}, {4, 0xffffffffffffffffull}}) {
        char expected[128];
        std::snprintf(expected, sizeof(expected), "Editor crash: exception %08x near code ptr %p", uint32_t(c.signal),
                      reinterpret_cast<void*>(c.address));
        char line[128];
        int32_t length = FormatCrashReport(line, int32_t(sizeof(line)), c.signal, reinterpret_cast<void*>(c.address));
        EXPECT_STREQ(line, expected);
        EXPECT_EQ(length, int32_t(std::strlen(expected)));
    }
}
