// StableSort: a stable merge sort that never allocates, for the small arrays
// of the Huffman code builder (leaves by count, code lengths by length).
// Items with equal keys keep their order.
//
// Runs of up to 16 items are sorted by insertion; longer ranges sort both
// halves and merge them. A merge copies the shorter half into a buffer of
// 14,000 bytes on the stack when it fits there; otherwise it cuts the halves,
// swaps the middle pieces by rotation and merges the two sides separately, so
// any length works, just more slowly. Items must be trivially copyable;
// `less(a, b)` says whether a sorts strictly before b.
#pragma once

#include <cstdint>
#include <type_traits>

constexpr int32_t kStableSortBufferBytes = 14000;

namespace StableSortSteps {

template<class T, class Less>
void InsertionSort(T* items, int32_t count, Less& less)
{
    for (int32_t i = 1; i < count; i++) {
        T item = items[i];
        int32_t j = i;
        for (; j > 0 && less(item, items[j - 1]); j--)
            items[j] = items[j - 1];
        items[j] = item;
    }
}

template<class T>
void Reverse(T* first, T* last)
{
    while (first < last) {
        last--;
        T swap = *first;
        *first = *last;
        *last = swap;
        first++;
    }
}

// The first half goes to the buffer; the merge fills the range from the front.
template<class T, class Less>
void MergeFromFront(T* first, T* mid, T* last, T* buffer, Less& less)
{
    int32_t n = int32_t(mid - first);
    for (int32_t i = 0; i < n; i++)
        buffer[i] = first[i];
    T* a = buffer;
    T* aEnd = buffer + n;
    T* b = mid;
    T* out = first;
    while (a < aEnd && b < last)
        *out++ = less(*b, *a) ? *b++ : *a++;
    while (a < aEnd)
        *out++ = *a++;
}

// The second half goes to the buffer; the merge fills the range from the back.
template<class T, class Less>
void MergeFromBack(T* first, T* mid, T* last, T* buffer, Less& less)
{
    int32_t n = int32_t(last - mid);
    for (int32_t i = 0; i < n; i++)
        buffer[i] = mid[i];
    T* a = mid;
    T* b = buffer + n;
    T* out = last;
    while (a > first && b > buffer) {
        if (less(b[-1], a[-1]))
            *--out = *--a;
        else
            *--out = *--b;
    }
    while (b > buffer)
        *--out = *--b;
}

// First item of [first, last) that sorts after value.
template<class T, class Less>
T* UpperBound(T* first, T* last, const T& value, Less& less)
{
    while (first < last) {
        T* middle = first + (last - first) / 2;
        if (less(value, *middle))
            last = middle;
        else
            first = middle + 1;
    }
    return first;
}

// First item of [first, last) that does not sort before value.
template<class T, class Less>
T* LowerBound(T* first, T* last, const T& value, Less& less)
{
    while (first < last) {
        T* middle = first + (last - first) / 2;
        if (less(*middle, value))
            first = middle + 1;
        else
            last = middle;
    }
    return first;
}

template<class T, class Less>
void Merge(T* first, T* mid, T* last, T* buffer, int32_t capacity, Less& less)
{
    for (;;) {
        int32_t n1 = int32_t(mid - first);
        int32_t n2 = int32_t(last - mid);
        if (n1 == 0 || n2 == 0 || !less(*mid, mid[-1]))
            return;
        if (n1 <= capacity && n1 <= n2) {
            MergeFromFront(first, mid, last, buffer, less);
            return;
        }
        if (n2 <= capacity && n2 <= n1) {
            MergeFromBack(first, mid, last, buffer, less);
            return;
        }
        // Neither half fits: split both around one key so that everything
        // left of the cuts sorts before everything right of them.
        T* cut1;
        T* cut2;
        if (n1 < n2) {
            cut2 = mid + n2 / 2;
            cut1 = UpperBound(first, mid, *cut2, less);
        } else {
            cut1 = first + n1 / 2;
            cut2 = LowerBound(mid, last, *cut1, less);
        }
        Reverse(cut1, mid);
        Reverse(mid, cut2);
        Reverse(cut1, cut2);
        T* newMid = cut1 + (cut2 - mid);
        Merge(first, cut1, newMid, buffer, capacity, less);
        first = newMid;
        mid = cut2;
    }
}

template<class T, class Less>
void Sort(T* items, int32_t count, T* buffer, int32_t capacity, Less& less)
{
    if (count <= 16) {
        InsertionSort(items, count, less);
        return;
    }
    int32_t m = count / 2;
    Sort(items, m, buffer, capacity, less);
    Sort(items + m, count - m, buffer, capacity, less);
    Merge(items, items + m, items + count, buffer, capacity, less);
}

} // namespace StableSortSteps

template<class T, class Less>
void StableSort(T* items, int32_t count, Less less)
{
    static_assert(std::is_trivially_copyable_v<T>, "StableSort moves items by plain copies");
    constexpr int32_t kCapacity = kStableSortBufferBytes / int32_t(sizeof(T));
    static_assert(kCapacity > 0, "item too large for the sort buffer");
    if (count <= 1)
        return;
    T buffer[kCapacity];
    StableSortSteps::Sort(items, count, buffer, kCapacity, less);
}
