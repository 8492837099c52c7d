/*
 * Builds text in one growable byte array that is changed in place. The terminating zero is stored
 * only on demand: CStr and View add it as a counted element, and the terminated flag records that
 * it is there. Each append or prepend first takes it off again, so new bytes land directly after
 * the text. The appending methods return the builder, so calls can be chained.
 */
#include "Core/Text/StringBuilder.h"

#include "Core/Text/Utf8.h"

#include <cstdio>
#include <cstring>

StringBuilder::StringBuilder(const char* initial) : terminated(false)
{
    text.Reserve(kInitialCapacity);
    if (initial)
        Append(initial);
}

void StringBuilder::Unterminate()
{
    // Lowering the count is enough, as the next write covers the zero. The flag makes repeated
    // calls harmless.
    if (terminated) {
        text.count--;
        terminated = false;
    }
}

void StringBuilder::Terminate()
{
    if (!terminated) {
        text.Add(0);
        terminated = true;
    }
}

StringBuilder& StringBuilder::Append(const char* chars)
{
    return AppendView(chars, chars ? int32_t(std::strlen(chars)) : 0);
}

StringBuilder& StringBuilder::AppendCString(const char* chars)
{
    StringView view = StringView::StringViewChars(chars ? chars : "", -1);
    return AppendView(view.chars, view.length);
}

StringBuilder& StringBuilder::AppendView(const char* chars, int32_t length)
{
    Unterminate();
    if (length > 0)
        text.Append(chars, length);
    return *this;
}

StringBuilder& StringBuilder::AppendChar(char c)
{
    Unterminate();
    text.Add(c);
    return *this;
}

StringBuilder& StringBuilder::AppendCodePoint(int32_t codePoint)
{
    char bytes[8];
    int32_t length = Utf8Encode(codePoint, bytes, bytes + sizeof bytes);
    return AppendView(bytes, length);
}

StringBuilder& StringBuilder::AppendWide(const char16_t* units)
{
    Unterminate();
    if (units)
        for (; *units; units++)
            AppendCodePoint(*units);
    return *this;
}

StringBuilder& StringBuilder::AppendFormatV(const char* format, va_list args)
{
    Unterminate();
    // Formats straight into spare room; when the text is longer, grows once
    // and formats again.
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    int32_t start = text.Count();
    // Capacity can be negative, in which case its magnitude is the size.
    int32_t spare = text.Capacity() < 0 ? -text.Capacity() - start : text.Capacity() - start;
    int needed = std::vsnprintf(spare > 0 ? text.Data() + start : nullptr, size_t(spare > 0 ? spare : 0), format, args);
    if (needed > 0) {
        int32_t length = needed < kFormatLimit ? needed : kFormatLimit - 1;
        // Equality also means too long, because vsnprintf needs a byte for its zero: with 10 spare
        // bytes, 9 characters fit but 10 lose the last one.
        if (needed >= spare) {
            text.Reserve(start + length + 1);
            std::vsnprintf(text.Data() + start, size_t(length) + 1, format, again);
        }
        // The zero written by vsnprintf stays outside the count, so terminated remains false.
        // Output is cut to kFormatLimit - 1 bytes.
        text.count = start + length;
    }
    va_end(again);
    return *this;
}

StringBuilder& StringBuilder::AppendFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    AppendFormatV(format, args);
    va_end(args);
    return *this;
}

StringBuilder& StringBuilder::Format(const char* format, ...)
{
    Clear();
    va_list args;
    va_start(args, format);
    AppendFormatV(format, args);
    va_end(args);
    return *this;
}

StringBuilder& StringBuilder::Prepend(const char* chars, int32_t length)
{
    Unterminate();
    if (length <= 0)
        return *this;
    int32_t oldCount = text.Count();
    // The new bytes may come from this builder: keep a copy before moving.
    Array<char> front;
    front.Append(chars, length);
    text.Resize(oldCount + length);
    // The ranges can overlap, hence memmove: putting "ab" before "cde" moves 3 bytes up by 2.
    std::memmove(text.Data() + length, text.Data(), size_t(oldCount));
    std::memcpy(text.Data(), front.Data(), size_t(length));
    return *this;
}

void StringBuilder::Clear()
{
    text.count = 0;
    // Were the flag left set, the next Unterminate would take the count to -1.
    terminated = false;
}

const char* StringBuilder::CStr()
{
    if (Length() == 0)
        return "";
    Terminate();
    return text.Data();
}

StringView StringBuilder::View()
{
    if (Length() == 0)
        return StringView();
    Terminate();
    // The count includes the zero, so the view is one shorter; hash 0 means not yet computed.
    return StringView(text.Data(), text.Count() - 1, 0);
}

String StringBuilder::ToString()
{
    return String::StringFromChars(text.Data(), Length());
}

void StringBuilder::ToLowerAscii()
{
    int32_t length = Length();
    for (int32_t i = 0; i < length; i++)
        if (text[i] >= 'A' && text[i] <= 'Z')
            text[i] = char(text[i] + ('a' - 'A'));
}
