// Key policies of HashMap and HashSet: how a key kind hashes and compares.
// HashKeyTraits<K> is the policy a container uses unless it is given another
// one; it has no general form, so a key kind without a policy does not
// compile. A key type that needs its own policy (String, Name, the Geom
// vectors) specialises HashKeyTraits in its own header; String's is its
// cached hash with byte equality.
//
//   integers, enums   of up to 4 bytes: HashInt32 of the value; of 8 bytes:
//                     HashInt64 (the 64-bit integer mix); equal values
//   pointers          HashInt64 of the address; equal addresses
//   float, double     HashBytes of the bit pattern; equal bit patterns, so
//                     0 and -0 are two keys and a NaN finds itself
//   KeyPair<A, B>     two 32-bit halves: HashBytes of the 8 bytes; otherwise
//                     rotl(hash of first, 23) * 7 ^ hash of second
// HashKeyBytes<K> is the alternative byte policy for 8-byte keys: HashBytes of
// the key's bytes and bitwise equality. Iteration order never depends on the
// policy.
#pragma once

#include "Core/Containers/HashBytes.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

// The finishing mix of HashBytes applied to a 32-bit key.
constexpr uint32_t HashInt32(uint32_t x) { return HashDetail::Finish(x); }

// The same steps in 64-bit arithmetic; the hash is the low 32 bits.
constexpr uint32_t HashInt64(uint64_t x)
{
    x ^= x >> 15;
    x *= 0xDB91908Dull;
    x ^= x >> 16;
    x *= 0x6BE5BE6Full;
    x ^= x >> 17;
    return uint32_t(x);
}

// Folds two key hashes into one; the order of the halves matters.
constexpr uint32_t HashCombine(uint32_t first, uint32_t second) { return HashDetail::Rotl(first, 23) * 7u ^ second; }

template<class K>
struct HashKeyTraits;

template<class K>
    requires((std::is_integral_v<K> || std::is_enum_v<K>) && sizeof(K) <= 4)
struct HashKeyTraits<K> {
    static uint32_t Hash(K key) { return HashInt32(uint32_t(key)); }
    static bool Equal(K a, K b) { return a == b; }
};

template<class K>
    requires((std::is_integral_v<K> || std::is_enum_v<K>) && sizeof(K) == 8)
struct HashKeyTraits<K> {
    static uint32_t Hash(K key) { return HashInt64(uint64_t(key)); }
    static bool Equal(K a, K b) { return a == b; }
};

template<class T>
struct HashKeyTraits<T*> {
    static uint32_t Hash(const T* key) { return HashInt64(uint64_t(reinterpret_cast<uintptr_t>(key))); }
    static bool Equal(const T* a, const T* b) { return a == b; }
};

// Keys hashed and compared as their bytes.
template<class K>
struct HashKeyBytes {
    static_assert(std::is_trivially_copyable_v<K> && std::has_unique_object_representations_v<K>,
                  "a byte key needs every byte to be part of its value");
    static uint32_t Hash(const K& key) { return HashBytes(&key, sizeof(K)); }
    static bool Equal(const K& a, const K& b) { return std::memcmp(&a, &b, sizeof(K)) == 0; }
};

// Floating-point keys are their bit patterns.
template<class K>
    requires std::is_floating_point_v<K>
struct HashKeyTraits<K> {
    static uint32_t Hash(K key) { return HashBytes(&key, sizeof(K)); }
    static bool Equal(K a, K b) { return std::memcmp(&a, &b, sizeof(K)) == 0; }
};

// A key made of two keys, such as an edge between two vertex indices.
template<class A, class B>
struct KeyPair {
    A first;
    B second;

    bool operator==(const KeyPair& other) const = default;
};

template<class A, class B>
struct HashKeyTraits<KeyPair<A, B>> {
    static constexpr bool kTwoWords = sizeof(A) == 4 && sizeof(B) == 4 && std::is_integral_v<A> && std::is_integral_v<B>;

    static uint32_t Hash(const KeyPair<A, B>& key)
    {
        if constexpr (kTwoWords) {
            return HashBytes(&key, 8);
        } else {
            return HashCombine(HashKeyTraits<A>::Hash(key.first), HashKeyTraits<B>::Hash(key.second));
        }
    }
    static bool Equal(const KeyPair<A, B>& a, const KeyPair<A, B>& b)
    {
        return HashKeyTraits<A>::Equal(a.first, b.first) && HashKeyTraits<B>::Equal(a.second, b.second);
    }
};
