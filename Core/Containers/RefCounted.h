// Reference counting: objects live while somebody holds a strong reference,
// and their memory lives while somebody holds a weak one. All strong holders
// together own one weak reference, so a live object has weak >= 1.
//
// RefCounted is the base of shared objects with a virtual table (streams,
// threads, jobs, closures, ...); RefPtr owns one strong reference to one.
// SharedRef puts the same two counts at the head of a plain record that has
// no virtual table; each record type's destructor is its payload destruction.
//
// A new object has strong 0 and weak 1; its creator takes the first strong
// reference (usually by storing it in a RefPtr). The last strong release runs
// the destructor without freeing; the last weak release frees the memory
// through the deallocation routine the object named, so heap and pooled
// classes share one release path. A destroyed RefCounted keeps that routine
// in its first word, where the virtual-table pointer was, so a weak holder can
// free the husk without the virtual table.
//
// Every count change is an atomic read-modify-write with full ordering;
// objects may be referenced and released from any thread, and destruction
// runs on whichever thread drops the last strong reference. The counts have
// no overflow or underflow guard.
#pragma once

// AtomicIncrement and AtomicDecrement: other modules reach them through this header.
#include "Core/Base/Atomic.h"
#include "Core/Memory/Memory.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct RefCounts {
    int32_t strong;
    int32_t weak;
};

class RefCounted {
public:
    // Frees the memory of a destroyed object, given its address.
    using Deallocator = void (*)(void* block);

    RefCounted() : counts{0, 1} {}
    // Holders belong to one object: a copy would carry the counts of another.
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    virtual ~RefCounted();
    // The routine that frees this object's memory; pooled classes return
    // their pool's free-by-address.
    virtual Deallocator GetDeallocator() const;

    int32_t AddRef() { return AtomicIncrement(&counts.strong); }
    // Destroys the object when the strong count drops to 0.
    int32_t Release();
    // For a holder that knows it is not the last one: never destroys.
    int32_t DecRef() { return AtomicDecrement(&counts.strong); }

    // Drops one weak reference; true when that was the last one and no strong
    // reference is left, in which case the caller frees the memory.
    static bool ReleaseWeak(RefCounts* counts, int32_t* newWeak = nullptr);
    // Frees a destroyed object through the routine stored in its first word.
    static void CallDeallocator(RefCounted* object);
    // The deallocation routine of heap objects: the program-wide delete.
    static void HeapDeallocate(void* block);

    // Heap objects come from the allocator that HeapDeallocate returns them
    // to; pooled classes replace both.
    static void* operator new(size_t size) { return Memory::Alloc(size); }
    static void operator delete(void* block) { OperatorDelete(block); }

    RefCounts counts;

private:
    void Destroy();
};

// Counts at the head of a plain record without a virtual table:
//   struct MaterialRecord : SharedRef<MaterialRecord> { String name; ... };
// The record's destructor is its payload destruction (members in reverse
// order); the counts stay readable in the husk until the last weak release.
// Heap records are freed with the program-wide delete; a record type that
// comes from a pool declares its own `static void Deallocate(void*)` (and its
// own operator new) to return the memory there.
template<class Record>
struct SharedRef {
    RefCounts counts = {0, 1};

    SharedRef() = default;
    SharedRef(const SharedRef&) = delete;
    SharedRef& operator=(const SharedRef&) = delete;

    int32_t AddRef() { return AtomicIncrement(&counts.strong); }

    // Destroys the payload when the strong count reaches 0, then drops the
    // weak reference the strong holders owned.
    int32_t Release()
    {
        static_assert(std::is_base_of_v<SharedRef, Record> && !std::is_polymorphic_v<Record>,
                      "a SharedRef record derives from SharedRef<itself> and has no virtual table");
        int32_t strong = AtomicDecrement(&counts.strong);
        if (strong == 0) {
            RefCounts* husk = &counts;
            Record* record = static_cast<Record*>(this);
            record->~Record();
            ReleaseWeakOf(husk, record);
        }
        return strong;
    }

    // Drops one weak reference; frees the record when it was the last one.
    int32_t ReleaseWeak() { return ReleaseWeakOf(&counts, static_cast<Record*>(this)); }

    static void Deallocate(void* block) { RefCounted::HeapDeallocate(block); }

    static void* operator new(size_t size) { return Memory::Alloc(size); }
    static void operator delete(void* block) { OperatorDelete(block); }

private:
    static int32_t ReleaseWeakOf(RefCounts* counts, Record* record)
    {
        int32_t weak = 0;
        if (RefCounted::ReleaseWeak(counts, &weak))
            Record::Deallocate(record);
        return weak;
    }
};

// Owns one strong reference to a RefCounted object or a SharedRef record.
// Assignment references the new object before it releases the old one, so
// `p = p->next` keeps the next object alive while the old one dies.
template<class T>
class RefPtr {
public:
    RefPtr() : object(nullptr) {}
    RefPtr(T* pointer) : object(pointer)
    {
        if (object)
            object->AddRef();
    }
    RefPtr(const RefPtr& other) : RefPtr(other.object) {}
    RefPtr(RefPtr&& other) : object(other.object) { other.object = nullptr; }
    template<class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    RefPtr(const RefPtr<U>& other) : RefPtr(other.Get())
    {
    }
    ~RefPtr()
    {
        if (object)
            object->Release();
    }

    RefPtr& operator=(T* pointer)
    {
        Assign(pointer);
        return *this;
    }
    RefPtr& operator=(const RefPtr& other)
    {
        Assign(other.object);
        return *this;
    }
    RefPtr& operator=(RefPtr&& other)
    {
        if (this != &other) {
            T* old = object;
            object = other.object;
            other.object = nullptr;
            if (old)
                old->Release();
        }
        return *this;
    }

    void Assign(T* pointer)
    {
        if (pointer == object)
            return;
        if (pointer)
            pointer->AddRef();
        T* old = object;
        object = pointer;
        if (old)
            old->Release();
    }

    T* Get() const { return object; }
    T* operator->() const { return object; }
    T& operator*() const { return *object; }
    explicit operator bool() const { return object != nullptr; }
    bool operator==(const RefPtr& other) const { return object == other.object; }

private:
    T* object;
};
