// HashSet<K>: a HashMap without values (Core/Containers/HashMap.h has the layout and the
// rules). Entries are {key, next} in insertion order. Unlike a map, a set may
// hold as many entries as it has buckets: it doubles them only when the count
// exceeds their number (1, 2, 4 buckets after the first three insertions, 8
// after the fifth, 16 after the ninth). Not synchronised.
#pragma once

#include "Core/Containers/HashMap.h"

template<class K>
struct HashSetEntry {
    K key;
    int32_t next;
};

template<class K, class Policy = HashKeyTraits<K>>
class HashSet : public HashChains<HashSetEntry<K>, K, Policy, true> {
public:
    using Entry = HashSetEntry<K>;

    // The index of the key's entry, adding it when absent. A key already
    // present is overwritten with the given one (a String key then shares the
    // given string's buffer).
    int32_t Insert(const K& key)
    {
        uint32_t hash = Policy::Hash(key);
        if (this->buckets.count != 0) {
            int32_t found = this->FindHashed(key, hash);
            if (found >= 0) {
                this->entries[found].key = key;
                return found;
            }
        }
        return this->Link(Entry{key, -1}, hash);
    }

    bool Contains(const K& key) const { return this->Find(key) >= 0; }
};
