// Register cache operations one at a time, with the code they emit read back
// by objdump. JitRegCachePropertyTest.cpp runs random sequences of them.
#include "script/jit/JitRegCache.h"
#include "tests/script/jit/JitCacheChecks.h"
#include "tests/script/jit/JitTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Drives two register caches, one over general registers and one over SSE registers, that share a
// single counting emitter. A test binds slots, often records other slots as aliases of them, calls
// a cache operation, then checks the entry table and the instructions emitted since the last mark.
// Reading the emitted text moves the mark, so set-up code has to be read and dropped before the
// step under test. An alias is a copy that has been recorded but not yet made, and many tests turn
// on when such a copy must get a register or reach memory. The destructor rechecks both caches
// after the test body.
class JitRegCacheTest : public ::testing::Test {
protected:
    JitRegCacheTest()
    {
        // Two runs of four registers. Entry 0 is eax, entry 1 ecx, and r8d starts at entry 4, so
        // the tests can name an entry by its index.
        gen.InitGeneral(4, RegEax, 4, RegR8d);
        sse.InitSse(8, RegXmm0);
    }
    ~JitRegCacheTest() override
    {
        // Checked here so that a test which looks at only one or two entries still fails if it
        // leaves the rest of either cache inconsistent.
        EXPECT_TRUE(CacheInvariantsHold(gen));
        EXPECT_TRUE(CacheInvariantsHold(sse));
        EXPECT_EQ(e.hooksWithoutNoFlush, 0) << "a cache emitted without noFlush";
        EXPECT_FALSE(e.noFlush);
    }

    // The instructions emitted since the mark, as objdump reads them.
    std::string Emitted()
    {
        std::string text;
        for (const Disassembled& d : Objdump(e.BytesFrom(mark)))
            text += (text.empty() ? "" : "; ") + d.text;
        // Moving the mark means an instruction is reported once. A bare call to Emitted()
        // therefore discards the code of the set-up.
        mark = e.code.size;
        return text;
    }
    // The default flag binds a slot without loading it and leaves it dirty; AcquireLoad gives a
    // clean entry at the cost of a load, and 0 gives a clean one with no code.
    void Bind(JitRegCache& cache, int32_t slot, int32_t flags = AcquireWrite) { cache.Acquire(slot, e, flags); }

    CountingEmitter e;
    JitRegCache gen;
    JitRegCache sse;
    int32_t mark = 0;
};

} // namespace

TEST_F(JitRegCacheTest, InitNamesTheRegistersInEntryOrder)
{
    const int32_t general[] = {RegEax, RegEcx, RegEdx, RegEbx, RegR8d, RegR9d, RegR10d, RegR11d};
    ASSERT_EQ(gen.count, 8);
    ASSERT_EQ(sse.count, 8);
    for (int32_t i = 0; i < 8; i++) {
        EXPECT_EQ(gen.entries[i].operand, JitOperand::Register(general[i]));
        EXPECT_EQ(gen.entries[i].slot, JitRegCache::kSlotFree);
        EXPECT_EQ(gen.EntryOfRegister(general[i]), i);
        EXPECT_EQ(sse.entries[i].operand, JitOperand::Register(RegXmm0 + i));
    }
    EXPECT_EQ(gen.EntryOfRegister(RegEsi), -1);
}

TEST_F(JitRegCacheTest, LoadsUseMovForIntegersAndFloatsAndMovqForDoubles)
{
    EXPECT_EQ(gen.Acquire(1, e, AcquireLoad), JitOperand::Register(RegEax));
    // Slots are 8 bytes apart from rdi and may be negative: slot -2 is at rdi-0x10. The wide flag
    // changes both the load and the returned operand to the 64-bit name.
    EXPECT_EQ(gen.Acquire(-2, e, AcquireLoad | AcquireWide), JitOperand::Register(RegRcx));
    sse.Acquire(3, e, AcquireLoad);
    sse.Acquire(4, e, AcquireLoad | AcquireDouble);
    EXPECT_EQ(Emitted(), "mov eax,DWORD PTR [rdi+0x8]; mov rcx,QWORD PTR [rdi-0x10]; "
                         "movd xmm0,DWORD PTR [rdi+0x18]; movq xmm1,QWORD PTR [rdi+0x20]");
    // A second acquire of a cached slot emits nothing.
    gen.Acquire(1, e, AcquireLoad);
    EXPECT_EQ(Emitted(), "");
}

TEST_F(JitRegCacheTest, ReadingAnAliasGivesTheSourceRegister)
{
    Bind(gen, 5, AcquireLoad);
    SetAlias(gen, 2, 5);
    Emitted();
    // A read needs no register of its own for slot 2: it gets eax, which holds slot 5, and the
    // alias stays recorded.
    EXPECT_EQ(gen.Acquire(2, e, AcquireLoad), JitOperand::Register(RegEax));
    EXPECT_EQ(Emitted(), "");
    EXPECT_EQ(AliasOf(gen, 2), 5);
}

TEST_F(JitRegCacheTest, WritingAnAliasCopiesFromTheSourceRegister)
{
    Bind(gen, 5, AcquireLoad);
    SetAlias(gen, 2, 5);
    Emitted();
    // A write must not touch slot 5's value in eax, so slot 2 takes the next free entry, ecx. The
    // old value is wanted too, hence the mov.
    EXPECT_EQ(gen.Acquire(2, e, AcquireLoad | AcquireWrite), JitOperand::Register(RegEcx));
    EXPECT_EQ(Emitted(), "mov ecx,eax");
    EXPECT_EQ(AliasOf(gen, 2), JitRegCache::kSlotFree);
    // Slot 2's memory never received the copied value, so the register is the only place that has
    // it.
    EXPECT_TRUE(gen.entries[1].dirty);
}

TEST_F(JitRegCacheTest, WritingASourceGivesTheFirstCopyAFreeRegister)
{
    Bind(gen, 5, AcquireLoad);
    SetAlias(gen, 2, 5);
    SetAlias(gen, 1, 5);
    Emitted();
    // The write asks for no load, yet the old value in eax must be saved first because slots 2 and
    // 1 still stand for it.
    gen.Acquire(5, e, AcquireWrite);
    EXPECT_EQ(Emitted(), "mov ecx,eax");
    EXPECT_EQ(gen.entries[1].slot, 2);
    EXPECT_TRUE(gen.entries[1].dirty);
    // Only one copy is made. The later alias now follows slot 2 in ecx instead of slot 5.
    EXPECT_EQ(AliasOf(gen, 1), 2);
}

TEST_F(JitRegCacheTest, WritingASourceWithoutAFreeRegisterStoresEveryCopy)
{
    Bind(gen, 5, AcquireLoad);
    // Seven more slots fill the remaining entries, so no register is free for a copy.
    for (int32_t slot = 10; slot < 17; slot++)
        Bind(gen, slot);
    SetAlias(gen, 2, 5);
    SetAlias(gen, 1, 5);
    Emitted();
    gen.Acquire(5, e, AcquireWrite);
    // Both copies go to memory from eax, in the order they were recorded, and no other entry is
    // evicted to make room.
    EXPECT_EQ(Emitted(), "mov DWORD PTR [rdi+0x10],eax; mov DWORD PTR [rdi+0x8],eax");
    EXPECT_EQ(gen.aliases.Count(), 0);
}

TEST_F(JitRegCacheTest, FlushWithKeepStoresAndRenumbers)
{
    Bind(gen, 5);
    SetAlias(gen, 7, 5);
    // The stores use the old numbers, 5 at 0x28 and 7 at 0x38. Then 3 is taken off what is kept:
    // slot 5 becomes 2 and its alias 7 becomes 4.
    gen.Flush(e, true, 3);
    EXPECT_EQ(Emitted(), "mov DWORD PTR [rdi+0x28],eax; mov DWORD PTR [rdi+0x38],eax");
    EXPECT_EQ(gen.entries[0].slot, 2);
    EXPECT_FALSE(gen.entries[0].dirty);
    EXPECT_EQ(AliasOf(gen, 4), 2);
    EXPECT_EQ(gen.aliases.Count(), 1);

    // Clean now: only the copy is written.
    gen.Flush(e, false, 0);
    EXPECT_EQ(Emitted(), "mov DWORD PTR [rdi+0x20],eax");
    EXPECT_EQ(gen.entries[0].slot, JitRegCache::kSlotFree);
    EXPECT_EQ(gen.aliases.Count(), 0);
}

TEST_F(JitRegCacheTest, EvictedRegisterStaysTakenUntilAPop)
{
    Bind(gen, 3);
    gen.EvictRegister(RegEax, e);
    EXPECT_EQ(Emitted(), "mov DWORD PTR [rdi+0x18],eax");
    // The entry no longer stands for a slot but is not free either, so the register cannot be
    // handed out while it is in use as scratch.
    EXPECT_EQ(gen.entries[0].slot, JitRegCache::kSlotScratch);
    EXPECT_TRUE(gen.IsRegisterBound(RegRax));
    // Evicting it again has nothing to store.
    gen.EvictRegister(RegEax, e);
    EXPECT_EQ(Emitted(), "");
    // A bound of 0 is enough to release the scratch mark.
    gen.DropSlotsBelow(0);
    EXPECT_EQ(gen.entries[0].slot, JitRegCache::kSlotFree);
    EXPECT_FALSE(gen.IsRegisterBound(RegEax));
}

TEST_F(JitRegCacheTest, ChoiceAmongEqualStampsTakesTheLowestUnreservedEntry)
{
    for (int32_t slot = 0; slot < 8; slot++)
        Bind(gen, slot, 0);
    // Equal stamps take age out of the choice. With entry 0 reserved, the lowest candidate left is
    // entry 1, ecx.
    for (int32_t i = 0; i < 8; i++)
        gen.entries[i].stamp = 7;
    gen.reservedMask = 1u << 0;
    EXPECT_EQ(gen.Acquire(20, e, AcquireWrite), JitOperand::Register(RegEcx));
    EXPECT_EQ(Emitted(), "");
}

TEST_F(JitRegCacheTest, LeastRecentlyUsedEntryIsReplacedAndStored)
{
    for (int32_t slot = 0; slot < 8; slot++)
        Bind(gen, slot);
    gen.Acquire(0, e, AcquireLoad); // eax is now the newest
    // Slot 1 in ecx is the oldest once slot 0 has been touched again. It is dirty, so it is stored
    // at 0x8 before ecx is reused.
    EXPECT_EQ(gen.Acquire(30, e, AcquireWrite), JitOperand::Register(RegEcx));
    EXPECT_EQ(Emitted(), "mov DWORD PTR [rdi+0x8],ecx");
}

TEST_F(JitRegCacheTest, WritingAnAliasWhoseSourceHoldsTheOnlyFreeChoiceLoadsNothing)
{
    Bind(gen, 5);
    for (int32_t slot = 10; slot < 17; slot++)
        Bind(gen, slot, 0);
    SetAlias(gen, 2, 5);
    // Bits 1 to 15 are reserved, which leaves entry 0 as the sole candidate, and that entry holds
    // the very source slot 2 copies.
    gen.reservedMask = 0xFFFEu;
    EXPECT_EQ(gen.Acquire(2, e, AcquireLoad | AcquireWrite), JitOperand::Register(RegEax));
    // Slot 5 goes to memory; eax already holds the value that slot 2 copies.
    EXPECT_EQ(Emitted(), "mov DWORD PTR [rdi+0x28],eax");
    EXPECT_EQ(gen.entries[0].slot, 2);
}

TEST_F(JitRegCacheTest, RebindMovesTheValueWithoutCode)
{
    Bind(gen, 0);
    Bind(gen, 3, AcquireLoad);
    SetAlias(gen, 4, 3);
    Emitted();
    ASSERT_TRUE(gen.Rebind(RegEax, 3, JitRegCache::kSlotFree));
    EXPECT_EQ(Emitted(), "");
    EXPECT_EQ(gen.entries[0].slot, 3);
    // Slot 3's memory still has the earlier value, so the moved entry must be stored later. Slot
    // 0's own pending value is given up without a store.
    EXPECT_TRUE(gen.entries[0].dirty);
    // The unmade copy of slot 3 took over slot 3's old register.
    EXPECT_EQ(gen.entries[1].slot, 4);
    EXPECT_TRUE(gen.entries[1].dirty);
    EXPECT_EQ(gen.aliases.Count(), 0);
}

TEST_F(JitRegCacheTest, RebindRefusesWhenAThirdSlotCopiesTheRegister)
{
    Bind(gen, 0);
    Bind(gen, 3, AcquireLoad);
    SetAlias(gen, 4, 3);
    SetAlias(gen, 1, 0);
    // Slot 1 still reads its value from eax as a copy of slot 0. Giving eax to slot 3 would leave
    // it without a source.
    EXPECT_FALSE(gen.Rebind(RegEax, 3, JitRegCache::kSlotFree));
    // Refused before anything changed.
    EXPECT_EQ(gen.entries[0].slot, 0);
    EXPECT_EQ(gen.entries[1].slot, 3);
    EXPECT_EQ(AliasOf(gen, 4), 3);
    EXPECT_EQ(AliasOf(gen, 1), 0);
}

TEST_F(JitRegCacheTest, RebindWithAnAllowedCopyNeedsACleanRegister)
{
    // Both operands copy local 10: the register may move to slot 1 only
    // while local 10's memory still holds the value.
    Bind(sse, 10);
    SetAlias(sse, 1, 10);
    SetAlias(sse, 0, 10);
    EXPECT_FALSE(sse.Rebind(RegXmm0, 1, 0));
    // The flush writes slot 10 but keeps it bound, so the entry is now clean and the same Rebind
    // call succeeds.
    sse.Flush(e, true, 0);
    ASSERT_TRUE(sse.Rebind(RegXmm0, 1, 0));
    EXPECT_EQ(sse.entries[0].slot, 1);
    EXPECT_EQ(sse.aliases.Count(), 0);
    Emitted();
}

TEST_F(JitRegCacheTest, PoppedSourceHandsItsRegisterToASurvivingCopy)
{
    Bind(gen, 0);
    SetAlias(gen, 3, 0);
    SetAlias(gen, 2, 0);
    gen.DropSlotsBelow(1);
    EXPECT_EQ(Emitted(), "");
    // Slot 3 was recorded first, so it inherits eax and slot 2 becomes a copy of it. No code is
    // needed, but the entry is dirty as slot 3 was never stored.
    EXPECT_EQ(gen.entries[0].slot, 3);
    EXPECT_TRUE(gen.entries[0].dirty);
    EXPECT_EQ(AliasOf(gen, 2), 3);
}

TEST_F(JitRegCacheTest, SwapRegistersCarriesTheWidthWithTheValue)
{
    Bind(gen, 1, AcquireWrite | AcquireWide);
    Bind(gen, 2, AcquireWrite);
    // The call takes no emitter and changes only the bookkeeping. Operands stay with their
    // registers while slot and width change places.
    gen.SwapRegisters(RegEax, RegEcx);
    EXPECT_EQ(gen.entries[0].slot, 2);
    EXPECT_FALSE(gen.entries[0].wide);
    EXPECT_EQ(gen.entries[0].operand, JitOperand::Register(RegEax));
    EXPECT_EQ(gen.entries[1].slot, 1);
    EXPECT_TRUE(gen.entries[1].wide);
    EXPECT_EQ(gen.entries[1].operand, JitOperand::Register(RegRcx));
}

TEST_F(JitRegCacheTest, A64BitValueKeepsItsWidthForStoresAndCopies)
{
    Bind(gen, 1, AcquireWrite | AcquireWide);
    // Reading the low half does not cut the value.
    EXPECT_EQ(gen.Acquire(1, e, AcquireLoad), JitOperand::Register(RegEax));
    SetAlias(gen, 2, 1);
    // A 32-bit write: the copy takes all 64 bits first.
    EXPECT_EQ(gen.Acquire(1, e, AcquireLoad | AcquireWrite), JitOperand::Register(RegEax));
    EXPECT_EQ(Emitted(), "mov rcx,rax");
    gen.Flush(e, false, 0);
    // After the 32-bit write slot 1 is narrow and stored as a DWORD, while slot 2 keeps the full
    // 64 bits it copied.
    EXPECT_EQ(Emitted(), "mov DWORD PTR [rdi+0x8],eax; mov QWORD PTR [rdi+0x10],rcx");
}

TEST_F(JitRegCacheTest, DoubleEntriesMoveWithMovq)
{
    Bind(sse, 1, AcquireWrite | AcquireDouble);
    SetAlias(sse, 2, 1);
    sse.Acquire(1, e, AcquireWrite | AcquireDouble);
    sse.Flush(e, false, 0);
    EXPECT_EQ(Emitted(), "movq xmm1,xmm0; movq QWORD PTR [rdi+0x8],xmm0; movq QWORD PTR [rdi+0x10],xmm1");
}

TEST_F(JitRegCacheTest, ReleaseStoresCopiesButNotTheSlotItself)
{
    Bind(gen, 1);
    EXPECT_TRUE(gen.Release(1, e, false));
    EXPECT_EQ(Emitted(), "");
    Bind(gen, 1, AcquireLoad);
    SetAlias(gen, 0, 1);
    Emitted();
    // The entry is clean this time, yet the result is true because a copy had to be stored. A
    // clean entry without copies gives false, as below.
    EXPECT_TRUE(gen.Release(1, e, false));
    EXPECT_EQ(Emitted(), "mov DWORD PTR [rdi],eax");
    Bind(gen, 1, AcquireLoad);
    Emitted();
    EXPECT_FALSE(gen.Release(1, e, false));
    Bind(gen, 1);
    gen.StoreAndRelease(1, e);
    EXPECT_EQ(Emitted(), "mov DWORD PTR [rdi+0x8],eax");
    EXPECT_FALSE(gen.IsRegisterBound(RegEax));
}

TEST_F(JitRegCacheTest, StoreSlotsFromStoresEverySlotAtOrAboveTheBound)
{
    Bind(gen, 1);
    Bind(gen, 2, AcquireLoad);
    Bind(gen, 3);
    SetAlias(gen, 0, 3);
    Emitted();
    gen.StoreSlotsFrom(2, e);
    // Slot 2 is stored although it was only loaded. Slot 0 lies below the bound but is stored too,
    // since its source, slot 3, loses its register.
    EXPECT_EQ(Emitted(), "mov DWORD PTR [rdi+0x10],ecx; mov DWORD PTR [rdi+0x18],edx; mov DWORD PTR [rdi],edx");
    EXPECT_EQ(gen.entries[0].slot, 1);
    EXPECT_EQ(gen.entries[1].slot, JitRegCache::kSlotFree);
    EXPECT_EQ(gen.entries[2].slot, JitRegCache::kSlotFree);
    EXPECT_EQ(gen.aliases.Count(), 0);

    // Dropping alone reports a dirty entry it forgets.
    Bind(gen, 4);
    EXPECT_TRUE(gen.DropSlotsFrom(3, e, true));
    EXPECT_EQ(Emitted(), "");
}

TEST_F(JitRegCacheTest, MoveAliasesHandsCopiesToTheOtherCache)
{
    Bind(gen, 1);
    Bind(gen, 5);
    SetAlias(gen, 0, 1);
    SetAlias(gen, 2, 1);
    SetAlias(gen, 3, 5);
    // Slot 1 moves to the SSE cache, its copies with it.
    sse.Acquire(1, e, AcquireWrite);
    // The aliases have to move before the release, which would otherwise store them from the
    // general register.
    gen.MoveAliases(sse, 1);
    EXPECT_TRUE(gen.Release(1, e, false));
    EXPECT_EQ(AliasOf(sse, 0), 1);
    EXPECT_EQ(AliasOf(sse, 2), 1);
    EXPECT_EQ(gen.aliases.Count(), 1);
    EXPECT_EQ(AliasOf(gen, 3), 5);
    sse.MarkDirty(1);
    EXPECT_TRUE(sse.entries[0].dirty);
    Emitted();
}
