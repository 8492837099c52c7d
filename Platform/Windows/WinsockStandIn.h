// Our own stand-in for the Winsock calls the socket transport makes, so the
// Windows transport builds and runs in the Linux test suite. Written from
// what the calling code expects of each call; on Windows the system headers
// take its place. Sockets are forwarded to the host's BSD sockets behind
// 64-bit handles that do not fit 32 bits, so a truncated handle shows.
// Everything lives in its own namespace, apart from libc's socket calls.
#pragma once

#include <cstdint>

namespace winsock {

using SOCKET = uint64_t;
using WORD = uint16_t;

constexpr SOCKET INVALID_SOCKET = ~SOCKET(0);
constexpr int SOCKET_ERROR = -1;
constexpr int AF_INET = 2;
constexpr int SOCK_STREAM = 1;
constexpr int SOCK_DGRAM = 2;
constexpr int IPPROTO_TCP = 6;
constexpr int IPPROTO_UDP = 17;
constexpr int SOL_SOCKET = 0xFFFF;
constexpr int SO_REUSEADDR = 0x0004;
constexpr int TCP_NODELAY = 0x0001;
constexpr int SD_BOTH = 2;
constexpr int WSAEINTR = 10004;

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char description[257];
    char systemStatus[129];
};

// The Winsock address record: the same 16 bytes as every IPv4 address.
struct sockaddr {
    uint16_t sa_family;
    char sa_data[14];
};
static_assert(sizeof(sockaddr) == 16, "IPv4 socket address");

inline WORD MAKEWORD(int low, int high) { return WORD((low & 0xFF) | (high & 0xFF) << 8); }

int WSAStartup(WORD version, WSADATA* data);
int WSACleanup();
int WSAGetLastError();
SOCKET socket(int family, int type, int protocol);
int closesocket(SOCKET s);
int shutdown(SOCKET s, int how);
int bind(SOCKET s, const sockaddr* address, int size);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr* address, int* size);
int connect(SOCKET s, const sockaddr* address, int size);
int send(SOCKET s, const char* data, int size, int flags);
int recv(SOCKET s, char* buffer, int size, int flags);
int sendto(SOCKET s, const char* data, int size, int flags, const sockaddr* to, int toSize);
int recvfrom(SOCKET s, char* buffer, int size, int flags, sockaddr* from, int* fromSize);
int setsockopt(SOCKET s, int level, int name, const char* value, int size);
// Host lookup: the first IPv4 address of a name, in network order; 0 when
// the name does not resolve (the role of gethostbyname's first address).
int LookupHostIpv4(const char* name, uint32_t* address);

// Start-up calls not yet matched by a cleanup (for tests).
int GetStartupCount();

} // namespace winsock
