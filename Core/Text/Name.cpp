// Name and NameTable: interning, suffix splitting, composing and the cache.
#include "Core/Text/Name.h"

#include "Core/Base/FatalError.h"

static NameTable* globalTable = nullptr;

static NameTable* GlobalTable()
{
    if (globalTable == nullptr)
        FatalError("Name used before the name table was created");
    return globalTable;
}

// ---------------------------------------------------------------------------
// Name

Name Name::FromCStr(const char* text)
{
    Name name;
    name.Set(text);
    return name;
}

void Name::Set(const char* text) { *this = GlobalTable()->FindOrAdd(StringView::StringViewChars(text, -1)); }

void Name::SetString(const String& text) { *this = GlobalTable()->FindOrAdd(StringView(text)); }

String Name::ToString() const { return GlobalTable()->GetText(*this); }

void Name::GetBaseAndNumber(String* base, int32_t* number) const { GlobalTable()->GetBaseAndNumber(*this, base, number); }

uint32_t Name::GetHash() const { return GlobalTable()->GetHash(*this); }

int32_t DigitCount(int64_t value)
{
    if (value < 0)
        return 0;
    int32_t count = 1;
    for (; value >= 10; value /= 10)
        count++;
    return count;
}

// ---------------------------------------------------------------------------
// Splitting and composing

static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Splits text into base and suffix. Returns the base length and sets *suffix
// to the suffix, -1 when the text does not end in a digit. Of the trailing
// digits (at most kMaxSuffixDigits of them) leading zeros stay in the base
// as long as one digit remains, so that the text composes back unchanged.
static int32_t SplitSuffix(const char* chars, int32_t length, int32_t* suffix)
{
    int32_t limit = length - (length < NameTable::kMaxSuffixDigits ? length : NameTable::kMaxSuffixDigits);
    int32_t start = length;
    while (start > limit && IsDigit(chars[start - 1]))
        start--;
    if (start == length) {
        *suffix = -1;
        return length;
    }
    while (start < length - 1 && chars[start] == '0')
        start++;
    int32_t value = 0;
    for (int32_t i = start; i < length; i++)
        value = value * 10 + (chars[i] - '0');
    *suffix = value;
    return start;
}

// The text split into its base, with the base's hash filled in, and suffix.
struct SplitText {
    StringView base;
    int32_t suffix;
};

static SplitText Split(StringView text)
{
    SplitText split;
    int32_t baseLength = SplitSuffix(text.chars, text.length, &split.suffix);
    split.base = baseLength == text.length ? text : StringView(text.chars, baseLength, 0);
    split.base.GetHash();
    return split;
}

// Replaces bytes by the base text followed by the suffix in decimal.
static void ComposeInto(const String& base, int32_t number, Array<char>& bytes)
{
    bytes.Resize(0);
    bytes.Append(base.CStr(), base.Length());
    if (number < 0)
        return;
    int32_t digits = DigitCount(number);
    int32_t at = bytes.count + digits;
    bytes.Resize(at);
    for (int32_t value = number; digits > 0; digits--, value /= 10)
        bytes[--at] = char('0' + value % 10);
}

// ---------------------------------------------------------------------------
// NameTable

NameTable::NameTable()
{
    lock.Init();
    mutex.Init(true);
}

NameTable::~NameTable() { mutex.Destroy(); }

bool NameTable::CreateGlobal()
{
    if (globalTable == nullptr)
        globalTable = new NameTable;
    return true;
}

void NameTable::DestroyGlobal()
{
    delete globalTable;
    globalTable = nullptr;
}

NameTable* NameTable::Global() { return globalTable; }

Name NameTable::FindOrAdd(StringView text)
{
    if (text.chars == nullptr || text.length <= 0)
        return Name();
    // Splitting and hashing need no lock; only the set does.
    SplitText split = Split(text);
    MutexLock guard(&mutex);
    return InternSplit(split.base, split.suffix);
}

Name NameTable::Intern(StringView text)
{
    if (text.chars == nullptr || text.length <= 0)
        return Name();
    SplitText split = Split(text);
    return InternSplit(split.base, split.suffix);
}

Name NameTable::InternSplit(StringView base, int32_t suffix)
{
    WriteMutexLock guard(&lock);
    if (texts.Count() == 0)
        texts.Insert(String());
    int32_t index = texts.FindView(base);
    if (index < 0)
        index = texts.Insert(String::StringFromView(base));
    uint64_t value = uint32_t(index);
    if (suffix >= 0)
        value |= uint64_t(uint32_t(suffix) + 1) << 32;
    return Name(value);
}

// The base text of a name, or null for an index the table does not hold
// (the null name in an empty table, a name from before Clear).
const String* NameTable::BaseOf(Name name) const
{
    uint32_t index = name.Index();
    return index < uint32_t(texts.Count()) ? &texts.KeyAt(int32_t(index)) : nullptr;
}

String NameTable::GetText(Name name)
{
    if (name.IsNull())
        return String();
    MutexLock guard(&mutex);
    if (const String* cached = composed.FindValue(name))
        return *cached;
    String text = ComposeText(name);
    composed.ValueAt(composed.FindOrAdd(name)) = text;
    if (composed.Count() > kMaxCachedTexts)
        composed.Clear();
    return text;
}

String NameTable::ComposeText(Name name)
{
    ReadMutexLock guard(&lock);
    const String* base = BaseOf(name);
    if (base == nullptr)
        return String();
    if (name.Number() < 0)
        return *base;
    StackArray<char, 4096> bytes;
    ComposeInto(*base, name.Number(), bytes);
    return String::StringFromChars(bytes.data, bytes.count);
}

void NameTable::AppendText(Name name, Array<char>& bytes, bool addZero)
{
    {
        ReadMutexLock guard(&lock);
        const String* base = BaseOf(name);
        ComposeInto(base ? *base : String(), base ? name.Number() : -1, bytes);
    }
    if (addZero)
        bytes.Add('\0');
}

void NameTable::InternString(String& string)
{
    Name name = FindOrAdd(StringView(string));
    if (!name.IsNull())
        string = GetText(name);
}

void NameTable::GetBaseAndNumber(Name name, String* base, int32_t* number)
{
    ReadMutexLock guard(&lock);
    const String* found = BaseOf(name);
    *base = found ? *found : String();
    *number = name.Number();
}

uint32_t NameTable::GetHash(Name name)
{
    if (name.IsNull())
        return 0;
    uint32_t baseHash;
    {
        ReadMutexLock guard(&lock);
        const String* base = BaseOf(name);
        baseHash = base ? base->GetHash() : String().GetHash();
    }
    return HashCombine(baseHash, HashInt32(uint32_t(name.value >> 32)));
}

void NameTable::Clear()
{
    {
        WriteMutexLock guard(&lock);
        texts.Clear();
    }
    MutexLock guard(&mutex);
    composed.Clear();
}

int32_t NameTable::GetCount()
{
    ReadMutexLock guard(&lock);
    return texts.Count();
}

int32_t NameTable::GetCachedTextCount()
{
    MutexLock guard(&mutex);
    return composed.Count();
}
