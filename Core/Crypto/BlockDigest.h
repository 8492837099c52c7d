// The block loop and the closing step shared by the four digests (MD5,
// SHA-1, SHA-256, SHA-512). A digest record holds its chaining words and a
// signed 64-bit count of the bytes hashed so far; the count is -1 once the
// digest is finished. Records keep no partial block: callers feed whole blocks
// and hand the last partial block to the call that finishes the digest, so
// the hashing streams that wrap a record do their own buffering.
//
// The closing block gets the byte 0x80, zeros and the message length in bits
// in its length field (8 bytes for 64-byte blocks, 16 for 128-byte blocks, of
// which the upper 8 stay zero). When 0x80 and the whole length field do not
// fit behind the data, a second block carries the length.
#pragma once

#include <cstdint>

// Compresses blockCount whole blocks into the record's chaining words.
using DigestCompressFn = void (*)(void* record, const uint8_t* blocks, int64_t blockCount);

struct DigestFormat {
    DigestCompressFn compress;
    int32_t blockSize;        // 64 or 128
    int32_t lengthFieldBytes; // 8 or 16
    bool bigEndianLength;     // MD5 stores the length least significant byte first
};

// Compresses every whole block of data. A non-zero multiple of the block size
// leaves the digest open; otherwise the rest (possibly nothing) finishes it.
// False, with nothing changed, for a negative length, for null data with a
// non-zero length and for a finished record.
bool DigestUpdate(const DigestFormat& format, void* record, int64_t* count, const void* data, int32_t length);

// Finishes an open digest with a last piece of 0 to blockSize - 1 bytes.
// False, with nothing changed, for a finished record or a bad piece.
bool DigestFinish(const DigestFormat& format, void* record, int64_t* count, const void* tail, int32_t tailLength);

// Writes each of wordCount chaining words as wordBytes (4 or 8) bytes in the
// given order.
void DigestStoreWords(uint8_t* out, const void* words, int32_t wordCount, int32_t wordBytes, bool bigEndian);

// Lower-case hexadecimal text of byteCount bytes into out (2 * byteCount
// characters and a terminating zero).
void DigestToHex(const uint8_t* bytes, int32_t byteCount, char* out);
