// libFuzzer entry of the framed socket receive: the input is what a peer
// sends, served to a socket by a stand-in transport in receives of varying
// size; the first byte turns packed messages on. Messages are taken until
// the stream ends or one is refused.
#include "Core/Core.h"
#include "Platform/Net.h"
#include "Platform/Socket.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

const uint8_t* g_data = nullptr;
size_t g_left = 0;
size_t g_step = 1;

int64_t Open(bool) { return 1; }
void Close(int64_t) {}
void Shutdown(int64_t) { g_left = 0; }
int32_t Receive(int64_t, void* buffer, int32_t size, SocketAddress*)
{
    size_t n = std::min({ g_left, size_t(size), g_step });
    std::memcpy(buffer, g_data, n);
    g_data += n;
    g_left -= n;
    g_step = g_step * 3 % 4093 + 1;
    return int32_t(n);
}

const SocketCalls kCalls = { nullptr, nullptr, &Open, &Close, &Shutdown, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, &Receive, nullptr };

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Core::Init(nullptr);
    Net::Init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    g_data = data + 1;
    g_left = size - 1;
    g_step = data[0] | 1;
    Socket socket(true, &kCalls);
    socket.SetCompressed(data[0] & 0x80);
    Array<uint8_t> message;
    for (int32_t i = 0; i < 64 && socket.ReceiveMessage(message); i++) {
    }
    return 0;
}
