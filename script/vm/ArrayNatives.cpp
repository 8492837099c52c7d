// The dynamic-array intrinsics behind a script array's members (push, sort,
// find, slice and the others). Slot 0 holds the element type's index in the
// program's type list (for "__da_slice" the element size), slot 1 the saved
// this register, the arguments start at slot 2 and an element argument takes
// ceil(size / 8) slots; the receiver is the array (or, for the natives that
// also serve array references, the {data, count} view) in the this register.
// Lifetime and compare functions run on the calling context.
#include "script/vm/DataType.h"
#include "script/vm/ScriptArray.h"
#include "script/vm/ScriptContext.h"
#include "script/vm/ScriptProgram.h"

#include <cstring>

// A call's array, element type and element argument; invalid (no array or
// no type) makes the native do nothing beyond its failure result.
struct ArrayCall {
    ScriptArray* array;
    bool valid;
    ArrayElements elements;
    const uint8_t* element; // slot 2
    int32_t resultSlot;     // the slot after the element argument

    // Members are initialised in declaration order, so array must stay ahead of valid, and
    // elements ahead of resultSlot, which reads elements.size. A 12-byte element takes (12 + 7) /
    // 8 = 2 slots, slots 2 and 3, so its result goes to slot 4.
    explicit ArrayCall(NativeFrame* frame)
        : array(static_cast<ScriptArray*>(frame->thisReg)), valid(array && ElementTypeAt(frame, frame->ArgInt(0))),
          elements(TypeOrEmpty(frame), static_cast<ScriptContext*>(frame->owner)), element(frame->Arg(2)),
          resultSlot(2 + (elements.size + 7) / 8)
    {
    }

    // Lets elements be built even when the index finds no type, because the constructor runs
    // before a native can test valid.
    static const DataType* TypeOrEmpty(NativeFrame* frame)
    {
        const DataType* type = ElementTypeAt(frame, frame->ArgInt(0));
        return type ? type : DataType::Empty();
    }
};

static void VM_CALL DaResize(NativeFrame* frame)
{
    ArrayCall call(frame);
    if (call.valid)
        call.elements.Resize(*call.array, frame->ArgInt(2));
}

static void VM_CALL DaReserve(NativeFrame* frame)
{
    ArrayCall call(frame);
    if (call.valid)
        call.elements.Reserve(*call.array, frame->ArgInt(2));
}

static void VM_CALL DaPush(NativeFrame* frame)
{
    ArrayCall call(frame);
    if (call.valid)
        call.elements.Push(*call.array, call.element);
}

static void VM_CALL DaPushUnique(NativeFrame* frame)
{
    ArrayCall call(frame);
    if (call.valid && call.elements.Find(call.array->data, call.array->count, call.element) < 0)
        call.elements.Push(*call.array, call.element);
}

// The count test keeps an empty array from being resized to -1. The removed element is not handed
// back to the script.
static void VM_CALL DaPop(NativeFrame* frame)
{
    ArrayCall call(frame);
    if (call.valid && call.array->count > 0)
        call.elements.Resize(*call.array, call.array->count - 1);
}

static void VM_CALL DaClear(NativeFrame* frame)
{
    ArrayCall call(frame);
    if (call.valid)
        call.elements.Resize(*call.array, 0);
}

static void VM_CALL DaShrink(NativeFrame* frame)
{
    ArrayCall call(frame);
    if (call.valid)
        call.elements.SetCapacity(*call.array, call.array->count);
}

static void VM_CALL DaReset(NativeFrame* frame)
{
    ArrayCall call(frame);
    if (call.valid)
        call.elements.SetCapacity(*call.array, 0);
}

// The index takes slot 2 here, so the element starts at slot 3; call.element points at slot 2 and
// would read the index as an element.
static void VM_CALL DaInsert(NativeFrame* frame)
{
    ArrayCall call(frame);
    if (call.valid)
        call.elements.Insert(*call.array, frame->ArgInt(2), frame->Arg(3));
}

static void VM_CALL DaErase(NativeFrame* frame)
{
    ArrayCall call(frame);
    if (call.valid)
        call.elements.Erase(*call.array, frame->ArgInt(2), true);
}

static void VM_CALL DaEraseUnordered(NativeFrame* frame)
{
    ArrayCall call(frame);
    if (call.valid)
        call.elements.Erase(*call.array, frame->ArgInt(2), false);
}

// Swaps from both ends towards the middle: with 5 elements 0 and 4, then 1 and 3, while 2 stays.
// Bytes are exchanged directly, so no lifetime function of the element type runs. With 0 or 1
// elements the loop ends at once.
static void VM_CALL DaReverse(NativeFrame* frame)
{
    ArrayCall call(frame);
    if (!call.valid)
        return;
    int32_t size = call.elements.size;
    uint8_t scratch[256];
    for (int32_t low = 0, high = call.array->count - 1; low < high; low++, high--) {
        uint8_t* a = call.array->data + int64_t(low) * size;
        uint8_t* b = call.array->data + int64_t(high) * size;
        // Elements larger than the scratch buffer are swapped in pieces, so no allocation depends
        // on the element size: 600 bytes go as 256, 256 and 88.
        for (int32_t done = 0; done < size; done += int32_t(sizeof(scratch))) {
            size_t n = size_t(size - done) < sizeof(scratch) ? size_t(size - done) : sizeof(scratch);
            memcpy(scratch, a + done, n);
            memcpy(a + done, b + done, n);
            memcpy(b + done, scratch, n);
        }
    }
}

static void VM_CALL DaSort(NativeFrame* frame)
{
    ArrayCall call(frame);
    if (call.valid)
        call.elements.Sort(call.array->data, call.array->count);
}

static void VM_CALL DaFind(NativeFrame* frame)
{
    ArrayCall call(frame);
    frame->SetInt(call.resultSlot, call.valid ? call.elements.Find(call.array->data, call.array->count, call.element) : -1);
}

static int32_t Bound(const ArrayCall& call, bool upper)
{
    return call.valid ? call.elements.Bound(call.array->data, call.array->count, call.element, upper) : -1;
}

// A bound is just the place where the element would go, so the one found there still has to
// compare equal.
static int32_t FindSorted(const ArrayCall& call)
{
    int32_t at = Bound(call, false);
    // The test for -1 comes first because call.array may be null then. A bound equal to the count
    // lies behind the last element, where there is nothing to compare.
    if (at < 0 || at >= call.array->count)
        return -1;
    const uint8_t* found = call.array->data + int64_t(at) * call.elements.size;
    return call.elements.Compare(found, call.element) == 0 ? at : -1;
}

static void VM_CALL DaLowerBound(NativeFrame* frame)
{
    ArrayCall call(frame);
    frame->SetInt(call.resultSlot, Bound(call, false));
}

static void VM_CALL DaUpperBound(NativeFrame* frame)
{
    ArrayCall call(frame);
    frame->SetInt(call.resultSlot, Bound(call, true));
}

static void VM_CALL DaFindSorted(NativeFrame* frame)
{
    ArrayCall call(frame);
    frame->SetInt(call.resultSlot, FindSorted(call));
}

// Takes the upper bound, so that a new element goes in behind its equals. The result is 1, or 0
// for an invalid call or a failed Insert.
static void VM_CALL DaInsertSorted(NativeFrame* frame)
{
    ArrayCall call(frame);
    int32_t at = Bound(call, true);
    bool inserted = at >= 0 && call.elements.Insert(*call.array, at, call.element);
    frame->SetInt(call.resultSlot, inserted ? 1 : 0);
}

// Gives the index of the equal element already there or of the new one, so the result does not
// tell the two apart; -1 means an invalid call or a failed Insert.
static void VM_CALL DaInsertSortedUnique(NativeFrame* frame)
{
    ArrayCall call(frame);
    int32_t at = FindSorted(call);
    if (at < 0 && call.valid) {
        at = Bound(call, false);
        if (!call.elements.Insert(*call.array, at, call.element))
            at = -1;
    }
    frame->SetInt(call.resultSlot, at);
}

// `to` is clamped to the count: checked indexing trusts a slice's count, so
// a slice must never reach past its array.
static void VM_CALL DaSlice(NativeFrame* frame)
{
    // Slot 0 is a byte size here, which ArrayCall would take for a type index, so the receiver is
    // read directly.
    const ScriptArray* array = static_cast<const ScriptArray*>(frame->thisReg);
    ScriptArrayRef view{nullptr, 0, 0};
    if (array) {
        int64_t size = frame->ArgInt(0);
        int32_t from = frame->ArgInt(2);
        int32_t to = frame->ArgInt(3);
        // A negative end means the end of the array. With 5 elements, from 1 and to -1 give a view
        // of 4 elements starting at index 1.
        if (to < 0 || to > array->count)
            to = array->count;
        if (from < 0)
            from = 0;
        // An empty slice keeps the array's start, so that a from beyond the end is not turned into
        // an address.
        view.data = array->data;
        if (from < to) {
            view.data = array->data + size * from;
            view.count = to - from;
        }
    }
    memcpy(frame->Arg(4), &view, sizeof(view));
}

static void VM_CALL DaAssign(NativeFrame* frame)
{
    ArrayCall call(frame);
    // Slot 2 holds the address of a reference, unlike DaFromAref, where the reference itself lies
    // in the slots.
    const ScriptArrayRef* source = static_cast<const ScriptArrayRef*>(frame->ArgPointer(2));
    if (call.valid && source)
        call.elements.Assign(*call.array, source->data, source->count);
}

// Slot 0 the element type index, slots 1-2 an array reference: the reference
// becomes a new dynamic array one slot higher.
static void VM_CALL DaFromAref(NativeFrame* frame)
{
    const DataType* type = ElementTypeAt(frame, frame->ArgInt(0));
    ScriptArrayRef source;
    // Copied out first, because the result is later written over these slots.
    memcpy(&source, frame->Arg(1), sizeof(source));
    ScriptArray array{nullptr, 0, 0};
    if (type) {
        ArrayElements elements(type, static_cast<ScriptContext*>(frame->owner));
        if (elements.Resize(array, source.count))
            elements.Copy(array.data, source.data, array.count);
    }
    // The pop turns the former slot 1 into slot 0, so the array lands where the reference began.
    frame->Pop(1);
    memcpy(frame->Arg(0), &array, sizeof(array));
}

void RegisterArrayNatives(ScriptProgram& program)
{
    struct Row {
        const char* name;
        NativeFunction thunk;
    };
    static const Row kRows[] = {
        {"__da_resize", &DaResize},
        {"__da_reserve", &DaReserve},
        {"__da_push", &DaPush},
        {"__da_push_unique", &DaPushUnique},
        {"__da_pop", &DaPop},
        {"__da_clear", &DaClear},
        {"__da_shrink", &DaShrink},
        {"__da_reset", &DaReset},
        {"__da_insert", &DaInsert},
        {"__da_erase", &DaErase},
        {"__da_erase_unordered", &DaEraseUnordered},
        {"__da_reverse", &DaReverse},
        {"__da_find", &DaFind},
        {"__da_sort", &DaSort},
        {"__da_lower_bound", &DaLowerBound},
        {"__da_upper_bound", &DaUpperBound},
        {"__da_find_sorted", &DaFindSorted},
        {"__da_insert_sorted", &DaInsertSorted},
        {"__da_insert_sorted_unique", &DaInsertSortedUnique},
        {"__da_slice", &DaSlice},
        {"__da_assign", &DaAssign},
        {"__da_fromaref", &DaFromAref},
    };
    for (const Row& row : kRows)
        program.RegisterNative(String::StringFromCStr(row.name), row.thunk);
}
