// Random sequences of register cache operations over a small VM stack, run
// as machine code: the code goes through a test-only entry stub into an
// executable region and runs on an array of slots. Every value the code
// reads back and every slot it leaves behind must match a plain model of the
// VM stack, and the cache invariants must hold after every operation.
#include "script/jit/JitRegCache.h"
#include "tests/script/jit/JitCacheChecks.h"
#include "tests/script/jit/JitTestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// What the VM stack model knows of a slot: its type decides the cache and
// how many bytes are defined (32-bit kinds: the low four).
enum Kind { Undefined, Narrow, Wide, Float, Double };

// Slots live in [0, 128): rdi moves within [40, 88] and operations touch
// slots -8 to 15 around it. Float and double constants and the read log sit
// above them.
constexpr int32_t kSlotArea = 128;
constexpr int32_t kConstBase = 128;
constexpr int32_t kLogBase = 192;
constexpr int32_t kWords = 320;
constexpr int32_t kOperations = 60;
constexpr uint64_t kLogFill = 0xA5A5A5A5A5A5A5A5ull;

using StubEntry = void(__attribute__((ms_abi)) *)(uint64_t* stackPointer);

JitOperand R(int32_t reg)
{
    return JitOperand::Register(reg);
}

bool IsGeneralKind(Kind k)
{
    return k == Narrow || k == Wide;
}

int32_t FlagsOf(Kind k)
{
    return k == Wide ? AcquireWide : k == Double ? AcquireDouble : 0;
}

uint64_t Defined(uint64_t value, Kind k)
{
    return k == Narrow || k == Float ? value & 0xffffffffull : value;
}

class CacheProgram {
public:
    explicit CacheProgram(uint32_t seed) : rng(seed)
    {
        gen.InitGeneral(4, RegEax, 4, RegR8d);
        sse.InitSse(8, RegXmm0);
        for (int32_t i = 0; i < kWords; i++) {
            memory[i] = i < kSlotArea ? Random64() : kLogFill;
            value[i] = memory[i];
            kind[i] = i < kSlotArea ? Kind(1 + Below(4)) : Undefined;
        }
        EmitPrologue();
    }

    void Step()
    {
        switch (Below(14)) {
        case 0:
        case 1:
            Read();
            break;
        case 2:
        case 3:
            Write();
            break;
        case 4:
        case 5:
            Copy();
            break;
        case 6:
            Flush();
            break;
        case 7:
            Pop();
            break;
        case 8:
            StoreSome();
            break;
        case 9:
            Evict();
            break;
        case 10:
            Swap();
            break;
        case 11:
            Transfer();
            break;
        case 12:
            AddToItself();
            break;
        default:
            Rebind();
            break;
        }
    }

    // The final flush, the stub's return, and a run of the code.
    bool Run()
    {
        gen.Flush(e, false, 0);
        sse.Flush(e, false, 0);
        EmitEpilogue();
        if (e.code.failed || !e.code.Protect(true))
            return false;
        StubEntry entry = reinterpret_cast<StubEntry>(e.code.bytes);
        entry(&memory[startRdi]);
        return true;
    }

    ::testing::AssertionResult CachesAgree() const
    {
        ::testing::AssertionResult general = CacheInvariantsHold(gen);
        if (!general)
            return general << " (general cache)";
        ::testing::AssertionResult vector = CacheInvariantsHold(sse);
        if (!vector)
            return vector << " (SSE cache)";
        for (int32_t i = 0; i < gen.count; i++) {
            int32_t slot = gen.entries[i].slot;
            if (IsRealSlot(slot) && (sse.EntryOfSlot(slot) >= 0 || sse.aliases.Find(slot) >= 0))
                return ::testing::AssertionFailure() << "slot " << slot << " is in both caches";
        }
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult MemoryAgrees() const
    {
        for (int32_t i = 0; i < kSlotArea; i++) {
            if (kind[i] == Undefined)
                continue;
            if (Defined(memory[i], kind[i]) != Defined(value[i], kind[i]))
                return ::testing::AssertionFailure() << "slot word " << i << " (kind " << kind[i] << ") holds "
                                                     << std::hex << memory[i] << ", model " << value[i];
        }
        for (size_t n = 0; n < logs.size(); n++)
            if (memory[kLogBase + n] != logs[n])
                return ::testing::AssertionFailure() << "read " << n << " gave " << std::hex << memory[kLogBase + n]
                                                     << ", model " << logs[n];
        return ::testing::AssertionSuccess();
    }

    std::string trace;

private:
    int32_t Below(int32_t n) { return int32_t(rng() % uint32_t(n)); }
    uint64_t Random64() { return (uint64_t(rng()) << 32) | rng(); }
    int32_t RandomSlot() { return Below(24) - 8; }
    int32_t Word(int32_t slot) const { return rdi + slot; }
    JitOperand At(int32_t word, int32_t size) const
    {
        return JitOperand::Memory(RegRdi, int64_t(word - rdi) * 8, size);
    }
    JitRegCache& CacheOf(Kind k) { return IsGeneralKind(k) ? gen : sse; }
    JitRegCache& OtherOf(Kind k) { return IsGeneralKind(k) ? sse : gen; }
    void Note(const std::string& text) { trace += text + "\n"; }

    // push rdi; push rbx; sub rsp, 40; movups [rsp], xmm6; movups
    // [rsp+16], xmm7; mov rdi, rcx: what the Windows convention asks a
    // function that uses rdi, rbx, xmm6 and xmm7 to keep.
    void EmitPrologue()
    {
        e.Push(R(RegRdi));
        e.Push(R(RegRbx));
        e.Sub(R(RegRsp), JitOperand::Immediate(40));
        const uint8_t saves[] = {0x0F, 0x11, 0x34, 0x24, 0x0F, 0x11, 0x7C, 0x24, 0x10};
        e.code.Append(saves, sizeof saves);
        e.Mov(R(RegRdi), R(RegRcx));
    }

    void EmitEpilogue()
    {
        const uint8_t restores[] = {0x0F, 0x10, 0x34, 0x24, 0x0F, 0x10, 0x7C, 0x24, 0x10};
        e.code.Append(restores, sizeof restores);
        e.Add(R(RegRsp), JitOperand::Immediate(40));
        e.Pop(R(RegRbx));
        e.Pop(R(RegRdi));
        e.Ret();
    }

    // Stores the register's value into the next log word.
    void Log(const JitOperand& reg, Kind k, uint64_t expected)
    {
        int32_t word = kLogBase + int32_t(logs.size());
        if (k == Narrow)
            e.Mov(At(word, SizeDword), R(AsReg32(reg.reg)));
        else if (k == Wide)
            e.Mov(At(word, SizeQword), R(AsReg64(reg.reg)));
        else if (k == Float)
            e.Movd(At(word, SizeDword), reg);
        else
            e.Movq(At(word, SizeQword), reg);
        logs.push_back(k == Narrow || k == Float ? (kLogFill & ~0xffffffffull) | Defined(expected, k) : expected);
    }

    // A 64-bit value read in its low half: the cache keeps a cached 64-bit
    // value whole, while an uncached slot is bound as 32-bit from then on.
    bool CachedWide(int32_t slot) const
    {
        const int32_t* source = gen.aliases.FindValue(slot);
        int32_t i = gen.EntryOfSlot(source ? *source : slot);
        return i >= 0 && gen.entries[i].wide;
    }

    void Read()
    {
        int32_t slot = RandomSlot();
        int32_t word = Word(slot);
        Kind k = kind[word];
        if (k == Undefined)
            return;
        Kind as = k == Wide && Below(4) == 0 ? Narrow : k;
        Note("read " + std::to_string(slot) + " as " + std::to_string(as));
        if (as != k && !CachedWide(slot))
            kind[word] = Narrow;
        JitOperand reg = CacheOf(k).Acquire(slot, e, AcquireLoad | FlagsOf(as));
        Log(reg, as, value[word]);
    }

    void Write()
    {
        int32_t slot = RandomSlot();
        int32_t word = Word(slot);
        Kind k = Kind(1 + Below(4));
        bool modify = IsGeneralKind(k) && (kind[word] == k || (k == Narrow && kind[word] == Wide)) && Below(2) == 0;
        Note("write " + std::to_string(slot) + " kind " + std::to_string(k) + (modify ? " modify" : ""));
        OtherOf(k).StoreAndRelease(slot, e);
        // A float slot that becomes a double (or back) gets a fresh register.
        int32_t i = sse.EntryOfSlot(slot);
        if (!IsGeneralKind(k) && i >= 0 && sse.entries[i].isDouble != (k == Double))
            sse.Release(slot, e, false);
        JitOperand reg = CacheOf(k).Acquire(slot, e, AcquireWrite | (modify ? AcquireLoad : 0) | FlagsOf(k));
        uint64_t v;
        if (modify) {
            int64_t add = int64_t(Below(2000)) - 3;
            e.Add(reg, JitOperand::Immediate(add));
            v = Defined(value[word] + uint64_t(add), k);
        } else if (IsGeneralKind(k)) {
            v = Below(3) == 0 ? uint64_t(Below(100000)) : Random64();
            v = Defined(v, k);
            e.Mov(reg, JitOperand::Immediate(int64_t(v)));
        } else {
            v = Defined(Random64(), k);
            int32_t constant = kConstBase + constants++;
            memory[constant] = v;
            if (k == Float)
                e.Movd(reg, At(constant, SizeDword));
            else
                e.Movq(reg, At(constant, SizeQword));
        }
        value[word] = v;
        kind[word] = k;
    }

    void Copy() { CopySlot(RandomSlot(), RandomSlot()); }

    // A push of a local: the new slot records a copy, and no code is emitted
    // while the source is cached.
    void CopySlot(int32_t slot, int32_t source)
    {
        Kind k = kind[Word(source)];
        if (slot == source || k == Undefined)
            return;
        Note("copy " + std::to_string(source) + " to " + std::to_string(slot));
        JitRegCache& cache = CacheOf(k);
        OtherOf(k).StoreAndRelease(slot, e);
        cache.Release(slot, e, false);
        cache.Acquire(source, e, AcquireLoad | FlagsOf(k));
        int32_t root = AliasOf(cache, source);
        SetAlias(cache, slot, root == JitRegCache::kSlotFree ? source : root);
        value[Word(slot)] = value[Word(source)];
        kind[Word(slot)] = k;
    }

    // A block boundary: bindings written back, kept or dropped, and rdi
    // moved by the stack's net change.
    void Flush()
    {
        bool keep = Below(2) == 0;
        int32_t delta = Below(7) - 3;
        if (rdi + delta < 40 || rdi + delta > 88)
            delta = 0;
        Note("flush keep " + std::to_string(keep) + " delta " + std::to_string(delta));
        gen.Flush(e, keep, delta);
        sse.Flush(e, keep, delta);
        if (delta != 0)
            e.Lea(R(RegRdi), JitOperand::Memory(RegRdi, 8 * delta, SizeQword));
        rdi += delta;
    }

    void Pop()
    {
        int32_t bound = RandomSlot();
        Note("pop below " + std::to_string(bound));
        gen.DropSlotsBelow(bound);
        sse.DropSlotsBelow(bound);
        for (int32_t word = 0; word < Word(bound); word++)
            kind[word] = Undefined;
    }

    void StoreSome()
    {
        int32_t slot = RandomSlot();
        if (Below(2) == 0) {
            Note("store from " + std::to_string(slot));
            gen.StoreSlotsFrom(slot, e);
            sse.StoreSlotsFrom(slot, e);
        } else {
            Note("store and release " + std::to_string(slot));
            gen.StoreAndRelease(slot, e);
            sse.StoreAndRelease(slot, e);
        }
    }

    // An evicted register is free for the translator: it gets overwritten.
    void Evict()
    {
        int32_t i = Below(8);
        if (Below(2) == 0) {
            int32_t reg = gen.entries[i].operand.reg;
            Note("evict general " + std::to_string(i));
            gen.EvictRegister(reg, e);
            e.Mov(R(AsReg64(reg)), JitOperand::Immediate(0x5A5A5A5A5A5A5A5ALL));
        } else {
            int32_t reg = sse.entries[i].operand.reg;
            Note("evict sse " + std::to_string(i));
            sse.EvictRegister(reg, e);
            e.Pxor(R(reg), R(reg));
        }
    }

    void Swap()
    {
        int32_t a = Below(8);
        int32_t b = Below(8);
        if (a == b)
            return;
        Note("swap " + std::to_string(a) + " " + std::to_string(b));
        int32_t regA = gen.entries[a].operand.reg;
        int32_t regB = gen.entries[b].operand.reg;
        gen.SwapRegisters(regA, regB);
        e.Xchg(R(AsReg64(regA)), R(AsReg64(regB)));
    }

    // A value read through the other cache, the way the JIT moves a slot
    // between them: a register of the other cache without load, the bits
    // moved across, the copies handed over, the old binding released.
    void Transfer()
    {
        int32_t slot = RandomSlot();
        Kind k = kind[Word(slot)];
        if (k == Undefined)
            return;
        JitRegCache& from = CacheOf(k);
        JitRegCache& to = OtherOf(k);
        JitOperand held = from.Lookup(slot, false);
        if (!held.IsRegister())
            return;
        bool wide = k == Wide || k == Double;
        Kind becomes = k == Narrow ? Float : k == Wide ? Double : k == Float ? Narrow : Wide;
        Note("transfer " + std::to_string(slot) + " to kind " + std::to_string(becomes));
        JitOperand reg = to.Acquire(slot, e, FlagsOf(becomes));
        if (IsGeneralKind(k))
            wide ? e.Movq(reg, R(AsReg64(held.reg))) : e.Movd(reg, R(AsReg32(held.reg)));
        else
            wide ? e.Movq(R(AsReg64(reg.reg)), held) : e.Movd(R(AsReg32(reg.reg)), held);
        for (int32_t k2 = 0; k2 < from.aliases.Count(); k2++)
            if (from.aliases.ValueAt(k2) == slot)
                kind[Word(from.aliases.KeyAt(k2))] = becomes;
        from.MoveAliases(to, slot);
        if (from.Release(slot, e, false))
            to.MarkDirty(slot);
        kind[Word(slot)] = becomes;
    }

    // ADDSS / ADDSD of two copies of one local: the register moves to the
    // result slot when the cache allows, else an ordinary add.
    void AddToItself()
    {
        int32_t local = RandomSlot();
        int32_t left = RandomSlot();
        int32_t right = RandomSlot();
        Kind k = kind[Word(local)];
        if ((k != Float && k != Double) || local == left || local == right || left == right)
            return;
        CopySlot(left, local);
        CopySlot(right, local);
        // Written back, the local's register is clean and may move.
        if (Below(2) == 0) {
            gen.Flush(e, true, 0);
            sse.Flush(e, true, 0);
        }
        JitOperand reg = sse.Lookup(left, false);
        bool rebound = reg.IsRegister() && sse.Rebind(reg.reg, left, right);
        Note("add to itself " + std::to_string(left) + (rebound ? "" : " refused"));
        int32_t flags = AcquireLoad | FlagsOf(k);
        JitOperand target = rebound ? reg : sse.Acquire(left, e, flags | AcquireWrite);
        JitOperand source = rebound ? reg : sse.Acquire(right, e, flags);
        k == Float ? e.Addss(target, source) : e.Addsd(target, source);
        uint64_t sum;
        if (k == Float) {
            volatile float x = std::bit_cast<float>(uint32_t(value[Word(local)]));
            sum = std::bit_cast<uint32_t>(float(x + x));
        } else {
            volatile double x = std::bit_cast<double>(value[Word(local)]);
            sum = std::bit_cast<uint64_t>(double(x + x));
        }
        value[Word(left)] = sum;
        kind[Word(left)] = k;
        // The right operand is popped by the add.
        if (rebound)
            kind[Word(right)] = Undefined;
    }

    // A store of the top into a local: the top's register becomes the
    // local's when the cache allows, else an ordinary move.
    void Rebind()
    {
        int32_t top = RandomSlot();
        int32_t local = RandomSlot();
        Kind k = kind[Word(top)];
        if (top == local || !IsGeneralKind(k))
            return;
        sse.StoreAndRelease(local, e);
        JitOperand reg = gen.Acquire(top, e, AcquireLoad | FlagsOf(k));
        bool rebound = gen.Rebind(reg.reg, local, JitRegCache::kSlotFree);
        Note("rebind " + std::to_string(top) + " to " + std::to_string(local) + (rebound ? "" : " refused"));
        if (!rebound) {
            JitOperand target = gen.Acquire(local, e, AcquireWrite | FlagsOf(k));
            if (AsReg64(target.reg) != AsReg64(reg.reg))
                e.Mov(target, R(k == Wide ? AsReg64(reg.reg) : AsReg32(reg.reg)));
        }
        value[Word(local)] = value[Word(top)];
        kind[Word(local)] = k;
        // The top's memory may be stale now; the translator pops it.
        if (rebound)
            kind[Word(top)] = Undefined;
    }

    std::mt19937 rng;
    CountingEmitter e;
    JitRegCache gen;
    JitRegCache sse;
    static constexpr int32_t startRdi = 64;
    int32_t rdi = startRdi;
    int32_t constants = 0;
    uint64_t memory[kWords];
    uint64_t value[kWords];
    Kind kind[kWords];
    std::vector<uint64_t> logs;
};

} // namespace

TEST(JitRegCache, RandomSequencesLeaveTheStackTheModelPredicts)
{
    for (uint32_t seed = 1; seed <= 1000; seed++) {
        CacheProgram program(seed);
        for (int32_t step = 0; step < kOperations; step++) {
            program.Step();
            ASSERT_TRUE(program.CachesAgree()) << "seed " << seed << "\n" << program.trace;
        }
        ASSERT_TRUE(program.Run()) << "seed " << seed;
        ASSERT_TRUE(program.MemoryAgrees()) << "seed " << seed << "\n" << program.trace;
    }
}
