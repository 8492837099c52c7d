/*
 * Runs the application's single X11 window: it opens the display, creates the window with its
 * optional GL context, feeds X events to the input and clipboard code, and sends requests to the
 * window manager. CreateMainWindow builds everything in a fixed order and DestroyWindow takes it
 * down again. The flags word holds both the creation options and the run-time state, such as a
 * grabbed pointer. Xlib calls belong on the main thread; other threads reach it through posted
 * work, and WakeMainLoop ends a sleep in WaitForEvents.
 */
#include "Platform/Linux/X11Application.h"

#include "Core/Core.h"
#include "Core/Diag/Log.h"
#include "Core/Diag/Profile.h"
#include "Core/Threads/Thread.h"
#include "Platform/Gamepad.h"
#include "Platform/Linux/WindowFlags.h"
#include "Platform/Linux/X11Atoms.h"
#include "Platform/Linux/X11Clipboard.h"
#include "Platform/Linux/X11Drop.h"
#include "Render/Linux/XErrorHandler.h"
#include "Render/OpenGLWrapper.h"
#include "Render/RenderDeviceGLES20.h"

#include <X11/Xatom.h>

#include <cmath>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

// The creation flags a window keeps; the bits above are run-time state.
constexpr uint32_t kCreationFlagMask = 0x7FFF;
// Border pixel, event mask and colormap.
constexpr unsigned long kWindowValueMask = CWBorderPixel | CWEventMask | CWColormap;
// Keys, buttons, motion, exposure, structure and focus changes.
constexpr long kWindowInputMask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                                  PointerMotionMask | ButtonMotionMask | ExposureMask | StructureNotifyMask |
                                  FocusChangeMask;
// The root-window masks under which a window manager hears client requests.
constexpr long kWmRequestMask = SubstructureRedirectMask | SubstructureNotifyMask;
constexpr int32_t kMinResizableSize = 32;
constexpr int32_t kMaxResizableSize = 0x7FFFFFFF;
constexpr long kXdndVersion = 4;
constexpr long kStateRemove = 0;
constexpr long kStateAdd = 1;

// Set when CreateMainWindow opens the display and cleared by DestroyWindow, so it is null outside
// that span.
static Display* s_display;  // the application's connection, for code without one

Display* GetX11Display() { return s_display; }

X11Application::X11Application(const char* logFileName)
{
    StartEngineModules(logFileName);
    filterKeyRepeats = true;
    fullscreenModifier = 2;  // Control
    relativeMouseScale = 0.34f;
    resizeOnlyOnChange = true;
    StoreClipboardText(String());
    FillKeysymMap(keysymMap);
    // Non-blocking, so that neither a wake nor its reading can stall a thread, and closed on exec,
    // so that started programs do not inherit it. If this fails the value is -1, and WaitForEvents
    // watches the X connection alone.
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

X11Application::~X11Application()
{
    StoreClipboardText(String());
    ReleaseBaseState();
    keysymMap = KeysymMap();
    urlOpener.StopAll();
    DestroyWindow();
    // The wrapper is shut down after DestroyWindow, which still needs the GL and GLX entry points
    // for the render device, the fences and the context.
    if (glWrapperStarted)
        OpenGLWrapper::Shutdown();
    glWrapperStarted = false;
    StopEngineModules();
    // The job threads are gone: nobody posts to the main thread any more.
    int32_t fd = wakeFd.exchange(-1);
    // The member already holds -1 at this point, so a WakeMainLoop call that starts now returns
    // without touching the descriptor.
    if (fd >= 0)
        close(fd);
}

// Window creation --------------------------------------------------------------

bool X11Application::OpenWindow(int32_t windowWidth, int32_t windowHeight, uint32_t windowFlags, const char* title,
                                int32_t refreshRate)
{
    X11WindowRequest request;
    request.title = String::StringFromCStr(title);
    request.width = windowWidth;
    request.height = windowHeight;
    request.flags = windowFlags;
    request.refreshRate = refreshRate;
    return CreateMainWindow(request);
}

bool X11Application::CreateMainWindow(const X11WindowRequest& request)
{
    fullscreenRefresh = request.refreshRate;
    uint32_t wanted = request.flags;
    if (wanted & kWindowFullscreenModeSize) {
        fullscreenWidth = request.width;
        fullscreenHeight = request.height;
        // This bit lies inside kCreationFlagMask, so the mask below would let it through; it has
        // to be cleared by hand.
        wanted &= ~uint32_t(kWindowFullscreenModeSize);
    }
    // With a window already open the call fails, but the refresh rate and the fullscreen size
    // above have been recorded all the same.
    if (window)
        return false;
    mainThread = GetCurrentOsThread();
    // Replies to other clients' windows may meet a window that has just
    // gone; Xlib's default handler would end the program there.
    InstallXErrorHandler();
    if (!display) {
        display = XOpenDisplay(nullptr);
        s_display = display;
        if (!display) {
            Log::Printf("Failed to open display");
            return false;
        }
    }
    flags = wanted & kCreationFlagMask;
    // The order matters: the visual comes from the GLX functions that StartOpenGL loads, and the
    // window is created with that visual. A later attempt reuses the display that is already open.
    if (!StartOpenGL() || !ChooseWindowVisual() || !CreateXWindow(request))
        return false;
    // On failure the window stays, so further calls are refused until DestroyWindow has run.
    if ((flags & kWindowGLContext) && !CreateGLContext(glx))
        return false;
    if (flags & kWindowGLContext)
        renderDevice = new RenderDeviceGLES20;
    width = request.width;
    height = request.height;
    // The run-time bits are still clear here, so this copy starts with the creation options only.
    savedFlags = flags;
    if (flags & kWindowFullscreen)
        SetSizeHints(0, 0, 0, 0, 0);
    else
        SetWindowedSizeHints();
    // Asks for the text that another program may have put on the clipboard before this window
    // existed.
    RequestClipboard();
    return true;
}

bool X11Application::StartOpenGL()
{
    if (!(flags & kWindowGLContext))
        return true;
    if (!glWrapperStarted) {
        OpenGLWrapper::Init();
        glWrapperStarted = true;
    }
    // A null entry point after Init is the sign that the GLX library could not be loaded.
    if (!g_glx.glXCreateContext) {
        Log::Printf("Failed to initialize OpenGL!");
        return false;
    }
    return true;
}

// The screen's default visual, for a window without OpenGL.
static XVisualInfo* ScreenDefaultVisual(Display* display)
{
    XVisualInfo wanted = {};
    wanted.visualid = XVisualIDFromVisual(DefaultVisual(display, DefaultScreen(display)));
    int count = 0;
    // Xlib allocates the result, which must be freed with XFree; null means that nothing matched.
    return XGetVisualInfo(display, VisualIDMask, &wanted, &count);
}

bool X11Application::ChooseWindowVisual()
{
    glx.display = display;
    if (!(flags & kWindowGLContext)) {
        glx.visual = ScreenDefaultVisual(display);
    } else if ((flags & (kWindowMsaa2 | kWindowMsaa4)) && OpenGLWrapper::SupportsMultisample()) {
        // The 4x flag wins when both are set. The attempts then go from 4 samples to 2 and at last
        // to none.
        int32_t samples = (flags & kWindowMsaa4) ? 4 : 2;
        glx.visual = ChooseVisual(display, flags, &glx.fbConfig, samples);
        if (!glx.visual && samples == 4)
            glx.visual = ChooseVisual(display, flags, &glx.fbConfig, 2);
        if (!glx.visual) {
            Log::Printf("Failed to get MSAA visual info, falling back to no MSAA");
            // The wrapper is told as well, since the visual chosen next has no sample buffers.
            OpenGLWrapper::DisableMultisample();
            glx.visual = ChooseVisual(display, flags, &glx.fbConfig, 0);
        }
    } else {
        OpenGLWrapper::DisableMultisample();
        glx.visual = ChooseVisual(display, flags, &glx.fbConfig, 0);
    }
    if (!glx.visual) {
        Log::Printf("Failed to choose visual");
        return false;
    }
    // The window must be created on the visual's own screen, so the root window is taken from this
    // number later.
    screen = glx.visual->screen;
    return true;
}

bool X11Application::CreateXWindow(const X11WindowRequest& request)
{
    Window root = RootWindow(display, screen);
    // The visual may differ from that of the root window. X then refuses the window unless it is
    // given a colormap for its own visual and a border pixel, so both are set.
    colormap = XCreateColormap(display, root, glx.visual->visual, AllocNone);
    XSetWindowAttributes attributes = {};
    attributes.border_pixel = 0;
    attributes.event_mask = StructureNotifyMask;
    attributes.colormap = colormap;
    window = XCreateWindow(display, root, 0, 0, uint32_t(request.width), uint32_t(request.height), 0,
                           glx.visual->depth, InputOutput, glx.visual->visual, kWindowValueMask, &attributes);
    if (!window) {
        Log::Printf("Failed to create main window!");
        XFree(glx.visual);
        glx.visual = nullptr;
        return false;
    }
    XStoreName(display, window, request.title.CStr());
    if (XClassHint* hint = XAllocClassHint()) {
        hint->res_name = const_cast<char*>(request.title.CStr());
        hint->res_class = const_cast<char*>(request.title.CStr());
        XSetClassHint(display, window, hint);
        XFree(hint);
    }
    XSelectInput(display, window, kWindowInputMask);
    OpenInputContext();
    // Equal minimum and maximum sizes ask the window manager to open the window at the requested
    // size. CreateMainWindow replaces these hints once the window is complete.
    SetSizeHints(PMinSize | PMaxSize, request.width, request.height, request.width, request.height);
    XMapWindow(display, window);
    InternX11Atoms(display);
    // Needs the atoms interned just above. With this protocol a click on the close button arrives
    // as a message, which HandleClientMessage can refuse; without it the window manager may simply
    // end the connection.
    XSetWMProtocols(display, window, &g_x11Atoms.wmDeleteWindow, 1);
    if (flags & kWindowAcceptDrops) {
        Atom aware = XInternAtom(display, "XdndAware", False);
        // Xlib expects items of format 32 as C longs, even where a long has 64 bits, so a 32-bit
        // variable would be too small.
        long version = kXdndVersion;
        XChangeProperty(display, window, aware, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&version), 1);
    }
    glx.window = window;
    return true;
}

// Text input goes through the plain local input method; without one (or
// without a context) key text comes from XLookupString.
void X11Application::OpenInputContext()
{
    XSetLocaleModifiers("@im=none");
    inputMethod = XOpenIM(display, nullptr, nullptr, nullptr);
    if (!inputMethod)
        return;
    inputContext = XCreateIC(inputMethod, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, window,
                             nullptr);
}

void X11Application::SetSizeHints(long hintFlags, int32_t minWidth, int32_t minHeight, int32_t maxWidth,
                                  int32_t maxHeight)
{
    XSizeHints* hints = XAllocSizeHints();
    if (!hints)
        return;
    // Flags of 0 declare no limits at all, whatever the sizes say; the fullscreen code uses that
    // to lift them.
    hints->flags = hintFlags;
    hints->min_width = minWidth;
    hints->min_height = minHeight;
    hints->max_width = maxWidth;
    hints->max_height = maxHeight;
    XSetWMNormalHints(display, window, hints);
    XFree(hints);
}

void X11Application::SetWindowedSizeHints()
{
    if (flags & kWindowResizable)
        SetSizeHints(PMinSize | PMaxSize, kMinResizableSize, kMinResizableSize, kMaxResizableSize, kMaxResizableSize);
    else
        SetSizeHints(PMinSize | PMaxSize, width, height, width, height);
}

// Destruction --------------------------------------------------------------------

void X11Application::DestroyWindow()
{
    // Works on a window that was only partly set up, and a second call finds every handle cleared
    // and does nothing.
    if (window) {
        if (inputContext)
            XDestroyIC(inputContext);
        if (inputMethod)
            XCloseIM(inputMethod);
        inputContext = nullptr;
        inputMethod = nullptr;
        if (IsFullscreen())
            SendStateRequest(kStateRemove, g_x11Atoms.netWmStateFullscreen);
        XUnmapWindow(display, window);
        // The render device and the frame fences go while the GL context still exists;
        // DestroyGLContext then releases the context and the visual.
        delete renderDevice;
        renderDevice = nullptr;
        if (glx.context)
            DeleteFrameFences(fences);
        DestroyGLContext(glx);
        // The clipboard is given up only if this window still owns it, so that another program's
        // claim is left alone.
        if (XGetSelectionOwner(display, g_x11Atoms.clipboard) == window)
            XSetSelectionOwner(display, g_x11Atoms.clipboard, None, CurrentTime);
        XDestroyWindow(display, window);
        window = 0;
        glx.window = 0;
        if (invisibleCursor)
            XFreeCursor(display, invisibleCursor);
        invisibleCursor = 0;
    } else if (glx.visual) {
        // Here a visual was chosen but no window was created, so DestroyGLContext has not freed
        // it.
        XFree(glx.visual);
        glx.visual = nullptr;
    }
    if (colormap)
        XFreeColormap(display, colormap);
    colormap = 0;
    // Before the OpenGL wrapper unloads libGL: Mesa's hooks on the
    // connection live in it.
    if (display)
        XCloseDisplay(display);
    display = nullptr;
    glx.display = nullptr;
    s_display = nullptr;
}

// The frame ------------------------------------------------------------------------

void X11Application::EndFrame()
{
    if (!ShouldRender() || !(flags & kWindowGLContext) || !glx.context)
        return;
    ProfileScope scope(1, "GameApplication::EndFrame[SwapBuffers]");
    // glFinish takes precedence over the fence throttle. With only kWindowNoFenceThrottle set, the
    // buffers are swapped without either wait.
    if (flags & kWindowFinishFrame)
        g_gl.glFinish();
    else if (!(flags & kWindowNoFenceThrottle))
        ThrottleFrame(fences);
    g_glx.glXSwapBuffers(display, window);
}

// Event pump -----------------------------------------------------------------------

bool X11Application::PumpEvents()
{
    // Returning true means that the program goes on; false comes only from an accepted close
    // message.
    if (!display)
        return true;
    // XPending also sends buffered requests and reads new events. Testing it first keeps
    // XNextEvent from blocking on an empty queue.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (!HandleXEvent(event))
            return false;
    }
    return true;
}

// An idle editor sleeps here instead of polling: on the X connection (input,
// exposure, window-manager messages) and on the wake descriptor that
// main-thread posts from other threads signal; kWaitForEvents (-1) is also
// poll's "no time-out".
void X11Application::WaitForEvents(int32_t timeoutMs)
{
    if (!display)
        return;
    // Requests still in Xlib's buffer must reach the server before the sleep, or their replies and
    // events would not come.
    XFlush(display);
    // Events that Xlib has already read from the socket sit in its own queue. poll would not see
    // them and could sleep although there is work to do.
    if (XPending(display) > 0)
        return;
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeFd.load(), POLLIN, 0}};
    int32_t count = fds[1].fd >= 0 ? 2 : 1;
    ProfileScope scope(1, "X11Application::WaitForEvents");
    if (poll(fds, nfds_t(count), timeoutMs) > 0 && count == 2 && (fds[1].revents & POLLIN)) {
        // Reading sets the counter back to 0, so several posts cost one wake: after three of them
        // this reads 3. Left unread, the descriptor would stay ready and each later wait would
        // return at once.
        uint64_t posts = 0;
        // Non-blocking: a second reader finding it empty just goes on.
        ssize_t got = read(fds[1].fd, &posts, sizeof posts);
        (void)got;
    }
}

void X11Application::WakeMainLoop()
{
    // The main thread posts to itself every frame (the material clock);
    // it is awake, and its posts run at the next pass after any wait.
    int32_t fd = wakeFd.load();
    // Before the first CreateMainWindow call mainThread is 0, and then a post from any thread
    // signals the descriptor.
    if (fd < 0 || (mainThread != 0 && GetCurrentOsThread() == mainThread))
        return;
    uint64_t one = 1;
    ssize_t put = write(fd, &one, sizeof one);
    // A full counter already wakes the loop.
    (void)put;
}

bool X11Application::HandleXEvent(XEvent& event)
{
    // The bit discards a single motion event and clears itself, so the next motion is dispatched
    // as usual.
    if ((flags & kWindowSwallowMotion) && event.type == MotionNotify) {
        flags &= ~uint32_t(kWindowSwallowMotion);
        return true;
    }
    switch (event.type) {
    case KeyPress: DispatchKeyPress(*this, keysymMap, inputContext, &event.xkey); break;
    case KeyRelease: DispatchKeyRelease(*this, keysymMap, &event.xkey); break;
    case ButtonPress:
    case ButtonRelease: DispatchButton(*this, event.xbutton); break;
    case MotionNotify: DispatchMotion(*this, event.xmotion); break;
    case FocusIn:
        SetActive(true);
        // Another program may have changed the clipboard while this window had no focus.
        RequestClipboard();
        break;
    case FocusOut: SetActive(false); break;
    case ConfigureNotify: SetSize(event.xconfigure.width, event.xconfigure.height); break;
    // Another client has taken over the selection, so its text is fetched to replace the stored
    // one.
    case SelectionClear: RequestClipboard(); break;
    case SelectionRequest: AnswerSelectionRequest(display, event.xselectionrequest); break;
    case SelectionNotify: HandleSelectionNotify(event.xselection); break;
    case ClientMessage: return HandleClientMessage(event.xclient);
    default: break;
    }
    return true;
}

bool X11Application::HandleClientMessage(const XClientMessageEvent& message)
{
    if (message.message_type == g_x11Atoms.xdndPosition) {
        AnswerXdndPosition(display, window, message);
    } else if (message.message_type == g_x11Atoms.xdndDrop) {
        AcceptXdndDrop(display, window, message);
    } else if (message.message_type == g_x11Atoms.wmProtocols && message.format == 32 &&
               Atom(message.data.l[0]) == g_x11Atoms.wmDeleteWindow) {
        // A refusal reports true, which leaves the window open and the event loop running.
        if (!CanQuit())
            return true;
        // Work that is already posted runs before OnShutdown, while the application is still fully
        // set up.
        FlushMainThreadWork();
        OnShutdown();
        return false;
    }
    return true;
}

void X11Application::HandleSelectionNotify(const XSelectionEvent& notify)
{
    // The drop source waits for its answer however the transfer went.
    bool drop = notify.selection == g_x11Atoms.xdndSelection;
    if (drop)
        SendXdndFinished(display);
    // The owner could not deliver the requested format, so there is no property to read and
    // another request is tried.
    if (notify.property == None) {
        RequestClipboardFallback(display, window, notify);
        return;
    }
    String text;
    bool read = ReadSelectionText(display, window, notify.property, &text);
    // Deleted even when the text could not be read, so that the old data does not stay on the
    // window.
    XDeleteProperty(display, window, notify.property);
    if (!read)
        return;
    // Dropped files and clipboard text arrive through the same event; the property that carries
    // them tells the two apart.
    if (notify.property == g_x11Atoms.xdndSelection) {
        Array<String> paths = ParseDroppedFiles(text.CStr(), text.Length());
        if (paths.Count() > 0)
            OnFilesDropped(paths);
    } else {
        StoreClipboardText(text);
    }
}

// Window-manager requests ------------------------------------------------------------

void X11Application::SendStateRequest(long action, Atom state)
{
    // The state of a mapped window belongs to the window manager, so the change is asked for by a
    // message to the root window. No answer is awaited, and the manager is free to ignore it.
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = g_x11Atoms.netWmState;
    event.xclient.format = 32;
    event.xclient.data.l[0] = action;
    event.xclient.data.l[1] = long(state);
    XSendEvent(display, RootWindow(display, screen), False, kWmRequestMask, &event);
    XFlush(display);
}

bool X11Application::SetFullscreen(bool on)
{
    bool fullscreen = IsFullscreen();
    if (on == fullscreen)
        return true;
    if (!window)
        return GameApplication::SetFullscreen(on);
    if (fullscreen)
        SendStateRequest(kStateRemove, g_x11Atoms.netWmStateFullscreen);
    if (on) {
        // The size limits are lifted before the request, because a window with a fixed maximum
        // might not be allowed to grow to the screen.
        SetSizeHints(0, 0, 0, 0, 0);
        SendStateRequest(kStateAdd, g_x11Atoms.netWmStateFullscreen);
        // Set at once, without waiting for the window manager, so IsFullscreen tells what was last
        // asked for.
        flags |= kWindowFullscreen;
        savedFlags |= kWindowFullscreen;
    } else {
        flags &= ~uint32_t(kWindowFullscreen);
        SetWindowedSizeHints();
        savedFlags = flags;
        ReleaseMouseCapture();
        ShowCursor(true);
    }
    return true;
}

bool X11Application::SendMaximizeRequests(long action)
{
    if (!window)
        return false;
    // The window-manager protocol has a separate state for each direction, so a full maximize
    // takes both requests.
    SendStateRequest(action, g_x11Atoms.netWmStateMaximizedHorz);
    SendStateRequest(action, g_x11Atoms.netWmStateMaximizedVert);
    return true;
}

bool X11Application::Maximize() { return SendMaximizeRequests(kStateAdd); }
bool X11Application::Restore() { return SendMaximizeRequests(kStateRemove); }

bool X11Application::Activate()
{
    if (!window)
        return false;
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.send_event = True;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    XSendEvent(display, DefaultRootWindow(display), False, kWmRequestMask, &event);
    // Raises the window directly as well, and maps it if it was unmapped.
    XMapRaised(display, window);
    XFlush(display);
    return true;
}

void X11Application::RequestClose()
{
    if (!window)
        return;
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = g_x11Atoms.wmProtocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(g_x11Atoms.wmDeleteWindow);
    // Sends this window the same message that the close button causes, so CanQuit still has its
    // say. With an event mask of 0 it goes to the client that created the window. The call returns
    // before anything is closed.
    XSendEvent(display, window, False, 0, &event);
    XFlush(display);
}

void X11Application::SetStayFullscreenWhenInactive(bool stay)
{
    if (stay) {
        flags |= kWindowStayFullscreen;
        savedFlags |= kWindowStayFullscreen;
    } else {
        flags &= ~uint32_t(kWindowStayFullscreen);
        savedFlags &= ~uint32_t(kWindowStayFullscreen);
    }
}

bool X11Application::GetDisplaySize(int32_t* outWidth, int32_t* outHeight, int32_t monitor)
{
    // The X screen is treated as one monitor with index 0, so higher indices are refused.
    if (monitor >= 1)
        return false;
    // The size can be asked for before a window exists; a temporary connection is opened for that
    // and closed again below.
    Display* connection = display ? display : XOpenDisplay(nullptr);
    if (!connection)
        return false;
    *outWidth = DisplayWidth(connection, DefaultScreen(connection));
    *outHeight = DisplayHeight(connection, DefaultScreen(connection));
    if (connection != display)
        XCloseDisplay(connection);
    return true;
}

// Cursor and pointer ------------------------------------------------------------------

void X11Application::ShowCursor(bool visible)
{
    // Without a window the wanted state is not recorded, so the call has no later effect.
    if (visible == cursorVisible || !window)
        return;
    cursorVisible = visible;
    if (visible) {
        XUndefineCursor(display, window);
        return;
    }
    // Made at the first hiding and kept until DestroyWindow. The blank bitmap serves as both shape
    // and mask, and a mask without set bits draws nothing.
    if (!invisibleCursor) {
        static const char kBlank = 0;
        Pixmap blank = XCreateBitmapFromData(display, window, &kBlank, 1, 1);
        XColor black = {};
        invisibleCursor = XCreatePixmapCursor(display, blank, blank, &black, &black, 0, 0);
        // The cursor does not depend on the pixmap once it has been created.
        XFreePixmap(display, blank);
    }
    XDefineCursor(display, window, invisibleCursor);
}

bool X11Application::CaptureMouse(bool relative)
{
    if (!window)
        return false;
    if (!(flags & kWindowPointerGrabbed)) {
        // An event mask of 0 is enough because owner_events is True: events for this window still
        // follow the mask given to XSelectInput. Naming the window a second time confines the
        // pointer to it.
        int result = XGrabPointer(display, window, True, 0, GrabModeAsync, GrabModeAsync, window, None, CurrentTime);
        if (result != GrabSuccess)
            Log::Printf("XGrabPointer failed!");
        XFlush(display);
        SetMouseCaptured(true);
    }
    if (relative && !(flags & kWindowRelativeMouse))
        RecentrePointer();
    return true;
}

void X11Application::RecentrePointer()
{
    if (!window)
        return;
    // The position and acceleration are saved only on entry to relative mode. Later calls just
    // move the pointer back, so the saved values remain those from before.
    if (!(flags & kWindowRelativeMouse)) {
        // The centre stands in for the position when XQueryPointer fails, as it does with the
        // pointer on another screen.
        savedPointerX = width / 2;
        savedPointerY = height / 2;
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int buttons = 0;
        if (XQueryPointer(display, window, &root, &child, &rootX, &rootY, &x, &y, &buttons)) {
            savedPointerX = x;
            savedPointerY = y;
        }
        XGetPointerControl(display, &savedAccelNumerator, &savedAccelDenominator, &savedThreshold);
        // No acceleration while the motion is read as deltas.
        XChangePointerControl(display, True, True, 1, 1, 0);
        flags |= kWindowRelativeMouse;
    }
    // The target is given relative to the window: at 1280 by 720 the pointer goes to 640, 360.
    XWarpPointer(display, None, window, 0, 0, 0, 0, width / 2, height / 2);
    XFlush(display);
}

bool X11Application::ReleaseMouseCapture()
{
    if (!window)
        return GameApplication::ReleaseMouseCapture();
    if (flags & kWindowPointerGrabbed) {
        XUngrabPointer(display, CurrentTime);
        XFlush(display);
        SetMouseCaptured(false);
    }
    if (flags & kWindowRelativeMouse) {
        // The swallow bit goes too, so that the first motion after the release is not lost.
        flags &= ~uint32_t(kWindowRelativeMouse | kWindowSwallowMotion);
        // Puts back the pointer settings that RecentrePointer saved; they apply to the whole
        // display, so other programs would otherwise keep the changed ones.
        XChangePointerControl(display, True, True, savedAccelNumerator, savedAccelDenominator, savedThreshold);
        XWarpPointer(display, None, window, 0, 0, 0, 0, savedPointerX, savedPointerY);
        XFlush(display);
    }
    return true;
}

void X11Application::ReleaseAllInput()
{
    if (flags & (kWindowPointerGrabbed | kWindowRelativeMouse))
        ReleaseMouseCapture();
    // Cleared here as well, since ReleaseMouseCapture leaves kWindowReleaseWithRelative alone.
    flags &= ~uint32_t(kWindowRelativeMouse | kWindowReleaseWithRelative);
    ReleaseHeldInput();
}

void X11Application::ReleaseAllKeys()
{
    // Held keys are released through OnKey, so they take the same path as real releases. Index 0
    // is left out.
    for (int32_t key = 1; key < kEngineKeyCount; key++)
        if (IsKeyDown(key))
            OnKey(key, false);
}

// Clipboard, URLs and queries ---------------------------------------------------------

String X11Application::GetClipboardText() const { return ::GetClipboardText(); }

bool X11Application::SetClipboardText(const String& text)
{
    // Stored before the claim, so that the new text is in place when another program asks for it.
    // Without a window the text is kept, although the call returns false.
    StoreClipboardText(text);
    if (!display || !window)
        return false;
    // Xlib's connection belongs to the main thread: another thread's call
    // leaves the claim to the next pass of the loop.
    if (GetCurrentOsThread() != mainThread) {
        Delegate<void()> claim;
        claim.Bind(this, &ClaimClipboardOnMainThread);
        RunOnMainThread(claim);
        return true;
    }
    ClaimClipboard(display, window);
    return true;
}

void X11Application::ClaimClipboardOnMainThread(X11Application* app)
{
    // The window may have been destroyed between the post and this call.
    if (app->window)
        ClaimClipboard(app->display, app->window);
}

void X11Application::RequestClipboard()
{
    if (window)
        ::RequestClipboard(display, window);
}

bool X11Application::OpenUrl(const String& url) { return urlOpener.Open(url); }

void X11Application::GetMousePosition(int32_t* x, int32_t* y) const
{
    *x = mouseX;
    *y = mouseY;
}

void X11Application::SetGamepadPolling(bool on)
{
    // Without a Gamepad object the request is dropped.
    if (Gamepad* pad = GetGamepad())
        pad->SetPolling(on);
}

uint32_t X11Application::GetGamepadMask()
{
    Gamepad* pad = GetGamepad();
    return pad ? pad->GetConnectedMask() : 0;
}

// Rounded to the nearest pixel: a width of 1001 at a scale of 1.5 gives 1501.5 and so 1502.
int32_t X11Application::GetScaledWidth() const { return int32_t(std::lround(double(width) * double(uiScale))); }
int32_t X11Application::GetScaledHeight() const { return int32_t(std::lround(double(height) * double(uiScale))); }

int32_t X11Application::GetSuggestedUiScale() const
{
    int32_t larger = width > height ? width : height;
    // Rounds the larger side to the nearest multiple of 1024. A side of 1535 gives 1, 1536 gives 2
    // and 2560 gives 3; the next line raises the 0 of a very small window to 1.
    int32_t scale = (larger + 512) / 1024;
    return scale > 1 ? scale : 1;
}
