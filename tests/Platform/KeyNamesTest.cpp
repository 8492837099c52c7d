/*
 * Checks the key name table in both directions against a second, hand-built map. Code to entry
 * must match for each code and give an empty string just outside the table, and each name between
 * the bars of an entry must lead back to its code. The modifier mask is tested on its own.
 */
#include "Platform/KeyNames.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

// The key table written out a second way: named codes as rows and ranges,
// every other code empty.
static std::map<int, std::string> ExpectedKeyTable()
{
    std::map<int, std::string> t = {
        {0, "None"}, {1, "Shift|Shft"}, {2, "Control|Ctrl"}, {3, "Alt"}, {4, "Win|Cmd"},
        {5, "Menu"}, {6, "Pause"}, {7, "CapsLock|Caps"}, {8, "Backspace|Back"}, {9, "Tab"},
        {10, "Tilde|~"}, {13, "Enter|Return"}, {14, "Up"}, {15, "Down|Dn"}, {16, "Left|Lt"},
        {17, "Right|Rt"}, {27, "Escape|Esc"}, {32, "Space|SpaceBar"}, {39, "Apostrophe"},
        {44, "Comma|,"}, {45, "Minus|-"}, {46, "Dot|."}, {47, "Slash|/"}, {59, "Semicolon|;"},
        {61, "Equals|="}, {91, "["}, {92, "Backslash"}, {93, "]"}, {96, "Home"}, {97, "End"},
        {98, "Insert|Ins"}, {99, "Delete|Del"}, {100, "PageUp|PgUp"}, {101, "PageDown|PgDn"},
        {102, "PrnScr|PrintScreen"}, {103, "ScrollLock|Scroll"}, {134, "NumLock"},
        {135, "NumPlus"}, {136, "NumMinus"}, {137, "NumMul"}, {138, "NumDiv"},
        {139, "NumEnter"}, {140, "NumDot"},
    };
    for (int i = 0; i <= 9; ++i)
        t[48 + i] = std::string(1, char('0' + i));
    for (int i = 0; i < 26; ++i)
        t[65 + i] = std::string(1, char('A' + i));
    // The runs join without a gap: F1 to F12 take 112 to 123, Num0 to Num9 take 124 to 133, and
    // NumLock follows at 134.
    for (int i = 1; i <= 12; ++i)
        t[111 + i] = "F" + std::to_string(i);
    for (int i = 0; i <= 9; ++i)
        t[124 + i] = "Num" + std::to_string(i);
    return t;
}

TEST(KeyNames, TableHoldsEveryNamedCodeAndNothingElse)
{
    std::map<int, std::string> expected = ExpectedKeyTable();
    for (int code = 0; code < kKeyNameCount; ++code) {
        auto it = expected.find(code);
        EXPECT_STREQ(GetKeyNameEntry(code), it == expected.end() ? "" : it->second.c_str()) << code;
    }
    EXPECT_EQ(kKeyNameCount, 193);
    EXPECT_STREQ(GetKeyNameEntry(193), "");
    EXPECT_STREQ(GetKeyNameEntry(-1), "");
}

TEST(KeyNames, EveryAlternativeResolvesToItsCode)
{
    std::map<int, std::string> expected = ExpectedKeyTable();
    for (const auto& [code, entry] : expected) {
        size_t start = 0;
        // "Shift|Shft" has its bar at 5, so the first pass tests "Shift" and the second starts at
        // 6, finds no bar, tests "Shft" and leaves. An entry without a bar takes a single pass.
        while (start <= entry.size()) {
            size_t bar = entry.find('|', start);
            std::string name = entry.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
            EXPECT_EQ(KeyCodeFromName(name.c_str()), code) << name;
            if (bar == std::string::npos)
                break;
            start = bar + 1;
        }
    }
}

TEST(KeyNames, CodeFromNameIgnoresCaseAndGivesZeroForUnknown)
{
    struct Case { const char* name; int code; };
    // Zero is both the code of None and the answer for unknown names. A name must match one whole
    // alternative: a prefix, a longer word or the full entry with its bar gives 0.
    for (const Case& c : {Case{"ctrl", 2}, {"CONTROL", 2}, {"cOnTrOl", 2}, {"~", 10},
                          {"F13", 0}, {"", 0}, {"Ctrl+S", 0}, {"Control|Ctrl", 0},
                          {"pgdn", 101}, {"spacebar", 32}, {"a", 65}, {"num5", 129},
                          {"Shif", 0}, {"Shifts", 0}, {"none", 0}})
        EXPECT_EQ(KeyCodeFromName(c.name), c.code) << c.name;
    EXPECT_EQ(KeyCodeFromName(nullptr), 0);
}

TEST(KeyNames, ModifierMask)
{
    struct Case { int code; int mask; };
    // Codes 1 to 4 map to bit code - 1, so 3 gives 4; the other codes tested give 0.
    for (const Case& c : {Case{1, 1}, {2, 2}, {3, 4}, {4, 8}, {0, 0}, {5, 0}, {65, 0}, {-1, 0}})
        EXPECT_EQ(KeyToModifierMask(c.code), c.mask) << c.code;
}
