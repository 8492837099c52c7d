/*
 * Plays the game's side of a debugging session over loopback. Start binds a listener and launches
 * the serving thread, which accepts a debugger, then loops over its requests: each is recorded,
 * answered from canned texts plus a little pause and breakpoint state, and announced through
 * `changed`. Calls from the test thread work on the same state and socket under `lock`. To end a
 * connection they only shut its socket down; ServeClient then wakes, clears `client` and deletes
 * it, while the listener is deleted by Stop once the thread has been joined.
 */
#include "tests/Lintrel/FakeGame.h"

#include "Platform/DebugLinkMessages.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>

namespace Dl = DebugLinkMessages;

namespace {

String Text(const std::string& text)
{
    return String::StringFromChars(text.data(), int32_t(text.size()));
}

Array<String> Lines(std::initializer_list<std::string> lines)
{
    Array<String> out;
    for (const std::string& line : lines)
        out.Add(Text(line));
    return out;
}

// Shutting a socket down wakes a thread blocked on it in accept or receive;
// the handle stays open for its owner to close.
void Wake(Socket* socket)
{
    if (socket != nullptr && socket->IsOpen())
        socket->calls->shutdown(socket->handle);
}

// Asks the system which port a bind to port 0 received. The answer is in network byte order, hence
// ntohs; 0 stands for failure and makes Start return false.
int32_t BoundPort(const Socket& socket)
{
    sockaddr_in address = {};
    socklen_t size = sizeof address;
    if (getsockname(int(socket.handle), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}

} // namespace

FakeGame::FakeGame() = default;

FakeGame::~FakeGame()
{
    Stop();
}

bool FakeGame::Start(bool compressed)
{
    compress = compressed;
    listener = new Socket(true);
    listener->SetCompressed(compressed);
    if (!listener->Bind(String::StringFromCStr("127.0.0.1"), 0) || !listener->Listen()) {
        delete listener;
        listener = nullptr;
        return false;
    }
    port = BoundPort(*listener);
    // Serve reads `listener` and `compress`, so both are set before the thread exists.
    server = std::thread(&FakeGame::Serve, this);
    return port > 0;
}

void FakeGame::Stop()
{
    {
        std::lock_guard<std::mutex> hold(lock);
        // Set in the same hold as the wake-ups: a connection accepted at this moment is either
        // already in `client` and gets woken, or Serve sees the flag and deletes it. Nothing
        // clears the flag, so one object serves one Start.
        stopping = true;
        Wake(listener);
        Wake(client);
    }
    // Joined without the lock, which the serving thread needs in order to finish. A second Stop,
    // such as the destructor's, finds nothing to join.
    if (server.joinable())
        server.join();
    // Only after the join, because Serve uses the listener without holding the lock.
    delete listener;
    listener = nullptr;
}

void FakeGame::Serve()
{
    for (;;) {
        Socket* accepted = listener->Accept();
        {
            std::lock_guard<std::mutex> hold(lock);
            if (stopping) {
                delete accepted;
                return;
            }
            if (accepted != nullptr) {
                // The mode is set before `client` is published, so a Push cannot send in the wrong
                // one.
                accepted->SetCompressed(compress);
                client = accepted;
                connections++;
            }
        }
        if (accepted == nullptr) {
            // A refused connection; the pause keeps a failing listener from spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        changed.notify_all();
        ServeClient(accepted);
    }
}

void FakeGame::ServeClient(Socket* connection)
{
    String request;
    // Waits without the lock, so tests can push or drop the connection meanwhile.
    while (connection->ReceiveMessage(request)) {
        std::lock_guard<std::mutex> hold(lock);
        // Recording and answering share one hold: a test that sees this message in the record
        // knows its answer was already handled and the state updated.
        received.emplace_back(request.CStr(), size_t(request.Length()));
        Answer(request);
        changed.notify_all();
    }
    // Clearing and deleting in one hold keeps Push, Wake and Reply from meeting a deleted socket.
    std::lock_guard<std::mutex> hold(lock);
    client = nullptr;
    delete connection;
}

// Sends on the served connection; the caller holds the lock.
void FakeGame::Reply(const String& message)
{
    if (client != nullptr)
        client->SendMessage(message.CStr(), message.Length());
}

String FakeGame::CallStack() const
{
    // Locals change with the line, so a step changes what a watch shows.
    Array<String> lines = Lines({Dl::kLocalsMarker, "count = " + std::to_string(line), "pos = { x = 1, y = { z = 7 } }",
                                 Dl::kThisMarker, "name = [4] { 104, 101, 114, 111 }", Dl::kCallStackMarker,
                                 "void Update() [" + std::to_string(line) + ": " + ScriptPath() + "]",
                                 "void Main() [7: " + ScriptPath() + "]"});
    return Dl::ListAnswer(Dl::kGetCallStackAnswer, lines);
}

// Handles one request as a game's debug server does, with fixed texts. The
// caller holds the lock. Requests are split with empty lines dropped.
void FakeGame::Answer(const String& request)
{
    Dl::Message message;
    Dl::Split(request, false, message);
    const String& context = message.Field(0);
    bool ours = context.EqualsCStr(kContext);
    Dl::Request kind = Dl::ClassifyRequest(request);
    switch (kind) {
    case Dl::Request::QueryFile:
        if (message.FieldCount() >= 1)
            Reply(Dl::FileAnswer(context, String::StringFromCStr("void Main()\r\n{\r\n}\r\n")));
        break;
    case Dl::Request::GetProjectFolder:
        Reply(Dl::ProjectFolderAnswer(Text(projectFolder)));
        break;
    case Dl::Request::GotoDefinition:
        if (message.FieldCount() >= 3)
            Reply(Dl::GotoDefinitionAnswer(Text(UtilPath()), 12, 5));
        break;
    case Dl::Request::GetContexts:
        Reply(Dl::ListAnswer(Dl::kGetContextsAnswer, Lines({kContext, kOtherContext})));
        break;
    case Dl::Request::GetInternalScript:
        Reply(Dl::TextAnswer(Dl::kInternalScriptAnswer, String::StringFromCStr(kInternalScript)));
        break;
    case Dl::Request::Disassemble:
        Reply(Dl::ListAnswer(Dl::kDisassemblyAnswer, Lines({"0000 push_int 3", "0001 call print", "0002 ret"})));
        break;
    case Dl::Request::ToggleBreakpoint:
        if (message.FieldCount() >= 2) {
            int32_t at = message.Number(1);
            if (at < 1 || at > kScriptLines)
                Reply(Dl::InvalidBreakpointAnswer(message.Field(0), message.Field(1)));
            else if (!breakpoints.erase(at))
                breakpoints.insert(at);
        }
        break;
    case Dl::Request::GetCallStack:
        // While running, kContext answers with the bare header, as kOtherContext does at any time;
        // an unknown context gets no reply.
        if (ours)
            Reply(paused ? CallStack() : String::StringFromCStr(Dl::kGetCallStackAnswer));
        else if (context.EqualsCStr(kOtherContext))
            Reply(String::StringFromCStr(Dl::kGetCallStackAnswer));
        break;
    case Dl::Request::GetGlobals:
        if (paused)
            Reply(Dl::ListAnswer(Dl::kGetGlobalsAnswer, Lines({"g_score = 42", "g_level = \"intro\""})));
        break;
    case Dl::Request::BreakAll:
        // A running script stops at its next instruction.
        if (!paused) {
            paused = true;
            line = 1;
            Reply(Dl::DebugBreakMessage(String::StringFromCStr(kContext), line, Text(ScriptPath())));
        }
        break;
    case Dl::Request::DeleteAllBreakpoints:
        breakpoints.clear();
        break;
    case Dl::Request::ContinueContext:
    case Dl::Request::ResumeAll:
        // Continuing needs kContext by name, resuming all does not; neither is answered while
        // running.
        if (paused && (ours || kind == Dl::Request::ResumeAll)) {
            paused = false;
            Reply(Dl::DebugContinueMessage(String::StringFromCStr(kContext)));
        }
        break;
    case Dl::Request::StepOver:
    case Dl::Request::StepInto:
    case Dl::Request::StepOut:
        if (paused && ours) {
            Reply(Dl::DebugContinueMessage(context));
            line++;
            Reply(Dl::DebugBreakMessage(context, line, Text(ScriptPath())));
        }
        break;
    case Dl::Request::GetFiles:
        Reply(Dl::ListAnswer(Dl::kGetFilesAnswer, Lines({ScriptPath(), UtilPath()})));
        break;
    case Dl::Request::SavedFile:
    case Dl::Request::ReloadShaders:
    case Dl::Request::ReloadScripts:
    case Dl::Request::None:
        break;
    }
}

bool FakeGame::Push(const String& message)
{
    std::lock_guard<std::mutex> hold(lock);
    if (client == nullptr)
        return false;
    return client->SendMessage(message.CStr(), message.Length());
}

bool FakeGame::PushBreak(int32_t at)
{
    std::lock_guard<std::mutex> hold(lock);
    if (client == nullptr)
        return false;
    // Set before the send, so a call stack request prompted by the break already finds the new
    // line. A repeated push while paused just moves the stop.
    paused = true;
    line = at;
    String message = Dl::DebugBreakMessage(String::StringFromCStr(kContext), at, Text(ScriptPath()));
    return client->SendMessage(message.CStr(), message.Length());
}

void FakeGame::DropClient()
{
    std::lock_guard<std::mutex> hold(lock);
    // `client` stays set until the serving thread wakes and clears it. Breakpoints, pause state
    // and the record carry over to the next connection.
    Wake(client);
}

std::vector<std::string> FakeGame::Received() const
{
    std::lock_guard<std::mutex> hold(lock);
    return received;
}

int32_t FakeGame::Connections() const
{
    std::lock_guard<std::mutex> hold(lock);
    return connections;
}

bool FakeGame::Paused() const
{
    std::lock_guard<std::mutex> hold(lock);
    return paused;
}

std::set<int32_t> FakeGame::Breakpoints() const
{
    std::lock_guard<std::mutex> hold(lock);
    return breakpoints;
}

bool FakeGame::WaitForReceived(size_t count, int32_t timeoutMs) const
{
    std::unique_lock<std::mutex> hold(lock);
    // Counts run from construction and are never reset: after three messages, waiting for one more
    // means passing 4. A count already reached returns at once.
    return changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return received.size() >= count; });
}

bool FakeGame::WaitForConnections(int32_t count, int32_t timeoutMs) const
{
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return connections >= count; });
}
