// The two threads of Lintrel's debugger link. The connection thread makes a
// fresh socket and tries to connect every 100 ms while the link is down; after
// a connect it starts a receiver thread and asks for the project folder, the
// file list and the internal script. The receiver posts every message to the
// main-thread queue and marks the link down when a receive fails. A drop
// ends the stop the game showed; a new connection gets the breakpoints of
// the open documents again, so that what is drawn is what the game has.
//
// The receiver reads link.socket without the mutex: the connection thread
// replaces the socket only after it has stopped and joined the receiver that
// used it, and shutdown deletes it only after joining both threads.
// Before the application: the X11 headers behind it define None.
#include "Platform/DebugLinkMessages.h"

#include "Lintrel/LintrelApp.h"

#include "Core/Threads/Thread.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Lintrel/LintrelConfig.h"
#include "Platform/Socket.h"

#include <atomic>

namespace msg = DebugLinkMessages;

static const int32_t kReconnectMs = 100;

static Thread* StartLinkThread(const char* name, LintrelApp* app, void (LintrelApp::*body)(Thread*))
{
    Thread* thread = new Thread();
    thread->SetName(String::StringFromCStr(name));
    thread->SetDelegate(Delegate<void()>::FromLambda([app, body, thread]() { (app->*body)(thread); }));
    if (!thread->Start()) {
        delete thread;
        return nullptr;
    }
    return thread;
}

// Ends the connection both ways without releasing the handle. Unlike a close,
// this wakes a receive blocked on the socket and, on Linux, aborts a connect
// in progress. Caller holds the connection mutex.
static void ShutDownSocket(Socket* socket)
{
    if (!socket)
        return;
    int64_t handle = std::atomic_ref<int64_t>(socket->handle).load();
    if (handle != kNoSocket)
        socket->calls->shutdown(handle);
}

static void ShutDownLinkSocket(DebuggerLink& link)
{
    MutexLock lock(&link.connectionMutex);
    ShutDownSocket(link.socket);
}

void LintrelApp::StartDebuggerConnection()
{
    if (connectionThread)
        return;
    {
        MutexLock lock(&link.connectionMutex);
        connectionStopRequest = 0;
    }
    debugHost = cv_debug_ip.value;
    connectionThread = StartLinkThread("debugger connection", this, &LintrelApp::ConnectionThread);
}

// A fresh socket for the next connect, stored under the mutex; null once
// shutdown has begun, so that no socket is made after its last shut-down.
static Socket* ReplaceSocket(DebuggerLink& link, const int32_t& stopRequest)
{
    MutexLock lock(&link.connectionMutex);
    if (stopRequest)
        return nullptr;
    if (link.socket) {
        link.socket->Close();
        delete link.socket;
    }
    link.socket = new Socket(true);
    link.socket->SetCompressed(cv_debug_compress.value != 0);
    return link.socket;
}

void LintrelApp::ConnectionThread(Thread* self)
{
    while (!self->IsStopRequested()) {
        if (link.disconnected.load() == 1) {
            if (receiverThread) {
                receiverThread->StopAndDelete();
                receiverThread = nullptr;
            }
            Socket* socket = ReplaceSocket(link, connectionStopRequest);
            if (socket && socket->Connect(debugHost, cv_debug_port.value)) {
                link.disconnected.exchange(0);
                {
                    MutexLock lock(&link.connectionMutex);
                    link.Send(msg::kGetProjectFolder);
                    link.Send(msg::kGetFiles);
                    link.Send(msg::kGetInternalScript);
                }
                // The breakpoints follow the start requests, and the task
                // is queued before any answer of the new game can be.
                RunOnMainThread(Delegate<void()>::FromLambda([this]() { HandleLinkUp(); }));
                receiverThread = StartLinkThread("debugger receiver", this, &LintrelApp::ReceiveLoop);
                continue;
            }
        }
        Thread::Sleep(kReconnectMs);
    }
}

static bool StopRequested(DebuggerLink& link, const int32_t& stopRequest)
{
    MutexLock lock(&link.connectionMutex);
    return stopRequest != 0;
}

void LintrelApp::ReceiveLoop(Thread* self)
{
    Socket* socket = link.socket;
    while (!self->IsStopRequested()) {
        String message;
        if (!socket->ReceiveMessage(message)) {
            link.disconnected.exchange(1);
            if (!self->IsStopRequested() && !StopRequested(link, connectionStopRequest))
                RunOnMainThread(Delegate<void()>::FromLambda([this]() { HandleLinkLost(); }));
            return;
        }
        RunOnMainThread(Delegate<void()>::FromLambda([this, message]() { HandleMessageTask(message); }));
    }
}

void LintrelApp::HandleMessageTask(const String& message)
{
    HandleDebuggerMessage(message);
}

void LintrelApp::HandleLinkLost()
{
    link.stopped.store(0);
    activeContext = String();
    for (int32_t i = 0; i < documents.Count(); i++) {
        documents[i]->SetCurrentLine(-1);
        documents[i]->SetTooltip(String());
    }
}

// The game toggles the breakpoints it is sent, and a game that only lost
// the link still has the old session's set: it is emptied first. A first
// connection with no breakpoint drawn has nothing to put right.
void LintrelApp::HandleLinkUp()
{
    bool anyBreakpoint = false;
    for (int32_t i = 0; i < documents.Count(); i++)
        anyBreakpoint = anyBreakpoint || documents[i]->GetBreakpoints().Count() > 0;
    const bool first = linkUps++ == 0;
    if (first && !anyBreakpoint)
        return;
    MutexLock lock(&link.connectionMutex);
    link.Send(msg::kDeleteAllBreakpoints);
    for (int32_t i = 0; i < documents.Count(); i++) {
        CodeEdit* document = documents[i];
        const Array<int32_t>& lines = document->GetBreakpoints();
        for (int32_t k = 0; k < lines.Count(); k++) {
            document->SetBreakpointValid(lines[k] + 1, true);
            link.Send(msg::ToggleBreakpointRequest(document->GetPath(), lines[k] + 1));
        }
    }
}

// The order matters for a clean exit: the connection thread must neither
// connect again nor stay blocked in a connect, and no receiver may stay
// blocked on a live socket.
void LintrelApp::StopDebuggerConnection()
{
    {
        MutexLock lock(&link.connectionMutex);
        connectionStopRequest = 1;
        if (link.socket) {
            link.Send(msg::kDeleteAllBreakpoints);
            link.Send(msg::kResumeAll);
            ShutDownSocket(link.socket);
        }
    }
    if (connectionThread) {
        connectionThread->MarkStopRequested();
        for (int32_t pass = 0; !connectionThread->IsFinished(); pass++) {
            if (pass % 20 == 19)
                ShutDownLinkSocket(link);
            Thread::Sleep(5);
        }
        connectionThread->StopAndDelete();
        connectionThread = nullptr;
    }
    ShutDownLinkSocket(link);
    if (receiverThread) {
        receiverThread->StopAndDelete();
        receiverThread = nullptr;
    }
    MutexLock lock(&link.connectionMutex);
    if (link.socket) {
        link.socket->Close();
        delete link.socket;
        link.socket = nullptr;
    }
}
