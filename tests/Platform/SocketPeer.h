// Test helpers for the socket tests: a Python peer that runs beside the test
// over loopback TCP (started with popen, it prints its port first and its
// findings last), the scramble table dumped for it, and the local port of a
// socket bound to port 0.
#pragma once

#include "Platform/Net.h"
#include "Platform/Socket.h"
#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

// The peer's shared part: framing and packing exactly as the link defines
// them, written from the wire layout with zlib and struct.
inline const char* PeerPythonPrelude()
{
    return R"PY(
import socket, struct, sys, time, zlib
table = open(sys.argv[1], 'rb').read()
assert len(table) == 65536

def recv_exact(c, n):
    data = b''
    while len(data) < n:
        part = c.recv(n - len(data))
        if not part:
            raise EOFError
        data += part
    return data

def recv_frame(c):
    n = struct.unpack('<i', recv_exact(c, 4))[0]
    return recv_exact(c, n) if n > 0 else b''

def scramble(packet, tab=table):
    s = packet[0]
    row = tab[256 * s: 256 * s + 256]
    return bytes([packet[0]]) + bytes(b ^ row[k % 256] for k, b in enumerate(packet) if k >= 1)

def unpack(packet):
    raw = scramble(packet)
    d = zlib.decompressobj(-15)
    out = d.decompress(raw[1:]) + d.flush()
    assert d.eof and d.unused_data == struct.pack('>I', zlib.adler32(out)), 'bad trailer'
    return out

def pack(message, selector, tab=table, level=6):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    body = c.compress(message) + c.flush() + struct.pack('>I', zlib.adler32(message))
    return scramble(bytes([selector]) + body, tab)

def frame(payload):
    return struct.pack('<i', len(payload)) + payload

listener = socket.socket()
listener.bind(('127.0.0.1', 0))
listener.listen(1)
print(listener.getsockname()[1], flush=True)
conn, _ = listener.accept()
)PY";
}

// A running peer: its port, and later everything else it printed.
struct PythonPeer {
    FILE* pipe = nullptr;
    int port = 0;
    std::string scriptPath;

    bool Start(const std::string& body, const std::string& tablePath)
    {
        scriptPath = OracleProcess::TempPath("socket_peer.py");
        std::string script = std::string(PeerPythonPrelude()) + body;
        if (!OracleProcess::WriteFile(scriptPath, script.data(), script.size()))
            return false;
        pipe = popen((std::string(PYTHON3) + " " + scriptPath + " " + tablePath).c_str(), "r");
        char line[64];
        if (!pipe || !std::fgets(line, sizeof line, pipe))
            return false;
        port = std::atoi(line);
        return port > 0;
    }

    // The rest of the peer's output once it ended; "FAILED" when it failed.
    std::string Finish()
    {
        std::string output;
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, got);
        if (pclose(pipe) != 0)
            output += "FAILED";
        pipe = nullptr;
        std::remove(scriptPath.c_str());
        return output;
    }
};

inline std::string DumpScrambleTable()
{
    std::string path = OracleProcess::TempPath("scramble.bin");
    OracleProcess::WriteFile(path, Net::GetScrambleTable(), Net::kScrambleTableSize);
    return path;
}

// The port a socket bound to port 0 received (BSD handles are descriptors).
inline int LocalPort(const Socket& socket)
{
    sockaddr_in address = {};
    socklen_t size = sizeof address;
    if (getsockname(int(socket.handle), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}
