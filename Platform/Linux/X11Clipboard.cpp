#include "Platform/Linux/X11Clipboard.h"

#include "Core/Diag/Log.h"
#include "Core/Locks/SpinLock.h"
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
    XFlush(display);
}

void RequestClipboard(Display* display, Window window)
{
    if (XGetSelectionOwner(display, g_x11Atoms.clipboard) == None) {
        StoreClipboardText(String());
        return;
    }
    XConvertSelection(display, g_x11Atoms.clipboard, g_x11Atoms.utf8String, g_x11Atoms.myClipboardText, window,
                      CurrentTime);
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
    notify.property = None;
    if (request.target == g_x11Atoms.utf8String) {
        notify.property = request.property;
        if (request.property != None) {
            String text = GetClipboardText();
            XChangeProperty(display, request.requestor, request.property, g_x11Atoms.utf8String, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text.CStr()), text.Length());
        }
    } else if (request.target == g_x11Atoms.targets) {
        notify.property = request.property;
        // Format 32 property data is an array of longs, whatever their width.
        Atom offered[2] = {g_x11Atoms.targets, g_x11Atoms.utf8String};
        if (request.property != None)
            XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 2);
    }
    XSendEvent(display, request.requestor, False, 0, &reply);
    XFlush(display);
}

bool ReadSelectionText(Display* display, Window window, Atom property, String* text)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType, &type, &format, &count,
                           &remaining, &data) != Success)
        return false;
    if (data)
        XFree(data);
    if (type != g_x11Atoms.utf8String)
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
    bool ok = type == g_x11Atoms.utf8String && format == 8 && count <= kMaxSelectionBytes;
    if (ok)
        *text = String::StringFromChars(reinterpret_cast<const char*>(data), int32_t(count));
    if (data)
        XFree(data);
    return ok;
}
