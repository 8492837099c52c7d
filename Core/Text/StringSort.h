// Sorting strings, alone or with a number that travels with each, in the
// byte order of String::Less (unsigned bytes, a proper prefix first), with
// the system's one in-place sort (Core/Containers/Sort.h).
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

#include <cstdint>

// A String with a number that travels with it, sorted by the String.
struct StringIntPair {
    String string;
    int32_t value;
};

void SortStrings(Array<String>& strings, int32_t first, int32_t last);
void SortStrings(Array<String>& strings);
void SortPairs(Array<StringIntPair>& pairs, int32_t first, int32_t last);
