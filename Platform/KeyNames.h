// Engine key codes by name: the table of key names and aliases that shortcut
// texts ("Ctrl+Shift+S") are parsed with, and the modifier bits of the four
// modifier keys. Codes run from 0 to 192; a code without a name has an empty
// entry. Pure functions over a constant table: safe on any thread.
#pragma once

#include <cstdint>

constexpr int32_t kKeyNameCount = 193;

// The table entry of a code: one name or several separated by '|' ("Ctrl"
// is "Control|Ctrl"), "" for codes without a name and codes out of range.
const char* GetKeyNameEntry(int32_t code);

// The first code one of whose names equals the text, compared without regard
// to ASCII case; 0 (the code of "None") when none does.
int32_t KeyCodeFromName(const char* name);

// The modifier bit of a modifier key: Shift 1, Control 2, Alt 4, Win 8;
// 0 for every other code.
int32_t KeyToModifierMask(int32_t code);
