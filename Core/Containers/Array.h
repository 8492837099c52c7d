// Array<T>: the growable sequence of the whole system, and StackArray<T, N>,
// the same array with an inline buffer of N elements that goes to the heap
// only when it outgrows it. Not synchronised: the owner serialises access.
//
// Layout: {data, count, capacity}, all counts signed 32-bit.
//   capacity > 0   data is an owned heap buffer of that many elements
//                  (Memory::Realloc with the element alignment, freed with
//                  Memory::FreeAligned; the Allocator parameter swaps both)
//   capacity == 0  no storage, data is null
//   capacity < 0   data is storage for -capacity elements the array does not
//                  own (a StackArray's inline buffer); it is never freed
// Growth: a capacity c below the need becomes c + 1 when c < 2, else c * 3 / 2,
// and at least the need: 1, 2, 3, 4, 6, 9, 13, 19, 28, 42, ... A need that a
// 32-bit count cannot hold, or storage the heap refuses, is fatal
// (FatalOutOfMemory). SetCapacity is the only operation that obtains, moves
// or frees storage. Element access (operator[], Last, RemoveAt, RemoveSwap)
// checks the index with ASSERT: in Debug and sanitizer builds only.
//
// Element kinds: ArrayElementTraits<T> says how an element is made empty,
// moved into new storage and destroyed. The generic row covers:
//   plain data (kPlain: trivially copyable and destructible): left
//       uninitialised by Resize, byte-copied on growth, never destroyed
//   nested Array, RefPtr (RefCounted objects and SharedRef records), OwnPtr:
//       made empty (null), relocated by move construction, which takes the
//       contents and leaves the old slot empty, then destroyed (Release when
//       not null, delete for OwnPtr)
//   records embedding a StackArray: their inline buffer cannot move, so
//       relocation copy-constructs and then destroys the old record
//       (StackArray has no move constructor, so moving copies)
//   records of the above: members handled member by member by their own
//       constructors and destructors
// A type that needs something else (a string that relocates by a byte copy,
// a delegate that copies and then releases its old closure) specialises
// ArrayElementTraits in its own header, which must be seen before the first
// array of that type is instantiated.
#pragma once

#include "Core/Base/FatalError.h"
#include "Core/Memory/Memory.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

template<class T>
struct ArrayElementTraits {
    // Plain elements are byte-copied and never constructed or destroyed one by one.
    static constexpr bool kPlain = std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>;

    // Makes a raw slot an empty element (default-initialisation: plain data
    // stays uninitialised, classes run their default constructor).
    static void ConstructEmpty(T* slot) { new (slot) T; }

    // Moves the element at `from` into the raw slot `to`; afterwards `from`
    // is raw storage.
    static void Relocate(T* from, T* to)
    {
        new (to) T(std::move(*from));
        from->~T();
    }

    static void Destroy(T* element) { element->~T(); }
};

// The capacity that Reserve grows to from a capacity whose absolute value is
// `capacity` when `need` elements must fit. A need above INT32_MAX is fatal.
int32_t ArrayGrowCapacity(int32_t capacity, int64_t need);

// Where an array's storage comes from. Realloc gets the old block only when
// the array owns it, and may resize it in place; otherwise it returns a new
// block without copying. TempArray (Core/Threads/TempArray.h) uses the calling
// thread's temp storage instead of the heap.
struct HeapArrayAllocator {
    static void* Realloc(void* block, size_t bytes, size_t alignment)
    {
        return block ? Memory::Realloc(block, bytes, alignment) : Memory::AllocAligned(bytes, alignment);
    }
    static void Free(void* block) { Memory::FreeAligned(block); }
};

template<class T, class Allocator = HeapArrayAllocator>
class Array {
public:
    using Traits = ArrayElementTraits<T>;

    Array() : data(nullptr), count(0), capacity(0) {}
    Array(const Array& other) : Array() { Assign(other); }
    // Takes owned storage over; storage the other array does not own (an
    // inline buffer) cannot travel, so its elements are copied instead.
    Array(Array&& other) : Array()
    {
        if (other.capacity < 0) {
            Assign(other);
            return;
        }
        Take(other);
    }
    ~Array()
    {
        DestroyRange(0, count);
        FreeStorage();
    }

    Array& operator=(const Array& other)
    {
        Assign(other);
        return *this;
    }
    Array& operator=(Array&& other)
    {
        if (this == &other)
            return *this;
        if (other.capacity < 0) {
            Assign(other);
            return *this;
        }
        DestroyRange(0, count);
        count = 0;
        FreeStorage();
        Take(other);
        return *this;
    }

    void Reserve(int32_t n) { ReserveWide(n); }
    void SetCapacity(int32_t n);
    void Resize(int32_t n);
    void ResizeFill(int32_t n, const T& value);

    // Returns the index of the new element. The value may live in this array.
    int32_t Add(const T& value);
    int32_t Add(T&& value);
    // Returns the index of an element equal to value, adding it when none is.
    int32_t AddUnique(const T& value);
    // Byte arrays: copies n bytes behind the last element and returns the
    // offset at which they start. The bytes may come from this array.
    int32_t Append(const void* bytes, int32_t n);

    void RemoveAt(int32_t index);
    // Moves the last element into the hole; order is not kept.
    void RemoveSwap(int32_t index);

    // Destroys every element and frees owned storage; unowned storage stays
    // attached.
    void Clear()
    {
        DestroyRange(0, count);
        count = 0;
        SetCapacity(0);
    }
    void ShrinkToFit() { SetCapacity(count); }
    void Assign(const Array& other);
    void Reverse();
    // Frees owned storage and nothing else; the fields keep their values.
    void FreeStorage()
    {
        if (data && capacity > 0)
            Allocator::Free(data);
    }
    // Footprint estimate for statistics.
    int64_t MemoryUsage() const { return int64_t(AbsCapacity()) * int64_t(sizeof(T)) + (count > 0 ? 52 : 20); }

    T& operator[](int32_t index)
    {
        ASSERT(index >= 0 && index < count);
        return data[index];
    }
    const T& operator[](int32_t index) const
    {
        ASSERT(index >= 0 && index < count);
        return data[index];
    }
    T* Data() { return data; }
    const T* Data() const { return data; }
    int32_t Count() const { return count; }
    // The raw field: negative while the storage is not owned.
    int32_t Capacity() const { return capacity; }
    T& Last()
    {
        ASSERT(count > 0);
        return data[count - 1];
    }
    const T& Last() const
    {
        ASSERT(count > 0);
        return data[count - 1];
    }
    T* begin() { return data; }
    T* end() { return data + count; }
    const T* begin() const { return data; }
    const T* end() const { return data + count; }

    T* data;
    int32_t count;
    int32_t capacity;

protected:
    int32_t AbsCapacity() const { return capacity < 0 ? -capacity : capacity; }
    void ReserveWide(int64_t need)
    {
        if (need > AbsCapacity())
            SetCapacity(ArrayGrowCapacity(AbsCapacity(), need));
    }
    void DestroyRange(int32_t first, int32_t end)
    {
        if constexpr (!Traits::kPlain)
            for (int32_t i = first; i < end; i++)
                Traits::Destroy(&data[i]);
    }
    void ConstructRange(int32_t first, int32_t end)
    {
        if constexpr (!std::is_trivially_default_constructible_v<T>)
            for (int32_t i = first; i < end; i++)
                Traits::ConstructEmpty(&data[i]);
    }
    // Whether a value passed in lives in this array's live elements, which
    // growth may move away before the value is read.
    bool Holds(const void* address) const
    {
        uintptr_t at = reinterpret_cast<uintptr_t>(address);
        uintptr_t first = reinterpret_cast<uintptr_t>(data);
        return data && at >= first && at < first + size_t(count) * sizeof(T);
    }

private:
    void Take(Array& other)
    {
        data = other.data;
        count = other.count;
        capacity = other.capacity;
        other.data = nullptr;
        other.count = 0;
        other.capacity = 0;
    }
};

// Array with an inline buffer of N elements, marked by capacity -N. Once it
// outgrows the buffer it owns heap storage and never returns to the buffer,
// not even after Clear. Records may embed it; they then relocate by copy.
template<class T, int32_t N>
class StackArray : public Array<T> {
public:
    static_assert(N > 0, "a StackArray needs an inline buffer");

    StackArray() { AttachInline(); }
    StackArray(const StackArray& other) : StackArray() { this->Assign(other); }
    StackArray& operator=(const StackArray& other)
    {
        this->Assign(other);
        return *this;
    }
    // The elements die before the buffer is zeroed; the base destructor then
    // frees a heap buffer taken after outgrowing the inline one.
    ~StackArray()
    {
        this->DestroyRange(0, this->count);
        this->count = 0;
        if (Memory::IsDebugFillEnabled())
            std::memset(inlineBuffer, 0, sizeof inlineBuffer);
    }

private:
    void AttachInline()
    {
        this->data = reinterpret_cast<T*>(inlineBuffer);
        this->count = 0;
        this->capacity = -N;
    }

    alignas(T) unsigned char inlineBuffer[sizeof(T) * N];
};

template<class T, class Allocator>
void Array<T, Allocator>::SetCapacity(int32_t n)
{
    if (n < 0)
        n = 0;
    if (capacity < 0 && n <= -capacity)
        return;
    if (n == AbsCapacity())
        return;
    // Elements that will not fit die before the heap sees the buffer: it may
    // shrink the block in place and hand the tail to somebody else.
    if (count > n) {
        DestroyRange(n, count);
        count = n;
    }
    T* old = data;
    bool owned = capacity > 0;
    T* fresh = nullptr;
    if (n > 0) {
        size_t bytes = size_t(n) * sizeof(T);
        void* block = Allocator::Realloc(owned ? old : nullptr, bytes, alignof(T));
        if (!block)
            FatalOutOfMemory();
        fresh = static_cast<T*>(block);
    }
    if (fresh != old) {
        if (count > 0 && fresh) {
            if constexpr (Traits::kPlain)
                std::memcpy(static_cast<void*>(fresh), static_cast<const void*>(old), size_t(count) * sizeof(T));
            else
                for (int32_t i = 0; i < count; i++)
                    Traits::Relocate(&old[i], &fresh[i]);
        }
        if (owned && old)
            Allocator::Free(old);
    }
    data = fresh;
    capacity = n;
}

template<class T, class Allocator>
void Array<T, Allocator>::Resize(int32_t n)
{
    if (n < 0)
        n = 0;
    if (n > count) {
        ReserveWide(n);
        ConstructRange(count, n);
    } else {
        DestroyRange(n, count);
    }
    count = n;
}

template<class T, class Allocator>
void Array<T, Allocator>::ResizeFill(int32_t n, const T& value)
{
    if (n < 0)
        n = 0;
    if (n <= count) {
        Resize(n);
        return;
    }
    if (Holds(&value) && n > AbsCapacity()) {
        T copy(value);
        ResizeFill(n, copy);
        return;
    }
    ReserveWide(n);
    for (int32_t i = count; i < n; i++)
        new (&data[i]) T(value);
    count = n;
}

template<class T, class Allocator>
int32_t Array<T, Allocator>::Add(const T& value)
{
    if (count >= AbsCapacity()) {
        // Growth may move the storage the value lives in.
        if (Holds(&value))
            return Add(T(value));
        ReserveWide(int64_t(count) + 1);
    }
    new (&data[count]) T(value);
    return count++;
}

template<class T, class Allocator>
int32_t Array<T, Allocator>::Add(T&& value)
{
    if (count >= AbsCapacity()) {
        if (Holds(&value)) {
            T moved(std::move(value));
            return Add(std::move(moved));
        }
        ReserveWide(int64_t(count) + 1);
    }
    new (&data[count]) T(std::move(value));
    return count++;
}

template<class T, class Allocator>
int32_t Array<T, Allocator>::AddUnique(const T& value)
{
    for (int32_t i = 0; i < count; i++)
        if (data[i] == value)
            return i;
    return Add(value);
}

template<class T, class Allocator>
int32_t Array<T, Allocator>::Append(const void* bytes, int32_t n)
{
    static_assert(sizeof(T) == 1 && Traits::kPlain, "Append is for byte arrays");
    int32_t offset = count;
    if (n <= 0)
        return offset;
    const void* source = bytes;
    if (Holds(bytes)) {
        size_t from = static_cast<const unsigned char*>(bytes) - reinterpret_cast<const unsigned char*>(data);
        ReserveWide(int64_t(count) + n);
        source = reinterpret_cast<const unsigned char*>(data) + from;
    } else {
        ReserveWide(int64_t(count) + n);
    }
    std::memcpy(data + count, source, size_t(n));
    count += n;
    return offset;
}

template<class T, class Allocator>
void Array<T, Allocator>::RemoveAt(int32_t index)
{
    ASSERT(index >= 0 && index < count);
    if constexpr (Traits::kPlain) {
        std::memmove(static_cast<void*>(data + index), static_cast<const void*>(data + index + 1),
                     size_t(count - index - 1) * sizeof(T));
    } else {
        for (int32_t i = index; i < count - 1; i++)
            data[i] = std::move(data[i + 1]);
        Traits::Destroy(&data[count - 1]);
    }
    count--;
}

template<class T, class Allocator>
void Array<T, Allocator>::RemoveSwap(int32_t index)
{
    ASSERT(index >= 0 && index < count);
    if (index != count - 1)
        data[index] = std::move(data[count - 1]);
    DestroyRange(count - 1, count);
    count--;
}

template<class T, class Allocator>
void Array<T, Allocator>::Assign(const Array& other)
{
    if (this == &other)
        return;
    Resize(other.count);
    if (count == 0)
        return;
    if constexpr (Traits::kPlain) {
        std::memcpy(static_cast<void*>(data), static_cast<const void*>(other.data), size_t(count) * sizeof(T));
    } else {
        for (int32_t i = 0; i < count; i++)
            data[i] = other.data[i];
    }
}

template<class T, class Allocator>
void Array<T, Allocator>::Reverse()
{
    for (int32_t i = 0, j = count - 1; i < j; i++, j--) {
        using std::swap;
        swap(data[i], data[j]);
    }
}
