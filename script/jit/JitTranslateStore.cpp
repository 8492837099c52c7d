// Translators of the local stores and moves: a store of the top into a local
// rebinds the top's register to the local when the cache allows it, so a
// value computed into a register reaches its variable without a move.
#include "script/jit/VmJitX86.h"
#include "script/vm/Opcodes.h"

static const JitOperand& R(int32_t reg) { return kJitRegisters[reg]; }

enum StoreWidth { Store8, Store16, Store32, StoreFloat, StoreDouble, Store64 };

static bool IsSse(int32_t width) { return width == StoreFloat || width == StoreDouble; }

// The top's register, read in the view the width asks for.
static JitOperand ReadTop(VmJitX86& jit, int32_t width)
{
    int32_t top = jit.Depth(0);
    if (width == StoreFloat)
        return jit.ReadSlotFloat(top);
    if (width == StoreDouble)
        return jit.ReadSlotDouble(top);
    if (width == Store64)
        return jit.ReadAddressSlot(top);
    return jit.ReadSlotGpr(top);
}

static bool TryRebind(VmJitX86& jit, int32_t width, const JitOperand& source, int32_t local)
{
    int32_t top = jit.Depth(0);
    if (width == Store8 || width == Store16)
        return false;
    JitRegCache& cache = IsSse(width) ? jit.sseCache : jit.generalCache;
    if (cache.EntryOfSlot(top) < 0)
        return false;
    // The local's old value may sit in the other register file; it must not
    // be written back over the new one later.
    JitRegCache& other = IsSse(width) ? jit.generalCache : jit.sseCache;
    if (other.EntryOfSlot(local) >= 0 || other.aliases.FindValue(local))
        other.Release(local, jit, false);
    return cache.Rebind(source.reg, local, JitRegCache::kSlotFree);
}

static void CopyInto(VmJitX86& jit, int32_t width, const JitOperand& source, int32_t local)
{
    switch (width) {
    case Store8:
    case Store16: {
        JitOperand reg = jit.AcquireSlotGprW(local, true);
        int32_t (*view)(int32_t) = width == Store8 ? AsReg8 : AsReg16;
        jit.Mov(R(view(reg.reg)), R(view(source.reg)));
        return;
    }
    case Store32: {
        JitOperand reg = jit.AcquireSlotGprW(local, false);
        if (reg.reg != source.reg)
            jit.Mov(reg, R(AsReg32(source.reg)));
        return;
    }
    case Store64: {
        JitOperand reg = jit.AcquireSlotGpr64W(local, false);
        if (reg.reg != source.reg)
            jit.Mov(reg, source);
        return;
    }
    default: {
        bool isDouble = width == StoreDouble;
        JitOperand reg = jit.AcquireSlotXmmW(local, false, isDouble);
        if (reg.reg == source.reg)
            return;
        if (isDouble)
            jit.Movsd(reg, source);
        else
            jit.Movss(reg, source);
        return;
    }
    }
}

static void StoreLocal(VmJitX86& jit, int32_t width, int32_t n, bool pop)
{
    int32_t local = jit.Depth(n);
    if (n == 0) {
        // A store of the top into itself changes nothing but the stack.
        if (pop)
            jit.Pop(1);
        return;
    }
    JitOperand source = ReadTop(jit, width);
    if (!pop || !TryRebind(jit, width, source, local))
        CopyInto(jit, width, source, local);
    if (pop)
        jit.Pop(1);
}

static void MoveLocal(VmJitX86& jit, int32_t destination, int32_t source, bool wide)
{
    JitOperand from = wide ? jit.ReadSlotGpr64(jit.Depth(source)) : jit.ReadSlotGpr(jit.Depth(source));
    JitOperand to = wide ? jit.AcquireSlotGpr64W(jit.Depth(destination), false)
                         : jit.AcquireSlotGprW(jit.Depth(destination), false);
    if (to.reg != from.reg)
        jit.Mov(to, from);
}

bool VmJitX86::TranslateStore(uint32_t word)
{
    static const struct {
        uint8_t opcode;
        int8_t width;
        bool pop;
    } kStores[] = {
        {Op_lstore8, Store8, true},          {Op_lstore16, Store16, true},
        {Op_lstore32, Store32, true},        {Op_lstore32f, StoreFloat, true},
        {Op_lstore64d, StoreDouble, true},   {Op_lstoreptr, Store64, true},
        {Op_lstore8_np, Store8, false},      {Op_lstore16_np, Store16, false},
        {Op_lstore32_np, Store32, false},    {Op_lstore32f_np, StoreFloat, false},
        {Op_lstore64d_np, StoreDouble, false}, {Op_lstoreptr_np, Store64, false},
    };
    uint32_t opcode = WordOpcode(word);
    for (const auto& store : kStores)
        if (store.opcode == opcode) {
            StoreLocal(*this, store.width, int32_t(WordUnsigned(word)), store.pop);
            return true;
        }
    switch (opcode) {
    case Op_lmove32:
    case Op_lmoveptr:
        if (WordByte1(word) != WordByte2(word))
            MoveLocal(*this, int32_t(WordByte1(word)), int32_t(WordByte2(word)), opcode == Op_lmoveptr);
        return true;
    case Op_lswapptr:
        // A copy of the top, depth 2 into depth 1, the copy into depth 2.
        if (pendingAddressSlot == Depth(0) || pendingAddressSlot == Depth(1))
            MaterializePendingAddress();
        PushSlots(1, false);
        MoveLocal(*this, 0, 1, true);
        MoveLocal(*this, 1, 2, true);
        MoveLocal(*this, 2, 0, true);
        Pop(1);
        return true;
    default:
        return false;
    }
}
