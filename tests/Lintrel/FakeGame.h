// A game on loopback for the debugger tests: it listens on 127.0.0.1 on a port
// the system picks, serves one debugger connection at a time on our `Socket`
// (plain or compressed, both ends must agree), answers each request with
// fixed texts the way a game's debug server does, and records every message
// the debugger sent, in order.
//
// The game has one context, kContext, stopped in the main script when a test
// pushes a break (or the debugger sends "break_all"); steps move it one line
// and report "debug_continue" then a new "debug_break". Paths it names lie
// under its project folder ("/game" unless the test sets a real folder).
// While stopped, its locals are "count = <line>" and a braced "pos", the
// current object's one member "name" is a list of character codes, and the
// globals are "g_score = 42" and "g_level = \"intro\"".
//
// One serving thread receives and answers; tests push and read the record
// from their own thread. `lock` guards the record, the client socket and the
// game's state, and serialises every send.
#pragma once

#include "Core/Text/String.h"
#include "Platform/Socket.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class FakeGame {
public:
    static constexpr const char* kContext = "main (0x1000)";
    static constexpr const char* kOtherContext = "worker (0x2000)";
    static constexpr const char* kInternalScript = "// built-in prelude\nnative void print(string text);\n";
    // Lines a breakpoint may be set on; others answer "invalid_breakpoint".
    static constexpr int32_t kScriptLines = 100;

    FakeGame();
    ~FakeGame();
    FakeGame(const FakeGame&) = delete;
    FakeGame& operator=(const FakeGame&) = delete;

    // Needs Net started. False when no port could be bound.
    bool Start(bool compressed);
    // Closes the connection and the listener; the serving thread ends.
    void Stop();
    int32_t Port() const { return port; }

    // Call before Start; the default is "/game".
    void SetProjectFolder(const std::string& folder) { projectFolder = folder; }
    std::string ScriptPath() const { return projectFolder + "/scripts/main.script"; }
    std::string UtilPath() const { return projectFolder + "/scripts/util.script"; }

    // Sends a message to the connected debugger; false when none is connected.
    bool Push(const String& message);
    // Stops kContext at a line of the main script and pushes "debug_break".
    bool PushBreak(int32_t line);
    // Ends the current connection as a game that exits would; the game keeps
    // listening for the next.
    void DropClient();

    std::vector<std::string> Received() const;
    int32_t Connections() const;
    bool Paused() const;
    std::set<int32_t> Breakpoints() const;
    // Waits until at least count messages were recorded (or count connections
    // were accepted); false after the time-out, so a broken peer cannot hang.
    bool WaitForReceived(size_t count, int32_t timeoutMs = 5000) const;
    bool WaitForConnections(int32_t count, int32_t timeoutMs = 5000) const;

private:
    void Serve();
    void ServeClient(Socket* client);
    void Answer(const String& request);
    void Reply(const String& message);
    String CallStack() const;

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    Socket* listener = nullptr;
    Socket* client = nullptr;     // the served connection, or null
    std::thread server;
    bool stopping = false;
    bool compress = false;
    int32_t port = 0;
    std::string projectFolder = "/game";
    std::vector<std::string> received;
    int32_t connections = 0;
    bool paused = false;
    int32_t line = 0;             // where kContext stopped
    std::set<int32_t> breakpoints;
};
