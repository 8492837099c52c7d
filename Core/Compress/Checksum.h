// The two checksums of the compressed formats the system reads and writes:
// CRC-32 (ZIP, gzip, PNG chunks; reflected polynomial 0xEDB88320) and
// Adler-32 (the zlib trailer). Both take a running value so that data can be
// fed in pieces; each call continues from the previous result.
//
// CRC-32 works four bytes per step through three tables derived from the
// published one; InitChecksumTables builds them once at Core start-up and
// must run before the first Crc32Update. After that every function here is
// thread-safe. Adler-32 sums 32 bytes a step in vector registers and
// reduces once per 5,552 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// The published CRC-32 table of 256 entries (entry 1 is 0x77073096). The ZIP cipher's key
// update steps its keys through it one byte at a time.
extern const uint32_t* const g_crc32Table;

void InitChecksumTables();

// Start with 0. A null data pointer returns the running value unchanged.
uint32_t Crc32Update(const void* data, size_t length, uint32_t crc);

// Start with 1. The low half of the value is the byte sum A and the high half
// the sum of sums B, both modulo 65521. A null data pointer returns the
// running value unchanged.
uint32_t Adler32(const void* data, size_t length, uint32_t adler);
