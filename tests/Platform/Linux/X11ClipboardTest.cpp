// The "CLIPBOARD" selection with xclip as the peer: xclip reads the text we
// own and hands us its own; an owner without UTF-8 is asked for Latin-1; a
// peer answering in another type is ignored.
#include "tests/Platform/Linux/X11TestApp.h"

#include "Core/Process/ChildProcess.h"
#include "Platform/Linux/UrlOpener.h"
#include "Platform/Linux/X11Clipboard.h"

#include <X11/Xatom.h>

#include <cstdlib>
#include <mutex>

namespace {

// xclip run through ChildProcess, its output collected.
class Xclip : public ChildProcess {
public:
    // Gives false when xclip is not on PATH or does not start. The tests assert on it, so a
    // machine without xclip fails them rather than skipping them.
    bool Run(std::initializer_list<const char*> arguments)
    {
        String program = FindProgramOnPath("xclip", std::getenv("PATH"));
        Array<String> list;
        for (const char* argument : arguments)
            list.Add(String::StringFromCStr(argument));
        return !program.IsEmpty() && Start(program, String(), list);
    }
    void OnOutput(const char* data, int32_t size, int32_t pipeIndex) override
    {
        // Output may arrive on another thread than the one running the test, so both strings are
        // touched only under the lock. Pipe 0 is the standard output, anything else goes to
        // errors.
        std::lock_guard<std::mutex> lock(mutex);
        (pipeIndex == 0 ? output : errors).append(data, size_t(size));
    }
    std::string Output()
    {
        // The text is copied while the lock is held, so the caller can use it while more output
        // arrives.
        std::lock_guard<std::mutex> lock(mutex);
        return output;
    }

    std::mutex mutex;
    std::string output;  // guarded by mutex
    std::string errors;  // guarded by mutex
};

// Pumps the application while xclip runs; false when it did not end.
bool PumpUntilExit(X11TestApp& app, Xclip& xclip)
{
    // xclip gets the text only when the application answers its request, so waiting without
    // pumping would block both sides. Each round handles events and then looks whether the process
    // has ended, and after 1000 rounds it is terminated so that none is left running.
    for (int32_t round = 0; round < 1000; round++) {
        app.PumpEvents();
        if (xclip.Wait(0))
            return true;
    }
    xclip.Terminate();
    return false;
}

// The first two escaped characters exist in Latin-1, the check mark at the end does not. The
// literal is split after \x9F because the following "e" is a hex digit and would be read as part
// of the escape.
const char kText[] = "Gr\xC3\xBC\xC3\x9F" "e aus Lintrel \xE2\x9C\x93";

} // namespace

class X11ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(OpenFocusedWindow(app, 0)); }

    X11TestApp app;
};

TEST_F(X11ClipboardTest, XclipReadsOurText)
{
    EXPECT_TRUE(app.SetClipboardText(String::StringFromCStr(kText)));
    Xclip xclip;
    ASSERT_TRUE(xclip.Run({ "-selection", "clipboard", "-o" }));
    ASSERT_TRUE(PumpUntilExit(app, xclip));
    EXPECT_EQ(xclip.GetExitCode(), 0);
    EXPECT_EQ(xclip.Output(), kText);
}

TEST_F(X11ClipboardTest, TargetsAreTargetsUtf8StringAndString)
{
    app.SetClipboardText(String::StringFromCStr("x"));
    Xclip xclip;
    ASSERT_TRUE(xclip.Run({ "-selection", "clipboard", "-o", "-t", "TARGETS" }));
    ASSERT_TRUE(PumpUntilExit(app, xclip));
    // xclip prints one target name per line, in the order the application lists them.
    EXPECT_EQ(xclip.Output(), "TARGETS\nUTF8_STRING\nSTRING\n");

    // Any other target is refused.
    Xclip other;
    ASSERT_TRUE(other.Run({ "-selection", "clipboard", "-o", "-t", "image/png" }));
    ASSERT_TRUE(PumpUntilExit(app, other));
    EXPECT_NE(other.GetExitCode(), 0);
    EXPECT_EQ(other.Output(), "");
}

TEST_F(X11ClipboardTest, StringTargetIsLatin1WithQuestionMarksBeyondIt)
{
    EXPECT_TRUE(app.SetClipboardText(String::StringFromCStr(kText)));
    Xclip xclip;
    ASSERT_TRUE(xclip.Run({ "-selection", "clipboard", "-o", "-t", "STRING" }));
    ASSERT_TRUE(PumpUntilExit(app, xclip));
    EXPECT_EQ(xclip.GetExitCode(), 0);
    // The two Latin-1 characters shrink from two bytes to one each, and the three bytes of the
    // check mark become a single question mark.
    EXPECT_EQ(xclip.Output(), "Gr\xFC\xDF" "e aus Lintrel ?");
}

TEST_F(X11ClipboardTest, XclipHandsUsItsTextWhenItTakesTheSelection)
{
    // We own the clipboard; xclip taking it over makes us ask for its text.
    app.SetClipboardText(String::StringFromCStr("ours"));
    Xclip xclip;
    // "-quiet" keeps xclip in the foreground, so the child process stays the one that serves the
    // text, and "-l 1" lets it exit after handing the text over once.
    ASSERT_TRUE(xclip.Run({ "-selection", "clipboard", "-i", "-quiet", "-l", "1" }));
    ASSERT_TRUE(xclip.WriteInput(kText, -1));
    // xclip reads its input to the end before it takes the selection, so without closing the pipe
    // it would never become the owner.
    xclip.CloseInput();
    EXPECT_TRUE(PumpUntil(app, [&] { return app.GetClipboardText() == kText; }));
    EXPECT_TRUE(PumpUntilExit(app, xclip));
}

TEST_F(X11ClipboardTest, SelectionWithoutOwnerClearsTheText)
{
    app.SetClipboardText(String::StringFromCStr("ours"));
    Display* peer = XOpenDisplay(nullptr);
    ASSERT_NE(peer, nullptr);
    // Setting the owner to None takes the selection from the application and leaves nobody to ask,
    // so the old text must not remain.
    XSetSelectionOwner(peer, XInternAtom(peer, "CLIPBOARD", False), None, CurrentTime);
    XSync(peer, False);
    EXPECT_TRUE(PumpUntil(app, [&] { return app.GetClipboardText().IsEmpty(); }));
    XCloseDisplay(peer);
}

TEST_F(X11ClipboardTest, ReplyOfAnotherTypeIsIgnoredAndItsPropertyDeleted)
{
    app.SetClipboardText(String::StringFromCStr("ours"));
    Display* peer = XOpenDisplay(nullptr);
    ASSERT_NE(peer, nullptr);
    // The window is never mapped; it serves only as the selection's owner, to which the server
    // sends the requests.
    Window owner = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, 1, 1, 0, 0, 0);
    Atom clipboard = XInternAtom(peer, "CLIPBOARD", False);
    XSetSelectionOwner(peer, clipboard, owner, CurrentTime);
    XSync(peer, False);
    // Taking the selection from us makes us ask the new owner.
    XEvent event = {};
    // The application must handle the loss of the selection before it asks, so it is pumped while
    // the peer's queue is checked.
    bool asked = PumpUntil(app, [&] { return XCheckTypedWindowEvent(peer, owner, SelectionRequest, &event) != 0; });
    ASSERT_TRUE(asked);
    const XSelectionRequestEvent& request = event.xselectionrequest;
    EXPECT_EQ(request.requestor, app.GetWindow());
    EXPECT_EQ(request.target, XInternAtom(peer, "UTF8_STRING", False));
    EXPECT_EQ(request.property, XInternAtom(peer, "MY_CLIPBOARD_TEXT", False));

    AnswerSelection(peer, request, XA_INTEGER, "caf\xE9");

    // The property goes; the text stays what it was.
    auto propertyGone = [&] {
        int count = 0;
        Atom* properties = XListProperties(peer, app.GetWindow(), &count);
        bool found = false;
        for (int i = 0; i < count; i++)
            found = found || properties[i] == request.property;
        if (properties)
            XFree(properties);
        return !found;
    };
    // Nothing has pumped the application since the answer, so the property must still be there.
    // This shows that the answer arrived and that the deletion seen next is the application's
    // doing.
    EXPECT_FALSE(propertyGone());
    EXPECT_TRUE(PumpUntil(app, propertyGone));
    EXPECT_STREQ(app.GetClipboardText().CStr(), "ours");
    XCloseDisplay(peer);
}

TEST_F(X11ClipboardTest, OwnerWithoutUtf8IsAskedForLatin1String)
{
    app.SetClipboardText(String::StringFromCStr("ours"));
    Display* peer = XOpenDisplay(nullptr);
    ASSERT_NE(peer, nullptr);
    Window owner = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(peer, XInternAtom(peer, "CLIPBOARD", False), owner, CurrentTime);
    XSync(peer, False);
    // Used twice: for the first request, and for the second one that follows the refusal.
    auto nextRequest = [&](XEvent* event) {
        return PumpUntil(app, [&] { return XCheckTypedWindowEvent(peer, owner, SelectionRequest, event) != 0; });
    };
    XEvent event = {};
    ASSERT_TRUE(nextRequest(&event));
    // Copied, because the next call of nextRequest overwrites the event.
    XSelectionRequestEvent first = event.xselectionrequest;
    ASSERT_EQ(first.target, XInternAtom(peer, "UTF8_STRING", False));

    // Refused: a notify without a property.
    XEvent refusal = {};
    refusal.xselection.type = SelectionNotify;
    refusal.xselection.requestor = first.requestor;
    refusal.xselection.selection = first.selection;
    refusal.xselection.target = first.target;
    // None in place of a property is how an owner says that it cannot convert to the target.
    refusal.xselection.property = None;
    refusal.xselection.time = first.time;
    XSendEvent(peer, first.requestor, False, NoEventMask, &refusal);
    XSync(peer, False);

    ASSERT_TRUE(nextRequest(&event));
    EXPECT_EQ(event.xselectionrequest.target, XA_STRING);
    AnswerSelection(peer, event.xselectionrequest, XA_STRING, "caf\xE9 na\xEFve\nline two");
    // Waits for any change rather than for the expected text, so a wrong conversion shows up in
    // the comparison below.
    EXPECT_TRUE(PumpUntil(app, [&] { return app.GetClipboardText() != "ours"; }));
    // Each Latin-1 byte above 0x7F becomes two bytes of UTF-8, \xE9 turning into \xC3\xA9, while
    // the line break stays as it is.
    EXPECT_STREQ(app.GetClipboardText().CStr(), "caf\xC3\xA9 na\xC3\xAFve\nline two");
    XCloseDisplay(peer);
}

TEST_F(X11ClipboardTest, AnotherThreadsTextIsClaimedOnTheMainThread)
{
    Display* display = app.GetDisplay();
    Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    // The selection starts without an owner, so an owner seen later can only come from the text
    // set below.
    XSetSelectionOwner(display, clipboard, None, CurrentTime);
    std::thread writer([&] { EXPECT_TRUE(app.SetClipboardText(String::StringFromCStr(kText))); });
    writer.join();
    // The text can be read as soon as the other thread has set it, but the selection still has no
    // owner: claiming it is left to the main thread's queue.
    EXPECT_STREQ(app.GetClipboardText().CStr(), kText);
    EXPECT_EQ(XGetSelectionOwner(display, clipboard), Window(None));
    // Runs the queued claim on this thread, after which the application's window owns the
    // selection.
    app.DrainMainThreadQueue();
    EXPECT_EQ(XGetSelectionOwner(display, clipboard), app.GetWindow());
}
