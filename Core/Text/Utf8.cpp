/*
 * Decodes and encodes single code points, and builds on that an iterator and the conversions
 * between UTF-8, UTF-16 and single-byte code pages. The conversions share one shape: null or empty
 * input gives 0, a null output only counts, and ResolveCodePage picks between table lookup and the
 * UTF-8 path. A caller can therefore count, allocate and convert with the same arguments. The
 * default code page is the only shared state; when CodePageDefault is passed, it must stay the
 * same between those two calls for the size to hold.
 */
#include "Core/Text/Utf8.h"

#include "Core/Text/CodePages.h"

#include <atomic>
#include <cstring>

int32_t Utf8Decode(const char** position, const char* end)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(*position);
    if (p == nullptr || p >= reinterpret_cast<const uint8_t*>(end))
        return -1;
    uint8_t lead = *p;
    if (lead < 0x80) {
        *position += 1;
        return lead;
    }

    int continuation;
    uint32_t value;
    if ((lead & 0xE0) == 0xC0) {
        continuation = 1;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        continuation = 2;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        continuation = 3;
        value = lead & 0x07;
    } else if ((lead & 0xFC) == 0xF8) {
        continuation = 4;
        value = lead & 0x03;
    } else if ((lead & 0xFE) == 0xFC) {
        continuation = 5;
        value = lead & 0x01;
    } else {
        // A continuation byte (0x80 to 0xBF), 0xFE or 0xFF ends here with the position unmoved, so
        // a caller that loops must step over it itself, as DecodeCurrent and Utf8ToWide do.
        return -1;
    }

    p++;
    for (int i = 0; i < continuation; i++) {
        if (p >= reinterpret_cast<const uint8_t*>(end)) {
            *position = reinterpret_cast<const char*>(p);
            return -1;
        }
        uint8_t byte = *p++;
        if ((byte & 0xC0) != 0x80) {
            *position = reinterpret_cast<const char*>(p);
            return -1;
        }
        // Each continuation byte adds six low bits. E2 82 AC starts with 2, becomes 0x82, then
        // 0x20AC.
        value = (value << 6) | (byte & 0x3F);
    }
    *position = reinterpret_cast<const char*>(p);
    // The longest form holds 1 + 5 * 6 = 31 bits, so the cast cannot give a negative number and -1
    // stays free to mean failure.
    return int32_t(value);
}

int32_t Utf8EncodedLength(int32_t codePoint)
{
    if (codePoint < 0)
        return 0;
    if (codePoint < 0x80)
        return 1;
    if (codePoint < 0x800)
        return 2;
    if (codePoint < 0x10000)
        return 3;
    if (codePoint < 0x200000)
        return 4;
    if (codePoint < 0x4000000)
        return 5;
    return 6;
}

int32_t Utf8Encode(int32_t codePoint, char* output, char* outputEnd)
{
    // Replaced before measuring, because Utf8EncodedLength gives 0 for a negative value while '?'
    // needs one byte.
    if (codePoint < 0)
        codePoint = '?';
    int32_t length = Utf8EncodedLength(codePoint);
    // Nothing is written unless the whole form fits, so the conversion loops that stop on 0 never
    // leave a partial sequence behind.
    if (output == nullptr || outputEnd - output < length)
        return 0;
    if (length == 1) {
        output[0] = char(codePoint);
        return 1;
    }
    // The lead byte carries length ones, a zero, then the top bits.
    uint32_t value = uint32_t(codePoint);
    // Filled from the last byte backwards, six bits at a time; what remains in value belongs to
    // the lead byte.
    for (int32_t i = length - 1; i > 0; i--) {
        output[i] = char(0x80 | (value & 0x3F));
        value >>= 6;
    }
    // For length 3 the shift gives 0x1FE0, whose low byte is 0xE0; with 0x20AC the remaining value
    // is 2, making 0xE2.
    output[0] = char((0xFF00u >> length) | value);
    return length;
}

// Decodes the code point at the iterator's position; bytes that do not decode
// give '?' and at least one byte, so iteration always advances.
static void DecodeCurrent(Utf8Iterator* it)
{
    const char* p = it->position;
    int32_t codePoint = Utf8Decode(&p, it->end);
    it->codePoint = codePoint < 0 ? '?' : codePoint;
    int32_t consumed = int32_t(p - it->position);
    // The length covers every byte the decoder consumed, so C3 41 is one '?' of two bytes. Where
    // the decoder did not move, 1 keeps Next from standing still.
    it->byteLength = consumed < 1 ? 1 : consumed;
}

Utf8Iterator Utf8Iterator::Begin(const char* begin, const char* end)
{
    if (begin == nullptr || begin >= end)
        return End();
    Utf8Iterator it{begin, end, 0, 0, 0, 0};
    DecodeCurrent(&it);
    return it;
}

void Utf8Iterator::Next()
{
    if (position == nullptr)
        return;
    position += byteLength;
    byteOffset += byteLength;
    charIndex++;
    // The whole iterator is replaced, so charIndex becomes -1 and byteOffset 0; a caller that
    // wants the number of code points must count before this last step.
    if (position >= end) {
        *this = End();
        return;
    }
    DecodeCurrent(this);
}

// Process-wide; read by every conversion, so kept in an atomic.
static std::atomic<int32_t> s_defaultCodePage{CodePageUtf8};

void SetDefaultCodePage(int32_t codePage)
{
    // CodePageDefault is never stored, so ResolveCodePage needs only one lookup. Relaxed order is
    // enough because no other data is published with this value.
    s_defaultCodePage.store(codePage == CodePageDefault ? int32_t(CodePageUtf8) : codePage, std::memory_order_relaxed);
}

int32_t GetDefaultCodePage() { return s_defaultCodePage.load(std::memory_order_relaxed); }

// The tables of the code page to convert through, or null for UTF-8. An
// identifier that names no code page is treated as UTF-8.
static const CodePageTables* ResolveCodePage(int32_t codePage)
{
    if (codePage == CodePageDefault)
        codePage = GetDefaultCodePage();
    return GetCodePageTables(codePage);
}

static int32_t DecodeByte(const CodePageTables* tables, char byte)
{
    int32_t codePoint = tables->decode[uint8_t(byte)];
    return codePoint < 0 ? '?' : codePoint;
}

static int32_t EncodeUnit(const CodePageTables* tables, char16_t unit)
{
    // Two-level lookup: the entry for the high byte is the start of a segment within the same
    // array, and the low byte indexes that segment. 0x20AC reads entry 0x20, then segment + 0xAC.
    // A negative entry at either level means no mapping and gives '?'.
    int32_t segment = tables->encode[unit >> 8];
    int32_t byte = segment < 0 ? -1 : tables->encode[segment + (unit & 0xFF)];
    return byte < 0 ? '?' : byte;
}

// Totals are summed in 64 bits because one input unit can grow to several bytes, which may pass
// the int32_t range.
static int32_t SaturateCount(int64_t count) { return count > INT32_MAX ? INT32_MAX : int32_t(count); }

int32_t ConvertToUtf8(const char* bytes, int32_t count, char* output, int32_t outputSize, int32_t codePage)
{
    if (bytes == nullptr || count <= 0)
        return 0;
    bool counting = outputSize <= 0 || output == nullptr;
    const CodePageTables* tables = ResolveCodePage(codePage);
    if (tables == nullptr) {
        if (counting)
            return count;
        // UTF-8 input is copied byte for byte without decoding, so invalid sequences pass through
        // unchanged.
        int32_t copied = count < outputSize ? count : outputSize;
        std::memcpy(output, bytes, size_t(copied));
        return copied;
    }

    int64_t total = 0;
    for (int32_t i = 0; i < count; i++) {
        int32_t codePoint = DecodeByte(tables, bytes[i]);
        if (counting) {
            total += Utf8EncodedLength(codePoint);
            continue;
        }
        int32_t written = Utf8Encode(codePoint, output + total, output + outputSize);
        if (written == 0)
            break;
        total += written;
    }
    return SaturateCount(total);
}

// UTF-8 to UTF-16: one unit per decoded value. After a zero or an invalid
// sequence one more byte is skipped; the skip never passes the end.
static int32_t Utf8ToWide(const char* bytes, int32_t count, char16_t* output, int32_t outputSize, bool counting)
{
    const char* p = bytes;
    const char* end = bytes + count;
    int32_t units = 0;
    while (p < end) {
        if (!counting && units >= outputSize)
            break;
        int32_t codePoint = Utf8Decode(&p, end);
        // This step also guarantees progress, since Utf8Decode leaves the position on a byte that
        // cannot start a sequence.
        if (codePoint < 1)
            p = p < end ? p + 1 : end;
        if (!counting)
            output[units] = codePoint < 0 || codePoint >= 0x10000 ? u'?' : char16_t(codePoint);
        // Each pass yields one unit and uses at least one byte, so the result never exceeds count,
        // and both modes advance alike.
        units++;
    }
    return units;
}

int32_t ConvertToWide(const char* bytes, int32_t count, char16_t* output, int32_t outputSize, int32_t codePage)
{
    if (bytes == nullptr || count <= 0)
        return 0;
    bool counting = outputSize <= 0 || output == nullptr;
    const CodePageTables* tables = ResolveCodePage(codePage);
    if (tables == nullptr)
        return Utf8ToWide(bytes, count, output, outputSize, counting);
    // A single-byte page maps each byte to exactly one unit, so no decoding is needed to know the
    // size.
    if (counting)
        return count;
    int32_t units = count < outputSize ? count : outputSize;
    for (int32_t i = 0; i < units; i++)
        output[i] = char16_t(DecodeByte(tables, bytes[i]));
    return units;
}

int32_t ConvertWideToBytes(const char16_t* units, int32_t count, char* output, int32_t outputSize, int32_t codePage)
{
    if (units == nullptr || count <= 0)
        return 0;
    bool counting = outputSize <= 0 || output == nullptr;
    const CodePageTables* tables = ResolveCodePage(codePage);
    if (tables != nullptr) {
        if (counting)
            return count;
        int32_t written = count < outputSize ? count : outputSize;
        for (int32_t i = 0; i < written; i++)
            output[i] = char(EncodeUnit(tables, units[i]));
        return written;
    }

    int64_t total = 0;
    for (int32_t i = 0; i < count; i++) {
        if (counting) {
            // Must agree with the lengths Utf8Encode writes: 0x41 counts 1, 0xE9 counts 2 and
            // 0x20AC counts 3.
            total += units[i] < 0x80 ? 1 : units[i] < 0x800 ? 2 : 3;
            continue;
        }
        int32_t written = Utf8Encode(units[i], output + total, output + outputSize);
        if (written == 0)
            break;
        total += written;
    }
    return SaturateCount(total);
}
