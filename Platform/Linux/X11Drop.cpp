/*
 * Answers the source of an XDND drag and turns the text it delivers into local paths. A drop runs
 * in two steps joined by static state: AcceptXdndDrop requests the text and fills in the finished
 * message, and SendXdndFinished later sends that message. ParseDroppedFiles touches none of this
 * state; it cuts the text into lines and keeps those that FileUriPath accepts and PercentDecode
 * can decode.
 */
#include "Platform/Linux/X11Drop.h"

#include "Core/Lex/NumberLexer.h"
#include "Platform/Linux/X11Atoms.h"

#include <cstring>

static XClientMessageEvent s_finished;  // the answer to the drop in progress
// Set by AcceptXdndDrop and cleared by the next SendXdndFinished, so a prepared message goes out
// once.
static bool s_finishedPending;

void AnswerXdndPosition(Display* display, Window window, const XClientMessageEvent& position)
{
    // XDND carries the sender's window in the first data word, so the source is read from there
    // and our own window goes there in the answer.
    Window source = Window(position.data.l[0]);
    XEvent status = {};
    status.xclient.type = ClientMessage;
    status.xclient.display = display;
    status.xclient.window = source;
    status.xclient.message_type = g_x11Atoms.xdndStatus;
    status.xclient.format = 32;
    status.xclient.data.l[0] = long(window);
    status.xclient.data.l[1] = 1;  // accepted; no rectangle to stay quiet in
    status.xclient.data.l[4] = long(g_x11Atoms.xdndActionPrivate);
    XSendEvent(display, source, False, 0, &status);
    // Xlib buffers requests; without the flush the answer could sit in the buffer while the source
    // waits for it.
    XFlush(display);
}

void AcceptXdndDrop(Display* display, Window window, const XClientMessageEvent& drop)
{
    XConvertSelection(display, g_x11Atoms.xdndSelection, g_x11Atoms.utf8String, g_x11Atoms.xdndSelection, window,
                      CurrentTime);
    std::memset(&s_finished, 0, sizeof s_finished);
    s_finished.type = ClientMessage;
    s_finished.display = display;
    s_finished.window = Window(drop.data.l[0]);
    s_finished.message_type = g_x11Atoms.xdndFinished;
    s_finished.format = 32;
    s_finished.data.l[0] = long(window);
    s_finished.data.l[1] = 1;
    s_finished.data.l[2] = long(g_x11Atoms.xdndActionPrivate);
    s_finishedPending = true;
}

bool SendXdndFinished(Display* display)
{
    if (!s_finishedPending)
        return false;
    s_finishedPending = false;
    XEvent event = {};
    event.xclient = s_finished;
    event.xclient.display = display;
    XSendEvent(display, s_finished.window, False, 0, &event);
    XFlush(display);
    return true;
}

// Decodes the %XX escapes of [begin, end) into path; false when one of them
// is a NUL byte, which no path can hold.
static bool PercentDecode(const char* begin, const char* end, String* path)
{
    String decoded;
    const char* run = begin;
    for (const char* at = begin; at < end; at++) {
        // The length test keeps both digit reads inside the range. A '%' that fails any test stays
        // in the current run and is copied unchanged.
        if (*at != '%' || end - at < 3 || HexDigitValue(at[1]) < 0 || HexDigitValue(at[2]) < 0)
            continue;
        char byte = char(HexDigitValue(at[1]) * 16 + HexDigitValue(at[2]));
        if (byte == 0)
            return false;
        // For "/a%20b" this appends the run "/a", then the byte 0x20, and the next run starts at
        // "b".
        decoded.Append(String::StringFromRange(run, at));
        decoded.Append(String::StringFromChars(&byte, 1));
        at += 2;
        run = at + 1;
    }
    decoded.Append(String::StringFromRange(run, end));
    *path = decoded;
    return true;
}

// The local path of one "file://" line; false for any other line.
static bool FileUriPath(const char* begin, const char* end, String* path)
{
    static const char kScheme[] = "file://";
    constexpr int32_t kSchemeLength = sizeof kScheme - 1;
    if (end - begin < kSchemeLength || std::memcmp(begin, kScheme, kSchemeLength) != 0)
        return false;
    const char* host = begin + kSchemeLength;
    const char* slash = host;
    while (slash < end && *slash != '/')
        slash++;
    if (slash == end)
        return false;
    if (slash != host && String::CompareNoCase(String::StringFromRange(host, slash), String::StringFromCStr("localhost")) != 0)
        return false;
    return PercentDecode(slash, end, path);
}

Array<String> ParseDroppedFiles(const char* text, int32_t length)
{
    Array<String> paths;
    const char* end = text + (length > 0 ? length : 0);
    const char* line = text;
    while (line < end) {
        const char* lineEnd = line;
        // A lone '\r' or '\n' stays part of the line, and the last line needs no terminator.
        while (lineEnd < end && !(lineEnd[0] == '\r' && lineEnd + 1 < end && lineEnd[1] == '\n'))
            lineEnd++;
        String path;
        if (FileUriPath(line, lineEnd, &path))
            paths.Add(path);
        line = lineEnd < end ? lineEnd + 2 : end;
    }
    return paths;
}
