// What Lintrel does when a file open in a tab changes or vanishes on disk.
// Each document watches its own file (CodeEdit::StartFileWatch); Lintrel
// arms the watch after a load, a save and a reload, and the document reports
// a change once through OnFileChanged, which reaches
// LintrelApp::CheckModifiedFiles (FileChangeWatch.cpp): the document is
// marked modified, its watch switched off, and the user asked whether to
// reload it (changed) or keep it (deleted). The helpers below need no
// application. Main thread only.
#pragma once

#include "Core/Text/String.h"

class CodeEdit;

// The check interval of an armed watch. [Units: seconds]
constexpr float kFileWatchSeconds = 2.0f;

// "File %s was deleted. Keep in editor?" or "File %s was changed. Reload?"
// with the last component of the normalised path.
String FileChangePrompt(const String& path, bool deleted);

// Reads the document's file at its stored path and gives the bytes to the
// document, which detects encoding and line endings again. Only a regular
// file is read (a pipe could block the main thread) and only up to the size
// a tab takes; false, with the document untouched, otherwise or when the
// read fails.
bool ReloadDocumentFile(CodeEdit* document);
