/*
 * Cuts a message into blocks for the digest that a DigestFormat describes and pads its end.
 * DigestUpdate hands whole blocks to the compress callback in one call; it and DigestFinish share
 * one helper that appends the marker byte and the bit length. The record stays opaque here, so the
 * caller's count is the state that decides what is allowed: it grows by whole blocks and drops to
 * -1 on closing, after which both refuse the record. Two more helpers turn chaining words into
 * bytes and bytes into text.
 */
#include "Core/Crypto/BlockDigest.h"

#include <cstring>

static constexpr int32_t kMaxBlockSize = 128;

static void StoreLength(uint8_t* field, uint64_t bits, bool bigEndian)
{
    for (int i = 0; i < 8; ++i) {
        // For a 3-byte message bits is 24: big-endian order puts 0x18 in field[7], little-endian
        // order in field[0].
        int shift = bigEndian ? 56 - 8 * i : 8 * i;
        field[i] = uint8_t(bits >> shift);
    }
}

// Pads the last piece and compresses one or two closing blocks.
static void CompressClosingBlocks(const DigestFormat& format, void* record, const uint8_t* tail, int32_t tailLength,
                                  uint64_t messageBytes)
{
    uint8_t block[kMaxBlockSize];
    const int32_t size = format.blockSize;
    std::memset(block, 0, size_t(size));
    if (tailLength > 0)
        std::memcpy(block, tail, size_t(tailLength));
    block[tailLength] = 0x80;
    // The 0x80 byte must not reach into the length field: 56 or more bytes
    // of a 64-byte block, 112 or more of a 128-byte block need a second block.
    if (tailLength + 1 > size - format.lengthFieldBytes) {
        format.compress(record, block, 1);
        // The second block starts from zeros again, or message bytes would end up in its padding.
        std::memset(block, 0, size_t(size));
    }
    // The low 64 bits of the length sit in the last 8 bytes of the block.
    StoreLength(block + size - 8, messageBytes * 8, format.bigEndianLength);
    format.compress(record, block, 1);
}

bool DigestUpdate(const DigestFormat& format, void* record, int64_t* count, const void* data, int32_t length)
{
    if (length < 0 || (data == nullptr && length != 0) || *count < 0)
        return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const int32_t blocks = length / format.blockSize;
    const int32_t whole = blocks * format.blockSize;
    if (blocks > 0) {
        format.compress(record, bytes, blocks);
        *count += whole;
    }
    // With 64-byte blocks, 150 bytes give two blocks and a 22-byte rest that closes the digest,
    // while 128 bytes return here. Length 0 has no block, so it goes on and closes.
    if (blocks > 0 && whole == length)
        return true;
    CompressClosingBlocks(format, record, bytes + whole, length - whole, uint64_t(*count + (length - whole)));
    *count = -1;
    return true;
}

bool DigestFinish(const DigestFormat& format, void* record, int64_t* count, const void* tail, int32_t tailLength)
{
    if (*count < 0 || tailLength < 0 || tailLength >= format.blockSize || (tail == nullptr && tailLength != 0))
        return false;
    CompressClosingBlocks(format, record, static_cast<const uint8_t*>(tail), tailLength,
                          uint64_t(*count + tailLength));
    *count = -1;
    return true;
}

void DigestStoreWords(uint8_t* out, const void* words, int32_t wordCount, int32_t wordBytes, bool bigEndian)
{
    for (int32_t w = 0; w < wordCount; ++w) {
        // 32-bit words are widened so that one shift loop serves both sizes.
        uint64_t value = wordBytes == 8 ? static_cast<const uint64_t*>(words)[w]
                                        : static_cast<const uint32_t*>(words)[w];
        for (int32_t i = 0; i < wordBytes; ++i) {
            int shift = bigEndian ? 8 * (wordBytes - 1 - i) : 8 * i;
            out[w * wordBytes + i] = uint8_t(value >> shift);
        }
    }
}

void DigestToHex(const uint8_t* bytes, int32_t byteCount, char* out)
{
    static const char kDigits[] = "0123456789abcdef";
    for (int32_t i = 0; i < byteCount; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    out[2 * byteCount] = 0;
}
