// Name: an interned text in 64 bits, so that names compare, copy and hash as
// integers; objects, classes, properties, script symbols and resources are
// named with it. The low 32 bits index the base text in a NameTable; the high
// 32 bits hold a numeric suffix + 1 (0 = none), taken from up to 9 trailing
// decimal digits of the text: Light12 is the base Light with 12, Light007 the
// base Light00 with 7, x1234567890 the base x1 with 234567890. Every text
// comes back unchanged from its name. The value 0 is the null name, whose
// text is empty.
// The Name operations use the one global table, which Core start-up creates
// (NameTable::CreateGlobal) and shutdown destroys; a few subsystems keep a
// private NameTable of their own.
// Thread safety: a NameTable may be used from any number of threads. Its
// mutex serialises interning and the composed-text cache; its reader/writer
// lock guards the set of texts, whose readers share it. Lock order: the
// mutex first, then the reader/writer lock.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/HashKey.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/HashSet.h"
#include "Core/Locks/Mutex.h"
#include "Core/Locks/ReadWriteMutex.h"
#include "Core/Text/String.h"

#include <compare>
#include <cstdint>

struct Name {
    uint64_t value = 0;

    constexpr Name() = default;
    constexpr explicit Name(uint64_t bits) : value(bits) {}

    uint32_t Index() const { return uint32_t(value); }
    // The numeric suffix, -1 when there is none.
    int32_t Number() const { return int32_t(uint32_t(value >> 32)) - 1; }
    bool IsNull() const { return value == 0; }
    auto operator<=>(const Name&) const = default;

    // On the global table. Null or empty text gives the null name.
    static Name FromCStr(const char* text);
    void Set(const char* text);
    void SetString(const String& text);
    // The composed text, through the table's cache.
    String ToString() const;
    // The base text (sharing its buffer) and the suffix, -1 when there is none.
    void GetBaseAndNumber(String* base, int32_t* number) const;
    // 0 for the null name; otherwise rotl(hash of the base, 23) * 7 xor
    // HashInt32 of the high 32 bits. Reads only the base's cached hash.
    uint32_t GetHash() const;
};
static_assert(sizeof(Name) == 8);

// Names as map keys: the 64-bit integer mix of the value.
template<>
struct HashKeyTraits<Name> {
    static uint32_t Hash(Name key) { return HashInt64(key.value); }
    static bool Equal(Name a, Name b) { return a.value == b.value; }
};

// The number of decimal digits of value: 0 for a negative value, 1 for 0.
int32_t DigitCount(int64_t value);

class NameTable {
public:
    // The composed-text cache is emptied whole when it grows past this.
    static constexpr int32_t kMaxCachedTexts = 8192;
    // At most this many trailing digits become the suffix.
    static constexpr int32_t kMaxSuffixDigits = 9;

    NameTable();
    ~NameTable();
    NameTable(const NameTable&) = delete;
    NameTable& operator=(const NameTable&) = delete;

    // The global table. Creating it again keeps the existing one.
    static bool CreateGlobal();
    static void DestroyGlobal();
    static NameTable* Global();

    // The null name for an empty text; else Intern under the mutex.
    Name FindOrAdd(StringView text);
    // The caller holds the mutex.
    Name Intern(StringView text);
    // The composed text from the cache, composing and caching it when absent.
    String GetText(Name name);
    // The base String itself when there is no suffix, else base and digits.
    String ComposeText(Name name);
    // Replaces the bytes by the composed text; addZero appends a zero byte
    // that counts in the array's length.
    void AppendText(Name name, Array<char>& bytes, bool addZero);
    // Interns the text and replaces the String by the cached text of its
    // name, so that equal texts end up sharing one buffer.
    void InternString(String& string);
    void GetBaseAndNumber(Name name, String* base, int32_t* number);
    uint32_t GetHash(Name name);
    // Empties the texts and the cache; names handed out before lose meaning.
    void Clear();
    // The number of texts, the empty text at index 0 included.
    int32_t GetCount();
    int32_t GetCachedTextCount();

private:
    // Interns a base whose view hash is filled in; the caller holds the mutex.
    Name InternSplit(StringView base, int32_t suffix);
    const String* BaseOf(Name name) const;

    // The texts; an entry's index is the index of the names built on it.
    // Guarded by lock; entries are only added (or all cleared).
    HashSet<String> texts;
    ReadWriteMutex lock;
    // Composed texts by name. Guarded by mutex, as is every Intern.
    HashMap<Name, String> composed;
    Mutex mutex;
};
