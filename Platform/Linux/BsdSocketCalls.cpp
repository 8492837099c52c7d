// The socket calls over BSD sockets.
#include "Platform/SocketCalls.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

// Checks the size only; the conversions below still copy field by field.
static_assert(sizeof(sockaddr_in) == sizeof(SocketAddress), "the address record is the system's");

// Port and address are copied without swapping bytes, so the record must already hold them in
// network byte order. Any family other than IPv4 becomes AF_UNSPEC.
static sockaddr_in ToSystem(const SocketAddress& address)
{
    sockaddr_in system = {};
    system.sin_family = address.family == kAddressFamilyInet ? AF_INET : AF_UNSPEC;
    system.sin_port = address.port;
    system.sin_addr.s_addr = address.address;
    return system;
}

static SocketAddress FromSystem(const sockaddr_in& system)
{
    SocketAddress address = {};
    address.family = system.sin_family == AF_INET ? kAddressFamilyInet : 0;
    address.port = system.sin_port;
    address.address = system.sin_addr.s_addr;
    return address;
}

static int64_t BsdOpen(bool stream)
{
    int fd = stream ? socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    // Folds every failure into the one value that callers compare against.
    return fd < 0 ? kNoSocket : int64_t(fd);
}

// Ends both directions but keeps the descriptor, so the handle still has to be closed afterwards.
static void BsdShutdown(int64_t handle)
{
    shutdown(int(handle), SHUT_RDWR);
}

static void BsdClose(int64_t handle)
{
    // Closing alone would not end a connection that another descriptor still refers to; shutting
    // down first does.
    shutdown(int(handle), SHUT_RDWR);
    // Linux releases the descriptor even when close reports an error, so it
    // is never closed twice.
    close(int(handle));
}

static bool BsdBind(int64_t handle, const SocketAddress& address)
{
    sockaddr_in system = ToSystem(address);
    return bind(int(handle), reinterpret_cast<const sockaddr*>(&system), sizeof system) == 0;
}

static bool BsdListen(int64_t handle, int32_t backlog)
{
    return listen(int(handle), backlog) == 0;
}

static int64_t BsdAccept(int64_t handle, SocketAddress* peer)
{
    sockaddr_in system = {};
    socklen_t size = sizeof system;
    int fd;
    // A signal can interrupt the wait without any connection failing, so that case tries again.
    // The peer is written only on success.
    do
        fd = accept(int(handle), reinterpret_cast<sockaddr*>(&system), &size);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return kNoSocket;
    *peer = FromSystem(system);
    return fd;
}

static bool BsdConnect(int64_t handle, const SocketAddress& address)
{
    sockaddr_in system = ToSystem(address);
    return connect(int(handle), reinterpret_cast<const sockaddr*>(&system), sizeof system) == 0;
}

// Switches the option on; there is no way to switch it off here. Anything but kSocketNoDelay sets
// address reuse.
static bool BsdSetOption(int64_t handle, SocketOption option)
{
    int on = 1;
    if (option == kSocketNoDelay)
        return setsockopt(int(handle), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
    return setsockopt(int(handle), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

static int32_t BsdSend(int64_t handle, const void* data, int32_t size, const SocketAddress* to)
{
    // A negative size would turn into a huge unsigned count in the cast below.
    if (handle == kNoSocket || size < 0)
        return -1;
    sockaddr_in system = to ? ToSystem(*to) : sockaddr_in{};
    ssize_t sent;
    // MSG_NOSIGNAL makes sending on a broken connection return an error instead of raising
    // SIGPIPE, which by default ends the process. A stream may accept fewer bytes than asked, so
    // the caller must look at the count.
    do
        sent = to ? sendto(int(handle), data, size_t(size), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&system),
                           sizeof system)
                  : send(int(handle), data, size_t(size), MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent < 0 ? -1 : int32_t(sent);
}

// On a stream, 0 for a non-zero size means the peer has finished sending, while -1 covers every
// error, including no data waiting on a non-blocking socket.
static int32_t BsdReceive(int64_t handle, void* buffer, int32_t size, SocketAddress* from)
{
    if (handle == kNoSocket || size < 0)
        return -1;
    // Starts cleared, so if the system supplies no sender address, `from` receives family 0.
    sockaddr_in system = {};
    socklen_t length = sizeof system;
    ssize_t got;
    do
        got = from ? recvfrom(int(handle), buffer, size_t(size), 0, reinterpret_cast<sockaddr*>(&system), &length)
                   : recv(int(handle), buffer, size_t(size), 0);
    while (got < 0 && errno == EINTR);
    if (got >= 0 && from)
        *from = FromSystem(system);
    return got < 0 ? -1 : int32_t(got);
}

// Takes the first IPv4 result and leaves it in network byte order, as ToSystem expects. The call
// can block while the name is looked up, and `address` is untouched on failure.
static bool BsdResolve(const char* host, uint32_t* address)
{
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
        return false;
    bool ok = found->ai_addr && found->ai_addrlen >= sizeof(sockaddr_in);
    if (ok)
        *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    // The value has been copied out by now, and the list is freed whether or not it was usable.
    freeaddrinfo(found);
    return ok;
}

// Filled by position, so the order must follow the fields of SocketCalls. The first two entries
// are null here.
static const SocketCalls kBsdSocketCalls = {
    nullptr,  nullptr, &BsdOpen, &BsdClose, &BsdShutdown, &BsdBind, &BsdListen, &BsdAccept,
    &BsdConnect, &BsdSetOption, &BsdSend, &BsdReceive, &BsdResolve,
};

const SocketCalls* GetPlatformSocketCalls()
{
    return &kBsdSocketCalls;
}
