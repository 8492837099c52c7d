// The debugger link's shared state: module start and stop, the scramble table
// that packed messages are XORed with, the packet generator that picks each
// packet's table row, and the per-thread compressors.
//
// Every program on the link builds the identical table (the core library's
// fixed generator seed, 65,536 outputs, the low byte of each), so the table
// is part of the wire format. It is written once by the first Init and only
// read afterwards. The packet generator is shared and advanced under a lock.
#pragma once

#include "Platform/SocketCalls.h"

#include <cstdint>

class Deflate;
class Inflate;

namespace Net {

constexpr int32_t kScrambleTableSize = 65536;
// The largest framed message or unpacked packet accepted from a peer.
constexpr int32_t kMaxMessageBytes = 64 * 1024 * 1024;
// The one compression level of packed messages; receivers decode any level.
constexpr int32_t kPackLevel = 2;

// Reference-counted; the first call builds the table, seeds the packet
// generator and starts the transport, the last Shutdown stops it.
void Init();
void Shutdown();

// The transport new sockets use; the platform's until a program (or a test)
// chooses another before Init.
const SocketCalls* GetTransport();
void SetTransport(const SocketCalls* calls);

// Row-major 256 x 256 bytes; valid after the first Init.
const uint8_t* GetScrambleTable();
// The next row selector of the packet generator.
uint8_t NextPacketSelector();

// The calling thread's compressor and decompressor, made on first use and
// deleted when the thread ends or calls Shutdown.
Deflate* GetThreadDeflate();
Inflate* GetThreadInflate();

} // namespace Net
