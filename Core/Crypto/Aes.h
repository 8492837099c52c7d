// AES block cipher (FIPS-197) with 128-, 192- and 256-bit keys on 16-byte
// blocks, table-driven (four 256-entry lookup tables per direction). The
// Linux builds seed their ISAAC generator with it in counter mode.
//
// InitCipherTables builds the process-wide tables and the round-key mask once
// at Core start-up; it must run before any key is set. Expanded round keys are
// stored XORed with the mask and the mask is XORed in again whenever a round
// key is added, so results are exactly FIPS-197 while plain round keys stay
// out of memory. The key bytes copied into a context are zeroed once they are
// expanded. A context belongs to one user; the tables are read-only after
// start-up.
#pragma once

#include <cstdint>

void InitCipherTables();

template <int32_t KeyBytes, int32_t Rounds>
struct AesKeyContext {
    static constexpr int32_t kKeyBytes = KeyBytes;
    static constexpr int32_t kRounds = Rounds;

    uint8_t state[16];
    uint8_t key[KeyBytes];
    uint32_t encryptKeys[4 * (Rounds + 1)];
    // The encryption keys in reverse order, inner ones with the inverse
    // column mixing applied (the equivalent inverse cipher).
    uint32_t decryptKeys[4 * (Rounds + 1)];
};

struct Aes {
    static constexpr int32_t kBlockSize = 16;
    // Key-size codes.
    static constexpr int32_t kKey128 = 0;
    static constexpr int32_t kKey192 = 1;
    static constexpr int32_t kKey256 = 2;

    int32_t keySizeCode = kKey128;
    AesKeyContext<16, 10> context128;
    AesKeyContext<24, 12> context192;
    AesKeyContext<32, 14> context256;

    // 128, 192 or 256; any other value selects 128.
    void SetKeySize(int32_t bits);
    // The same, but any other value returns false and keeps the size.
    bool SetKeySizeChecked(int32_t bits);
    // Key length in bytes of the active size.
    int32_t GetKeyBytes() const;

    // Copies 16, 24 or 32 bytes by the active size, expands the round keys
    // and zeroes the copied key bytes.
    void SetKey(const uint8_t* key);
    // The state block of the active size.
    void SetBlock(const uint8_t* block);
    void XorBlock(const uint8_t* bytes);
    void GetBlock(uint8_t* out) const;
    void Encrypt();
    void Decrypt();
    // Load, transform, copy back.
    void EncryptBlock(uint8_t* block);
    void DecryptBlock(uint8_t* block);
};
