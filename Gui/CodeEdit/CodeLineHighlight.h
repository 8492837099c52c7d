// The per-line protocol of the code editor's highlighting: a line is scanned
// from the state stored on the line before it (an empty state for line 0),
// byte by byte with two bytes of look-ahead, then once more with a line feed.
// The state pass stores the state a line ends in; the class pass gives one
// syntax class per byte. The widget runs both on the main thread.
#pragma once

#include "Core/Containers/Array.h"
#include "Gui/CodeEdit/SyntaxHighlighter.h"

#include <cstdint>

// The state at the end of a line of `length` bytes that starts in `previous`.
void ScanLineState(SyntaxHighlighter* highlighter, const HighlighterState& previous, const char* text,
                   int32_t length, HighlighterState& result);

// One class byte per text byte; without a highlighter every byte gets the
// previous line's class in progress.
void HighlightLineClasses(SyntaxHighlighter* highlighter, const HighlighterState& previous, const char* text,
                          int32_t length, Array<uint8_t>& classes);
