// ParallelMergeSort: insertion sort for short ranges, halves sorted
// recursively, merged through the temporary array.
#include "Core/Compress/MergeSort.h"

#include "Core/Containers/Array.h"
#include "Core/Threads/JobSystem.h"

static constexpr int32_t kInsertionSortItems = 32;
// Above this many items the two halves are independent pieces of work.
static constexpr int32_t kParallelItems = 4096;

static void InsertionSort(SuffixSortItem* items, int32_t n)
{
    for (int32_t i = 1; i < n; i++) {
        SuffixSortItem item = items[i];
        int32_t j = i;
        for (; j > 0 && SuffixSortItemLess(item, items[j - 1]); j--)
            items[j] = items[j - 1];
        items[j] = item;
    }
}

// The first half [items, items + m) was copied to the temporary array; the
// merge fills the range from the front. Equal keys take the first half's
// item first.
static void MergeFromFront(SuffixSortItem* items, int32_t m, int32_t n, SuffixSortItem* temporary)
{
    for (int32_t i = 0; i < m; i++)
        temporary[i] = items[i];
    SuffixSortItem* a = temporary;
    SuffixSortItem* aEnd = temporary + m;
    SuffixSortItem* b = items + m;
    SuffixSortItem* bEnd = items + n;
    SuffixSortItem* out = items;
    while (a < aEnd && b < bEnd)
        *out++ = SuffixSortItemLess(*b, *a) ? *b++ : *a++;
    while (a < aEnd)
        *out++ = *a++;
}

// The second half was copied out; the merge fills the range from the back.
static void MergeFromBack(SuffixSortItem* items, int32_t m, int32_t n, SuffixSortItem* temporary)
{
    int32_t k = n - m;
    for (int32_t i = 0; i < k; i++)
        temporary[i] = items[m + i];
    SuffixSortItem* a = items + m;
    SuffixSortItem* b = temporary + k;
    SuffixSortItem* out = items + n;
    while (a > items && b > temporary) {
        if (SuffixSortItemLess(b[-1], a[-1]))
            *--out = *--a;
        else
            *--out = *--b;
    }
    while (b > temporary)
        *--out = *--b;
}

static void SortRange(SuffixSortItem* items, int32_t n, SuffixSortItem* temporary);

// The halves of a large range use separate parts of the temporary array;
// the first is sorted by a job of the global job system (when Core has made
// one) while the calling thread sorts the second and then helps until the
// job is done.
static void SortHalves(SuffixSortItem* items, int32_t n, int32_t m, SuffixSortItem* temporary)
{
    JobSystem* system = GetJobSystem();
    if (n > kParallelItems && system) {
        RefPtr<Job> job = Job::Allocate();
        job->work = Job::Work::FromLambda([items, m, temporary](Job*) { SortRange(items, m, temporary); });
        system->Add(job.Get(), 0);
        SortRange(items + m, n - m, temporary + m);
        system->WaitForJob(job.Get());
        return;
    }
    SortRange(items, m, temporary);
    SortRange(items + m, n - m, temporary + (n > kParallelItems ? m : 0));
}

static void SortRange(SuffixSortItem* items, int32_t n, SuffixSortItem* temporary)
{
    if (n <= kInsertionSortItems) {
        InsertionSort(items, n);
        return;
    }
    int32_t m = n / 2;
    SortHalves(items, n, m, temporary);
    if (!SuffixSortItemLess(items[m], items[m - 1]))
        return;
    if (n - m < m)
        MergeFromBack(items, m, n, temporary);
    else
        MergeFromFront(items, m, n, temporary);
}

void ParallelMergeSortWith(SuffixSortItem* first, SuffixSortItem* last, SuffixSortItem* temporary)
{
    int32_t n = int32_t(last - first);
    if (n > 1)
        SortRange(first, n, temporary);
}

void ParallelMergeSort(SuffixSortItem* first, SuffixSortItem* last)
{
    int32_t n = int32_t(last - first);
    if (n <= 1)
        return;
    Array<SuffixSortItem> temporary;
    temporary.Resize(n);
    SortRange(first, n, temporary.Data());
}
