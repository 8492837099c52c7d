/*
 * Checks the block cipher against fixed FIPS-197 vectors, against openssl run as an external
 * process, and by looking directly into the key contexts. The fixture builds the cipher tables
 * before a test body runs; the body then picks a key size, sets a key and works on 16-byte blocks,
 * either in place in the caller's buffer or, for chaining, through the block held by the cipher
 * object. Bytes become hex text for the command line and for most comparisons. A test that needs
 * openssl fails, not skips, when the program gives no result.
 */
#include "Core/Crypto/Aes.h"

#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Two digits make one byte. Testing hex[i] before hex[i + 1] keeps the loop from reading past the
// terminator, and an odd last digit is dropped: "abc" gives the single byte 0xab. std::stoi throws
// on a pair that does not start with a number.
std::vector<uint8_t> FromHex(const char* hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        bytes.push_back(uint8_t(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return bytes;
}

std::string Hex(const uint8_t* bytes, size_t size)
{
    return OracleProcess::ToHex(bytes, size);
}

class AesCipher : public ::testing::Test {
protected:
    // Runs before the body of each test in the fixture, so the tables exist before a key is set.
    void SetUp() override { InitCipherTables(); }

    // openssl's ECB or CBC result for the blocks, or empty when it failed.
    static std::string OpensslEncrypt(const char* mode, int32_t bits, const std::vector<uint8_t>& key,
                                      const std::vector<uint8_t>& iv, const std::vector<uint8_t>& plain)
    {
        std::string in = OracleProcess::TempPath("aes_plain.bin");
        std::string out = OracleProcess::TempPath("aes_cipher.bin");
        if (!OracleProcess::WriteFile(in, plain.data(), plain.size()))
            return std::string();
        // The shell echoes ok only when openssl exits with success, so the output stands for the
        // exit status. With -nopad the cipher text is as long as the input, which therefore has to
        // be a multiple of 16 bytes.
        std::string command = "openssl enc -aes-" + std::to_string(bits) + "-" + mode + " -nopad -K " +
                              Hex(key.data(), key.size());
        // ECB has no initialization vector; its caller passes an empty one and the option is left
        // out.
        if (!iv.empty())
            command += " -iv " + Hex(iv.data(), iv.size());
        command += " -in " + in + " -out " + out + " && echo ok";
        std::string result;
        if (OracleProcess::Run(command) == "ok\n") {
            std::vector<uint8_t> bytes = OracleProcess::ReadFile(out);
            result = Hex(bytes.data(), bytes.size());
        }
        // Reached after a failed run as well, so neither temporary file outlives the call once the
        // input was written.
        std::remove(in.c_str());
        std::remove(out.c_str());
        return result;
    }
};

// Key and blocks are hex text. The results are compared as text too, so the digits must be in the
// same case that Hex produces.
struct Vector {
    int32_t bits;
    const char* key;
    const char* plain;
    const char* cipher;
};

// FIPS-197 Appendix B and the example vectors of Appendix C.
const Vector kFipsVectors[] = {
    {128, "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
    {128, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {192, "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
     "8ea2b7ca516745bfeafc49904b496089"},
};

} // namespace

TEST_F(AesCipher, FipsVectorsEncryptAndDecryptBack)
{
    for (const Vector& v : kFipsVectors) {
        Aes aes;
        aes.SetKeySize(v.bits);
        std::vector<uint8_t> key = FromHex(v.key);
        // SetKey receives only a pointer and cannot check a length, so the number of bytes is
        // confirmed first: 192 bits must come with 24 bytes.
        ASSERT_EQ(int32_t(key.size()), aes.GetKeyBytes());
        aes.SetKey(key.data());
        std::vector<uint8_t> block = FromHex(v.plain);
        aes.EncryptBlock(block.data());
        EXPECT_EQ(Hex(block.data(), 16), v.cipher) << v.bits;
        // Decryption starts from the block just encrypted, in the same buffer, so this is a true
        // round trip.
        aes.DecryptBlock(block.data());
        EXPECT_EQ(Hex(block.data(), 16), v.plain) << v.bits;
    }
}

TEST_F(AesCipher, StoredKeyBytesAreZeroAfterSetKey)
{
    Aes aes;
    // No byte is zero, so a key byte left behind in a context would show in the comparisons below.
    const uint8_t key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                             17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    const uint8_t zero[32] = {};
    aes.SetKeySize(128);
    aes.SetKey(key);
    aes.SetKeySize(192);
    aes.SetKey(key);
    aes.SetKeySize(256);
    aes.SetKey(key);
    // The three contexts are examined only after the last SetKey, which also shows that setting a
    // key of one size leaves the other contexts' key bytes zero.
    EXPECT_EQ(std::memcmp(aes.context128.key, zero, 16), 0);
    EXPECT_EQ(std::memcmp(aes.context192.key, zero, 24), 0);
    EXPECT_EQ(std::memcmp(aes.context256.key, zero, 32), 0);
}

TEST_F(AesCipher, KeySizeSelection)
{
    Aes aes;
    aes.SetKeySize(256);
    EXPECT_EQ(aes.keySizeCode, Aes::kKey256);
    // An unsupported size makes SetKeySize fall back to 128 bits, here replacing 256.
    // SetKeySizeChecked instead returns false and keeps the current choice, which is why 192
    // survives the two refusals below.
    aes.SetKeySize(64);
    EXPECT_EQ(aes.keySizeCode, Aes::kKey128);
    EXPECT_EQ(aes.GetKeyBytes(), 16);
    EXPECT_TRUE(aes.SetKeySizeChecked(192));
    EXPECT_EQ(aes.GetKeyBytes(), 24);
    EXPECT_FALSE(aes.SetKeySizeChecked(64));
    EXPECT_FALSE(aes.SetKeySizeChecked(0));
    EXPECT_EQ(aes.keySizeCode, Aes::kKey192);
}

// Random keys and blocks of every size against openssl, and decryption back.
TEST_F(AesCipher, MatchesOpensslOnRandomKeys)
{
    // The fixed seed repeats the same keys and blocks on each run, so a failing round can be
    // reproduced.
    std::mt19937 random(7);
    for (int32_t bits : {128, 192, 256}) {
        for (int round = 0; round < 8; ++round) {
            std::vector<uint8_t> key(size_t(bits / 8));
            // Sixteen blocks. ECB encrypts them independently, so one openssl run checks sixteen
            // EncryptBlock calls.
            std::vector<uint8_t> plain(16 * 16);
            for (uint8_t& b : key)
                b = uint8_t(random());
            for (uint8_t& b : plain)
                b = uint8_t(random());
            std::string expected = OpensslEncrypt("ecb", bits, key, {}, plain);
            ASSERT_FALSE(expected.empty()) << "openssl did not run";

            Aes aes;
            aes.SetKeySize(bits);
            aes.SetKey(key.data());
            std::vector<uint8_t> data = plain;
            for (size_t offset = 0; offset < data.size(); offset += 16)
                aes.EncryptBlock(data.data() + offset);
            EXPECT_EQ(Hex(data.data(), data.size()), expected) << bits << " round " << round;
            for (size_t offset = 0; offset < data.size(); offset += 16)
                aes.DecryptBlock(data.data() + offset);
            EXPECT_EQ(data, plain) << bits << " round " << round;
        }
    }
}

// XorBlock with the previous cipher block before each Encrypt is cipher-block
// chaining.
TEST_F(AesCipher, XorBlockChainsLikeOpensslCbc)
{
    std::mt19937 random(11);
    std::vector<uint8_t> key(32), iv(16), plain(16 * 9);
    for (std::vector<uint8_t>* bytes : {&key, &iv, &plain})
        for (uint8_t& b : *bytes)
            b = uint8_t(random());
    std::string expected = OpensslEncrypt("cbc", 256, key, iv, plain);
    ASSERT_FALSE(expected.empty()) << "openssl did not run";

    Aes aes;
    aes.SetKeySize(256);
    aes.SetKey(key.data());
    std::vector<uint8_t> out(plain.size());
    // Starts at the initialization vector, then points at the cipher block just stored in out. The
    // vector out has its full size from the start, so these pointers stay valid.
    const uint8_t* previous = iv.data();
    for (size_t offset = 0; offset < plain.size(); offset += 16) {
        // The order matters: load the plain block, mix in the previous cipher block, encrypt, and
        // only then copy the result out.
        aes.SetBlock(plain.data() + offset);
        aes.XorBlock(previous);
        aes.Encrypt();
        aes.GetBlock(out.data() + offset);
        previous = out.data() + offset;
    }
    EXPECT_EQ(Hex(out.data(), out.size()), expected);
}

// The mask hides the round keys without changing any result: rebuilding the
// tables keeps the same mask, and the stored keys differ from the plain ones.
TEST_F(AesCipher, RoundKeysAreStoredMasked)
{
    std::vector<uint8_t> key = FromHex("000102030405060708090a0b0c0d0e0f");
    Aes aes;
    aes.SetKeySize(128);
    aes.SetKey(key.data());
    // The first AES round key is the cipher key itself, so a schedule stored unmasked in memory
    // order would begin with this word.
    uint32_t firstWord;
    std::memcpy(&firstWord, key.data(), 4);
    EXPECT_NE(aes.context128.encryptKeys[0], firstWord);
    // AES-128 has ten rounds and so eleven round keys of four words each, 44 words.
    uint32_t before[44];
    std::memcpy(before, aes.context128.encryptKeys, sizeof before);
    InitCipherTables();
    aes.SetKey(key.data());
    EXPECT_EQ(std::memcmp(before, aes.context128.encryptKeys, sizeof before), 0);
}
