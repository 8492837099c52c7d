/*
 * Adapts Winsock to a table of plain function pointers, so callers handle int64_t handles and
 * SocketAddress instead of Winsock types. Addresses cross by byte copy, and failures come back as
 * kNoSocket, false or -1; a failed startup is only logged. The startup entry has to run before
 * sockets are opened, and cleanup after the last use. Accept, send and receive repeat an
 * interrupted call, while connect does not.
 */
#include "Platform/Windows/WinsockSocketCalls.h"

#include "Core/Diag/Log.h"
#include "Platform/Windows/WinsockStandIn.h"

#include <cstring>

using namespace winsock;

// Copies raw bytes, here and in FromWinsock, each time by the destination's size, so SocketAddress
// and sockaddr must agree in size and layout.
static sockaddr ToWinsock(const SocketAddress& address)
{
    sockaddr system;
    memcpy(&system, &address, sizeof system);
    return system;
}

static SocketAddress FromWinsock(const sockaddr& system)
{
    SocketAddress address;
    memcpy(&address, &system, sizeof address);
    return address;
}

static void WinsockStartup()
{
    WSADATA data;
    // WSAStartup returns its error code directly; WSAGetLastError is not usable when it fails.
    int result = WSAStartup(MAKEWORD(2, 2), &data);
    if (result != 0)
        Log::Printf("WSAStartup failed with error: %d", result);
}

static void WinsockCleanup()
{
    WSACleanup();
}

static int64_t WinsockOpen(bool stream)
{
    SOCKET s = stream ? socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    return s == INVALID_SOCKET ? kNoSocket : int64_t(s);
}

static void WinsockShutdown(int64_t handle)
{
    shutdown(SOCKET(handle), SD_BOTH);
}

static void WinsockClose(int64_t handle)
{
    // The result is ignored because shutdown fails on an unconnected socket, and the handle must
    // be closed either way.
    shutdown(SOCKET(handle), SD_BOTH);
    closesocket(SOCKET(handle));
}

static bool WinsockBind(int64_t handle, const SocketAddress& address)
{
    sockaddr system = ToWinsock(address);
    return bind(SOCKET(handle), &system, sizeof system) == 0;
}

static bool WinsockListen(int64_t handle, int32_t backlog)
{
    return listen(SOCKET(handle), backlog) == 0;
}

static int64_t WinsockAccept(int64_t handle, SocketAddress* peer)
{
    sockaddr system = {};
    int size = sizeof system;
    SOCKET s;
    do
        s = accept(SOCKET(handle), &system, &size);
    while (s == INVALID_SOCKET && WSAGetLastError() == WSAEINTR);
    if (s == INVALID_SOCKET)
        return kNoSocket;
    *peer = FromWinsock(system);
    return int64_t(s);
}

static bool WinsockConnect(int64_t handle, const SocketAddress& address)
{
    sockaddr system = ToWinsock(address);
    return connect(SOCKET(handle), &system, sizeof system) == 0;
}

static bool WinsockSetOption(int64_t handle, SocketOption option)
{
    int on = 1;
    const char* value = reinterpret_cast<const char*>(&on);
    if (option == kSocketNoDelay)
        return setsockopt(SOCKET(handle), IPPROTO_TCP, TCP_NODELAY, value, sizeof on) == 0;
    return setsockopt(SOCKET(handle), SOL_SOCKET, SO_REUSEADDR, value, sizeof on) == 0;
}

static int32_t WinsockSend(int64_t handle, const void* data, int32_t size, const SocketAddress* to)
{
    if (handle == kNoSocket || size < 0)
        return -1;
    sockaddr system = to ? ToWinsock(*to) : sockaddr{};
    const char* bytes = static_cast<const char*>(data);
    int sent;
    do
        sent = to ? sendto(SOCKET(handle), bytes, size, 0, &system, sizeof system) : send(SOCKET(handle), bytes, size, 0);
    while (sent == SOCKET_ERROR && WSAGetLastError() == WSAEINTR);
    // On a stream the count may be less than size; sending the rest is left to the caller.
    return sent < 0 ? -1 : sent;
}

static int32_t WinsockReceive(int64_t handle, void* buffer, int32_t size, SocketAddress* from)
{
    if (handle == kNoSocket || size < 0)
        return -1;
    sockaddr system = {};
    int length = sizeof system;
    int got;
    do
        got = from ? recvfrom(SOCKET(handle), static_cast<char*>(buffer), size, 0, &system, &length)
                   : recv(SOCKET(handle), static_cast<char*>(buffer), size, 0);
    while (got == SOCKET_ERROR && WSAGetLastError() == WSAEINTR);
    // On failure *from keeps its old contents. A stream result of 0 for a nonzero size means the
    // peer closed its side.
    if (got >= 0 && from)
        *from = FromWinsock(system);
    return got < 0 ? -1 : got;
}

static bool WinsockResolve(const char* host, uint32_t* address)
{
    return LookupHostIpv4(host, address) != 0;
}

// Filled by position, so the order must follow the fields of SocketCalls. Close and shutdown share
// a signature, so swapping them would still compile.
static const SocketCalls kWinsockSocketCalls = {
    &WinsockStartup, &WinsockCleanup, &WinsockOpen, &WinsockClose, &WinsockShutdown, &WinsockBind,
    &WinsockListen, &WinsockAccept, &WinsockConnect, &WinsockSetOption, &WinsockSend,
    &WinsockReceive, &WinsockResolve,
};

const SocketCalls* GetWinsockSocketCalls()
{
    return &kWinsockSocketCalls;
}
