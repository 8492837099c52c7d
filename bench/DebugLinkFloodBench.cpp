// The debugger listener under a flood: the engine starts with the debugger
// link on (loopback, a free port) as the fuzz entries' game does, then a
// child process opens 1,000 loopback connections that each send 256 KiB of
// a request frame that announces more, and holds them open until the
// listener has taken every one from its accept queue (served or refused);
// then all close. The run takes about 1.5 minutes. This process
// (the listener's) samples its own thread count and resident memory from
// /proc/self/status before, during (peak) and after, and prints them beside
// the figures the unbounded listener showed (1,003 threads, 14 -> 320 MB).
// The clients live in another process so that their threads and buffers do
// not count.
//
//   DebugLinkFloodBench [connections] [kib-per-connection]   (1000, 256)
#include "bench/LoadAverage.h"
#include "Platform/Socket.h"
#include "fuzz/FuzzGame.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

struct Usage {
    long threads = 0;
    long rssKib = 0;
};

Usage ReadUsage()
{
    Usage usage;
    FILE* f = fopen("/proc/self/status", "r");
    if (!f)
        return usage;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "Threads:", 8) == 0)
            usage.threads = strtol(line + 8, nullptr, 10);
        else if (strncmp(line, "VmRSS:", 6) == 0)
            usage.rssKib = strtol(line + 6, nullptr, 10);
    }
    fclose(f);
    return usage;
}

int32_t ListenerPort(const Socket* socket)
{
    if (!socket || !socket->IsOpen())
        return 0;
    sockaddr_in address = {};
    socklen_t size = sizeof address;
    if (getsockname(int(socket->handle), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// The clients: every connection is opened, sent its bytes (a refused one
// may fail its send) and kept; once all are sent a byte goes to `sentFd`,
// and they all close when a byte comes on `releaseFd`. Exit code 0 when
// every connect was accepted by the kernel.
int RunClients(int port, int connections, size_t bytes, int sentFd, int releaseFd)
{
    rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    signal(SIGPIPE, SIG_IGN);
    // A frame that announces a mebibyte (the most a request may be) and
    // brings the bytes: a served connection keeps them and waits for the
    // rest, the most a connection can make the listener hold.
    std::vector<char> payload(4 + bytes, 'x');
    const uint32_t announced = 1u << 20;
    for (int i = 0; i < 4; i++)
        payload[size_t(i)] = char(announced >> (8 * i));
    std::vector<int> sockets;
    int failed = 0, refused = 0;
    for (int i = 0; i < connections; i++) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            failed++;
            if (fd >= 0)
                close(fd);
            continue;
        }
        // A send that stalls on a connection the listener neither reads nor
        // closes gives up after a second rather than holding the flood.
        timeval limit = { 1, 0 };
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        size_t sent = 0;
        while (sent < payload.size()) {
            ssize_t n = send(fd, payload.data() + sent, payload.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += size_t(n);
        }
        if (sent < payload.size())
            refused++;
        sockets.push_back(fd);
    }
    std::printf("clients: %d connected, %d failed to connect, %d not sent whole (refused or stalled)\n",
                int(sockets.size()), failed, refused);
    std::fflush(stdout);
    char byte = 1;
    if (write(sentFd, &byte, 1) != 1 || read(releaseFd, &byte, 1) != 1)
        return 1;
    for (int fd : sockets)
        close(fd);
    return failed == 0 ? 0 : 1;
}

int32_t ServedCount(EngineRoot& root)
{
    MutexLock lock(&root.mutex);
    return root.clients.Count();
}

void Print(const char* when, const Usage& usage)
{
    std::printf("  %-22s %6ld threads %9.1f MB resident\n", when, usage.threads, double(usage.rssKib) / 1024.0);
}

} // namespace

int main(int argc, char** argv)
{
    int connections = argc > 1 ? atoi(argv[1]) : 1000;
    int kib = argc > 2 ? atoi(argv[2]) : 256;
    if (connections <= 0 || kib <= 0) {
        std::fprintf(stderr, "usage: DebugLinkFloodBench [connections] [kib-per-connection]\n");
        return 2;
    }
    // The child is made before any engine thread exists and waits for the
    // port on a pipe.
    int pipeFds[2], sentFds[2];
    if (pipe(pipeFds) != 0 || pipe(sentFds) != 0)
        return 1;
    pid_t child = fork();
    if (child == 0) {
        close(pipeFds[1]);
        close(sentFds[0]);
        int port = 0;
        if (read(pipeFds[0], &port, sizeof port) != sizeof port || port == 0)
            _exit(1);
        _exit(RunClients(port, connections, size_t(kib) * 1024, sentFds[1], pipeFds[0]));
    }
    close(pipeFds[0]);
    close(sentFds[1]);

    PrintLoadAverage();
    EngineRoot* root = FuzzGame::Start(true);
    int port = 0;
    for (int i = 0; i < 1000 && port == 0; i++) {
        port = ListenerPort(root->listener);
        if (port == 0)
            usleep(10000);
    }
    if (port == 0) {
        std::fprintf(stderr, "the debugger listener did not start\n");
        kill(child, SIGKILL);
        return 1;
    }
    usleep(200000);
    Usage before = ReadUsage();

    std::atomic<bool> done{ false };
    Usage peak = before;
    std::thread sampler([&] {
        while (!done.load()) {
            Usage now = ReadUsage();
            peak.threads = std::max(peak.threads, now.threads - 1);  // less the sampler itself
            peak.rssKib = std::max(peak.rssKib, now.rssKib);
            usleep(2000);
        }
    });
    if (write(pipeFds[1], &port, sizeof port) != sizeof port) {
        kill(child, SIGKILL);
        return 1;
    }
    // Once every connection is sent, the flood lasts until the listener has
    // emptied its accept queue (on a listening socket the kernel reports
    // the queue's length as its unacknowledged count).
    char byte;
    if (read(sentFds[0], &byte, 1) != 1) {
        kill(child, SIGKILL);
        return 1;
    }
    for (;;) {
        tcp_info info = {};
        socklen_t size = sizeof info;
        if (getsockopt(int(root->listener->handle), IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
            info.tcpi_unacked == 0)
            break;
        usleep(20000);
    }
    int32_t served = ServedCount(*root);
    if (write(pipeFds[1], &byte, 1) != 1) {
        kill(child, SIGKILL);
        return 1;
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Closed connections end their threads and buffers.
    for (int i = 0; i < 500 && ServedCount(*root) > 0; i++)
        usleep(10000);
    usleep(200000);
    done = true;
    sampler.join();
    Usage after = ReadUsage();

    std::printf("debugger listener, %d connections x %d KiB on loopback (%d served at once, the rest refused):\n",
                connections, kib, served);
    Print("before", before);
    Print("during (peak)", peak);
    Print("after", after);
    std::printf("  unbounded listener:       1003 threads at peak, 14 -> 320 MB resident\n");
    std::printf("  ours: %+ld threads and %+.1f MB at peak over the start\n", peak.threads - before.threads,
                double(peak.rssKib - before.rssKib) / 1024.0);
    PrintLoadAverage();
    std::fflush(stdout);
    ShutdownEngine();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
