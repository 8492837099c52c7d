// Decimal text of an unsigned 64-bit value with a separator between groups
// of three digits: commas as the heap statistics print their numbers
// ("0", "1,234,567"), spaces as the file dialog shows sizes ("1 234 567").
#pragma once

#include <cstdint>

// Room for the largest value, 18,446,744,073,709,551,615, and the terminator.
constexpr int kFormatThousandsSize = 27;

// Writes into buffer (at least kFormatThousandsSize bytes) and returns it.
char* FormatThousands(char* buffer, uint64_t value);
char* FormatThousands(char* buffer, uint64_t value, char separator);
