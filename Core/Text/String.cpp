/*
 * Implements a reference-counted UTF-8 string whose copies share one heap buffer until a holder
 * changes its text, and a non-owning view beside it. A null buffer pointer stands for the empty
 * text. Edits in place first call PrepareChange, which gives this holder a buffer of its own with
 * enough room and no stale caches; other changes swap in a whole buffer through AdoptBuffer. Where
 * the source bytes may lie in the replaced buffer, that buffer is released after the write.
 * Lengths and offsets count bytes, and the functions that deal in characters walk the text with
 * the UTF-8 helpers.
 */
#include "Core/Text/String.h"

#include "Core/Memory/Memory.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

// The 20-byte header and 4 bytes behind the text for its terminating zero.
static constexpr int32_t kBufferOverhead = 24;
// A null buffer and a buffer of length 0 compare equal, so this constant has to match what
// HashBytes gives for no bytes.
static constexpr uint32_t kEmptyHash = HashBytesConst("", 0);

// The caches and the reference count are read by every thread that holds
// the buffer; the caches carry values that every thread computes alike.
static std::atomic_ref<int32_t> RefCountOf(StringBuffer* buffer) { return std::atomic_ref<int32_t>(buffer->refCount); }
static std::atomic_ref<uint32_t> HashOf(StringBuffer* buffer) { return std::atomic_ref<uint32_t>(buffer->hash); }
static std::atomic_ref<int32_t> CharCountOf(StringBuffer* buffer) { return std::atomic_ref<int32_t>(buffer->charCount); }

// Backspace (8) counts as whitespace and form feed (12) does not, so isspace is no drop-in
// replacement.
static bool IsWhitespace(char c) { return c == 8 || c == 9 || c == 10 || c == 11 || c == 13 || c == 32; }

// A code point as UTF-8; returns the byte count (1 to 4), or 0 for a value
// outside 0..U+10FFFF, which no character has.
static int32_t EncodeChar(int32_t codePoint, char* out)
{
    if (codePoint < 0 || codePoint > 0x10FFFF)
        return 0;
    return Utf8Encode(codePoint, out, out + 4);
}

// A null begin or an end at or before begin gives 0; a null end means the text runs to its
// terminating zero. The size is checked before the cast, so the int32_t result cannot wrap.
int32_t String::RangeLength(const char* begin, const char* end)
{
    if (begin == nullptr)
        return 0;
    size_t length = end ? (end > begin ? size_t(end - begin) : 0) : std::strlen(begin);
    if (length > size_t(kMaxCapacity))
        FatalOutOfMemory();
    return int32_t(length);
}

// ---------------------------------------------------------------------------
// Buffers

StringBuffer* String::AllocBuffer(int32_t capacity)
{
    // The lines after these checks rely on FatalOutOfMemory not returning.
    if (capacity < 0 || capacity > kMaxCapacity)
        FatalOutOfMemory();
    StringBuffer* fresh = static_cast<StringBuffer*>(Memory::Alloc(size_t(capacity) + kBufferOverhead));
    if (fresh == nullptr)
        FatalOutOfMemory();
    fresh->capacity = capacity;
    fresh->length = 0;
    fresh->hash = 0;
    // This first reference belongs to the caller, who hands it to a String or releases it.
    fresh->refCount = 1;
    fresh->charCount = 0;
    fresh->Chars()[0] = 0;
    return fresh;
}

void String::ReleaseBuffer(StringBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    // A count of 1 is this holder's own reference: no other thread can take
    // one, so the buffer is freed without the locked decrement.
    if (RefCountOf(buffer).load(std::memory_order_acquire) != 1 &&
        RefCountOf(buffer).fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // Header and text are cleared over the full capacity. The size is computed before memset runs,
    // because capacity itself lies in the cleared header.
    std::memset(static_cast<void*>(buffer), 0, size_t(buffer->capacity) + kBufferOverhead);
    OperatorDelete(buffer);
}

// A new buffer holding the bytes, with room for capacity bytes.
static StringBuffer* CopyToBuffer(const char* bytes, int32_t length, int32_t capacity)
{
    // The capacity must be at least length. The new buffer starts with empty caches, so the hash
    // and character count are worked out again on demand.
    StringBuffer* fresh = String::AllocBuffer(capacity);
    if (length > 0)
        std::memcpy(fresh->Chars(), bytes, size_t(length));
    fresh->Chars()[length] = 0;
    fresh->length = length;
    return fresh;
}

// Takes over the caller's reference to fresh, without adding one, and gives up this string's
// reference to its former buffer.
void String::AdoptBuffer(StringBuffer* fresh)
{
    ReleaseBuffer(buffer);
    buffer = fresh;
}

// Must follow every change of the bytes, or GetHash and CharCount would go on answering for the
// former text. The buffer must be non-null and held by this string alone.
void String::ClearCaches()
{
    HashOf(buffer).store(0, std::memory_order_relaxed);
    CharCountOf(buffer).store(0, std::memory_order_relaxed);
}

bool String::IsUnique() const
{
    // The acquire load pairs with the release in ReleaseBuffer's decrement: once the count reads
    // 1, the former holders have finished with the bytes and they may be overwritten.
    return buffer == nullptr || RefCountOf(buffer).load(std::memory_order_acquire) == 1;
}

void String::MakeUnique()
{
    if (IsUnique())
        return;
    // The copy is made before AdoptBuffer drops the shared reference, so the source bytes stay
    // alive while they are read.
    AdoptBuffer(CopyToBuffer(buffer->Chars(), buffer->length, buffer->length));
}

// Makes the buffer unique with room for need bytes, keeping the text, and
// clears the caches. Growth goes to the larger of the need and capacity x 3/2.
// When the buffer is replaced, the old one is returned instead of released:
// the bytes about to be written may live in it, and the caller releases it
// after writing.
StringBuffer* String::PrepareChange(int64_t need)
{
    if (need > kMaxCapacity)
        FatalOutOfMemory();
    if (buffer == nullptr) {
        buffer = AllocBuffer(int32_t(need));
        return nullptr;
    }
    bool shared = !IsUnique();
    // A shared buffer has to be copied anyway, so its spare room is ignored and growth starts from
    // the text length. Shared text of 10 bytes in a capacity of 64 that needs 11 gets a buffer of
    // 15.
    int64_t capacity = shared ? buffer->length : buffer->capacity;
    if (!shared && need <= capacity) {
        ClearCaches();
        return nullptr;
    }
    if (need > capacity) {
        // A unique buffer of capacity 20 grows to 30 for a need of 21, but to 50 for a need of 50.
        // The 64-bit arithmetic keeps the product from overflowing before the cap is applied.
        int64_t grown = capacity * 3 / 2;
        capacity = need > grown ? need : grown;
        if (capacity > kMaxCapacity)
            capacity = kMaxCapacity;
    }
    StringBuffer* old = buffer;
    // CopyToBuffer leaves the caches at 0, so this path needs no ClearCaches.
    buffer = CopyToBuffer(old->Chars(), old->length, int32_t(capacity));
    return old;
}

void String::ShrinkToFit()
{
    if (buffer == nullptr || buffer->capacity == buffer->length)
        return;
    // A shared buffer is copied too: this string gets the tight copy while the other holders keep
    // the roomy one.
    AdoptBuffer(CopyToBuffer(buffer->Chars(), buffer->length, buffer->length));
}

// ---------------------------------------------------------------------------
// Lifetime and assignment

String::String(const String& other) : buffer(other.buffer)
{
    if (buffer)
        RefCountOf(buffer).fetch_add(1, std::memory_order_relaxed);
}

String& String::operator=(String&& other) noexcept
{
    // Without this test a self-move would release the buffer and then lose the pointer to it.
    if (this != &other) {
        ReleaseBuffer(buffer);
        buffer = other.buffer;
        other.buffer = nullptr;
    }
    return *this;
}

void String::Release()
{
    // The member is cleared first, so this string does not point at the buffer while it is being
    // freed.
    StringBuffer* old = buffer;
    buffer = nullptr;
    ReleaseBuffer(old);
}

void String::Assign(const String& other)
{
    if (buffer == other.buffer)
        return;
    // AdoptBuffer adds no reference of its own, so the one this string will hold is taken here.
    if (other.buffer)
        RefCountOf(other.buffer).fetch_add(1, std::memory_order_relaxed);
    AdoptBuffer(other.buffer);
}

String String::StringFromCStr(const char* text)
{
    String result;
    result.AssignCStr(text);
    return result;
}

String String::StringFromChars(const char* text, int32_t count)
{
    // A negative count passes a null end, the same form AssignCStr uses for zero-terminated text.
    // A null text skips the pointer addition.
    return StringFromRange(text, count < 0 || text == nullptr ? nullptr : text + count);
}

String String::StringFromRange(const char* begin, const char* end)
{
    String result;
    result.AssignRange(begin, end, CodePageDefault);
    return result;
}

// A negative view length becomes 0 here, because StringFromChars would read it as "up to the
// terminating zero".
String String::StringFromView(StringView view) { return StringFromChars(view.chars, view.length < 0 ? 0 : view.length); }

void String::AssignCStr(const char* text) { AssignRange(text, nullptr, CodePageDefault); }

// The length is clamped for the same reason as in StringFromView; null chars pass two null
// pointers.
void String::AssignView(StringView view) { AssignRange(view.chars, view.chars ? view.chars + (view.length < 0 ? 0 : view.length) : nullptr, CodePageDefault); }

String String::StringFromWide(const char16_t* text)
{
    String result;
    result.AssignWideRange(text, nullptr);
    return result;
}

String String::StringFromWideRange(const char16_t* begin, const char16_t* end)
{
    String result;
    result.AssignWideRange(begin, end);
    return result;
}

void String::AssignWide(const char16_t* text) { AssignWideRange(text, nullptr); }

void String::AssignChar(char16_t character)
{
    // A zero character empties the string instead of storing a one-byte text that holds a zero.
    if (character == 0) {
        Release();
        return;
    }
    AssignWideRange(&character, &character + 1);
}

// ---------------------------------------------------------------------------
// Reading

int32_t String::ToInt() const
{
    // Leading whitespace is skipped, text after the number is ignored and text without a number
    // gives 0. Where long has 64 bits, the checks below clamp what strtol still accepts, so
    // "3000000000" becomes 2147483647.
    long value = std::strtol(CStr(), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return int32_t(value);
}

// Returns 0 when the hash has not been computed yet or there is no buffer. It does not compute
// one, which keeps building a StringView cheap.
uint32_t String::PeekHash() const { return buffer ? HashOf(buffer).load(std::memory_order_relaxed) : 0; }

uint32_t String::GetHash() const
{
    if (buffer == nullptr)
        return kEmptyHash;
    uint32_t hash = HashOf(buffer).load(std::memory_order_relaxed);
    // 0 doubles as "not computed". A text whose hash really is 0 is hashed again on each call,
    // with the same result.
    if (hash == 0) {
        hash = HashBytes(buffer->Chars(), size_t(buffer->length));
        HashOf(buffer).exchange(hash, std::memory_order_relaxed);
    }
    return hash;
}

int32_t String::CharCount() const
{
    if (buffer == nullptr)
        return 0;
    int32_t count = CharCountOf(buffer).load(std::memory_order_relaxed);
    // The length test separates "not counted yet" from a text that has no characters.
    if (count == 0 && buffer->length != 0) {
        for (Utf8Iterator it = Utf8Begin(); !it.AtEnd(); it.Next())
            count++;
        CharCountOf(buffer).store(count, std::memory_order_relaxed);
    }
    return count;
}

// Walks from the start, so the cost grows with index. An index past the last character gives the
// byte length, and a negative one gives the first character's offset.
int32_t String::ByteOffsetOfChar(int32_t index) const
{
    for (Utf8Iterator it = Utf8Begin(); !it.AtEnd(); it.Next())
        if (it.charIndex >= index)
            return it.byteOffset;
    return Length();
}

// An offset inside a multi-byte character gives the index of the next one: in a two-byte character
// followed by "a", offset 1 yields 1. An offset past the last character's start gives the
// character count.
int32_t String::CharIndexOfByte(int32_t offset) const
{
    int32_t count = 0;
    for (Utf8Iterator it = Utf8Begin(); !it.AtEnd(); it.Next(), count++)
        if (it.byteOffset >= offset)
            return it.charIndex;
    return count;
}

int32_t String::GetCharSizeAt(int32_t offset) const
{
    // The offset is checked against the bounds but not for being the start of a character; the
    // caller has to pass a character boundary.
    if (offset < 0 || offset >= Length())
        return 0;
    const char* position = CStr() + offset;
    // The decoded value is dropped; the distance the decoder moves position is the size wanted.
    Utf8Decode(&position, CStr() + Length());
    return int32_t(position - (CStr() + offset));
}

int32_t String::GetCodePointAt(int32_t offset) const
{
    if (offset < 0 || offset >= Length())
        return -1;
    const char* position = CStr() + offset;
    return Utf8Decode(&position, CStr() + Length());
}

// ---------------------------------------------------------------------------
// Comparison

static int CompareBytes(const char* a, int32_t lengthA, const char* b, int32_t lengthB)
{
    int32_t common = lengthA < lengthB ? lengthA : lengthB;
    int order = common > 0 ? std::memcmp(a, b, size_t(common)) : 0;
    if (order != 0)
        return order < 0 ? -1 : 1;
    // With an equal common part the shorter text comes first, so "ab" sorts before "abc".
    return lengthA < lengthB ? -1 : lengthA > lengthB ? 1 : 0;
}

static uint8_t FoldAscii(uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c + 32) : c; }

int String::Compare(const String& a, const String& b)
{
    if (a.buffer == b.buffer)
        return 0;
    return CompareBytes(a.CStr(), a.Length(), b.CStr(), b.Length());
}

// Folds the letters A to Z and compares all other bytes as they are, so accented letters still
// differ by case. The bytes are unsigned, which sorts non-ASCII text after ASCII.
int String::CompareNoCase(const String& a, const String& b)
{
    const uint8_t* x = reinterpret_cast<const uint8_t*>(a.CStr());
    const uint8_t* y = reinterpret_cast<const uint8_t*>(b.CStr());
    int32_t common = a.Length() < b.Length() ? a.Length() : b.Length();
    for (int32_t i = 0; i < common; i++) {
        uint8_t cx = FoldAscii(x[i]), cy = FoldAscii(y[i]);
        if (cx != cy)
            return cx < cy ? -1 : 1;
    }
    return a.Length() < b.Length() ? -1 : a.Length() > b.Length() ? 1 : 0;
}

bool String::LessCStr(const char* text) const
{
    // A null text is compared as the empty text.
    return CompareBytes(CStr(), Length(), text ? text : "", RangeLength(text, nullptr)) < 0;
}

bool String::Equals(const String& other) const
{
    if (buffer == other.buffer)
        return true;
    return Length() == other.Length() && std::memcmp(CStr(), other.CStr(), size_t(Length())) == 0;
}

bool String::EqualsView(StringView view) const
{
    // An empty view may carry null chars, so memcmp is skipped for it.
    return Length() == view.length && (view.length <= 0 || std::memcmp(CStr(), view.chars, size_t(view.length)) == 0);
}

bool String::EqualsCStr(const char* text) const
{
    if (text == nullptr)
        return false;
    // strcmp stops at the first zero byte; the length test then rejects a string that holds
    // further bytes behind an embedded zero.
    return std::strcmp(CStr(), text) == 0 && RangeLength(text, nullptr) == Length();
}

// ---------------------------------------------------------------------------
// Searching

static int32_t FindBytes(const char* text, int32_t length, const char* what, int32_t whatLength, int32_t start)
{
    // An empty pattern is not found anywhere. The last test also ensures that the final candidate
    // below is not before the start position.
    if (whatLength <= 0 || start < 0 || start >= length || whatLength > length - start)
        return -1;
    // The last position where the pattern still fits. Limiting memchr to it keeps the memcmp that
    // follows inside the text.
    const char* last = text + length - whatLength;
    for (const char* p = text + start; p <= last; p++) {
        p = static_cast<const char*>(std::memchr(p, what[0], size_t(last - p) + 1));
        if (p == nullptr)
            return -1;
        if (std::memcmp(p, what, size_t(whatLength)) == 0)
            return int32_t(p - text);
    }
    return -1;
}

// A null end marks zero-terminated text, and a negative start searches from the beginning.
int32_t String::Find(const char* begin, const char* end, int32_t start) const
{
    if (IsEmpty() || begin == nullptr)
        return -1;
    return FindBytes(CStr(), Length(), begin, RangeLength(begin, end), start < 0 ? 0 : start);
}

int32_t String::FindString(const String& other, int32_t start) const
{
    return FindBytes(CStr(), Length(), other.CStr(), other.Length(), start < 0 ? 0 : start);
}

int32_t String::FindCStr(const char* text, int32_t start) const { return Find(text, nullptr, start); }

int32_t String::FindChar(char16_t character, int32_t start) const
{
    char encoded[4];
    int32_t length = EncodeChar(character, encoded);
    return FindBytes(CStr(), Length(), encoded, length, start < 0 ? 0 : start);
}

int32_t String::FindAnyOf(const String& set, int32_t start) const
{
    return FindAnyOfRange(set.CStr(), set.CStr() + set.Length(), start);
}

// The set is a set of bytes, not of characters: each byte of the text is looked up in it
// separately. An empty or null set finds nothing.
int32_t String::FindAnyOfRange(const char* begin, const char* end, int32_t start) const
{
    int32_t setLength = RangeLength(begin, end);
    if (setLength == 0)
        return -1;
    for (int32_t i = start < 0 ? 0 : start; i < Length(); i++)
        if (std::memchr(begin, CStr()[i], size_t(setLength)) != nullptr)
            return i;
    return -1;
}

// Searches forward and keeps the latest hit whose end lies strictly below limit. Stepping by one
// byte lets overlapping matches count: "aa" in "aaa" with limit 4 is found at 1.
int32_t String::FindLast(const String& other, int32_t limit) const
{
    int32_t found = -1;
    for (int32_t at = FindString(other, 0); at >= 0 && int64_t(at) + other.Length() < limit;
         at = FindString(other, at + 1))
        found = at;
    return found;
}

int32_t String::FindLastChar(char16_t character) const
{
    // The backward scan compares single bytes, and a character from 128 up takes several bytes in
    // UTF-8.
    if (character >= 128)
        return -1;
    for (int32_t i = Length() - 1; i >= 0; i--)
        if (CStr()[i] == char(character))
            return i;
    return -1;
}

// An empty prefix does not match, unlike in StringView::StartsWith, where it does. HasSuffix below
// follows the same rule.
static bool HasPrefix(const String& text, const char* prefix, int32_t length)
{
    return length > 0 && !text.IsEmpty() && length <= text.Length() && std::memcmp(text.CStr(), prefix, size_t(length)) == 0;
}

static bool HasSuffix(const String& text, const char* suffix, int32_t length)
{
    return length > 0 && !text.IsEmpty() && length <= text.Length() &&
           std::memcmp(text.CStr() + text.Length() - length, suffix, size_t(length)) == 0;
}

bool String::StartsWith(const String& prefix) const { return HasPrefix(*this, prefix.CStr(), prefix.Length()); }
bool String::StartsWithCStr(const char* prefix) const { return HasPrefix(*this, prefix, RangeLength(prefix, nullptr)); }
bool String::EndsWith(const String& suffix) const { return HasSuffix(*this, suffix.CStr(), suffix.Length()); }
bool String::EndsWithCStr(const char* suffix) const { return HasSuffix(*this, suffix, RangeLength(suffix, nullptr)); }

bool String::StartsWithChar(char16_t character) const
{
    char encoded[4];
    // EncodeChar runs while the arguments are evaluated, so encoded is filled before HasPrefix
    // reads it.
    return HasPrefix(*this, encoded, EncodeChar(character, encoded));
}

bool String::EndsWithChar(char16_t character) const
{
    char encoded[4];
    return HasSuffix(*this, encoded, EncodeChar(character, encoded));
}

bool String::MatchesWildcard(const char* pattern) const { return pattern != nullptr && WildcardMatch(CStr(), pattern); }

// ---------------------------------------------------------------------------
// Changing

void String::WriteAt(int32_t position, const char* bytes, int32_t count)
{
    // The text ends right after the written bytes and whatever followed is dropped: writing "p" at
    // 3 into "hello" leaves "help". Positions outside the text are clamped to its ends.
    if (bytes == nullptr || count <= 0)
        return;
    if (position < 0)
        position = 0;
    if (position > Length())
        position = Length();
    StringBuffer* old = PrepareChange(int64_t(position) + count);
    // When the buffer was kept, bytes may overlap the target, hence memmove. When it was replaced,
    // bytes may point into old, which is why old is released last.
    std::memmove(buffer->Chars() + position, bytes, size_t(count));
    buffer->length = position + count;
    buffer->Chars()[buffer->length] = 0;
    ReleaseBuffer(old);
}

// The out-of-line halves of Append, AppendCStr and AppendChar: the cases
// the inline forms do not take in place.
void String::AppendString(const String& other)
{
    if (IsEmpty()) {
        // Sharing the other string's buffer avoids a copy when there is nothing to append to.
        Assign(other);
        return;
    }
    WriteAt(Length(), other.CStr(), other.Length());
}

void String::AppendCStrCounted(const char* text, size_t count)
{
    if (count == 0)
        return;
    if (IsEmpty()) {
        AssignRange(text, text + count, CodePageDefault);
        return;
    }
    // RangeLength narrows the size_t count to int32_t and stops fatally on one that is too large.
    WriteAt(Length(), text, RangeLength(text, text + count));
}

void String::AppendCodePoint(int32_t codePoint)
{
    char encoded[4];
    int32_t length = EncodeChar(codePoint, encoded);
    if (length > 0)
        WriteAt(Length(), encoded, length);
}

String String::Concat(const String& a, const String& b)
{
    // With one side empty the result shares the other side's buffer and nothing is copied.
    if (a.IsEmpty())
        return b;
    if (b.IsEmpty())
        return a;
    String result;
    // Reserving the sum up front lets both writes below go into this one allocation.
    result.PrepareChange(int64_t(a.Length()) + b.Length());
    result.WriteAt(0, a.CStr(), a.Length());
    result.WriteAt(a.Length(), b.CStr(), b.Length());
    return result;
}

String String::ConcatStringCStr(const String& a, const char* text) { return Concat(a, StringFromCStr(text)); }

String String::ConcatCStrString(const char* text, const String& b) { return Concat(StringFromCStr(text), b); }

int32_t String::Insert(const char* begin, const char* end, int32_t position)
{
    int32_t count = RangeLength(begin, end);
    if (count == 0)
        return Length();
    if (position < 0)
        position = 0;
    // At or beyond the end, inserting is appending, and WriteAt copes with source bytes from this
    // buffer by itself.
    if (position >= Length()) {
        WriteAt(Length(), begin, count);
        return Length();
    }
    // The inserted bytes may lie in this very buffer: copy them aside first.
    String inserted = StringFromChars(begin, count);
    int32_t length = Length();
    StringBuffer* old = PrepareChange(int64_t(length) + count);
    // The extra byte carries the terminating zero along. Inserting 2 bytes at 1 into a text of 5
    // moves 5 bytes, the 4 of the tail and the zero, from 1 to 3.
    std::memmove(buffer->Chars() + position + count, buffer->Chars() + position, size_t(length - position) + 1);
    std::memcpy(buffer->Chars() + position, inserted.CStr(), size_t(count));
    buffer->length = length + count;
    ReleaseBuffer(old);
    return buffer->length;
}

int32_t String::InsertString(const String& other, int32_t position)
{
    return Insert(other.CStr(), other.CStr() + other.Length(), position);
}

int32_t String::InsertChar(int32_t codePoint, int32_t position)
{
    char encoded[4];
    int32_t length = EncodeChar(codePoint, encoded);
    if (length == 0)
        return Length();
    return Insert(encoded, encoded + length, position);
}

// Clips index and count to the text as Erase and Mid do; false when nothing
// of the text is covered.
static bool ClipRange(int32_t length, int32_t* index, int32_t* count)
{
    // A negative index moves to 0 without shortening count, and a negative count means up to the
    // end. With length 10, index 8 and count 5 become 8 and 2.
    if (*index < 0)
        *index = 0;
    if (*index >= length)
        return false;
    if (*count < 0 || *count > length - *index)
        *count = length - *index;
    return *count > 0;
}

int32_t String::Erase(int32_t index, int32_t count)
{
    if (!ClipRange(Length(), &index, &count))
        return Length();
    int32_t length = Length();
    // The need equals the present length, so a unique buffer stays in place and a shared one is
    // copied. No source bytes come from outside, so the old buffer can go at once.
    ReleaseBuffer(PrepareChange(length));
    // Erasing 4 bytes at 3 from a text of 10 moves 4 bytes: the 3 behind the gap and the
    // terminating zero.
    std::memmove(buffer->Chars() + index, buffer->Chars() + index + count, size_t(length - index - count) + 1);
    buffer->length = length - count;
    return buffer->length;
}

String String::Mid(int32_t index, int32_t count) const
{
    if (!ClipRange(Length(), &index, &count))
        return String();
    return StringFromChars(CStr() + index, count);
}

// Returns the number of replacements. An empty search text or a null replacement changes nothing,
// while a non-null empty replacement deletes the matches.
int32_t String::Replace(const char* findBegin, const char* findEnd, const char* replBegin, const char* replEnd)
{
    int32_t findLength = RangeLength(findBegin, findEnd);
    if (findLength == 0 || replBegin == nullptr || IsEmpty())
        return 0;
    int32_t replLength = RangeLength(replBegin, replEnd);

    int32_t replacements = 0;
    // This first pass counts the matches so that the result can be allocated at its exact size.
    // Both passes resume behind the match, so they must step alike: "aa" occurs once in "aaa".
    for (int32_t at = FindBytes(CStr(), Length(), findBegin, findLength, 0); at >= 0;
         at = FindBytes(CStr(), Length(), findBegin, findLength, at + findLength))
        replacements++;
    if (replacements == 0)
        return 0;

    // Build the result in a new buffer; both texts may live in the old one.
    int64_t newLength = Length() + int64_t(replacements) * (replLength - findLength);
    // For "aXbX" with X replaced by "yz" the new length is 4 + 2 * (2 - 1) = 6.
    if (newLength > kMaxCapacity)
        FatalOutOfMemory();
    StringBuffer* fresh = AllocBuffer(int32_t(newLength));
    char* out = fresh->Chars();
    int32_t copiedTo = 0;
    for (int32_t at = FindBytes(CStr(), Length(), findBegin, findLength, 0); at >= 0;
         at = FindBytes(CStr(), Length(), findBegin, findLength, at + findLength)) {
        // Copies the untouched stretch between the previous match and this one; copiedTo marks how
        // far the old text has been consumed.
        std::memcpy(out, CStr() + copiedTo, size_t(at - copiedTo));
        out += at - copiedTo;
        if (replLength > 0)
            std::memcpy(out, replBegin, size_t(replLength));
        out += replLength;
        copiedTo = at + findLength;
    }
    std::memcpy(out, CStr() + copiedTo, size_t(Length() - copiedTo));
    out += Length() - copiedTo;
    *out = 0;
    fresh->length = int32_t(newLength);
    // Comes last because it may free the buffer that the loop above was reading from.
    AdoptBuffer(fresh);
    return replacements;
}

int32_t String::ReplaceString(const String& find, const String& replacement)
{
    return Replace(find.CStr(), find.CStr() + find.Length(), replacement.CStr(), replacement.CStr() + replacement.Length());
}

int32_t String::ReplaceCStr(const char* find, const char* replacement)
{
    return Replace(find, nullptr, replacement, nullptr);
}

int32_t String::ReplaceChar(char16_t find, char16_t replacement)
{
    char findBytes[4], replBytes[4];
    int32_t findLength = EncodeChar(find, findBytes);
    int32_t replLength = EncodeChar(replacement, replBytes);
    return Replace(findBytes, findBytes + findLength, replBytes, replBytes + replLength);
}

static char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }
static char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

// Rewrites the first count bytes through the mapping; the buffer is made
// unique only when some byte changes.
void String::MapBytes(int32_t count, char (*map)(char))
{
    // With a null buffer the callers pass a count of 0, so the pointer is not followed.
    for (int32_t i = 0; i < count; i++) {
        char mapped = map(buffer->Chars()[i]);
        if (mapped == buffer->Chars()[i])
            continue;
        // PrepareChange may replace the buffer, so the loop below reads through the member again
        // instead of using a saved pointer.
        ReleaseBuffer(PrepareChange(Length()));
        // Continues with the same i: the bytes before it map to themselves, and finishing the
        // range here also ends the outer loop.
        for (; i < count; i++)
            buffer->Chars()[i] = map(buffer->Chars()[i]);
    }
}

void String::ToLower() { MapBytes(Length(), LowerAscii); }
void String::ToUpper() { MapBytes(Length(), UpperAscii); }
void String::CapitalizeFirst() { MapBytes(Length() > 0 ? 1 : 0, UpperAscii); }

void String::TrimRight()
{
    int32_t end = Length();
    while (end > 0 && IsWhitespace(CStr()[end - 1]))
        end--;
    // The test leaves a text without trailing whitespace alone, so a shared buffer is not copied
    // for nothing.
    if (end < Length())
        Erase(end, -1);
}

void String::Trim()
{
    // The right end is trimmed first, so the erase at the front has fewer bytes to move and text
    // made up of whitespace is already empty here.
    TrimRight();
    int32_t begin = 0;
    while (begin < Length() && IsWhitespace(CStr()[begin]))
        begin++;
    if (begin > 0)
        Erase(0, begin);
}

String String::NextToken(int32_t* state, const char* separators) const
{
    // The caller starts with *state at 0 and repeats until it becomes -1, which is set together
    // with the last token. "a,b" gives "a" with state 2, then "b" with state -1; "a," gives "a"
    // and then an empty token.
    if (*state < 0 || *state > Length()) {
        *state = -1;
        return String();
    }
    int32_t begin = *state;
    int32_t at = FindAnyOfRange(separators, nullptr, begin);
    if (at < 0) {
        *state = -1;
        return Mid(begin, -1);
    }
    *state = at + 1;
    return Mid(begin, at - begin);
}

Array<String> String::Split(const String& separators, bool keepEmpty) const
{
    Array<String> parts;
    // An empty text yields no parts, even with keepEmpty.
    if (IsEmpty())
        return parts;
    int32_t begin = 0;
    for (;;) {
        int32_t at = FindAnyOf(separators, begin);
        int32_t end = at < 0 ? Length() : at;
        // "a,,b" gives three parts with keepEmpty and two without it. A trailing separator leaves
        // an empty last part, which follows the same rule.
        if (keepEmpty || end > begin)
            parts.Add(Mid(begin, end - begin));
        if (at < 0)
            return parts;
        // May equal the length after a trailing separator; the next search then finds nothing and
        // the loop ends.
        begin = at + 1;
    }
}

Array<String> String::SplitCStr(const char* separators, bool keepEmpty) const
{
    return Split(StringFromCStr(separators), keepEmpty);
}

// ---------------------------------------------------------------------------
// StringView

StringView::StringView(const String& string) : chars(string.CStr()), length(string.Length()), hash(string.PeekHash()) {}

StringView StringView::StringViewRange(const char* begin, const char* end)
{
    if (begin == nullptr)
        return StringView();
    // The hash of 0 marks it as not computed, so that GetHash works it out on first use.
    return StringView(begin, String::RangeLength(begin, end), 0);
}

StringView StringView::StringViewChars(const char* chars, int32_t length)
{
    // A negative length takes the text up to its terminating zero.
    return StringViewRange(chars, length < 0 || chars == nullptr ? nullptr : chars + length);
}

uint32_t StringView::GetHash()
{
    // The result is kept in this view and not written back to a String's buffer. A view of a
    // String may start with that string's cached hash, so both hash functions must agree on equal
    // bytes.
    if (hash == 0)
        hash = HashBytesUnaligned(chars, size_t(length < 0 ? 0 : length));
    return hash;
}

bool StringView::StartsWith(StringView prefix) const
{
    // An empty prefix matches any view, and testing for it first keeps its possibly null chars
    // away from memcmp.
    return prefix.length <= 0 || (prefix.length <= length && std::memcmp(chars, prefix.chars, size_t(prefix.length)) == 0);
}

bool StringView::EndsWith(StringView suffix) const
{
    return suffix.length <= 0 ||
           (suffix.length <= length && std::memcmp(chars + length - suffix.length, suffix.chars, size_t(suffix.length)) == 0);
}
