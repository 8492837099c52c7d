// One IPv4 TCP or UDP socket of the debugger link. Messages are framed as a
// 32-bit little-endian length and the payload; with compression on, every
// non-empty payload is packed: a row selector byte, then the message deflated
// in the raw-with-Adler-32 container, each byte after the first XORed with
// the scramble table's row. Lintrel and the engine's debug server speak it.
//
// A socket is used by one receiving and one sending thread at a time; the
// caller serialises its sends. Close may run on another thread while a
// receive blocks: the handle is taken by atomic exchange, so a descriptor the
// system hands out again is never used through this socket. A peer's length
// or packed size past Net::kMaxMessageBytes ends the connection.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"
#include "Platform/SocketCalls.h"

#include <cstdint>

class Socket {
public:
    // A TCP socket when stream is set, else UDP, over the given transport
    // (null: Net's). The handle is kNoSocket when the system refused one.
    explicit Socket(bool stream, const SocketCalls* calls = nullptr);
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    void Close();
    bool IsOpen() const;

    // The host is a dotted IPv4 address or a name (its first IPv4 address).
    bool Bind(const String& host, int32_t port);      // TCP only
    bool BindAny(int32_t port, bool keepPeer);         // datagram receive
    bool Listen();                                     // TCP only, backlog 10
    Socket* Accept();                                  // TCP only; null on failure
    bool Connect(const String& host, int32_t port);
    bool SetPeer(const SocketAddress& peer);           // UDP only
    void SetCompressed(bool on) { compressed = on; }
    // The largest message ReceiveMessage takes (packed and unpacked); a
    // larger one ends the connection. At most Net::kMaxMessageBytes.
    void SetMaxMessageBytes(int32_t bytes) { maxMessageBytes = bytes; }

    bool SendMessage(const void* data, int32_t length);
    bool SendBuffer(const Array<uint8_t>& bytes) { return SendMessage(bytes.Data(), bytes.Count()); }
    bool SendArray(const Array<uint8_t>& bytes) { return SendBuffer(bytes); }
    // False when the connection ended, the length is out of range or a
    // packed message does not decode.
    bool ReceiveMessage(Array<uint8_t>& bytes);
    bool ReceiveMessage(String& text);

    // Unframed datagrams; raw skips packing.
    bool SendDatagram(const void* data, int32_t length, bool raw);
    int32_t Recv(void* buffer, int32_t size);
    // The datagram's byte count, or -1 (also when it does not fit size).
    int32_t ReceiveDatagram(void* buffer, int32_t size, SocketAddress* from);

    bool CompressPacket(const void* data, int32_t length, Array<uint8_t>& packet);
    // Unscrambles the packet in place and inflates it into bytes; false for
    // an empty packet, a stream that does not decode or an empty result.
    bool DecompressPacket(Array<uint8_t>& bytes, Array<uint8_t>& packet, int32_t& length);

    String GetPeerAddressText() const;
    int32_t GetPeerPort() const;

    int64_t handle;  // changed by atomic exchange only
    SocketAddress address;
    bool isStream;
    bool sendTo;
    bool compressed;
    const SocketCalls* calls;
    int32_t maxMessageBytes;

private:
    // An accepted connection that owns its handle.
    Socket(bool stream, const SocketCalls* transport, int64_t accepted);
    int64_t LoadHandle() const;
    bool ResolveInto(const String& host, int32_t port);
    bool ReceiveExactly(void* buffer, int32_t size);
    void EndConnection();
};

// Packs a message with the given row selector: the selector byte, then the
// deflated, scrambled stream. Socket::CompressPacket draws the selector from
// Net's packet generator.
bool PackMessage(const void* data, int32_t length, uint8_t selector, Array<uint8_t>& packet);
// XORs bytes 1 to the end of a packet with its row (byte 0 selects it).
void ScramblePacket(uint8_t* packet, int32_t size);
// Dotted text of an address held in network order.
String FormatIpv4(uint32_t networkAddress);
