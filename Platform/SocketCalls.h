// The operating system's socket calls behind `Socket`, one table per
// transport: BSD sockets on Linux, Winsock on Windows. Framing, packing and
// the scramble table are written once over this table, so both transports put
// identical bytes on the wire. Interrupted calls are retried and sends never
// raise SIGPIPE; Socket continues partial sends until a whole buffer went out.
#pragma once

#include <cstdint>

// An IPv4 socket address as the systems lay it out: 16 bytes.
struct SocketAddress {
    uint16_t family;   // AF_INET (2) or 0 when cleared
    uint16_t port;     // network byte order
    uint32_t address;  // network byte order
    uint8_t zero[8];
};
static_assert(sizeof(SocketAddress) == 16, "IPv4 socket address");

constexpr uint16_t kAddressFamilyInet = 2;
constexpr int64_t kNoSocket = -1;

enum SocketOption : int32_t {
    kSocketNoDelay = 0,    // TCP_NODELAY on a stream socket
    kSocketReuseAddress = 1,
};

struct SocketCalls {
    // Module start and stop of the transport (Winsock's WSAStartup and
    // WSACleanup); null when the system needs none.
    void (*startup)();
    void (*cleanup)();
    // A TCP (stream) or UDP socket; kNoSocket when the system refuses.
    int64_t (*open)(bool stream);
    // Ends the connection both ways and releases the handle.
    void (*close)(int64_t handle);
    // Ends the connection both ways; the handle stays valid until close.
    void (*shutdown)(int64_t handle);
    bool (*bind)(int64_t handle, const SocketAddress& address);
    bool (*listen)(int64_t handle, int32_t backlog);
    // The accepted connection and its peer, or kNoSocket.
    int64_t (*accept)(int64_t handle, SocketAddress* peer);
    bool (*connect)(int64_t handle, const SocketAddress& address);
    bool (*setOption)(int64_t handle, SocketOption option);
    // One send of up to size bytes (to `to` when given): the count sent, or
    // -1 on failure.
    int32_t (*send)(int64_t handle, const void* data, int32_t size, const SocketAddress* to);
    // One receive of at most size bytes (filling `from` when given): the byte
    // count, 0 at the end of the stream, -1 on failure.
    int32_t (*receive)(int64_t handle, void* buffer, int32_t size, SocketAddress* from);
    // The first IPv4 address of a host name, in network order.
    bool (*resolve)(const char* host, uint32_t* address);
};

// The transport of this platform.
const SocketCalls* GetPlatformSocketCalls();
