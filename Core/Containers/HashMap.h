// HashMap<K, V>: the associative container of the whole system (variables by
// name, material caches, symbol tables, object tables of packages, ...), and
// HashChains, the machinery it shares with HashSet (Core/Containers/HashSet.h).
//
// Layout: two Arrays, `entries` then `buckets`. Entries stay in one dense
// array in insertion order, so iteration is a walk over `entries` that never
// touches the buckets. Each entry carries `next`, the index of the next entry
// in its bucket's chain (-1 ends it); a bucket holds the index of its chain's
// head (-1 = empty). There are no buckets before the first insertion, then a
// power of two of them; a key's bucket is its hash & (bucket count - 1).
// A map doubles its buckets when the entry count reaches their number, a set
// (which may be full) when the count exceeds it. New entries go to the front
// of their chain; a rehash relinks entries in ascending index order, so within
// a chain higher indices come first.
// Removal moves the last entry into the hole: it keeps the entries dense and
// changes the index of exactly that one entry. Entry indices are what callers
// keep; they are stable until a removal.
// Keys hash and compare through a policy (Core/Containers/HashKey.h). Not synchronised:
// every user serialises access with its own lock.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/HashKey.h"

#include <cstdint>
#include <type_traits>
#include <utility>

// Chains threaded through an entry array by index. Entry has `key` and
// `next`; kMayFill says whether the entry count may equal the bucket count
// (sets) or must stay below it (maps, from the second insertion on).
template<class Entry, class K, class Policy, bool kMayFill>
class HashChains {
public:
    int32_t Count() const { return entries.count; }
    int32_t BucketCount() const { return buckets.count; }
    const K& KeyAt(int32_t index) const { return entries[index].key; }

    // The index of the key's entry (in a multimap the newest one), or -1.
    int32_t Find(const K& key) const
    {
        if (buckets.count == 0)
            return -1;
        return FindHashed(key, Policy::Hash(key));
    }

    // Lookup in a String-keyed container by borrowed text (a StringView).
    // The view's hash is computed when it is still 0 and kept in the view for
    // later lookups.
    template<class View>
        requires(!std::is_const_v<View>)
    int32_t FindView(View& view) const
    {
        if (buckets.count == 0)
            return -1;
        for (int32_t at = buckets[BucketOf(view.GetHash())]; at != -1; at = entries[at].next)
            if (entries[at].key.EqualsView(view))
                return at;
        return -1;
    }
    template<class View>
    int32_t FindView(const View& view) const
    {
        View hashed = view;
        return FindView(hashed);
    }

    // The next older entry with the same key as the entry at index, or -1.
    int32_t FindNext(int32_t index) const
    {
        for (int32_t at = entries[index].next; at != -1; at = entries[at].next)
            if (Policy::Equal(entries[at].key, entries[index].key))
                return at;
        return -1;
    }

    // Removes the entry at index. Returns index, which now holds the entry
    // that was last, or -1 when the removed entry was the last one; a loop
    // that continues at the returned index visits the moved entry next.
    int32_t RemoveAt(int32_t index)
    {
        int32_t last = entries.count - 1;
        Unlink(BucketOf(Policy::Hash(entries[index].key)), index);
        if (index == last) {
            entries.Resize(last);
            return -1;
        }
        int32_t lastBucket = BucketOf(Policy::Hash(entries[last].key));
        Unlink(lastBucket, last);
        entries.RemoveSwap(index);
        entries[index].next = buckets[lastBucket];
        buckets[lastBucket] = index;
        return index;
    }

    // Removes the key's entry (the newest one in a multimap); false when absent.
    bool Remove(const K& key)
    {
        int32_t index = Find(key);
        if (index < 0)
            return false;
        RemoveAt(index);
        return true;
    }

    // Takes the entry at index out of the bucket's chain. Returns its
    // predecessor, or index itself when it was the head (the bucket then
    // holds its successor); -1 when the chain does not hold it.
    int32_t Unlink(int32_t bucket, int32_t index)
    {
        int32_t at = buckets[bucket];
        if (at == index) {
            buckets[bucket] = entries[index].next;
            return index;
        }
        while (at != -1) {
            int32_t next = entries[at].next;
            if (next == index) {
                entries[at].next = entries[index].next;
                return at;
            }
            at = next;
        }
        return -1;
    }

    // Room for count entries without a rehash: the entries' storage, and a
    // power of two of buckets large enough that count insertions never grow
    // it (never fewer buckets than now).
    void Reserve(int32_t count)
    {
        entries.Reserve(count);
        int32_t needed = kMayFill ? count : count + 1;
        int32_t bucketCount = 1;
        while (bucketCount < needed && bucketCount < (1 << 30))
            bucketCount *= 2;
        if (bucketCount > buckets.count)
            Rehash(bucketCount);
    }

    // Destroys every entry and frees both arrays: the container is as new.
    void Clear()
    {
        buckets = Array<int32_t>();
        entries = Array<Entry>();
    }

    // Declared in this order so that the buckets die before the entries.
    Array<Entry> entries;
    Array<int32_t> buckets;

protected:
    int32_t BucketOf(uint32_t hash) const { return int32_t(hash & uint32_t(buckets.count - 1)); }

    int32_t FindHashed(const K& key, uint32_t hash) const
    {
        for (int32_t at = buckets[BucketOf(hash)]; at != -1; at = entries[at].next)
            if (Policy::Equal(entries[at].key, key))
                return at;
        return -1;
    }

    // Appends the entry at the front of its key's chain and grows the buckets
    // when the entries have reached them. Returns the new entry's index.
    int32_t Link(Entry&& entry, uint32_t hash)
    {
        int32_t index = entries.count;
        if (buckets.count == 0) {
            entry.next = -1;
            entries.Add(std::move(entry));
            buckets.Add(index);
            return index;
        }
        int32_t bucket = BucketOf(hash);
        entry.next = buckets[bucket];
        entries.Add(std::move(entry));
        buckets[bucket] = index;
        if (entries.count > buckets.count || (!kMayFill && entries.count == buckets.count))
            Rehash(buckets.count * 2);
        return index;
    }

    // Rewrites the chains for a new bucket count; entries stay where they are.
    void Rehash(int32_t bucketCount)
    {
        buckets.Resize(bucketCount);
        for (int32_t& head : buckets)
            head = -1;
        for (int32_t i = 0; i < entries.count; i++) {
            int32_t bucket = BucketOf(Policy::Hash(entries[i].key));
            entries[i].next = buckets[bucket];
            buckets[bucket] = i;
        }
    }
};

template<class K, class V>
struct HashMapEntry {
    K key;
    V value;
    int32_t next;
};

template<class K, class V, class Policy = HashKeyTraits<K>>
class HashMap : public HashChains<HashMapEntry<K, V>, K, Policy, false> {
public:
    using Entry = HashMapEntry<K, V>;

    V& ValueAt(int32_t index) { return this->entries[index].value; }
    const V& ValueAt(int32_t index) const { return this->entries[index].value; }

    // The index of the key's entry, adding {key, zero value} when the key is
    // absent. Callers that must know whether it was added compare Count().
    int32_t FindOrAdd(const K& key)
    {
        uint32_t hash = Policy::Hash(key);
        if (this->buckets.count != 0) {
            int32_t found = this->FindHashed(key, hash);
            if (found >= 0)
                return found;
        }
        return this->Link(Entry{key, V{}, -1}, hash);
    }

    // Multimaps: adds {key, zero value} without looking for the key, so that
    // several entries may share it; Find gives the newest, FindNext the others.
    int32_t Add(const K& key) { return this->Link(Entry{key, V{}, -1}, Policy::Hash(key)); }

    // The key's value, or null when the key is absent.
    V* FindValue(const K& key)
    {
        int32_t index = this->Find(key);
        return index < 0 ? nullptr : &this->entries[index].value;
    }
    const V* FindValue(const K& key) const
    {
        int32_t index = this->Find(key);
        return index < 0 ? nullptr : &this->entries[index].value;
    }
};
