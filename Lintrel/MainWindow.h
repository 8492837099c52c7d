// The main window's rules that need no widget: which toolbar item a setting
// selects, the texts of the status bar and the tab filter's match. The
// window itself is built by LintrelApp::CreateMainWindow (MainWindow.cpp);
// its handlers use these, and tests check them without a window.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

#include <cstdint>

// Tab-size combo item for a tab_size setting: items 0-3 hold 1-4, item 4
// holds 8, which also stands for every value outside 1 to 4.
int32_t TabSizeItemFor(int32_t tabSize);
// Indent combo item (0 tabs, 1 spaces, 2 mixed) for an indent_mode text;
// the comparison is exact, so "Tabs" reads as mixed.
int32_t IndentModeOf(const String& text);
// The stored text of an indent mode: "tabs", "spaces" or "mixed".
const char* IndentModeText(int32_t mode);

// "UNIX LF", "DOS CR LF", "MAC CR"; "" for another value.
const char* LineEndingName(int32_t mode);
// "UTF-8" ... "UTF-16BE BOM" for encodings 0-5; "" for another value.
const char* EncodingName(int32_t encoding);
// The encoding label: "%s (%s)" of the line-ending and encoding names.
String FormatEncodingLabel(int32_t lineEnding, int32_t encoding);
// The position label; line, visual column and character are 0-based here.
String FormatPositionLabel(int32_t lineCount, int32_t line, int32_t visualColumn, int32_t character);
// "%d/%d tabs hidden".
String FormatHiddenTabs(int32_t hidden, int32_t total);

// The tab filter's words: split at '+', '-', blank and tab, empty ones
// dropped, ASCII letters lower-cased.
Array<String> SplitTabFilter(const String& filter);
// A tab stays visible with no words or when any word occurs in its
// lower-cased caption.
bool TabMatchesFilter(const String& caption, const Array<String>& words);
