// JitRegCache: at translation time, which machine register holds which VM
// stack slot. The JIT keeps two: the general cache (eax, ecx, edx, ebx,
// r8d-r11d; 32-bit values and 64-bit pointers) and the SSE cache (xmm0-xmm7;
// floats and doubles). A slot's memory is the qword [rdi + 8 * slot]; slot
// numbers are signed and relative to the current rdi.
//
// An entry may be dirty (newer than the slot's memory). An alias records that
// a slot holds a copy of another slot that was never made; the copy is made
// (stored or moved) only when the source changes, leaves the cache or the
// block ends. Replacement is least recently used, by stamps of a clock.
// Invariants after every operation: a slot is bound to at most one entry, and
// every alias source is bound in this cache and is not itself an alias; an
// alias slot is never bound.
//
// Operations that emit write through the X86Emitter with its noFlush flag
// set, so the JIT's instruction hook does not flush while the cache moves.
// Translation-time only; single-threaded.
#pragma once

#include "Core/Containers/HashMap.h"
#include "script/jit/JitOperand.h"

#include <cstdint>

class X86Emitter;

struct JitRegCacheEntry {
    JitOperand operand; // the register in its current view
    int32_t slot;       // bound slot, kSlotFree or kSlotScratch
    uint32_t stamp;     // clock at the last use
    bool dirty;         // newer than the slot's memory
    bool wide;          // general cache: a 64-bit value
    bool isDouble;      // SSE cache: a double (stored with MOVQ)
};

// Acquire flags.
enum : int32_t {
    AcquireLoad = 1,   // the register must hold the slot's value
    AcquireWrite = 2,  // the caller changes the register
    AcquireWide = 4,   // 64-bit view
    AcquireDouble = 8, // the value is a double
};

class JitRegCache {
public:
    static constexpr int32_t kSlotFree = 0x7fffffff;
    // A register taken as scratch, bound to no VM slot. Negative, so a pop
    // (DropSlotsBelow) frees it.
    static constexpr int32_t kSlotScratch = int32_t(0x80000001u);
    static constexpr int32_t kMaxEntries = 16;

    // A number a VM stack slot can have: its memory [rdi + 8 * slot] is
    // addressable. The free and scratch markers lie outside, and so does a
    // scratch marker renumbered by a flush with keep; those are never stored.
    static bool IsStackSlot(int32_t slot) { return slot > -(1 << 28) && slot < (1 << 28); }

    JitRegCache();

    // firstCount registers from firstRegister, then secondCount from
    // secondRegister, as 32-bit views: InitGeneral(4, RegEax, 4, RegR8d).
    void InitGeneral(int32_t firstCount, int32_t firstRegister, int32_t secondCount, int32_t secondRegister);
    // n registers from first: InitSse(8, RegXmm0).
    void InitSse(int32_t n, int32_t first);
    void CopyFrom(const JitRegCache& other);

    // Entry index bound to the slot (through its alias when reading), stamped
    // and marked dirty for a write; -1 when none or when writing an alias.
    int32_t Find(int32_t slot, bool forWrite);
    // Find's register, or the empty operand.
    JitOperand Lookup(int32_t slot, bool forWrite);
    // A register bound to the slot; flags are the Acquire bits above.
    JitOperand Acquire(int32_t slot, X86Emitter& jit, int32_t flags);
    // Before entry's register changes: every alias of slot gets its value.
    void DetachAliases(int32_t slot, int32_t entry, X86Emitter& jit);
    // Writes dirty entries and all aliases back. keep: the bindings stay,
    // clean, renumbered by -delta; else everything is dropped.
    void Flush(X86Emitter& jit, bool keep, int32_t delta);
    // Forgets the slots below bound (popped); emits nothing.
    void DropSlotsBelow(int32_t bound);
    // Forgets the slots at or above bound, storing alias copies unless
    // noStore. True when an alias was erased or a dropped entry was dirty.
    bool DropSlotsFrom(int32_t bound, X86Emitter& jit, bool noStore);
    // Forgets one slot; its own entry is not stored. True when an alias was
    // erased or the entry was dirty.
    bool Release(int32_t slot, X86Emitter& jit, bool noStore);
    void StoreEntry(int32_t slot, int32_t entry, X86Emitter& jit);
    void StoreAndRelease(int32_t slot, X86Emitter& jit);
    void StoreSlotsFrom(int32_t bound, X86Emitter& jit);
    // Writes the register's slot back and keeps the register as scratch.
    void EvictRegister(int32_t reg, X86Emitter& jit);
    bool IsRegisterBound(int32_t reg) const;
    void MarkDirty(int32_t slot);
    // Hands the aliases whose source is slot to other.
    void MoveAliases(JitRegCache& other, int32_t slot);
    // Exchanges the bindings of two registers (the caller emits XCHG).
    void SwapRegisters(int32_t regA, int32_t regB);
    // Makes the register's value the value of slot without a move; allowed
    // is one more slot that may alias the register's slot (kSlotFree: none).
    // False, with nothing changed, when another copy would be lost.
    bool Rebind(int32_t reg, int32_t slot, int32_t allowed);

    // Index of the first entry bound to slot, -1 when none.
    int32_t EntryOfSlot(int32_t slot) const;
    // Index of the entry that holds the register, -1 when it is not cached.
    int32_t EntryOfRegister(int32_t reg) const;

    JitRegCacheEntry entries[kMaxEntries];
    int32_t count = 0;
    uint32_t clock = 0;
    uint32_t reservedMask = 0; // bit r: register r must not take a new binding
    uint8_t entryOfRegister[kMaxEntries];
    HashMap<int32_t, int32_t> aliases; // alias slot -> source slot

private:
    void Stamp(int32_t entry);
    void Init(int32_t firstCount, int32_t firstRegister, int32_t secondCount, int32_t secondRegister);
    int32_t ChooseEntry() const;
    int32_t FirstFreeEntry() const;
    int32_t AliasRoot(int32_t slot) const;
    void EmitCopy(int32_t to, int32_t from, X86Emitter& jit);
    void FillEntry(int32_t entry, int32_t sourceReg, int32_t sourceSlot, X86Emitter& jit);
};
