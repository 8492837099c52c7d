// The "CLIPBOARD" selection as UTF-8 text ("UTF8_STRING"), and as ISO 8859-1
// ("STRING") for clients that know no other text form. The process keeps
// one clipboard text: what this program last put on the clipboard or last
// read from the selection's owner. Other clients asking for it are answered
// from that text; asking the owner for its text is a request whose reply
// arrives later as a SelectionNotify on our window.
//
// Threads: the text may be read and replaced from any thread (its spin lock
// is held only while copying); the selection protocol runs on the main
// thread, inside the event pump.
#pragma once

#include "Core/Text/String.h"
#include "Render/Linux/XlibHeaders.h"

#include <cstdint>

// The longest selection text read from another client [Units: bytes]; a
// larger one is dropped.
constexpr uint32_t kMaxSelectionBytes = 64u << 20;

String GetClipboardText();
void StoreClipboardText(const String& text);

// Makes the window the selection's owner; its answers come from the
// clipboard text.
void ClaimClipboard(Display* display, Window window);
// Asks the selection's owner for its text (into "MY_CLIPBOARD_TEXT" on the
// window); with no owner the clipboard text is cleared.
void RequestClipboard(Display* display, Window window);
// After the owner refused "UTF8_STRING" for the clipboard (a notify without a
// property), asks it again for "STRING". False, nothing asked, for any other
// refusal.
bool RequestClipboardFallback(Display* display, Window window, const XSelectionEvent& refused);
// Answers another client's request: "UTF8_STRING" gets the text, "STRING"
// the text in ISO 8859-1 ('?' for characters outside it), "TARGETS" the atoms
// "TARGETS", "UTF8_STRING" and "STRING"; anything else is refused.
void AnswerSelectionRequest(Display* display, const XSelectionRequestEvent& request);
// Reads a "UTF8_STRING" or "STRING" (ISO 8859-1, converted) property of the
// window into text. False when the property has another type, is larger than
// kMaxSelectionBytes or cannot be read. The property is left in place.
bool ReadSelectionText(Display* display, Window window, Atom property, String* text);
