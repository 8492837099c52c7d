#include "engineexport/compile/VisSetPack.h"

#include "Core/Diag/Log.h"

namespace {

// A run of 0 or 255 bytes: pairs of (value, count - 1) of at most 256 each.
// The value byte of the first pair is written when the run starts.
void EndRun(Array<uint8_t>& packed, uint8_t value, int32_t& run)
{
    if (run <= 0)
        return;
    while (run > 256) {
        packed.Add(255);
        packed.Add(value);
        run -= 256;
    }
    packed.Add(uint8_t(run - 1));
    run = 0;
}

} // namespace

bool PackVisSet(const BitArray& set, Array<uint8_t>& packed)
{
    packed.Clear();
    Array<uint8_t> bytes;
    set.ToBytes(bytes);

    // 1 starts no run, so the first 0 or 255 always writes its value byte.
    uint8_t current = 1;
    int32_t run = 0;
    for (uint8_t x : bytes) {
        if (x != 0 && x != 255) {
            EndRun(packed, current, run);
            packed.Add(x);
            current = x;
            continue;
        }
        if (x != current) {
            EndRun(packed, current, run);
            packed.Add(x);
            current = x;
        }
        run++;
    }
    EndRun(packed, current, run);

    Array<uint8_t> check;
    bool same = UnpackVisSet(packed.Data(), packed.Count(), check) && check.Count() == bytes.Count();
    for (int32_t i = 0; same && i < bytes.Count(); i++)
        same = check[i] == bytes[i];
    if (!same)
        Log::Printf("Unpack_error!");
    return same;
}

bool UnpackVisSet(const uint8_t* packed, int32_t length, Array<uint8_t>& out)
{
    out.Clear();
    for (int32_t i = 0; i < length; i++) {
        uint8_t value = packed[i];
        if (value != 0 && value != 255) {
            out.Add(value);
            continue;
        }
        if (i + 1 >= length)
            return false;
        int32_t count = packed[++i] + 1;
        for (int32_t k = 0; k < count; k++)
            out.Add(value);
    }
    return true;
}
