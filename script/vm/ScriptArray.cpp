/*
 * Does the element work of script arrays for types known only at run time: building, destroying,
 * copying, comparing, searching and sorting. ArrayElements pairs a type with a context; strings
 * and plain values are handled natively, while types with script entries have those functions
 * called on the context's stack. Changes of size pass through Resize, Reserve and SetCapacity, and
 * the slots below count hold constructed elements. Numbered operations enter at DynamicArrayOp,
 * which has LockedArrayOp run RunArrayOp with the packed arguments.
 */
#include "script/vm/ScriptArray.h"

#include "Core/Memory/Memory.h"
#include "Core/Text/String.h"
#include "script/vm/DataType.h"
#include "script/vm/ScriptContext.h"
#include "script/vm/ScriptProgram.h"

#include <cstdlib>
#include <cstring>

// An enum takes the kind of its element type, or Kind_Int without one, so a byte-sized enum is
// compared by one byte and not by four.
static int32_t UnderlyingKind(const DataType* type)
{
    if (type->kind != Kind_Enum)
        return type->kind;
    return type->element.type ? type->element.type->kind : Kind_Int;
}

// A size of 0 or less becomes 1, so that different indexes still give different addresses.
ArrayElements::ArrayElements(const DataType* elementType, ScriptContext* runner)
    : type(elementType), context(runner), size(elementType->size > 0 ? elementType->size : 1),
      kind(UnderlyingKind(elementType))
{
}

// Runs a lifetime or compare function with the words as arguments (the first
// word pushed first) on the calling context, with no this register.
static void RunElementFunction(ScriptContext* context, int32_t entry, const uint64_t* words, int32_t count)
{
    // A negative entry means the type has no such function, and without a context nothing can run;
    // both cases do nothing.
    if (!context || entry < 0)
        return;
    VmStack& stack = context->Stack();
    // Code already running on this stack may be using the register, so it gets its value back
    // after the call.
    void* savedThis = stack.thisReg;
    stack.thisReg = nullptr;
    for (int32_t i = 0; i < count; i++)
        stack.PushWord(words[i]);
    context->CallFunctionIndex(entry);
    // The call leaves its arguments on the stack. Popping exactly count words uncovers the result
    // slot that Compare pushed below them.
    stack.Pop(count);
    stack.thisReg = savedThis;
}

static uint64_t Word(const void* pointer) { return uint64_t(uintptr_t(pointer)); }

// One function for a single element, the vector form for several; a type
// without the vector form gets the single one per element.
static void RunPerElement(ScriptContext* context, int32_t one, int32_t vector, uint8_t* at, int32_t n, int32_t size)
{
    // Three elements of size 24 without a vector form take three calls, at offsets 0, 24 and 48;
    // with one, a single call gets the first address and the count 3.
    if (n == 1 || vector < 0) {
        for (int32_t i = 0; i < n; i++) {
            uint64_t word = Word(at + int64_t(i) * size);
            RunElementFunction(context, one, &word, 1);
        }
        return;
    }
    uint64_t words[2] = {Word(at), uint64_t(uint32_t(n))};
    RunElementFunction(context, vector, words, 2);
}

void ArrayElements::Construct(uint8_t* at, int32_t n) const
{
    if (n <= 0)
        return;
    // Types without a constructor start as zero bytes, and constructors find zeroed memory. Copy
    // assigns over its destination, so leftover bytes must not pass for an old value there.
    memset(at, 0, size_t(n) * size_t(size));
    if (type->constructorEntry >= 0)
        RunPerElement(context, type->constructorEntry, type->vectorConstructorEntry, at, n, size);
}

void ArrayElements::Destroy(uint8_t* at, int32_t n) const
{
    if (n <= 0)
        return;
    if (kind == Kind_String) {
        for (int32_t i = 0; i < n; i++)
            reinterpret_cast<String*>(at)[i].Release();
        return;
    }
    // Without a destructor entry the bytes stay as they are; the caller lowers the count to drop
    // them.
    if (type->destructorEntry >= 0)
        RunPerElement(context, type->destructorEntry, type->vectorDestructorEntry, at, n, size);
}

void ArrayElements::Copy(uint8_t* destination, const uint8_t* source, int32_t n) const
{
    if (n <= 0)
        return;
    if (kind == Kind_String) {
        for (int32_t i = 0; i < n; i++)
            reinterpret_cast<String*>(destination)[i].Assign(reinterpret_cast<const String*>(source)[i]);
        return;
    }
    // No copy function means the bytes are the whole value; memmove allows the two ranges to
    // overlap.
    if (type->copyEntry < 0) {
        memmove(destination, source, size_t(n) * size_t(size));
        return;
    }
    // The vector form takes source, destination and count, in that push order.
    if (n > 1 && type->vectorCopyEntry >= 0) {
        uint64_t words[3] = {Word(source), Word(destination), uint64_t(uint32_t(n))};
        RunElementFunction(context, type->vectorCopyEntry, words, 3);
        return;
    }
    for (int32_t i = 0; i < n; i++) {
        const uint8_t* from = source + int64_t(i) * size;
        // A counted pointer's copy takes the pointer value, not its address.
        uint64_t value = Word(from);
        if (IsCountedKind(kind))
            memcpy(&value, from, 8);
        uint64_t words[2] = {value, Word(destination + int64_t(i) * size)};
        RunElementFunction(context, type->copyEntry, words, 2);
    }
}

// ---- Comparators ----

template<class T>
static int32_t CompareAs(const void* a, const void* b)
{
    T x;
    T y;
    // Copying the bytes out spares the operands from having to be aligned for T.
    memcpy(&x, a, sizeof(T));
    memcpy(&y, b, sizeof(T));
    // Gives 1, 0 or -1 without a subtraction of the values, which could overflow: INT32_MIN
    // against 1 gives 0 - 1 = -1.
    return int32_t(x > y) - int32_t(x < y);
}

static int32_t CompareStrings(const void* a, const void* b)
{
    const String& x = *static_cast<const String*>(a);
    const String& y = *static_cast<const String*>(b);
    return int32_t(y.Less(x)) - int32_t(x.Less(y));
}

static int32_t CompareDelegates(const void* a, const void* b)
{
    // A delegate is ordered as two unsigned 64-bit words; the second decides only when the first
    // ones tie.
    int32_t first = CompareAs<uint64_t>(a, b);
    if (first != 0)
        return first;
    return CompareAs<uint64_t>(static_cast<const uint8_t*>(a) + 8, static_cast<const uint8_t*>(b) + 8);
}

ElementCompare ArrayElements::Comparator() const
{
    // Pointer and name kinds compare their own 64 bits, not what they refer to. Kinds not listed,
    // structs among them, give null, and Compare then turns to the type's compare function.
    switch (kind) {
    case Kind_Bool:
    case Kind_Byte:
        return &CompareAs<uint8_t>;
    case Kind_SByte:
        return &CompareAs<int8_t>;
    case Kind_Short:
        return &CompareAs<int16_t>;
    case Kind_UShort:
        return &CompareAs<uint16_t>;
    case Kind_Char:
    case Kind_Int:
    case Kind_Enum:
        return &CompareAs<int32_t>;
    case Kind_UInt:
        return &CompareAs<uint32_t>;
    case Kind_Long:
        return &CompareAs<int64_t>;
    case Kind_ULong:
    case Kind_Name:
    case Kind_RawPointer:
    case Kind_FunctionPointer:
    case Kind_WeakPointer:
    case Kind_StrongPointer:
        return &CompareAs<uint64_t>;
    case Kind_Float:
        return &CompareAs<float>;
    case Kind_Double:
        return &CompareAs<double>;
    case Kind_String:
        return &CompareStrings;
    case Kind_Delegate:
        return &CompareDelegates;
    default:
        return nullptr;
    }
}

bool ArrayElements::HasComparator() const
{
    // Searches and sorts ask this first, because Compare answers 0 for types it cannot compare and
    // that would read as a match.
    return Comparator() != nullptr || (kind == Kind_Struct && type->compareEntry >= 0);
}

int32_t ArrayElements::Compare(const void* a, const void* b) const
{
    if (ElementCompare compare = Comparator())
        return compare(a, b);
    if (kind != Kind_Struct || type->compareEntry < 0 || !context)
        return 0;
    // The result slot first, then the arguments from the last to the first.
    VmStack& stack = context->Stack();
    stack.PushZeros(1);
    // Pushing b before a leaves a on top, as the compare function expects. Once both are popped,
    // the result slot is the top word again.
    uint64_t words[2] = {Word(b), Word(a)};
    RunElementFunction(context, type->compareEntry, words, 2);
    int32_t result = stack.ArgInt(0);
    stack.Pop(1);
    return result;
}

// ---- Storage ----

int64_t ArrayElements::GrownCapacity(int64_t n, int64_t c)
{
    // Grows by half: 2, 3, 4, 6, 9. Capacities 0 and 1 add one instead, since 1 * 3 / 2 is 1
    // again. A larger request wins: n = 10 with c = 4 gives 10, not 6.
    int64_t grown = c > 1 ? c * 3 / 2 : c + 1;
    if (grown > INT32_MAX)
        grown = INT32_MAX;
    return n > grown ? n : grown;
}

// The sign of capacity tells who owns the block: positive is freed by the array, negative is
// storage it only uses. The magnitude is the room in elements.
static int32_t Capacity(const ScriptArray& array) { return array.capacity < 0 ? -array.capacity : array.capacity; }

static size_t StorageAlignment(const DataType* type) { return type->alignment > 8 ? size_t(type->alignment) : 8; }

bool ArrayElements::SetCapacity(ScriptArray& array, int64_t k) const
{
    if (k < 0 || k > INT32_MAX)
        return false;
    if (k == Capacity(array))
        return true;
    bool owned = array.capacity > 0;
    // The elements are destroyed in either case, but only an owned block is freed.
    if (k == 0) {
        Destroy(array.data, array.count);
        if (owned)
            Memory::FreeAligned(array.data);
        array = ScriptArray{nullptr, 0, 0};
        return true;
    }
    // Growth is charged to the running script's allocation budget; past it
    // the array stays as it was and the calling native's run stops.
    int64_t grownBy = (k - Capacity(array)) * int64_t(size);
    if (context && grownBy > 0 && !context->Stack().ChargeNativeAllocation(grownBy))
        return false;
    // The surplus elements must be destroyed while the old block still holds them.
    if (k < array.count) {
        Destroy(array.data + k * size, array.count - int32_t(k));
        array.count = int32_t(k);
    }
    // Storage the array does not own must not be resized, so null is passed to get a new block.
    uint8_t* fresh = static_cast<uint8_t*>(
        Memory::Realloc(owned ? array.data : nullptr, size_t(k) * size_t(size), StorageAlignment(type)));
    if (!fresh)
        return false;
    if (fresh != array.data) {
        Construct(fresh, array.count);
        Copy(fresh, array.data, array.count);
        Destroy(array.data, array.count);
        if (owned)
            Memory::FreeAligned(array.data);
    }
    array.data = fresh;
    // The positive value marks the block as owned, even where the array began on storage it did
    // not own.
    array.capacity = int32_t(k);
    return true;
}

bool ArrayElements::Reserve(ScriptArray& array, int64_t n) const
{
    if (n > INT32_MAX)
        return false;
    // Reserve does not shrink; a request that already fits leaves the data where it is.
    if (n <= Capacity(array))
        return true;
    return SetCapacity(array, GrownCapacity(n, Capacity(array)));
}

bool ArrayElements::Resize(ScriptArray& array, int64_t n) const
{
    // Removing the last element of an empty array asks for -1, which becomes 0 and changes
    // nothing.
    if (n < 0)
        n = 0;
    if (n > INT32_MAX)
        return false;
    // Shrinking destroys the tail but keeps the capacity for later growth.
    if (n < array.count) {
        Destroy(array.data + n * size, array.count - int32_t(n));
        array.count = int32_t(n);
        return true;
    }
    // An equal size counts as success; otherwise this point is reached only when Reserve failed,
    // and the result is false.
    if (n == array.count || !Reserve(array, n))
        return n == array.count;
    // The address is taken after Reserve, which may have moved the data.
    Construct(array.data + int64_t(array.count) * size, int32_t(n) - array.count);
    array.count = int32_t(n);
    return true;
}

int32_t ArrayElements::Push(ScriptArray& array, const uint8_t* source) const
{
    if (!Reserve(array, int64_t(array.count) + 1))
        return -1;
    uint8_t* at = array.data + int64_t(array.count) * size;
    // Copy assigns over an existing value, so the slot is constructed first. The count rises last,
    // after any script constructor or copy has run.
    Construct(at, 1);
    Copy(at, source, 1);
    return array.count++;
}

bool ArrayElements::Insert(ScriptArray& array, int32_t before, const uint8_t* source) const
{
    // An index equal to count is allowed and appends.
    if (before < 0 || before > array.count || !Reserve(array, int64_t(array.count) + 1))
        return false;
    uint8_t* at = array.data + int64_t(before) * size;
    // The tail moves up as raw bytes, with no copy or destructor calls. The gap then holds a
    // duplicate of a value now living one slot higher, so Construct may overwrite it without
    // releasing anything.
    memmove(at + size, at, size_t(array.count - before) * size_t(size));
    Construct(at, 1);
    Copy(at, source, 1);
    array.count++;
    return true;
}

bool ArrayElements::Erase(ScriptArray& array, int32_t index, bool keepOrder) const
{
    if (index < 0 || index >= array.count)
        return false;
    uint8_t* at = array.data + int64_t(index) * size;
    Destroy(at, 1);
    // Erasing index 1 of A B C D gives A C D in order, or A D C when the last element fills the
    // gap. The vacated last slot is not destroyed, since its bytes have become the value of
    // another slot.
    int32_t last = array.count - 1;
    if (keepOrder)
        memmove(at, at + size, size_t(last - index) * size_t(size));
    else if (index != last)
        memcpy(at, array.data + int64_t(last) * size, size_t(size));
    array.count = last;
    return true;
}

// ---- Searching and sorting ----

int32_t ArrayElements::Find(const uint8_t* data, int32_t count, const uint8_t* element) const
{
    if (!HasComparator())
        return -1;
    // A linear scan that needs no order and returns the first match.
    for (int32_t i = 0; i < count; i++)
        if (Compare(data + int64_t(i) * size, element) == 0)
            return i;
    return -1;
}

int32_t ArrayElements::Bound(const uint8_t* data, int32_t count, const uint8_t* element, bool upper) const
{
    if (!HasComparator())
        return -1;
    // The data must be sorted by Compare. For 3 in 1 3 3 5 the lower bound is 1, the first equal
    // element, and the upper bound is 3, just past the last one. The result equals count when
    // every element lies before the bound.
    int32_t low = 0;
    int32_t high = count;
    while (low < high) {
        int32_t mid = low + (high - low) / 2;
        int32_t order = Compare(data + int64_t(mid) * size, element);
        if (order < 0 || (upper && order == 0))
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

// qsort's comparison routine has no user argument: the elements being sorted
// on this thread are kept here.
static thread_local const ArrayElements* t_sortElements = nullptr;

static int SortCompare(const void* a, const void* b) { return t_sortElements->Compare(a, b); }

void ArrayElements::Sort(uint8_t* data, int32_t count) const
{
    if (count < 2 || !HasComparator())
        return;
    // Comparing structs runs script code, which may itself sort on this thread, so the outer
    // sort's elements are put back afterwards. The order of equal elements is unspecified, as
    // qsort is not stable.
    const ArrayElements* outer = t_sortElements;
    t_sortElements = this;
    qsort(data, size_t(count), size_t(size), &SortCompare);
    t_sortElements = outer;
}

void ArrayElements::Assign(ScriptArray& array, const uint8_t* sourceData, int32_t sourceCount) const
{
    // Self-assignment ends here, because Resize could move or destroy the elements that sourceData
    // points to.
    if (array.data && sourceData >= array.data && sourceData < array.data + int64_t(array.count) * size)
        return;
    if (!Resize(array, sourceCount))
        return;
    // Elements that were already there are assigned over. Using array.count means that a negative
    // sourceCount, resized to 0, copies nothing.
    Copy(array.data, sourceData, array.count);
}

const DataType* ElementTypeAt(const NativeFrame* frame, int64_t typeIndex)
{
    const ScriptProgram* program = frame->program;
    // Callers must expect null for an index outside the program's type table.
    if (!program || typeIndex < 0 || typeIndex >= program->types.count)
        return nullptr;
    return program->types[int32_t(typeIndex)];
}

// ---- Numbered operations ----

struct ArrayOpCall {
    ScriptContext* context;
    int32_t op;
    int32_t a;
};

// Operation 0 returns the count and 5 the new index or -1; the others return 0 even when the
// change was refused.
static int32_t RunArrayOp(const DataType* elementType, void* target, void* inOut, void* argument)
{
    const ArrayOpCall& call = *static_cast<const ArrayOpCall*>(argument);
    ScriptArray& array = *static_cast<ScriptArray*>(target);
    ArrayElements elements(elementType, call.context);
    switch (call.op) {
    case 0:
        return array.count;
    case 1:
        // The index must be below count, and inOut must hold a constructed value, since Copy
        // assigns over it.
        elements.Copy(static_cast<uint8_t*>(inOut), array.data + int64_t(call.a) * elements.size, 1);
        return 0;
    case 2:
        // Hands out the data pointer itself, which goes stale once the storage moves.
        memcpy(inOut, &array.data, sizeof(array.data));
        return 0;
    case 3:
        elements.Resize(array, 0);
        return 0;
    case 4:
        elements.Insert(array, call.a, static_cast<const uint8_t*>(inOut));
        return 0;
    case 5:
        return elements.Push(array, static_cast<const uint8_t*>(inOut));
    case 6:
        elements.Resize(array, call.a);
        return 0;
    case 7:
    case 8:
        elements.Erase(array, call.a, call.op == 7);
        return 0;
    case 9:
        elements.Resize(array, int64_t(array.count) - 1);
        return 0;
    default:
        return 0;
    }
}

int32_t DynamicArrayOp(ScriptContext* context, const DataType* elementType, int32_t op, ScriptArray* array, void* inOut,
                       int32_t a)
{
    if (!context || !elementType || !array)
        return 0;
    // The callback takes a single argument, so the values travel in this local, which lives only
    // until the call returns.
    ArrayOpCall call{context, op, a};
    return context->LockedArrayOp(elementType, &RunArrayOp, array, inOut, &call);
}
