// Watch expressions against the debugger panels' text. While a script is
// stopped the game dumps its locals, the current object and the globals as
// one line per variable ("name = value", values of structured variables in
// braces: "pos = { x = 1, y = 2 }"); a watch names a variable or a dotted
// member path into one, and is looked up in those lines without asking the
// game. The watch list and the hover values of the code editor use this.
//
// Pure functions on `String`; they read only what they are given.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

#include <cstdint>

// The panel lines a watch is looked up in, each panel's text split at CR
// and LF with empty lines dropped.
struct WatchSources {
    Array<String> locals;
    Array<String> self;     // the This panel: members of the current object
    Array<String> globals;
};

// Splits at every CR and every LF; empty pieces are kept only with keepEmpty.
Array<String> SplitPanelLines(const String& text, bool keepEmpty);

// One watch. Blanks and tabs are dropped first. "this.name" looks in the
// This lines then the globals, "::name" only in the globals, a plain name in
// locals, This and globals; "$" in front reads a value that is a bracketed
// list of character codes as a quoted string. With withName the result
// starts with "<expression> =" ("a.b = 5", "x = ?" when nothing matched);
// without, it is the value alone. An empty expression gives an empty text.
String EvaluateWatchExpression(const String& expression, bool withName, const WatchSources& sources);

// Matches a dotted member path against one panel line. The result is empty
// when the line does not start with the path's first component; otherwise
// the text the path reaches (the whole line, then each member's value in
// turn). Score counts how well it matched: one for the first component
// followed by a blank, one for each member whose name equals its component.
String ResolveWatchPath(const String& path, const String& line, int32_t* score);
