// The interpreter loop, written once as a template and instantiated by
// VmState for its three loops (Interpreter.cpp): the debug loop tests the
// pause flag after every instruction, the debug and checked loops count
// native calls in progress. Every loop tests null pointers, array bounds,
// division by zero, stack room and null function references.
// Dispatch is one indirect jump through a 256-entry label table per
// instruction (computed goto), which is why all handlers share one long
// function: labels cannot be jumped to across functions, and a call per
// instruction would cost more than the work of most handlers.
// The code pointer and the stack pointer live in
// locals and are written back to the stack whenever the loop leaves or calls
// a native. Code words are read with relaxed atomic loads because breakpoints
// patch their opcode bytes from other threads. Calls and returns keep the
// stack's record of frame slots, which a failed run's caller reads.
// Only Interpreter.cpp and the VM benchmark include this header.
#pragma once

#include "script/vm/Opcodes.h"
#include "script/vm/ScriptObject.h"
#include "script/vm/ScriptProgram.h"
#include "script/vm/VmState.h"
#include "script/vm/VmValues.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace VmLoop {

// Executes code words on a stack that grows downwards in 8-byte slots, with sp at slot 0, the top.
// A handler reads its operands through slot accessors like this one, stores its result with ST and
// jumps straight to the handler of the next word, so there is no loop head to return to. The this
// register, the step budget and the frame record live in the VmStack, where calls, natives and the
// run's caller share them. A 32-bit accessor reads only the first four bytes of its slot.
inline int32_t LI(const uint8_t* sp, uint32_t k) { return LoadAt<int32_t>(sp + uint64_t(k) * 8); }
inline uint32_t LU(const uint8_t* sp, uint32_t k) { return LoadAt<uint32_t>(sp + uint64_t(k) * 8); }
inline float LF(const uint8_t* sp, uint32_t k) { return LoadAt<float>(sp + uint64_t(k) * 8); }
inline double LD(const uint8_t* sp, uint32_t k) { return LoadAt<double>(sp + uint64_t(k) * 8); }
inline uint64_t LW(const uint8_t* sp, uint32_t k) { return LoadAt<uint64_t>(sp + uint64_t(k) * 8); }
inline uint8_t* LP(const uint8_t* sp, uint32_t k) { return LoadAt<uint8_t*>(sp + uint64_t(k) * 8); }
template<class T>
inline void ST(uint8_t* sp, uint32_t k, T value) { StoreAt<T>(sp + uint64_t(k) * 8, value); }

// Pointer plus a byte offset in address arithmetic, so that a wrapping sum is
// an address like any other and never undefined behaviour.
inline uint8_t* Offset(const uint8_t* p, uint64_t bytes) { return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(p) + bytes); }

// Exchanges n bytes between two blocks, 8 bytes at a time, then 4, 2, 1.
inline void SwapBytes(uint8_t* a, uint8_t* b, uint32_t n)
{
    // After the 8-byte pass fewer than 8 bytes remain, so each smaller width runs at most once.
    // For n = 21 the widths are 8, 8, 4 and 1.
    uint32_t done = 0;
    for (uint32_t width = 8; width > 0; width >>= 1)
        for (; n - done >= width; done += width) {
            uint8_t t[8];
            memcpy(t, a + done, width);
            // memmove, because this copy runs directly between the two blocks, which may be the
            // same block; the copies through t cannot overlap.
            memmove(a + done, b + done, width);
            memcpy(b + done, t, width);
        }
}

// The native at index, or null when the table has none there.
inline NativeFunction FindNativeEntry(const ProgramData* data, uint32_t index)
{
    // The unsigned comparison rejects an index past the table. An entry inside the table may
    // itself be null, so callers test the result in either case.
    return index < uint32_t(data->natives.count) ? data->natives.data[index] : nullptr;
}

// Runs from start until something stops it, and returns the result code. PauseTest adds the pause
// test between instructions, CountNatives keeps nativeDepth, and NullChecks compiles in
// VM_NULLCHECK. The null tests of the call handlers are plain ifs and stay whatever the flags are.
template<bool PauseTest, bool CountNatives, bool NullChecks>
int32_t Run(VmState* state, const uint32_t* start)
{
    VmStack* stack = state->stack;
    ProgramData* data = &state->program->data;
    // Natives are handed nothing but the stack, so the program data is hooked up before the first
    // instruction can call one.
    stack->runtime = data;
    const uint32_t* code = state->program->code.data;
    // Cached for the whole run, as is code above, so neither buffer may move while the loop is
    // active.
    uint8_t* const globals = data->globals.data;
    const uint8_t* const floor = stack->storageStart;
    uint8_t* sp = stack->sp;
    const uint32_t* pc = start;
    uint32_t w = 0;

    // Handlers in opcode order.
    static const void* const kHandlers[256] = {
        &&L_push_iconst, &&L_pushc_iconst, &&L_push_fconst, &&L_pushc_fconst,
        &&L_push_dconst, &&L_pushc_dconst, &&L_lpush32, &&L_lpush32f,
        &&L_lpush64d, &&L_lpushadr, &&L_lpushptr, &&L_lpush32_iconst,
        &&L_lpush32_ciconst, &&L_push_func, &&L_pop, &&L_gload8,
        &&L_gload8u, &&L_gload16, &&L_gload16u, &&L_gload32,
        &&L_gload32f, &&L_gload64d, &&L_gloadptr, &&L_gloadadr,
        &&L_gstore8, &&L_gstore16, &&L_gstore32, &&L_gstore32f,
        &&L_gstore64d, &&L_gstoreptr, &&L_gstore8_np, &&L_gstore16_np,
        &&L_gstore32_np, &&L_gstore32f_np, &&L_gstore64d_np, &&L_gstoreptr_np,
        &&L_lpush8, &&L_lpush8u, &&L_lpush16, &&L_lpush16u,
        &&L_lstore8, &&L_lstore16, &&L_lstore32, &&L_lstore32f,
        &&L_lstore64d, &&L_lstoreptr, &&L_lstore8_np, &&L_lstore16_np,
        &&L_lstore32_np, &&L_lstore32f_np, &&L_lstore64d_np, &&L_lstoreptr_np,
        &&L_lmove32, &&L_lmoveptr, &&L_lswapptr, &&L_range_iconst,
        &&L_range_ciconst, &&L_range, &&L_pload8, &&L_pload8u,
        &&L_pload16, &&L_pload16u, &&L_pload32, &&L_pload32f,
        &&L_pload64d, &&L_ploadptr, &&L_pload8_imm, &&L_pload8u_imm,
        &&L_pload16_imm, &&L_pload16u_imm, &&L_pload32_imm, &&L_pload32f_imm,
        &&L_pload64d_imm, &&L_ploadptr_imm, &&L_pstore8_imm, &&L_pstore8_imm_np,
        &&L_pstore16_imm, &&L_pstore16_imm_np, &&L_pstore32_imm, &&L_pstore32f_imm,
        &&L_pstore32_imm_np, &&L_pstore32f_imm_np, &&L_pstore64d_imm, &&L_pstore64d_imm_np,
        &&L_pstoreptr_imm, &&L_pstoreptr_imm_np, &&L_pinc8, &&L_pinc8u,
        &&L_pinc16, &&L_pinc16u, &&L_pinc32, &&L_pinc32f,
        &&L_pinc64d, &&L_pinc8_post, &&L_pinc8u_post, &&L_pinc16_post,
        &&L_pinc16u_post, &&L_pinc32_post, &&L_pinc32f_post, &&L_pinc64d_post,
        &&L_pcopy, &&L_pcopy_rev, &&L_pcopy_np, &&L_pswap,
        &&L_push_raw, &&L_pushz_raw, &&L_conv_itof, &&L_conv_uitof,
        &&L_conv_ftoi, &&L_conv_ftoui, &&L_conv_ftod, &&L_conv_dtof,
        &&L_conv_itod, &&L_conv_uitod, &&L_conv_dtoi, &&L_conv_dtoui,
        &&L_conv_itos, &&L_conv_itosb, &&L_conv_ptob, &&L_ineg,
        &&L_inot, &&L_fneg, &&L_dneg, &&L_aadd,
        &&L_laadd, &&L_aadd_iconst, &&L_aaddh_iconst, &&L_imul_iconst,
        &&L_iadd, &&L_isub, &&L_imul, &&L_idiv,
        &&L_uidiv, &&L_imod, &&L_uimod, &&L_ior,
        &&L_ior_iconst, &&L_iand, &&L_iand_iconst, &&L_ixor,
        &&L_ixor_iconst, &&L_ishl, &&L_ishl_iconst, &&L_ishr,
        &&L_ishr_iconst, &&L_isar, &&L_isar_iconst, &&L_icmpz,
        &&L_icmpnz, &&L_fcmpz, &&L_fcmpnz, &&L_dcmpz,
        &&L_dcmpnz, &&L_icmpnz_bz, &&L_icmpnz_bnz, &&L_fcmpnz_bz,
        &&L_fcmpnz_bnz, &&L_dcmpnz_bz, &&L_dcmpnz_bnz, &&L_icmpeq,
        &&L_icmpne, &&L_icmplt, &&L_icmple, &&L_icmpgt,
        &&L_icmpge, &&L_uicmplt, &&L_uicmple, &&L_uicmpgt,
        &&L_uicmpge, &&L_fcmpeq, &&L_fcmpne, &&L_fcmplt,
        &&L_fcmple, &&L_fcmpgt, &&L_fcmpge, &&L_dcmpeq,
        &&L_dcmpne, &&L_dcmplt, &&L_dcmple, &&L_dcmpgt,
        &&L_dcmpge, &&L_br, &&L_ibz_p, &&L_ibnz_p,
        &&L_fbz_p, &&L_fbnz_p, &&L_dbz_p, &&L_dbnz_p,
        &&L_ibz, &&L_ibnz, &&L_ibeq, &&L_ibne,
        &&L_iblt, &&L_ible, &&L_ibgt, &&L_ibge,
        &&L_uiblt, &&L_uible, &&L_uibgt, &&L_uibge,
        &&L_fbeq, &&L_fbne, &&L_fblt, &&L_fble,
        &&L_fbgt, &&L_fbge, &&L_dbeq, &&L_dbne,
        &&L_dblt, &&L_dble, &&L_dbgt, &&L_dbge,
        &&L_pcmpeq, &&L_pcmpne, &&L_pcmpz, &&L_pcmpnz,
        &&L_fadd, &&L_fsub, &&L_fmul, &&L_fdiv,
        &&L_dadd, &&L_dsub, &&L_dmul, &&L_ddiv,
        &&L_fadd_iconst, &&L_lfadd_iconst, &&L_lfadd, &&L_lfsub,
        &&L_lfmul, &&L_lfdiv, &&L_iadd_iconst, &&L_liadd_iconst,
        &&L_liadd, &&L_lisub, &&L_call, &&L_fcall,
        &&L_fcall_dg, &&L_vcall, &&L_ncall, &&L_nmcall,
        &&L_bcall, &&L_bmcall, &&L_bcall_trap, &&L_nvcall,
        &&L_ret, &&L_loadthis, &&L_loadthis_imm, &&L_pushthis,
        &&L_pushthis_adr, &&L_popthis, &&L_switch, &&L_halt,
        &&L_break, &&L_chkstk, &&L_fsqrt, &&L_dsqrt,
    };

// A code word holds the opcode in its low byte and the operand in the 24 bits above. The signed
// form relies on the arithmetic right shift to extend the sign: 0xFFFFFE05 has opcode 5 and gives
// -2 here, but 16777214 through VM_U24.
#define VM_S24 (int32_t(w) >> 8)
#define VM_U24 (w >> 8)
// Fused instructions split the operand instead. 0xFF020301 gives B0 = 3, B1 = 2 and S8 = -1; the
// 16-bit forms take the place of B1 and S8 together.
#define VM_B0 ((w >> 8) & 0xFF)
#define VM_B1 ((w >> 16) & 0xFF)
#define VM_S8 (int32_t(w) >> 24)
#define VM_U16 (w >> 16)
#define VM_S16 (int32_t(w) >> 16)
// The word is read once into w and every operand is decoded from that copy, so a patch arriving
// meanwhile cannot mix two states of the word. pc moves on before the jump: inside a handler it
// names the following word, and pc - 1 the instruction being run. All 256 table entries are
// filled, so the opcode byte needs no range test.
#define VM_FETCH()                                   \
    do {                                             \
        w = __atomic_load_n(pc, __ATOMIC_RELAXED);   \
        pc++;                                        \
        goto* kHandlers[w & 0xFF];                   \
    } while (0)
// The pause is taken between instructions, when the stack is consistent. stopIndex then names the
// next instruction, which has not run yet, whereas VM_STOP records the instruction that stopped.
#define VM_NEXT()                                                                \
    do {                                                                         \
        if constexpr (PauseTest) {                                               \
            if (__atomic_load_n(&stack->pauseFlag, __ATOMIC_RELAXED) != 0) {     \
                stack->sp = sp;                                                  \
                stack->stopIndex = int32_t(pc - code);                           \
                return VmResult_Paused;                                          \
            }                                                                    \
        }                                                                        \
        VM_FETCH();                                                              \
    } while (0)
// Writes sp back first, since the run's caller works from the stack object, and reports the
// failing instruction itself through pc - 1.
#define VM_FAIL(message)                                       \
    do {                                                       \
        stack->sp = sp;                                        \
        return state->RuntimeError(pc - 1, message);           \
    } while (0)
// Tests the base pointer before any offset is added. A null base plus an offset of 16 would be
// address 16, which no later null test would catch.
#define VM_NULLCHECK(p)                                        \
    do {                                                       \
        if constexpr (NullChecks)                              \
            if ((p) == nullptr)                                \
                VM_FAIL("null pointer dereference");           \
    } while (0)
// A call needs one slot for its return address. sp == floor means that the stack is full, so the
// comparison includes equality.
#define VM_CALLROOM()                                          \
    do {                                                       \
        if (sp <= floor)                                       \
            VM_FAIL("stack overflow");                         \
    } while (0)
// sp moves before value is evaluated, so a value that reads a slot would be off by one. Handlers
// that push a slot's content therefore read it into a variable first. The push does not test for
// room; chkstk has to have done so.
#define VM_PUSH(T, value)                                      \
    do {                                                       \
        sp -= 8;                                               \
        ST<T>(sp, 0, value);                                   \
    } while (0)
// Calls and backward branches use up the stack's step budget, so that
// every endless run (a loop or a recursion) reaches the test.
#define VM_STEP()                                                          \
    do {                                                                   \
        if (__builtin_expect(--stack->stepsLeft < 0, 0)) {                 \
            stack->sp = sp;                                                \
            return state->StepBudgetError(pc - 1);                         \
        }                                                                  \
    } while (0)
// The offset counts words from the following instruction, so -1 would branch to itself. Only
// offsets of zero or less cost a step: a forward branch cannot make an endless loop on its own.
// With stepsLeft at 1, one such branch or call passes and the next one ends the run.
#define VM_BRANCH()                                                        \
    do {                                                                   \
        if (VM_S24 <= 0)                                                   \
            VM_STEP();                                                     \
        pc += VM_S24;                                                      \
    } while (0)
// Unlike the pause in VM_NEXT, this records the index of the current instruction.
#define VM_STOP(result)                                        \
    do {                                                       \
        stack->sp = sp;                                        \
        stack->stopIndex = int32_t(pc - 1 - code);             \
        return result;                                         \
    } while (0)

    // Enters without the pause test, so even the debug loop completes one instruction when the
    // flag is already set, and a resumed run always makes progress.
    VM_FETCH();

    // ---- Constants and code addresses ----
L_push_iconst:
    // Covers -8388608 to 8388607. Constants outside that range need the pool form below.
    VM_PUSH(int32_t, VM_S24);
    VM_NEXT();
L_pushc_iconst:
    // The operand is a pool index and must lie within the pool.
    VM_PUSH(int32_t, data->intPool.data[VM_U24]);
    VM_NEXT();
L_push_fconst:
    // The operand is a whole number converted to float, so 3 gives 3.0f. Every 24-bit value
    // converts exactly; fractions come from the pool.
    VM_PUSH(float, float(VM_S24));
    VM_NEXT();
L_pushc_fconst:
    VM_PUSH(float, data->floatPool.data[VM_U24]);
    VM_NEXT();
L_push_dconst:
    VM_PUSH(double, double(VM_S24));
    VM_NEXT();
L_pushc_dconst:
    VM_PUSH(double, data->doublePool.data[VM_U24]);
    VM_NEXT();
L_push_func:
    // Turns a relative offset into an absolute code address, the form that fcall takes from the
    // stack. Code words are 4-byte aligned, so the two low bits are clear and fcall_dg also reads
    // it as a direct target.
    VM_PUSH(const uint32_t*, pc + VM_S24);
    VM_NEXT();

    // ---- Stack shaping ----
L_pop:
    sp += uint64_t(VM_U24) * 8;
    VM_NEXT();
L_push_raw:
    // Compares the bytes left with the bytes wanted, so no address below the stack is ever formed.
    // With 24 bytes left, 3 slots still fit and sp ends on the floor. The new slots keep whatever
    // they held before.
    if (sp - floor < int64_t(VM_U24) * 8)
        VM_FAIL("stack overflow");
    sp -= uint64_t(VM_U24) * 8;
    VM_NEXT();
L_pushz_raw:
    if (sp - floor < int64_t(VM_U24) * 8)
        VM_FAIL("stack overflow");
    sp -= uint64_t(VM_U24) * 8;
    // Cleared slots read as 0, 0.0 or null, so locals that own something start out empty.
    memset(sp, 0, uint64_t(VM_U24) * 8);
    VM_NEXT();
L_lswapptr: {
    // Exchanges the top two slots whole, so it serves any slot content, not just pointers.
    uint64_t a = LW(sp, 0);
    ST<uint64_t>(sp, 0, LW(sp, 1));
    ST<uint64_t>(sp, 1, a);
    VM_NEXT();
}

    // ---- Local slots ----
L_lpush32:
L_lpush32f: {
    // The bits are copied unchanged, so ints and floats share the handler. The slot number counts
    // from sp before the push: operand 0 duplicates the top.
    int32_t v = LI(sp, VM_U24);
    VM_PUSH(int32_t, v);
    VM_NEXT();
}
L_lpush64d:
L_lpushptr: {
    uint64_t v = LW(sp, VM_U24);
    VM_PUSH(uint64_t, v);
    VM_NEXT();
}
L_lpushadr: {
    // Taken before the push moves sp, like the values above. The result points into the stack
    // itself and is good only while that slot is in use.
    uint8_t* a = sp + uint64_t(VM_U24) * 8;
    VM_PUSH(uint8_t*, a);
    VM_NEXT();
}
L_lpush8: {
    // Only the low byte counts, and its sign is extended: a slot holding 0x1FF gives -1 here and
    // 255 in lpush8u.
    int32_t v = int8_t(LU(sp, VM_U24));
    VM_PUSH(int32_t, v);
    VM_NEXT();
}
L_lpush8u: {
    int32_t v = uint8_t(LU(sp, VM_U24));
    VM_PUSH(int32_t, v);
    VM_NEXT();
}
L_lpush16: {
    int32_t v = int16_t(LU(sp, VM_U24));
    VM_PUSH(int32_t, v);
    VM_NEXT();
}
L_lpush16u: {
    int32_t v = uint16_t(LU(sp, VM_U24));
    VM_PUSH(int32_t, v);
    VM_NEXT();
}
L_lstore8:
    // The slot number counts while the value is still on the stack, so operand 1 names the slot
    // that is the top after the pop. Just one byte is written and the rest of the slot keeps its
    // old content, which is why small locals are read back with the narrow loads.
    ST<uint8_t>(sp, VM_U24, uint8_t(LU(sp, 0)));
    sp += 8;
    VM_NEXT();
L_lstore16:
    ST<uint16_t>(sp, VM_U24, uint16_t(LU(sp, 0)));
    sp += 8;
    VM_NEXT();
L_lstore32:
L_lstore32f:
    ST<uint32_t>(sp, VM_U24, LU(sp, 0));
    sp += 8;
    VM_NEXT();
L_lstore64d:
L_lstoreptr:
    ST<uint64_t>(sp, VM_U24, LW(sp, 0));
    sp += 8;
    VM_NEXT();
L_lstore8_np:
    // The _np forms leave the value on the stack, where an enclosing expression can go on using
    // it.
    ST<uint8_t>(sp, VM_U24, uint8_t(LU(sp, 0)));
    VM_NEXT();
L_lstore16_np:
    ST<uint16_t>(sp, VM_U24, uint16_t(LU(sp, 0)));
    VM_NEXT();
L_lstore32_np:
L_lstore32f_np:
    ST<uint32_t>(sp, VM_U24, LU(sp, 0));
    VM_NEXT();
L_lstore64d_np:
L_lstoreptr_np:
    ST<uint64_t>(sp, VM_U24, LW(sp, 0));
    VM_NEXT();

    // ---- Fused local forms ----
L_lpush32_iconst: {
    // Does the work of lpush32 followed by push_iconst. Its fields are narrower: slots 0 to 255
    // and constants from -32768 to 32767.
    int32_t v = LI(sp, VM_B0);
    VM_PUSH(int32_t, v);
    VM_PUSH(int32_t, VM_S16);
    VM_NEXT();
}
L_lpush32_ciconst: {
    int32_t v = LI(sp, VM_B0);
    VM_PUSH(int32_t, v);
    // Sixteen bits of index reach only the first 65536 pool entries.
    VM_PUSH(int32_t, data->intPool.data[VM_U16]);
    VM_NEXT();
}
L_lmove32:
    // B0 is the destination and B1 the source in all the fused local forms. Nothing is pushed or
    // popped here.
    ST<uint32_t>(sp, VM_B0, LU(sp, VM_B1));
    VM_NEXT();
L_lmoveptr:
    ST<uint64_t>(sp, VM_B0, LW(sp, VM_B1));
    VM_NEXT();
L_liadd_iconst:
    // The addition is unsigned, so 2147483647 plus 1 wraps to -2147483648 without undefined
    // behaviour. The constant ranges from -128 to 127.
    ST<uint32_t>(sp, VM_B0, LU(sp, VM_B1) + uint32_t(VM_S8));
    VM_NEXT();
L_lfadd_iconst:
    ST<float>(sp, VM_B0, LF(sp, VM_B1) + float(VM_S8));
    VM_NEXT();
L_liadd:
    // Both slot numbers count before the pop, with the popped operand as slot 0.
    ST<uint32_t>(sp, VM_B0, LU(sp, VM_B1) + LU(sp, 0));
    sp += 8;
    VM_NEXT();
L_lisub:
    // The stack top is the left operand: with 10 on top and 3 in the local, the result is 7. lfsub
    // and lfdiv follow the same order, so swapping the operands here would break them silently.
    ST<uint32_t>(sp, VM_B0, LU(sp, 0) - LU(sp, VM_B1));
    sp += 8;
    VM_NEXT();
L_lfadd:
    ST<float>(sp, VM_B0, LF(sp, VM_B1) + LF(sp, 0));
    sp += 8;
    VM_NEXT();
L_lfsub:
    ST<float>(sp, VM_B0, LF(sp, 0) - LF(sp, VM_B1));
    sp += 8;
    VM_NEXT();
L_lfmul:
    ST<float>(sp, VM_B0, LF(sp, VM_B1) * LF(sp, 0));
    sp += 8;
    VM_NEXT();
L_lfdiv:
    ST<float>(sp, VM_B0, LF(sp, 0) / LF(sp, VM_B1));
    sp += 8;
    VM_NEXT();

    // ---- Globals ----
L_gload8:
    // Globals are addressed by byte offset, not by slot. Values under 32 bits are widened on load,
    // by sign or by zero according to the type, because the arithmetic handlers work on 32 bits.
    VM_PUSH(int32_t, LoadAt<int8_t>(globals + VM_U24));
    VM_NEXT();
L_gload8u:
    VM_PUSH(int32_t, LoadAt<uint8_t>(globals + VM_U24));
    VM_NEXT();
L_gload16:
    VM_PUSH(int32_t, LoadAt<int16_t>(globals + VM_U24));
    VM_NEXT();
L_gload16u:
    VM_PUSH(int32_t, LoadAt<uint16_t>(globals + VM_U24));
    VM_NEXT();
L_gload32:
L_gload32f:
    VM_PUSH(uint32_t, LoadAt<uint32_t>(globals + VM_U24));
    VM_NEXT();
L_gload64d:
L_gloadptr:
    VM_PUSH(uint64_t, LoadAt<uint64_t>(globals + VM_U24));
    VM_NEXT();
L_gloadadr:
    // The pushed address can be used by the pointer loads and stores like any other pointer.
    VM_PUSH(uint8_t*, globals + VM_U24);
    VM_NEXT();
L_gstore8:
    // Writes exactly the width of the variable, since a neighbouring global may begin at the next
    // byte.
    StoreAt<uint8_t>(globals + VM_U24, uint8_t(LU(sp, 0)));
    sp += 8;
    VM_NEXT();
L_gstore16:
    StoreAt<uint16_t>(globals + VM_U24, uint16_t(LU(sp, 0)));
    sp += 8;
    VM_NEXT();
L_gstore32:
L_gstore32f:
    StoreAt<uint32_t>(globals + VM_U24, LU(sp, 0));
    sp += 8;
    VM_NEXT();
L_gstore64d:
L_gstoreptr:
    StoreAt<uint64_t>(globals + VM_U24, LW(sp, 0));
    sp += 8;
    VM_NEXT();
L_gstore8_np:
    // As with the locals, the value stays on the stack.
    StoreAt<uint8_t>(globals + VM_U24, uint8_t(LU(sp, 0)));
    VM_NEXT();
L_gstore16_np:
    StoreAt<uint16_t>(globals + VM_U24, uint16_t(LU(sp, 0)));
    VM_NEXT();
L_gstore32_np:
L_gstore32f_np:
    StoreAt<uint32_t>(globals + VM_U24, LU(sp, 0));
    VM_NEXT();
L_gstore64d_np:
L_gstoreptr_np:
    StoreAt<uint64_t>(globals + VM_U24, LW(sp, 0));
    VM_NEXT();

    // ---- Index checks ----
L_range_iconst:
    // The unsigned comparison covers negative indices too: -1 reads as 4294967295 and fails
    // against any bound. The index stays on the stack for the access that follows.
    if (LU(sp, 0) >= VM_U24)
        VM_FAIL("array index out of bounds");
    VM_NEXT();
L_range_ciconst:
    // For bounds too large for the 24-bit operand.
    if (LU(sp, 0) >= uint32_t(data->intPool.data[VM_U24]))
        VM_FAIL("array index out of bounds");
    VM_NEXT();
L_range:
    // The index is on top and the length below it. A length of 0 refuses every index.
    if (LU(sp, 0) >= LU(sp, 1))
        VM_FAIL("array index out of bounds");
    // The index takes the slot of the length, so index 2 with length 5 leaves just 2, the same
    // stack that the constant forms leave.
    ST<uint32_t>(sp, 1, LU(sp, 0));
    sp += 8;
    VM_NEXT();

    // ---- Indexed pointer loads: the element replaces the base ----
#define VM_PLOAD(T, Wide)                                                   \
    {                                                                       \
        uint8_t* base = LP(sp, 1);                                          \
        VM_NULLCHECK(base);                                                 \
        uint8_t* at = Offset(base, uint64_t(LU(sp, 0)) * VM_U24);           \
        ST<Wide>(sp, 1, Wide(LoadAt<T>(at)));                               \
        sp += 8;                                                            \
        VM_NEXT();                                                          \
    }
// The index is on top, the base pointer below it, and the operand is the element size. Base 1000,
// index 3 and size 12 read address 1036. The product is formed in 64 bits and cannot overflow, but
// the index is taken as unsigned and must have passed a range test before.
L_pload8:
    VM_PLOAD(int8_t, int32_t)
L_pload8u:
    VM_PLOAD(uint8_t, int32_t)
L_pload16:
    VM_PLOAD(int16_t, int32_t)
L_pload16u:
    VM_PLOAD(uint16_t, int32_t)
L_pload32:
L_pload32f:
    // Copies the bits without conversion, which is what lets the float form share it.
    VM_PLOAD(uint32_t, uint32_t)
L_pload64d:
L_ploadptr:
    VM_PLOAD(uint64_t, uint64_t)

    // ---- Offset pointer loads: the value replaces the pointer ----
#define VM_PLOADIMM(T, Wide)                                                \
    {                                                                       \
        uint8_t* p = LP(sp, 0);                                             \
        VM_NULLCHECK(p);                                                    \
        ST<Wide>(sp, 0, Wide(LoadAt<T>(Offset(p, uint64_t(VM_S24)))));      \
        VM_NEXT();                                                          \
    }
L_pload8_imm:
    // The offset is signed. -4 becomes 2^64 - 4 as an unsigned number, and the wrapping addition
    // in Offset gives p - 4. The value replaces the pointer, so sp does not move.
    VM_PLOADIMM(int8_t, int32_t)
L_pload8u_imm:
    VM_PLOADIMM(uint8_t, int32_t)
L_pload16_imm:
    VM_PLOADIMM(int16_t, int32_t)
L_pload16u_imm:
    VM_PLOADIMM(uint16_t, int32_t)
L_pload32_imm:
L_pload32f_imm:
    VM_PLOADIMM(uint32_t, uint32_t)
L_pload64d_imm:
L_ploadptr_imm:
    VM_PLOADIMM(uint64_t, uint64_t)

    // ---- Offset pointer stores ----
#define VM_PSTORE(T, Read, Pop)                                             \
    {                                                                       \
        uint8_t* p = LP(sp, 0);                                             \
        VM_NULLCHECK(p);                                                    \
        StoreAt<T>(Offset(p, uint64_t(VM_S24)), T(Read(sp, 1)));            \
        sp += (Pop) * 8;                                                    \
        VM_NEXT();                                                          \
    }
L_pstore8_imm:
    // The pointer is on top and the value below it. A Pop of 2 removes both; the _np forms pop
    // only the pointer and leave the value as the new top.
    VM_PSTORE(uint8_t, LU, 2)
L_pstore8_imm_np:
    VM_PSTORE(uint8_t, LU, 1)
L_pstore16_imm:
    VM_PSTORE(uint16_t, LU, 2)
L_pstore16_imm_np:
    VM_PSTORE(uint16_t, LU, 1)
L_pstore32_imm:
L_pstore32f_imm:
    VM_PSTORE(uint32_t, LU, 2)
L_pstore32_imm_np:
L_pstore32f_imm_np:
    VM_PSTORE(uint32_t, LU, 1)
L_pstore64d_imm:
L_pstoreptr_imm:
    VM_PSTORE(uint64_t, LW, 2)
L_pstore64d_imm_np:
L_pstoreptr_imm_np:
    VM_PSTORE(uint64_t, LW, 1)

    // ---- Increments through a pointer; integers wrap in their own width ----
#define VM_PINC(T, Wide, Step, Post)                                        \
    {                                                                       \
        uint8_t* p = LP(sp, 0);                                             \
        VM_NULLCHECK(p);                                                    \
        T old = LoadAt<T>(p);                                               \
        T now = Step;                                                       \
        StoreAt<T>(p, now);                                                 \
        ST<Wide>(sp, 0, Wide(Post ? old : now));                            \
        VM_NEXT();                                                          \
    }
L_pinc8:
    // The operand is the step, negative for a decrement. Going through unsigned types makes the
    // wrap well defined: 127 plus 1 stores -128. The updated value replaces the pointer on the
    // stack.
    VM_PINC(int8_t, int32_t, int8_t(uint8_t(uint32_t(old) + uint32_t(VM_S24))), false)
L_pinc8u:
    VM_PINC(uint8_t, int32_t, uint8_t(uint32_t(old) + uint32_t(VM_S24)), false)
L_pinc16:
    VM_PINC(int16_t, int32_t, int16_t(uint16_t(uint32_t(old) + uint32_t(VM_S24))), false)
L_pinc16u:
    VM_PINC(uint16_t, int32_t, uint16_t(uint32_t(old) + uint32_t(VM_S24)), false)
L_pinc32:
    // Serves signed and unsigned 32-bit variables alike, since wrapping addition gives the same
    // bits for both.
    VM_PINC(uint32_t, uint32_t, old + uint32_t(VM_S24), false)
L_pinc32f:
    VM_PINC(float, float, old + float(VM_S24), false)
L_pinc64d:
    VM_PINC(double, double, old + double(VM_S24), false)
L_pinc8_post:
    // The _post forms hand back the value from before the step: a variable of 5 becomes 6 in
    // memory while 5 goes on the stack.
    VM_PINC(int8_t, int32_t, int8_t(uint8_t(uint32_t(old) + uint32_t(VM_S24))), true)
L_pinc8u_post:
    VM_PINC(uint8_t, int32_t, uint8_t(uint32_t(old) + uint32_t(VM_S24)), true)
L_pinc16_post:
    VM_PINC(int16_t, int32_t, int16_t(uint16_t(uint32_t(old) + uint32_t(VM_S24))), true)
L_pinc16u_post:
    VM_PINC(uint16_t, int32_t, uint16_t(uint32_t(old) + uint32_t(VM_S24)), true)
L_pinc32_post:
    VM_PINC(uint32_t, uint32_t, old + uint32_t(VM_S24), true)
L_pinc32f_post:
    VM_PINC(float, float, old + float(VM_S24), true)
L_pinc64d_post:
    VM_PINC(double, double, old + double(VM_S24), true)

    // ---- Memory blocks ----
L_pcopy:
L_pcopy_np: {
    // The destination is on top and the source below it; pcopy_rev takes them the other way round.
    uint8_t* to = LP(sp, 0);
    uint8_t* from = LP(sp, 1);
    VM_NULLCHECK(to);
    VM_NULLCHECK(from);
    // memmove allows the blocks to overlap, as when a struct is assigned to itself.
    memmove(to, from, VM_U24);
    // The shared handler tells its two opcodes apart by the word already in w. pcopy drops both
    // pointers, pcopy_np keeps the source on top.
    sp += (w & 0xFF) == Op_pcopy ? 16 : 8;
    VM_NEXT();
}
L_pcopy_rev: {
    uint8_t* from = LP(sp, 0);
    uint8_t* to = LP(sp, 1);
    VM_NULLCHECK(to);
    VM_NULLCHECK(from);
    memmove(to, from, VM_U24);
    sp += 16;
    VM_NEXT();
}
L_pswap: {
    uint8_t* a = LP(sp, 0);
    uint8_t* b = LP(sp, 1);
    VM_NULLCHECK(a);
    VM_NULLCHECK(b);
    // Swaps in place with no temporary on the script stack, whatever the size.
    SwapBytes(a, b, VM_U24);
    sp += 16;
    VM_NEXT();
}

    // ---- Address arithmetic ----
L_aadd: {
    uint8_t* p = LP(sp, 1);
    // The null test has to come before the addition: the sum would no longer be null, and the load
    // or store that uses it would see nothing wrong.
    VM_NULLCHECK(p);
    ST<uint8_t*>(sp, 1, Offset(p, uint64_t(LU(sp, 0)) * VM_U24));
    sp += 8;
    VM_NEXT();
}
L_laadd: {
    uint8_t* p = LP(sp, 0);
    VM_NULLCHECK(p);
    // The index comes from a local and stays there, and the pointer is replaced on the top. Base
    // 1000 with 4 in the local and an element size of 8 gives 1032. The slot number counts with
    // the pointer on the stack, and the element size can be at most 255.
    ST<uint8_t*>(sp, 0, Offset(p, uint64_t(LU(sp, VM_U16)) * VM_B0));
    VM_NEXT();
}
L_aadd_iconst: {
    uint8_t* p = LP(sp, 0);
    VM_NULLCHECK(p);
    ST<uint8_t*>(sp, 0, Offset(p, uint64_t(VM_S24)));
    VM_NEXT();
}
L_aaddh_iconst: {
    uint8_t* p = LP(sp, 0);
    VM_NULLCHECK(p);
    // The operand counts units of 65536 bytes, so 2 adds 131072. This reaches offsets too large
    // for aadd_iconst.
    ST<uint8_t*>(sp, 0, Offset(p, uint64_t(uint32_t(VM_S24)) * 65536));
    VM_NEXT();
}

    // ---- Conversions ----
L_conv_itof:
    // Floats hold whole numbers exactly only up to 16777216, so 16777217 becomes 16777216.0f. The
    // signed or unsigned read matters: all bits set gives -1.0f here but 4294967296.0f in
    // conv_uitof.
    ST<float>(sp, 0, float(LI(sp, 0)));
    VM_NEXT();
L_conv_uitof:
    ST<float>(sp, 0, float(LU(sp, 0)));
    VM_NEXT();
L_conv_ftoi:
    // A plain C++ cast is undefined for NaN and for values that do not fit the target, so the
    // narrowing conversions go through helpers.
    ST<int32_t>(sp, 0, FloatToInt32(LF(sp, 0)));
    VM_NEXT();
L_conv_ftoui:
    ST<uint32_t>(sp, 0, FloatToUInt32(LF(sp, 0)));
    VM_NEXT();
L_conv_ftod:
    ST<double>(sp, 0, double(LF(sp, 0)));
    VM_NEXT();
L_conv_dtof:
    ST<float>(sp, 0, DoubleToFloat(LD(sp, 0)));
    VM_NEXT();
L_conv_itod:
    // A double holds every 32-bit integer exactly, so nothing is rounded.
    ST<double>(sp, 0, double(LI(sp, 0)));
    VM_NEXT();
L_conv_uitod:
    ST<double>(sp, 0, double(LU(sp, 0)));
    VM_NEXT();
L_conv_dtoi:
    ST<int32_t>(sp, 0, DoubleToInt32(LD(sp, 0)));
    VM_NEXT();
L_conv_dtoui:
    ST<uint32_t>(sp, 0, DoubleToUInt32(LD(sp, 0)));
    VM_NEXT();
L_conv_itos:
    // Keeps the low 16 bits and extends their sign: 40000 becomes -25536.
    ST<int32_t>(sp, 0, int16_t(LU(sp, 0)));
    VM_NEXT();
L_conv_itosb:
    ST<int32_t>(sp, 0, int8_t(LU(sp, 0)));
    VM_NEXT();
L_conv_ptob:
    // Tests all 64 bits. A valid pointer may have a zero low half, which a 32-bit test would take
    // for null.
    ST<int32_t>(sp, 0, LW(sp, 0) != 0);
    VM_NEXT();

    // ---- Integer arithmetic: 32-bit, wrapping ----
L_ineg:
    // Wraps: -2147483648 has no positive counterpart and stays as it is.
    ST<uint32_t>(sp, 0, 0u - LU(sp, 0));
    VM_NEXT();
L_inot:
    ST<uint32_t>(sp, 0, ~LU(sp, 0));
    VM_NEXT();
// a is the left operand, pushed first, and b the right one on top; expr must use these names. The
// result takes a's slot, so two operands become one value. Working in uint32_t makes overflow wrap
// instead of being undefined.
#define VM_IBIN(expr)                                                      \
    {                                                                      \
        uint32_t a = LU(sp, 1);                                            \
        uint32_t b = LU(sp, 0);                                            \
        ST<uint32_t>(sp, 1, uint32_t(expr));                               \
        sp += 8;                                                           \
        VM_NEXT();                                                         \
    }
// Here b is the sign-extended operand of the instruction. An operand of -16 acts as 0xFFFFFFF0,
// which matters for the bitwise forms as much as for the arithmetic ones.
#define VM_IIMM(expr)                                                      \
    {                                                                      \
        uint32_t a = LU(sp, 0);                                            \
        uint32_t b = uint32_t(VM_S24);                                     \
        ST<uint32_t>(sp, 0, uint32_t(expr));                               \
        VM_NEXT();                                                         \
    }
L_iadd:
    VM_IBIN(a + b)
L_isub:
    VM_IBIN(a - b)
L_imul:
    VM_IBIN(a * b)
L_idiv:
    // Tested before VM_IBIN pops anything, so both operands are still on the stack when the error
    // is raised. The other three divisions do the same.
    if (LU(sp, 0) == 0)
        VM_FAIL("divide by zero");
    // -2147483648 divided by -1 does not fit in 32 bits and is undefined for the plain operator,
    // hence the helper. The remainder below has the same case.
    VM_IBIN(DivideInt32(int32_t(a), int32_t(b)))
L_imod:
    if (LU(sp, 0) == 0)
        VM_FAIL("divide by zero");
    VM_IBIN(RemainderInt32(int32_t(a), int32_t(b)))
L_uidiv:
    if (LU(sp, 0) == 0)
        VM_FAIL("divide by zero");
    VM_IBIN(a / b)
L_uimod:
    if (LU(sp, 0) == 0)
        VM_FAIL("divide by zero");
    VM_IBIN(a % b)
L_ior:
    VM_IBIN(a | b)
L_iand:
    VM_IBIN(a & b)
L_ixor:
    VM_IBIN(a ^ b)
L_ishl:
    // Only the low five bits of the count are used, so a shift by 33 shifts by 1. Without the
    // mask, counts of 32 and more would be undefined in C++.
    VM_IBIN(a << (b & 31))
L_ishr:
    VM_IBIN(a >> (b & 31))
L_isar:
    // Copies the sign bit downwards: -8 shifted by 1 gives -4, while ishr makes it 2147483644.
    VM_IBIN(int32_t(a) >> (b & 31))
L_imul_iconst:
    VM_IIMM(a * b)
L_iadd_iconst:
    VM_IIMM(a + b)
L_ior_iconst:
    VM_IIMM(a | b)
L_iand_iconst:
    VM_IIMM(a & b)
L_ixor_iconst:
    VM_IIMM(a ^ b)
L_ishl_iconst:
    VM_IIMM(a << (b & 31))
L_ishr_iconst:
    VM_IIMM(a >> (b & 31))
L_isar_iconst:
    VM_IIMM(int32_t(a) >> (b & 31))

    // ---- Floating point ----
#define VM_FBIN(T, expr)                                                   \
    {                                                                      \
        T a = LoadAt<T>(sp + 8);                                           \
        T b = LoadAt<T>(sp);                                               \
        ST<T>(sp, 1, expr);                                                \
        sp += 8;                                                           \
        VM_NEXT();                                                         \
    }
L_fadd:
    VM_FBIN(float, a + b)
L_fsub:
    VM_FBIN(float, a - b)
L_fmul:
    VM_FBIN(float, a * b)
L_fdiv:
    // No zero test, unlike the integer forms: under IEEE rules 1.0 / 0.0 is infinity and 0.0 / 0.0
    // is NaN, and the run goes on.
    VM_FBIN(float, a / b)
L_dadd:
    VM_FBIN(double, a + b)
L_dsub:
    VM_FBIN(double, a - b)
L_dmul:
    VM_FBIN(double, a * b)
L_ddiv:
    VM_FBIN(double, a / b)
L_fadd_iconst:
    ST<float>(sp, 0, LF(sp, 0) + float(VM_S24));
    VM_NEXT();
L_fneg:
    // Flips just the sign bit, so 0.0 becomes -0.0. Subtracting from zero would give 0.0 again.
    ST<uint32_t>(sp, 0, LU(sp, 0) ^ 0x80000000u);
    VM_NEXT();
L_dneg:
    ST<uint64_t>(sp, 0, LW(sp, 0) ^ (uint64_t(1) << 63));
    VM_NEXT();
L_fsqrt:
    // A negative argument gives NaN, not a runtime error.
    ST<float>(sp, 0, std::sqrt(LF(sp, 0)));
    VM_NEXT();
L_dsqrt:
    ST<double>(sp, 0, std::sqrt(LD(sp, 0)));
    VM_NEXT();

    // ---- Comparisons ----
L_icmpz:
    ST<int32_t>(sp, 0, LU(sp, 0) == 0);
    VM_NEXT();
L_icmpnz:
    ST<int32_t>(sp, 0, LU(sp, 0) != 0);
    VM_NEXT();
L_fcmpz:
    // -0.0 counts as zero here.
    ST<int32_t>(sp, 0, LF(sp, 0) == 0.0f);
    VM_NEXT();
L_fcmpnz:
    // The exact complement of fcmpz, NaN included: NaN gives 0 there and 1 here.
    ST<int32_t>(sp, 0, !(LF(sp, 0) == 0.0f));
    VM_NEXT();
L_dcmpz:
    ST<int32_t>(sp, 0, LD(sp, 0) == 0.0);
    VM_NEXT();
L_dcmpnz:
    ST<int32_t>(sp, 0, !(LD(sp, 0) == 0.0));
    VM_NEXT();
// Replaces the two operands by a 32-bit 1 or 0, the form that the ibz and ibnz branches test.
#define VM_CMP(T, op)                                                      \
    {                                                                      \
        T a = LoadAt<T>(sp + 8);                                           \
        T b = LoadAt<T>(sp);                                               \
        ST<int32_t>(sp, 1, int32_t(op));                                   \
        sp += 8;                                                           \
        VM_NEXT();                                                         \
    }
L_icmpeq:
    VM_CMP(int32_t, a == b)
L_icmpne:
    VM_CMP(int32_t, a != b)
L_icmplt:
    VM_CMP(int32_t, a < b)
L_icmple:
    VM_CMP(int32_t, a <= b)
L_icmpgt:
    VM_CMP(int32_t, a > b)
L_icmpge:
    VM_CMP(int32_t, a >= b)
L_uicmplt:
    // The operand type decides the order: the bits 0xFFFFFFFF are less than 1 in icmplt but
    // greater than 1 here.
    VM_CMP(uint32_t, a < b)
L_uicmple:
    VM_CMP(uint32_t, a <= b)
L_uicmpgt:
    VM_CMP(uint32_t, a > b)
L_uicmpge:
    VM_CMP(uint32_t, a >= b)
L_fcmpeq:
    VM_CMP(float, a == b)
L_fcmpne:
    // True when either side is NaN, whereas the five other float comparisons are false then. So a
    // false fcmplt must not be rewritten as a true fcmpge.
    VM_CMP(float, !(a == b))
L_fcmplt:
    VM_CMP(float, a < b)
L_fcmple:
    VM_CMP(float, a <= b)
L_fcmpgt:
    VM_CMP(float, a > b)
L_fcmpge:
    VM_CMP(float, a >= b)
L_dcmpeq:
    VM_CMP(double, a == b)
L_dcmpne:
    VM_CMP(double, !(a == b))
L_dcmplt:
    VM_CMP(double, a < b)
L_dcmple:
    VM_CMP(double, a <= b)
L_dcmpgt:
    VM_CMP(double, a > b)
L_dcmpge:
    VM_CMP(double, a >= b)
L_pcmpeq: {
    // Unlike the comparisons above, the pointer comparisons keep their operands and push the
    // result on top of them. The code that follows has to pop the pointers itself.
    int32_t r = LW(sp, 0) == LW(sp, 1);
    VM_PUSH(int32_t, r);
    VM_NEXT();
}
L_pcmpne: {
    int32_t r = LW(sp, 0) != LW(sp, 1);
    VM_PUSH(int32_t, r);
    VM_NEXT();
}
L_pcmpz: {
    int32_t r = LW(sp, 0) == 0;
    VM_PUSH(int32_t, r);
    VM_NEXT();
}
L_pcmpnz: {
    int32_t r = LW(sp, 0) != 0;
    VM_PUSH(int32_t, r);
    VM_NEXT();
}

    // ---- Branches ----
L_br:
    VM_BRANCH();
    VM_NEXT();
// The value is popped before the branch, so the stack depth is the same on both paths.
#define VM_BRPOP(T, cond)                                                  \
    {                                                                      \
        T a = LoadAt<T>(sp);                                               \
        sp += 8;                                                           \
        if (cond)                                                          \
            VM_BRANCH();                                                   \
        VM_NEXT();                                                         \
    }
L_ibz_p:
    VM_BRPOP(uint32_t, a == 0)
L_ibnz_p:
    VM_BRPOP(uint32_t, a != 0)
L_fbz_p:
    VM_BRPOP(float, a == 0.0f)
L_fbnz_p:
    // NaN is not equal to zero, so this branch is taken for it and fbz_p is not.
    VM_BRPOP(float, !(a == 0.0f))
L_dbz_p:
    VM_BRPOP(double, a == 0.0)
L_dbnz_p:
    VM_BRPOP(double, !(a == 0.0))
    // Branch keeping the tested value, else pop it.
#define VM_BRKEEP(T, test, taken)                                          \
    {                                                                      \
        int32_t v = (LoadAt<T>(sp) test) ? 1 : 0;                          \
        ST<int32_t>(sp, 0, v);                                             \
        if (v == (taken))                                                  \
            VM_BRANCH();                                                   \
        else                                                               \
            sp += 8;                                                       \
        VM_NEXT();                                                         \
    }
L_ibz: {
    // Suits short-circuit logic: when the left side of an and is 0, the branch skips the right
    // side and leaves that 0 as the result. Otherwise the value is popped to make room for the
    // right side's.
    if (LU(sp, 0) == 0)
        VM_BRANCH();
    else
        sp += 8;
    VM_NEXT();
}
L_ibnz: {
    if (LU(sp, 0) != 0)
        VM_BRANCH();
    else
        sp += 8;
    VM_NEXT();
}
L_icmpnz_bz:
    // First reduces the value to 1 or 0, then decides. A 7 becomes 1, so this form pops it and
    // falls through, while icmpnz_bnz branches and leaves the 1.
    VM_BRKEEP(uint32_t, != 0, 0)
L_icmpnz_bnz:
    VM_BRKEEP(uint32_t, != 0, 1)
L_fcmpnz_bz:
    VM_BRKEEP(float, != 0.0f, 0)
L_fcmpnz_bnz:
    VM_BRKEEP(float, != 0.0f, 1)
L_dcmpnz_bz:
    // The int result overwrites only the first four bytes of the double's slot, so it must be read
    // as a 32-bit value.
    VM_BRKEEP(double, != 0.0, 0)
L_dcmpnz_bnz:
    VM_BRKEEP(double, != 0.0, 1)
#define VM_BR2(T, op)                                                      \
    {                                                                      \
        T a = LoadAt<T>(sp + 8);                                           \
        T b = LoadAt<T>(sp);                                               \
        sp += 16;                                                          \
        if (op)                                                            \
            VM_BRANCH();                                                   \
        VM_NEXT();                                                         \
    }
L_ibeq:
    // Both operands are popped whether or not the branch is taken, a being the one pushed first.
    VM_BR2(int32_t, a == b)
L_ibne:
    VM_BR2(int32_t, a != b)
L_iblt:
    VM_BR2(int32_t, a < b)
L_ible:
    VM_BR2(int32_t, a <= b)
L_ibgt:
    VM_BR2(int32_t, a > b)
L_ibge:
    VM_BR2(int32_t, a >= b)
L_uiblt:
    VM_BR2(uint32_t, a < b)
L_uible:
    VM_BR2(uint32_t, a <= b)
L_uibgt:
    VM_BR2(uint32_t, a > b)
L_uibge:
    VM_BR2(uint32_t, a >= b)
L_fbeq:
    VM_BR2(float, a == b)
L_fbne:
    // Of the float branches with two operands, only this one is taken when a side is NaN.
    VM_BR2(float, !(a == b))
L_fblt:
    VM_BR2(float, a < b)
L_fble:
    VM_BR2(float, a <= b)
L_fbgt:
    VM_BR2(float, a > b)
L_fbge:
    VM_BR2(float, a >= b)
L_dbeq:
    VM_BR2(double, a == b)
L_dbne:
    VM_BR2(double, !(a == b))
L_dblt:
    VM_BR2(double, a < b)
L_dble:
    VM_BR2(double, a <= b)
L_dbgt:
    VM_BR2(double, a > b)
L_dbge:
    VM_BR2(double, a >= b)
L_switch: {
    uint32_t v = LU(sp, 0);
    sp += 8;
    const uint32_t* table = pc;
    // The table follows the instruction: word 0 is the default, and the cases come after it. With
    // 3 cases, a value of 1 selects word 2. A negative value reads as a huge unsigned one and
    // takes the default.
    uint32_t entry = v >= VM_U24 ? table[0] : table[uint64_t(v) + 1];
    // Entries are signed offsets from the start of the table, not from the entry itself.
    pc = table + int32_t(entry);
    VM_NEXT();
}

    // ---- Calls and returns ----
L_call:
    // Room and step budget are tested before anything is pushed, so a call that fails leaves the
    // stack and the frame record as they were in the caller.
    VM_CALLROOM();
    VM_STEP();
    VM_PUSH(const uint32_t*, pc);
    // Records the address of the slot with the return address. ret passes the same address to
    // LeaveFrame, so each entered frame is left by its own slot.
    stack->EnterFrame(sp);
    pc += VM_S24;
    VM_NEXT();
L_vcall: {
    // The object comes from the this register, not from the stack, so the code must have loaded it
    // before the call.
    ScriptObjectHeader* object = static_cast<ScriptObjectHeader*>(stack->thisReg);
    if (object == nullptr)
        VM_FAIL("null pointer dereference");
    const uint32_t* target = VirtualTarget(object, VM_S24);
    if (target == nullptr)
        VM_FAIL("function refptr is null");
    VM_CALLROOM();
    VM_STEP();
    VM_PUSH(const uint32_t*, pc);
    stack->EnterFrame(sp);
    pc = target;
    VM_NEXT();
}
L_fcall: {
    const uint32_t* target = LoadAt<const uint32_t*>(sp);
    if (target == nullptr)
        VM_FAIL("function refptr is null");
    VM_CALLROOM();
    VM_STEP();
    // The return address overwrites the target in the same slot. The callee thus finds the same
    // layout as after call, with the return address on top.
    ST<const uint32_t*>(sp, 0, pc);
    stack->EnterFrame(sp);
    pc = target;
    VM_NEXT();
}
L_fcall_dg: {
    uint64_t word = LW(sp, 0);
    if (word == 0)
        VM_FAIL("function refptr is null");
    const uint32_t* target;
    // Bit 0 marks a virtual target, whose index sits above the two low bits: word 13 is binary
    // 1101 and means index 3 on the this object. With bit 0 clear the word is a code address.
    if (word & 1) {
        ScriptObjectHeader* object = static_cast<ScriptObjectHeader*>(stack->thisReg);
        if (object == nullptr)
            VM_FAIL("null pointer dereference");
        target = VirtualTarget(object, int32_t(uint32_t(word) >> 2));
    } else {
        target = reinterpret_cast<const uint32_t*>(uintptr_t(word & ~uint64_t(3)));
    }
    // Needed besides the test of word: a word of 2 is not zero but masks to null, and the virtual
    // lookup can come back empty as well.
    if (target == nullptr)
        VM_FAIL("function refptr is null");
    VM_CALLROOM();
    VM_STEP();
    ST<const uint32_t*>(sp, 0, pc);
    stack->EnterFrame(sp);
    pc = target;
    VM_NEXT();
}
L_ret: {
    // The operand is the number of slots between the top and the return address. With 4, the
    // address is read at sp + 32 and sp rises by 40, past the return slot, leaving what the caller
    // had pushed before it. There is no test for the outermost function: its return address has to
    // lead to code that stops the run, such as a halt.
    const uint32_t* back = LoadAt<const uint32_t*>(sp + uint64_t(VM_U24) * 8);
    stack->LeaveFrame(sp + uint64_t(VM_U24) * 8);
    sp += (uint64_t(VM_U24) + 1) * 8;
    pc = back;
    VM_NEXT();
}
L_ncall:
    // Only ncall records the code position; it then falls through into the handler that both
    // share.
    stack->currentCode = pc;
L_nmcall: {
    NativeFunction native = FindNativeEntry(data, VM_U24);
    if (native == nullptr)
        VM_FAIL("function refptr is null");
    // Generated code keeps a value in the word below the top across the call.
    uint64_t below = LoadAt<uint64_t>(sp - 8);
    // The native finds its arguments through stack->sp and may move it, so sp is written out
    // before the call and read back after it.
    stack->sp = sp;
    if constexpr (CountNatives)
        stack->nativeDepth++;
    native(stack);
    // Comes before the failure test, so the count is balanced when the call fails too.
    if constexpr (CountNatives)
        stack->nativeDepth--;
    sp = stack->sp;
    // The word is put back relative to the new top. If the native popped two slots, it lands 16
    // bytes above where it was read.
    StoreAt<uint64_t>(sp - 8, below);
    if (stack->nativeFailure != nullptr) {
        const char* failure = stack->nativeFailure;
        // Cleared before returning, or the next native call on this stack would report the old
        // failure again.
        stack->nativeFailure = nullptr;
        // Passes pc, the word after the call, where VM_FAIL passes the instruction itself.
        // stack->sp already holds what the native left.
        return state->RuntimeError(pc, failure);
    }
    VM_NEXT();
}
L_bcall:
L_bmcall: {
    NativeFunction routine = FindNativeEntry(data, VM_U24);
    if (routine == nullptr)
        VM_FAIL("function refptr is null");
    // The short form of a native call: no code position, no native count, no saved word and no
    // look at nativeFailure. A routine that can fail belongs under bcall_trap.
    stack->sp = sp;
    routine(stack);
    sp = stack->sp;
    VM_NEXT();
}
L_bcall_trap: {
    NativeFunction routine = FindNativeEntry(data, VM_U24);
    if (routine == nullptr)
        VM_FAIL("function refptr is null");
    stack->sp = sp;
    // These routines sit in the native table under its common type but return a message, or null
    // on success. They must be cast back to their real type, since a call through the wrong one is
    // undefined.
    const char* failure = CastRoutine<TrapFunction>(routine)(stack);
    sp = stack->sp;
    if (failure != nullptr)
        return state->RuntimeError(pc, failure);
    VM_NEXT();
}
L_nvcall:
L_halt:
    // sp is written back unchanged, so whatever the script left on the stack is there for the
    // run's caller.
    VM_STOP(VmResult_Halt);
L_break:
    // The recorded index is that of the patched instruction, which has not been carried out yet.
    VM_STOP(VmResult_Breakpoint);
L_chkstk:
    // Reserves nothing and only makes sure that the given number of slots is free, so that the
    // pushes after it can do without a test of their own.
    if (sp - floor < int64_t(VM_U24) * 8)
        VM_FAIL("stack overflow");
    VM_NEXT();

    // ---- The this register ----
L_loadthis: {
    void* object = LP(sp, 0);
    VM_NULLCHECK(object);
    // The old this takes the object's slot, where popthis finds it after the call. The null test
    // comes first, so a failure leaves the register unchanged.
    ST<void*>(sp, 0, stack->thisReg);
    stack->thisReg = object;
    VM_NEXT();
}
L_loadthis_imm: {
    // Reads the object from a slot and leaves the stack alone. The old this is not saved, so code
    // that still needs it must push it before.
    void* object = LoadAt<void*>(sp + int64_t(VM_S24) * 8);
    VM_NULLCHECK(object);
    stack->thisReg = object;
    VM_NEXT();
}
L_pushthis:
L_pushthis_adr:
    VM_PUSH(void*, stack->thisReg);
    VM_NEXT();
L_popthis:
    // No null test: the saved register may well have been null, as in code that runs without an
    // object.
    stack->thisReg = LP(sp, 0);
    sp += 8;
    VM_NEXT();

#undef VM_S24
#undef VM_U24
#undef VM_B0
#undef VM_B1
#undef VM_S8
#undef VM_U16
#undef VM_S16
#undef VM_FETCH
#undef VM_NEXT
#undef VM_FAIL
#undef VM_NULLCHECK
#undef VM_CALLROOM
#undef VM_PUSH
#undef VM_BRANCH
#undef VM_STEP
#undef VM_STOP
#undef VM_PLOAD
#undef VM_PLOADIMM
#undef VM_PSTORE
#undef VM_PINC
#undef VM_IBIN
#undef VM_IIMM
#undef VM_FBIN
#undef VM_CMP
#undef VM_BRPOP
#undef VM_BRKEEP
#undef VM_BR2
}

// The three loops of VmState are made once, in Interpreter.cpp.
extern template int32_t Run<true, true, true>(VmState*, const uint32_t*);
// The extern declarations keep an including file from compiling these loops again. Other flag
// combinations, such as one without null checks, are still instantiated where they are used.
extern template int32_t Run<false, true, true>(VmState*, const uint32_t*);
extern template int32_t Run<false, false, true>(VmState*, const uint32_t*);

} // namespace VmLoop
