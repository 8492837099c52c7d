// A debugger for the engine's tests: one Socket connected to the engine's
// debugger link, sending requests and reading messages with a time-out, so
// that a message that must not come is waited for only so long.
#pragma once

#include "Core/Text/String.h"
#include "Platform/Socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>

class DebugClient {
public:
    DebugClient(int32_t port, bool compressed) : socket(true)
    {
        socket.SetCompressed(compressed);
        connected = socket.Connect(String::StringFromCStr("127.0.0.1"), port);
    }

    bool Send(const std::string& text)
    {
        return socket.SendMessage(text.data(), int32_t(text.size()));
    }

    // The next message, or "<none>" when nothing came within the time.
    std::string Receive(int32_t milliseconds = 10000)
    {
        pollfd wait = {int(socket.handle), POLLIN, 0};
        if (poll(&wait, 1, milliseconds) <= 0)
            return "<none>";
        String text;
        if (!socket.ReceiveMessage(text))
            return "<closed>";
        return std::string(text.CStr(), size_t(text.Length()));
    }

    // The next message that starts with the prefix; others are skipped
    // (log output, for one).
    std::string ReceiveStarting(const std::string& prefix, int32_t milliseconds = 10000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < end) {
            int32_t left = int32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       end - std::chrono::steady_clock::now()).count());
            std::string message = Receive(left > 0 ? left : 0);
            if (message == "<none>" || message == "<closed>")
                return message;
            if (message.rfind(prefix, 0) == 0)
                return message;
        }
        return "<none>";
    }

    // Skips pushed log output; "<none>" when only output came.
    std::string ReceiveAnswer(int32_t milliseconds = 10000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            int32_t left = int32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       end - std::chrono::steady_clock::now()).count());
            if (left <= 0)
                return "<none>";
            std::string message = Receive(left);
            if (message.rfind("debug_output\n", 0) != 0)
                return message;
        }
    }

    Socket socket;
    bool connected = false;
};

// The port a listening socket was bound to; 0 while it is not bound.
inline int32_t BoundPort(const Socket* socket)
{
    if (!socket || !socket->IsOpen())
        return 0;
    sockaddr_in address = {};
    socklen_t size = sizeof address;
    if (getsockname(int(socket->handle), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}
