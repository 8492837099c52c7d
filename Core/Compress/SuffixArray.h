// SuffixArray: the start positions of all suffixes of a byte range in sorted
// order, built by prefix doubling with one stable merge sort per round
// (Core/Compress/MergeSort.h). The Deflate ultra level finds its matches with it.
//
// Order: a suffix that runs out sorts after the longer suffixes that share
// its bytes (the end of the data counts as a value above every byte), except
// that in the first round, which compares two bytes, the end of the data
// counts as the value n among the second bytes; ranges of 256 bytes or more
// are therefore in plain suffix order. Every group of suffixes that share
// their first three bytes or more is contiguous either way. All
// log2(n) rounds run; memory is about 24 bytes per input byte.
#pragma once

#include "Core/Containers/Array.h"

#include <cstdint>

// Fills indices with count start positions in suffix order; count <= 0
// gives an empty array.
void SuffixArray(const uint8_t* bytes, int32_t count, Array<int32_t>& indices);
