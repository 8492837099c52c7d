// Translators of the words that reach memory through a pointer on the VM
// stack (loads, stores, increments, block copies and swaps), that compute
// addresses (of locals, by scaled indexes and constants) and that check at
// run time (index ranges, the VM stack limit). A pending address in the
// address slot folds into the access's memory operand. While a value is
// acquired for an access, the registers of its address are reserved in the
// general cache so that no eviction or copy can overwrite them.
// Indexes are unsigned 32-bit values, zero-extended as the interpreter reads
// them; a register holding a 32-bit slot value has a clear upper half.
#include "script/jit/VmJitX86.h"
#include "script/vm/Builtins.h"
#include "script/vm/Opcodes.h"
#include "script/vm/ScriptProgram.h"

static const JitOperand& R(int32_t reg) { return kJitRegisters[reg]; }

enum AccessKind { Signed8, Unsigned8, Signed16, Unsigned16, Int32, Float32, Double64, Pointer64 };

static int32_t MemorySize(int32_t kind)
{
    static const int32_t kSizes[] = {SizeByte, SizeByte, SizeWord, SizeWord, SizeDword, SizeDword, SizeQword, SizeQword};
    return kSizes[kind];
}

static bool IsSseKind(int32_t kind) { return kind == Float32 || kind == Double64; }

static JitOperand WithSize(JitOperand address, int32_t size)
{
    address.size = size;
    return address;
}

// The address held by slot: the pending address (taken, so the slot no
// longer has one) or [register of the slot].
static JitOperand TakeAddress(VmJitX86& jit, int32_t slot)
{
    if (jit.pendingAddressSlot == slot) {
        JitOperand address = jit.pendingAddress;
        jit.pendingAddressSlot = 0x7fffffff;
        jit.pendingAddress = JitOperand();
        return address;
    }
    return JitOperand::Memory(AsReg64(jit.ReadAddressSlot(slot).reg), 0, SizeNone);
}

static void Reserve(VmJitX86& jit, const JitOperand& address) { jit.generalCache.reservedMask = address.RegisterMask(); }

static void Unreserve(VmJitX86& jit) { jit.generalCache.reservedMask = 0; }

// Loads memory of the kind into slot, whose register is acquired for
// writing without load; the address registers stay reserved meanwhile. A
// slot moving to the other register file first leaves the general cache,
// storing the copies that still wait on its old value.
static void LoadInto(VmJitX86& jit, int32_t slot, int32_t kind, const JitOperand& address)
{
    Reserve(jit, address);
    JitOperand memory = WithSize(address, MemorySize(kind));
    if (IsSseKind(kind)) {
        jit.generalCache.Release(slot, jit, false);
        JitOperand xmm = jit.AcquireSlotXmmW(slot, false, kind == Double64);
        if (kind == Double64)
            jit.Movq(xmm, memory);
        else
            jit.Movd(xmm, memory);
    } else if (kind == Pointer64) {
        jit.Mov(jit.AcquireSlotGpr64W(slot, false), memory);
    } else if (kind == Int32) {
        jit.Mov(jit.AcquireSlotGprW(slot, false), memory);
    } else if (kind == Signed8 || kind == Signed16) {
        jit.Movsx(jit.AcquireSlotGprW(slot, false), memory);
    } else {
        jit.Movzx(jit.AcquireSlotGprW(slot, false), memory);
    }
    Unreserve(jit);
}

// [base + index * size]: sizes other than 1, 2, 4 and 8 multiply the index
// register in place after it leaves its slot.
static JitOperand ScaledIndex(VmJitX86& jit, int32_t indexSlot, uint32_t size)
{
    JitOperand index = jit.ReadSlotGpr(indexSlot);
    int32_t scale = int32_t(size);
    if (size != 1 && size != 2 && size != 4 && size != 8) {
        jit.generalCache.EvictRegister(index.reg, jit);
        jit.MultiplyRegister(R(AsReg64(index.reg)), int64_t(size));
        scale = 1;
    }
    return JitOperand::Memory(RegNone, AsReg64(index.reg), scale, 0, SizeNone);
}

// The address of slot combined with a scaled index: the pending address
// when it can take the index, else the slot's register.
static JitOperand CombineWithIndex(VmJitX86& jit, int32_t slot, const JitOperand& index)
{
    if (jit.pendingAddressSlot == slot) {
        JitOperand combined = jit.pendingAddress;
        if (combined.AddAddress(index)) {
            jit.pendingAddressSlot = 0x7fffffff;
            jit.pendingAddress = JitOperand();
            return combined;
        }
        jit.MaterializePendingAddress();
    }
    jit.generalCache.reservedMask = index.RegisterMask();
    JitOperand base = jit.ReadAddressSlot(slot);
    Unreserve(jit);
    JitOperand combined = JitOperand::Memory(AsReg64(base.reg), 0, SizeNone);
    combined.AddAddress(index);
    return combined;
}

// pload8 ... ploadptr u24 size: depth 1 is the base, depth 0 the index.
static void IndexedLoad(VmJitX86& jit, int32_t kind, uint32_t size)
{
    if (jit.pendingAddressSlot == jit.Depth(0))
        jit.MaterializePendingAddress();
    JitOperand index = ScaledIndex(jit, jit.Depth(0), size);
    JitOperand address = CombineWithIndex(jit, jit.Depth(1), index);
    LoadInto(jit, jit.Depth(1), kind, address);
    jit.Pop(1);
}

static void ImmediateLoad(VmJitX86& jit, int32_t kind, int32_t displacement)
{
    JitOperand address = TakeAddress(jit, jit.Depth(0));
    address.disp += displacement;
    LoadInto(jit, jit.Depth(0), kind, address);
}

// pstore…_imm: the value at depth 1 goes to [address at depth 0 + disp].
static void ImmediateStore(VmJitX86& jit, int32_t kind, int32_t displacement, bool pop)
{
    JitOperand address = TakeAddress(jit, jit.Depth(0));
    address.disp += displacement;
    JitOperand memory = WithSize(address, MemorySize(kind));
    Reserve(jit, address);
    int32_t valueSlot = jit.Depth(1);
    switch (kind) {
    case Float32:
        jit.Movd(memory, jit.ReadSlotFloat(valueSlot));
        break;
    case Double64:
        jit.Movq(memory, jit.ReadSlotDouble(valueSlot));
        break;
    case Pointer64:
        jit.Mov(memory, jit.ReadAddressSlot(valueSlot));
        break;
    case Int32:
        jit.Mov(memory, jit.ReadSlotGpr(valueSlot));
        break;
    case Signed16:
        jit.Mov(memory, R(AsReg16(jit.ReadSlotGpr(valueSlot).reg)));
        break;
    default:
        jit.Mov(memory, R(AsReg8(jit.ReadSlotGpr(valueSlot).reg)));
        break;
    }
    Unreserve(jit);
    jit.Pop(pop ? 2 : 1);
}

// The old value from the new one: the amount taken off in the value's own
// width, then extended like the loaded value.
static void UndoIncrement(VmJitX86& jit, const JitOperand& reg, int32_t kind, int32_t amount)
{
    if (kind == Int32 || kind == Pointer64) {
        jit.Add(kind == Pointer64 ? R(AsReg64(reg.reg)) : reg, JitOperand::Immediate(-int64_t(amount)));
        return;
    }
    bool word = kind == Signed16 || kind == Unsigned16;
    JitOperand narrow = R(word ? AsReg16(reg.reg) : AsReg8(reg.reg));
    jit.Add(narrow, JitOperand::Immediate(word ? int16_t(-amount) : int8_t(-amount)));
    if (kind == Signed8 || kind == Signed16)
        jit.Movsx(reg, narrow);
    else
        jit.Movzx(reg, narrow);
}

// pinc8 ... pinc32 and *PINC64, with their _post forms: ADD to memory, then
// the new value (or, for _post, the old one) replaces the address.
static void IntegerIncrement(VmJitX86& jit, int32_t kind, int32_t amount, bool post)
{
    JitOperand address = TakeAddress(jit, jit.Depth(0));
    JitOperand memory = WithSize(address, MemorySize(kind));
    if (amount != 0)
        jit.Add(memory, JitOperand::Immediate(amount));
    LoadInto(jit, jit.Depth(0), kind, address);
    if (post && amount != 0) {
        JitOperand reg = kind == Pointer64 ? jit.AcquireSlotGpr64W(jit.Depth(0), true) : jit.AcquireSlotGprW(jit.Depth(0), true);
        UndoIncrement(jit, reg, kind, amount);
    }
}

// pinc32f, pinc64d and their _post forms, as the interpreter has them: the
// amount as a float or double is added to the value in memory; the new value
// (or the old one for _post) replaces the address.
static void FloatIncrement(VmJitX86& jit, bool isDouble, int32_t amount, bool post)
{
    JitOperand address = TakeAddress(jit, jit.Depth(0));
    JitOperand memory = WithSize(address, isDouble ? SizeQword : SizeDword);
    int32_t kind = isDouble ? Double64 : Float32;
    LoadInto(jit, jit.Depth(0), kind, address);
    JitOperand value = jit.AcquireSlotXmmW(jit.Depth(0), true, isDouble);
    Reserve(jit, address);
    JitOperand number = jit.generalCache.Acquire(JitRegCache::kSlotScratch, jit, AcquireWrite);
    JitOperand sum = jit.sseCache.Acquire(JitRegCache::kSlotScratch, jit, isDouble ? AcquireDouble : 0);
    jit.Mov(number, JitOperand::Immediate(amount));
    // The amount fits 24 bits, so its conversion is exact.
    if (isDouble) {
        jit.Cvtsi2sd(sum, number);
        jit.Addsd(sum, value);
    } else {
        jit.Cvtsi2ss(sum, number);
        jit.Addss(sum, value);
    }
    if (isDouble)
        jit.Movq(memory, sum);
    else
        jit.Movd(memory, sum);
    if (!post) {
        if (isDouble)
            jit.Movsd(value, sum);
        else
            jit.Movss(value, sum);
    }
    Unreserve(jit);
    jit.generalCache.Release(JitRegCache::kSlotScratch, jit, true);
    jit.sseCache.Release(JitRegCache::kSlotScratch, jit, true);
}

// Copies count bytes from [from] to [to] through RAX (RBX counts the loop
// above four qwords): qwords, then a dword, a word and a byte.
static void CopyBlock(VmJitX86& jit, int32_t to, int64_t toDisp, int32_t from, int64_t fromDisp, uint32_t count)
{
    int32_t q = int32_t(count / 8);
    if (q > 4) {
        jit.Mov(R(RegEbx), JitOperand::Immediate(q - 1));
        int32_t loop = jit.code.size;
        jit.Mov(R(RegRax), JitOperand::Memory(from, RegRbx, 8, fromDisp, SizeQword));
        jit.Mov(JitOperand::Memory(to, RegRbx, 8, toDisp, SizeQword), R(RegRax));
        jit.Dec(R(RegEbx));
        jit.EmitInstructionByte(0x79);
        jit.EmitByte(uint8_t(loop - (jit.code.size + 1)));
    } else {
        for (int32_t i = 0; i < q; i++) {
            jit.Mov(R(RegRax), JitOperand::Memory(from, fromDisp + 8 * i, SizeQword));
            jit.Mov(JitOperand::Memory(to, toDisp + 8 * i, SizeQword), R(RegRax));
        }
    }
    int64_t at = 8 * int64_t(q);
    static const struct {
        uint32_t bytes;
        int32_t size;
        int32_t reg;
    } kTails[] = {{4, SizeDword, RegEax}, {2, SizeWord, RegAx}, {1, SizeByte, RegAl}};
    for (const auto& tail : kTails) {
        if ((count & tail.bytes) == 0)
            continue;
        jit.Mov(R(tail.reg), JitOperand::Memory(from, fromDisp + at, tail.size));
        jit.Mov(JitOperand::Memory(to, toDisp + at, tail.size), R(tail.reg));
        at += tail.bytes;
    }
}

// Exchanges count bytes between [RDX] and [RCX] through RAX and a second
// register: R8 for the loop, which RBX counts, else RBX.
static void SwapBlock(VmJitX86& jit, uint32_t count)
{
    int32_t q = int32_t(count / 8);
    int32_t other = q > 4 ? RegR8 : RegRbx;
    if (q > 4) {
        jit.Mov(R(RegEbx), JitOperand::Immediate(q - 1));
        int32_t loop = jit.code.size;
        jit.Mov(R(RegRax), JitOperand::Memory(RegRcx, RegRbx, 8, 0, SizeQword));
        jit.Mov(R(other), JitOperand::Memory(RegRdx, RegRbx, 8, 0, SizeQword));
        jit.Mov(JitOperand::Memory(RegRcx, RegRbx, 8, 0, SizeQword), R(other));
        jit.Mov(JitOperand::Memory(RegRdx, RegRbx, 8, 0, SizeQword), R(RegRax));
        jit.Dec(R(RegEbx));
        jit.EmitInstructionByte(0x79);
        jit.EmitByte(uint8_t(loop - (jit.code.size + 1)));
    } else {
        for (int32_t i = 0; i < q; i++) {
            jit.Mov(R(RegRax), JitOperand::Memory(RegRcx, 8 * i, SizeQword));
            jit.Mov(R(other), JitOperand::Memory(RegRdx, 8 * i, SizeQword));
            jit.Mov(JitOperand::Memory(RegRcx, 8 * i, SizeQword), R(other));
            jit.Mov(JitOperand::Memory(RegRdx, 8 * i, SizeQword), R(RegRax));
        }
    }
    int64_t at = 8 * int64_t(q);
    static const struct {
        uint32_t bytes;
        int32_t size;
    } kTails[] = {{4, SizeDword}, {2, SizeWord}, {1, SizeByte}};
    for (const auto& tail : kTails) {
        if ((count & tail.bytes) == 0)
            continue;
        int32_t (*view)(int32_t) = tail.size == SizeDword ? AsReg32 : tail.size == SizeWord ? AsReg16 : AsReg8;
        jit.Mov(R(view(RegRax)), JitOperand::Memory(RegRcx, at, tail.size));
        jit.Mov(R(view(RegRbx)), JitOperand::Memory(RegRdx, at, tail.size));
        jit.Mov(JitOperand::Memory(RegRcx, at, tail.size), R(view(RegRbx)));
        jit.Mov(JitOperand::Memory(RegRdx, at, tail.size), R(view(RegRax)));
        at += tail.bytes;
    }
}

// pcopy, pcopy_rev, pcopy_np and pswap work on an exact stack with every
// value in memory, so the fixed registers of the copy are free.
static void BlockWord(VmJitX86& jit, uint32_t opcode, uint32_t count)
{
    if (count != 0) {
        jit.Synchronize(0);
        bool reverse = opcode == Op_pcopy_rev;
        jit.Mov(R(RegRdx), JitOperand::Memory(RegRdi, reverse ? 8 : 0, SizeQword));
        jit.Mov(R(RegRcx), JitOperand::Memory(RegRdi, reverse ? 0 : 8, SizeQword));
        if (opcode == Op_pswap)
            SwapBlock(jit, count);
        else
            CopyBlock(jit, RegRdx, 0, RegRcx, 0, count);
    }
    jit.Pop(opcode == Op_pcopy_np ? 1 : 2);
}

// lpushadr n; lpushadr m; pcopy size in one block: a direct copy from local
// n to local m - 1 of the stack as it stands. False when the words differ.
static bool CopyBetweenLocals(VmJitX86& jit, int32_t n)
{
    int32_t j = jit.wordIndex;
    const Array<uint32_t>& code = jit.translating->code;
    if (!jit.nextIsPlain || j + 2 >= code.count || jit.StartsBlock(j + 1) || jit.StartsBlock(j + 2))
        return false;
    if (WordOpcode(code[j + 1]) != Op_lpushadr || WordOpcode(code[j + 2]) != Op_pcopy)
        return false;
    int32_t m = int32_t(WordUnsigned(code[j + 1]));
    uint32_t count = WordUnsigned(code[j + 2]);
    jit.wordIndex = j + 2;
    if (count == 0)
        return true;
    jit.Synchronize(0);
    int64_t to = 8 * (int64_t(m) - 1);
    int64_t from = 8 * int64_t(n);
    if (count / 8 > 4) {
        jit.Lea(R(RegRdx), JitOperand::Memory(RegRdi, to, SizeNone));
        jit.Lea(R(RegRcx), JitOperand::Memory(RegRdi, from, SizeNone));
        CopyBlock(jit, RegRdx, 0, RegRcx, 0, count);
    } else {
        CopyBlock(jit, RegRdi, to, RegRdi, from, count);
    }
    return true;
}

static bool NextIsLoad(VmJitX86& jit)
{
    if (!jit.nextIsPlain)
        return false;
    uint32_t next = jit.translating->code[jit.wordIndex + 1];
    uint32_t opcode = WordOpcode(next);
    if (opcode >= Op_pload8 && opcode <= Op_ploadptr_imm)
        return true;
    return opcode == Op_bcall && WordUnsigned(next) == uint32_t(Builtin_PLOAD64);
}

static void PushLocalAddress(VmJitX86& jit, int32_t n)
{
    if (CopyBetweenLocals(jit, n))
        return;
    jit.MaterializePendingAddress();
    int32_t local = jit.Depth(n);
    // Memory may now be reached through the address: the local (or, unless
    // a load follows at once, everything from it up) lives in memory only.
    if (NextIsLoad(jit)) {
        jit.generalCache.StoreAndRelease(local, jit);
        jit.sseCache.StoreAndRelease(local, jit);
    } else {
        jit.generalCache.StoreSlotsFrom(local, jit);
        jit.sseCache.StoreSlotsFrom(local, jit);
    }
    jit.PushSlots(1, false);
    jit.SetPendingAddress(JitOperand::Memory(RegRdi, 8 * int64_t(local), SizeNone));
}

static bool NextIsStore(VmJitX86& jit)
{
    if (!jit.nextIsPlain)
        return false;
    uint32_t opcode = WordOpcode(jit.translating->code[jit.wordIndex + 1]);
    return opcode >= Op_pstore8_imm && opcode <= Op_pstoreptr_imm_np;
}

// aadd and laadd: the address in addressSlot plus index × size. It stays
// pending before an immediate store, else one LEA computes it.
static void AddScaledIndex(VmJitX86& jit, int32_t addressSlot, int32_t indexSlot, uint32_t size)
{
    if (jit.pendingAddressSlot == indexSlot)
        jit.MaterializePendingAddress();
    JitOperand index = ScaledIndex(jit, indexSlot, size);
    JitOperand combined;
    bool pending = jit.pendingAddressSlot == addressSlot;
    if (pending) {
        combined = jit.pendingAddress;
        if (!combined.AddAddress(index)) {
            jit.MaterializePendingAddress();
            pending = false;
        }
    }
    jit.generalCache.reservedMask = index.RegisterMask();
    if (!pending) {
        JitOperand base = jit.AcquireSlotGpr64W(addressSlot, true);
        combined = JitOperand::Memory(AsReg64(base.reg), 0, SizeNone);
        combined.AddAddress(index);
    }
    if (NextIsStore(jit)) {
        jit.pendingAddressSlot = addressSlot;
        jit.pendingAddress = combined;
    } else {
        jit.pendingAddressSlot = 0x7fffffff;
        jit.pendingAddress = JitOperand();
        jit.generalCache.reservedMask = combined.RegisterMask();
        jit.Lea(jit.AcquireSlotGpr64W(addressSlot, false), combined);
    }
    Unreserve(jit);
}

// aadd_iconst and aaddh_iconst: a constant byte offset.
static void AddOffset(VmJitX86& jit, int64_t offset)
{
    int32_t top = jit.Depth(0);
    bool fits = offset >= INT32_MIN && offset <= INT32_MAX;
    if (jit.pendingAddressSlot == top) {
        int64_t disp = jit.pendingAddress.disp + offset;
        if (disp >= INT32_MIN && disp <= INT32_MAX) {
            jit.pendingAddress.disp = disp;
            return;
        }
        jit.MaterializePendingAddress();
    }
    JitOperand reg = jit.AcquireSlotGpr64W(top, true);
    if (fits) {
        jit.AddConstant(reg, offset);
        return;
    }
    jit.generalCache.reservedMask = reg.RegisterMask();
    JitOperand scratch = jit.generalCache.Acquire(JitRegCache::kSlotScratch, jit, AcquireWrite | AcquireWide);
    Unreserve(jit);
    jit.Mov(scratch, JitOperand::Immediate(offset));
    jit.Add(reg, scratch);
    jit.generalCache.Release(JitRegCache::kSlotScratch, jit, true);
}

// range, range_iconst, range_ciconst: an index at or above the limit
// (unsigned) traps with "array index out of bounds".
static void RangeCheck(VmJitX86& jit, uint32_t opcode, int64_t limit)
{
    if (opcode != Op_range) {
        jit.Cmp(jit.ReadSlotGpr(jit.Depth(0)), JitOperand::Immediate(limit));
        jit.EmitTrapUnless(CondBelow, JitTrap_IndexOutOfBounds);
        return;
    }
    JitOperand under = jit.AcquireSlotGprW(jit.Depth(1), true);
    JitOperand top = jit.ReadSlotGpr(jit.Depth(0));
    jit.Cmp(top, under);
    jit.EmitTrapUnless(CondBelow, JitTrap_IndexOutOfBounds);
    if (top.reg != under.reg)
        jit.Mov(under, top);
    jit.Pop(1);
}

bool VmJitX86::TranslatePointer(uint32_t word)
{
    uint32_t opcode = WordOpcode(word);
    uint32_t u = WordUnsigned(word);
    int32_t s = WordSigned(word);
    static const int8_t kIndexedKinds[] = {Signed8, Unsigned8, Signed16, Unsigned16, Int32, Float32, Double64, Pointer64};
    static const int8_t kStoreKinds[] = {Signed8, Signed8, Signed16, Signed16, Int32, Float32,
                                         Int32,   Float32, Double64, Double64, Pointer64, Pointer64};
    static const int8_t kIncrementKinds[] = {Signed8, Unsigned8, Signed16, Unsigned16, Int32};
    // The words from pload8 to pswap reach through a pointer.
    if (opcode >= Op_pload8 && opcode <= Op_pswap)
        PrepareForFault();
    if (opcode >= Op_pload8 && opcode <= Op_ploadptr) {
        IndexedLoad(*this, kIndexedKinds[opcode - Op_pload8], u);
        return true;
    }
    if (opcode >= Op_pload8_imm && opcode <= Op_ploadptr_imm) {
        ImmediateLoad(*this, kIndexedKinds[opcode - Op_pload8_imm], s);
        return true;
    }
    if (opcode >= Op_pstore8_imm && opcode <= Op_pstoreptr_imm_np) {
        bool keep = opcode == Op_pstore8_imm_np || opcode == Op_pstore16_imm_np || opcode == Op_pstore32_imm_np ||
                    opcode == Op_pstore32f_imm_np || opcode == Op_pstore64d_imm_np || opcode == Op_pstoreptr_imm_np;
        ImmediateStore(*this, kStoreKinds[opcode - Op_pstore8_imm], s, !keep);
        return true;
    }
    if (opcode >= Op_pinc8 && opcode <= Op_pinc32) {
        IntegerIncrement(*this, kIncrementKinds[opcode - Op_pinc8], s, false);
        return true;
    }
    if (opcode >= Op_pinc8_post && opcode <= Op_pinc32_post) {
        IntegerIncrement(*this, kIncrementKinds[opcode - Op_pinc8_post], s, true);
        return true;
    }
    switch (opcode) {
    case Op_pinc32f:
    case Op_pinc64d:
    case Op_pinc32f_post:
    case Op_pinc64d_post:
        FloatIncrement(*this, opcode == Op_pinc64d || opcode == Op_pinc64d_post, s,
                       opcode == Op_pinc32f_post || opcode == Op_pinc64d_post);
        return true;
    case Op_pcopy:
    case Op_pcopy_rev:
    case Op_pcopy_np:
    case Op_pswap:
        BlockWord(*this, opcode, u);
        return true;
    case Op_lpushadr:
        PushLocalAddress(*this, int32_t(u));
        return true;
    case Op_aadd:
        AddScaledIndex(*this, Depth(1), Depth(0), u);
        Pop(1);
        return true;
    case Op_laadd:
        AddScaledIndex(*this, Depth(0), Depth(int32_t(WordHighUnsigned16(word))), WordByte1(word));
        return true;
    case Op_aadd_iconst:
        AddOffset(*this, s);
        return true;
    case Op_aaddh_iconst:
        AddOffset(*this, int64_t(uint64_t(uint32_t(s)) * 65536));
        return true;
    case Op_range_iconst:
        RangeCheck(*this, opcode, int64_t(u));
        return true;
    case Op_range_ciconst:
        if (u >= uint32_t(translating->data.intPool.count))
            return false;
        RangeCheck(*this, opcode, translating->data.intPool[int32_t(u)]);
        return true;
    case Op_range:
        RangeCheck(*this, opcode, 0);
        return true;
    case Op_chkstk:
        EmitStackRoomCheck(int32_t(u));
        return true;
    default:
        return false;
    }
}

bool VmJitX86::TranslatePointerBuiltin(int32_t builtin)
{
    switch (builtin) {
    case Builtin_PLOAD64: {
        if (!constantPushed || constantValue < 0)
            return false;
        int32_t size = 0;
        if (!RetractConstant(&size))
            return false;
        PrepareForFault();
        IndexedLoad(*this, Pointer64, uint32_t(size));
        return true;
    }
    case Builtin_PSTORE64_IMM0:
    case Builtin_PSTORE64_IMM0_NP:
        PrepareForFault();
        ImmediateStore(*this, Pointer64, 0, builtin == Builtin_PSTORE64_IMM0);
        return true;
    case Builtin_PINC64:
    case Builtin_PINC64_POST: {
        int32_t amount = 0;
        if (!RetractConstant(&amount))
            return false;
        PrepareForFault();
        IntegerIncrement(*this, Pointer64, amount, builtin == Builtin_PINC64_POST);
        return true;
    }
    default:
        return false;
    }
}
