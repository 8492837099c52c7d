// Where each VM stack slot lives while code is translated: in a register of
// one of the two caches or in memory at [rdi + 8 * slot]. Pushes and pops only
// move stackDelta; the real stack pointer is brought up to date by one
// instruction at each synchronisation point (BeforeInstruction).
#include "script/jit/VmJitX86.h"

namespace {

// Equal to the largest int32_t, so a plain comparison with a real slot number never matches it and
// ReadAddressSlot needs no extra test.
constexpr int32_t kNoPendingSlot = 0x7fffffff;


const JitOperand& R(int32_t reg) { return kJitRegisters[reg]; }

int32_t AcquireFlags(bool load, bool write, bool wide)
{
    return (load ? AcquireLoad : 0) | (write ? AcquireWrite : 0) | (wide ? AcquireWide : 0);
}

// A slot leaves the cache it is in for the other one: the value moves across
// when asked, its copies follow it, and a dirty value stays dirty.
bool InOtherCache(JitRegCache& other, int32_t slot)
{
    // Looks for a direct binding and ignores aliases, which both callers have already released
    // from that cache.
    return other.EntryOfSlot(slot) >= 0;
}

} // namespace

JitOperand VmJitX86::AcquireSlotGpr(int32_t slot, bool load, bool write, bool wide)
{
    JitNoFlush guard(*this);
    // An unmade copy in the SSE cache has no register of its own; releasing it stores the value,
    // so the acquire below can load it from memory.
    if (sseCache.aliases.FindValue(slot))
        sseCache.Release(slot, *this, false);
    if (!InOtherCache(sseCache, slot))
        return generalCache.Acquire(slot, *this, AcquireFlags(load, write, wide));
    JitOperand xmm = sseCache.Lookup(slot, false);
    // Acquired without the load bit because the slot's memory may be older than the xmm register;
    // the value is moved across below.
    JitOperand reg = generalCache.Acquire(slot, *this, AcquireFlags(false, false, wide));
    if (load) {
        if (wide)
            Movq(reg, xmm);
        else
            Movd(reg, xmm);
    }
    // Must precede the Release: with noStore set, that call erases the remaining aliases of the
    // slot without writing them.
    sseCache.MoveAliases(generalCache, slot);
    // True for a dirty xmm entry, whose value was never stored, so the new binding takes over the
    // duty to write it back.
    if (sseCache.Release(slot, *this, true))
        generalCache.MarkDirty(slot);
    // The slot is bound here by now, so this second call takes Acquire's found path, which
    // detaches the copies just moved in and marks the entry dirty.
    if (write)
        return generalCache.Acquire(slot, *this, AcquireFlags(true, true, wide));
    return reg;
}

JitOperand VmJitX86::AcquireSlotXmm(int32_t slot, bool load, bool write, bool isDouble)
{
    JitNoFlush guard(*this);
    int32_t flags = (load ? AcquireLoad : 0) | (write ? AcquireWrite : 0) | (isDouble ? AcquireDouble : 0);
    if (generalCache.aliases.FindValue(slot))
        generalCache.Release(slot, *this, false);
    if (!InOtherCache(generalCache, slot))
        return sseCache.Acquire(slot, *this, flags);
    JitOperand reg = generalCache.Lookup(slot, false);
    JitOperand xmm = sseCache.Acquire(slot, *this, isDouble ? AcquireDouble : 0);
    if (load) {
        // The view follows the type asked for, not the width the general entry is cached at.
        if (isDouble)
            Movq(xmm, R(AsReg64(reg.reg)));
        else
            Movd(xmm, R(AsReg32(reg.reg)));
    }
    generalCache.MoveAliases(sseCache, slot);
    if (generalCache.Release(slot, *this, true))
        sseCache.MarkDirty(slot);
    if (write)
        return sseCache.Acquire(slot, *this, flags | AcquireLoad);
    return xmm;
}

JitOperand VmJitX86::ReadSlotGpr(int32_t slot) { return AcquireSlotGpr(slot, true, false, false); }

JitOperand VmJitX86::ReadSlotGpr64(int32_t slot) { return AcquireSlotGpr(slot, true, false, true); }

JitOperand VmJitX86::ReadAddressSlot(int32_t slot)
{
    // Until it is materialized, a pending address exists in no register and not in the slot's
    // memory.
    if (pendingAddressSlot == slot)
        MaterializePendingAddress();
    return ReadSlotGpr64(slot);
}

JitOperand VmJitX86::ReadSlotFloat(int32_t slot) { return AcquireSlotXmm(slot, true, false, false); }

JitOperand VmJitX86::ReadSlotDouble(int32_t slot) { return AcquireSlotXmm(slot, true, false, true); }

JitOperand VmJitX86::ReadIndexSlot(int32_t slot)
{
    int32_t before = code.size;
    signExtend = true;
    JitOperand reg = ReadSlotGpr(slot);
    signExtend = false;
    bool extended = false;
    // A load may already have sign-extended. Its last instruction shows this by opcode 0x63
    // (MOVSXD), either first or after a REX prefix (0x40 to 0x4F). If the slot was already in a
    // register, no code was emitted and the extension is still due.
    if (code.size != before && lastInstructionStart >= 0) {
        const uint8_t* at = code.bytes + lastInstructionStart;
        extended = at[0] == 0x63 || ((at[0] & 0xF0) == 0x40 && at[1] == 0x63);
    }
    JitOperand wide = R(AsReg64(reg.reg));
    if (!extended) {
        JitNoFlush guard(*this);
        // Extending in place leaves the low 32 bits alone, so the cached 32-bit value stays valid.
        Movsxd(wide, R(AsReg32(reg.reg)));
    }
    return wide;
}

// The stack grows down, so slots below the new stackDelta are dead. With stackDelta at -2, Pop(1)
// makes it -1 and slot -2 is forgotten without a store; an address pending for it is never
// computed.
void VmJitX86::Pop(int32_t n)
{
    stackDelta += n;
    if (pendingAddressSlot != kNoPendingSlot && pendingAddressSlot < stackDelta) {
        pendingAddressSlot = kNoPendingSlot;
        pendingAddress = JitOperand();
    }
    generalCache.DropSlotsBelow(stackDelta);
    sseCache.DropSlotsBelow(stackDelta);
}

void VmJitX86::PushSlots(int32_t n, bool zero)
{
    // Lowered first, because the zero fill starts at the new top. rdi stays put until the next
    // synchronisation.
    stackDelta -= n;
    if (zero)
        GrowStack(n, true, false);
}

// Zero-fills n slots from the top: a few stores of a cleared register, or a
// counted loop for more.
static void ZeroSlots(VmJitX86& jit, int32_t n)
{
    if (n > 4) {
        bool saveRdx = jit.generalCache.IsRegisterBound(RegEdx);
        bool saveRax = jit.generalCache.IsRegisterBound(RegEax);
        if (saveRdx)
            jit.Push(R(RegRdx));
        if (saveRax)
            jit.Push(R(RegRax));
        jit.Xor(R(RegEax), R(RegEax));
        // The index runs from n - 1 down to 0; writing edx also clears the upper half of rdx,
        // which the address uses.
        jit.Mov(R(RegEdx), JitOperand::Immediate(n - 1));
        int32_t loop = jit.code.size;
        jit.Mov(JitOperand::Memory(RegRdi, RegRdx, 8, int64_t(jit.stackDelta) * 8, SizeQword), R(RegRax));
        jit.Dec(R(RegEdx));
        // JNS rel8: DEC sets the sign flag when the index passes 0 to -1, which ends the loop. The
        // displacement counts from the end of the jump, one byte past the current position.
        jit.EmitInstructionByte(0x79);
        jit.EmitByte(uint8_t(loop - (jit.code.size + 1)));
        if (saveRax)
            jit.Pop(R(RegRax));
        if (saveRdx)
            jit.Pop(R(RegRdx));
        return;
    }
    // Falls back to eax when no entry is free; it is then saved around the stores if bound.
    int32_t reg = RegEax;
    for (int32_t i = 0; i < jit.generalCache.count; i++)
        if (jit.generalCache.entries[i].slot == JitRegCache::kSlotFree) {
            reg = AsReg32(jit.generalCache.entries[i].operand.reg);
            break;
        }
    bool save = jit.generalCache.IsRegisterBound(reg);
    if (save)
        jit.Push(R(AsReg64(reg)));
    jit.Xor(R(reg), R(reg));
    for (int32_t i = 0; i < n; i++)
        jit.Mov(JitOperand::Memory(RegRdi, int64_t(jit.stackDelta + i) * 8, SizeQword), R(AsReg64(reg)));
    if (save)
        jit.Pop(R(AsReg64(reg)));
}

void VmJitX86::GrowStack(int32_t n, bool zero, bool moveRdi)
{
    if (n < 1)
        return;
    JitNoFlush guard(*this);
    if (moveRdi) {
        // LEA moves rdi without touching the CPU flags, which SUB would overwrite.
        if (keepFlags)
            Lea(R(RegRdi), JitOperand::Memory(RegRdi, -8 * int64_t(n), SizeNone));
        else
            Sub(R(RegRdi), JitOperand::Immediate(8 * int64_t(n)));
    }
    if (zero)
        ZeroSlots(*this, n);
}

static int32_t FollowAliases(const JitRegCache& cache, int32_t slot)
{
    // The limit keeps a cyclic chain from hanging the translator.
    for (int32_t guard = 0; guard < 64; guard++) {
        const int32_t* source = cache.aliases.FindValue(slot);
        if (!source)
            break;
        slot = *source;
    }
    return slot;
}

// Emits nothing. The source must be bound in this cache, since copies are made from its register.
// Recording the end of the chain keeps a source from being an alias itself: if 5 copies 7,
// aliasing 4 to 5 records 4 -> 7.
void VmJitX86::AliasSlot(int32_t slot, int32_t source)
{
    generalCache.aliases.ValueAt(generalCache.aliases.FindOrAdd(slot)) = FollowAliases(generalCache, source);
}

void VmJitX86::AliasSlotSse(int32_t slot, int32_t source)
{
    sseCache.aliases.ValueAt(sseCache.aliases.FindOrAdd(slot)) = FollowAliases(sseCache, source);
}

void VmJitX86::MaterializePendingAddress()
{
    if (pendingAddressSlot == kNoPendingSlot)
        return;
    JitNoFlush guard(*this);
    int32_t slot = pendingAddressSlot;
    JitOperand address = pendingAddress;
    // Cleared before the acquire, so a nested call finds nothing pending.
    pendingAddressSlot = kNoPendingSlot;
    pendingAddress = JitOperand();
    JitOperand reg = AcquireSlotGpr64W(slot, false);
    // [reg + 0] reads as the register itself.
    if (address.IsRegister())
        Mov(reg, address);
    else
        Lea(reg, address);
}

void VmJitX86::SetPendingAddress(const JitOperand& address)
{
    // There is room for one pending address, so an earlier one is computed first. The new one
    // belongs to the current top, so stackDelta must already include its slot.
    MaterializePendingAddress();
    pendingAddressSlot = stackDelta;
    pendingAddress = address;
}

void VmJitX86::Synchronize(int32_t flags)
{
    bool saved = noFlush;
    // Lets the flush run even inside a JitNoFlush scope, whose setting is restored afterwards.
    noFlush = false;
    BeforeInstruction(flags);
    noFlush = saved;
}

void VmJitX86::BeforeInstruction(int32_t flags)
{
    if (noFlush)
        return;
    // Keeps the instructions emitted by the flush itself from starting another one.
    noFlush = true;
    // Comes before the flushes, so the address becomes a cached value that they write back.
    MaterializePendingAddress();
    bool keep = (flags & 1) != 0;
    // Stores still address memory through the old rdi, so both flushes precede its move. With
    // stackDelta at -2, slot -2 is stored at [rdi - 16]; a kept binding becomes slot 0, and rdi
    // then drops by 16, so it names the same memory.
    generalCache.Flush(*this, keep, stackDelta);
    sseCache.Flush(*this, keep, stackDelta);
    noFlush = false;
    if (stackDelta == 0)
        return;
    if (stackDelta < 0) {
        GrowStack(-stackDelta, false, true);
    } else {
        noFlush = true;
        if (keepFlags)
            Lea(R(RegRdi), JitOperand::Memory(RegRdi, 8 * int64_t(stackDelta), SizeNone));
        else
            Add(R(RegRdi), JitOperand::Immediate(8 * int64_t(stackDelta)));
        noFlush = false;
    }
    stackDelta = 0;
}
