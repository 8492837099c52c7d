// The rules of Lintrel's debugger commands that need no widget: which
// documents the game can resolve a definition in, which expression a hovered
// character stands for, and how long a value tooltip may grow. The command
// handlers themselves are LintrelApp members (DebuggerCommands.cpp); tests
// check these rules without a window. Pure functions; any thread.
#pragma once

#include "Core/Text/String.h"

#include <cstdint>

// Longest value tooltip, in characters (code points); a longer text is cut
// there and kHoverSnipText appended.
constexpr int32_t kHoverTextLimit = 128;
constexpr const char* kHoverSnipText = " ...snip...";
// Where the GUI's tooltip timer starts after a value tooltip was set: the
// timer shows the tooltip at 1.0, so the value appears a quarter second later.
constexpr float kHoverTooltipTimer = 0.75f;

// True for "*internal" (the game's built-in script) and for paths whose
// extension is "script", "orq" or "orlim", compared exactly.
bool HasGameDefinitions(const String& path);

// The expression under the hovered character of a line. character is
// 1-based and counts characters (code points); it is turned into a byte
// offset first, because the word test is on ASCII bytes. The expression
// reaches left over letters, digits, '.', ':' and '_' (the members in front
// of the hovered word) and right over letters and digits only. False, with
// the expression emptied, when the character is outside the line or is no
// ASCII letter or digit.
bool FindHoverExpression(const String& line, int32_t character, String* expression);

// The text as a value tooltip shows it: at most kHoverTextLimit characters,
// cut on a character boundary, with kHoverSnipText after a cut.
String CutHoverText(const String& text);
