/*
 * Carries length-prefixed messages and datagrams over a handle, with the system work done through
 * a SocketCalls table. A message is a four-byte length followed by its payload. With compression
 * on, PackMessage turns the payload into a selector byte and scrambled deflate data, and
 * DecompressPacket reverses this on arrival. Receiving checks the announced length before it
 * allocates, and a malformed frame shuts the connection down while the handle stays for the owner
 * to close. The handle is loaded and exchanged atomically, so Close can be called from another
 * thread.
 */
#include "Platform/Socket.h"

#include "Core/Base/ByteOrder.h"
#include "Core/Compress/Deflate.h"
#include "Core/Compress/Inflate.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Diag/Log.h"
#include "Core/IO/MemoryStream.h"
#include "Platform/Net.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

// Network byte order is big-endian whatever the host's order; the address
// record keeps the port's bytes in that order.
// The most a message's buffer grows by before those bytes have arrived.
static constexpr int32_t kReceivePieceBytes = 1 << 20;

// Writing the bytes big-endian and copying them back makes the result independent of the host:
// port 8080 (0x1F90) is stored as the bytes 1F 90.
static uint16_t ToNetworkOrder16(uint16_t value)
{
    uint8_t bytes[2];
    StoreBig16(bytes, value);
    uint16_t stored;
    memcpy(&stored, bytes, 2);
    return stored;
}

static uint16_t FromNetworkOrder16(uint16_t stored)
{
    uint8_t bytes[2];
    memcpy(bytes, &stored, 2);
    return LoadBig16(bytes);
}

// Four decimal parts of 0 to 255 separated by dots, into network order.
static bool ParseDottedIpv4(const char* text, uint32_t* address)
{
    uint8_t parts[4];
    for (int32_t part = 0; part < 4; ++part) {
        if (part > 0 && *text++ != '.')
            return false;
        if (*text < '0' || *text > '9')
            return false;
        uint32_t value = 0;
        int32_t digits = 0;
        // Four digits at most keep the value far from overflow; a fifth digit fails the check
        // below. Leading zeros stay decimal, so "010" is 10.
        while (*text >= '0' && *text <= '9' && digits < 4) {
            value = value * 10 + uint32_t(*text++ - '0');
            ++digits;
        }
        if (value > 255 || (*text >= '0' && *text <= '9'))
            return false;
        parts[part] = uint8_t(value);
    }
    if (*text != 0)
        return false;
    // Copying the parts in text order puts them in network order in memory on any host.
    memcpy(address, parts, 4);
    return true;
}

static SocketAddress MakeAddress(uint32_t networkAddress, int32_t port)
{
    SocketAddress address = {};
    address.family = kAddressFamilyInet;
    address.port = ToNetworkOrder16(uint16_t(port));
    address.address = networkAddress;
    return address;
}

String FormatIpv4(uint32_t networkAddress)
{
    uint8_t parts[4];
    memcpy(parts, &networkAddress, 4);
    return String::Printf("%u.%u.%u.%u", parts[0], parts[1], parts[2], parts[3]);
}

// XORs the bytes after the selector with the table row that the selector picks, so a second call
// restores the packet. Byte 0 stays readable for the receiver. The packet must hold at least one
// byte, as packet[0] is read whatever the size. The row repeats every 256 bytes: byte 300 uses
// row[44].
void ScramblePacket(uint8_t* packet, int32_t size)
{
    const uint8_t* row = Net::GetScrambleTable() + 256 * packet[0];
    for (int32_t k = 1; k < size; ++k)
        packet[k] ^= row[k & 255];
}

bool PackMessage(const void* data, int32_t length, uint8_t selector, Array<uint8_t>& packet)
{
    RefPtr<MemoryStream> output = new MemoryStream();
    int32_t written = 0;
    // The selector goes in first, so the deflate data starts at offset 1, where DecompressPacket
    // begins to read.
    if (!output->Write(&selector, 1, written))
        return false;
    Deflate* deflate = Net::GetThreadDeflate();
    // The compressor is reused for the thread's later messages, so the state of the previous one
    // has to go first.
    deflate->Reset();
    deflate->SetOutput(output.Get());
    deflate->SetFormat(Deflate::kFormatRawAdler32);
    deflate->SetLevel(Net::kPackLevel);
    bool ok = deflate->Write(data, length, written) && written == length && deflate->FinishStream();
    // Comes before any return, because the thread's compressor outlives the local output stream.
    deflate->Detach();
    if (!ok || !output->TakeData(packet))
        return false;
    ScramblePacket(packet.Data(), packet.Count());
    return true;
}

// Continues partial sends until every byte went out.
static bool SendAll(const SocketCalls* calls, int64_t handle, const void* data, int32_t size, const SocketAddress* to)
{
    const uint8_t* at = static_cast<const uint8_t*>(data);
    while (size > 0) {
        int32_t sent = calls->send(handle, at, size, to);
        // Zero counts as a failure too; otherwise a send that makes no progress would loop
        // forever.
        if (sent <= 0)
            return false;
        at += sent;
        size -= sent;
    }
    return true;
}

Socket::Socket(bool stream, const SocketCalls* transport)
    : handle(kNoSocket), address(), isStream(stream), sendTo(false), compressed(false),
      calls(transport ? transport : Net::GetTransport()), maxMessageBytes(Net::kMaxMessageBytes)
{
    handle = calls->open(stream);
}

Socket::~Socket()
{
    Close();
}

int64_t Socket::LoadHandle() const
{
    // atomic_ref needs a non-const object; the cast serves this load and changes nothing.
    return std::atomic_ref<int64_t>(const_cast<int64_t&>(handle)).load();
}

bool Socket::IsOpen() const
{
    return LoadHandle() != kNoSocket;
}

void Socket::Close()
{
    // The exchange gives the old handle to one caller, so repeated or simultaneous calls close it
    // once.
    int64_t old = std::atomic_ref<int64_t>(handle).exchange(kNoSocket);
    if (old != kNoSocket)
        calls->close(old);
}

// A peer that broke the framing: the connection ends, the handle stays for
// the owner to close.
void Socket::EndConnection()
{
    int64_t current = LoadHandle();
    if (current != kNoSocket)
        calls->shutdown(current);
}

bool Socket::ResolveInto(const String& host, int32_t port)
{
    uint32_t resolved = 0;
    // Numeric addresses are parsed here, and the resolver is asked about anything else, such as a
    // host name.
    if (!ParseDottedIpv4(host.CStr(), &resolved) && !calls->resolve(host.CStr(), &resolved))
        return false;
    address = MakeAddress(resolved, port);
    return true;
}

bool Socket::Bind(const String& host, int32_t port)
{
    address = SocketAddress();
    if (!isStream || !ResolveInto(host, port))
        return false;
    return calls->bind(LoadHandle(), address);
}

bool Socket::BindAny(int32_t port, bool keepPeer)
{
    sendTo = true;
    // With keepPeer the destination set earlier stays in address; the wildcard address below then
    // serves the bind alone.
    if (!keepPeer)
        address = MakeAddress(0, port);
    // Address reuse has to be set before the bind to affect it.
    calls->setOption(LoadHandle(), kSocketReuseAddress);
    if (!calls->bind(LoadHandle(), MakeAddress(0, port))) {
        Log::Printf("Bind socket failed (any)");
        return false;
    }
    return true;
}

bool Socket::Listen()
{
    return isStream && calls->listen(LoadHandle(), 10);
}

Socket* Socket::Accept()
{
    if (!isStream)
        return nullptr;
    SocketAddress peer = {};
    int64_t accepted = calls->accept(LoadHandle(), &peer);
    if (accepted == kNoSocket)
        return nullptr;
    // The new socket takes over the accepted handle and uses the listener's transport; the caller
    // owns it.
    Socket* connection = new Socket(true, calls, accepted);
    connection->address = peer;
    // SendMessage sends header and payload separately, and without this option the payload could
    // wait for the header's acknowledgement.
    calls->setOption(accepted, kSocketNoDelay);
    address = SocketAddress();
    return connection;
}

// Adopts a handle that is already connected, where the other constructor opens a new one.
Socket::Socket(bool stream, const SocketCalls* transport, int64_t accepted)
    : handle(accepted), address(), isStream(stream), sendTo(false), compressed(false), calls(transport),
      maxMessageBytes(Net::kMaxMessageBytes)
{
}

bool Socket::Connect(const String& host, int32_t port)
{
    if (!ResolveInto(host, port))
        return false;
    if (isStream) {
        if (!calls->connect(LoadHandle(), address))
            return false;
        calls->setOption(LoadHandle(), kSocketNoDelay);
        return true;
    }
    // Connecting a datagram socket means remembering the peer for later sends. A failed bind to
    // the same local port is logged and the call still succeeds.
    sendTo = true;
    calls->setOption(LoadHandle(), kSocketReuseAddress);
    if (!calls->bind(LoadHandle(), MakeAddress(0, port)))
        Log::Printf("Bind socket failed (any)");
    return true;
}

bool Socket::SetPeer(const SocketAddress& peer)
{
    if (isStream)
        return false;
    address = peer;
    sendTo = true;
    return true;
}

bool Socket::SendMessage(const void* data, int32_t length)
{
    if (length < 0 || length > Net::kMaxMessageBytes)
        return false;
    Array<uint8_t> packet;
    // An empty message stays a bare zero header; ReceiveMessage likewise returns on length 0
    // before it would unpack.
    if (compressed && length > 0) {
        if (!CompressPacket(data, length, packet))
            return false;
        data = packet.Data();
        length = packet.Count();
    }
    uint8_t header[4];
    StoreU32(header, uint32_t(length));
    const SocketAddress* to = sendTo ? &address : nullptr;
    // One load serves both sends, so header and payload use the same handle value even if Close
    // runs between them.
    int64_t current = LoadHandle();
    if (!SendAll(calls, current, header, 4, to))
        return false;
    return length == 0 || SendAll(calls, current, data, length, to);
}

// A stream may deliver fewer bytes than asked for, so the loop continues until the size is
// reached. When the peer closes or an error occurs midway, the bytes already read are gone from
// the stream.
bool Socket::ReceiveExactly(void* buffer, int32_t size)
{
    uint8_t* at = static_cast<uint8_t*>(buffer);
    int64_t current = LoadHandle();
    while (size > 0) {
        int32_t got = calls->receive(current, at, size, nullptr);
        if (got <= 0)
            return false;
        at += got;
        size -= got;
    }
    return true;
}

bool Socket::ReceiveMessage(Array<uint8_t>& bytes)
{
    bytes.Resize(0);
    uint8_t header[4];
    if (!ReceiveExactly(header, 4))
        return false;
    // A length with the top bit set turns negative here and is refused by the check below.
    int32_t length = int32_t(LoadU32(header));
    // The socket's own maximum can lower the limit but not raise it above Net::kMaxMessageBytes.
    int32_t limit = std::min(maxMessageBytes, Net::kMaxMessageBytes);
    if (length < 0 || length > limit) {
        // With a bad length the start of the next header is unknown, so the stream cannot be
        // resumed.
        EndConnection();
        return false;
    }
    if (length == 0)
        return true;
    // The payload grows as it arrives, a piece at a time: a header alone
    // costs one piece, not the size it announces.
    Array<uint8_t> payload;
    while (payload.Count() < length) {
        int32_t have = payload.Count();
        // A payload of 2,500,000 bytes arrives in pieces of 1,048,576, 1,048,576 and 402,848
        // bytes.
        int32_t piece = std::min(length - have, kReceivePieceBytes);
        payload.Resize(have + piece);
        if (!ReceiveExactly(payload.Data() + have, piece))
            return false;
    }
    if (!compressed) {
        bytes = std::move(payload);
        return true;
    }
    int32_t unpacked = 0;
    // The limit applies to the unpacked size as well as to the packed one, and a failure leaves
    // bytes empty.
    if (!DecompressPacket(bytes, payload, unpacked) || bytes.Count() > limit) {
        bytes.Resize(0);
        EndConnection();
        return false;
    }
    return true;
}

bool Socket::ReceiveMessage(String& text)
{
    Array<uint8_t> bytes;
    bool ok = ReceiveMessage(bytes);
    text = ok ? String::StringFromChars(reinterpret_cast<const char*>(bytes.Data()), bytes.Count()) : String();
    return ok;
}

bool Socket::SendDatagram(const void* data, int32_t length, bool raw)
{
    if (length < 0)
        return false;
    Array<uint8_t> packet;
    if (!raw && compressed) {
        if (!CompressPacket(data, length, packet))
            return false;
        data = packet.Data();
        length = packet.Count();
    }
    return SendAll(calls, LoadHandle(), data, length, sendTo ? &address : nullptr);
}

int32_t Socket::Recv(void* buffer, int32_t size)
{
    return calls->receive(LoadHandle(), buffer, size, nullptr);
}

int32_t Socket::ReceiveDatagram(void* buffer, int32_t size, SocketAddress* from)
{
    // Starts as the known peer, which is what the caller gets in `from` when the socket does not
    // use per-packet addresses.
    SocketAddress peer = address;
    int32_t got = calls->receive(LoadHandle(), buffer, size, sendTo ? &peer : nullptr);
    if (from)
        *from = peer;
    if (got < 0 || size <= 0 || !compressed)
        return got;
    Array<uint8_t> packet;
    // Unscrambling changes the packet in place, so it works on a copy; if unpacking fails, the
    // caller's buffer still holds the packed bytes.
    packet.Resize(got);
    memcpy(packet.Data(), buffer, size_t(got));
    Array<uint8_t> unpacked;
    int32_t length = 0;
    // A datagram that unpacks to more than the caller's buffer can hold gives -1 and is not cut
    // short.
    if (!DecompressPacket(unpacked, packet, length) || length > size)
        return -1;
    memcpy(buffer, unpacked.Data(), size_t(length));
    return length;
}

bool Socket::CompressPacket(const void* data, int32_t length, Array<uint8_t>& packet)
{
    return PackMessage(data, length, Net::NextPacketSelector(), packet);
}

bool Socket::DecompressPacket(Array<uint8_t>& bytes, Array<uint8_t>& packet, int32_t& length)
{
    length = 0;
    if (packet.Count() < 1)
        return false;
    // The same XOR that packing applied undoes it. It alters the caller's packet, which is not
    // restored afterwards.
    ScramblePacket(packet.Data(), packet.Count());
    RefPtr<MemoryStream> input = new MemoryStream(packet.Data() + 1, packet.Count() - 1);
    RefPtr<MemoryStream> output = new MemoryStream();
    Inflate* inflate = Net::GetThreadInflate();
    inflate->Reset();
    inflate->SetFormat(Inflate::kFormatRawAdler32);
    inflate->SetInput(input.Get(), false);
    inflate->SetOutput(output.Get());
    // The cap holds while inflating: a packet that would unpack past it
    // fails before its excess is ever written.
    bool ok = inflate->Process(std::min(maxMessageBytes, Net::kMaxMessageBytes)) && inflate->IsFinished();
    // The thread's decompressor outlives both local streams, so it must let go of them on failure
    // as well.
    inflate->Detach();
    // An empty result is refused too; SendMessage does not pack empty messages.
    if (!ok || output->DataSize() == 0 || !output->TakeData(bytes))
        return false;
    length = bytes.Count();
    return true;
}

String Socket::GetPeerAddressText() const
{
    return FormatIpv4(address.address);
}

int32_t Socket::GetPeerPort() const
{
    return FromNetworkOrder16(address.port);
}
