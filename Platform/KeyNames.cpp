/*
 * Translates between key codes and their names with one constant table, where the position of an
 * entry is its code. Lookup by name walks the codes upwards, splits each entry at '|' and compares
 * every alternative whole, so the lowest matching code wins. Inserting or removing an entry shifts
 * all codes after it.
 */
#include "Platform/KeyNames.h"

#include <cstddef>

// Indexed by key code; codes 141 to 192 have no name.
static const char* const kKeyNames[kKeyNameCount] = {
    // 0 to 17
    "None", "Shift|Shft", "Control|Ctrl", "Alt", "Win|Cmd", "Menu", "Pause", "CapsLock|Caps",
    "Backspace|Back", "Tab", "Tilde|~", "", "", "Enter|Return", "Up", "Down|Dn",
    "Left|Lt", "Right|Rt",
    // 18 to 47
    "", "", "", "", "", "", "", "", "", "Escape|Esc", "", "", "", "",
    "Space|SpaceBar", "", "", "", "", "", "", "Apostrophe", "", "", "", "",
    "Comma|,", "Minus|-", "Dot|.", "Slash|/",
    // 48 to 64
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "", "Semicolon|;", "", "Equals|=",
    "", "", "",
    // 65 to 90
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q",
    "R", "S", "T", "U", "V", "W", "X", "Y", "Z",
    // 91 to 111
    "[", "Backslash", "]", "", "", "Home", "End", "Insert|Ins", "Delete|Del",
    "PageUp|PgUp", "PageDown|PgDn", "PrnScr|PrintScreen", "ScrollLock|Scroll",
    "", "", "", "", "", "", "", "",
    // 112 to 140
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
    "Num0", "Num1", "Num2", "Num3", "Num4", "Num5", "Num6", "Num7", "Num8", "Num9",
    "NumLock", "NumPlus", "NumMinus", "NumMul", "NumDiv", "NumEnter", "NumDot",
};

const char* GetKeyNameEntry(int32_t code)
{
    // Slots without an initializer are null and become "" here, so callers need no null check.
    if (code < 0 || code >= kKeyNameCount || !kKeyNames[code])
        return "";
    return kKeyNames[code];
}

static char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// True when the alternative [begin, end) equals the whole name, ASCII case
// folded.
static bool AlternativeEquals(const char* begin, const char* end, const char* name)
{
    for (; begin < end; ++begin, ++name) {
        if (*name == 0 || FoldAscii(*begin) != FoldAscii(*name))
            return false;
    }
    // The name must end here too, so "Ctrl" does not match "CtrlX".
    return *name == 0;
}

// For "Control|Ctrl" and "ctrl", the first alternative fails, `start` moves past the bar, and the
// second matches at the terminator.
static bool EntryHasName(const char* entry, const char* name)
{
    const char* start = entry;
    for (const char* p = entry;; ++p) {
        if (*p == '|' || *p == 0) {
            if (AlternativeEquals(start, p, name))
                return true;
            if (*p == 0)
                return false;
            start = p + 1;
        }
    }
}

int32_t KeyCodeFromName(const char* name)
{
    if (!name)
        return 0;
    for (int32_t code = 0; code < kKeyNameCount; ++code) {
        const char* entry = GetKeyNameEntry(code);
        // Without the empty-entry test, an empty name would match code 11, the first unnamed one.
        if (entry[0] && EntryHasName(entry, name))
            return code;
    }
    return 0;
}

// The results are separate bits, so masks of several keys can be combined with OR: Shift and Alt
// give 5.
int32_t KeyToModifierMask(int32_t code)
{
    switch (code) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 4;
    case 4: return 8;
    default: return 0;
    }
}
