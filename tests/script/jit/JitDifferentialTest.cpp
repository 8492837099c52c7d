// Random straight-line programs over the integer, 64-bit, float, double,
// conversion, comparison and pointer words, run by the interpreter and by
// the JIT: the globals (a typed scratch buffer the programs load from and
// store to, and the final stack stored by type) must be bit-identical, a NaN
// matching any NaN. Values lean toward the edges: 0, +-1, INT_MIN, INT_MAX,
// 2^31, 2^32 - 1, +-0.0, +-inf, NaN, denormals and shift counts of 32 and
// more. Every program is made from a fixed seed, so a failure repeats.
#include "script/jit/VmJitX86.h"
#include "script/vm/Builtins.h"
#include "tests/script/vm/ScriptTestSupport.h"
#include "tests/script/vm/VmTestRig.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The order of the first four values is an index: kCellTypes, kCopies and the loads and stores
// tables follow it, and int32_t(type) is the cell's place within a 32-byte group. TPointer comes
// last because no scratch cell holds a pointer. Reordering the values would make the programs
// touch cells of the wrong type.
enum ValueType { TInt, TLong, TFloat, TDouble, TPointer };

// The scratch buffer: 16 cells of 8 bytes whose types repeat every 32
// bytes (int, long, float, double), so copies and strides of 32 keep every
// cell's type. Results follow it, branch flags after them.
constexpr int32_t kCells = 16;
// 16 cells of 8 bytes end at 128, where the results begin.
constexpr int32_t kResults = 128;
// 32 result slots of 8 bytes fill 128 to 383, so the flags begin at 384.
constexpr int32_t kFlags = 384;
// 32 flags of 4 bytes fill 384 to 511, which ends the globals at 512. Changing the cell, result or
// flag count means moving all the offsets after it.
constexpr int32_t kGlobalBytes = 512;
// Make starts to pop once more than kMaxDepth - 6 = 22 slots are held, which leaves room for what
// a step adds. It steers the depth and is no hard cap, since a pop may remove one slot while the
// next step pushes several.
constexpr int32_t kMaxDepth = 28;
const ValueType kCellTypes[4] = {TInt, TLong, TFloat, TDouble};

// A constant the program needs in a pool, in the order both rigs add them.
struct PoolEntry {
    ValueType type;
    // The raw bits of the value; ints and floats use the low 32 bits. Bits rather than a number
    // let one field carry all four types and keep a NaN or denormal as it is.
    uint64_t bits;
};

// The text cannot be assembled as it stands: it has no function line, and its pool operands are
// still {P<k>} markers. Bind supplies both for a given rig.
struct Program {
    std::string text;
    std::vector<PoolEntry> pool;
    std::vector<uint8_t> buffer; // the scratch cells' starting bytes
};

// The entry 0x80000081 tests rounding when read as unsigned: floats above 2^31 lie 256 apart and
// 0x81 is 129, just past half way, so it rounds up. A conversion that first halves the value and
// loses the low bit would see an exact tie and round down.
const int32_t kEdgeInts[] = {0, 1, -1, INT_MIN, INT_MAX, 2, -2, 31, 32, 33, 63, 64, 65, 127, -128, 255, 256,
                             0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFF, -0x800000, int32_t(0x80000081u), 5, 7, 1000};
// Values on both sides of the 32-bit limits show up a 64-bit operation that works on half the
// register, and 63, 64 and 65 serve as shift counts around the operand width.
const int64_t kEdgeLongs[] = {0, 1, -1, INT64_MIN, INT64_MAX, 0x80000000ll, 0xFFFFFFFFll, 0x100000000ll,
                              -0x80000000ll, 63, 64, 65, 31, 32, 0x7FFFFFFFFFFll, 12345678901ll};
// 2147483520 and 4294967040 are the largest floats below 2^31 and 2^32, so they still fit the
// integer type that the powers themselves overflow. 9.3e18 lies between 2^63 and 2^64, so it fits
// an unsigned 64-bit integer but no signed one. 16777217 is 2^24 + 1 and is already rounded to
// 16777216 as a float.
const float kEdgeFloats[] = {0.0f, 1.0f, -1.0f, INFINITY, -INFINITY, NAN, 1e-40f, -1e-42f, FLT_MAX, -FLT_MAX,
                             2147483648.0f, 4294967296.0f, 2147483520.0f, 4294967040.0f, 0.5f, 1.5f, -1.5f,
                             3.9f, -3.9f, 9.3e18f, -9.3e18f, 1.0e10f, 16777217.0f};
// 2147483647.5 truncates to INT_MAX while -2147483649.0 is one below INT_MIN.
// 3.4028235677973366e38 lies exactly half way between FLT_MAX and 2^128, so rounding to nearest
// even turns it into infinity as a float.
const double kEdgeDoubles[] = {0.0, 1.0, -1.0, INFINITY, -INFINITY, NAN, 4.9e-324, -2.2e-308, DBL_MAX, 1e300,
                               2147483648.0, -2147483649.0, 2147483647.5, 4294967296.0, 9223372036854775808.0,
                               -9223372036854775808.0, 0.5, -1.5, 3.9, 3.4028235677973366e38, 1e-310};

// Writes the program text and, beside it, a model of the VM stack that holds slot types but no
// values. Step methods arrange operands through Need or PushFresh and emit words through Emit,
// which keeps text and model together. If a declared stack effect differs from what the word does,
// all later depths are wrong and the programs read slots as the wrong type.
class Generator {
public:
    explicit Generator(uint32_t seed) : rng(seed) {}

    // Good for one call per object, because text, pool and counters are members that are not
    // reset: a second call would append its code after the first halt. The model stack is empty
    // again when StoreResults returns.
    Program Make(int32_t steps)
    {
        MakeBuffer();
        for (int32_t i = 0; i < steps; i++) {
            // The pop takes one to three slots of whatever type, which also brings older values
            // back to the top as operands.
            if (int32_t(stack.size()) > kMaxDepth - 6) {
                int32_t n = 1 + Below(3);
                Emit("pop " + std::to_string(n), {}, {}, n);
            }
            Step();
        }
        StoreResults();
        return program;
    }

private:
    // The engine's sequence for a seed is fixed by the standard, and Below reduces it by a plain
    // modulo instead of a library distribution, whose results may differ between libraries. Adding
    // or removing a draw changes the rest of that seed's program.
    std::mt19937 rng;
    std::vector<ValueType> stack; // bottom first
    Program program;
    // Numbers the branch labels so that no two in a program share a name.
    int32_t labels = 0;
    // Counts the branches that record an outcome; it stops at 32, when the flag area is full.
    int32_t flags = 0;

    // n must be above zero, as it is the divisor. The result runs from 0 to n - 1.
    int32_t Below(int32_t n) { return int32_t(rng() % uint32_t(n)); }
    bool Chance(int32_t percent) { return Below(100) < percent; }
    template<class T, size_t N>
    T Pick(const T (&values)[N])
    {
        return values[Below(int32_t(N))];
    }

    // One instruction: pops the listed types from the top (last is the
    // top), pushes the results. A "pop n" line is written with popCount.
    void Emit(const std::string& line, std::vector<ValueType> pops, std::vector<ValueType> pushes, int32_t popCount = 0)
    {
        program.text += line + "\n";
        // An untyped pop is clamped to the depth of the model, so asking for more slots than exist
        // empties it instead of wrapping the unsigned size.
        if (popCount > 0) {
            stack.resize(stack.size() - std::min<size_t>(stack.size(), size_t(popCount)));
            return;
        }
        // The number of popped types counts here; the types themselves are not compared with the
        // stack. The caller must have put the right operands there, and at least that many, or the
        // unsigned subtraction wraps.
        stack.resize(stack.size() - pops.size());
        for (ValueType type : pushes)
            stack.push_back(type);
    }

    void MakeBuffer()
    {
        program.buffer.assign(kCells * 8, 0);
        for (int32_t cell = 0; cell < kCells; cell++) {
            uint8_t* at = program.buffer.data() + cell * 8;
            switch (kCellTypes[cell % 4]) {
            case TInt: {
                // The upper half of an int cell is a random int, so loads at offset 4 and of
                // single bytes read varied data. Float cells hold two floats for the same reason.
                int32_t pair[2] = {Pick(kEdgeInts), int32_t(rng())};
                memcpy(at, pair, 8);
                break;
            }
            case TLong: {
                int64_t value = Chance(70) ? Pick(kEdgeLongs) : int64_t(uint64_t(rng()) << 32 | rng());
                memcpy(at, &value, 8);
                break;
            }
            case TFloat: {
                float pair[2] = {Pick(kEdgeFloats), Pick(kEdgeFloats)};
                memcpy(at, pair, 8);
                break;
            }
            default: {
                double value = Pick(kEdgeDoubles);
                memcpy(at, &value, 8);
                break;
            }
            }
        }
    }

    int32_t Pool(ValueType type, uint64_t bits)
    {
        // Entry k is returned as -1 - k, and PoolRef reverses that: the fourth entry, k = 3, gives
        // -4, which becomes {P3}. The real index is not known until a rig has added the constant.
        program.pool.push_back(PoolEntry{type, bits});
        return -1 - int32_t(program.pool.size() - 1);
    }

    // A pool operand is written as {P<k>} and replaced by the real index.
    static std::string PoolRef(int32_t marker) { return "{P" + std::to_string(-1 - marker) + "}"; }

    // Depth of a slot of the type at most maxDepth deep, -1 when none.
    int32_t FindDepth(ValueType type, int32_t minDepth, int32_t maxDepth)
    {
        // All matching depths are gathered before one is drawn, so each has the same chance. Depth
        // 0 is the top of the stack, which is the last element of the vector. With no match no
        // random number is used.
        std::vector<int32_t> found;
        for (int32_t d = minDepth; d <= maxDepth && d < int32_t(stack.size()); d++)
            if (stack[stack.size() - 1 - size_t(d)] == type)
                found.push_back(d);
        return found.empty() ? -1 : found[size_t(Below(int32_t(found.size())))];
    }

    // Both bounds are exclusive: 0x7FFFFF is written into the instruction, while 0x800000 and
    // -0x800000 go through the pool.
    void PushInt(int32_t value)
    {
        if (value > -0x800000 && value < 0x800000)
            Emit("push_iconst " + std::to_string(value), {}, {TInt});
        else
            Emit("pushc_iconst " + PoolRef(Pool(TInt, uint32_t(value))), {}, {TInt});
    }

    // The random shift of 0 to 31 bits spreads the values over all magnitudes; without it nearly
    // all of them would be in the millions or more.
    int32_t RandomInt() { return Chance(75) ? Pick(kEdgeInts) : int32_t(rng()) >> Below(32); }

    // Leaves exactly one new slot of the type, by copying a slot already there, loading a scratch
    // cell or pushing a constant. Copies make two slots share one value, which is where a
    // translator that caches registers can go wrong.
    void PushFresh(ValueType type)
    {
        int32_t copy = Chance(35) ? FindDepth(type, 0, 40) : -1;
        if (copy >= 0) {
            static const char* const kCopies[] = {"lpush32", "bcall *LPUSH64", "lpush32f", "lpush64d", "lpushptr"};
            if (type == TLong) {
                // The depth goes on the stack as it was measured before this push, so the operand
                // itself is not counted. The lpush words take their depth in the instruction
                // instead.
                Emit("push_iconst " + std::to_string(copy), {}, {TInt});
                Emit("bcall *LPUSH64", {TInt}, {TLong});
            } else {
                Emit(std::string(kCopies[type]) + " " + std::to_string(copy), {}, {type});
            }
            return;
        }
        // The first cell of one of the four groups: 0, 4, 8 or 12. Adding 1, 2 or 3 gives its
        // long, float or double cell, so group cell 8 has its float at (8 + 2) * 8 = byte 80.
        int32_t cell = Below(4) * 4;
        switch (type) {
        case TInt:
            if (Chance(15))
                Emit("gload32 " + std::to_string(cell * 8 + 4 * Below(2)), {}, {TInt});
            else
                PushInt(RandomInt());
            return;
        case TLong: {
            if (Chance(15)) {
                Emit("gloadptr " + std::to_string((cell + 1) * 8), {}, {TLong});
                return;
            }
            int64_t value = Chance(75) ? Pick(kEdgeLongs) : int64_t(uint64_t(rng()) << 32 | rng());
            if (value > -0x800000 && value < 0x800000) {
                Emit("push_iconst " + std::to_string(value), {}, {TInt});
                Emit("bcall *PUSH_LCONST", {TInt}, {TLong});
            } else {
                // For longs the pool index itself is pushed as an int and the builtin takes it
                // from the stack; the pushc words for the other types carry it as an operand.
                Emit("push_iconst " + PoolRef(Pool(TLong, uint64_t(value))), {}, {TInt});
                Emit("bcall *PUSHC_LCONST", {TInt}, {TLong});
            }
            return;
        }
        case TFloat: {
            if (Chance(15)) {
                Emit("gload32f " + std::to_string((cell + 2) * 8 + 4 * Below(2)), {}, {TFloat});
                return;
            }
            float value = Pick(kEdgeFloats);
            uint32_t bits;
            memcpy(&bits, &value, 4);
            // Small whole numbers go into the instruction. Infinity equals its own floor but fails
            // the limit of 1000, and NaN fails the comparison, so both go to the pool and the cast
            // to int sees nothing out of range.
            if (value == 0.0f || (value == std::floor(value) && std::fabs(value) < 1000))
                Emit("push_fconst " + std::to_string(int32_t(value)), {}, {TFloat});
            else
                Emit("pushc_fconst " + PoolRef(Pool(TFloat, bits)), {}, {TFloat});
            return;
        }
        case TDouble: {
            if (Chance(15)) {
                Emit("gload64d " + std::to_string((cell + 3) * 8), {}, {TDouble});
                return;
            }
            double value = Pick(kEdgeDoubles);
            uint64_t bits;
            memcpy(&bits, &value, 8);
            if (value == 0.0 || (value == std::floor(value) && std::fabs(value) < 1000))
                Emit("push_dconst " + std::to_string(int32_t(value)), {}, {TDouble});
            else
                Emit("pushc_dconst " + PoolRef(Pool(TDouble, bits)), {}, {TDouble});
            return;
        }
        default:
            // Points at the int cell that starts a group.
            Emit("gloadadr " + std::to_string(cell * 8), {}, {TPointer});
            return;
        }
    }

    // Makes the top slots carry the types (last = top), pushing fresh ones
    // when they do not already.
    void Need(std::vector<ValueType> types)
    {
        size_t n = types.size();
        bool match = stack.size() >= n;
        for (size_t i = 0; match && i < n; i++)
            match = stack[stack.size() - n + i] == types[i];
        // Even a matching stack is ignored 15 times in 100, so old values are left lying deeper as
        // locals. When the types do not match, the whole list is pushed, not just the missing
        // part, because the operands must be adjacent and in order.
        if (match && Chance(85))
            return;
        for (ValueType type : types)
            PushFresh(type);
    }

    // Of eleven equal draws, integer, single-float and memory steps get two each and the other
    // kinds one. Some steps find no suitable local and emit little or nothing, so the step count
    // is an upper guide to the length, not a count of words.
    void Step()
    {
        switch (Below(11)) {
        case 0:
        case 1:
            IntegerStep();
            return;
        case 2:
            LongStep();
            return;
        case 3:
        case 4:
            FloatStep(false);
            return;
        case 5:
            FloatStep(true);
            return;
        case 6:
            ConversionStep();
            return;
        case 7:
        case 8:
            MemoryStep();
            return;
        case 9:
            LocalStep();
            return;
        default:
            CompareBranchStep();
            return;
        }
    }

    void IntegerStep()
    {
        static const char* const kBinary[] = {"iadd", "isub", "imul", "iand", "ior", "ixor", "ishl", "ishr", "isar",
                                              "icmpeq", "icmpne", "icmplt", "icmple", "icmpgt", "icmpge",
                                              "uicmplt", "uicmple", "uicmpgt", "uicmpge"};
        static const char* const kDivide[] = {"idiv", "imod", "uidiv", "uimod"};
        static const char* const kImmediate[] = {"iadd_iconst", "iand_iconst", "ior_iconst", "ixor_iconst",
                                                 "ishl_iconst", "ishr_iconst", "isar_iconst", "imul_iconst"};
        static const char* const kUnary[] = {"ineg", "inot", "conv_itos", "conv_itosb", "icmpz", "icmpnz",
                                             "bcall *BSF", "bcall *BSR", "bcall *POPCNT", "bcall *BSWAP"};
        // One list serves all eight words, so the shifts also meet counts such as -1, 32 and 1000,
        // for which interpreter and JIT must agree on the masking.
        static const int32_t kImmediates[] = {0, 1, -1, 2, 3, 8, -4, 12, 31, 32, 33, 1000, -1000, 0x7FFFFF, 255};
        switch (Below(4)) {
        case 0:
            Need({TInt, TInt});
            Emit(Pick(kBinary), {TInt, TInt}, {TInt});
            return;
        case 1:
            // An odd divisor is never zero; -1 and -2 reach the INT_MIN case.
            Need({TInt, TInt});
            Emit("ior_iconst 1", {TInt}, {TInt});
            Emit(Pick(kDivide), {TInt, TInt}, {TInt});
            return;
        case 2:
            Need({TInt});
            Emit(std::string(Pick(kImmediate)) + " " + std::to_string(Pick(kImmediates)), {TInt}, {TInt});
            return;
        default:
            Need({TInt});
            Emit(Pick(kUnary), {TInt}, {TInt});
            return;
        }
    }

    void LongStep()
    {
        static const char* const kBinary[] = {"*LADD", "*LSUB", "*LMUL", "*LAND", "*LOR", "*LXOR",
                                              "*LSHL", "*LSHR", "*LSAR"};
        static const char* const kCompare[] = {"*LCMPEQ", "*LCMPNE", "*LCMPLT", "*ULCMPLT", "*LCMPLE",
                                               "*ULCMPLE", "*LCMPGT", "*ULCMPGT", "*LCMPGE", "*ULCMPGE"};
        static const char* const kToInt[] = {"*LCMPZ", "*LCMPNZ", "*CONV_LTOI", "*BSFL", "*BSRL", "*POPCNTL"};
        static const char* const kUnary[] = {"*LNEG", "*LNOT", "*BSWAPL"};
        switch (Below(6)) {
        case 0:
            Need({TLong, TLong});
            Emit(std::string("bcall ") + Pick(kBinary), {TLong, TLong}, {TLong});
            return;
        case 1:
            Need({TLong, TLong});
            Emit(std::string("bcall ") + Pick(kCompare), {TLong, TLong}, {TInt});
            return;
        case 2:
            Need({TLong});
            Emit(std::string("bcall ") + Pick(kToInt), {TLong}, {TInt});
            return;
        case 3:
            Need({TLong});
            Emit(std::string("bcall ") + Pick(kUnary), {TLong}, {TLong});
            return;
        case 4:
            Need({TInt});
            Emit(Chance(50) ? "bcall *CONV_ITOL" : "bcall *CONV_UITOL", {TInt}, {TLong});
            return;
        default:
            // A called builtin between inlined ones: the caches flush.
            Need({TLong, TLong});
            // ORing the top long with 1 makes the divisor odd and so never zero: 64 becomes 65 and
            // -2 becomes -1. A zero divisor could stop the program before its results are stored.
            Emit("push_iconst 1", {}, {TInt});
            Emit("bcall *PUSH_LCONST", {TInt}, {TLong});
            Emit("bcall *LOR", {TLong, TLong}, {TLong});
            Emit(Chance(50) ? "bcall_trap *LDIV" : "bcall_trap *ULMOD", {TLong, TLong}, {TLong});
            return;
        }
    }

    void FloatStep(bool isDouble)
    {
        ValueType t = isDouble ? TDouble : TFloat;
        std::string p = isDouble ? "d" : "f";
        static const char* const kBinary[] = {"add", "sub", "mul", "div"};
        static const char* const kCompare[] = {"cmpeq", "cmpne", "cmplt", "cmple", "cmpgt", "cmpge"};
        static const char* const kUnary[] = {"neg", "sqrt"};
        // Doubles draw from the first four cases; the last two use words written for single
        // floats.
        switch (Below(isDouble ? 4 : 6)) {
        case 0:
            Need({t, t});
            Emit(p + Pick(kBinary), {t, t}, {t});
            return;
        case 1:
            Need({t, t});
            Emit(p + Pick(kCompare), {t, t}, {TInt});
            return;
        case 2:
            Need({t});
            Emit(p + Pick(kUnary), {t}, {t});
            return;
        case 3:
            Need({t});
            Emit(p + (Chance(50) ? "cmpz" : "cmpnz"), {t}, {TInt});
            return;
        case 4:
            // x op x: both operands copies of one local.
            if (int32_t d = FindDepth(TFloat, 0, 30); d >= 0) {
                Emit("lpush32f " + std::to_string(d), {}, {TFloat});
                // The first copy has pushed every local one deeper, so d + 1 names the same slot
                // again: with d = 2 the words are lpush32f 2 and lpush32f 3.
                Emit("lpush32f " + std::to_string(d + 1), {}, {TFloat});
                Emit(Chance(50) ? "fadd" : "fmul", {TFloat, TFloat}, {TFloat});
            }
            return;
        default:
            Need({TFloat});
            // The remainder keeps the operand within plus or minus 0x7FFFFF: INT_MAX gives
            // 0x7FFFFF, and INT_MIN, a multiple of 0x800000, gives 0.
            Emit("fadd_iconst " + std::to_string(Pick(kEdgeInts) % 0x800000), {TFloat}, {TFloat});
            return;
        }
    }

    void ConversionStep()
    {
        static const struct {
            const char* name;
            ValueType from;
            ValueType to;
        } kConversions[] = {
            {"conv_itof", TInt, TFloat},       {"conv_uitof", TInt, TFloat},     {"conv_itod", TInt, TDouble},
            {"conv_uitod", TInt, TDouble},     {"conv_ftoi", TFloat, TInt},      {"conv_ftoui", TFloat, TInt},
            {"conv_dtoi", TDouble, TInt},      {"conv_dtoui", TDouble, TInt},    {"conv_ftod", TFloat, TDouble},
            {"conv_dtof", TDouble, TFloat},    {"bcall *CONV_LTOD", TLong, TDouble},
            {"bcall *CONV_DTOL", TDouble, TLong}, {"bcall *CONV_ULTOF", TLong, TFloat},
            {"bcall *CONV_FTOUL", TFloat, TLong},
        };
        // The row supplies both the operand type and the result type, so a new conversion needs no
        // more than a new row. Sources are not limited to the target's range, so out-of-range and
        // NaN inputs must convert alike in both runs.
        const auto& c = Pick(kConversions);
        Need({c.from});
        Emit(c.name, {c.from}, {c.to});
    }

    // An address into the scratch buffer, at a cell of the type.
    void PushCellAddress(ValueType type)
    {
        // The type must be one of the first four; TPointer would land on the int cell of the next
        // group. Both branches below reach the same address, for example byte 48 for cell 6, but
        // one builds it from the base with separate additions.
        int32_t cell = Below(4) * 4 + int32_t(type);
        if (Chance(30)) {
            Emit("gloadadr 0", {}, {TPointer});
            Emit("aadd_iconst " + std::to_string(cell * 8), {TPointer}, {TPointer});
            if (Chance(30))
                Emit("aaddh_iconst 0", {TPointer}, {TPointer});
        } else {
            Emit("gloadadr " + std::to_string(cell * 8), {}, {TPointer});
        }
    }

    void MemoryStep()
    {
        switch (Below(9)) {
        case 0: {
            static const char* const kLoads[] = {"pload8_imm", "pload8u_imm", "pload16_imm", "pload16u_imm",
                                                 "pload32_imm"};
            ValueType type = kCellTypes[Below(4)];
            PushCellAddress(type);
            // A copy of the address folds into the load.
            if (Chance(30))
                Emit("lpushptr 0", {}, {TPointer});
            std::string load = type == TInt ? Pick(kLoads) : type == TLong ? "ploadptr_imm"
                                                             : type == TFloat ? "pload32f_imm" : "pload64d_imm";
            // Int and float cells hold two 4-byte halves, so 0 and 4 are both valid. Longs and
            // doubles fill their cell and take 0. Byte loads may then pick any of the eight bytes.
            int32_t disp = type == TInt || type == TFloat ? 4 * Below(2) : 0;
            if (load == "pload8_imm" || load == "pload8u_imm")
                disp = Below(8);
            Emit(load + " " + std::to_string(disp), {TPointer}, {type == TLong ? TLong : type == TDouble ? TDouble : type == TFloat ? TFloat : TInt});
            return;
        }
        case 1: {
            static const char* const kStores[] = {"pstore8_imm", "pstore16_imm", "pstore32_imm"};
            ValueType type = kCellTypes[Below(4)];
            // The value has to be arranged before the address is pushed, because the store expects
            // the address on top.
            Need({type == TInt ? TInt : type});
            PushCellAddress(type);
            std::string store = type == TInt ? Pick(kStores) : type == TLong ? "pstoreptr_imm"
                                                              : type == TFloat ? "pstore32f_imm" : "pstore64d_imm";
            // The _np forms leave the stored value on the stack, so the model has to keep one slot
            // of the type for them.
            bool keep = Chance(40);
            if (Chance(25) && type == TLong)
                Emit(keep ? "bcall *PSTORE64_IMM0_NP" : "bcall *PSTORE64_IMM0", {type, TPointer},
                     keep ? std::vector<ValueType>{type} : std::vector<ValueType>{});
            else
                Emit(store + (keep ? "_np" : "") + " 0", {type, TPointer},
                     keep ? std::vector<ValueType>{type} : std::vector<ValueType>{});
            return;
        }
        case 2: {
            static const char* const kIncrements[] = {"pinc8", "pinc8u", "pinc16", "pinc16u", "pinc32"};
            // 128, -129 and 300 do not fit a signed byte, and 65537 and -70000 do not fit 16 bits,
            // so the narrow increments have to cut the sum in the same way in both runs.
            static const int32_t kAmounts[] = {1, -1, 0, 127, 128, -129, 300, 65537, -70000, 5};
            ValueType type = kCellTypes[Below(4)];
            PushCellAddress(type);
            std::string post = Chance(50) ? "_post" : "";
            int32_t amount = Pick(kAmounts);
            if (type == TInt)
                Emit(std::string(Pick(kIncrements)) + post + " " + std::to_string(amount), {TPointer}, {TInt});
            else if (type == TFloat)
                Emit("pinc32f" + post + " " + std::to_string(amount), {TPointer}, {TFloat});
            else if (type == TDouble)
                Emit("pinc64d" + post + " " + std::to_string(amount), {TPointer}, {TDouble});
            else {
                Emit("push_iconst " + std::to_string(amount), {}, {TInt});
                Emit(post.empty() ? "bcall *PINC64" : "bcall *PINC64_POST", {TPointer, TInt}, {TLong});
            }
            return;
        }
        case 3: {
            // Indexed loads: a stride of 32 or 96 keeps the cell type; small
            // sizes stay inside one int cell.
            ValueType type = kCellTypes[Below(4)];
            Emit("gloadadr " + std::to_string(int32_t(type) * 8 + 32 * Below(2)), {}, {TPointer});
            int32_t size = Chance(50) ? 32 : 96;
            // A stride of 96 allows index 0 alone: from a base in the second group, index 1 would
            // reach at least 32 + 96 = 128, past the buffer. With a stride of 32 the farthest cell
            // starts at 32 + 32 + 24 = 88.
            int32_t mask = size == 32 ? 1 : 0;
            static const char* const kSmall[] = {"pload8 1", "pload8u 1", "pload16 2", "pload16u 2", "pload32 4"};
            std::string load;
            if (type == TInt && Chance(50)) {
                load = Pick(kSmall);
                // The last character of the word is its element size, and the mask keeps the
                // access within one 8-byte cell: size 1 allows indexes 0 to 7, size 2 allows 0 to
                // 3 and size 4 allows 0 and 1.
                mask = load.back() == '1' ? 7 : load.back() == '2' ? 3 : 1;
            } else {
                load = std::string(type == TInt ? "pload32" : type == TLong ? "ploadptr" : type == TFloat ? "pload32f" : "pload64d") +
                       " " + std::to_string(size);
            }
            PushIndex(mask);
            if (type == TLong && Chance(40)) {
                Emit("push_iconst " + std::to_string(size), {}, {TInt});
                Emit("bcall *PLOAD64", {TPointer, TInt, TInt}, {TLong});
                return;
            }
            Emit(load, {TPointer, TInt}, {type == TLong ? TLong : type == TFloat ? TFloat : type == TDouble ? TDouble : TInt});
            return;
        }
        case 4: {
            // aadd / laadd, then an immediate store right after (the address
            // stays pending), a load, or a pointer test.
            ValueType type = kCellTypes[Below(4)];
            bool store = Chance(50);
            if (store)
                Need({type});
            Emit("gloadadr " + std::to_string(int32_t(type) * 8), {}, {TPointer});
            int32_t size = Chance(50) ? 32 : 64;
            int32_t local = FindDepth(TInt, 1, 200);
            if (local >= 0 && Chance(30) && size == 32) {
                // laadd reads the index from a local, cut to its low bit.
                Emit("lpush32 " + std::to_string(local), {}, {TInt});
                Emit("iand_iconst 1", {TInt}, {TInt});
                // The masked copy lies on top, so the local it came from is one deeper than
                // measured. Once the store has popped the copy, laadd can use the original depth
                // again.
                Emit("lstore32 " + std::to_string(local + 1), {TInt}, {});
                Emit("laadd " + std::to_string(size) + ", " + std::to_string(local), {TPointer}, {TPointer});
            } else {
                PushIndex(1);
                Emit("aadd " + std::to_string(size), {TPointer, TInt}, {TPointer});
            }
            const char* stores[] = {"pstore32_imm", "pstoreptr_imm", "pstore32f_imm", "pstore64d_imm"};
            const char* loads[] = {"pload32_imm", "ploadptr_imm", "pload32f_imm", "pload64d_imm"};
            if (store) {
                Emit(std::string(stores[type]) + " 0", {type, TPointer}, {});
            } else if (Chance(50)) {
                Emit(std::string(loads[type]) + " 0", {TPointer}, {type});
            } else if (Chance(50)) {
                Emit("gloadadr " + std::to_string(int32_t(type) * 8), {}, {TPointer});
                Emit(Chance(50) ? "pcmpeq" : "pcmpne", {}, {TInt});
                // The compare leaves both pointers in place and puts its result above them, at
                // depths 2, 1 and 0. Storing the result at depth 2 overwrites the first pointer,
                // and the pop then removes the second.
                Emit("lstore32 2", {TInt}, {});
                Emit("pop 1", {}, {}, 1);
                // Emit does not know that the store changed the slot's type, so the model is
                // corrected by hand: the slot that held a pointer is now an int.
                stack.back() = TInt;
            } else {
                if (Chance(50))
                    Emit("conv_ptob", {TPointer}, {TInt});
                else
                    Emit(Chance(50) ? "pcmpz" : "pcmpnz", {}, {TInt});
            }
            return;
        }
        case 5: {
            // Block copies and swaps between ranges 32 or 64 bytes apart.
            static const int32_t kCounts[] = {0, 4, 8, 12, 20, 28, 32, 36, 40, 44, 64};
            int32_t count = Pick(kCounts);
            // The distance is never less than the count, so the ranges do not overlap, and it is a
            // multiple of 32, so every cell is copied onto one of its own type.
            int32_t apart = count > 32 ? 64 : 32 * (1 + Below(2));
            // Keeps the end of the second range within the 128 bytes. For 20 bytes 32 apart there
            // are (128 - 32 - 20) / 8 + 1 = 10 starts, the last at 72, which ends at 72 + 32 + 20
            // = 124. For 64 bytes 64 apart only 0 is left.
            int32_t a = 8 * Below(std::max(1, (128 - apart - count) / 8 + 1));
            static const char* const kWords[] = {"pcopy", "pcopy_rev", "pcopy_np", "pswap"};
            std::string word = Pick(kWords);
            Emit("gloadadr " + std::to_string(a), {}, {TPointer});
            Emit("gloadadr " + std::to_string(a + apart), {}, {TPointer});
            // This form leaves one pointer on the stack; the other three consume both.
            if (word == "pcopy_np")
                Emit(word + " " + std::to_string(count), {TPointer, TPointer}, {TPointer});
            else
                Emit(word + " " + std::to_string(count), {TPointer, TPointer}, {});
            return;
        }
        case 6: {
            Need({TInt});
            // The index is now 0 to 7 and the limits below are 8 or more, so the range check
            // passes and the program goes on to its halt.
            Emit("iand_iconst 7", {TInt}, {TInt});
            if (Chance(30)) {
                Emit("range_iconst 8", {TInt}, {TInt});
            } else if (Chance(40)) {
                Emit("range_ciconst " + PoolRef(Pool(TInt, 8)), {TInt}, {TInt});
            } else {
                PushInt(8 + Below(3));
                Emit("lpush32 1", {}, {TInt});
                Emit("range", {TInt, TInt}, {TInt});
                // range consumed the limit and the copied index and left one int, which replaces
                // the original index at depth 1. All three forms thus end with one int where the
                // index was.
                Emit("lstore32 1", {TInt}, {});
            }
            return;
        }
        case 7:
            Emit("chkstk " + std::to_string(1 + Below(200)), {}, {});
            return;
        default: {
            // The address of a local: a load or store through it, or a copy
            // between two locals of the same type.
            int32_t local = FindDepth(TInt, 0, 60);
            if (local < 0)
                return;
            if (Chance(50)) {
                Emit("lpushadr " + std::to_string(local), {}, {TPointer});
                Emit(Chance(50) ? "pload32_imm 0" : "pload16u_imm 0", {TPointer}, {TInt});
                return;
            }
            int32_t other = FindDepth(TInt, 0, 60);
            if (other < 0 || other == local)
                return;
            Emit("lpushadr " + std::to_string(local), {}, {TPointer});
            // The first address now lies on top, so the second local is one deeper than when it
            // was looked up.
            Emit("lpushadr " + std::to_string(other + 1), {}, {TPointer});
            Emit(std::string("pcopy ") + (Chance(50) ? "4" : "8"), {TPointer, TPointer}, {});
            return;
        }
        }
    }

    // The mask must be one less than a power of two, so that the result covers 0 to mask for
    // negative values too: -1 with mask 7 gives 7. The fresh slot is masked, so no existing local
    // changes.
    void PushIndex(int32_t mask)
    {
        PushFresh(TInt);
        Emit("iand_iconst " + std::to_string(mask), {TInt}, {TInt});
    }

    // Operations on locals by depth.
    void LocalStep()
    {
        switch (Below(5)) {
        case 0: {
            Need({TInt});
            // The destination search starts at depth 1 because the top slot is the operand that
            // the word pops; the source may be the top itself.
            int32_t d = FindDepth(TInt, 1, 200);
            int32_t s = FindDepth(TInt, 0, 200);
            if (d < 0 || s < 0)
                return;
            if (Chance(50)) {
                Emit("lpush32 " + std::to_string(d), {}, {TInt});
                // The extra push is a copy of the destination and moves both locals one deeper, so
                // both depths have to follow.
                d++;
                s++;
            }
            Emit(std::string(Chance(50) ? "liadd " : "lisub ") + std::to_string(d) + ", " + std::to_string(s), {TInt}, {});
            return;
        }
        case 1: {
            int32_t d = FindDepth(TInt, 0, 120);
            int32_t s = FindDepth(TInt, 0, 120);
            if (d < 0 || s < 0)
                return;
            // This word neither pushes nor pops, so depth 0 is allowed on both sides, and both may
            // name the same local. The constant runs from -128 to 127.
            Emit("liadd_iconst " + std::to_string(d) + ", " + std::to_string(s) + ", " + std::to_string(Below(256) - 128),
                 {}, {});
            return;
        }
        case 2: {
            Need({TFloat});
            int32_t d = FindDepth(TFloat, 1, 200);
            int32_t s = FindDepth(TFloat, 0, 200);
            if (d < 0 || s < 0)
                return;
            static const char* const kOps[] = {"lfadd", "lfsub", "lfmul", "lfdiv"};
            Emit(std::string(Pick(kOps)) + " " + std::to_string(d) + ", " + std::to_string(s), {TFloat}, {});
            return;
        }
        case 3: {
            int32_t d = FindDepth(TFloat, 0, 120);
            int32_t s = FindDepth(TFloat, 0, 120);
            if (d < 0 || s < 0)
                return;
            Emit("lfadd_iconst " + std::to_string(d) + ", " + std::to_string(s) + ", " + std::to_string(Below(256) - 128),
                 {}, {});
            return;
        }
        default: {
            ValueType type = kCellTypes[Below(4)];
            Need({type});
            int32_t d = FindDepth(type, 1, 200);
            if (d < 0)
                return;
            static const char* const kStores[] = {"lstore32", "bcall *LSTORE64", "lstore32f", "lstore64d"};
            if (type == TLong) {
                // As with the 64-bit copy, the depth is measured before this operand is pushed,
                // and the builtin consumes both the operand and the long below it.
                Emit("push_iconst " + std::to_string(d), {}, {TInt});
                Emit("bcall *LSTORE64", {TLong, TInt}, {});
            } else {
                Emit(std::string(kStores[type]) + " " + std::to_string(d), {type}, {});
            }
            return;
        }
        }
    }

    // A float compare followed by ibnz_p fuses into one compare-and-branch;
    // the branch records whether it was taken.
    void CompareBranchStep()
    {
        ValueType t = Chance(50) ? TFloat : TDouble;
        static const char* const kCompare[] = {"cmpeq", "cmpne", "cmplt", "cmple", "cmpgt", "cmpge"};
        Need({t, t});
        std::string label = "skip" + std::to_string(labels++);
        Emit(std::string(t == TFloat ? "f" : "d") + Pick(kCompare), {t, t}, {TInt});
        Emit("ibnz_p " + label, {TInt}, {});
        // The push and the store cancel out, so the stack is equally deep whether or not the
        // branch is taken; the model follows a single path and relies on that. A taken branch
        // skips the store, while falling through writes the nonzero number of the branch. After 32
        // flags the branch still runs but jumps over nothing.
        if (flags < 32) {
            Emit("push_iconst " + std::to_string(flags + 1), {}, {TInt});
            Emit("gstore32 " + std::to_string(kFlags + 4 * flags), {TInt}, {});
            flags++;
        }
        // A label has no stack effect, so it goes straight into the text without Emit.
        program.text += label + ":\n";
    }

    void StoreResults()
    {
        int32_t slot = 0;
        while (!stack.empty()) {
            ValueType type = stack.back();
            std::string at = std::to_string(kResults + 8 * slot);
            switch (type) {
            case TInt:
                Emit("gstore32 " + at, {TInt}, {});
                break;
            case TLong:
                Emit("gstoreptr " + at, {TLong}, {});
                break;
            case TFloat:
                Emit("gstore32f " + at, {TFloat}, {});
                break;
            case TDouble:
                Emit("gstore64d " + at, {TDouble}, {});
                break;
            default:
                // Addresses are dropped, since the two runs use separate rigs whose globals may
                // lie at different places. The slot number still advances, so the values below
                // keep their position.
                Emit("pop 1", {}, {}, 1);
                break;
            }
            // Slots wrap after 32 so that results never run into the flags: slot 31 is at 128 +
            // 248 = 376 and the next would be at 384. A deeper stack overwrites its first results,
            // in the same way in both runs.
            slot = (slot + 1) % 32;
        }
        program.text += "halt\n";
    }
};

// The text with every {P<k>} replaced by the pool index the program gives
// entry k; both rigs add the entries in the same order.
std::string Bind(VmRig& rig, const Program& program)
{
    std::vector<int32_t> indexes;
    for (const PoolEntry& entry : program.pool) {
        switch (entry.type) {
        case TInt:
            indexes.push_back(rig.program.AddIntConstant(int32_t(uint32_t(entry.bits))));
            break;
        case TLong:
            indexes.push_back(rig.program.AddLongConstant(entry.bits));
            break;
        case TFloat: {
            float value;
            uint32_t bits = uint32_t(entry.bits);
            memcpy(&value, &bits, 4);
            indexes.push_back(rig.program.AddFloatConstant(value));
            break;
        }
        default: {
            double value;
            memcpy(&value, &entry.bits, 8);
            indexes.push_back(rig.program.AddDoubleConstant(value));
            break;
        }
        }
    }
    std::string text = program.text;
    // Each search starts again from the front; this ends because a replacement is a plain number
    // and cannot contain a new marker. For {P12} the digits start two characters in, and end - at
    // - 2 is 2.
    for (size_t at; (at = text.find("{P")) != std::string::npos;) {
        size_t end = text.find('}', at);
        size_t k = size_t(std::stoi(text.substr(at + 2, end - at - 2)));
        text.replace(at, end - at + 1, std::to_string(indexes[k]));
    }
    return "func main\n" + text;
}

struct RunResult {
    int32_t result = -1;
    std::string error;
    std::vector<uint8_t> globals;
};

// Every run gets its own rig, so stores and pool entries of one cannot reach the other. The
// constants are added before assembling because the text needs their real indexes, and the buffer
// is filled before the program starts.
RunResult RunProgram(const Program& program, bool jitted)
{
    VmRig rig(2048, true);
    rig.MakeGlobals(kGlobalBytes);
    memcpy(rig.Globals(), program.buffer.data(), program.buffer.size());
    std::string text = Bind(rig, program);
    rig.Assemble(text.c_str(), false);
    ErrorSink sink;
    sink.Attach(rig.state);
    RunResult run;
    VmJitX86 jit;
    if (jitted) {
        if (!jit.Compile(&rig.program)) {
            run.error = "no translation";
            return run;
        }
        run.result = jit.CallFunction(&rig.state, rig.Entry("main"));
    } else {
        run.result = rig.RunFrom("main", kCheckedMode);
    }
    run.error = sink.last;
    // Copied out here because the rig, a local object, is gone once the function returns.
    run.globals.assign(rig.Globals(), rig.Globals() + kGlobalBytes);
    return run;
}

// An exponent of all ones with a nonzero fraction: 0x7FC00000 is a NaN, while 0x7F800000 is
// infinity and has to match exactly.
bool IsFloatNan(uint32_t bits) { return (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0; }

bool IsDoubleNan(uint64_t bits)
{
    return (bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (bits & 0x000FFFFFFFFFFFFFull) != 0;
}

// The first byte offset where the two buffers differ, NaNs matching NaNs of
// their width; -1 when they agree.
int32_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    for (size_t at = 0; at + 8 <= a.size(); at += 8) {
        uint64_t x = LoadAt<uint64_t>(&a[at]);
        uint64_t y = LoadAt<uint64_t>(&b[at]);
        if (x == y || (IsDoubleNan(x) && IsDoubleNan(y)))
            continue;
        // A cell that is no matching pair of doubles is compared as two 4-byte values, the low
        // half first. Two floats whose upper one is 0x7FC00000 do not form a double NaN, so such a
        // pair is also decided here.
        for (int32_t half = 0; half < 2; half++) {
            uint32_t p = uint32_t(x >> (32 * half));
            uint32_t q = uint32_t(y >> (32 * half));
            if (p != q && !(IsFloatNan(p) && IsFloatNan(q)))
                return int32_t(at) + 4 * half;
        }
    }
    return -1;
}

} // namespace

class JitDifferentialTest : public ScriptVmTest {};

TEST_F(JitDifferentialTest, RandomProgramsMatchTheInterpreterBitForBit)
{
    int32_t failures = 0;
    // Stops after three differing programs, since each failure prints a whole program.
    for (uint32_t seed = 1; seed <= 1500 && failures < 3; seed++) {
        // Programs take 40 to 79 steps, depending on the seed.
        Program program = Generator(seed).Make(40 + int32_t(seed % 40));
        RunResult want = RunProgram(program, false);
        RunResult got = RunProgram(program, true);
        // The interpreter is the reference and must reach the halt. If it does not, the generator
        // has made a program that traps, and the test ends there, as a comparison would prove
        // nothing.
        ASSERT_EQ(want.result, VmResult_Halt) << "seed " << seed << ": " << want.error << "\n" << program.text;
        int32_t at = FirstDifference(want.globals, got.globals);
        // The result code and the error text must agree as well as the globals, so a JIT run that
        // traps with partly equal globals still counts as a difference.
        bool same = got.result == want.result && got.error == want.error && at < 0;
        EXPECT_TRUE(same) << "seed " << seed << " differs at byte " << at << " (" << got.error << ")\n"
                          << program.text;
        if (!same)
            failures++;
    }
}
