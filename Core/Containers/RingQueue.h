// RingQueue<T>: a first-in-first-out queue kept in one Array used as a ring.
// The application layer's main-thread queues are RingQueues of delegates: any
// thread pushes under the owner's mutex; the main thread swaps the whole queue
// with an empty one under that mutex and pops from its private copy.
//
// Every slot of the ring holds a constructed element (a default one when not
// in use). `head` is the oldest element, `tail` the newest. A full ring is
// rotated so the oldest element sits in slot 0 (three reversals) and then
// grows to count * 3 / 2 slots (count + 1 below two): 1, 2, 3, 4, 6, 9, 13.
// Pop resets the front slot to a default element at once (a delegate's closure
// is released then, not when the slot is reused); the last Pop drops the ring
// size to 0 but keeps the buffer. Not synchronised. Front and Pop need a
// non-empty queue.
#pragma once

#include "Core/Containers/Array.h"

#include <cstdint>
#include <utility>

template<class T>
class RingQueue {
public:
    void Push(const T& value)
    {
        if (count >= storage.Count()) {
            // Rotation and growth move the slots; a value taken from this
            // queue is copied out first.
            if (&value >= storage.begin() && &value < storage.end()) {
                T copy(value);
                Push(copy);
                return;
            }
            Grow();
        }
        tail++;
        if (tail == storage.Count())
            tail = 0;
        storage[tail] = value;
        count++;
    }

    T& Front() { return storage[head]; }
    const T& Front() const { return storage[head]; }

    void Pop()
    {
        storage[head] = T();
        count--;
        head++;
        if (head == storage.Count())
            head = 0;
        if (count == 0)
            Clear();
    }

    // Destroys every slot and resets the indices; the buffer stays.
    void Clear()
    {
        storage.Resize(0);
        count = 0;
        head = 0;
        tail = 0;
    }

    // Exchanges the whole contents with other; the slots do not move.
    void Swap(RingQueue& other)
    {
        std::swap(storage.data, other.storage.data);
        std::swap(storage.count, other.storage.count);
        std::swap(storage.capacity, other.storage.capacity);
        std::swap(count, other.count);
        std::swap(head, other.head);
        std::swap(tail, other.tail);
    }

    // Reverses the slots [first, end) through a temporary copy, so shared
    // closures stay correctly counted.
    void ReverseRange(int32_t first, int32_t end)
    {
        for (int32_t i = first, j = end - 1; i < j; i++, j--) {
            T temporary(storage[i]);
            storage[i] = storage[j];
            storage[j] = temporary;
        }
    }

    int32_t Count() const { return count; }
    bool IsEmpty() const { return count == 0; }
    int32_t RingSize() const { return storage.Count(); }

    Array<T> storage;
    int32_t count = 0;
    int32_t head = 0;
    int32_t tail = 0;

private:
    void Grow()
    {
        int32_t size = storage.Count();
        if (size != 0 && head != 0) {
            ReverseRange(0, head);
            ReverseRange(head, size);
            ReverseRange(0, size);
        }
        tail -= head;
        if (tail < 0)
            tail += size;
        else if (size != 0 && tail >= size)
            tail -= size;
        head = 0;
        storage.Resize(count > 1 ? int32_t(int64_t(count) * 3 / 2) : count + 1);
    }
};
