// ScriptArray: a script's dynamic array as natives see it, and the element
// operations every array native shares: construct, copy and destroy through
// the element type's lifetime functions (run on the calling context), the
// growth rule, capacity changes and resizing, and the per-kind comparators
// that find, sort and the binary searches use.
// Counts and capacities are int32 by layout; sizes are computed in 64 bits and
// a count that would pass INT32_MAX, or storage the heap refuses, leaves the
// array as it was (natives report nothing to scripts). Growth past the
// running script's allocation budget leaves it as it was too, and stops the
// script with a runtime error.
// An array belongs to the thread of the context that runs it; native code on
// other threads goes through DynamicArrayOp, which holds the context's lock.
#pragma once

#include "script/vm/VmStack.h"

#include <cstdint>

struct DataType;
class ScriptContext;
class ScriptProgram;

// {data, count, capacity}; a negative capacity -n marks n elements of storage
// the array does not own and never frees.
struct ScriptArray {
    uint8_t* data;
    int32_t count;
    int32_t capacity;
};
static_assert(sizeof(ScriptArray) == 16);

// An array reference shares the first two fields of a dynamic array.
struct ScriptArrayRef {
    uint8_t* data;
    int32_t count;
    int32_t unused;
};
static_assert(sizeof(ScriptArrayRef) == 16);

// (a, b) -> (a > b) - (a < b).
using ElementCompare = int32_t (*)(const void* a, const void* b);

// One element type bound to the context that runs its lifetime functions.
// A null context runs none (plain data and strings still work).
struct ArrayElements {
    const DataType* type;
    ScriptContext* context;
    int32_t size;
    int32_t kind; // the underlying kind of an enum

    ArrayElements(const DataType* elementType, ScriptContext* runner);

    void Construct(uint8_t* at, int32_t n) const;
    void Copy(uint8_t* destination, const uint8_t* source, int32_t n) const;
    void Destroy(uint8_t* at, int32_t n) const;
    // The kind comparator, null when the type has none (struct compare
    // functions go through Compare).
    ElementCompare Comparator() const;
    bool HasComparator() const;
    int32_t Compare(const void* a, const void* b) const;

    // Capacity for needed count n when the array holds |capacity| c.
    static int64_t GrownCapacity(int64_t n, int64_t c);
    // False, with the array unchanged, when k does not fit or the heap refuses.
    bool SetCapacity(ScriptArray& array, int64_t k) const;
    bool Reserve(ScriptArray& array, int64_t n) const;
    bool Resize(ScriptArray& array, int64_t n) const;
    // Appends a copy of the element at source; the new index, -1 when refused.
    int32_t Push(ScriptArray& array, const uint8_t* source) const;
    bool Insert(ScriptArray& array, int32_t before, const uint8_t* source) const;
    bool Erase(ScriptArray& array, int32_t index, bool keepOrder) const;
    int32_t Find(const uint8_t* data, int32_t count, const uint8_t* element) const;
    // First index whose element is not less (upper: greater) than element.
    int32_t Bound(const uint8_t* data, int32_t count, const uint8_t* element, bool upper) const;
    void Sort(uint8_t* data, int32_t count) const;
    void Assign(ScriptArray& array, const uint8_t* sourceData, int32_t sourceCount) const;
};

// The element type at an index of the program's type list, null when out of range.
const DataType* ElementTypeAt(const NativeFrame* frame, int64_t typeIndex);

// The numbered array operation native code runs under a context's lock:
// 0 count, 1 copy element a to inOut, 2 data pointer to inOut, 3 clear,
// 4 insert inOut before a, 5 push inOut (the new index), 6 resize to a,
// 7 erase a, 8 erase a unordered, 9 pop; other numbers do nothing.
int32_t DynamicArrayOp(ScriptContext* context, const DataType* elementType, int32_t op, ScriptArray* array, void* inOut,
                       int32_t a);

// Registers the string and array natives in their fixed order (after
// "decode_utf8").
void RegisterStringNatives(ScriptProgram& program);
void RegisterArrayNatives(ScriptProgram& program);
