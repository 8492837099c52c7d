/*
 * Looks each text up under the mutex and either swaps in the stored String or adds the new one.
 */
#include "Core/Text/StringPool.h"

StringPool::StringPool() { mutex.InitRecursive(true); }

StringPool::~StringPool()
{
    texts.Clear();
    mutex.Destroy();
}

void StringPool::Intern(String& text)
{
    MutexLock lock(&mutex);
    int32_t found = texts.Find(text);
    if (found >= 0) {
        text = texts.KeyAt(found);
        return;
    }
    // Checked only after a miss, so a pooled text never empties the set.
    if (texts.Count() >= kMaxEntries)
        texts.Clear();
    texts.Insert(text);
}

void StringPool::Clear()
{
    MutexLock lock(&mutex);
    texts.Clear();
}

int32_t StringPool::Count()
{
    MutexLock lock(&mutex);
    return texts.Count();
}
