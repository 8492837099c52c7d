#include "Lintrel/TabRules.h"

#include "tests/Support/CoreStartup.h"

#include <gtest/gtest.h>

#include <string>

TEST(TabRules, NamesAndCaptions)
{
    CoreStartup core;
    EXPECT_STREQ(NewDocumentPath(0).CStr(), "*new0");
    EXPECT_STREQ(NewDocumentPath(12).CStr(), "*new12");
    struct Case { const char* path; bool modified; const char* caption; };
    const Case cases[] = {
        {"scripts/a.script", false, "a.script"},
        {"scripts/a.script", true, "*a.script"},
        {"scripts\\\\sub\\\\b.frag", false, "b.frag"},
        {"a/./c/../d.txt", true, "*d.txt"},
        {"*new3", false, "*new3"},
        {"*new3", true, "**new3"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(TabCaption(String::StringFromCStr(c.path), c.modified).CStr(), c.caption) << c.path;
}

TEST(TabRules, SuccessorIsTheNearestVisibleTabRightThenLeft)
{
    // Visibility of the tabs before the close, as a string: 'v' visible,
    // 'h' hidden by the filter; the result indexes the tabs left after it.
    struct Case { const char* tabs; int32_t closed; int32_t successor; };
    const Case cases[] = {
        {"vvv", 1, 1},   // the tab that was to its right
        {"vvv", 2, 1},   // the last one: its left neighbour
        {"hvh", 1, -1},  // only hidden tabs remain
        {"vhvhv", 2, 3}, // skips the hidden one on the right
        {"vhvhh", 2, 0}, // nothing visible on the right
        {"v", 0, -1},
    };
    for (const Case& c : cases) {
        Array<bool> visible;
        for (const char* t = c.tabs; *t; t++)
            visible.Add(*t == 'v');
        EXPECT_EQ(PickSuccessorTab(visible, c.closed), c.successor) << c.tabs << " closing " << c.closed;
    }
}
