// Atomic steps on plain 32-bit counts that live in structs shared between
// threads (reference counts, stop requests, profiler buffers). The words stay
// plain int32_t so that the structs keep their layout; every change to such a
// word must go through these or another std::atomic_ref, never a plain write.
// Both steps are read-modify-writes with full (sequentially consistent)
// ordering and return the new value. AtomicLoad reads such a word, also
// through a const holder (a getter).
#pragma once

#include <atomic>
#include <cstdint>

inline int32_t AtomicIncrement(int32_t* word)
{
    return std::atomic_ref<int32_t>(*word).fetch_add(1, std::memory_order_seq_cst) + 1;
}

inline int32_t AtomicDecrement(int32_t* word)
{
    return std::atomic_ref<int32_t>(*word).fetch_sub(1, std::memory_order_seq_cst) - 1;
}

template<class T>
T AtomicLoad(const T& word, std::memory_order order = std::memory_order_seq_cst)
{
    // atomic_ref takes a non-const referent; a load changes nothing.
    return std::atomic_ref<T>(const_cast<T&>(word)).load(order);
}
