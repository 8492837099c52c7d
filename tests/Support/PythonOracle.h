// Runs a Python script with the system interpreter (numpy available) as a
// test oracle. The input text goes to a temporary file whose path is the
// script's sys.argv[1]; the script's standard output comes back as text.
#pragma once

#include "Geom/Vector.h"
#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

inline std::string RunPython(const std::string& script, const std::string& input = {})
{
    return OracleProcess::RunPythonOnInput("geom_oracle.py", script, input);
}

// Floats travel as the hex of their bits, so nothing is lost either way.
inline uint32_t FloatBits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

inline float BitsFloat(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

inline void PutFloat(std::ostringstream& out, float f)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08x ", FloatBits(f));
    out << text;
}

inline void PutVec3(std::ostringstream& out, const Geom::Vec3& v)
{
    PutFloat(out, v.x);
    PutFloat(out, v.y);
    PutFloat(out, v.z);
}

// Python side: f(h) turns such a hex word back into a float.
inline const char* PythonFloatHelpers()
{
    return "import struct, sys\n"
           "def f(h): return struct.unpack('<f', struct.pack('<I', int(h, 16)))[0]\n"
           "def hx(x): return '%08x' % struct.unpack('<I', struct.pack('<f', x))[0]\n";
}

// The numbers of one line of oracle output.
inline std::vector<double> OracleNumbers(const std::string& line)
{
    std::vector<double> out;
    std::istringstream in(line);
    double v;
    while (in >> v)
        out.push_back(v);
    return out;
}

// a within tolerance of b, relative to |b| once |b| passes 1.
inline bool OracleNear(double a, double b, double tolerance = 1e-5)
{
    return std::fabs(a - b) <= tolerance * std::fmax(1.0, std::fabs(b));
}
