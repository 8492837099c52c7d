// String in a Stream: the binary length-prefixed form and quoted text.
#include "Core/IO/Stream.h"
#include "Core/Text/String.h"

// Longer texts are read in pieces of this size, so a corrupt length costs
// no more memory than the stream really holds.
static constexpr int32_t kReadChunk = 65536;
static constexpr int32_t kStackText = 4095;

// Stream::Write may succeed with a smaller count, so success here needs the full count; a partial
// write is reported as failure and not retried.
static bool WriteAll(Stream* stream, const void* bytes, int32_t size)
{
    if (size == 0)
        return true;
    int32_t written = 0;
    return stream->Write(bytes, size, written) && written == size;
}

bool String::WriteQuoted(Stream* stream) const
{
    String escaped = Escape();
    return WriteAll(stream, "\"", 1) && WriteAll(stream, escaped.CStr(), escaped.Length()) && WriteAll(stream, "\"", 1);
}

bool String::Write(Stream* stream) const
{
    uint32_t length = uint32_t(Length());
    return stream->WriteU32(length) && WriteAll(stream, CStr(), Length());
}

// Cuts the text at the first zero byte, or keeps all size bytes when there is none: five bytes
// holding "ab", a zero and "cd" give "ab", though all five were taken from the stream.
static String TextUpToZero(const char* bytes, int32_t size)
{
    const void* zero = std::memchr(bytes, 0, size_t(size));
    int32_t length = zero ? int32_t(static_cast<const char*>(zero) - bytes) : size;
    return String::StringFromChars(bytes, length);
}

bool String::Read(Stream* stream)
{
    uint32_t stored = 0;
    // A length above INT32_MAX would not fit the signed sizes used below. This and later failures
    // leave the string's old text in place.
    if (!stream->ReadU32(stored) || stored > uint32_t(INT32_MAX))
        return false;
    int32_t length = int32_t(stored);
    if (length == 0) {
        Release();
        return true;
    }
    if (length <= kStackText) {
        char text[kStackText];
        if (!stream->ReadExact(text, length))
            return false;
        *this = TextUpToZero(text, length);
        return true;
    }
    Array<char> text;
    while (text.Count() < length) {
        // A length of 100000 is read as 65536 and then 34464 bytes, the array growing just before
        // each piece.
        int32_t piece = length - text.Count() < kReadChunk ? length - text.Count() : kReadChunk;
        int32_t at = text.Count();
        text.Resize(at + piece);
        if (!stream->ReadExact(text.Data() + at, piece))
            return false;
    }
    *this = TextUpToZero(text.Data(), length);
    return true;
}
