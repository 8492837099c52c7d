// JitCodeBuffer: the growing byte array that holds the JIT's machine code. It
// lives in executable memory from the start (ExecMemory), so the code runs
// where it was written. Growth follows the array rule (capacities 1, 2, 3, 4,
// 6, 9, 13, ...) and is served in place while the current region has room;
// past that the code is copied into a new region and the old one is returned.
// Positions inside the code are offsets from `bytes`: the storage may move.
//
// Memory is mapped read-write; Protect(true) switches every region to
// read-execute once the code is written (never writable and executable at
// once). When the system refuses memory the buffer keeps what it has, sets
// `failed` and writes nothing more; the translation then fails.
// Not synchronised: one translating thread owns it.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Memory/ExecMemory.h"

#include <cstddef>
#include <cstdint>

struct JitCodeRegion {
    uint8_t* address;
    size_t size;
};

class JitCodeBuffer {
public:
    JitCodeBuffer() = default;
    ~JitCodeBuffer();
    JitCodeBuffer(const JitCodeBuffer&) = delete;
    JitCodeBuffer& operator=(const JitCodeBuffer&) = delete;

    // Room for at least n bytes. False when the buffer has failed, or fails
    // now (`failed` set) because the memory is refused or n is too large.
    bool Reserve(int64_t n);
    // Moves the code to storage of capacity n (n = 0 returns the storage).
    bool Reallocate(int32_t n);
    // Storage for at least n bytes: `current` when the last region holds it,
    // else a new region; null when the system refuses.
    uint8_t* AllocRegion(uint8_t* current, int32_t n);
    int32_t FindRegion(const uint8_t* address) const;
    void FreeRegion(uint8_t* address);
    // Sets the code length; a longer length reserves first (the new bytes
    // are not cleared), a shorter one keeps the storage. Negative counts as 0.
    bool SetSize(int32_t n);
    // Every region read-execute (true) or read-write; true when all succeed.
    bool Protect(bool executable);

    // Appends bytes; nothing once the buffer has failed.
    void Append(const uint8_t* data, int32_t count);

    // Where regions come from; tests substitute an allocator that refuses.
    void* (*allocate)(size_t* size) = ExecMemory::Alloc;
    Array<JitCodeRegion> regions; // live regions, in the order obtained
    uint8_t* bytes = nullptr;
    int32_t size = 0;
    int32_t capacity = 0;
    bool failed = false;
};
