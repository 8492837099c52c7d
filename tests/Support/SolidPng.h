// PNG files of one colour written by Python's zlib, for tests that need an
// image file on disk made independently of the image code under test.
#pragma once

#include "tests/Support/OracleProcess.h"

#include <string>
#include <vector>

// Writes a width x height PNG whose every pixel has the given bytes: three
// (RGB) or four (RGBA). True when Python wrote it.
inline bool WriteSolidPng(const std::string& path, int width, int height, const std::vector<int>& pixel)
{
    std::string script = "import struct, sys, zlib\n"
                         "def chunk(t, d): return struct.pack('>I', len(d)) + t + d + "
                         "struct.pack('>I', zlib.crc32(t + d))\n"
                         "w, h = int(sys.argv[2]), int(sys.argv[3])\n"
                         "pixel = bytes(int(v) for v in sys.argv[4].split(','))\n"
                         "kind = 6 if len(pixel) == 4 else 2\n"
                         "raw = b''.join(b'\\0' + pixel * w for _ in range(h))\n"
                         "png = b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, kind, 0, 0, 0))"
                         " + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')\n"
                         "open(sys.argv[1], 'wb').write(png)\nprint('ok')\n";
    std::string bytes;
    for (size_t i = 0; i < pixel.size(); i++)
        bytes += (i ? "," : "") + std::to_string(pixel[i]);
    std::string arguments = "'" + path + "' " + std::to_string(width) + " " + std::to_string(height) + " " + bytes;
    return OracleProcess::RunPython("solid_png.py", script, arguments) == "ok\n";
}
