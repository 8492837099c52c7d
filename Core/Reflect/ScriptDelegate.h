// The script delegate value shared by reflection (kind 21) and the script VM.
#pragma once

#include <cstdint>

// A script delegate value (kind 21, "void delegate()"), as scripts store it:
// the object, then the function word (bit 0: virtual slot in bits 2 to 31;
// else a code address, bit 1 a mark). Only the serialisation hooks of its
// owner understand it; the script VM uses this one type.
struct ScriptDelegate {
    void* object;
    uint64_t function;
};
static_assert(sizeof(ScriptDelegate) == 16);
