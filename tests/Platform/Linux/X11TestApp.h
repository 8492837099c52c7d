// An X11 application for the tests under Xvfb: it records its hooks as text
// lines, and helpers drive it the way the server would (XTest input, focus,
// pumping until something arrived). Every wait is bounded by a number of
// rounds, never judged by time.
#pragma once

// gtest first: Xlib defines macros that clash with its names.
#include <gtest/gtest.h>

#include "Platform/Linux/WindowFlags.h"
#include "Platform/Linux/X11Application.h"
#include "tests/Platform/HookRecorder.h"
#include "tests/Render/Linux/KeepSystemLibGL.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

class X11TestApp : public HookRecorder<X11Application> {
public:
    X11TestApp() { KeepSystemLibGL(); }

    void RequestClose() override
    {
        Record("close requested");
        X11Application::RequestClose();
    }
    bool CanQuit() override
    {
        Record("can quit?");
        return allowQuit;
    }
    void OnShutdown() override { Record("shutdown"); }
    void OnMouseCaptureChanged(bool captured) override { Record(captured ? "captured" : "released"); }
    void OnFilesDropped(const Array<String>& paths) override
    {
        std::string line = "dropped";
        for (const String& path : paths)
            line += std::string(" [") + path.CStr() + "]";
        Record(line);
        if (onDrop)
            onDrop();
    }

    bool Has(const std::string& line) const
    {
        for (const std::string& l : lines)
            if (l == line)
                return true;
        return false;
    }

    bool allowQuit = true;
    std::function<void()> onDrop;
};

// Lets the server handle everything sent so far, then pumps what arrived.
// False when the pump ended the loop.
inline bool SyncAndPump(X11TestApp& app)
{
    XSync(app.GetDisplay(), False);
    return app.PumpEvents();
}

// Pumps until the condition holds, giving other clients (xclip, a second
// connection) time to answer between rounds. False when it never held.
inline bool PumpUntil(X11TestApp& app, const std::function<bool()>& done, int32_t rounds = 1000)
{
    for (int32_t i = 0; i < rounds; i++) {
        SyncAndPump(app);
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Opens the application's window, waits until it is viewable and gives it
// the keyboard focus, so that XTest keys reach it. Under Xvfb no window
// manager runs: the focus is ours to set.
inline bool OpenFocusedWindow(X11TestApp& app, uint32_t flags, int32_t width = 160, int32_t height = 120)
{
    if (!app.OpenWindow(width, height, flags, "x11 test", 0))
        return false;
    Display* display = app.GetDisplay();
    XWindowAttributes attributes = {};
    for (int32_t i = 0; i < 1000; i++) {
        XGetWindowAttributes(display, app.GetWindow(), &attributes);
        if (attributes.map_state == IsViewable)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (attributes.map_state != IsViewable)
        return false;
    XSetInputFocus(display, app.GetWindow(), RevertToParent, CurrentTime);
    return PumpUntil(app, [&] { return (app.flags & kWindowActive) != 0; });
}

inline void FakeKey(Display* display, KeySym keysym, bool down)
{
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, keysym), down ? True : False, CurrentTime);
}

// Presses and releases each key in turn, pumping after every event.
inline void TapKeys(X11TestApp& app, std::initializer_list<KeySym> keys)
{
    for (KeySym key : keys) {
        FakeKey(app.GetDisplay(), key, true);
        SyncAndPump(app);
        FakeKey(app.GetDisplay(), key, false);
        SyncAndPump(app);
    }
}

// A selection owner's answer: the data in the requested property with the
// type, then the SelectionNotify that names it.
inline void AnswerSelection(Display* display, const XSelectionRequestEvent& request, Atom type,
                            const std::string& data)
{
    XChangeProperty(display, request.requestor, request.property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
    XEvent reply = {};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = request.property;
    reply.xselection.time = request.time;
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XSync(display, False);
}
