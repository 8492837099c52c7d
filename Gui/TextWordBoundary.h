// TextWordBoundary: the word-boundary rule shared by the one-line edit field
// (Ctrl+Left/Right) and the code editor (Ctrl+arrows, Ctrl+Delete,
// Ctrl+Backspace). Columns count characters (code points), not bytes.
#pragma once

#include "Core/Text/String.h"

#include <cstdint>

// Character kinds of the rule: word characters are ASCII letters, digits, '_'
// and every code point from 128; whitespace every code point up to 32;
// punctuation all the rest.
enum TextCharKind : int32_t { kTextCharWord = 0, kTextCharSpace = 1, kTextCharPunct = 2 };
int32_t TextCharKindOf(int32_t codePoint);

// The column after moving from `column` to the right (+1: over the run of the
// kind at the column, then over the whitespace after it) or to the left (-1:
// back over whitespace, then to the first character of the run before).
// Results are clamped to 0 .. the text's character count. Linear in the text.
int32_t TextWordBoundary(const String& text, int32_t column, int32_t direction);
