// The core native library every script module registers right after its
// program is made: UTF-8 decoding, float bit conversions, reflection on
// script objects and delegates, hashes, rounding, byte views and copies, and
// the string and dynamic-array intrinsics (ScriptArray.h). Their native
// indices are fixed: "decode_utf8" is 132, "is_null_struct_type" 198.
// Natives never raise script errors: bad input gives -1, false, the empty
// Name, string or view.
#pragma once

#include <cstdint>

class ScriptProgram;

constexpr int32_t kFirstCoreNative = 132;
constexpr int32_t kCoreNativeCount = 67;

void RegisterCoreNatives(ScriptProgram& program);

// The hashes of "__float::hash" and "__double::hash": +0.0 and -0.0 hash alike.
uint32_t HashFloatValue(float value);
uint32_t HashDoubleValue(double value);
