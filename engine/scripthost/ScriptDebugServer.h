// ScriptDebugServer: the engine side of the script debugger link. A listener
// thread ("debug_server") accepts debugger connections over TCP, one thread
// per debugger ("debug_client") reads its requests (DebugMessages.h), and
// every script context calls OnVmBreak when the debug interpreter stops, so
// breakpoints and stepping are decided here. Pushed messages (compile
// errors, log output, breaks) go to every connected debugger.
//
// The link is on only when a host sets the debug request before the engine
// starts; the on flag is copied from it once and every send checks it. It
// listens on `debug_ip` (loopback by default) and `debug_port`.
//
// Threads: sends to more than one debugger hold the root's mutex and block
// until the bytes are out; a reply to one request goes from that debugger's
// thread to its own socket without the mutex. Contexts are touched by the
// debugger threads only through their atomic pause flag and step request.
#pragma once

#include "Core/Text/String.h"

#include <cstdint>

class EngineRoot;
class ScriptContext;
class Socket;
class Thread;
struct SourcePosition;

namespace ScriptDebugServer {

// Step requests and modes of a context.
enum StepKind : int32_t { kStepNone = 0, kStepInto = 1, kStepOver = 2, kStepOut = 3 };

// Set by a host before InitEngine to ask for the link; never by the editor.
void SetDebugRequest(bool requested);
bool IsDebugRequested();
// Copied from the request by Start; unchanged afterwards.
bool IsOn();

// Copies the request into the on flag, starts the script VM and, when on,
// the listener thread.
void Start(EngineRoot& root);
// The root's teardown of the link: "quit\n" to every debugger, the sockets
// closed, the client threads and the listener joined and deleted.
void Stop(EngineRoot& root);

// Thread bodies.
void ListenLoop(EngineRoot* root);
// Closes connections that have sent no whole request within a few seconds.
void WatchLoop(EngineRoot* root);
void ServeClient(EngineRoot* root, Thread* thread, Socket* client);

// Sends to every connected debugger under the root's mutex; nothing while
// the link is off or no root exists.
void Broadcast(const String& message);
// "error\n%s\n%d\n%d\n%s\n%d": file (as a file-system path), line, column,
// message, level (-1 for an error).
void BroadcastError(const String& message, const SourcePosition& position, int32_t level);
// "debug_output\n%s\n" with a log text.
void BroadcastOutput(const String& text);
// Sends one message to one debugger; false when the send failed.
bool Reply(Socket& client, const String& message);

// The debug-break callback of every context: decides whether a stop is
// reported, reports it, waits while the context is paused and takes up step
// requests. Always false: the VM runs on.
bool OnVmBreak(EngineRoot* root, ScriptContext* context, int32_t* stopCode);

// Where and how a step began, and where the context is now.
struct StepPlace {
    int32_t depth = 0;
    int32_t line = 0;
    String file;
    String function;
};
// Whether a context in the given step mode stops at `now`. `beforeLineTable`
// says the current instruction lies before the first line record (code
// without line information).
bool StepStops(int32_t stepMode, const StepPlace& start, const StepPlace& now, bool beforeLineTable);

// The identity of a context on the link: "name (0x...)".
String ContextIdentity(ScriptContext& context);

} // namespace ScriptDebugServer
