/*
 * Turns X key, button and motion events into input records and hands each record to the
 * application's FilterEvent and then HandleEvent. Key events pass through LookupKey, which gets
 * the keysym and text from the input context or from XLookupString and translates the keysym with
 * the map that FillKeysymMap filled beforehand. A press sends its key record first and its
 * character records after it, with a look at the application's modifier state in between. Apart
 * from that map and the application, no state is kept between events.
 */
#include "Platform/Linux/X11Input.h"

#include "Core/Containers/Array.h"
#include "Core/Text/Utf8.h"

#include <X11/keysym.h>

// Engine keys the dispatch looks at.
constexpr int32_t kKeyControl = 2;
constexpr int32_t kKeyAlt = 3;
constexpr int32_t kKeyWin = 4;
constexpr int32_t kCharDelete = 127;

// The text of one key press fits here unless an input method commits a
// longer string; then the lookup reports the size it needs.
constexpr int32_t kLookupBufferSize = 16;

namespace {
// One row maps consecutive keysyms to consecutive engine keys: {XK_a, XK_z, 65} makes 'a' 65 and
// 'z' 90.
struct KeysymRange {
    uint32_t first, last;  // keysyms, inclusive
    int32_t key;           // engine key of `first`; the range counts up from it
};
} // namespace

// Several keysyms may share an engine key: both letter cases give the same codes, and left and
// right Shift are both 1. A keysym listed twice would take the key of the later row.
static const KeysymRange kKeysymRanges[] = {
    {XK_a, XK_z, 65},
    {XK_A, XK_Z, 65},
    {XK_0, XK_9, 48},
    {XK_F1, XK_F12, 112},
    {XK_BackSpace, XK_BackSpace, 8},
    {XK_Tab, XK_Tab, 9},
    {XK_Return, XK_Return, 13},
    {XK_Pause, XK_Pause, 6},
    {XK_Scroll_Lock, XK_Scroll_Lock, 103},
    {XK_Sys_Req, XK_Sys_Req, 102},
    {XK_Print, XK_Print, 102},
    {XK_Escape, XK_Escape, 27},
    {XK_Delete, XK_Delete, 99},
    {XK_Home, XK_Home, 96},
    {XK_End, XK_End, 97},
    {XK_Left, XK_Left, 16},
    {XK_Up, XK_Up, 14},
    {XK_Right, XK_Right, 17},
    {XK_Down, XK_Down, 15},
    {XK_Prior, XK_Prior, 100},
    {XK_Next, XK_Next, 101},
    {XK_Insert, XK_Insert, 98},
    {XK_Menu, XK_Menu, 5},
    {XK_Num_Lock, XK_Num_Lock, 134},
    {XK_KP_Enter, XK_KP_Enter, 139},
    // The keypad digits as they come with Num Lock off: Num0 to Num9.
    {XK_KP_Insert, XK_KP_Insert, 124},
    {XK_KP_End, XK_KP_End, 125},
    {XK_KP_Down, XK_KP_Down, 126},
    {XK_KP_Next, XK_KP_Next, 127},
    {XK_KP_Left, XK_KP_Left, 128},
    {XK_KP_Begin, XK_KP_Begin, 129},
    {XK_KP_Right, XK_KP_Right, 130},
    {XK_KP_Home, XK_KP_Home, 131},
    {XK_KP_Up, XK_KP_Up, 132},
    {XK_KP_Prior, XK_KP_Prior, 133},
    {XK_KP_Delete, XK_KP_Delete, 140},
    {XK_KP_Decimal, XK_KP_Decimal, 140},
    {XK_KP_Multiply, XK_KP_Multiply, 137},
    {XK_KP_Add, XK_KP_Add, 135},
    {XK_KP_Subtract, XK_KP_Subtract, 136},
    {XK_KP_Divide, XK_KP_Divide, 138},
    {XK_Shift_L, XK_Shift_L, 1},
    {XK_Shift_R, XK_Shift_R, 1},
    {XK_Control_L, XK_Control_L, 2},
    {XK_Control_R, XK_Control_R, 2},
    {XK_Caps_Lock, XK_Caps_Lock, 7},
    {XK_Alt_L, XK_Alt_L, 3},
    {XK_Alt_R, XK_Alt_R, 3},
    {XK_Super_L, XK_Super_L, 4},
    {XK_space, XK_space, 32},
    {XK_semicolon, XK_semicolon, 59},
    {XK_apostrophe, XK_apostrophe, 39},
    {XK_minus, XK_minus, 45},
    {XK_equal, XK_equal, 61},
    {XK_comma, XK_comma, 44},
    {XK_period, XK_period, 46},
    {XK_slash, XK_slash, 47},
    {XK_grave, XK_grave, 10},
    {XK_bracketleft, XK_bracketleft, 91},
    {XK_backslash, XK_backslash, 92},
    {XK_bracketright, XK_bracketright, 93},
};

void FillKeysymMap(KeysymMap& map)
{
    map = KeysymMap();
    // The engine key advances with the keysym: XK_F5 lies 4 above XK_F1 and becomes 112 + 4 = 116.
    for (const KeysymRange& range : kKeysymRanges)
        for (uint32_t keysym = range.first; keysym <= range.last; keysym++)
            map.ValueAt(map.FindOrAdd(keysym)) = range.key + int32_t(keysym - range.first);
}

// No row of the table yields 0, so 0 can stand for "no engine key" without hiding a real one.
int32_t LookupEngineKey(const KeysymMap& map, uint32_t keysym)
{
    const int32_t* key = map.FindValue(keysym);
    return key ? *key : 0;
}

// X numbers the middle button 2 and the right one 3; the engine has these two the other way round.
int32_t MapPointerButton(uint32_t xButton)
{
    switch (xButton) {
    case 1: return 1;
    case 2: return 3;
    case 3: return 2;
    default: return 0;
    }
}

// HandleEvent runs whatever FilterEvent did, and both get the same record, so changes made by the
// first are seen by the second.
static void Dispatch(GameApplication& app, InputEvent* record)
{
    app.FilterEvent(record);
    app.HandleEvent(record);
}

// The first keysym of the key code, for a lookup that found none.
static KeySym FirstKeysym(Display* display, uint32_t keycode)
{
    int perCode = 0;
    // Xlib allocates this list of perCode keysyms; it has to be released with XFree, after the
    // first entry has been copied out.
    KeySym* keysyms = XGetKeyboardMapping(display, KeyCode(keycode), 1, &perCode);
    if (!keysyms)
        return NoSymbol;
    KeySym first = perCode > 0 ? keysyms[0] : NoSymbol;
    XFree(keysyms);
    return first;
}

int32_t LookupInputContextText(XIC ic, XKeyEvent* event, Array<char>& text, KeySym* keysym, Utf8Lookup lookup)
{
    Status status = 0;
    KeySym found = NoSymbol;
    int needed = lookup(ic, event, text.Data(), text.Count(), &found, &status);
    if (status == XBufferOverflow) {
        // Bounds what an input method can make this code allocate: a request for 65536 bytes is
        // met, one for 65537 gives no text and leaves the caller's keysym alone.
        if (needed <= 0 || needed > kMaxLookupBytes)
            return 0;
        // A 30-byte commit overflows the 16-byte buffer, reports 30, and is fetched whole by the
        // second lookup of the same event.
        text.Resize(needed);
        needed = lookup(ic, event, text.Data(), text.Count(), &found, &status);
    }
    // The lookup defines the keysym just for these two statuses. Otherwise the caller's NoSymbol
    // stands, which sends LookupKey to its fallback.
    if (status == XLookupKeySym || status == XLookupBoth)
        *keysym = found;
    // A second XBufferOverflow also ends here, with no text.
    if (status != XLookupChars && status != XLookupBoth)
        return 0;
    // Callers read this many bytes from the buffer, so a count beyond its size is treated as no
    // text.
    return needed > 0 && needed <= text.Count() ? needed : 0;
}

// The key's record and its text; the keysym falls back to the key code's
// first keysym.
static InputEvent LookupKey(const KeysymMap& map, XIC ic, XKeyEvent* event, bool down, Array<char>& text,
                            int32_t* textLength)
{
    KeySym keysym = NoSymbol;
    int32_t length = 0;
    // Xutf8LookupString is defined for KeyPress events only, so a release uses XLookupString even
    // where a context exists.
    if (ic && down) {
        length = LookupInputContextText(ic, event, text, &keysym, &Xutf8LookupString);
    } else {
        int got = XLookupString(event, text.Data(), text.Count(), &keysym, nullptr);
        length = got > 0 && got <= text.Count() ? got : 0;
    }
    // An input method can commit text without a keysym; the key code then still gives the key
    // record its engine key.
    if (keysym == NoSymbol)
        keysym = FirstKeysym(event->display, event->keycode);
    InputEvent record = MakeInputEvent(kInputKeyboard);
    record.keyKind = kKeyPress;
    record.key = LookupEngineKey(map, uint32_t(keysym));
    record.keyDown = down;
    *textLength = length;
    return record;
}

void DispatchKeyPress(GameApplication& app, const KeysymMap& map, XIC ic, XKeyEvent* event)
{
    Array<char> text;
    // The array's count is the capacity passed to the lookup, so it must be set before the call;
    // the length of the text comes back separately.
    text.Resize(kLookupBufferSize);
    int32_t length = 0;
    InputEvent record = LookupKey(map, ic, event, true, text, &length);
    // The application receives a pointer and may alter the record, so it gets a copy and the
    // character records start from the untouched one.
    InputEvent keyRecord = record;
    Dispatch(app, &keyRecord);
    // Checked after the key record went out, so key state the application changed while handling
    // that record counts here.
    if (!app.IsKeyDown(kKeyControl) && !app.IsKeyDown(kKeyAlt) && !app.IsKeyDown(kKeyWin))
        DispatchTypedText(app, record, text.Data(), length);
}

void DispatchKeyRelease(GameApplication& app, const KeysymMap& map, XKeyEvent* event)
{
    Array<char> text;
    text.Resize(kLookupBufferSize);
    int32_t length = 0;
    // The text of a release is discarded; the lookup is needed for the keysym.
    InputEvent record = LookupKey(map, nullptr, event, false, text, &length);
    Dispatch(app, &record);
}

void DispatchTypedText(GameApplication& app, const InputEvent& record, const char* text, int32_t length)
{
    if (length <= 0)
        return;
    for (Utf8Iterator it = Utf8Iterator::Begin(text, text + length); !it.AtEnd(); it.Next()) {
        // XLookupString gives the Delete key the character 127. On a key press its key record has
        // already been sent, so the key itself is not lost.
        if (it.codePoint == kCharDelete)
            continue;
        // A fresh copy per code point keeps changes made by the application out of the next
        // record. The two UTF-8 bytes of "é" give one record with character 233.
        InputEvent character = record;
        character.keyKind = kKeyChar;
        character.charCode = it.codePoint;
        Dispatch(app, &character);
    }
}

void DispatchButton(GameApplication& app, const XButtonEvent& event)
{
    bool press = event.type == ButtonPress;
    InputEvent record = MakeInputEvent(kInputMouse);
    // X reports a wheel notch as a press and a release of button 4 or 5; counting the press alone
    // gives one step per notch.
    if (event.button == 4 || event.button == 5) {
        if (!press)
            return;
        record.mouseKind = kMouseWheel;
        record.wheelDelta = event.button == 4 ? 1.0f : -1.0f;
    } else {
        record.mouseKind = kMouseButton;
        record.button = MapPointerButton(event.button);
        record.buttonDown = press;
    }
    Dispatch(app, &record);
}

void DispatchMotion(GameApplication& app, const XMotionEvent& event)
{
    InputEvent record = MakeInputEvent(kInputMouse);
    record.mouseKind = kMousePosition;
    record.x = double(event.x);
    record.y = double(event.y);
    Dispatch(app, &record);
}
