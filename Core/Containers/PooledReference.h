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
