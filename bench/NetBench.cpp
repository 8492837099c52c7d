// The debugger link's socket layer beside ZeroMQ REQ/REP over loopback TCP:
// round trips (microseconds) and lock-step echo throughput (MB/s) for 100-byte
// and 64 KiB messages, plain and packed; and packing speed and size of a
// debugger-like text session beside zlib at the same level (2), one stream
// reset per message.
// Both sides run the same lock-step echo, so the rows compare like with like.
#include "Core/Core.h"
#include "Core/Time/Timer.h"
#include "Platform/Net.h"
#include "Platform/Socket.h"
#include "bench/LoadAverage.h"

#include <zlib.h>
#include <zmq.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

static double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads back the port the kernel picked when the socket was bound to port 0. sin_port is in
// network byte order, hence ntohs; the zeroed address makes the result 0 if getsockname fails.
static int LocalPort(const Socket& socket)
{
    sockaddr_in address = {};
    socklen_t size = sizeof address;
    getsockname(int(socket.handle), reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// Seconds for `rounds` echoes of `message` through our sockets.
static double OursEcho(const std::string& message, int rounds, bool packed)
{
    Socket listener(true);
    // Port 0 asks for a free port, so the run can't collide with one already in use.
    listener.Bind(String::StringFromCStr("127.0.0.1"), 0);
    // Listening starts before the client connects, so the connection can wait in the backlog even
    // if the server thread hasn't reached Accept yet.
    listener.Listen();
    std::thread server([&] {
        Socket* connection = listener.Accept();
        connection->SetCompressed(packed);
        Array<uint8_t> bytes;
        // An empty message is the stop signal and is not echoed, so the client must not wait for a
        // reply to it. A failed receive ends the loop too.
        while (connection->ReceiveMessage(bytes) && bytes.Count() > 0)
            connection->SendBuffer(bytes);
        // The accepted connection belongs to this thread, which must delete it.
        delete connection;
    });
    Socket client(true);
    client.Connect(String::StringFromCStr("127.0.0.1"), LocalPort(listener));
    client.SetCompressed(packed);
    Array<uint8_t> reply;
    // The clock starts after connecting, so connection set-up stays out of the echo time.
    Clock::time_point start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        client.SendMessage(message.data(), int32_t(message.size()));
        client.ReceiveMessage(reply);
    }
    double seconds = Seconds(start);
    client.SendMessage("", 0);
    // The thread uses listener and packed by reference, so it has to end before they go out of
    // scope.
    server.join();
    return seconds;
}

static double ZmqEcho(const std::string& message, int rounds)
{
    void* context = zmq_ctx_new();
    void* rep = zmq_socket(context, ZMQ_REP);
    zmq_bind(rep, "tcp://127.0.0.1:*");
    char endpoint[256];
    size_t size = sizeof endpoint;
    // The bind used a wildcard port; this returns the resolved endpoint, which the client needs to
    // connect.
    zmq_getsockopt(rep, ZMQ_LAST_ENDPOINT, endpoint, &size);
    // ZeroMQ sockets may move between threads but not be used by two at once: rep belongs to this
    // thread from its start until the join, and only then does the caller close it.
    std::thread server([&] {
        // zmq_recv truncates what doesn't fit yet returns the full length, so the buffer must be
        // no smaller than the message.
        std::vector<char> buffer(message.size() + 16);
        for (;;) {
            int n = zmq_recv(rep, buffer.data(), buffer.size(), 0);
            if (n <= 0) {
                // REQ/REP alternates strictly: the client's last zmq_recv blocks until this empty
                // reply arrives.
                zmq_send(rep, "", 0, 0);
                break;
            }
            zmq_send(rep, buffer.data(), size_t(n), 0);
        }
    });
    void* req = zmq_socket(context, ZMQ_REQ);
    zmq_connect(req, endpoint);
    std::vector<char> reply(message.size() + 16);
    Clock::time_point start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        zmq_send(req, message.data(), message.size(), 0);
        zmq_recv(req, reply.data(), reply.size(), 0);
    }
    double seconds = Seconds(start);
    zmq_send(req, "", 0, 0);
    zmq_recv(req, reply.data(), reply.size(), 0);
    server.join();
    zmq_close(req);
    zmq_close(rep);
    // Terminating the context blocks until its sockets are closed, so both closes come first.
    zmq_ctx_term(context);
    return seconds;
}

// Text shaped like a debugger session: breaks, stacks, variable dumps, output.
static std::vector<std::string> DebuggerSession()
{
    std::vector<std::string> messages;
    for (int i = 0; i < 2000; ++i) {
        char line[512];
        switch (i % 4) {
        case 0:
            snprintf(line, sizeof line, "debug_break scripts/game/Player.orl %d", 100 + i % 173);
            break;
        case 1:
            snprintf(line, sizeof line,
                     "debug_stack Player::Update(float dt) scripts/game/Player.orl:%d\n"
                     "World::Tick(float) scripts/world/World.orl:%d\nGame::Frame() scripts/Game.orl:42",
                     100 + i % 173, 300 + i % 31);
            break;
        case 2:
            snprintf(line, sizeof line,
                     "debug_locals dt=0.016667 health=%d position=(%d.5, 12.25, -%d.0) name=\"player_%d\" "
                     "inventory=Array<Item>[%d] target=null state=Walking",
                     i % 100, i % 50, i % 20, i % 8, i % 12);
            break;
        default:
            snprintf(line, sizeof line, "debug_output [%d] frame %d: spawned enemy %d at waypoint %d", i, i * 3,
                     i % 40, i % 9);
            break;
        }
        messages.push_back(line);
    }
    return messages;
}

static void PackingRow()
{
    std::vector<std::string> session = DebuggerSession();
    size_t raw = 0, ours = 0, theirs = 0;
    for (const std::string& m : session)
        raw += m.size();
    double best[2] = {1e9, 1e9};
    for (int repeat = 0; repeat < 5; ++repeat) {
        Clock::time_point start = Clock::now();
        // The sizes restart with each repeat, so the printed ones cover a single pass, while the
        // times are the best of five.
        ours = 0;
        for (const std::string& m : session) {
            Array<uint8_t> packet;
            PackMessage(m.data(), int32_t(m.size()), 7, packet);
            ours += size_t(packet.Count());
        }
        best[0] = std::min(best[0], Seconds(start));
        // zlib keeps one stream and resets it per message, as we keep one
        // compressor per thread: neither side pays for set-up per message.
        start = Clock::now();
        theirs = 0;
        // Messages come from a 512-byte line buffer, so 1024 bytes hold any packed result and one
        // deflate call with Z_FINISH completes it.
        std::vector<uint8_t> out(1024);
        z_stream z = {};
        deflateInit(&z, 2);
        for (const std::string& m : session) {
            deflateReset(&z);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(m.data()));
            z.avail_in = uInt(m.size());
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, Z_FINISH);
            theirs += out.size() - z.avail_out;
        }
        deflateEnd(&z);
        best[1] = std::min(best[1], Seconds(start));
    }
    // The first two columns are speeds but the last is our time over zlib's, so below 1 means ours
    // is faster.
    printf("%-34s %10.1f %10.1f %7.2f   (MB/s; %zu messages, %zu bytes)\n", "pack session vs zlib level 2",
           double(raw) / best[0] / 1e6, double(raw) / best[1] / 1e6, best[0] / best[1], session.size(), raw);
    printf("%-34s %10zu %10zu %7.3f   (bytes out)\n", "packed size", ours, theirs, double(ours) / double(theirs));
}

int main()
{
    PrintLoadAverage();
    Core::Init(nullptr);
    Net::Init();
    printf("%-34s %10s %10s %7s\n", "", "ours", "zeromq", "ratio");
    struct Row { const char* name; size_t size; int rounds; };
    for (const Row& row : {Row{"100 B", 100, 20000}, Row{"64 KiB", 65536, 2000}}) {
        std::string message(row.size, 'm');
        // Every third byte is replaced, giving "ammvmmqmm..." (i = 3: 21 is 'v'; i = 6: 42 % 26 =
        // 16 is 'q'). The pattern repeats every 78 bytes, so the packed rows have redundancy to
        // find.
        for (size_t i = 0; i < message.size(); i += 3)
            message[i] = char('a' + (i * 7) % 26);
        // Only our side changes with this flag; ZeroMQ sends the plain bytes in both rows.
        for (bool packed : {false, true}) {
            double ours = 1e9, theirs = 1e9;
            // The two sides alternate and each keeps its fastest run, which limits the effect of
            // passing load on the ratio.
            for (int repeat = 0; repeat < 3; ++repeat) {
                ours = std::min(ours, OursEcho(message, row.rounds, packed));
                theirs = std::min(theirs, ZmqEcho(message, row.rounds));
            }
            std::string name = std::string(row.name) + (packed ? " packed" : " plain");
            printf("%-34s %10.2f %10.2f %7.2f   (round trip, us)\n", (name + " round trip").c_str(),
                   ours / row.rounds * 1e6, theirs / row.rounds * 1e6, ours / theirs);
            // Each round carries the message there and back: 100 bytes over 20000 rounds count as
            // 4,000,000 bytes.
            double bytes = 2.0 * double(row.size) * row.rounds;
            printf("%-34s %10.1f %10.1f %7.2f   (echo MB/s; ratio of times)\n", (name + " throughput").c_str(),
                   bytes / ours / 1e6, bytes / theirs / 1e6, ours / theirs);
        }
    }
    PackingRow();
    Net::Shutdown();
    Core::Shutdown();
    PrintLoadAverage();
    return 0;
}
