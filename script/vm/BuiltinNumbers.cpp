// Builtins on numbers: floating-point remainders, the 64-bit integer
// operations (loads, stores, arithmetic, comparisons, conversions), bit scans
// and array-reference slices. Binary 64-bit routines take slot 1 as the left
// and slot 0 as the right operand, write slot 1 and pop 1.
#include "script/vm/BuiltinRoutines.h"

#include "script/vm/ScriptProgram.h"
#include "script/vm/VmValues.h"

#include <cmath>

// The result takes the sign of the left operand, so -7 and 3 give -1. A zero divisor yields NaN
// and no error, unlike the integer divisions below.
void VM_CALL BuiltinFmod(NativeFrame* frame)
{
    StoreAt<float>(frame->Arg(1), std::fmod(LoadAt<float>(frame->Arg(1)), LoadAt<float>(frame->Arg(0))));
    frame->Pop(1);
}

void VM_CALL BuiltinDmod(NativeFrame* frame)
{
    StoreAt<double>(frame->Arg(1), std::fmod(LoadAt<double>(frame->Arg(1)), LoadAt<double>(frame->Arg(0))));
    frame->Pop(1);
}

// ---- Loads and stores ----

void VM_CALL BuiltinPushLconst(NativeFrame* frame) { frame->SetWord(0, uint64_t(int64_t(frame->ArgInt(0)))); }
// Sign-extends the int: -1 stays -1 in 64 bits.
void VM_CALL BuiltinConvItol(NativeFrame* frame) { BuiltinPushLconst(frame); }
// The uint32_t cast zero-extends instead: an int slot holding -1 becomes 4294967295.
void VM_CALL BuiltinConvUitol(NativeFrame* frame) { frame->SetWord(0, uint32_t(frame->ArgInt(0))); }
void VM_CALL BuiltinPushcLconst(NativeFrame* frame) { frame->SetWord(0, frame->runtime->longPool[frame->ArgInt(0)]); }

void VM_CALL BuiltinPload64(NativeFrame* frame)
{
    // Both factors are unsigned and the product is 64 bits wide, so it cannot wrap: index 5 and
    // scale 8 give 40, while -1 counts as 4294967295 and not as a step back.
    uint64_t offset = uint64_t(uint32_t(frame->ArgInt(0))) * uint32_t(frame->ArgInt(1));
    const uint8_t* base = static_cast<const uint8_t*>(frame->ArgPointer(2));
    // The operands are read before the pop, which renumbers the slots: the pointer's slot 2
    // becomes slot 0 and receives the result. A null base loads 0, whatever the offset.
    frame->Pop(2);
    frame->SetWord(0, base ? LoadAt<uint64_t>(reinterpret_cast<const void*>(uintptr_t(base) + offset)) : 0);
}

void VM_CALL BuiltinGload64(NativeFrame* frame)
{
    frame->SetWord(0, LoadAt<uint64_t>(frame->runtime->globals.data + frame->ArgInt(0)));
}

// Slot 0 holds the number n itself, so the stack as it was before n was pushed starts at slot 1; n
// = 0 copies the word directly below.
void VM_CALL BuiltinLpush64(NativeFrame* frame) { frame->SetWord(0, frame->ArgWord(frame->ArgInt(0) + 1)); }

// Slot 0 is n and slot 1 the value, with n numbered as in BuiltinLpush64. The write must precede
// the pop: n = 3 writes slot 4, which is slot 2 once two slots are gone.
static void StoreLocal64(NativeFrame* frame, int32_t pop)
{
    int32_t n = frame->ArgInt(0);
    frame->SetWord(n + 1, frame->ArgWord(1));
    frame->Pop(pop);
}

void VM_CALL BuiltinLstore64(NativeFrame* frame) { StoreLocal64(frame, 2); }
// Popping one slot removes just the number and leaves the stored value on top for further use; the
// global and pointer forms do the same.
void VM_CALL BuiltinLstore64Np(NativeFrame* frame) { StoreLocal64(frame, 1); }

static void StoreGlobal64(NativeFrame* frame, int32_t pop)
{
    StoreAt<uint64_t>(frame->runtime->globals.data + frame->ArgInt(0), frame->ArgWord(1));
    frame->Pop(pop);
}

void VM_CALL BuiltinGstore64(NativeFrame* frame) { StoreGlobal64(frame, 2); }
void VM_CALL BuiltinGstore64Np(NativeFrame* frame) { StoreGlobal64(frame, 1); }

// A null pointer drops the store, but the pop still happens, so the stack depth does not depend on
// the pointer.
static void StorePointer64(NativeFrame* frame, int32_t pop)
{
    void* pointer = frame->ArgPointer(0);
    if (pointer)
        StoreAt<uint64_t>(pointer, frame->ArgWord(1));
    frame->Pop(pop);
}

void VM_CALL BuiltinPstore64Imm0(NativeFrame* frame) { StorePointer64(frame, 2); }
void VM_CALL BuiltinPstore64Imm0Np(NativeFrame* frame) { StorePointer64(frame, 1); }

static void Increment64(NativeFrame* frame, bool post)
{
    // The 32-bit step is sign-extended, so -1 decrements through the wrapping unsigned addition.
    uint64_t delta = uint64_t(int64_t(frame->ArgInt(0)));
    void* pointer = frame->ArgPointer(1);
    frame->Pop(1);
    if (!pointer) {
        frame->SetWord(0, 0);
        return;
    }
    uint64_t old = LoadAt<uint64_t>(pointer);
    StoreAt<uint64_t>(pointer, old + delta);
    // With 5 in memory and a step of 2, memory becomes 7; the post form returns 5 and the other 7.
    frame->SetWord(0, post ? old : old + delta);
}

void VM_CALL BuiltinPinc64(NativeFrame* frame) { Increment64(frame, false); }
void VM_CALL BuiltinPinc64Post(NativeFrame* frame) { Increment64(frame, true); }

// ---- Arithmetic ----

static void Binary64(NativeFrame* frame, uint64_t result)
{
    // The caller has already computed the result from both slots, so the left operand may be
    // overwritten; the pop then makes it the top.
    frame->SetWord(1, result);
    frame->Pop(1);
}

// Both operands read as unsigned words, so addition, subtraction and multiplication wrap instead
// of overflowing; signed operations cast them. The macros need a variable named frame.
#define LEFT frame->ArgWord(1)
#define RIGHT frame->ArgWord(0)
void VM_CALL BuiltinLadd(NativeFrame* frame) { Binary64(frame, LEFT + RIGHT); }
void VM_CALL BuiltinLsub(NativeFrame* frame) { Binary64(frame, LEFT - RIGHT); }
void VM_CALL BuiltinLmul(NativeFrame* frame) { Binary64(frame, LEFT * RIGHT); }
void VM_CALL BuiltinLand(NativeFrame* frame) { Binary64(frame, LEFT & RIGHT); }
void VM_CALL BuiltinLor(NativeFrame* frame) { Binary64(frame, LEFT | RIGHT); }
void VM_CALL BuiltinLxor(NativeFrame* frame) { Binary64(frame, LEFT ^ RIGHT); }
// C++ leaves shifts by 64 or more undefined, so the count is taken modulo 64: 65 shifts by 1.
void VM_CALL BuiltinLshl(NativeFrame* frame) { Binary64(frame, LEFT << (RIGHT & 63)); }
void VM_CALL BuiltinLshr(NativeFrame* frame) { Binary64(frame, LEFT >> (RIGHT & 63)); }
// The signed cast copies the sign bit in: -8 shifted by 1 gives -4, where BuiltinLshr gives
// 0x7FFFFFFFFFFFFFFC.
void VM_CALL BuiltinLsar(NativeFrame* frame) { Binary64(frame, uint64_t(int64_t(LEFT) >> (RIGHT & 63))); }

static const char* const kDivideByZero = "divide by zero";

// Returns null on success or the error text. On a zero divisor nothing is written or popped, so
// both operands are still on the stack.
const char* VM_CALL BuiltinLdiv(NativeFrame* frame)
{
    if (RIGHT == 0)
        return kDivideByZero;
    // INT64_MIN / -1, the other signed division C++ leaves undefined, is not tested here, so it
    // reaches DivideInt64.
    Binary64(frame, uint64_t(DivideInt64(int64_t(LEFT), int64_t(RIGHT))));
    return nullptr;
}

const char* VM_CALL BuiltinLmod(NativeFrame* frame)
{
    if (RIGHT == 0)
        return kDivideByZero;
    Binary64(frame, uint64_t(RemainderInt64(int64_t(LEFT), int64_t(RIGHT))));
    return nullptr;
}

// Unsigned division has no undefined case besides the zero divisor, so the plain operator is
// enough.
const char* VM_CALL BuiltinUldiv(NativeFrame* frame)
{
    if (RIGHT == 0)
        return kDivideByZero;
    Binary64(frame, LEFT / RIGHT);
    return nullptr;
}

const char* VM_CALL BuiltinUlmod(NativeFrame* frame)
{
    if (RIGHT == 0)
        return kDivideByZero;
    Binary64(frame, LEFT % RIGHT);
    return nullptr;
}

// ---- Comparisons: an int 0 or 1 in the low half of slot 1 ----

static void Compare64(NativeFrame* frame, bool holds)
{
    frame->SetInt(1, holds ? 1 : 0);
    frame->Pop(1);
}

void VM_CALL BuiltinLcmpeq(NativeFrame* frame) { Compare64(frame, LEFT == RIGHT); }
void VM_CALL BuiltinLcmpne(NativeFrame* frame) { Compare64(frame, LEFT != RIGHT); }
// The casts decide the order: -1 is less than 1 here, but BuiltinUlcmplt sees 18446744073709551615
// and answers 0. Equality needs no such pair.
void VM_CALL BuiltinLcmplt(NativeFrame* frame) { Compare64(frame, int64_t(LEFT) < int64_t(RIGHT)); }
void VM_CALL BuiltinLcmple(NativeFrame* frame) { Compare64(frame, int64_t(LEFT) <= int64_t(RIGHT)); }
void VM_CALL BuiltinLcmpgt(NativeFrame* frame) { Compare64(frame, int64_t(LEFT) > int64_t(RIGHT)); }
void VM_CALL BuiltinLcmpge(NativeFrame* frame) { Compare64(frame, int64_t(LEFT) >= int64_t(RIGHT)); }
void VM_CALL BuiltinUlcmplt(NativeFrame* frame) { Compare64(frame, LEFT < RIGHT); }
void VM_CALL BuiltinUlcmple(NativeFrame* frame) { Compare64(frame, LEFT <= RIGHT); }
void VM_CALL BuiltinUlcmpgt(NativeFrame* frame) { Compare64(frame, LEFT > RIGHT); }
void VM_CALL BuiltinUlcmpge(NativeFrame* frame) { Compare64(frame, LEFT >= RIGHT); }
#undef LEFT
#undef RIGHT

// Unsigned subtraction from 0 lets INT64_MIN negate to itself without signed overflow.
void VM_CALL BuiltinLneg(NativeFrame* frame) { frame->SetWord(0, 0 - frame->ArgWord(0)); }
void VM_CALL BuiltinLnot(NativeFrame* frame) { frame->SetWord(0, ~frame->ArgWord(0)); }
// Tests the whole word, so 0x100000000 is not zero although its low half is.
void VM_CALL BuiltinLcmpz(NativeFrame* frame) { frame->SetInt(0, frame->ArgWord(0) == 0); }
void VM_CALL BuiltinLcmpnz(NativeFrame* frame) { frame->SetInt(0, frame->ArgWord(0) != 0); }

// ---- Conversions ----

void VM_CALL BuiltinConvLtoi(NativeFrame*) {}
// A float has 24 significant bits, so large values are rounded: 16777217 becomes 16777216.
void VM_CALL BuiltinConvLtof(NativeFrame* frame) { StoreAt<float>(frame->Arg(0), float(int64_t(frame->ArgWord(0)))); }
void VM_CALL BuiltinConvLtod(NativeFrame* frame) { StoreAt<double>(frame->Arg(0), double(int64_t(frame->ArgWord(0)))); }
// A word with its top bit set would turn negative through the int64_t cast used above, hence a
// conversion of its own.
void VM_CALL BuiltinConvUltof(NativeFrame* frame) { StoreAt<float>(frame->Arg(0), UInt64ToFloat(frame->ArgWord(0))); }
void VM_CALL BuiltinConvUltod(NativeFrame* frame) { StoreAt<double>(frame->Arg(0), UInt64ToDouble(frame->ArgWord(0))); }
void VM_CALL BuiltinConvFtol(NativeFrame* frame) { frame->SetWord(0, uint64_t(DoubleToInt64(LoadAt<float>(frame->Arg(0))))); }
void VM_CALL BuiltinConvDtol(NativeFrame* frame) { frame->SetWord(0, uint64_t(DoubleToInt64(LoadAt<double>(frame->Arg(0))))); }
void VM_CALL BuiltinConvFtoul(NativeFrame* frame) { frame->SetWord(0, DoubleToUInt64(LoadAt<float>(frame->Arg(0)))); }
void VM_CALL BuiltinConvDtoul(NativeFrame* frame) { frame->SetWord(0, DoubleToUInt64(LoadAt<double>(frame->Arg(0)))); }

// ---- Bit operations ----

void VM_CALL BuiltinBsf(NativeFrame* frame) { frame->SetInt(0, LowestSetBit32(uint32_t(frame->ArgInt(0)))); }
void VM_CALL BuiltinBsr(NativeFrame* frame) { frame->SetInt(0, HighestSetBit32(uint32_t(frame->ArgInt(0)))); }
void VM_CALL BuiltinPopcnt(NativeFrame* frame) { frame->SetInt(0, __builtin_popcount(uint32_t(frame->ArgInt(0)))); }
void VM_CALL BuiltinBswap(NativeFrame* frame) { frame->SetInt(0, int32_t(__builtin_bswap32(uint32_t(frame->ArgInt(0))))); }
void VM_CALL BuiltinBsfl(NativeFrame* frame) { frame->SetInt(0, LowestSetBit64(frame->ArgWord(0))); }
void VM_CALL BuiltinBsrl(NativeFrame* frame) { frame->SetInt(0, HighestSetBit64(frame->ArgWord(0))); }
void VM_CALL BuiltinPopcntl(NativeFrame* frame) { frame->SetInt(0, __builtin_popcountll(frame->ArgWord(0))); }
// The swapped value needs all 64 bits, so it is stored as a word, while the scans and counts above
// store an int.
void VM_CALL BuiltinBswapl(NativeFrame* frame) { frame->SetWord(0, __builtin_bswap64(frame->ArgWord(0))); }

// ---- Array references: a data pointer and a 32-bit count ----

// Advances the reference at (pointer, count) by n elements of size bytes; the
// count drops to 0 when n is above it.
static void SliceForward(uint8_t* pointer, uint8_t* count, int32_t n, int32_t size)
{
    uintptr_t data = LoadAt<uintptr_t>(pointer);
    // The address moves by the full n * size even when n exceeds the count; the product is 64-bit,
    // so it cannot overflow.
    StoreAt<uintptr_t>(pointer, data + uintptr_t(int64_t(n) * int64_t(size)));
    uint32_t old = LoadAt<uint32_t>(count);
    // Compared as unsigned: a count of 5 with n = 2 leaves 3, with n = 7 leaves 0, and a negative
    // n, huge when unsigned, also leaves 0.
    StoreAt<uint32_t>(count, uint32_t(n) <= old ? old - uint32_t(n) : 0);
}

// Slot 2 holds the address of the reference, whose count lies 8 bytes in, behind the pointer. The
// address stays on the stack as the new slot 0, even when it is null and nothing is sliced.
void VM_CALL BuiltinSlicefwdInplace(NativeFrame* frame)
{
    int32_t size = frame->ArgInt(0);
    int32_t n = frame->ArgInt(1);
    uint8_t* reference = static_cast<uint8_t*>(frame->ArgPointer(2));
    frame->Pop(2);
    if (reference)
        SliceForward(reference, reference + 8, n, size);
}

void VM_CALL BuiltinSlicefwd(NativeFrame* frame)
{
    int32_t size = frame->ArgInt(0);
    int32_t n = frame->ArgInt(1);
    // Here the reference itself lies on the stack, pointer in slot 2 and count in slot 3. It is
    // changed before the pop, which makes these slots 0 and 1.
    SliceForward(frame->Arg(2), frame->Arg(3), n, size);
    frame->Pop(2);
}
