// The script instruction set: the 256 opcodes with their numbers, names and
// operand kinds, the word layout (opcode in bits 0-7, a 24-bit operand in bits
// 8-31) and the operand readers shared by the emitter, the interpreter, the
// disassembler and the branch fix-ups. Code positions are word indices; a
// branch operand is a signed displacement from the word after the branch.
// The table is constant data; everything here is safe from any thread.
#pragma once

#include <cstdint>

enum Opcode : uint8_t {
    Op_push_iconst = 0,
    Op_pushc_iconst = 1,
    Op_push_fconst = 2,
    Op_pushc_fconst = 3,
    Op_push_dconst = 4,
    Op_pushc_dconst = 5,
    Op_lpush32 = 6,
    Op_lpush32f = 7,
    Op_lpush64d = 8,
    Op_lpushadr = 9,
    Op_lpushptr = 10,
    Op_lpush32_iconst = 11,
    Op_lpush32_ciconst = 12,
    Op_push_func = 13,
    Op_pop = 14,
    Op_gload8 = 15,
    Op_gload8u = 16,
    Op_gload16 = 17,
    Op_gload16u = 18,
    Op_gload32 = 19,
    Op_gload32f = 20,
    Op_gload64d = 21,
    Op_gloadptr = 22,
    Op_gloadadr = 23,
    Op_gstore8 = 24,
    Op_gstore16 = 25,
    Op_gstore32 = 26,
    Op_gstore32f = 27,
    Op_gstore64d = 28,
    Op_gstoreptr = 29,
    Op_gstore8_np = 30,
    Op_gstore16_np = 31,
    Op_gstore32_np = 32,
    Op_gstore32f_np = 33,
    Op_gstore64d_np = 34,
    Op_gstoreptr_np = 35,
    Op_lpush8 = 36,
    Op_lpush8u = 37,
    Op_lpush16 = 38,
    Op_lpush16u = 39,
    Op_lstore8 = 40,
    Op_lstore16 = 41,
    Op_lstore32 = 42,
    Op_lstore32f = 43,
    Op_lstore64d = 44,
    Op_lstoreptr = 45,
    Op_lstore8_np = 46,
    Op_lstore16_np = 47,
    Op_lstore32_np = 48,
    Op_lstore32f_np = 49,
    Op_lstore64d_np = 50,
    Op_lstoreptr_np = 51,
    Op_lmove32 = 52,
    Op_lmoveptr = 53,
    Op_lswapptr = 54,
    Op_range_iconst = 55,
    Op_range_ciconst = 56,
    Op_range = 57,
    Op_pload8 = 58,
    Op_pload8u = 59,
    Op_pload16 = 60,
    Op_pload16u = 61,
    Op_pload32 = 62,
    Op_pload32f = 63,
    Op_pload64d = 64,
    Op_ploadptr = 65,
    Op_pload8_imm = 66,
    Op_pload8u_imm = 67,
    Op_pload16_imm = 68,
    Op_pload16u_imm = 69,
    Op_pload32_imm = 70,
    Op_pload32f_imm = 71,
    Op_pload64d_imm = 72,
    Op_ploadptr_imm = 73,
    Op_pstore8_imm = 74,
    Op_pstore8_imm_np = 75,
    Op_pstore16_imm = 76,
    Op_pstore16_imm_np = 77,
    Op_pstore32_imm = 78,
    Op_pstore32f_imm = 79,
    Op_pstore32_imm_np = 80,
    Op_pstore32f_imm_np = 81,
    Op_pstore64d_imm = 82,
    Op_pstore64d_imm_np = 83,
    Op_pstoreptr_imm = 84,
    Op_pstoreptr_imm_np = 85,
    Op_pinc8 = 86,
    Op_pinc8u = 87,
    Op_pinc16 = 88,
    Op_pinc16u = 89,
    Op_pinc32 = 90,
    Op_pinc32f = 91,
    Op_pinc64d = 92,
    Op_pinc8_post = 93,
    Op_pinc8u_post = 94,
    Op_pinc16_post = 95,
    Op_pinc16u_post = 96,
    Op_pinc32_post = 97,
    Op_pinc32f_post = 98,
    Op_pinc64d_post = 99,
    Op_pcopy = 100,
    Op_pcopy_rev = 101,
    Op_pcopy_np = 102,
    Op_pswap = 103,
    Op_push_raw = 104,
    Op_pushz_raw = 105,
    Op_conv_itof = 106,
    Op_conv_uitof = 107,
    Op_conv_ftoi = 108,
    Op_conv_ftoui = 109,
    Op_conv_ftod = 110,
    Op_conv_dtof = 111,
    Op_conv_itod = 112,
    Op_conv_uitod = 113,
    Op_conv_dtoi = 114,
    Op_conv_dtoui = 115,
    Op_conv_itos = 116,
    Op_conv_itosb = 117,
    Op_conv_ptob = 118,
    Op_ineg = 119,
    Op_inot = 120,
    Op_fneg = 121,
    Op_dneg = 122,
    Op_aadd = 123,
    Op_laadd = 124,
    Op_aadd_iconst = 125,
    Op_aaddh_iconst = 126,
    Op_imul_iconst = 127,
    Op_iadd = 128,
    Op_isub = 129,
    Op_imul = 130,
    Op_idiv = 131,
    Op_uidiv = 132,
    Op_imod = 133,
    Op_uimod = 134,
    Op_ior = 135,
    Op_ior_iconst = 136,
    Op_iand = 137,
    Op_iand_iconst = 138,
    Op_ixor = 139,
    Op_ixor_iconst = 140,
    Op_ishl = 141,
    Op_ishl_iconst = 142,
    Op_ishr = 143,
    Op_ishr_iconst = 144,
    Op_isar = 145,
    Op_isar_iconst = 146,
    Op_icmpz = 147,
    Op_icmpnz = 148,
    Op_fcmpz = 149,
    Op_fcmpnz = 150,
    Op_dcmpz = 151,
    Op_dcmpnz = 152,
    Op_icmpnz_bz = 153,
    Op_icmpnz_bnz = 154,
    Op_fcmpnz_bz = 155,
    Op_fcmpnz_bnz = 156,
    Op_dcmpnz_bz = 157,
    Op_dcmpnz_bnz = 158,
    Op_icmpeq = 159,
    Op_icmpne = 160,
    Op_icmplt = 161,
    Op_icmple = 162,
    Op_icmpgt = 163,
    Op_icmpge = 164,
    Op_uicmplt = 165,
    Op_uicmple = 166,
    Op_uicmpgt = 167,
    Op_uicmpge = 168,
    Op_fcmpeq = 169,
    Op_fcmpne = 170,
    Op_fcmplt = 171,
    Op_fcmple = 172,
    Op_fcmpgt = 173,
    Op_fcmpge = 174,
    Op_dcmpeq = 175,
    Op_dcmpne = 176,
    Op_dcmplt = 177,
    Op_dcmple = 178,
    Op_dcmpgt = 179,
    Op_dcmpge = 180,
    Op_br = 181,
    Op_ibz_p = 182,
    Op_ibnz_p = 183,
    Op_fbz_p = 184,
    Op_fbnz_p = 185,
    Op_dbz_p = 186,
    Op_dbnz_p = 187,
    Op_ibz = 188,
    Op_ibnz = 189,
    Op_ibeq = 190,
    Op_ibne = 191,
    Op_iblt = 192,
    Op_ible = 193,
    Op_ibgt = 194,
    Op_ibge = 195,
    Op_uiblt = 196,
    Op_uible = 197,
    Op_uibgt = 198,
    Op_uibge = 199,
    Op_fbeq = 200,
    Op_fbne = 201,
    Op_fblt = 202,
    Op_fble = 203,
    Op_fbgt = 204,
    Op_fbge = 205,
    Op_dbeq = 206,
    Op_dbne = 207,
    Op_dblt = 208,
    Op_dble = 209,
    Op_dbgt = 210,
    Op_dbge = 211,
    Op_pcmpeq = 212,
    Op_pcmpne = 213,
    Op_pcmpz = 214,
    Op_pcmpnz = 215,
    Op_fadd = 216,
    Op_fsub = 217,
    Op_fmul = 218,
    Op_fdiv = 219,
    Op_dadd = 220,
    Op_dsub = 221,
    Op_dmul = 222,
    Op_ddiv = 223,
    Op_fadd_iconst = 224,
    Op_lfadd_iconst = 225,
    Op_lfadd = 226,
    Op_lfsub = 227,
    Op_lfmul = 228,
    Op_lfdiv = 229,
    Op_iadd_iconst = 230,
    Op_liadd_iconst = 231,
    Op_liadd = 232,
    Op_lisub = 233,
    Op_call = 234,
    Op_fcall = 235,
    Op_fcall_dg = 236,
    Op_vcall = 237,
    Op_ncall = 238,
    Op_nmcall = 239,
    Op_bcall = 240,
    Op_bmcall = 241,
    Op_bcall_trap = 242,
    Op_nvcall = 243,
    Op_ret = 244,
    Op_loadthis = 245,
    Op_loadthis_imm = 246,
    Op_pushthis = 247,
    Op_pushthis_adr = 248,
    Op_popthis = 249,
    Op_switch = 250,
    Op_halt = 251,
    Op_break = 252,
    Op_chkstk = 253,
    Op_fsqrt = 254,
    Op_dsqrt = 255,
};

// How the 24 operand bits of a word read.
enum OperandKind : uint8_t {
    Operand_None = 0,       // bits are 0
    Operand_Signed = 1,     // signed 24-bit immediate
    Operand_Branch = 2,     // signed displacement from the next word
    Operand_Native = 3,     // index into the native function table
    Operand_Unsigned = 4,   // unsigned 24-bit immediate
    Operand_ThreeBytes = 5, // u8, u8, s8
    Operand_TwoBytes = 6,   // u8, u8
    Operand_ByteSigned16 = 7,   // u8, s16
    Operand_ByteUnsigned16 = 8, // u8, u16
};

struct OpcodeInfo {
    const char* name; // null ends the table
    uint8_t opcode;
    uint8_t operandKind;
};

// Rows in opcode order, ended by a row with a null name.
extern const OpcodeInfo kOpcodeTable[257];

// The row of an opcode number, or null when no row has it.
const OpcodeInfo* FindOpcode(uint32_t opcode);
inline const char* OpcodeName(uint32_t opcode)
{
    const OpcodeInfo* info = FindOpcode(opcode);
    return info ? info->name : "";
}

// The canonical no-op: push_raw with operand 0.
constexpr uint32_t kNopWord = Op_push_raw;
constexpr int32_t kSignedOperandLimit = 0x800000; // magnitudes below fit
constexpr uint32_t kUnsignedOperandMax = 0xFFFFFF;

inline uint32_t MakeWord(uint32_t opcode, int32_t operand) { return (opcode & 0xFF) | (uint32_t(operand) << 8); }
inline uint32_t MakeWord2(uint32_t opcode, uint32_t a, uint32_t b) { return (opcode & 0xFF) | ((a & 0xFF) << 8) | ((b & 0xFF) << 16); }
inline uint32_t MakeWord3(uint32_t opcode, uint32_t a, uint32_t b, int32_t c)
{
    return (opcode & 0xFF) | ((a & 0xFF) << 8) | ((b & 0xFF) << 16) | (uint32_t(c & 0xFF) << 24);
}
inline uint32_t MakeWord16(uint32_t opcode, uint32_t a, int32_t b) { return (opcode & 0xFF) | ((a & 0xFF) << 8) | (uint32_t(b & 0xFFFF) << 16); }

inline uint32_t WordOpcode(uint32_t word) { return word & 0xFF; }
inline int32_t WordSigned(uint32_t word) { return int32_t(word) >> 8; }
inline uint32_t WordUnsigned(uint32_t word) { return word >> 8; }
inline uint32_t WordByte1(uint32_t word) { return (word >> 8) & 0xFF; }
inline uint32_t WordByte2(uint32_t word) { return (word >> 16) & 0xFF; }
inline int32_t WordByte3Signed(uint32_t word) { return int32_t(word) >> 24; }
inline int32_t WordHighSigned16(uint32_t word) { return int32_t(word) >> 16; }
inline uint32_t WordHighUnsigned16(uint32_t word) { return word >> 16; }
// The position a branch word at pc lands on.
inline int64_t BranchTarget(int64_t pc, uint32_t word) { return pc + 1 + WordSigned(word); }
inline uint32_t WithOperand(uint32_t word, int32_t operand) { return MakeWord(WordOpcode(word), operand); }

inline bool FitsSigned24(int64_t value) { return value > -kSignedOperandLimit && value < kSignedOperandLimit; }
inline bool FitsUnsigned24(int64_t value) { return value >= 0 && value <= int64_t(kUnsignedOperandMax); }

// Access opcodes by value kind. Entries for the 64-bit kinds are
// AccessBuiltin(index): a bcall word of a builtin whose operand travels as a
// pushed int. Invalid entries are halt.
enum AccessColumn {
    Access_PointerLoad,
    Access_GlobalLoad,
    Access_LocalLoad,
    Access_LocalStore,
    Access_LocalStoreNoPop,
    Access_GlobalStore,
    Access_GlobalStoreNoPop,
    Access_PointerStore,
    Access_PointerStoreNoPop,
    Access_Increment,
    Access_IncrementPost,
    Access_ColumnCount
};
constexpr uint32_t AccessBuiltin(uint32_t builtinIndex) { return (builtinIndex << 8) | Op_bcall; }
inline bool IsAccessBuiltin(uint32_t entry) { return entry > 0xFF && (entry & 0xFF) == Op_bcall; }
// kind is the value kind with enums already read as their underlying kind;
// kinds above 16 read as 16, negative kinds as 0.
uint32_t AccessOpcode(int32_t kind, AccessColumn column);
