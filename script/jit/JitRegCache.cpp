#include "script/jit/JitRegCache.h"

#include "Core/Base/FatalError.h"
#include "script/jit/X86Emitter.h"

// The cache's own moves and stores run under JitNoFlush: they must not
// trigger the JIT's flush hook.
namespace {

// The width comes from the register, so the memory side stays dword.
JitOperand SlotMemory(int32_t slot)
{
    return JitOperand::Memory(RegRdi, int64_t(slot) * 8, SizeDword);
}

JitOperand View(int32_t reg, bool wide)
{
    return JitOperand::Register(wide ? AsReg64(reg) : AsReg32(reg));
}

} // namespace

JitRegCache::JitRegCache()
{
    for (int32_t i = 0; i < kMaxEntries; i++) {
        entries[i] = JitRegCacheEntry{JitOperand(), kSlotFree, 0, false, false, false};
        entryOfRegister[i] = uint8_t(i);
    }
}

void JitRegCache::Init(int32_t firstCount, int32_t firstRegister, int32_t secondCount, int32_t secondRegister)
{
    ASSERT(firstCount >= 0 && secondCount >= 0 && firstCount + secondCount <= kMaxEntries);
    for (int32_t r = 0; r < kMaxEntries; r++)
        entryOfRegister[r] = uint8_t(r);
    reservedMask = 0;
    count = firstCount + secondCount;
    for (int32_t i = 0; i < count; i++) {
        int32_t reg = i < firstCount ? firstRegister + i : secondRegister + (i - firstCount);
        entries[i] = JitRegCacheEntry{JitOperand::Register(reg), kSlotFree, 0, false, false, false};
        entryOfRegister[reg & 15] = uint8_t(i);
    }
    aliases.Clear();
    clock = 0;
}

void JitRegCache::InitGeneral(int32_t firstCount, int32_t firstRegister, int32_t secondCount, int32_t secondRegister)
{
    Init(firstCount, AsReg32(firstRegister), secondCount, AsReg32(secondRegister));
}

void JitRegCache::InitSse(int32_t n, int32_t first)
{
    Init(n, first, 0, 0);
}

void JitRegCache::CopyFrom(const JitRegCache& other)
{
    for (int32_t i = 0; i < kMaxEntries; i++) {
        entries[i] = other.entries[i];
        entryOfRegister[i] = other.entryOfRegister[i];
    }
    count = other.count;
    clock = other.clock;
    reservedMask = other.reservedMask;
    aliases = other.aliases;
}

void JitRegCache::Stamp(int32_t entry)
{
    clock++;
    entries[entry].stamp = clock;
}

int32_t JitRegCache::EntryOfSlot(int32_t slot) const
{
    if (slot == kSlotFree)
        return -1;
    for (int32_t i = 0; i < count; i++)
        if (entries[i].slot == slot)
            return i;
    return -1;
}

int32_t JitRegCache::EntryOfRegister(int32_t reg) const
{
    int32_t i = entryOfRegister[reg & 15];
    if (i < count && (entries[i].operand.reg & 15) == (reg & 15))
        return i;
    return -1;
}

int32_t JitRegCache::AliasRoot(int32_t slot) const
{
    const int32_t* source = aliases.FindValue(slot);
    return source ? *source : slot;
}

int32_t JitRegCache::Find(int32_t slot, bool forWrite)
{
    if (const int32_t* source = aliases.FindValue(slot)) {
        if (forWrite)
            return -1;
        slot = *source;
    }
    int32_t i = EntryOfSlot(slot);
    if (i < 0)
        return -1;
    Stamp(i);
    if (forWrite)
        entries[i].dirty = true;
    return i;
}

JitOperand JitRegCache::Lookup(int32_t slot, bool forWrite)
{
    int32_t i = Find(slot, forWrite);
    return i < 0 ? JitOperand() : entries[i].operand;
}

// A reserved register may be free in the cache and still hold part of an
// address a translator is about to use, so it never receives a copy.
int32_t JitRegCache::FirstFreeEntry() const
{
    for (int32_t i = 0; i < count; i++)
        if (entries[i].slot == kSlotFree && !(reservedMask >> (entries[i].operand.reg & 15) & 1))
            return i;
    return -1;
}

// The first free unreserved entry, else the unreserved one unused longest
// (lowest index on ties).
int32_t JitRegCache::ChooseEntry() const
{
    int32_t best = -1;
    uint32_t bestAge = 0;
    for (int32_t i = 0; i < count; i++) {
        if (reservedMask >> (entries[i].operand.reg & 15) & 1)
            continue;
        if (entries[i].slot == kSlotFree)
            return i;
        uint32_t age = clock - entries[i].stamp;
        if (best < 0 || age > bestAge) {
            best = i;
            bestAge = age;
        }
    }
    ASSERT(best >= 0);
    return best < 0 ? 0 : best;
}

void JitRegCache::StoreEntry(int32_t slot, int32_t entry, X86Emitter& jit)
{
    // A scratch register belongs to no slot and has nowhere to go.
    if (!IsStackSlot(slot))
        return;
    JitNoFlush scope(jit);
    const JitRegCacheEntry& e = entries[entry];
    if (e.isDouble)
        jit.Movq(SlotMemory(slot), e.operand);
    else
        jit.Mov(SlotMemory(slot), e.operand);
}

// Copies entry from's value into entry to, whose binding is already set.
void JitRegCache::EmitCopy(int32_t to, int32_t from, X86Emitter& jit)
{
    JitRegCacheEntry& t = entries[to];
    const JitRegCacheEntry& f = entries[from];
    if (f.isDouble) {
        jit.Movq(t.operand, f.operand);
        t.isDouble = true;
    } else if (f.wide) {
        t.operand = View(t.operand.reg, true);
        jit.Mov(t.operand, View(f.operand.reg, true));
        t.wide = true;
    } else {
        t.operand = View(t.operand.reg, false);
        jit.Mov(t.operand, View(f.operand.reg, false));
    }
}

JitOperand JitRegCache::Acquire(int32_t slot, X86Emitter& jit, int32_t flags)
{
    bool load = (flags & AcquireLoad) != 0;
    bool write = (flags & AcquireWrite) != 0;
    bool wide = (flags & AcquireWide) != 0;
    bool isDouble = (flags & AcquireDouble) != 0;

    int32_t found = Find(slot, write);
    if (found >= 0) {
        // The copies take the value before it changes, at its old width.
        if (write)
            DetachAliases(slot, found, jit);
        JitRegCacheEntry& e = entries[found];
        // A read of a 64-bit value in its low half leaves the entry 64-bit:
        // its store and its copies must keep the whole value.
        bool narrowRead = !write && !wide && e.wide;
        if (IsGeneralRegister(e.operand.reg) && !narrowRead && (e.operand.reg >= Reg64) != wide) {
            e.operand = View(e.operand.reg, wide);
            e.wide = wide;
        }
        Stamp(found);
        return narrowRead ? View(e.operand.reg, false) : e.operand;
    }

    int32_t sourceReg = RegNone;
    int32_t sourceSlot = slot;
    if (write) {
        if (const int32_t* source = aliases.FindValue(slot)) {
            sourceSlot = AliasRoot(*source);
            int32_t j = EntryOfSlot(sourceSlot);
            if (j >= 0) {
                Stamp(j);
                sourceReg = entries[j].operand.reg;
            }
            aliases.Remove(slot);
        }
    }

    int32_t chosen = ChooseEntry();
    JitRegCacheEntry& e = entries[chosen];
    if (e.slot != kSlotFree) {
        if (e.dirty)
            StoreEntry(e.slot, chosen, jit);
        DetachAliases(e.slot, chosen, jit);
    }
    e.dirty = write;
    e.slot = slot;
    Stamp(chosen);
    e.operand = View(e.operand.reg, wide);
    e.wide = wide;
    e.isDouble = isDouble;

    if (load)
        FillEntry(chosen, sourceReg, sourceSlot, jit);
    return e.operand;
}

// Gives a newly bound entry its value: from the register of the slot it
// copies when there is one, else from memory.
void JitRegCache::FillEntry(int32_t entry, int32_t sourceReg, int32_t sourceSlot, X86Emitter& jit)
{
    JitNoFlush scope(jit);
    const JitRegCacheEntry& e = entries[entry];
    if (sourceReg == RegNone) {
        if (e.isDouble)
            jit.Movq(e.operand, SlotMemory(sourceSlot));
        else
            jit.Mov(e.operand, SlotMemory(sourceSlot));
        return;
    }
    // The source's register may be the one just chosen; it still holds the
    // value then and nothing is emitted.
    if (AsReg64(sourceReg) == AsReg64(e.operand.reg))
        return;
    if (sourceReg < Reg16 && e.operand.reg < Reg16)
        jit.Mov(e.operand, JitOperand::Register(sourceReg));
    else if (e.isDouble)
        jit.Movq(e.operand, JitOperand::Register(sourceReg));
    else
        jit.Mov(View(e.operand.reg, true), View(sourceReg, true));
}

void JitRegCache::DetachAliases(int32_t slot, int32_t entry, X86Emitter& jit)
{
    int32_t first = -1;
    for (int32_t k = 0; k < aliases.Count(); k++) {
        if (aliases.ValueAt(k) == slot) {
            first = k;
            break;
        }
    }
    if (first < 0)
        return;
    JitNoFlush scope(jit);
    int32_t freeEntry = FirstFreeEntry();
    if (freeEntry >= 0) {
        // The first copy gets a register of its own; the others copy it.
        int32_t firstSlot = aliases.KeyAt(first);
        for (int32_t k = first + 1; k < aliases.Count(); k++)
            if (aliases.ValueAt(k) == slot)
                aliases.ValueAt(k) = firstSlot;
        aliases.RemoveAt(first);
        JitRegCacheEntry& f = entries[freeEntry];
        f.slot = firstSlot;
        f.dirty = true;
        Stamp(freeEntry);
        f.wide = false;
        f.isDouble = false;
        EmitCopy(freeEntry, entry, jit);
        return;
    }
    for (int32_t k = first; k < aliases.Count();) {
        if (aliases.ValueAt(k) != slot) {
            k++;
            continue;
        }
        StoreEntry(aliases.KeyAt(k), entry, jit);
        if (aliases.RemoveAt(k) < 0)
            break;
    }
}

void JitRegCache::Flush(X86Emitter& jit, bool keep, int32_t delta)
{
    JitNoFlush scope(jit);
    for (int32_t i = 0; i < count; i++) {
        JitRegCacheEntry& e = entries[i];
        if (e.slot == kSlotFree)
            continue;
        if (e.dirty)
            StoreEntry(e.slot, i, jit);
        for (int32_t k = 0; k < aliases.Count(); k++)
            if (aliases.ValueAt(k) == e.slot)
                StoreEntry(aliases.KeyAt(k), i, jit);
        // Slot numbers wrap like the machine's: a scratch marker renumbers
        // without overflow.
        e.slot = keep ? int32_t(uint32_t(e.slot) - uint32_t(delta)) : kSlotFree;
        e.dirty = false;
    }
    if (!keep) {
        aliases.Clear();
        return;
    }
    int32_t n = aliases.Count();
    Array<int32_t> pairs;
    pairs.Resize(2 * n);
    for (int32_t k = 0; k < n; k++) {
        pairs[2 * k] = aliases.KeyAt(k) - delta;
        pairs[2 * k + 1] = aliases.ValueAt(k) - delta;
    }
    aliases.Clear();
    for (int32_t k = 0; k < n; k++)
        aliases.ValueAt(aliases.FindOrAdd(pairs[2 * k])) = pairs[2 * k + 1];
}

void JitRegCache::DropSlotsBelow(int32_t bound)
{
    for (int32_t k = 0; k < aliases.Count();) {
        int32_t aliasSlot = aliases.KeyAt(k);
        int32_t source = aliases.ValueAt(k);
        if (aliasSlot >= bound && source >= bound) {
            k++;
            continue;
        }
        if (aliasSlot >= bound) {
            // The copy outlives its source: the source's register becomes
            // the copy's, so the value survives without an instruction.
            int32_t j = EntryOfSlot(source);
            if (j >= 0) {
                entries[j].slot = aliasSlot;
                entries[j].dirty = true;
                for (int32_t m = 0; m < aliases.Count(); m++)
                    if (m != k && aliases.ValueAt(m) == source)
                        aliases.ValueAt(m) = aliasSlot;
            }
        }
        if (aliases.RemoveAt(k) < 0)
            break;
    }
    for (int32_t i = 0; i < count; i++) {
        if (entries[i].slot != kSlotFree && entries[i].slot < bound) {
            entries[i].slot = kSlotFree;
            entries[i].dirty = false;
        }
    }
}

bool JitRegCache::DropSlotsFrom(int32_t bound, X86Emitter& jit, bool noStore)
{
    bool changed = false;
    JitNoFlush scope(jit);
    for (int32_t k = 0; k < aliases.Count();) {
        int32_t aliasSlot = aliases.KeyAt(k);
        int32_t source = aliases.ValueAt(k);
        if (aliasSlot < bound && source < bound) {
            k++;
            continue;
        }
        int32_t j = EntryOfSlot(source);
        if (!noStore && j >= 0)
            StoreEntry(aliasSlot, j, jit);
        changed = true;
        if (aliases.RemoveAt(k) < 0)
            break;
    }
    for (int32_t i = 0; i < count; i++) {
        JitRegCacheEntry& e = entries[i];
        if (e.slot != kSlotFree && e.slot >= bound) {
            changed = changed || e.dirty;
            e.slot = kSlotFree;
            e.dirty = false;
        }
    }
    return changed;
}

bool JitRegCache::Release(int32_t slot, X86Emitter& jit, bool noStore)
{
    bool changed = false;
    JitNoFlush scope(jit);
    for (int32_t k = 0; k < aliases.Count();) {
        int32_t aliasSlot = aliases.KeyAt(k);
        if (aliasSlot != slot && aliases.ValueAt(k) != slot) {
            k++;
            continue;
        }
        int32_t j = EntryOfSlot(AliasRoot(aliases.ValueAt(k)));
        if (j >= 0) {
            Stamp(j);
            if (!noStore)
                StoreEntry(aliasSlot, j, jit);
        }
        changed = true;
        if (aliases.RemoveAt(k) < 0)
            break;
    }
    int32_t i = EntryOfSlot(slot);
    if (i >= 0) {
        changed = changed || entries[i].dirty;
        entries[i].slot = kSlotFree;
        entries[i].dirty = false;
    }
    return changed;
}

void JitRegCache::StoreAndRelease(int32_t slot, X86Emitter& jit)
{
    int32_t i = EntryOfSlot(slot);
    if (i >= 0)
        StoreEntry(slot, i, jit);
    Release(slot, jit, false);
}

void JitRegCache::StoreSlotsFrom(int32_t bound, X86Emitter& jit)
{
    for (int32_t i = 0; i < count; i++)
        if (entries[i].slot != kSlotFree && entries[i].slot >= bound)
            StoreEntry(entries[i].slot, i, jit);
    DropSlotsFrom(bound, jit, false);
}

void JitRegCache::EvictRegister(int32_t reg, X86Emitter& jit)
{
    int32_t i = EntryOfRegister(reg);
    if (i < 0)
        return;
    int32_t slot = entries[i].slot;
    // A scratch register is detached already.
    if (!IsStackSlot(slot))
        return;
    StoreEntry(slot, EntryOfSlot(slot), jit);
    Release(slot, jit, false);
    entries[i].slot = kSlotScratch;
    entries[i].dirty = false;
}

bool JitRegCache::IsRegisterBound(int32_t reg) const
{
    for (int32_t i = 0; i < count; i++)
        if ((entries[i].operand.reg & 15) == (reg & 15) && entries[i].slot != kSlotFree)
            return true;
    return false;
}

void JitRegCache::MarkDirty(int32_t slot)
{
    int32_t i = EntryOfSlot(slot);
    if (i >= 0)
        entries[i].dirty = true;
}

void JitRegCache::MoveAliases(JitRegCache& other, int32_t slot)
{
    for (int32_t k = 0; k < aliases.Count();) {
        if (aliases.ValueAt(k) != slot) {
            k++;
            continue;
        }
        other.aliases.ValueAt(other.aliases.FindOrAdd(aliases.KeyAt(k))) = slot;
        if (aliases.RemoveAt(k) < 0)
            break;
    }
}

// The width travels with the value: after the XCHG each register holds the
// other's value, so its view and wide flag must describe that value.
void JitRegCache::SwapRegisters(int32_t regA, int32_t regB)
{
    int32_t a = EntryOfRegister(regA);
    int32_t b = EntryOfRegister(regB);
    if (a < 0 || b < 0 || a == b)
        return;
    // The bindings change places; each entry keeps its own register.
    int32_t regOfA = entries[a].operand.reg;
    int32_t regOfB = entries[b].operand.reg;
    JitRegCacheEntry saved = entries[a];
    entries[a] = entries[b];
    entries[b] = saved;
    bool general = IsGeneralRegister(regOfA);
    entries[a].operand = general ? View(regOfA, entries[a].wide) : JitOperand::Register(regOfA);
    entries[b].operand = general ? View(regOfB, entries[b].wide) : JitOperand::Register(regOfB);
}

// Every alias of the register's slot must be slot or allowed, and a dirty
// value may not leave a slot that lives on (allowed set). Checked before
// anything changes, so a refusal leaves the cache as it was.
static bool RebindAllowed(const HashMap<int32_t, int32_t>& aliases, int32_t current, int32_t slot, int32_t allowed,
                          bool dirty)
{
    for (int32_t k = 0; k < aliases.Count(); k++) {
        if (aliases.ValueAt(k) != current)
            continue;
        int32_t aliasSlot = aliases.KeyAt(k);
        if (aliasSlot != slot && aliasSlot != allowed)
            return false;
        if (allowed != JitRegCache::kSlotFree && dirty)
            return false;
    }
    return true;
}

bool JitRegCache::Rebind(int32_t reg, int32_t slot, int32_t allowed)
{
    int32_t own = EntryOfRegister(reg);
    if (own < 0)
        return false;
    JitRegCacheEntry& e = entries[own];
    int32_t current = e.slot;
    if (!IsStackSlot(current))
        return false;
    if (!RebindAllowed(aliases, current, slot, allowed, e.dirty))
        return false;

    // The unmade copies of slot take slot's register, which still holds the
    // old value: the first copy is bound to it, the others copy the first.
    int32_t rememberedWide = -1;
    int32_t rememberedDouble = -1;
    int32_t holder = kSlotFree;
    int32_t old = EntryOfSlot(slot);
    for (int32_t k = 0; old >= 0 && old != own && k < aliases.Count();) {
        if (aliases.ValueAt(k) != slot) {
            k++;
            continue;
        }
        if (holder != kSlotFree) {
            aliases.ValueAt(k) = holder;
            k++;
            continue;
        }
        holder = aliases.KeyAt(k);
        Stamp(old);
        entries[old].slot = holder;
        entries[old].dirty = true;
        rememberedWide = entries[old].wide;
        rememberedDouble = entries[old].isDouble;
        if (aliases.RemoveAt(k) < 0)
            break;
    }

    aliases.Remove(slot);
    if (allowed != kSlotFree)
        aliases.Remove(allowed);

    old = EntryOfSlot(slot);
    if (old >= 0) {
        rememberedWide = entries[old].wide;
        rememberedDouble = entries[old].isDouble;
        if (old != own) {
            entries[old].slot = kSlotFree;
            entries[old].dirty = false;
        }
    }

    if (reg >= Reg64 && reg < RegXmm) {
        e.operand = JitOperand::Register(reg);
        e.wide = true;
    } else {
        e.wide = rememberedWide > 0;
    }
    e.slot = slot;
    e.dirty = true;
    if (rememberedDouble >= 0)
        e.isDouble = rememberedDouble > 0;
    return true;
}
