// Value text for the debugger: one line of text for a script value in
// memory, driven by its DataType. The locals, this and globals dumps and the
// context's value printing use it. The memory may be stale or freed while
// the game runs: every range is asked for readability before it is shown and
// every byte is copied through ReadMemorySafe, so a dangling pointer prints
// "?" instead of faulting. A visited set stops cycles; pointers are expanded
// one level; listings stop with "..." once the text passes maxLength.
// Reads only; safe from any thread that may read the value's memory.
#pragma once

#include "Core/Containers/HashSet.h"

#include <cstdint>

struct DataType;
class StringBuilder;

using VisitedAddresses = HashSet<uint64_t>;

// The value of the type at the address, pointers expanded one level.
void FormatValueText(const DataType* type, StringBuilder& text, const void* address, int32_t maxLength);

// The recursive formatter. bitField is width | offset << 16 (0: a whole
// value); skipCheck trusts the range without the readability query; nested
// leaves out the braces of a struct (its base part); expandPointers shows the
// object a pointer points at.
void FormatValue(const DataType* type, int32_t bitField, bool skipCheck, VisitedAddresses& visited, StringBuilder& text,
                 const void* address, int32_t maxLength, bool nested, bool expandPointers);

// The bytes a value of the type occupies in memory.
int32_t ValueSize(const DataType* type);
