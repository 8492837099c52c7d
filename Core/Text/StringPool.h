// StringPool: interns texts so that equal Strings share one buffer. Readers
// that hand the same name to thousands of records (the OBJ importer's
// material, group and object names) intern it once and copy the pooled
// String, which only adds a reference.
// One mutex guards the set, so a pool may be shared between threads. The
// pool empties itself when it holds more than 8192 texts, which bounds its
// memory on input with endless distinct names; Strings handed out before
// stay valid (they hold their own reference).
#pragma once

#include "Core/Containers/HashSet.h"
#include "Core/Locks/Mutex.h"
#include "Core/Text/String.h"

class StringPool {
public:
    StringPool();
    ~StringPool();
    StringPool(const StringPool&) = delete;
    StringPool& operator=(const StringPool&) = delete;

    // Replaces `text` by the pooled String of equal bytes, adding it first
    // when absent.
    void Intern(String& text);
    void Clear();
    int32_t Count();

    static constexpr int32_t kMaxEntries = 8192;

private:
    Mutex mutex;
    HashSet<String> texts; // guarded by mutex
};
