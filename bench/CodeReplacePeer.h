// QScintilla (Qt 5, offscreen platform) as the peer of the code editor's
// replace-all benchmark. Kept out of the benchmark's own file because Qt's
// headers want position-independent code; this file's library is built with
// it, the benchmark program is not.
#pragma once

#include <cstdint>
#include <string>

// Starts Qt on its offscreen platform and makes one QScintilla editor; false
// when Qt cannot start.
bool CodeReplacePeerInit();
// Replaces the document's text; undo collection restarts empty.
void CodeReplacePeerSetText(const std::string& text);
// Every occurrence of `find` (case-sensitive) replaced by `replacement`
// inside one undo action, with SCI_SEARCHINTARGET and SCI_REPLACETARGET;
// returns the count.
int64_t CodeReplacePeerReplaceAll(const std::string& find, const std::string& replacement);
std::string CodeReplacePeerText();
// One SCI_UNDO.
void CodeReplacePeerUndo();
void CodeReplacePeerShutdown();
