/*
 * Runs the socket layer over the Winsock calls and compares it with the platform's own calls. The
 * fixture installs Winsock as the transport, which sockets created without explicit calls use, and
 * Net::Init must come before such a socket can open. One test captures the bytes a client sends
 * through each set of calls, and another exchanges messages between the two.
 */
#include "Platform/Net.h"
#include "Platform/Socket.h"
#include "Platform/Windows/WinsockSocketCalls.h"
#include "tests/Platform/SocketPeer.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/LogLines.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

class WinsockSocketTest : public ::testing::Test {
protected:
    void SetUp() override { Net::SetTransport(GetWinsockSocketCalls()); }
    void TearDown() override { Net::SetTransport(nullptr); }
    CoreStartup core;
};

// Everything one client puts on the wire, as the listener's side reads it.
std::vector<uint8_t> CaptureClient(const SocketCalls* calls)
{
    // The listener uses the platform calls in both captures, so only the client differs. Port 0
    // lets the system pick a free port, which LocalPort reads back.
    Socket listener(true, GetPlatformSocketCalls());
    EXPECT_TRUE(listener.Bind(String::StringFromCStr("127.0.0.1"), 0));
    EXPECT_TRUE(listener.Listen());
    std::vector<uint8_t> captured;
    std::thread reader([&] {
        Socket* connection = listener.Accept();
        if (!connection)
            return;
        uint8_t buffer[4096];
        int32_t got;
        // Recv stops giving bytes once the client closes, which ends the loop.
        while ((got = connection->Recv(buffer, sizeof buffer)) > 0)
            captured.insert(captured.end(), buffer, buffer + got);
        delete connection;
    });
    {
        // The client's scope must end before the join, because its closing is what lets the reader
        // finish.
        Socket client(true, calls);
        EXPECT_TRUE(client.Connect(String::StringFromCStr("127.0.0.1"), LocalPort(listener)));
        std::string longText(3000, 'w');
        for (size_t i = 0; i < longText.size(); i += 5)
            longText[i] = char('A' + i % 26);
        // Plain frames go first, three of them, which is the count later given to
        // WithoutSelectors.
        for (bool packed : {false, true}) {
            client.SetCompressed(packed);
            EXPECT_TRUE(client.SendMessage("abc", 3));
            EXPECT_TRUE(client.SendMessage("", 0));
            EXPECT_TRUE(client.SendMessage(longText.data(), int32_t(longText.size())));
        }
    }
    reader.join();
    return captured;
}

// Packed payloads start with a selector drawn at random: undo the scramble
// and blank the selector so two captures compare byte for byte.
std::vector<uint8_t> WithoutSelectors(std::vector<uint8_t> bytes, int plainFrames)
{
    size_t at = 0;
    for (int frame = 0; at + 4 <= bytes.size(); ++frame) {
        // The length is little-endian: 03 00 00 00 is 3. The top byte is widened before the shift
        // to keep it out of the sign bit.
        uint32_t n = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t(bytes[at + 3]) << 24;
        at += 4;
        // Frames count from 0, so with 3 plain ones the work starts at the fourth. Empty frames
        // have no selector, and a length past the end is left alone.
        if (frame >= plainFrames && n > 0 && at + n <= bytes.size()) {
            ScramblePacket(bytes.data() + at, int32_t(n));
            bytes[at] = 0;
        }
        at += n;
    }
    return bytes;
}

} // namespace

TEST_F(WinsockSocketTest, NetStartsAndStopsWinsock)
{
    LogLines lines;
    Socket before(true);
    EXPECT_FALSE(before.IsOpen());  // no socket before WSAStartup
    Net::Init();
    Socket during(true);
    EXPECT_TRUE(during.IsOpen());
    EXPECT_GT(uint64_t(during.handle), uint64_t(0xFFFFFFFF));  // 64-bit handles survive
    Net::Shutdown();
    Socket after(true);
    EXPECT_FALSE(after.IsOpen());
    // Opening a socket too early must fail without logging a startup error.
    EXPECT_EQ(lines.Count("WSAStartup failed"), 0);
}

TEST_F(WinsockSocketTest, WinsockAndBsdPutIdenticalFramesOnTheWire)
{
    Net::Init();
    std::vector<uint8_t> bsd = CaptureClient(GetPlatformSocketCalls());
    std::vector<uint8_t> winsock = CaptureClient(GetWinsockSocketCalls());
    // Two empty captures would compare equal and prove nothing.
    ASSERT_FALSE(bsd.empty());
    EXPECT_EQ(bsd.size(), winsock.size());
    EXPECT_EQ(WithoutSelectors(bsd, 3), WithoutSelectors(winsock, 3));
    Net::Shutdown();
}

TEST_F(WinsockSocketTest, WinsockClientTalksToBsdServer)
{
    Net::Init();
    Socket listener(true, GetPlatformSocketCalls());
    ASSERT_TRUE(listener.Bind(String::StringFromCStr("127.0.0.1"), 0));
    ASSERT_TRUE(listener.Listen());
    Socket client(true);
    ASSERT_TRUE(client.Connect(String::StringFromCStr("localhost"), LocalPort(listener)));
    Socket* server = listener.Accept();
    ASSERT_NE(server, nullptr);
    client.SetCompressed(true);
    server->SetCompressed(true);
    ASSERT_TRUE(server->SendMessage("from bsd", 8));
    String text;
    ASSERT_TRUE(client.ReceiveMessage(text));
    EXPECT_STREQ(text.CStr(), "from bsd");
    ASSERT_TRUE(client.SendMessage("from winsock", 12));
    ASSERT_TRUE(server->ReceiveMessage(text));
    EXPECT_STREQ(text.CStr(), "from winsock");
    EXPECT_STREQ(client.GetPeerAddressText().CStr(), "127.0.0.1");
    // Accept hands the connection to the caller, who must delete it.
    delete server;
    // Closed by hand because the destructor would run only after Winsock has shut down.
    client.Close();
    Net::Shutdown();
}
