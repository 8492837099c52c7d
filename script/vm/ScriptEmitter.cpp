// The emitter half of ScriptProgram: every code word enters through Emit,
// which combines it with at most the two words before it (never below the
// fusion barrier), plus operand encoding, labels and jump threading.
// All combining arithmetic runs in 64 bits so that a product or sum that
// overflows 32 bits can never pass a range test.
#include "script/vm/Builtins.h"
#include "script/vm/Opcodes.h"
#include "script/vm/ScriptProgram.h"

#include <cmath>

// Builds bytecode as 32-bit words, opcode in the low 8 bits and operand above, and shortens it
// while it grows. Helpers such as EmitOp, EmitPushInt and EmitBranch pick an encoding and hand
// words to Emit, whose rules rewrite the tail of code in place. The rules share code,
// fusionBarrier, labels and lines, so positions are read after emitting, not before. A forward
// jump starts in EmitForwardJump and is closed by ResolveLabel once code has grown to its target.
// ThreadJumps then shortens chains of finished jumps without moving a word. The lookup tables end
// with a halt entry.
struct OpcodePair {
    uint8_t from;
    uint8_t to;
};

// Float forms that move the same 32 bits as their int forms in the interpreter.
static const OpcodePair kFloatToInt[] = {
    {Op_lpush32f, Op_lpush32}, {Op_gload32f, Op_gload32}, {Op_gstore32f, Op_gstore32},
    {Op_gstore32f_np, Op_gstore32_np}, {Op_lstore32f, Op_lstore32}, {Op_lstore32f_np, Op_lstore32_np},
    {Op_pload32f, Op_pload32}, {Op_pload32f_imm, Op_pload32_imm}, {Op_pstore32f_imm, Op_pstore32_imm},
    {Op_pstore32f_imm_np, Op_pstore32_imm_np}, {Op_halt, Op_halt},
};

// Operators whose right operand folds into an immediate form.
struct ConstantFold {
    uint8_t incoming;
    uint8_t constant;
    // Takes over the signed operand of the constant word unchanged, so push_iconst 5 followed by
    // iadd becomes iadd_iconst 5.
    uint8_t result;
};
static const ConstantFold kConstantFolds[] = {
    {Op_iadd, Op_push_iconst, Op_iadd_iconst}, {Op_imul, Op_push_iconst, Op_imul_iconst},
    {Op_ior, Op_push_iconst, Op_ior_iconst}, {Op_iand, Op_push_iconst, Op_iand_iconst},
    {Op_ixor, Op_push_iconst, Op_ixor_iconst}, {Op_ishl, Op_push_iconst, Op_ishl_iconst},
    {Op_ishr, Op_push_iconst, Op_ishr_iconst}, {Op_isar, Op_push_iconst, Op_isar_iconst},
    {Op_fadd, Op_push_fconst, Op_fadd_iconst}, {Op_halt, Op_halt, Op_halt},
};

// Binary operators stored straight into a local.
static const OpcodePair kLocalOperators[] = {
    {Op_iadd, Op_liadd}, {Op_isub, Op_lisub}, {Op_fadd, Op_lfadd}, {Op_fsub, Op_lfsub},
    {Op_fmul, Op_lfmul}, {Op_fdiv, Op_lfdiv}, {Op_halt, Op_halt},
};

// Scaled pointer loads and their immediate-displacement forms.
static const OpcodePair kScaledToImmediate[] = {
    {Op_pload8, Op_pload8_imm}, {Op_pload8u, Op_pload8u_imm}, {Op_pload16, Op_pload16_imm},
    {Op_pload16u, Op_pload16u_imm}, {Op_pload32, Op_pload32_imm}, {Op_pload32f, Op_pload32f_imm},
    {Op_pload64d, Op_pload64d_imm}, {Op_ploadptr, Op_ploadptr_imm}, {Op_halt, Op_halt},
};

// Comparisons into branches: with ibnz_p, with ibz_p (halt: not combined,
// since the inverse of a float relation is false for NaN).
struct CompareBranch {
    uint8_t compare;
    uint8_t whenNonZero;
    uint8_t whenZero;
};
static const CompareBranch kCompareBranches[] = {
    {Op_icmpz, Op_ibz_p, Op_ibnz_p},
    {Op_icmpeq, Op_ibeq, Op_ibne}, {Op_icmpne, Op_ibne, Op_ibeq}, {Op_icmplt, Op_iblt, Op_ibge},
    {Op_icmple, Op_ible, Op_ibgt}, {Op_icmpgt, Op_ibgt, Op_ible}, {Op_icmpge, Op_ibge, Op_iblt},
    {Op_uicmplt, Op_uiblt, Op_uibge}, {Op_uicmple, Op_uible, Op_uibgt}, {Op_uicmpgt, Op_uibgt, Op_uible},
    {Op_uicmpge, Op_uibge, Op_uiblt},
    {Op_fcmpeq, Op_fbeq, Op_halt}, {Op_fcmpne, Op_fbne, Op_halt}, {Op_fcmplt, Op_fblt, Op_halt},
    {Op_fcmple, Op_fble, Op_halt}, {Op_fcmpgt, Op_fbgt, Op_halt}, {Op_fcmpge, Op_fbge, Op_halt},
    {Op_dcmpeq, Op_dbeq, Op_halt}, {Op_dcmpne, Op_dbne, Op_halt}, {Op_dcmplt, Op_dblt, Op_halt},
    {Op_dcmple, Op_dble, Op_halt}, {Op_dcmpgt, Op_dbgt, Op_halt}, {Op_dcmpge, Op_dbge, Op_halt},
    {Op_halt, Op_halt, Op_halt},
};

// Whole words that do nothing and are removed once appended.
static const uint32_t kDoNothingWords[] = {
    MakeWord(Op_isar_iconst, 0), MakeWord(Op_iadd_iconst, 0), MakeWord(Op_imul_iconst, 1),
    MakeWord(Op_ior_iconst, 0), MakeWord(Op_ixor_iconst, 0), MakeWord(Op_ishl_iconst, 0),
    MakeWord(Op_ishr_iconst, 0), MakeWord(Op_lmove32, 0), MakeWord(Op_lmoveptr, 0), Op_halt,
};

// Pointer accesses at a displacement that become local accesses when the
// pointer is a local's address.
static const OpcodePair kImmediateToLocal[] = {
    {Op_pload32_imm, Op_lpush32}, {Op_pload32f_imm, Op_lpush32f}, {Op_pload64d_imm, Op_lpush64d},
    {Op_ploadptr_imm, Op_lpushptr}, {Op_pstore32_imm, Op_lstore32}, {Op_pstore32f_imm, Op_lstore32f},
    {Op_pstore64d_imm, Op_lstore64d}, {Op_pstoreptr_imm, Op_lstoreptr}, {Op_pstore32_imm_np, Op_lstore32_np},
    {Op_pstore32f_imm_np, Op_lstore32f_np}, {Op_pstore64d_imm_np, Op_lstore64d_np},
    {Op_pstoreptr_imm_np, Op_lstoreptr_np}, {Op_halt, Op_halt},
};

// Global accesses and the pointer access that replaces them when the offset
// needs two words.
static const OpcodePair kGlobalToPointer[] = {
    {Op_gload8, Op_pload8_imm}, {Op_gload8u, Op_pload8u_imm}, {Op_gload16, Op_pload16_imm},
    {Op_gload16u, Op_pload16u_imm}, {Op_gload32, Op_pload32_imm}, {Op_gload32f, Op_pload32f_imm},
    {Op_gload64d, Op_pload64d_imm}, {Op_gloadptr, Op_ploadptr_imm}, {Op_gstore8, Op_pstore8_imm},
    {Op_gstore16, Op_pstore16_imm}, {Op_gstore32, Op_pstore32_imm}, {Op_gstore32f, Op_pstore32f_imm},
    {Op_gstore64d, Op_pstore64d_imm}, {Op_gstoreptr, Op_pstoreptr_imm}, {Op_gstore8_np, Op_pstore8_imm_np},
    {Op_gstore16_np, Op_pstore16_imm_np}, {Op_gstore32_np, Op_pstore32_imm_np},
    {Op_gstore32f_np, Op_pstore32f_imm_np}, {Op_gstore64d_np, Op_pstore64d_imm_np},
    {Op_gstoreptr_np, Op_pstoreptr_imm_np}, {Op_gloadadr, Op_gloadadr}, {Op_halt, Op_halt},
};

// Conditional branches and their inverses.
static const OpcodePair kInverseBranches[] = {
    {Op_ibz_p, Op_ibnz_p}, {Op_ibnz_p, Op_ibz_p}, {Op_ibz, Op_ibnz}, {Op_ibnz, Op_ibz}, {Op_ibeq, Op_ibne},
    {Op_ibne, Op_ibeq}, {Op_iblt, Op_ibge}, {Op_ibge, Op_iblt}, {Op_ible, Op_ibgt}, {Op_ibgt, Op_ible},
    {Op_uiblt, Op_uibge}, {Op_uibge, Op_uiblt}, {Op_uible, Op_uibgt}, {Op_uibgt, Op_uible}, {Op_halt, Op_halt},
};

// Op_halt both ends a table and means "no row found", so halt itself can never be mapped and each
// table needs its closing halt row.
static uint32_t LookupPair(const OpcodePair* table, uint32_t opcode)
{
    for (const OpcodePair* row = table; row->from != Op_halt; row++)
        if (row->from == opcode)
            return row->to;
    return Op_halt;
}

// Relies on the comparison opcodes being numbered without gaps from icmpeq to dcmpge. icmpz is not
// covered here, which is why CompareRules names it separately.
static bool IsComparison(uint32_t opcode) { return opcode >= Op_icmpeq && opcode <= Op_dcmpge; }
// Callers pass 32-bit values, or products and sums of operands held in 64 bits, so the negation
// here cannot overflow.
static int64_t Magnitude(int64_t value) { return value < 0 ? -value : value; }

// ---- The combiner ----

// The last word (back = 1) or the one before it (back = 2), when it lies at
// or above the fusion barrier; null otherwise.
static uint32_t* Back(ScriptProgram& program, int32_t back)
{
    // Words below the barrier come before a label, where a jump may land. Merging across that
    // point would change what the jump executes.
    int32_t at = program.code.count - back;
    return at >= 0 && at >= program.fusionBarrier ? &program.code[at] : nullptr;
}

static void RemoveLast(ScriptProgram& program, int32_t n) { program.code.Resize(program.code.count - n); }

// Cancels a pointer push against the pop 1 that follows, so neither word remains. This runs ahead
// of the other rules, and when it succeeds Emit skips them all, because nothing new stands at the
// end of the code.
static bool PopRule(ScriptProgram& program, uint32_t word)
{
    if (word != MakeWord(Op_pop, 1))
        return false;
    uint32_t* last = Back(program, 1);
    uint32_t* prev = Back(program, 2);
    if (last && (WordOpcode(*last) == Op_lpushptr || WordOpcode(*last) == Op_gloadptr)) {
        RemoveLast(program, 1);
        return true;
    }
    // The load replaces the pushed this pointer with the loaded one, so dropping the result makes
    // both words useless and both go.
    if (last && prev && WordOpcode(*last) == Op_ploadptr_imm &&
        (WordOpcode(*prev) == Op_pushthis || WordOpcode(*prev) == Op_pushthis_adr)) {
        RemoveLast(program, 2);
        return true;
    }
    return false;
}

// Folds a store with the local push, or the push and operator, that made its value. The push
// deepens the stack by one slot, so a store to d names slot d - 1 as seen before the push: lpush32
// 3, lstore32 5 becomes lmove32 4, 3. A copy of slot 0 onto itself, from lpush32 0, lstore32 1, is
// then dropped as a do-nothing word.
static bool LocalStoreRule(ScriptProgram& program, uint32_t word, uint32_t* last, uint32_t* prev)
{
    int64_t d = WordUnsigned(word);
    if (WordOpcode(*last) == Op_lpush32) {
        int64_t s = WordUnsigned(*last);
        // The move writes slot d - 1, so d = 0 has no such slot.
        if (s <= 255 && d >= 1 && d <= 256) {
            *last = MakeWord2(Op_lmove32, uint32_t(d - 1), uint32_t(s));
            return true;
        }
        return false;
    }
    if (!prev || WordOpcode(*prev) != Op_lpush32)
        return false;
    int64_t s = WordUnsigned(*prev);
    // The fused words give each operand 8 bits, so anything larger keeps the separate words.
    if (s > 255 || d > 255)
        return false;
    uint32_t op = WordOpcode(*last);
    if (op == Op_iadd_iconst || op == Op_fadd_iconst) {
        // The constant shares the word with two slots and so must fit a signed 8-bit field. With
        // lpush32 2, iadd_iconst 5, lstore32 4 the result is liadd_iconst with 3, 2 and 5.
        int64_t k = WordSigned(*last);
        if (Magnitude(k) > 127 || d < 1)
            return false;
        *prev = MakeWord3(op == Op_iadd_iconst ? Op_liadd_iconst : Op_lfadd_iconst, uint32_t(d - 1), uint32_t(s), int32_t(k));
        RemoveLast(program, 1);
        return true;
    }
    // Here the left operand was already on the stack, and push plus operator leave the depth as it
    // was. The target therefore stays d, unlike the d - 1 of the other two forms. An operator word
    // with a non-zero operand is not the plain form and is left alone.
    uint32_t fused = LookupPair(kLocalOperators, op);
    if (fused == Op_halt || (*last >> 8) != 0)
        return false;
    *prev = MakeWord2(fused, uint32_t(d), uint32_t(s));
    RemoveLast(program, 1);
    return true;
}

// Turns a constant index and a scaled load into one displacement: push_iconst 3, pload32 4 becomes
// pload32_imm 12. If aadd_iconst 8 stands before it, that is absorbed too and leaves pload32_imm
// 20.
static bool ScaledLoadRule(ScriptProgram& program, uint32_t word, uint32_t* last, uint32_t* prev)
{
    uint32_t immediate = LookupPair(kScaledToImmediate, WordOpcode(word));
    if (immediate == Op_halt || WordOpcode(*last) != Op_push_iconst)
        return false;
    int64_t offset = int64_t(WordSigned(*last)) * int64_t(WordUnsigned(word));
    if (Magnitude(offset) > 0x7FFFFF)
        return false;
    *last = MakeWord(immediate, int32_t(offset));
    // The load is already folded at this point, so a sum out of range only leaves the aadd_iconst
    // in place. The rule still reports success, since the incoming word has been consumed.
    if (prev && WordOpcode(*prev) == Op_aadd_iconst) {
        int64_t sum = offset + WordSigned(*prev);
        if (Magnitude(sum) <= 0x7FFFFF) {
            *prev = MakeWord(immediate, int32_t(sum));
            RemoveLast(program, 1);
        }
    }
    return true;
}

static bool CompareBranchRule(uint32_t word, uint32_t* last)
{
    for (const CompareBranch* row = kCompareBranches; row->compare != Op_halt; row++) {
        if (row->compare != WordOpcode(*last))
            continue;
        uint32_t branch = WordOpcode(word) == Op_ibnz_p ? row->whenNonZero : row->whenZero;
        // The branch takes the comparison's place one word earlier, so the distance to the same
        // target grows by one. A comparison at 10 with ibnz_p 5 at 11 targets 17, and the fused
        // branch at 10 needs 6 to get there.
        int64_t displacement = int64_t(WordSigned(word)) + 1;
        if (branch == Op_halt || !FitsSigned24(displacement))
            return false;
        *last = MakeWord(branch, int32_t(displacement));
        return true;
    }
    return false;
}

// Accepts 1 as well, and rejects zero and negative values before the bit test.
static bool IsPowerOfTwo(int64_t value) { return value > 0 && (value & (value - 1)) == 0; }

static int32_t Log2(int64_t value)
{
    int32_t bits = 0;
    while (value > 1) {
        value >>= 1;
        bits++;
    }
    return bits;
}

// Pushes, reservations, pops and returns merging with the word before.
static bool StackRules(ScriptProgram& program, uint32_t word, uint32_t* last, uint32_t* prev)
{
    uint32_t op = WordOpcode(word);
    uint32_t lastOp = WordOpcode(*last);
    // Packs a local push with the first of two constants and keeps the second as its own word.
    // Waiting for the second push leaves the first constant free for ArithmeticRules until it is
    // clear that no operator follows it directly. lpush32 2, push_iconst 7, push_iconst 9 becomes
    // lpush32_iconst 2, 7 and push_iconst 9.
    if ((op == Op_push_iconst || op == Op_pushc_iconst) && prev && WordOpcode(*prev) == Op_lpush32 &&
        WordUnsigned(*prev) <= 255 && lastOp == op) {
        bool pooled = op == Op_pushc_iconst;
        // The constant has 16 bits in the packed word: unsigned for a pool index, signed for an
        // immediate value.
        bool fits = pooled ? WordUnsigned(*last) <= 0xFFFF : Magnitude(WordSigned(*last)) <= 0x7FFF;
        if (!fits)
            return false;
        *prev = pooled ? MakeWord16(Op_lpush32_ciconst, WordUnsigned(*prev), int32_t(WordUnsigned(*last)))
                       : MakeWord16(Op_lpush32_iconst, WordUnsigned(*prev), WordSigned(*last));
        *last = word;
        return true;
    }
    // Neighbouring words of the same opcode add their counts, so pop 2, pop 3 becomes pop 5.
    // push_raw and pushz_raw do not merge with each other, because the opcodes must be equal.
    if ((op == Op_pop || op == Op_push_raw || op == Op_pushz_raw) && lastOp == op) {
        int64_t sum = int64_t(WordUnsigned(*last)) + WordUnsigned(word);
        if (sum > int64_t(kUnsignedOperandMax))
            return false;
        *last = MakeWord(op, int32_t(sum));
        return true;
    }
    // A pop ahead of a return joins the return's own count: pop 2, ret 3 becomes ret 5.
    if (op == Op_ret && lastOp == Op_pop) {
        int64_t sum = int64_t(WordUnsigned(*last)) + WordUnsigned(word);
        if (sum > int64_t(kUnsignedOperandMax))
            return false;
        *last = MakeWord(Op_ret, int32_t(sum));
        if (prev && WordOpcode(*prev) == Op_ret)
            RemoveLast(program, 1); // unreachable after the earlier ret
        return true;
    }
    // A ret directly after a ret cannot be reached, since a label between them would have raised
    // the barrier and hidden the first one. Reporting it as consumed drops the second.
    return op == Op_ret && lastOp == Op_ret;
}

// Local stores, scaled loads and address offsets folding into one word.
static bool AddressRules(ScriptProgram& program, uint32_t word, uint32_t* last, uint32_t* prev)
{
    uint32_t op = WordOpcode(word);
    uint32_t lastOp = WordOpcode(*last);
    if (op == Op_lstore32)
        return LocalStoreRule(program, word, last, prev);
    if (op >= Op_pload8 && op <= Op_ploadptr)
        return ScaledLoadRule(program, word, last, prev);
    // The range test needs the immediate loads and stores to be numbered without gaps. An address
    // offset moves into the word that uses it, so aadd_iconst 8, pload32_imm 4 becomes pload32_imm
    // 12.
    if (((op >= Op_pload8_imm && op <= Op_pstoreptr_imm_np) || op == Op_aadd_iconst) && lastOp == Op_aadd_iconst) {
        int64_t sum = int64_t(WordSigned(*last)) + WordSigned(word);
        if (!FitsSigned24(sum))
            return false;
        *last = MakeWord(op, int32_t(sum));
        return true;
    }
    // A constant index times the element size becomes a fixed offset: push_iconst 3, aadd 8 gives
    // aadd_iconst 24. An index of 0 leaves no word at all, which is why the push is removed before
    // anything is added.
    if (op == Op_aadd && lastOp == Op_push_iconst) {
        int64_t offset = int64_t(WordSigned(*last)) * int64_t(WordUnsigned(word));
        if (Magnitude(offset) > 0x7FFFFF)
            return false;
        RemoveLast(program, 1);
        if (offset != 0)
            program.code.Add(MakeWord(Op_aadd_iconst, int32_t(offset)));
        return true;
    }
    return false;
}

// Operators whose right operand is a constant just pushed.
static bool ArithmeticRules(ScriptProgram& program, uint32_t word, uint32_t* last)
{
    uint32_t op = WordOpcode(word);
    uint32_t lastOp = WordOpcode(*last);
    for (const ConstantFold* row = kConstantFolds; row->incoming != Op_halt; row++)
        if (row->incoming == op && row->constant == lastOp) {
            *last = MakeWord(row->result, WordSigned(*last));
            return true;
        }
    // Subtracting a constant is written as adding its negative, so the immediate forms need no
    // subtraction: push_iconst 5, isub becomes iadd_iconst -5.
    if ((op == Op_isub && lastOp == Op_push_iconst) || (op == Op_fsub && lastOp == Op_push_fconst)) {
        int64_t negated = -int64_t(WordSigned(*last));
        *last = MakeWord(op == Op_isub ? Op_iadd_iconst : Op_fadd_iconst, int32_t(negated));
        // EmitPushFloat registers only the constant it pushes, so the negated value needs an entry
        // of its own.
        if (program.jitTarget)
            program.AddFloatConstant(float(negated));
        return true;
    }
    // Unsigned division and remainder by 8 become a shift by 3 and a mask with 7. With 1, the
    // division turns into a shift by 0, which PostAppendRules removes, while the remainder becomes
    // iand_iconst 0 and has to stay, since it yields 0.
    if ((op == Op_uidiv || op == Op_uimod) && lastOp == Op_push_iconst && IsPowerOfTwo(WordSigned(*last))) {
        int64_t m = WordSigned(*last);
        *last = op == Op_uidiv ? MakeWord(Op_ishr_iconst, Log2(m)) : MakeWord(Op_iand_iconst, int32_t(m - 1));
        return true;
    }
    // Whole words are compared, so both the constant 2 and the operator's zero operand must match.
    // The constant's word is overwritten with a push of slot 0, which duplicates x, and the
    // addition follows it.
    if ((word == MakeWord(Op_fmul, 0) && *last == MakeWord(Op_push_fconst, 2)) ||
        (word == MakeWord(Op_dmul, 0) && *last == MakeWord(Op_push_dconst, 2))) {
        bool isFloat = op == Op_fmul;
        *last = MakeWord(isFloat ? Op_lpush32f : Op_lpush64d, 0); // x * 2 as x + x
        program.code.Add(MakeWord(isFloat ? Op_fadd : Op_dadd, 0));
        return true;
    }
    return false;
}

// Truth tests after a comparison, and comparisons into branches.
static bool CompareRules(ScriptProgram& program, uint32_t word, uint32_t* last)
{
    uint32_t op = WordOpcode(word);
    uint32_t lastOp = WordOpcode(*last);
    // These words already leave a truth value, so testing it against zero once more changes
    // nothing and the incoming word is dropped.
    if (word == MakeWord(Op_icmpnz, 0) && (*last >> 8) == 0 &&
        (lastOp == Op_icmpz || lastOp == Op_icmpnz || lastOp == Op_fcmpz || lastOp == Op_fcmpnz || IsComparison(lastOp)))
        return true;
    // The value is already a truth value, so the plain ibz or ibnz is enough. The comparison stays
    // and the branch lands where the incoming word would have gone, so its displacement is kept as
    // it is.
    if ((op == Op_icmpnz_bz || op == Op_icmpnz_bnz) &&
        (lastOp == Op_conv_ptob || IsComparison(lastOp) || (lastOp >= Op_pcmpeq && lastOp <= Op_pcmpnz) ||
         *last == MakeWord(Op_bcall, Builtin_CONV_STOBOOL))) {
        program.code.Add(MakeWord(op == Op_icmpnz_bz ? Op_ibz : Op_ibnz, WordSigned(word)));
        return true;
    }
    if ((op == Op_ibz_p || op == Op_ibnz_p) && (lastOp == Op_icmpz || IsComparison(lastOp)))
        return CompareBranchRule(word, last);
    return false;
}

// The rules that look at the incoming word; true when they consumed it
// (whatever they appended included). Each incoming opcode has rules in at
// most one group.
static bool PreAppendRules(ScriptProgram& program, uint32_t word)
{
    // Directly after a label there is no word to combine with, so the incoming one is simply
    // appended. prev can be null while last is not, and each rule that uses prev tests it first.
    uint32_t* last = Back(program, 1);
    if (!last)
        return false;
    uint32_t* prev = Back(program, 2);
    return StackRules(program, word, last, prev) || AddressRules(program, word, last, prev) ||
           ArithmeticRules(program, word, last) || CompareRules(program, word, last);
}

static bool IsDoNothing(uint32_t word)
{
    for (const uint32_t* at = kDoNothingWords; *at != Op_halt; at++)
        if (*at == word)
            return true;
    return false;
}

// Rules on the new last word and the one before it; the first match ends.
static void PostAppendRules(ScriptProgram& program)
{
    uint32_t* last = Back(program, 1);
    if (!last)
        return;
    // This comes first because the rules before it can create such words, for example a shift by 0
    // out of a division by 1.
    if (IsDoNothing(*last)) {
        RemoveLast(program, 1);
        return;
    }
    uint32_t* prev = Back(program, 2);
    if (!prev)
        return;
    uint32_t lastOp = WordOpcode(*last);
    uint32_t prevOp = WordOpcode(*prev);
    // A local used as an index packs into one word with 16 bits for the slot and 8 for the scale:
    // lpush32 300, aadd 8 becomes laadd 8, 300.
    if (prevOp == Op_lpush32 && WordUnsigned(*prev) <= 0xFFFF && lastOp == Op_aadd && WordUnsigned(*last) <= 255) {
        *prev = MakeWord16(Op_laadd, WordUnsigned(*last), int32_t(WordUnsigned(*prev)));
        RemoveLast(program, 1);
        return;
    }
    if (prevOp == Op_iadd_iconst && lastOp == Op_iadd_iconst) {
        int64_t sum = int64_t(WordSigned(*prev)) + WordSigned(*last);
        if (Magnitude(sum) <= 0x7FFFFF) {
            *prev = MakeWord(Op_iadd_iconst, int32_t(sum));
            RemoveLast(program, 1);
            return;
        }
    }
    // Comparing with a pushed 0 becomes a plain zero test one word earlier, so the displacement
    // grows by one again. For push_iconst 0 at 9, icmpeq at 10 and ibnz_p 5 at 11,
    // CompareBranchRule first makes ibeq 6 at 10 and this step makes ibz_p 7 at 9. The target is
    // 17 throughout.
    if (*prev == MakeWord(Op_push_iconst, 0) && (lastOp == Op_ibeq || lastOp == Op_ibne)) {
        int64_t displacement = int64_t(WordSigned(*last)) + 1;
        if (FitsSigned24(displacement)) {
            *prev = MakeWord(lastOp == Op_ibeq ? Op_ibz_p : Op_ibnz_p, int32_t(displacement));
            RemoveLast(program, 1);
            return;
        }
    }
    // Moves a constant out of the index, as (i + k) * s equals i * s + k * s: iadd_iconst 2, aadd
    // 8 becomes aadd 8, aadd_iconst 16. The number of words stays the same. The offset is computed
    // first because both words are overwritten.
    if (program.jitTarget && prevOp == Op_iadd_iconst && lastOp == Op_aadd) {
        int64_t offset = int64_t(WordSigned(*prev)) * int64_t(WordUnsigned(*last));
        if (Magnitude(offset) <= 0x7FFFFF) {
            *prev = *last;
            *last = MakeWord(Op_aadd_iconst, int32_t(offset));
            return;
        }
    }
    uint32_t local = LookupPair(kImmediateToLocal, lastOp);
    // A local slot is 8 bytes, so lpushadr 2, pload32_imm 16 reads slot 4 and becomes lpush32 4. A
    // displacement of 12 falls inside a slot, which a local access cannot name, and keeps both
    // words.
    if (prevOp == Op_lpushadr && local != Op_halt) {
        int64_t d = WordSigned(*last);
        int64_t slot = int64_t(WordUnsigned(*prev)) + d / 8;
        // A negative slot has no encoding in the unsigned local operand.
        if (d % 8 == 0 && slot >= 0 && slot <= 0x7FFFFF) {
            *prev = MakeWord(local, int32_t(slot));
            RemoveLast(program, 1);
        }
    }
}

// lpushadr e, aadd_iconst d: the address of slot e + d / 8.
static void FoldLocalAddress(ScriptProgram& program)
{
    uint32_t* last = Back(program, 1);
    uint32_t* prev = Back(program, 2);
    if (!last || !prev || WordOpcode(*last) != Op_aadd_iconst || WordOpcode(*prev) != Op_lpushadr)
        return;
    int64_t d = WordSigned(*last);
    int64_t slot = int64_t(WordUnsigned(*prev)) + d / 8;
    if (d < 0 || d % 8 != 0 || !FitsSigned24(slot))
        return;
    *prev = MakeWord(Op_lpushadr, int32_t(slot));
    RemoveLast(program, 1);
}

// When combining shortened the code, the last line record must not point
// past its end.
static void PullBackLastLine(ScriptProgram& program, int32_t lengthBefore)
{
    int32_t length = program.code.count;
    if (length > lengthBefore || program.lines.count == 0 || length == 0)
        return;
    LineRecord& last = program.lines[program.lines.count - 1];
    if (last.position < length)
        return;
    // The record before it already covers that word, and moving this one would put two records on
    // one position or out of order.
    if (program.lines.count >= 2 && program.lines[program.lines.count - 2].position >= length - 1)
        return;
    last.position = length - 1;
}

// Order matters here: float forms are mapped first so that rules written for int opcodes match
// them, then the incoming word is tried against the tail, and only an unconsumed word is appended.
void ScriptProgram::Emit(uint32_t word)
{
    int32_t lengthBefore = code.count;
    // With a JIT target the float opcodes stay distinct. The replacement touches only the low 8
    // bits, so the operand is kept.
    if (!jitTarget) {
        uint32_t intForm = LookupPair(kFloatToInt, WordOpcode(word));
        if (intForm != Op_halt)
            word = (word & ~0xFFu) | intForm;
    }
    if (!PopRule(*this, word)) {
        if (!PreAppendRules(*this, word))
            code.Add(word);
        // Needed even when the word was consumed, because the rewritten tail may now match a
        // further rule.
        PostAppendRules(*this);
        FoldLocalAddress(*this);
    }
    PullBackLastLine(*this, lengthBefore);
}

// ---- Operands and constants ----

void ScriptProgram::EmitGlobalAccess(uint32_t opcode, int32_t offset)
{
    // low is always 0 to 65535, so what remains is an exact multiple of 65536, for negative
    // offsets too. 10000000 splits into 38528 and 152, and -10000000 into 27008 and -153.
    int32_t low = offset & 0xFFFF;
    int32_t high = int32_t((int64_t(offset) - low) / 65536);
    Emit(MakeWord(Op_gloadadr, low));
    Emit(MakeWord(Op_aaddh_iconst, high));
    // For gloadadr the address is itself the result. Its row in the table maps to itself only so
    // that EmitOp sends large offsets here.
    if (opcode != Op_gloadadr)
        Emit(MakeWord(LookupPair(kGlobalToPointer, opcode), 0));
}

void ScriptProgram::EmitOp(uint32_t opcode, int32_t operand)
{
    if (opcode > 0xFF) {
        // A 64-bit access entry: the operand travels as a pushed int.
        EmitPushInt(operand);
        Emit(opcode);
        return;
    }
    // An offset that does not fit the signed 24-bit operand is split over two words. The lookup
    // serves only to tell whether the opcode is a global access.
    if (!FitsSigned24(operand) && LookupPair(kGlobalToPointer, opcode) != Op_halt) {
        EmitGlobalAccess(opcode, operand);
        return;
    }
    Emit(MakeWord(opcode, operand));
}

void ScriptProgram::EmitOpZeroInit(uint32_t opcode, int32_t operand)
{
    if (opcode == Op_push_raw && !release)
        opcode = Op_pushz_raw;
    EmitOp(opcode, operand);
}

// target is an absolute position and the displacement counts from the word after the branch. It is
// computed for a branch appended at the current end, and a rule that fuses the branch into an
// earlier word adds the difference. When false is returned, nothing has been emitted.
bool ScriptProgram::EmitBranch(uint32_t opcode, int32_t target)
{
    int64_t displacement = int64_t(target) - (int64_t(code.count) + 1);
    if (!FitsSigned24(displacement))
        return false;
    Emit(MakeWord(opcode, int32_t(displacement)));
    return true;
}

int32_t ScriptProgram::EmitForwardJump(uint32_t opcode)
{
    Emit(MakeWord(opcode, 0));
    // labels maps an id to the position of its waiting jump, with -1 for none. Ids are reused
    // after ResolveLabel frees them, so the array grows only when an id is new.
    int32_t id = labelIds.Alloc();
    while (labels.count <= id)
        labels.Add(-1);
    // Read after Emit because the jump may have merged with a comparison and then sits one or more
    // words earlier than where it was headed.
    labels[id] = code.count - 1;
    return id;
}

// Values in the signed 24-bit range travel inside the word, while larger ones go to the pool and
// the word carries their index.
uint32_t ScriptProgram::IntConstantWord(int32_t value)
{
    if (FitsSigned24(value))
        return MakeWord(Op_push_iconst, value);
    return MakeWord(Op_pushc_iconst, AddIntConstant(value));
}

void ScriptProgram::EmitPushInt(int32_t value) { Emit(IntConstantWord(value)); }

// The small int a float or double value equals, when it loads as an immediate.
static bool SmallIntegerValue(double value, int32_t* result)
{
    // Written as a negated <= so that NaN fails as well. The limit also keeps the cast to int64_t
    // below within range.
    if (!(std::fabs(value) <= 2147483648.0))
        return false;
    int64_t whole = int64_t(value);
    // Converting back detects fractions: 0.5 truncates to 0 and is refused, while 3.0 passes as 3.
    // Whole numbers above 8388607 go to the pool.
    if (double(whole) != value || Magnitude(whole) > 0x7FFFFF)
        return false;
    *result = int32_t(whole);
    return true;
}

void ScriptProgram::EmitPushFloat(float value)
{
    int32_t whole;
    if (SmallIntegerValue(value, &whole)) {
        // The word carries the value itself, but with a JIT target the constant is recorded in the
        // pool as well.
        if (jitTarget)
            AddFloatConstant(value);
        Emit(MakeWord(Op_push_fconst, whole));
        return;
    }
    Emit(MakeWord(Op_pushc_fconst, AddFloatConstant(value)));
}

void ScriptProgram::EmitPushDouble(double value)
{
    int32_t whole;
    if (SmallIntegerValue(value, &whole)) {
        if (jitTarget)
            AddDoubleConstant(value);
        Emit(MakeWord(Op_push_dconst, whole));
        return;
    }
    Emit(MakeWord(Op_pushc_dconst, AddDoubleConstant(value)));
}

void ScriptProgram::EmitPushLong(int64_t value)
{
    // A value in int range is pushed as an int and widened by the builtin. Anything else pushes
    // its pool index instead, and the different builtin tells the two apart.
    if (value >= INT32_MIN && value <= INT32_MAX) {
        EmitPushInt(int32_t(value));
        Emit(MakeWord(Op_bcall, Builtin_PUSH_LCONST));
        return;
    }
    EmitPushInt(AddLongConstant(uint64_t(value)));
    Emit(MakeWord(Op_bcall, Builtin_PUSHC_LCONST));
}

void ScriptProgram::EmitPushULong(uint64_t value, bool recordWide)
{
    if (recordWide)
        AddWideConstant(value);
    // The limit is the largest signed int, not 32 bits. 0xFFFFFFFF would be pushed as -1, the same
    // words EmitPushLong emits for -1, so it has to go through the pool.
    if (value > 0x7FFFFFFF) {
        EmitPushInt(AddLongConstant(value));
        Emit(MakeWord(Op_bcall, Builtin_PUSHC_LCONST));
        return;
    }
    EmitPushInt(int32_t(value));
    Emit(MakeWord(Op_bcall, Builtin_PUSH_LCONST));
}

void ScriptProgram::EmitAddRef(const TypeRef& type)
{
    if (type.Kind() == Kind_StrongPointer)
        Emit(MakeWord(Op_bcall, Builtin_ADD_STRONG));
    else if (type.Kind() == Kind_WeakPointer)
        Emit(MakeWord(Op_bcall, Builtin_ADD_WEAK));
}

void ScriptProgram::EmitDeleteLocalString(int32_t slot)
{
    // Slots 0 and 1 have builtins of their own, which saves the word that pushes the slot number.
    if (slot == 0 || slot == 1) {
        Emit(MakeWord(Op_bcall, slot == 0 ? Builtin_LDELSTR0 : Builtin_LDELSTR1));
        return;
    }
    EmitPushInt(slot);
    Emit(MakeWord(Op_bcall, Builtin_LDELSTR));
}

void ScriptProgram::EmitConstructTop(const TypeRef& type)
{
    // Nothing is emitted for references or for types whose constructorEntry is negative, which
    // marks the absence of a constructor.
    if (!type.type || type.IsReference() || type.type->constructorEntry < 0)
        return;
    // Passes the address of the top slot to the constructor. The address is still on the stack
    // after the call, so the final pop removes it and leaves the object on top.
    Emit(MakeWord(Op_lpushadr, 0));
    EmitBranch(Op_call, type.type->constructorEntry);
    Emit(MakeWord(Op_pop, 1));
}

void ScriptProgram::EmitConstructGlobal(const TypeRef& type, int32_t offset)
{
    if (!type.type || type.IsReference() || type.type->constructorEntry < 0)
        return;
    // Uses EmitOp rather than Emit, so an offset beyond 24 bits is split as for other global
    // accesses.
    EmitOp(Op_gloadadr, offset);
    EmitBranch(Op_call, type.type->constructorEntry);
    Emit(MakeWord(Op_pop, 1));
}

uint32_t ScriptProgram::BranchOpcodeForKind(int32_t kind, uint32_t opcode)
{
    // Only these two branches have float and double counterparts, and Op_halt tells the caller
    // that there is none. Kinds other than float and double keep the int branch.
    if (opcode != Op_ibz_p && opcode != Op_ibnz_p)
        return Op_halt;
    bool zero = opcode == Op_ibz_p;
    if (kind == Kind_Float)
        return zero ? Op_fbz_p : Op_fbnz_p;
    if (kind == Kind_Double)
        return zero ? Op_dbz_p : Op_dbnz_p;
    return opcode;
}

// ---- Labels ----

void ScriptProgram::MarkLabel(bool noListEntry)
{
    // Several labels at one position share a single list entry. noListEntry sets the barrier
    // without recording a position, for a spot that the resolved jump no longer targets.
    if (!noListEntry && (labelPositions.count == 0 || labelPositions[labelPositions.count - 1] != code.count))
        labelPositions.Add(code.count);
    fusionBarrier = code.count;
}

// A conditional branch over the word after it, followed by br X: invert the
// branch to jump to X itself and turn the br into the no-op.
static bool InvertBranchOverJump(ScriptProgram& program)
{
    int32_t length = program.code.count;
    // A label on the br would have put the barrier above the conditional branch, and turning that
    // br into a no-op would then break the jump to it.
    if (length < 2 || length - 2 < program.fusionBarrier)
        return false;
    uint32_t jump = program.code[length - 1];
    uint32_t conditional = program.code[length - 2];
    int64_t x = WordSigned(jump);
    uint32_t inverse = LookupPair(kInverseBranches, WordOpcode(conditional));
    // For ibz_p 1 at 8 and br 5 at 9 the target is 15, so the result is ibnz_p 6 at 8. A br with
    // -1 jumps to itself, and replacing it with a no-op would end that loop. Float branches have
    // no inverse row and are left as they are.
    if (WordOpcode(jump) != Op_br || x == -1 || !FitsSigned24(x + 1) || inverse == Op_halt || WordSigned(conditional) != 1)
        return false;
    program.code[length - 2] = MakeWord(inverse, int32_t(x + 1));
    program.code[length - 1] = kNopWord;
    // The br may itself still wait for its label. The conditional branch now carries that jump, so
    // the label must patch it instead of the no-op.
    for (int32_t& waiting : program.labels)
        if (waiting == length - 1)
            waiting = length - 2;
    return true;
}

bool ScriptProgram::ResolveLabel(int32_t id)
{
    // Rejects ids out of range and labels already resolved, whose entry is -1.
    if (id < 0 || id >= labels.count || labels[id] < 0 || labels[id] >= code.count)
        return false;
    int32_t pos = labels[id];
    int32_t length = code.count;
    // A br that is the last word would jump to the very next one, so it becomes a no-op and no
    // barrier is set, since nothing lands here. If a label was resolved at the br or after it, the
    // normal path below is taken instead.
    if (pos == length - 1 && lastResolution < pos && WordOpcode(code[pos]) == Op_br) {
        code[pos] = kNopWord;
        labels[id] = -1;
        labelIds.Free(id);
        return true;
    }
    // The target is the next word to be emitted: a jump at 4 with 10 words of code gets 5. If that
    // does not fit, the label keeps waiting and nothing has changed.
    int64_t displacement = int64_t(length) - pos - 1;
    if (!FitsSigned24(displacement))
        return false;
    code[pos] = WithOperand(code[pos], int32_t(displacement));
    // Must come before MarkLabel, because the new barrier would hide the two words it examines. If
    // it succeeds, this jump no longer lands here and the position gets no list entry.
    bool inverted = InvertBranchOverJump(*this);
    labels[id] = -1;
    labelIds.Free(id);
    MarkLabel(inverted);
    lastResolution = fusionBarrier;
    return true;
}

bool ScriptProgram::ResolveLabels(Array<int32_t>& ids)
{
    // Insertion sort by the position of the waiting jump. Invalid ids count as -1 and gather at
    // the front.
    for (int32_t i = 1; i < ids.count; i++)
        for (int32_t j = i; j > 0; j--) {
            int32_t a = ids[j - 1] >= 0 && ids[j - 1] < labels.count ? labels[ids[j - 1]] : -1;
            int32_t b = ids[j] >= 0 && ids[j] < labels.count ? labels[ids[j]] : -1;
            if (a <= b)
                break;
            int32_t swap = ids[j];
            ids[j] = ids[j - 1];
            ids[j - 1] = swap;
        }
    // Goes from the last jump to the first, so that a br at the very end can become a no-op before
    // another resolution moves lastResolution past it. On failure ids keeps its entries, although
    // the later jumps are already resolved; a repeated id also fails, as its label is gone by
    // then.
    for (int32_t i = ids.count - 1; i >= 0; i--)
        if (!ResolveLabel(ids[i]))
            return false;
    ids.Resize(0);
    return true;
}

// ---- Jump threading ----

// The opcodes a chain starting with opcode follows; null when it starts none.
static const uint8_t* FollowSet(uint32_t opcode)
{
    // A jump taken by a bz form arrives with a value known to be zero, so another bz form at the
    // target would jump as well and can be skipped. The same holds for the bnz forms with
    // non-zero, and a br can be skipped in either case.
    static const uint8_t kKnownZero[] = {Op_icmpnz_bz, Op_fcmpnz_bz, Op_dcmpnz_bz, Op_br, Op_halt};
    static const uint8_t kKnownNonZero[] = {Op_icmpnz_bnz, Op_fcmpnz_bnz, Op_dcmpnz_bnz, Op_br, Op_halt};
    static const uint8_t kJump[] = {Op_br, Op_halt};
    switch (opcode) {
    case Op_icmpnz_bz:
    case Op_fcmpnz_bz:
    case Op_dcmpnz_bz:
        return kKnownZero;
    case Op_icmpnz_bnz:
    case Op_fcmpnz_bnz:
    case Op_dcmpnz_bnz:
        return kKnownNonZero;
    case Op_br:
    case Op_ibeq:
        return kJump;
    default:
        return nullptr;
    }
}

static bool InSet(const uint8_t* set, uint32_t opcode)
{
    for (; *set != Op_halt; set++)
        if (*set == opcode)
            return true;
    return false;
}

// The final target of the chain that starts at position start; stops on a
// branch to itself, at the code end and when a word repeats (a cycle).
static int64_t FollowChain(const ScriptProgram& program, int32_t start, const uint8_t* follow, Array<int32_t>& visited)
{
    // The caller's array is reused for each chain. The start goes in first, so a chain that leads
    // back to it stops too.
    visited.Resize(0);
    visited.Add(start);
    int64_t target = BranchTarget(start, program.code[start]);
    // Inline data words are not instructions, and reading one as a branch would produce a false
    // target.
    while (target >= 0 && target < program.code.count && !program.IsInlineData(int32_t(target))) {
        uint32_t word = program.code[target];
        if (!InSet(follow, WordOpcode(word)) || WordSigned(word) == -1)
            break;
        bool seen = false;
        for (int32_t at : visited)
            seen = seen || at == target;
        if (seen)
            break;
        visited.Add(int32_t(target));
        target = BranchTarget(target, word);
    }
    return target;
}

void ScriptProgram::ThreadJumps()
{
    Array<int32_t> visited;
    for (int32_t pc = 0; pc < code.count; pc++) {
        if (IsInlineData(pc))
            continue;
        const uint8_t* follow = FollowSet(WordOpcode(code[pc]));
        if (!follow)
            continue;
        int64_t first = BranchTarget(pc, code[pc]);
        int64_t final = FollowChain(*this, pc, follow, visited);
        // A br at 3 that leads to a br at 10 with target 20 gets 20 - 3 - 1 = 16. Only the operand
        // changes, so other positions stay valid, and if the distance does not fit, the old jump
        // still gets there through the chain.
        int64_t displacement = final - pc - 1;
        if (final != first && FitsSigned24(displacement))
            code[pc] = WithOperand(code[pc], int32_t(displacement));
    }
    FinishCode();
}
