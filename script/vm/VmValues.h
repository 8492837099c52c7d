// Value helpers shared by the interpreter loops and the builtin routines:
// unaligned slot and memory access, and the integer and conversion rules
// whose edge cases the machine-code translator reproduces. Every function
// here is free of undefined behaviour for every input: divisions of the most
// negative value by -1 wrap, float-to-integer conversions test the range
// first. Pure functions; safe from any thread.
#pragma once

#include "script/vm/ScriptObject.h"

#include <cmath>
#include <cstdint>
#include <cstring>

template<class T>
inline T LoadAt(const void* at)
{
    T value;
    memcpy(&value, at, sizeof(T));
    return value;
}

template<class T>
inline void StoreAt(void* at, T value)
{
    memcpy(at, &value, sizeof(T));
}

// Quotient truncated toward zero; the most negative value divided by -1
// gives itself, as the wrapping negation does. The divisor is not 0.
inline int32_t DivideInt32(int32_t a, int32_t b) { return b == -1 ? int32_t(0u - uint32_t(a)) : a / b; }
inline int32_t RemainderInt32(int32_t a, int32_t b) { return b == -1 ? 0 : a % b; }
inline int64_t DivideInt64(int64_t a, int64_t b) { return b == -1 ? int64_t(0ull - uint64_t(a)) : a / b; }
inline int64_t RemainderInt64(int64_t a, int64_t b) { return b == -1 ? 0 : a % b; }

// Truncated toward zero; NaN and values outside int give INT32_MIN.
inline int32_t DoubleToInt32(double d) { return d > -2147483649.0 && d < 2147483648.0 ? int32_t(d) : INT32_MIN; }
inline int32_t FloatToInt32(float f) { return DoubleToInt32(double(f)); }
// Truncated to a 64-bit integer whose low 32 bits are kept; NaN and
// magnitudes of 2^63 or more give 0.
inline uint32_t DoubleToUInt32(double d) { return std::fabs(d) < 9223372036854775808.0 ? uint32_t(uint64_t(int64_t(d))) : 0; }
inline uint32_t FloatToUInt32(float f) { return DoubleToUInt32(double(f)); }
// Rounded to nearest: magnitudes from the largest float up to half a unit
// above it give the largest float, larger ones infinity (tests outside the
// range keep the conversion itself defined).
inline float DoubleToFloat(double d)
{
    const double largest = 3.4028234663852886e38;  // FLT_MAX
    const double rounding = 3.4028235677973366e38; // 2^128 - 2^103
    double magnitude = std::fabs(d);
    if (!(magnitude > largest))
        return float(d);
    float result = magnitude < rounding ? float(largest) : float(INFINITY);
    return d < 0 ? -result : result;
}

// Truncated toward zero; NaN and values outside the signed 64-bit range give
// INT64_MIN, as the processor's own conversion does.
inline int64_t DoubleToInt64(double d)
{
    return d >= -9223372036854775808.0 && d < 9223372036854775808.0 ? int64_t(d) : INT64_MIN;
}
// Magnitudes below 2^63 convert directly, from 2^63 below 2^64 as the
// magnitude minus 2^63 with bit 63 set; a negative input gives the two's
// complement. NaN and magnitudes of 2^64 or more give 0.
inline uint64_t DoubleToUInt64(double d)
{
    double magnitude = std::fabs(d);
    if (!(magnitude < 18446744073709551616.0))
        return 0;
    uint64_t u = magnitude < 9223372036854775808.0 ? uint64_t(magnitude)
                                                    : uint64_t(magnitude - 9223372036854775808.0) | (uint64_t(1) << 63);
    return d < 0 ? 0 - u : u;
}
// Signed conversion, plus 2^64 when the signed reading is negative.
inline double UInt64ToDouble(uint64_t v)
{
    double d = double(int64_t(v));
    return int64_t(v) < 0 ? d + 18446744073709551616.0 : d;
}
inline float UInt64ToFloat(uint64_t v)
{
    float f = float(int64_t(v));
    return int64_t(v) < 0 ? f + 18446744073709551616.0f : f;
}

// Bit scans of 0 give the widths' trailing- and leading-zero counts: the
// lowest set bit of 0 is the width (32 or 64), the highest is -1.
inline int32_t LowestSetBit32(uint32_t v) { return v ? __builtin_ctz(v) : 32; }
inline int32_t HighestSetBit32(uint32_t v) { return v ? 31 - __builtin_clz(v) : -1; }
inline int32_t LowestSetBit64(uint64_t v) { return v ? __builtin_ctzll(v) : 64; }
inline int32_t HighestSetBit64(uint64_t v) { return v ? 63 - __builtin_clzll(v) : -1; }

// The code address in slot k of an object's script virtual table; null when
// the object has no table or the slot holds none.
inline const uint32_t* VirtualTarget(const ScriptObjectHeader* object, int32_t slot)
{
    const uint64_t* table = object->scriptTable;
    return table ? reinterpret_cast<const uint32_t*>(uintptr_t(table[slot])) : nullptr;
}
