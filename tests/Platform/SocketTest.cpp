/*
 * Checks the socket layer over loopback and the wire format it speaks: a little-endian four-byte
 * length, then the payload, which in compressed mode is a selector byte followed by a scrambled
 * raw deflate stream and checksum. The fixture starts Net and dumps the scramble table to a file
 * that the Python peers load. A peer prints its port, the test connects to it, and Finish waits
 * for the peer to exit, so whatever the script still expects must be sent before that call. Other
 * tests connect two sockets in process, or pack and unpack without a connection.
 */
#include "Platform/Net.h"
#include "Platform/Socket.h"
#include "tests/Platform/SocketPeer.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/LogLines.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

class SocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Net::Init();
        tablePath = DumpScrambleTable();
    }
    void TearDown() override
    {
        std::remove(tablePath.c_str());
        Net::Shutdown();
    }

    // A connected client socket and the connection its listener accepted.
    void ConnectPair(Socket& client, Socket*& server)
    {
        // Accept hands over a heap object that the caller deletes. Connect can finish before
        // Accept runs, because the system completes the handshake for a listening socket, so one
        // thread is enough. A failed ASSERT leaves this helper only, not the calling test.
        Socket listener(true);
        ASSERT_TRUE(listener.Bind(String::StringFromCStr("127.0.0.1"), 0));
        ASSERT_TRUE(listener.Listen());
        ASSERT_TRUE(client.Connect(String::StringFromCStr("127.0.0.1"), LocalPort(listener)));
        server = listener.Accept();
        ASSERT_NE(server, nullptr);
    }

    // Built before SetUp and destroyed after TearDown, so it is there for the whole time Net runs.
    CoreStartup core;
    std::string tablePath;
};

String Text(const char* text)
{
    return String::StringFromCStr(text);
}

// Inflates in a single call into 1 MiB; -15 asks zlib for raw deflate with no header. A stream
// that does not end within that space gives an empty result, which then fails the caller's
// comparison.
std::vector<uint8_t> RawInflate(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> out(1 << 20);
    z_stream z = {};
    inflateInit2(&z, -15);
    z.next_in = const_cast<uint8_t*>(data);
    z.avail_in = uInt(size);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    int result = inflate(&z, Z_FINISH);
    out.resize(result == Z_STREAM_END ? z.total_out : 0);
    inflateEnd(&z);
    return out;
}

} // namespace

TEST_F(SocketTest, ScrambleTableIsTheSameForEveryProgram)
{
    // Programs outside this tree build the same table; its digest is fixed.
    std::string digest = OracleProcess::RunPython(
        "table_digest.py", "import hashlib, sys\nprint(hashlib.sha256(open(sys.argv[1], 'rb').read()).hexdigest())\n",
        tablePath);
    EXPECT_EQ(digest, "669a0b0487d8b45028fe14e915af836e72ec0add7ec49b44113fa3496ba45861\n");
}

TEST_F(SocketTest, PacketIsSelectorThenScrambledDeflateWithAdlerTrailer)
{
    // Text that barely compresses, so the packet runs past column 255.
    std::vector<uint8_t> message(700);
    // A fixed seed gives the same bytes on every run. The byte is taken from bit 16 upwards
    // because the lowest bits of such a generator repeat after a few steps.
    uint32_t state = 12345;
    for (uint8_t& byte : message) {
        state = state * 1103515245u + 12345u;
        byte = uint8_t(state >> 16);
    }
    for (int selector : {0, 1, 200, 255}) {
        Array<uint8_t> packet;
        ASSERT_TRUE(PackMessage(message.data(), int32_t(message.size()), uint8_t(selector), packet));
        // At 261 bytes the trailer takes indices 257 to 260, so index 256, the first that wraps to
        // column 0, is still deflate data.
        ASSERT_GT(packet.Count(), 260);
        EXPECT_EQ(packet[0], selector);
        // Undo the scramble by hand: column k mod 256 of the selected row,
        // so byte 256 uses column 0 again.
        const uint8_t* row = Net::GetScrambleTable() + 256 * selector;
        // The copy leaves out the selector, which travels unscrambled, while columns still count
        // from the packet's start: plain[0] is undone with row[1].
        std::vector<uint8_t> plain(packet.Data() + 1, packet.Data() + packet.Count());
        for (size_t k = 1; k < size_t(packet.Count()); ++k)
            plain[k - 1] ^= row[k % 256];
        std::vector<uint8_t> inflated = RawInflate(plain.data(), plain.size() - 4);
        EXPECT_EQ(inflated, message);
        // On a null buffer adler32 returns the checksum's start value, 1. The trailer holds the
        // result with the highest byte first.
        uLong adler = adler32(adler32(0, nullptr, 0), message.data(), uInt(message.size()));
        const uint8_t* trailer = plain.data() + plain.size() - 4;
        EXPECT_EQ(uLong(trailer[0]) << 24 | trailer[1] << 16 | trailer[2] << 8 | trailer[3], adler);

        Socket unused(true);
        Array<uint8_t> out;
        int32_t length = -1;
        ASSERT_TRUE(unused.DecompressPacket(out, packet, length));
        EXPECT_EQ(length, int32_t(message.size()));
        EXPECT_EQ(std::vector<uint8_t>(out.Data(), out.Data() + out.Count()), message);
    }
}

TEST_F(SocketTest, DecompressRefusesEmptyBrokenAndEmptyResultPackets)
{
    Socket socket(true);
    Array<uint8_t> out;
    int32_t length = -1;
    Array<uint8_t> empty;
    EXPECT_FALSE(socket.DecompressPacket(out, empty, length));
    Array<uint8_t> garbage;
    for (int i = 0; i < 40; ++i)
        garbage.Add(uint8_t(i * 37));
    EXPECT_FALSE(socket.DecompressPacket(out, garbage, length));
    Array<uint8_t> packedNothing;
    // Packing nothing gives a packet, yet unpacking it is refused with length 0. Empty messages
    // travel as a bare zero length instead, as PythonPeerReadsPlainAndPackedMessages shows.
    ASSERT_TRUE(PackMessage("", 0, 9, packedNothing));
    EXPECT_FALSE(socket.DecompressPacket(out, packedNothing, length));
    EXPECT_EQ(length, 0);
}

// The receiver's message cap holds while a packet inflates: a packet of a
// few kilobytes that unpacks past it is refused without the excess being
// made, and one at the cap still unpacks.
TEST_F(SocketTest, DecompressStopsAtTheMessageCapWhileInflating)
{
    Socket socket(true);
    socket.SetMaxMessageBytes(1024 * 1024);
    struct Case { int32_t size; bool accepted; };
    for (const Case& c : { Case{ 1024 * 1024, true }, Case{ 1024 * 1024 + 1, false }, Case{ 48 * 1024 * 1024, false } }) {
        std::vector<uint8_t> message(size_t(c.size), 'x');
        Array<uint8_t> packet;
        ASSERT_TRUE(PackMessage(message.data(), c.size, 3, packet));
        // Deflate shrinks a run of one byte about a thousandfold, so 48 MiB comes to roughly 50 KB
        // and the packet's own size gives no warning.
        EXPECT_LT(packet.Count(), 64 * 1024) << c.size;
        Array<uint8_t> out;
        int32_t length = -1;
        EXPECT_EQ(socket.DecompressPacket(out, packet, length), c.accepted) << c.size;
        EXPECT_LE(out.Count(), 1024 * 1024) << c.size;
    }
}

TEST_F(SocketTest, PythonPeerReadsPlainAndPackedMessages)
{
    PythonPeer peer;
    // The script reads six messages in the order they are sent below. An empty frame prints as a
    // dash, and the fourth is read as four raw bytes to see the header itself.
    ASSERT_TRUE(peer.Start(R"PY(
print(recv_frame(conn).hex())
print(recv_frame(conn).hex() or '-')
print(recv_frame(conn).hex())
raw = recv_exact(conn, 4)
print(raw.hex())
print(unpack(recv_frame(conn)).hex())
print(unpack(recv_frame(conn)).hex())
conn.close()
)PY", tablePath));
    Socket client(true);
    ASSERT_TRUE(client.Connect(Text("localhost"), peer.port));
    std::string longText(5000, 'x');
    for (size_t i = 0; i < longText.size(); i += 7)
        longText[i] = char('a' + i % 26);
    EXPECT_TRUE(client.SendMessage("plain", 5));
    EXPECT_TRUE(client.SendMessage("", 0));
    EXPECT_TRUE(client.SendMessage(longText.data(), int32_t(longText.size())));
    client.SetCompressed(true);
    EXPECT_TRUE(client.SendMessage("", 0));  // never packed: four zero bytes
    EXPECT_TRUE(client.SendMessage("p", 1));
    EXPECT_TRUE(client.SendMessage(longText.data(), int32_t(longText.size())));
    std::string expected = OracleProcess::ToHex(reinterpret_cast<const unsigned char*>("plain"), 5) + "\n-\n" +
                           OracleProcess::ToHex(reinterpret_cast<const unsigned char*>(longText.data()), longText.size()) +
                           "\n00000000\n70\n" +
                           OracleProcess::ToHex(reinterpret_cast<const unsigned char*>(longText.data()), longText.size()) +
                           "\n";
    // Finish returns when the peer exits, and the peer exits after its sixth read, so all six
    // sends must come first.
    EXPECT_EQ(peer.Finish(), expected);
}

TEST_F(SocketTest, ReceivesWhatPythonPeerSends)
{
    PythonPeer peer;
    ASSERT_TRUE(peer.Start(R"PY(
conn.sendall(frame(b'hello'))
conn.sendall(frame(b''))
whole = frame(b'split length')
conn.sendall(whole[:2]); time.sleep(0.05); conn.sendall(whole[2:])
for selector in (0, 255, 77):
    conn.sendall(frame(pack(b'packed %d ' % selector * 40, selector)))
conn.sendall(frame(pack(b'z', 3, level=0)))
conn.sendall(frame(b''))
conn.close()
)PY", tablePath));
    Socket client(true);
    ASSERT_TRUE(client.Connect(Text("127.0.0.1"), peer.port));
    String text;
    ASSERT_TRUE(client.ReceiveMessage(text));
    EXPECT_STREQ(text.CStr(), "hello");
    ASSERT_TRUE(client.ReceiveMessage(text));
    EXPECT_TRUE(text.IsEmpty());
    // The peer sends two bytes of this length, pauses, then sends the rest; a receive that took a
    // short read for a whole header would fail.
    ASSERT_TRUE(client.ReceiveMessage(text));
    EXPECT_STREQ(text.CStr(), "split length");
    // Nothing in a frame says whether it is packed, so the switch has to fall exactly between the
    // third and the fourth message.
    client.SetCompressed(true);
    for (int selector : {0, 255, 77}) {
        ASSERT_TRUE(client.ReceiveMessage(text));
        std::string one = "packed " + std::to_string(selector) + " ";
        std::string expected;
        for (int i = 0; i < 40; ++i)
            expected += one;
        EXPECT_EQ(std::string(text.CStr(), size_t(text.Length())), expected);
    }
    ASSERT_TRUE(client.ReceiveMessage(text));
    EXPECT_STREQ(text.CStr(), "z");
    // A zero length passes as an empty message even in compressed mode; it must not be treated as
    // a packet, since DecompressPacket refuses an empty one.
    ASSERT_TRUE(client.ReceiveMessage(text));
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_FALSE(client.ReceiveMessage(text));  // the peer is gone
    EXPECT_EQ(peer.Finish(), "");
}

TEST_F(SocketTest, BrokenFramingEndsTheReceive)
{
    struct Case { const char* name; const char* body; bool compressed; };
    // In the second case the header announces 6 bytes and 3 follow. The foreign table differs by
    // 0x5A in each byte, so the selector picks the same row but the deflate data comes out wrong.
    // The last stream holds 65 MiB of zeros, 1 MiB past the 64 MiB cap.
    const Case cases[] = {
        {"closed after two length bytes", "conn.sendall(b'\\x05\\x00')\nconn.close()\n", false},
        {"closed inside the payload", "conn.sendall(frame(b'abcdef')[:7])\nconn.close()\n", false},
        {"negative length", "conn.sendall(struct.pack('<i', -5) + b'xxxxx')\ntime.sleep(0.2)\n", false},
        {"length over the cap", "conn.sendall(struct.pack('<i', 64 * 1024 * 1024 + 1))\ntime.sleep(0.2)\n", false},
        {"other scramble table",
         "other = bytes(b ^ 0x5A for b in table)\nconn.sendall(frame(pack(b'secret' * 10, 4, other)))\ntime.sleep(0.2)\n",
         true},
        {"packed stream that inflates past the cap",
         "c = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
         "body = b''.join(c.compress(bytes(1 << 20)) for _ in range(65)) + c.flush() + b'\\0\\0\\0\\0'\n"
         "conn.sendall(frame(scramble(bytes([1]) + body)))\ntime.sleep(0.2)\n",
         true},
    };
    for (const Case& c : cases) {
        PythonPeer peer;
        ASSERT_TRUE(peer.Start(c.body, tablePath)) << c.name;
        Socket client(true);
        ASSERT_TRUE(client.Connect(Text("127.0.0.1"), peer.port)) << c.name;
        client.SetCompressed(c.compressed);
        String text;
        EXPECT_FALSE(client.ReceiveMessage(text)) << c.name;
        EXPECT_TRUE(text.IsEmpty()) << c.name;
        client.Close();
        EXPECT_EQ(peer.Finish(), "") << c.name;
    }
}

namespace {

// The platform's transport, with the largest receive asked of it recorded.
int32_t g_largestReceive = 0;
// No parameter leads back to the test, so the maximum lives in a global that each case resets. It
// is the size asked for, not the size received.
int32_t RecordingReceive(int64_t handle, void* buffer, int32_t size, SocketAddress* from)
{
    g_largestReceive = std::max(g_largestReceive, size);
    return GetPlatformSocketCalls()->receive(handle, buffer, size, from);
}
// A copy of the platform's table with one entry replaced. It is static because the socket is given
// a pointer to it, so the table must not vanish when this function returns.
const SocketCalls* RecordingCalls()
{
    static SocketCalls calls = [] {
        SocketCalls recording = *GetPlatformSocketCalls();
        recording.receive = &RecordingReceive;
        return recording;
    }();
    return &calls;
}

} // namespace

// A message's buffer grows as its payload arrives, a mebibyte at a time: a
// header announcing the largest size, followed by a few bytes, reserves no
// more than one piece, and a message of several pieces arrives whole.
TEST_F(SocketTest, MessageBufferGrowsWithThePayload)
{
    struct Case { const char* name; const char* body; int32_t length; };
    // 2621447 bytes: two full pieces of 1 MiB and a third of 524295.
    const int32_t several = 5 * (1 << 19) + 7;
    const std::string severalBody = "conn.sendall(frame(bytes((i * 7 + 3) & 255 for i in range(" +
                                    std::to_string(several) + "))))\nconn.close()\n";
    const Case cases[] = {
        {"largest size announced, three bytes sent",
         "conn.sendall(struct.pack('<i', 64 * 1024 * 1024) + b'abc')\nconn.close()\n", -1},
        {"several pieces", severalBody.c_str(), several},
    };
    for (const Case& c : cases) {
        PythonPeer peer;
        ASSERT_TRUE(peer.Start(c.body, tablePath)) << c.name;
        Socket client(true, RecordingCalls());
        ASSERT_TRUE(client.Connect(Text("127.0.0.1"), peer.port)) << c.name;
        g_largestReceive = 0;
        Array<uint8_t> bytes;
        bool received = client.ReceiveMessage(bytes);
        EXPECT_LE(g_largestReceive, 1 << 20) << c.name;
        if (c.length < 0) {
            EXPECT_FALSE(received) << c.name;
        } else {
            ASSERT_TRUE(received) << c.name;
            ASSERT_EQ(bytes.Count(), c.length) << c.name;
            // Counted first and checked once, so that a broken transfer gives one failure instead
            // of up to millions.
            int32_t wrong = 0;
            for (int32_t i = 0; i < bytes.Count(); i++)
                wrong += bytes[i] != uint8_t((i * 7 + 3) & 255);
            EXPECT_EQ(wrong, 0) << c.name;
        }
        client.Close();
        EXPECT_EQ(peer.Finish(), "") << c.name;
    }
}

TEST_F(SocketTest, CloseFromAnotherThreadEndsABlockedReceive)
{
    Socket client(true);
    // The accepted end stays open and silent, so only the Close below can end the receive.
    Socket* server = nullptr;
    ConnectPair(client, server);
    bool received = true;
    std::thread receiver([&] {
        String text;
        received = client.ReceiveMessage(text);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client.Close();
    // The other thread writes received, and only the join makes it defined to read it here.
    receiver.join();
    EXPECT_FALSE(received);
    EXPECT_FALSE(client.IsOpen());
    EXPECT_FALSE(client.SendMessage("x", 1));
    client.Close();  // a second close does nothing
    delete server;
}

TEST_F(SocketTest, SocketsTalkToEachOtherAndKnowTheirPeers)
{
    Socket client(true);
    Socket* server = nullptr;
    ConnectPair(client, server);
    EXPECT_STREQ(server->GetPeerAddressText().CStr(), "127.0.0.1");
    EXPECT_EQ(client.GetPeerPort() > 0, true);
    client.SetCompressed(true);
    server->SetCompressed(true);
    // One thread sends and then receives, so the send must finish with nobody reading; a run of
    // one letter packs small enough to fit the system's buffers.
    std::string big(300000, 'q');
    ASSERT_TRUE(client.SendMessage(big.data(), int32_t(big.size())));
    Array<uint8_t> bytes;
    ASSERT_TRUE(server->ReceiveMessage(bytes));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.Data()), size_t(bytes.Count())), big);
    delete server;
}

TEST_F(SocketTest, AddressesAndTransportsRefuseWhatTheyCannotDo)
{
    Socket udp(false);
    EXPECT_EQ(udp.Accept(), nullptr);
    EXPECT_FALSE(udp.Bind(Text("127.0.0.1"), 0));
    EXPECT_FALSE(udp.Listen());
    Socket tcp(true);
    // The .invalid domain is reserved and never resolves; a failed lookup must leave the socket's
    // handle as it was.
    int64_t before = tcp.handle;
    EXPECT_FALSE(tcp.Connect(Text("no-such-host.invalid"), 1234));
    EXPECT_EQ(tcp.handle, before);
    EXPECT_FALSE(tcp.Bind(Text("300.1.1.1x"), 0));
    EXPECT_FALSE(tcp.SendMessage("x", -1));
    SocketAddress peer = {};
    EXPECT_FALSE(tcp.SetPeer(peer));
}

TEST_F(SocketTest, DatagramsPackAndRefuseTooSmallBuffers)
{
    Socket receiver(false);
    ASSERT_TRUE(receiver.BindAny(0, false));
    int port = LocalPort(receiver);
    // A datagram client's Connect binds its own end to the same port, so
    // on one host the sender names its peer instead.
    Socket sender(false);
    SocketAddress peer = {};
    peer.family = kAddressFamilyInet;
    peer.port = htons(uint16_t(port));
    peer.address = htonl(INADDR_LOOPBACK);
    ASSERT_TRUE(sender.SetPeer(peer));
    sender.SetCompressed(true);
    receiver.SetCompressed(true);

    std::string message(100, 'd');
    ASSERT_TRUE(sender.SendDatagram(message.data(), int32_t(message.size()), false));
    char buffer[512];
    SocketAddress from = {};
    EXPECT_EQ(receiver.ReceiveDatagram(buffer, sizeof buffer, &from), 100);
    EXPECT_EQ(std::string(buffer, 100), message);
    EXPECT_EQ(from.family, kAddressFamilyInet);

    ASSERT_TRUE(sender.SendDatagram(message.data(), int32_t(message.size()), false));
    // The packet itself is far shorter than 50 bytes; it is the 100 unpacked bytes that do not
    // fit. The refused datagram is used up, since the next receive gets "raw".
    EXPECT_EQ(receiver.ReceiveDatagram(buffer, 50, &from), -1);

    receiver.SetCompressed(false);
    // The last argument sends the datagram plain although sender is still in compressed mode,
    // which is why the receiver's mode was turned off first.
    ASSERT_TRUE(sender.SendDatagram("raw", 3, true));
    EXPECT_EQ(receiver.ReceiveDatagram(buffer, sizeof buffer, &from), 3);
    EXPECT_EQ(std::string(buffer, 3), "raw");

    Socket client(false);
    EXPECT_TRUE(client.Connect(Text("127.0.0.1"), port));
    EXPECT_TRUE(client.sendTo);
}

TEST_F(SocketTest, ModuleStartAndStopAreCounted)
{
    // Made after SetUp, so it misses the fixture's own start, the first of the count.
    LogLines lines;
    // This pair moves the count from 1 to 2 and back, which logs nothing.
    Net::Init();
    Net::Shutdown();
    EXPECT_EQ(lines.Count("Net"), 0);
    // Drops the count to 0 and really stops the module; the Init after it restores the start that
    // TearDown will undo.
    Net::Shutdown();
    Net::Init();
    ASSERT_EQ(lines.lines.size(), 2u);
    EXPECT_NE(lines.lines[0].find("shutting down Net"), std::string::npos);
    EXPECT_NE(lines.lines[1].find("Net initialized"), std::string::npos);
}
