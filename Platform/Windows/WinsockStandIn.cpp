// The stand-in's names (SOL_SOCKET, AF_INET, ...) are macros of the host's
// socket headers, so its own values are taken before those are included.
#include "Platform/Windows/WinsockStandIn.h"

namespace {
constexpr int kWinsockSolSocket = winsock::SOL_SOCKET;
constexpr int kWinsockReuseAddress = winsock::SO_REUSEADDR;
constexpr int kWinsockNoDelay = winsock::TCP_NODELAY;
constexpr int kWinsockStream = winsock::SOCK_STREAM;
constexpr int kWinsockInet = winsock::AF_INET;
constexpr int kWinsockShutdownBoth = winsock::SD_BOTH;
} // namespace

#include <atomic>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace winsock {

namespace {

// Handles are descriptors moved past 32 bits.
constexpr SOCKET kHandleBase = SOCKET(1) << 32;

// Successful WSAStartup calls minus WSACleanup calls. socket() opens nothing while this is zero or
// less.
std::atomic<int> g_startups;
// One per thread, as in Winsock, so a failure on one thread can't replace another's code.
// Successful calls leave it as it was.
thread_local int t_lastError;

// Turns a handle back into a descriptor: 4294967301 gives 5. A value below the base, such as a
// handle cut to 32 bits, gives -1, which the host call then rejects with EBADF.
int Descriptor(SOCKET s)
{
    return (s < kHandleBase || s - kHandleBase > 0x7FFFFFFF) ? -1 : int(s - kHandleBase);
}

// Must run straight after the failing host call, before errno can change. EBADF, 9 on Linux, is
// stored as 10009.
int Fail()
{
    t_lastError = errno == EINTR ? WSAEINTR : 10000 + errno;
    return SOCKET_ERROR;
}

} // namespace

int WSAStartup(WORD version, WSADATA* data)
{
    if (!data)
        return 10014;  // bad address
    memset(data, 0, sizeof *data);
    data->wVersion = version;
    data->wHighVersion = MAKEWORD(2, 2);
    // The low byte is the major version: MAKEWORD(2, 2) gives 2 and passes, MAKEWORD(1, 1) gives 1
    // and is refused without being counted.
    if ((version & 0xFF) < 2)
        return 10092;  // version not supported
    ++g_startups;
    return 0;
}

int WSACleanup()
{
    --g_startups;
    return 0;
}

int WSAGetLastError() { return t_lastError; }
int GetStartupCount() { return g_startups.load(); }

SOCKET socket(int family, int type, int protocol)
{
    if (g_startups.load() <= 0 || family != kWinsockInet)
        return INVALID_SOCKET;
    // The leading :: reaches the host's function; the bare name would call this one again. The
    // protocol passes through because TCP is 6 and UDP 17 on both systems.
    int fd = ::socket(AF_INET, type == kWinsockStream ? SOCK_STREAM : SOCK_DGRAM, protocol);
    return fd < 0 ? INVALID_SOCKET : kHandleBase + SOCKET(fd);
}

int closesocket(SOCKET s) { return ::close(Descriptor(s)) == 0 ? 0 : Fail(); }
int shutdown(SOCKET s, int how) { return ::shutdown(Descriptor(s), how == kWinsockShutdownBoth ? SHUT_RDWR : how) == 0 ? 0 : Fail(); }

// The address is reinterpreted, not converted, so winsock::sockaddr must match the host's layout.
int bind(SOCKET s, const sockaddr* address, int size)
{
    return ::bind(Descriptor(s), reinterpret_cast<const ::sockaddr*>(address), socklen_t(size)) == 0 ? 0 : Fail();
}

int listen(SOCKET s, int backlog) { return ::listen(Descriptor(s), backlog) == 0 ? 0 : Fail(); }

SOCKET accept(SOCKET s, sockaddr* address, int* size)
{
    // The host wants a socklen_t, so the length goes through a local and is written back only on
    // success. WinsockAccept can therefore retry with its size intact.
    socklen_t length = size ? socklen_t(*size) : 0;
    int fd = ::accept(Descriptor(s), reinterpret_cast<::sockaddr*>(address), size ? &length : nullptr);
    if (fd < 0) {
        Fail();
        return INVALID_SOCKET;
    }
    if (size)
        *size = int(length);
    return kHandleBase + SOCKET(fd);
}

int connect(SOCKET s, const sockaddr* address, int size)
{
    return ::connect(Descriptor(s), reinterpret_cast<const ::sockaddr*>(address), socklen_t(size)) == 0 ? 0 : Fail();
}

// Windows has no SIGPIPE: a send to a closed peer only fails.
int send(SOCKET s, const char* data, int size, int flags)
{
    ssize_t sent = ::send(Descriptor(s), data, size_t(size), flags | MSG_NOSIGNAL);
    return sent < 0 ? Fail() : int(sent);
}

int recv(SOCKET s, char* buffer, int size, int flags)
{
    ssize_t got = ::recv(Descriptor(s), buffer, size_t(size), flags);
    return got < 0 ? Fail() : int(got);
}

int sendto(SOCKET s, const char* data, int size, int flags, const sockaddr* to, int toSize)
{
    ssize_t sent = ::sendto(Descriptor(s), data, size_t(size), flags | MSG_NOSIGNAL,
                            reinterpret_cast<const ::sockaddr*>(to), socklen_t(toSize));
    return sent < 0 ? Fail() : int(sent);
}

int recvfrom(SOCKET s, char* buffer, int size, int flags, sockaddr* from, int* fromSize)
{
    socklen_t length = fromSize ? socklen_t(*fromSize) : 0;
    ssize_t got = ::recvfrom(Descriptor(s), buffer, size_t(size), flags, reinterpret_cast<::sockaddr*>(from),
                             fromSize ? &length : nullptr);
    if (got < 0)
        return Fail();
    if (fromSize)
        *fromSize = int(length);
    return int(got);
}

int setsockopt(SOCKET s, int level, int name, const char* value, int size)
{
    int systemLevel = level == kWinsockSolSocket ? SOL_SOCKET : IPPROTO_TCP;
    int systemName = level == kWinsockSolSocket ? (name == kWinsockReuseAddress ? SO_REUSEADDR : -1)
                                                : (name == kWinsockNoDelay ? TCP_NODELAY : -1);
    // Only SO_REUSEADDR at socket level and TCP_NODELAY at other levels are known; anything else
    // stops here without a host call.
    if (systemName < 0)
        return SOCKET_ERROR;
    return ::setsockopt(Descriptor(s), systemLevel, systemName, value, socklen_t(size)) == 0 ? 0 : Fail();
}

// Returns nonzero for success, the reverse of the socket calls, and leaves *address unwritten on
// failure.
int LookupHostIpv4(const char* name, uint32_t* address)
{
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || !found)
        return 0;
    int ok = found->ai_addr && found->ai_addrlen >= sizeof(sockaddr_in);
    if (ok)
        *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return ok;
}

} // namespace winsock
