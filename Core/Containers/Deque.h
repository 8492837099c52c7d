// Deque<T>: a double-ended queue in one ring buffer {data, capacity, count,
// head, tail}. Elements are pushed and popped at both ends and indexed from
// the front. Only live slots hold constructed elements; `head` is the slot of
// the first element and `tail` the slot after the last one. A full deque
// rotates its contents into order while it moves them to a buffer of
// capacity * 3 / 2 (capacity + 1 below two). Elements move as ArrayElementTraits
// says, so delegates and strings move correctly. Not synchronised; Front,
// Back and the pops need a non-empty deque.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Memory/Memory.h"

#include <cstdint>
#include <new>

template<class T>
class Deque {
public:
    using Traits = ArrayElementTraits<T>;

    Deque() = default;
    Deque(const Deque&) = delete;
    Deque& operator=(const Deque&) = delete;
    ~Deque()
    {
        Clear();
        if (data)
            Memory::FreeAligned(data);
    }

    void PushBack(const T& value)
    {
        if (count == capacity && Holds(&value)) {
            T copy(value);
            PushBack(copy);
            return;
        }
        if (count == capacity)
            Grow();
        new (&data[tail]) T(value);
        tail = Next(tail);
        count++;
    }

    void PushFront(const T& value)
    {
        if (count == capacity && Holds(&value)) {
            T copy(value);
            PushFront(copy);
            return;
        }
        if (count == capacity)
            Grow();
        head = head == 0 ? capacity - 1 : head - 1;
        new (&data[head]) T(value);
        count++;
    }

    void PopFront()
    {
        Traits::Destroy(&data[head]);
        head = Next(head);
        count--;
    }

    void PopBack()
    {
        tail = tail == 0 ? capacity - 1 : tail - 1;
        Traits::Destroy(&data[tail]);
        count--;
    }

    T& Front() { return data[head]; }
    T& Back() { return data[tail == 0 ? capacity - 1 : tail - 1]; }
    // Element `index` counted from the front; no range check.
    T& operator[](int32_t index) { return data[Slot(index)]; }
    const T& operator[](int32_t index) const { return data[Slot(index)]; }

    int32_t Count() const { return count; }
    bool IsEmpty() const { return count == 0; }
    int32_t Capacity() const { return capacity; }

    // Destroys every element; the buffer stays.
    void Clear()
    {
        while (count > 0)
            PopFront();
        head = 0;
        tail = 0;
    }

private:
    int32_t Next(int32_t slot) const { return slot + 1 == capacity ? 0 : slot + 1; }
    int32_t Slot(int32_t index) const
    {
        int64_t slot = int64_t(head) + index;
        return int32_t(slot >= capacity ? slot - capacity : slot);
    }
    bool Holds(const T* value) const { return data && value >= data && value < data + capacity; }

    void Grow()
    {
        int32_t grown = ArrayGrowCapacity(capacity, int64_t(count) + 1);
        T* fresh = static_cast<T*>(Memory::AllocAligned(size_t(grown) * sizeof(T), alignof(T)));
        if (!fresh)
            FatalOutOfMemory();
        for (int32_t i = 0; i < count; i++)
            Traits::Relocate(&data[Slot(i)], &fresh[i]);
        if (data)
            Memory::FreeAligned(data);
        data = fresh;
        capacity = grown;
        head = 0;
        tail = count == grown ? 0 : count;
    }

    T* data = nullptr;
    int32_t capacity = 0;
    int32_t count = 0;
    int32_t head = 0;
    int32_t tail = 0;
};
