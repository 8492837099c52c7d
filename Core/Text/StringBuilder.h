// StringBuilder: the growable text buffer that code assembling text appends
// to (the script compiler, the GUI, the debugger client, token text).
//
// The bytes live in an Array of char with room for 1,025 bytes from the
// start; growth follows the array's rule. CStr and View put a terminating
// zero behind the text without counting it, and the next append removes it
// again. An empty builder hands out the static empty text. Owned by one user.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

#include <cstdarg>
#include <cstdint>

class StringBuilder {
public:
    static constexpr int32_t kInitialCapacity = 1025;
    // AppendFormat formats at most this many bytes less one.
    static constexpr int32_t kFormatLimit = 64000;

    explicit StringBuilder(const char* text = nullptr);

    StringBuilder& Append(const char* text);
    StringBuilder& AppendCString(const char* text);
    StringBuilder& AppendView(const char* chars, int32_t length);
    StringBuilder& AppendChar(char c);
    // Encoded as UTF-8; a code point that encodes to nothing adds nothing.
    StringBuilder& AppendCodePoint(int32_t codePoint);
    // Each 16-bit unit of a zero-terminated text becomes its own code point;
    // surrogate pairs are not combined.
    StringBuilder& AppendWide(const char16_t* text);
    StringBuilder& AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    StringBuilder& AppendFormatV(const char* format, va_list args);
    // The existing bytes move right and the new ones go in front.
    StringBuilder& Prepend(const char* chars, int32_t length);
    // Clear, then AppendFormat.
    StringBuilder& Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

    void Clear();
    // The text with a terminating zero.
    const char* CStr();
    // The text and its length without the terminator.
    StringView View();
    String ToString();
    // "A" to "Z" become "a" to "z"; every other byte stays.
    void ToLowerAscii();

    int32_t Length() const { return text.Count() - (terminated ? 1 : 0); }
    bool IsEmpty() const { return Length() == 0; }

    Array<char> text;
    bool terminated;

private:
    // Removes the terminator before bytes are added.
    void Unterminate();
    void Terminate();
};
