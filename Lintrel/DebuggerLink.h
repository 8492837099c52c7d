// The debugger link's shared state inside Lintrel: the socket to the game
// (null while none is connected), the recursive connection mutex that guards
// the socket pointer and every send, and the two atomic flags. The
// connection and receiver threads reach only this state and the main-thread
// queue; every other use is on the main thread.
#pragma once

#include "Core/Locks/Mutex.h"
#include "Core/Text/String.h"

#include <atomic>
#include <cstdint>

class Socket;

struct DebuggerLink {
    DebuggerLink();
    ~DebuggerLink();
    DebuggerLink(const DebuggerLink&) = delete;
    DebuggerLink& operator=(const DebuggerLink&) = delete;

    // Sends the text when a socket exists; the result is ignored, as a lost
    // link is noticed by the receiver.
    void Send(const String& text);
    void Send(const char* text);
    // "saved_file" and the reload requests go out only while the link is up.
    bool IsConnected() const { return disconnected.load() == 0; }
    // After a successful save, while the link is up: "saved_file <path>"
    // with the stored (unresolved) path, then the reload the file needs.
    void SendSavedFile(const String& storedPath);

    Socket* socket = nullptr;  // guarded by connectionMutex; owned
    Mutex connectionMutex;     // recursive
    std::atomic<int32_t> disconnected{1};
    std::atomic<int32_t> stopped{0};
};
