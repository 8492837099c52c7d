// String: the text type of the whole system. One pointer to a shared,
// reference-counted, copy-on-write buffer of UTF-8 bytes; the null pointer is
// the empty string. Copying costs one pointer copy and one atomic increment;
// every change first copies a shared buffer (MakeUnique).
// StringView: borrowed characters, length and hash, the form in which text
// travels into lookups without being copied; literal views get their hash at
// compile time.
// Thread safety: a String object is not shared for writing, but its buffer is:
// the reference count changes atomically and the hash and character-count
// caches are relaxed atomics that every thread fills with the same value.
// Sizes and indices are signed 32-bit byte counts. Formatting, escaping,
// conversions and paths are in StringFormat.cpp and StringPath.cpp.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/HashBytes.h"
#include "Core/Containers/HashKey.h"
#include "Core/Text/CodePages.h"
#include "Core/Text/Utf8.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

class String;
class Stream;

// The shared buffer: this 20-byte header followed by the text, allocated as
// capacity + 24 bytes. The text is always followed by a zero byte, in room
// for capacity + 4 bytes.
struct StringBuffer {
    int32_t capacity;
    int32_t length;
    uint32_t hash;      // cached HashBytes of the text; 0 = not yet computed
    int32_t refCount;   // changed only atomically
    int32_t charCount;  // cached code-point count; 0 = not yet computed

    char* Chars() { return reinterpret_cast<char*>(this + 1); }
    const char* Chars() const { return reinterpret_cast<const char*>(this + 1); }
};
static_assert(sizeof(StringBuffer) == 20);

struct StringView {
    const char* chars;
    int32_t length;
    uint32_t hash; // 0 = not computed

    constexpr StringView() : chars(""), length(0), hash(0) {}
    constexpr StringView(const char* viewChars, int32_t viewLength, uint32_t viewHash)
        : chars(viewChars), length(viewLength), hash(viewHash) {}
    StringView(const String& string);

    // A null end means up to the terminating zero; the hash is left at 0.
    static StringView StringViewRange(const char* begin, const char* end);
    // A negative length means up to the terminating zero; the hash is left at 0.
    static StringView StringViewChars(const char* chars, int32_t length);

    // A view of a literal, with its hash computed at compile time.
    template <size_t N>
    static consteval StringView StringViewLiteral(const char (&literal)[N])
    {
        return StringView(literal, int32_t(N - 1), HashBytesConst(literal, N - 1));
    }
    template <size_t N>
    static consteval uint32_t HashLiteral(const char (&literal)[N])
    {
        return HashBytesConst(literal, N - 1);
    }

    // The hash, computed with HashBytesUnaligned and stored on first use.
    uint32_t GetHash();

    // Byte comparison; an empty prefix or suffix matches.
    bool StartsWith(StringView prefix) const;
    bool EndsWith(StringView suffix) const;

    Utf8Iterator Utf8Begin() const { return Utf8Iterator::Begin(chars, chars + length); }
};

class String {
public:
    // The largest capacity whose buffer size still fits a signed 32-bit count.
    static constexpr int32_t kMaxCapacity = INT32_MAX - 24;
    // Formatting output is cut to this many bytes.
    static constexpr int32_t kFormatBufferSize = 64000;

    String() = default;
    String(const String& other);
    String(String&& other) noexcept : buffer(other.buffer) { other.buffer = nullptr; }
    ~String() { Release(); }
    String& operator=(const String& other)
    {
        Assign(other);
        return *this;
    }
    String& operator=(String&& other) noexcept;

    // Lifetime and assignment. Null or empty text gives the empty String.
    static String StringFromCStr(const char* text);
    static String StringFromChars(const char* text, int32_t count); // count < 0: up to the zero
    static String StringFromRange(const char* begin, const char* end); // null end: up to the zero
    static String StringFromView(StringView view);
    static String StringFromWide(const char16_t* text);
    static String StringFromWideRange(const char16_t* begin, const char16_t* end);

    void Assign(const String& other);
    void AssignCStr(const char* text);
    void AssignView(StringView view);
    void AssignWide(const char16_t* text);
    void AssignChar(char16_t character); // 0 clears
    // Replaces the text by a byte range converted from a code page (0 is the
    // default, 1 copies unchanged). Null begin or an empty range: empty.
    void AssignRange(const char* begin, const char* end, int32_t codePage);
    // UTF-16 units converted to UTF-8, each unit on its own.
    void AssignWideRange(const char16_t* begin, const char16_t* end);
    // Fills units with the text as UTF-16 and a terminating zero unit and
    // returns their data (a static empty text for the empty String).
    const char16_t* ToWide(Array<char16_t>& units) const;

    void Release();
    void Clear() { Release(); }
    void Reset() { Release(); }
    void ShrinkToFit();
    void MakeUnique();
    static StringBuffer* AllocBuffer(int32_t capacity);
    static void ReleaseBuffer(StringBuffer* buffer);

    // Reading.
    int32_t Length() const { return buffer ? buffer->length : 0; }
    int32_t Capacity() const { return buffer ? buffer->capacity : 0; }
    bool IsEmpty() const { return Length() == 0; }
    bool IsUnique() const;
    const char* CStr() const { return buffer ? buffer->Chars() : ""; }
    char At(int32_t index) const { return buffer->Chars()[index]; }
    int32_t ToInt() const;
    uint32_t PeekHash() const;
    uint32_t GetHash() const;
    int32_t CharCount() const;
    bool HasMultiByteChars() const { return CharCount() != Length(); }
    int32_t ByteOffsetOfChar(int32_t index) const;
    int32_t CharIndexOfByte(int32_t offset) const;
    int32_t GetCharSizeAt(int32_t offset) const;
    int32_t GetCodePointAt(int32_t offset) const;
    Utf8Iterator Utf8Begin() const { return Utf8Iterator::Begin(CStr(), CStr() + Length()); }

    // Comparison: byte-wise on unsigned bytes; a proper prefix sorts first.
    static int Compare(const String& a, const String& b);
    static int CompareNoCase(const String& a, const String& b); // folds A to Z only
    bool Less(const String& other) const { return Compare(*this, other) < 0; }
    bool LessEqual(const String& other) const { return Compare(*this, other) <= 0; }
    bool Greater(const String& other) const { return Compare(*this, other) > 0; }
    bool GreaterEqual(const String& other) const { return Compare(*this, other) >= 0; }
    bool LessCStr(const char* text) const;
    bool Equals(const String& other) const;
    bool NotEquals(const String& other) const { return !Equals(other); }
    bool EqualsView(StringView view) const;
    bool NotEqualsView(StringView view) const { return !EqualsView(view); }
    bool EqualsCStr(const char* text) const; // a null text never equals
    bool NotEqualsCStr(const char* text) const { return !EqualsCStr(text); }

    bool operator==(const String& other) const { return Equals(other); }
    bool operator==(const char* text) const { return EqualsCStr(text); }
    bool operator<(const String& other) const { return Less(other); }

    // Searching: byte indices, -1 when absent. A null end means up to the zero.
    int32_t Find(const char* begin, const char* end, int32_t start) const;
    int32_t FindString(const String& other, int32_t start = 0) const;
    int32_t FindCStr(const char* text, int32_t start = 0) const;
    int32_t FindChar(char16_t character, int32_t start = 0) const;
    int32_t FindAnyOf(const String& set, int32_t start = 0) const;
    int32_t FindAnyOfRange(const char* begin, const char* end, int32_t start = 0) const;
    // The last occurrence whose index + the length of other is below limit.
    int32_t FindLast(const String& other, int32_t limit = INT32_MAX) const;
    int32_t FindLastChar(char16_t character) const; // only characters below 128 match
    // False when either side is empty.
    bool StartsWith(const String& prefix) const;
    bool StartsWithCStr(const char* prefix) const;
    bool StartsWithChar(char16_t character) const;
    bool EndsWith(const String& suffix) const;
    bool EndsWithCStr(const char* suffix) const;
    bool EndsWithChar(char16_t character) const;
    bool MatchesWildcard(const char* pattern) const;

    // Changing: each makes the buffer unique first and clears the caches.
    void WriteAt(int32_t position, const char* bytes, int32_t count);
    // The appends take the bytes in place, inline, when the buffer is this
    // String's alone and has room; every other case (empty, shared, full)
    // goes through the out-of-line forms, which share, copy or grow.
    void Append(const String& other)
    {
        int32_t count = other.Length();
        if (count > 0 && HasRoomToAppend(uint32_t(count)))
            AppendInPlace(other.buffer->Chars(), count);
        else
            AppendString(other);
    }
    void AppendCStr(const char* text)
    {
        if (text == nullptr)
            return;
        size_t count = std::strlen(text);
        if (count > 0 && count <= size_t(kMaxCapacity) && HasRoomToAppend(uint32_t(count)))
            AppendInPlace(text, int32_t(count));
        else
            AppendCStrCounted(text, count);
    }
    // Appends the UTF-8 form of a code point; a negative one or one above
    // U+10FFFF is not a character and appends nothing.
    void AppendChar(int32_t codePoint)
    {
        if (codePoint >= 0 && codePoint < 0x80 && HasRoomToAppend(1)) {
            char byte = char(codePoint);
            AppendInPlace(&byte, 1);
        } else {
            AppendCodePoint(codePoint);
        }
    }
    static String Concat(const String& a, const String& b);
    static String ConcatStringCStr(const String& a, const char* text);
    static String ConcatCStrString(const char* text, const String& b);
    int32_t Insert(const char* begin, const char* end, int32_t position);
    int32_t InsertString(const String& other, int32_t position);
    // Inserts the UTF-8 form of a code point at a byte position and returns
    // the new length; a code point outside 0..U+10FFFF inserts nothing.
    int32_t InsertChar(int32_t codePoint, int32_t position);
    int32_t Erase(int32_t index, int32_t count);
    String Mid(int32_t index, int32_t count) const;
    int32_t Replace(const char* findBegin, const char* findEnd, const char* replBegin, const char* replEnd);
    int32_t ReplaceString(const String& find, const String& replacement);
    int32_t ReplaceCStr(const char* find, const char* replacement);
    int32_t ReplaceChar(char16_t find, char16_t replacement);
    void ToLower();
    void ToUpper();
    void CapitalizeFirst();
    void Trim();
    void TrimRight();
    // The next part up to a separator byte; *state holds the byte position
    // (-1 = done). A text ending with a separator yields a final empty part.
    String NextToken(int32_t* state, const char* separators) const;
    // Splits at every byte that occurs in separators; empty parts are kept
    // only with keepEmpty. The empty String gives an empty array.
    Array<String> Split(const String& separators, bool keepEmpty) const;
    Array<String> SplitCStr(const char* separators, bool keepEmpty) const;

    // Formatting, escaping and conversion.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    static String Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static String VPrintf(const char* format, va_list args);
    String Escape() const;
    // A double quote, the escaped text and a double quote; false when any
    // write is short.
    bool WriteQuoted(Stream* stream) const;

    // Binary form: the byte length as an unsigned 32-bit little-endian value,
    // then the bytes without a terminator. Write is false when a write is
    // short. Read takes the text up to the first zero byte among the stored
    // ones; on a short read or a length of 2^31 or more it is false and the
    // String is unchanged. Memory grows only with bytes actually read.
    bool Write(Stream* stream) const;
    bool Read(Stream* stream);

    // Paths: '/' separators, normalised by NormalizePath.
    void NormalizePath();
    String GetNormalizedPath() const;
    void AssignPath(const String& other);
    void AppendPath(const String& component);
    void AppendPathCStr(const char* text);
    bool MakeRelativePath(const String& base);
    String GetFileName() const;
    bool IsAbsolutePath() const;
    bool IsRelativePath() const { return !IsAbsolutePath(); }
    int32_t FindExtension() const;
    String GetExtension() const;
    void SetExtension(const char* extension);

private:
    StringBuffer* buffer = nullptr;

    // A non-empty buffer held by this String alone, with room for count more
    // bytes. An empty String is left to the out-of-line appends: AppendCStr
    // and Append replace its buffer.
    bool HasRoomToAppend(uint32_t count) const
    {
        return buffer != nullptr && buffer->length > 0 && count <= uint32_t(buffer->capacity - buffer->length) &&
               __atomic_load_n(&buffer->refCount, __ATOMIC_ACQUIRE) == 1;
    }
    // Appends into the buffer's room and clears the caches. The bytes may lie
    // in this buffer's own text. No other String holds the buffer, so no
    // other thread reads the caches while they are cleared.
    // The header is read before the bytes are written: stores through char
    // pointers could alias it and force it to be read again.
    void AppendInPlace(const char* bytes, int32_t count)
    {
        StringBuffer* b = buffer;
        int32_t length = b->length;
        char* end = b->Chars() + length;
        b->length = length + count;
        __atomic_store_n(&b->hash, 0u, __ATOMIC_RELAXED);
        __atomic_store_n(&b->charCount, 0, __ATOMIC_RELAXED);
        std::memmove(end, bytes, size_t(count));
        end[count] = 0;
    }
    void AppendString(const String& other);
    void AppendCStrCounted(const char* text, size_t count);
    void AppendCodePoint(int32_t codePoint);

    StringBuffer* PrepareChange(int64_t need);
    void AdoptBuffer(StringBuffer* fresh);
    void ClearCaches();
    void MapBytes(int32_t count, char (*map)(char));

public:
    // Length of [begin, end), or up to the zero when end is null; 0 for a
    // null begin. A range longer than a String can hold ends the process.
    static int32_t RangeLength(const char* begin, const char* end);
};

// A String is one pointer to its buffer: arrays move it by a byte copy.
template<>
struct ArrayElementTraits<String> {
    static constexpr bool kPlain = false;
    static void ConstructEmpty(String* slot) { new (slot) String(); }
    static void Relocate(String* from, String* to) { std::memcpy(static_cast<void*>(to), static_cast<void*>(from), sizeof(String)); }
    static void Destroy(String* element) { element->~String(); }
};

// String keys of hash maps and sets: the cached hash and byte equality.
template<>
struct HashKeyTraits<String> {
    static uint32_t Hash(const String& key) { return key.GetHash(); }
    static bool Equal(const String& a, const String& b) { return a.Equals(b); }
};
