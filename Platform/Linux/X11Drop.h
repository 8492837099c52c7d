// Files dropped onto the window through the XDND protocol, version 4. Every
// "XdndPosition" is accepted at once; "XdndDrop" asks the source for its
// selection as text and prepares the "XdndFinished" answer, which goes out
// as soon as the text has arrived, before the paths reach the application.
// The offered data types are not inspected. Only the window that sets
// "XdndAware" (window flag 0x400) receives these messages.
//
// Main thread only, inside the event pump. Answers go to other clients'
// windows, which may have gone meanwhile: the program's non-fatal X error
// handler must be installed.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"
#include "Render/Linux/XlibHeaders.h"

#include <cstdint>

// Answers an "XdndPosition" with an "XdndStatus" that accepts the drop.
void AnswerXdndPosition(Display* display, Window window, const XClientMessageEvent& position);
// Asks for the dropped text (into "XdndSelection" on the window) and
// prepares the "XdndFinished" message for the source.
void AcceptXdndDrop(Display* display, Window window, const XClientMessageEvent& drop);
// Sends the prepared "XdndFinished"; false when no drop was waiting for it.
bool SendXdndFinished(Display* display);

// The local paths of a text/uri-list: lines separated by "\r\n" that start
// with "file://" followed by an empty host or "localhost". %XX escapes are
// decoded; a '%' without two hexadecimal digits stays as it is. Lines naming
// another host, with no path, or decoding to a NUL byte are skipped.
Array<String> ParseDroppedFiles(const char* text, int32_t length);
