// Files dropped onto the window: the uri-list parsing, and a small XDND
// source on a second connection, written from the protocol, that drags a
// list onto the application and checks every answer it gets.
#include "tests/Platform/Linux/X11TestApp.h"

#include "Platform/Linux/X11Drop.h"
#include "Render/Linux/XErrorHandler.h"

#include <X11/Xatom.h>

#include <cstring>

using Lines = std::vector<std::string>;

static std::vector<std::string> Parse(const std::string& text)
{
    Array<String> paths = ParseDroppedFiles(text.data(), int32_t(text.size()));
    std::vector<std::string> result;
    for (const String& path : paths)
        result.push_back(std::string(path.CStr(), size_t(path.Length())));
    return result;
}

TEST(X11Drop, UriListGivesDecodedLocalPaths)
{
    struct Case { const char* text; std::vector<std::string> paths; };
    const Case cases[] = {
        { "file:///tmp/a%20b\r\nnotes.txt\r\nfile:///c", { "/tmp/a b", "/c" } },
        { "file:///tmp/a%20b\r\nnotes.txt\r\nfile:///c\r\n", { "/tmp/a b", "/c" } },
        { "file://localhost/x/y\r\nfile://LocalHost/z", { "/x/y", "/z" } },
        { "file://otherhost/x\r\nfile:///kept", { "/kept" } },
        { "file://localhost\r\nfile://\r\nfile:", {} },
        { "file:///%E2%9C%93%2f%41", { "/\xE2\x9C\x93/A" } },
        // Broken escapes stay as they are.
        { "file:///100%\r\nfile:///5%zz\r\nfile:///%4", { "/100%", "/5%zz", "/%4" } },
        // A path cannot hold a NUL byte: the line goes, the next stays.
        { "file:///a%00b\r\nfile:///ok", { "/ok" } },
        // Only "\r\n" ends a line.
        { "file:///a\nb", { "/a\nb" } },
        { "", {} },
        { "http://example.com/x\r\n# comment\r\nFILE:///upper", {} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(Parse(c.text), c.paths) << c.text;
}

namespace {

// The dragging side of XDND version 4: a window that owns "XdndSelection"
// and serves the list as text.
class DragSource {
public:
    explicit DragSource(const std::string& list) : uriList(list)
    {
        display = XOpenDisplay(nullptr);
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display, Intern("XdndSelection"), window, CurrentTime);
        XSync(display, False);
    }
    ~DragSource()
    {
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
    Atom Intern(const char* name) { return XInternAtom(display, name, False); }

    void Send(Window target, const char* type, long word1, long word2, long word3, long word4, Window source = 0)
    {
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = Intern(type);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(source ? source : window);
        event.xclient.data.l[1] = word1;
        event.xclient.data.l[2] = word2;
        event.xclient.data.l[3] = word3;
        event.xclient.data.l[4] = word4;
        XSendEvent(display, target, False, NoEventMask, &event);
        XSync(display, False);
    }

    void Enter(Window target)
    {
        Send(target, "XdndEnter", 4L << 24, long(Intern("text/uri-list")), 0, 0);
    }
    void Position(Window target) { Send(target, "XdndPosition", 0, (10L << 16) | 10, CurrentTime, long(Intern("XdndActionCopy"))); }
    void Drop(Window target) { Send(target, "XdndDrop", 0, CurrentTime, 0, 0); }

    // The next client message of the type that reached the source.
    bool Receive(const char* type, XClientMessageEvent* message)
    {
        XSync(display, False);
        XEvent event;
        while (XCheckTypedWindowEvent(display, window, ClientMessage, &event))
            if (event.xclient.message_type == Intern(type)) {
                *message = event.xclient;
                return true;
            }
        return false;
    }

    // Answers one request for the selection with the list; false when none
    // has come.
    bool ServeSelection(XSelectionRequestEvent* served)
    {
        XSync(display, False);
        XEvent event;
        if (!XCheckTypedWindowEvent(display, window, SelectionRequest, &event))
            return false;
        const XSelectionRequestEvent& request = event.xselectionrequest;
        *served = request;
        AnswerSelection(display, request, Intern("UTF8_STRING"), uriList);
        return true;
    }

    Display* display;
    Window window;
    std::string uriList;
};

} // namespace

class X11DropTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OpenFocusedWindow(app, kWindowAcceptDrops));
        app.Take();
    }

    // Drags the list onto the window and drops it, checking each answer
    // against the protocol.
    void DragAndDrop(DragSource& source)
    {
        Window target = app.GetWindow();
        source.Enter(target);
        source.Position(target);
        SyncAndPump(app);
        XSync(app.GetDisplay(), False);
        XClientMessageEvent status = {};
        ASSERT_TRUE(source.Receive("XdndStatus", &status));
        EXPECT_EQ(Window(status.data.l[0]), target);
        EXPECT_EQ(status.data.l[1] & 1, 1);
        EXPECT_EQ(Atom(status.data.l[4]), source.Intern("XdndActionPrivate"));
        EXPECT_EQ(status.format, 32);

        source.Drop(target);
        XSelectionRequestEvent request = {};
        ASSERT_TRUE(PumpUntil(app, [&] { return source.ServeSelection(&request); }));
        EXPECT_EQ(request.requestor, target);
        EXPECT_EQ(request.target, source.Intern("UTF8_STRING"));
        EXPECT_EQ(request.property, source.Intern("XdndSelection"));

        app.onDrop = [&] {
            // The source hears that the drop is finished before the
            // application sees the files.
            XSync(app.GetDisplay(), False);
            XClientMessageEvent finished = {};
            finishedBeforeFiles = source.Receive("XdndFinished", &finished);
            EXPECT_EQ(Window(finished.data.l[0]), target);
            EXPECT_EQ(finished.data.l[1], 1);
            EXPECT_EQ(Atom(finished.data.l[2]), source.Intern("XdndActionPrivate"));
        };
        SyncAndPump(app);
    }

    X11TestApp app;
    bool finishedBeforeFiles = false;
};

TEST_F(X11DropTest, DroppedFilesArriveDecodedAfterTheSourceIsFinished)
{
    DragSource source("file:///tmp/a%20b\r\nnotes.txt\r\nfile:///c\r\n");
    DragAndDrop(source);
    EXPECT_EQ(app.Take(), (Lines{ "dropped [/tmp/a b] [/c]" }));
    EXPECT_TRUE(finishedBeforeFiles);
}

TEST_F(X11DropTest, DropWithoutFilesOnlyFinishes)
{
    DragSource source("notes.txt\r\n");
    DragAndDrop(source);
    EXPECT_EQ(app.Take(), Lines{});
    XSync(app.GetDisplay(), False);
    XClientMessageEvent finished = {};
    EXPECT_TRUE(source.Receive("XdndFinished", &finished));
}

TEST_F(X11DropTest, AnswerToAVanishedSourceIsOnlyLogged)
{
    DragSource source("");
    Window gone = XCreateSimpleWindow(source.display, DefaultRootWindow(source.display), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(source.display, gone);
    uint32_t errorsBefore = GetXErrorCount();
    source.Send(app.GetWindow(), "XdndPosition", 0, 0, CurrentTime, 0, gone);
    EXPECT_TRUE(SyncAndPump(app));
    XSync(app.GetDisplay(), False);
    EXPECT_EQ(GetXErrorCount(), errorsBefore + 1);
    EXPECT_TRUE(SyncAndPump(app));
}
