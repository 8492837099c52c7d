// Entropy for seeding the random generators of the Linux builds: a record of
// process-, thread-, time- and memory-dependent values whose SHA-512 digest
// seeds the Mersenne Twister, the 128-bit generator and ISAAC. Any thread may
// gather: the counter is atomic and the heap's segment table is copied under
// the heap mutex. Hashing every heap segment makes the cost grow with the
// heap's mapped size.
#pragma once

#include "Core/Memory/Heap.h"

#include <cstddef>
#include <cstdint>

// The record, in this order and in the machine's byte order: the entropy
// counter after an atomic increment (4 bytes), the process id (4), the
// calling thread's id (8), the tick count (8), the UTC time in seconds since
// 1970 (8, 0 before 1970) and the heap fingerprint (4).
static constexpr int32_t kEntropyRecordSize = 36;
static constexpr int32_t kEntropyDigestSize = 64;

void GatherEntropy(uint8_t* record);

// Gathers a record and writes it to the stream field by field; false as soon
// as one write does not take its whole field.
class Stream;
bool GatherEntropy(Stream* stream);

// From 0xFFFFFFFF, for each segment: fingerprint rotated left by 23, times 7,
// XOR the byte hash of the segment's whole contents.
uint32_t FingerprintSegments(const Heap::Segment* segments, int32_t count);

// The SHA-512 digest of a freshly gathered record, gathered into a memory
// stream and copied through a SHA-512 hashing stream.
void ComputeEntropyDigest(uint8_t* digest);

// Zeroes secret bytes in a way the compiler may not drop.
void WipeBytes(void* bytes, size_t size);

