/*
 * Holds the program's copy of the clipboard text and speaks both sides of the X selection
 * exchange. As owner, ClaimClipboard takes the selection and AnswerSelectionRequest serves the
 * stored text to other clients. As requestor, RequestClipboard asks for UTF-8,
 * RequestClipboardFallback asks again for a plain string after a refusal, and ReadSelectionText
 * takes the answer from the window property. The lock covers only the stored text, and the
 * selection atoms must be interned before any of the X calls.
 */
#include "Platform/Linux/X11Clipboard.h"

#include "Core/Diag/Log.h"
#include "Core/Locks/SpinLock.h"
#include "Core/Text/Utf8.h"
#include "Platform/Linux/X11Atoms.h"

#include <X11/Xatom.h>

static SpinLock s_clipboardLock;  // guards s_clipboardText
static String s_clipboardText;

String GetClipboardText()
{
    SpinLockGuard guard(&s_clipboardLock);
    return s_clipboardText;
}

void StoreClipboardText(const String& text)
{
    // The old text is released outside the lock.
    String old;
    {
        SpinLockGuard guard(&s_clipboardLock);
        old = static_cast<String&&>(s_clipboardText);
        s_clipboardText = text;
    }
}

void ClaimClipboard(Display* display, Window window)
{
    XSetSelectionOwner(display, g_x11Atoms.clipboard, window, CurrentTime);
    // The claim waits in Xlib's output buffer until it is flushed, and until then other clients
    // still see the previous owner.
    XFlush(display);
}

void RequestClipboard(Display* display, Window window)
{
    // Without an owner there is no text to fetch, so the stored copy is emptied at once.
    if (XGetSelectionOwner(display, g_x11Atoms.clipboard) == None) {
        StoreClipboardText(String());
        return;
    }
    // This only asks: the owner writes its text to the myClipboardText property of the window, and
    // a SelectionNotify event tells when to read it.
    XConvertSelection(display, g_x11Atoms.clipboard, g_x11Atoms.utf8String, g_x11Atoms.myClipboardText, window,
                      CurrentTime);
}

bool RequestClipboardFallback(Display* display, Window window, const XSelectionEvent& refused)
{
    // The retry asks for XA_STRING, so a second refusal fails this test and the exchange ends
    // instead of repeating.
    if (refused.selection != g_x11Atoms.clipboard || refused.target != g_x11Atoms.utf8String)
        return false;
    XConvertSelection(display, g_x11Atoms.clipboard, XA_STRING, g_x11Atoms.myClipboardText, window, CurrentTime);
    return true;
}

// The text as ISO 8859-1 bytes; characters outside it become '?'.
static Array<char> Latin1Bytes(const String& text)
{
    Array<char16_t> units;
    const char16_t* wide = text.ToWide(units);
    int32_t count = 0;
    while (wide[count])
        count++;
    Array<char> bytes;
    // The first conversion has no buffer and only yields the size; the second fills the array, and
    // is skipped for empty text.
    bytes.Resize(ConvertWideToBytes(wide, count, nullptr, 0, CodePageIso8859_1));
    if (bytes.Count() > 0)
        ConvertWideToBytes(wide, count, bytes.Data(), bytes.Count(), CodePageIso8859_1);
    return bytes;
}

void AnswerSelectionRequest(Display* display, const XSelectionRequestEvent& request)
{
    XEvent reply = {};
    XSelectionEvent& notify = reply.xselection;
    notify.type = SelectionNotify;
    notify.send_event = True;
    notify.display = display;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.time = request.time;
    // None tells the requestor that it was refused. It stays for a target no branch below handles,
    // and also when the request itself names no property.
    notify.property = None;
    if (request.target == g_x11Atoms.utf8String) {
        notify.property = request.property;
        if (request.property != None) {
            String text = GetClipboardText();
            // Format 8 counts elements in bytes, so the length passed is that of the UTF-8 text
            // without its terminator.
            XChangeProperty(display, request.requestor, request.property, g_x11Atoms.utf8String, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text.CStr()), text.Length());
        }
    } else if (request.target == XA_STRING) {
        notify.property = request.property;
        if (request.property != None) {
            Array<char> bytes = Latin1Bytes(GetClipboardText());
            XChangeProperty(display, request.requestor, request.property, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(bytes.Data()), bytes.Count());
        }
    } else if (request.target == g_x11Atoms.targets) {
        notify.property = request.property;
        // Format 32 property data is an array of longs, whatever their width.
        Atom offered[3] = {g_x11Atoms.targets, g_x11Atoms.utf8String, XA_STRING};
        if (request.property != None)
            XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 3);
    }
    // Sent after the property is written, because the requestor reads the property as soon as this
    // event arrives. An event mask of 0 delivers it to the client that created the requestor
    // window.
    XSendEvent(display, request.requestor, False, 0, &reply);
    XFlush(display);
}

// Reads in two steps, first the type and size, then the data, so an oversized text is turned down
// before it is transferred. On failure *text is left as it was.
bool ReadSelectionText(Display* display, Window window, Atom property, String* text)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // A read of length 0 returns no content but still reports the type, and puts the property's
    // full size in bytes into remaining.
    if (XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType, &type, &format, &count,
                           &remaining, &data) != Success)
        return false;
    if (data)
        XFree(data);
    if (type != g_x11Atoms.utf8String && type != XA_STRING)
        return false;
    if (remaining > kMaxSelectionBytes) {
        Log::Printf("Selection text of %lu bytes is too large, ignored", remaining);
        return false;
    }
    data = nullptr;
    // The length is counted in 32-bit units.
    if (XGetWindowProperty(display, window, property, 0, long((remaining + 3) / 4), False, AnyPropertyType, &type,
                           &format, &count, &remaining, &data) != Success)
        return false;
    // Checked again because the property may have changed between the two reads. With format 8,
    // count is a number of bytes.
    bool ok = (type == g_x11Atoms.utf8String || type == XA_STRING) && format == 8 && count <= kMaxSelectionBytes;
    if (ok && type == XA_STRING) {
        const char* bytes = reinterpret_cast<const char*>(data);
        text->AssignRange(bytes, bytes + count, CodePageIso8859_1);
    } else if (ok) {
        *text = String::StringFromChars(reinterpret_cast<const char*>(data), int32_t(count));
    }
    if (data)
        XFree(data);
    return ok;
}
