// String formatting, escaping and conversion from code pages and UTF-16.
#include "Core/Text/String.h"

#include "Core/Memory/Memory.h"

#include <cstdio>
#include <cstring>

String String::VPrintf(const char* format, va_list args)
{
    // Most results are short: format once on the stack and only format again
    // straight into the buffer when the text is longer.
    char small[256];
    va_list again;
    va_copy(again, args);
    int needed = std::vsnprintf(small, sizeof small, format, args);
    String result;
    if (needed > 0) {
        int32_t length = needed < kFormatBufferSize ? needed : kFormatBufferSize - 1;
        StringBuffer* fresh = AllocBuffer(length);
        if (needed < int(sizeof small))
            std::memcpy(fresh->Chars(), small, size_t(length) + 1);
        else
            std::vsnprintf(fresh->Chars(), size_t(length) + 1, format, again);
        // The text ends at its first zero byte, as a C text would.
        fresh->length = int32_t(strnlen(fresh->Chars(), size_t(length)));
        fresh->Chars()[fresh->length] = 0;
        if (fresh->length > 0)
            result.buffer = fresh;
        else
            ReleaseBuffer(fresh);
    }
    va_end(again);
    return result;
}

String String::Printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    String result = VPrintf(format, args);
    va_end(args);
    return result;
}

void String::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Formatted aside first: the arguments may point into this String.
    String result = VPrintf(format, args);
    va_end(args);
    *this = static_cast<String&&>(result);
}

// Bytes an escaped byte takes: 1 plain, 2 for a backslash form, 4 for \xhh.
static int EscapedSize(uint8_t c)
{
    if (c == '"' || c == '\'' || c == '\\')
        return 2;
    if (c >= 32 && c <= 127)
        return 1;
    if (c == 7 || c == 8 || c == 9 || c == 10 || c == 11 || c == 13)
        return 2;
    return 4;
}

static char* WriteEscaped(char* out, uint8_t c)
{
    static const char kHex[] = "0123456789abcdef";
    static const char kControl[] = "abtnv?r"; // 7 to 13; 12 has no letter
    switch (EscapedSize(c)) {
    case 1:
        *out++ = char(c);
        break;
    case 2:
        *out++ = '\\';
        *out++ = c >= 32 ? char(c) : kControl[c - 7];
        break;
    default:
        *out++ = '\\';
        *out++ = 'x';
        *out++ = kHex[c >> 4];
        *out++ = kHex[c & 15];
        break;
    }
    return out;
}

String String::Escape() const
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(CStr());
    int64_t size = 0;
    for (int32_t i = 0; i < Length(); i++)
        size += EscapedSize(bytes[i]);
    if (size == Length())
        return *this;
    if (size > kMaxCapacity)
        FatalOutOfMemory();

    String result;
    result.buffer = AllocBuffer(int32_t(size));
    char* out = result.buffer->Chars();
    for (int32_t i = 0; i < Length(); i++)
        out = WriteEscaped(out, bytes[i]);
    *out = 0;
    result.buffer->length = int32_t(size);
    return result;
}

void String::AssignRange(const char* begin, const char* end, int32_t codePage)
{
    int32_t count = RangeLength(begin, end);
    if (count == 0) {
        Release();
        return;
    }
    // Converted into a new buffer: the range may lie in the current one.
    int32_t size = ConvertToUtf8(begin, count, nullptr, 0, codePage);
    StringBuffer* fresh = AllocBuffer(size);
    fresh->length = ConvertToUtf8(begin, count, fresh->Chars(), size, codePage);
    fresh->Chars()[fresh->length] = 0;
    AdoptBuffer(fresh);
}

void String::AssignWideRange(const char16_t* begin, const char16_t* end)
{
    int64_t count = 0;
    if (begin != nullptr) {
        if (end != nullptr)
            count = end > begin ? end - begin : 0;
        else
            while (begin[count] != 0)
                count++;
    }
    if (count > kMaxCapacity)
        FatalOutOfMemory();
    int32_t size = ConvertWideToBytes(begin, int32_t(count), nullptr, 0, CodePageUtf8);
    if (size == 0) {
        Release();
        return;
    }
    StringBuffer* fresh = AllocBuffer(size);
    fresh->length = ConvertWideToBytes(begin, int32_t(count), fresh->Chars(), size, CodePageUtf8);
    fresh->Chars()[fresh->length] = 0;
    AdoptBuffer(fresh);
}

const char16_t* String::ToWide(Array<char16_t>& units) const
{
    int32_t count = ConvertToWide(CStr(), Length(), nullptr, 0, CodePageUtf8);
    units.Resize(count + 1);
    ConvertToWide(CStr(), Length(), units.Data(), count, CodePageUtf8);
    units[count] = 0;
    return count == 0 ? u"" : units.Data();
}
