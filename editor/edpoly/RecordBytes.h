// Field-by-field packing of the editor polygon's file records into a byte
// buffer and back, little-endian. The buffer is sized by the caller from the
// record layout of the version at hand, so no bounds are checked here.
#pragma once

#include "Core/Base/ByteOrder.h"
#include "Geom/Vector.h"

#include <cstdint>
#include <cstring>

class Stream;

struct RecordPacker {
    uint8_t* at;

    void U16(uint16_t v) { StoreU16(at, v); at += 2; }
    void U32(uint32_t v) { StoreU32(at, v); at += 4; }
    void I32(int32_t v) { U32(uint32_t(v)); }
    void U64(uint64_t v) { U32(uint32_t(v)); U32(uint32_t(v >> 32)); }
    void F32(float v)
    {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        U32(bits);
    }
    void V2(const Geom::Vec2& v) { F32(v.x); F32(v.y); }
    void V3(const Geom::Vec3& v) { F32(v.x); F32(v.y); F32(v.z); }
    void V4(const Geom::Vec4& v) { F32(v.x); F32(v.y); F32(v.z); F32(v.w); }
};

struct RecordUnpacker {
    const uint8_t* at;

    uint16_t U16() { uint16_t v = LoadU16(at); at += 2; return v; }
    uint32_t U32() { uint32_t v = LoadU32(at); at += 4; return v; }
    int32_t I32() { return int32_t(U32()); }
    uint64_t U64() { uint64_t v = LoadU64(at); at += 8; return v; }
    float F32()
    {
        uint32_t bits = U32();
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
    Geom::Vec2 V2() { float x = F32(); return { x, F32() }; }
    Geom::Vec3 V3() { float x = F32(); float y = F32(); return { x, y, F32() }; }
    Geom::Vec4 V4() { float x = F32(); float y = F32(); float z = F32(); return { x, y, z, F32() }; }
};

// True only when the stream took all `size` bytes.
bool WriteRecordBytes(Stream* stream, const uint8_t* bytes, int32_t size);
