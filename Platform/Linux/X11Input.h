// Keyboard, button and motion events of the X11 window turned into the
// application's input records and dispatched through FilterEvent and
// HandleEvent. Keys go through the keysym map (X keysym to engine key code,
// 131 entries); text comes from the input method when there is one, else
// from XLookupString, and is decoded as UTF-8. The X11 build has no scan
// codes: every key record carries -1.
//
// Main thread only, inside the event pump.
#pragma once

#include "Core/Containers/HashMap.h"
#include "Platform/GameApplication.h"
#include "Render/Linux/XlibHeaders.h"

#include <cstdint>

using KeysymMap = HashMap<uint32_t, int32_t>;

// Clears the map and fills it with the 131 keysyms that have an engine key.
void FillKeysymMap(KeysymMap& map);
// The engine key of a keysym; 0 when it has none.
int32_t LookupEngineKey(const KeysymMap& map, uint32_t keysym);
// X pointer buttons 1, 2, 3 are engine buttons 1, 3, 2; any other is 0.
int32_t MapPointerButton(uint32_t xButton);

// Xutf8LookupString's form; tests substitute their own input method.
using Utf8Lookup = int (*)(XIC, XKeyPressedEvent*, char*, int, KeySym*, Status*);
// A commit longer than this is not typed text; it is dropped. [Units: bytes]
constexpr int32_t kMaxLookupBytes = 65536;

// Looks a key press up through the input context into text (which holds the
// buffer size on entry); when the input method reports XBufferOverflow the
// lookup is repeated with the size it asked for. Returns the text's length;
// the keysym is set when the method reports one.
int32_t LookupInputContextText(XIC ic, XKeyEvent* event, Array<char>& text, KeySym* keysym, Utf8Lookup lookup);

// KeyPress: the key record (down), then one character record per code point
// of the looked-up text unless Control, Alt or Win is held. `ic` may be null.
void DispatchKeyPress(GameApplication& app, const KeysymMap& map, XIC ic, XKeyEvent* event);
// KeyRelease: the key record (up), no characters.
void DispatchKeyRelease(GameApplication& app, const KeysymMap& map, XKeyEvent* event);
// The character records of typed text: `record` is the key's record, sent
// once per UTF-8 code point with that character; 127 (Delete) is skipped.
// Bytes that are not UTF-8 give '?'.
void DispatchTypedText(GameApplication& app, const InputEvent& record, const char* text, int32_t length);
// ButtonPress and ButtonRelease: buttons 4 and 5 are the wheel (+1 and -1,
// pressed only), the others button records.
void DispatchButton(GameApplication& app, const XButtonEvent& event);
// MotionNotify: a position record in window pixels.
void DispatchMotion(GameApplication& app, const XMotionEvent& event);
