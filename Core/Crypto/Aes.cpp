/*
 * Encrypts and decrypts single 16-byte blocks with AES, using lookup tables that merge the byte
 * substitution and the column mixing of a round. InitCipherTables must run before any key is set.
 * A caller then picks the key size, sets the key, loads a block into the state, runs Encrypt or
 * Decrypt and reads the state back. Round keys are stored XORed with a process-wide mask, which
 * RoundKey removes word by word as the rounds use them.
 */
#include "Core/Crypto/Aes.h"

#include "Core/Base/ByteOrder.h"
#include "Core/Crypto/Random128.h"

#include <cstring>

// Process-wide tables, written by InitCipherTables at start-up and read-only
// afterwards. Table words hold a column little-endian: byte r is row r.
static uint8_t s_sbox[256];
static uint8_t s_inverseSbox[256];
static uint32_t s_encryptTables[4][256];
static uint32_t s_decryptTables[4][256];
static uint32_t s_roundConstants[10];
static uint32_t s_roundKeyMask[4];

// r must be 1 to 31, since r = 0 would shift by 32, which is undefined; the table builder passes
// 8, 16 and 24.
static uint32_t Rotl32(uint32_t x, int r)
{
    return (x << r) | (x >> (32 - r));
}

static uint8_t Times2(uint8_t x)
{
    // A bit shifted out of the byte is folded back by the polynomial: 0x80 gives 0x1b.
    return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0));
}

// Product in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
static uint8_t Multiply(uint8_t x, uint8_t y)
{
    uint8_t product = 0;
    // Adds x times each power of two present in y. For y = 14 that is 2x ^ 4x ^ 8x.
    while (y) {
        if (y & 1)
            product ^= x;
        x = Times2(x);
        y >>= 1;
    }
    return product;
}

static uint32_t Column(uint8_t row0, uint8_t row1, uint8_t row2, uint8_t row3)
{
    return uint32_t(row0) | uint32_t(row1) << 8 | uint32_t(row2) << 16 | uint32_t(row3) << 24;
}

// S-box: the multiplicative inverse (found through powers of the generator 3)
// followed by the affine map with the constant 0x63.
static void BuildSboxes()
{
    uint8_t power[256];
    uint8_t logarithm[256] = {};
    uint8_t x = 1;
    for (int i = 0; i < 255; ++i) {
        power[i] = x;
        logarithm[x] = uint8_t(i);
        // x ^ 2x is 3x, so x runs through 1, 3, 5, 15 and on, meeting each nonzero byte once in
        // 255 steps.
        x ^= Times2(x);
    }
    for (int i = 0; i < 256; ++i) {
        // The inverse of 3^n is 3^(255 - n). The modulo matters for i = 1, whose logarithm 0 would
        // otherwise index power[255], which is not filled. Zero has no inverse and maps to 0.
        uint8_t inverse = i == 0 ? 0 : power[(255 - logarithm[i]) % 255];
        uint8_t s = inverse;
        // XORs in the byte rotated left by 1 to 4 bits. For i = 1 the inverse is 1, the XOR gives
        // 0x1f, and the constant makes it 0x7c.
        for (int shift = 1; shift <= 4; ++shift)
            s ^= uint8_t((inverse << shift) | (inverse >> (8 - shift)));
        s ^= 0x63;
        s_sbox[i] = s;
        s_inverseSbox[s] = uint8_t(i);
    }
}

// Table k of a direction is table 0 rotated by k rows.
static void BuildRoundTables()
{
    for (int i = 0; i < 256; ++i) {
        uint8_t s = s_sbox[i];
        uint8_t v = s_inverseSbox[i];
        // Rows hold the substituted byte times 2, 1, 1 and 3. For i = 0, s is 0x63 and the word is
        // 0xa56363c6.
        s_encryptTables[0][i] = Column(Times2(s), s, s, uint8_t(Times2(s) ^ s));
        s_decryptTables[0][i] = Column(Multiply(v, 14), Multiply(v, 9), Multiply(v, 13), Multiply(v, 11));
        for (int k = 1; k < 4; ++k) {
            s_encryptTables[k][i] = Rotl32(s_encryptTables[0][i], 8 * k);
            s_decryptTables[k][i] = Rotl32(s_decryptTables[0][i], 8 * k);
        }
    }
    // Doubling gives 1, 2, 4 up to 0x80, then wraps to 0x1b and 0x36. Ten are enough, as 128-bit
    // keys use the most.
    uint8_t constant = 1;
    for (int i = 0; i < 10; ++i) {
        s_roundConstants[i] = constant;
        constant = Times2(constant);
    }
}

// Eight words from the core's fixed-seed generator; the first four become
// the mask.
static void BuildRoundKeyMask()
{
    Random128 random;
    random.SeedFixed();
    uint32_t words[8];
    for (int i = 0; i < 8; i += 2) {
        uint64_t value = random.Next();
        words[i] = uint32_t(value);
        words[i + 1] = uint32_t(value >> 32);
    }
    std::memcpy(s_roundKeyMask, words, sizeof s_roundKeyMask);
}

// The order matters: the round tables read both S-boxes. The mask comes from a fixed seed, so a
// repeated start yields the same mask and round keys stored earlier still unmask correctly.
void InitCipherTables()
{
    BuildSboxes();
    BuildRoundTables();
    BuildRoundKeyMask();
}

// The parts of the active sub-context.
struct AesActive {
    uint8_t* state;
    uint8_t* key;
    uint32_t* encryptKeys;
    uint32_t* decryptKeys;
    int32_t keyWords;
    int32_t rounds;
};

template <typename Context>
static AesActive ActiveParts(Context& context)
{
    return {context.state, context.key, context.encryptKeys, context.decryptKeys, Context::kKeyBytes / 4,
            Context::kRounds};
}

// Any code but 192 and 256 reads as 128.
static AesActive Active(const Aes* constAes)
{
    // The cast lets const methods share this lookup; GetKeyBytes and GetBlock only read through
    // the result.
    Aes* aes = const_cast<Aes*>(constAes);
    switch (aes->keySizeCode) {
    case Aes::kKey192:
        return ActiveParts(aes->context192);
    case Aes::kKey256:
        return ActiveParts(aes->context256);
    default:
        return ActiveParts(aes->context128);
    }
}

static uint32_t SubWord(uint32_t w)
{
    return Column(s_sbox[w & 0xff], s_sbox[(w >> 8) & 0xff], s_sbox[(w >> 16) & 0xff], s_sbox[w >> 24]);
}

static uint32_t InverseMixColumn(uint32_t w)
{
    // The decryption tables hold the inverse S-box; the S-box undoes it.
    return s_decryptTables[0][s_sbox[w & 0xff]] ^ s_decryptTables[1][s_sbox[(w >> 8) & 0xff]] ^
           s_decryptTables[2][s_sbox[(w >> 16) & 0xff]] ^ s_decryptTables[3][s_sbox[w >> 24]];
}

static void ExpandEncryptKeys(const AesActive& a)
{
    const int32_t total = 4 * (a.rounds + 1);
    const int32_t nk = a.keyWords;
    uint32_t* w = a.encryptKeys;
    for (int32_t i = 0; i < nk; ++i)
        w[i] = LoadU32(a.key + 4 * i);
    // Each new word is the word nk places back XORed with the previous one, which is first
    // transformed at the start of every group of nk words. The rotation moves row 1 to row 0, and
    // the round constant lands in row 0. Only 256-bit keys (nk = 8) get the extra substitution in
    // mid-group, at i = 12, 20 and so on.
    for (int32_t i = nk; i < total; ++i) {
        uint32_t t = w[i - 1];
        if (i % nk == 0)
            t = SubWord((t >> 8) | (t << 24)) ^ s_roundConstants[i / nk - 1];
        else if (nk > 6 && i % nk == 4)
            t = SubWord(t);
        w[i] = w[i - nk] ^ t;
    }
}

// Decryption walks the encryption keys backwards. Its table rounds apply the inverse column mixing
// before the key is added, so the inner keys must go through the same mixing; the first and last
// keys are added outside those rounds and are copied as they are.
static void DeriveDecryptKeys(const AesActive& a)
{
    for (int32_t round = 0; round <= a.rounds; ++round) {
        const uint32_t* from = a.encryptKeys + 4 * (a.rounds - round);
        uint32_t* to = a.decryptKeys + 4 * round;
        bool inner = round > 0 && round < a.rounds;
        for (int j = 0; j < 4; ++j)
            to[j] = inner ? InverseMixColumn(from[j]) : from[j];
    }
}

static void MaskRoundKeys(const AesActive& a)
{
    const int32_t total = 4 * (a.rounds + 1);
    for (int32_t i = 0; i < total; ++i) {
        // The index i & 3 matches the j that RoundKey uses. Masking is an XOR, so a second run
        // over the same keys would undo it.
        a.encryptKeys[i] ^= s_roundKeyMask[i & 3];
        a.decryptKeys[i] ^= s_roundKeyMask[i & 3];
    }
}

static int32_t CodeForBits(int32_t bits)
{
    switch (bits) {
    case 128:
        return Aes::kKey128;
    case 192:
        return Aes::kKey192;
    case 256:
        return Aes::kKey256;
    default:
        return -1;
    }
}

// An unsupported size falls back to 128 bits. Changing the size also changes which arrays later
// calls work on, so set the key and the block afterwards.
void Aes::SetKeySize(int32_t bits)
{
    int32_t code = CodeForBits(bits);
    keySizeCode = code < 0 ? kKey128 : code;
}

// Unlike SetKeySize, an unsupported size returns false and leaves the current size in place.
bool Aes::SetKeySizeChecked(int32_t bits)
{
    int32_t code = CodeForBits(bits);
    if (code < 0)
        return false;
    keySizeCode = code;
    return true;
}

int32_t Aes::GetKeyBytes() const
{
    return 4 * Active(this).keyWords;
}

// Reads 16, 24 or 32 bytes according to the current key size. The decryption keys are derived from
// the plain encryption keys, so masking has to come last. The copied key is then cleared, as
// encryption and decryption need only the round keys.
void Aes::SetKey(const uint8_t* key)
{
    AesActive a = Active(this);
    std::memcpy(a.key, key, size_t(4 * a.keyWords));
    ExpandEncryptKeys(a);
    DeriveDecryptKeys(a);
    MaskRoundKeys(a);
    std::memset(a.key, 0, size_t(4 * a.keyWords));
}

void Aes::SetBlock(const uint8_t* block)
{
    std::memcpy(Active(this).state, block, kBlockSize);
}

void Aes::XorBlock(const uint8_t* bytes)
{
    uint8_t* state = Active(this).state;
    for (int i = 0; i < kBlockSize; ++i)
        state[i] ^= bytes[i];
}

void Aes::GetBlock(uint8_t* out) const
{
    std::memcpy(out, Active(this).state, kBlockSize);
}

// Round key word j of a round, unmasked.
static inline uint32_t RoundKey(const uint32_t* keys, int32_t round, int j)
{
    return keys[4 * round + j] ^ s_roundKeyMask[j];
}

void Aes::Encrypt()
{
    AesActive a = Active(this);
    const uint32_t* t0 = s_encryptTables[0];
    const uint32_t* t1 = s_encryptTables[1];
    const uint32_t* t2 = s_encryptTables[2];
    const uint32_t* t3 = s_encryptTables[3];
    const uint32_t* k = a.encryptKeys;
    uint32_t s[4];
    for (int j = 0; j < 4; ++j)
        s[j] = LoadU32(a.state + 4 * j) ^ RoundKey(k, 0, j);
    for (int32_t round = 1; round < a.rounds; ++round) {
        // Every new column draws on all four old ones, so the results are gathered in n before s
        // is overwritten. Row r of column j comes from column j + r, which performs the row shift.
        uint32_t n[4];
        for (int j = 0; j < 4; ++j)
            n[j] = t0[s[j] & 0xff] ^ t1[(s[(j + 1) & 3] >> 8) & 0xff] ^ t2[(s[(j + 2) & 3] >> 16) & 0xff] ^
                   t3[s[(j + 3) & 3] >> 24] ^ RoundKey(k, round, j);
        std::memcpy(s, n, sizeof s);
    }
    // The last round has no column mixing, so it uses the bare S-box instead of the tables.
    for (int j = 0; j < 4; ++j) {
        uint32_t out = Column(s_sbox[s[j] & 0xff], s_sbox[(s[(j + 1) & 3] >> 8) & 0xff],
                              s_sbox[(s[(j + 2) & 3] >> 16) & 0xff], s_sbox[s[(j + 3) & 3] >> 24]);
        StoreU32(a.state + 4 * j, out ^ RoundKey(k, a.rounds, j));
    }
}

void Aes::Decrypt()
{
    AesActive a = Active(this);
    const uint32_t* t0 = s_decryptTables[0];
    const uint32_t* t1 = s_decryptTables[1];
    const uint32_t* t2 = s_decryptTables[2];
    const uint32_t* t3 = s_decryptTables[3];
    const uint32_t* k = a.decryptKeys;
    uint32_t s[4];
    for (int j = 0; j < 4; ++j)
        s[j] = LoadU32(a.state + 4 * j) ^ RoundKey(k, 0, j);
    for (int32_t round = 1; round < a.rounds; ++round) {
        // Rows shift the other way here: row r of column j comes from column j - r, written as +
        // 3, + 2 and + 1 modulo 4.
        uint32_t n[4];
        for (int j = 0; j < 4; ++j)
            n[j] = t0[s[j] & 0xff] ^ t1[(s[(j + 3) & 3] >> 8) & 0xff] ^ t2[(s[(j + 2) & 3] >> 16) & 0xff] ^
                   t3[s[(j + 1) & 3] >> 24] ^ RoundKey(k, round, j);
        std::memcpy(s, n, sizeof s);
    }
    for (int j = 0; j < 4; ++j) {
        uint32_t out = Column(s_inverseSbox[s[j] & 0xff], s_inverseSbox[(s[(j + 3) & 3] >> 8) & 0xff],
                              s_inverseSbox[(s[(j + 2) & 3] >> 16) & 0xff], s_inverseSbox[s[(j + 1) & 3] >> 24]);
        StoreU32(a.state + 4 * j, out ^ RoundKey(k, a.rounds, j));
    }
}

// Works in place on 16 bytes; the result also stays in the state, replacing any block loaded
// before.
void Aes::EncryptBlock(uint8_t* block)
{
    SetBlock(block);
    Encrypt();
    GetBlock(block);
}

void Aes::DecryptBlock(uint8_t* block)
{
    SetBlock(block);
    Decrypt();
    GetBlock(block);
}
