// Values held by "ref<X>" fields (ValueRef) are allocated apart from their
// owner, from pools named "pooled_reference": one pool per item size and
// alignment, 64 items a block, shared by every record of that size.
#pragma once

#include "Core/Containers/Pool.h"

#include <cstddef>
#include <new>
#include <utility>

// The pool for records of this size and alignment, made on first use and
// destroyed at exit. Sizes below the pool minimum share the smallest pool.
Pool& PooledReferencePool(size_t itemSize, size_t alignment);

// A new T in its size's pool (never null, like Pool::Alloc).
template<class T, class... Args>
T* NewPooledReference(Args&&... args)
{
    static Pool& pool = PooledReferencePool(sizeof(T), alignof(T));
    return new (pool.Alloc()) T(std::forward<Args>(args)...);
}

// Destroys a record from NewPooledReference and clears the pointer.
template<class T>
void DeletePooledReference(T*& value)
{
    if (!value)
        return;
    value->~T();
    Pool::FreeAny(value);
    value = nullptr;
}

// Owns one record made by NewPooledReference and returns it to its pool:
// the owned records of engine objects. One pointer, like a ValueRef<T>.
template<class T>
class PooledPtr {
public:
    PooledPtr() : object(nullptr) {}
    PooledPtr(PooledPtr&& other) : object(other.object) { other.object = nullptr; }
    PooledPtr(const PooledPtr&) = delete;
    PooledPtr& operator=(const PooledPtr&) = delete;
    PooledPtr& operator=(PooledPtr&& other)
    {
        if (this != &other) {
            DeletePooledReference(object);
            object = other.object;
            other.object = nullptr;
        }
        return *this;
    }
    ~PooledPtr() { DeletePooledReference(object); }

    template<class... Args>
    static PooledPtr Make(Args&&... args)
    {
        PooledPtr made;
        made.object = NewPooledReference<T>(std::forward<Args>(args)...);
        return made;
    }

    T* Get() const { return object; }
    T* operator->() const { return object; }
    T& operator*() const { return *object; }
    explicit operator bool() const { return object != nullptr; }

private:
    T* object;
};
