// The formatter walks the format once: plain runs are copied whole, line
// breaks are normalised to LF, and each conversion is parsed, type-checked
// against the argument's DataType slot and then handed to the C library's
// printf with a rebuilt conversion.
#include "script/vm/ScriptFormat.h"

#include "Core/Text/Name.h"
#include "Core/Text/StringBuilder.h"
#include "script/vm/DataType.h"
#include "script/vm/ScriptObject.h"
#include "script/vm/ValueText.h"
#include "script/vm/VmStack.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace ScriptFormat {

// Longest rebuilt conversion: '%', up to 7 flags, width, precision, "llx".
static constexpr int32_t kMaxConversionText = 64;
// Text limit of the %t value printer.
static constexpr int32_t kValueTextLimit = 1024;

struct Conversion {
    const char* flags; // the characters between '%' and the l or the letter
    int32_t flagCount;
    bool longForm;
    char letter; // 0 at the end of the format
    int32_t kind; // ConversionKind, -1 for none
    int32_t length; // characters from '%' up to and including the letter
};

int32_t ConversionKind(char letter, bool longForm)
{
    switch (letter) {
    case 'x': case 'X': case 'd': case 'i': case 'u':
        return longForm ? Kind_Long : Kind_Int;
    case 'c':
        return Kind_Int;
    case 'f': case 'g':
        return longForm ? Kind_Double : Kind_Float;
    case 'n':
        return Kind_Name;
    case 'p':
        return Kind_StrongPointer;
    case 's':
        return Kind_String;
    case 't':
        return kAnyKind;
    default:
        return -1;
    }
}

static bool IsFlagChar(char c)
{
    return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9');
}

// Parses the conversion that starts at the '%' at p (not "%%").
static Conversion ReadConversion(const char* p, const char* end)
{
    Conversion conversion = {};
    const char* at = p + 1;
    conversion.flags = at;
    while (at < end && IsFlagChar(*at))
        at++;
    conversion.flagCount = int32_t(at - conversion.flags);
    if (at < end && *at == 'l') {
        conversion.longForm = true;
        at++;
    }
    conversion.letter = at < end ? *at : 0;
    conversion.kind = conversion.letter ? ConversionKind(conversion.letter, conversion.longForm) : -1;
    conversion.length = int32_t(at - p) + (conversion.kind >= 0 ? 1 : 0);
    return conversion;
}

void ParseConversions(const char* format, int32_t length, Array<int32_t>& kinds)
{
    kinds.Clear();
    const char* end = format + (length > 0 ? length : 0);
    for (const char* p = format; p < end;) {
        if (*p != '%') {
            p++;
        } else if (p + 1 < end && p[1] == '%') {
            p += 2;
        } else {
            Conversion conversion = ReadConversion(p, end);
            if (conversion.kind >= 0)
                kinds.Add(conversion.kind);
            p += conversion.length;
        }
    }
}

void ParseConversions(const String& format, Array<int32_t>& kinds)
{
    ParseConversions(format.CStr(), format.Length(), kinds);
}

bool KindMatches(int32_t argumentKind, int32_t conversionKind)
{
    if (conversionKind == kAnyKind)
        return true;
    if (argumentKind >= Kind_Bool && argumentKind <= Kind_UInt)
        return conversionKind == Kind_Int;
    if (argumentKind == Kind_Long || argumentKind == Kind_ULong)
        return conversionKind == Kind_Long;
    if (argumentKind == Kind_RawPointer || argumentKind == Kind_Null)
        return conversionKind == Kind_StrongPointer;
    return argumentKind == conversionKind;
}

bool ArgMatches(const DataType* type, int32_t conversionKind)
{
    if (type == nullptr)
        return false;
    int32_t kind = type->kind;
    if (kind == Kind_Enum && type->element.type)
        kind = type->element.type->kind;
    return KindMatches(kind, conversionKind);
}

// Reads a run of digits as a number capped at kMaxFieldWidth; -1 when none.
static int32_t ReadFieldNumber(const char* flags, int32_t count, int32_t& i)
{
    if (i >= count || flags[i] < '0' || flags[i] > '9')
        return -1;
    int32_t value = 0;
    for (; i < count && flags[i] >= '0' && flags[i] <= '9'; i++) {
        value = value * 10 + (flags[i] - '0');
        if (value > kMaxFieldWidth)
            value = kMaxFieldWidth;
    }
    return value;
}

// '%', the flags in the C order (sign and alignment flags, width, precision),
// then the tail ("d", "lld", "g", ...). Numbers are capped so a script cannot
// ask the C library for gigabytes of padding, and characters that do not fit
// that order are left out so the C library never sees a malformed conversion.
static void BuildConversion(char* out, const Conversion& conversion, const char* tail)
{
    const char* flags = conversion.flags;
    int32_t count = conversion.flagCount < kMaxFlagChars ? conversion.flagCount : kMaxFlagChars;
    int32_t n = 0;
    out[n++] = '%';
    int32_t i = 0;
    for (; i < count && (flags[i] == '+' || flags[i] == '-' || flags[i] == '0'); i++) {
        if (n < 8)
            out[n++] = flags[i];
    }
    int32_t width = ReadFieldNumber(flags, count, i);
    if (width >= 0)
        n += snprintf(out + n, 16, "%d", width);
    if (i < count && flags[i] == '.') {
        i++;
        int32_t precision = ReadFieldNumber(flags, count, i);
        n += snprintf(out + n, 16, ".%d", precision < 0 ? 0 : precision);
    }
    while (*tail)
        out[n++] = *tail++;
    out[n] = 0;
}

// Text the C library writes for one value through a rebuilt conversion.
static void AppendFormatted(StringBuilder& text, const Conversion& conversion, const char* tail, ...)
{
    char format[kMaxConversionText];
    BuildConversion(format, conversion, tail);
    va_list args;
    va_start(args, tail);
    text.AppendFormatV(format, args);
    va_end(args);
}

static void FormatInteger(StringBuilder& text, const Conversion& conversion, const uint8_t* value)
{
    char letter = conversion.letter == 'X' ? 'x' : conversion.letter == 'i' ? 'd' : conversion.letter;
    if (conversion.longForm) {
        long long word;
        memcpy(&word, value, 8);
        const char* tail = letter == 'd' ? "lld" : letter == 'u' ? "llu" : "llx";
        AppendFormatted(text, conversion, tail, word);
        return;
    }
    int32_t word;
    memcpy(&word, value, 4);
    const char* tail = letter == 'd' ? "d" : letter == 'u' ? "u" : "x";
    AppendFormatted(text, conversion, tail, word);
}

// With fewer than two characters before the letter the value is written in
// full precision ("%.16g"), floats first rounded to 6 decimals so that their
// binary noise stays out of the text.
static void FormatFloat(StringBuilder& text, const Conversion& conversion, const uint8_t* value)
{
    double number;
    if (conversion.longForm) {
        memcpy(&number, value, 8);
    } else {
        float single;
        memcpy(&single, value, 4);
        number = single;
    }
    int32_t between = conversion.flagCount + (conversion.longForm ? 1 : 0);
    if (between >= 2) {
        AppendFormatted(text, conversion, "g", number);
        return;
    }
    if (!conversion.longForm)
        number = std::floor(number * 1000000.0 + 0.5) / 1000000.0;
    text.AppendFormat("%.16g", number);
}

static void FormatPointer(StringBuilder& text, const Conversion& conversion, const uint8_t* value)
{
    void* object;
    memcpy(&object, value, 8);
    if (object == nullptr) {
        AppendFormatted(text, conversion, "p", object);
        return;
    }
    const DataType* type = ObjectClass(object);
    text.AppendFormat("%s ", type ? type->name.CStr() : "");
    AppendFormatted(text, conversion, "p", object);
    text.AppendFormat("#%d/%d", StrongCount(object), AtomicLoad(ObjectHeader(object)->weak));
}

// Writes the value of one matching argument; returns the value slots it used.
static int32_t FormatArgument(StringBuilder& text, const Conversion& conversion, const DataType* type,
                              const uint8_t* value)
{
    switch (conversion.letter) {
    case 'd': case 'i': case 'u': case 'x': case 'X':
        FormatInteger(text, conversion, value);
        return 1;
    case 'c': {
        uint32_t word;
        memcpy(&word, value, 4);
        text.AppendCodePoint(int32_t(word & 0xFFFF));
        return 1;
    }
    case 'f': case 'g':
        FormatFloat(text, conversion, value);
        return 1;
    case 'n': {
        Name name;
        memcpy(&name.value, value, 8);
        String nameText = name.ToString();
        AppendFormatted(text, conversion, "s", nameText.CStr());
        return 1;
    }
    case 's': {
        const String* string = reinterpret_cast<const String*>(value);
        AppendFormatted(text, conversion, "s", string->CStr());
        return 1;
    }
    case 'p':
        FormatPointer(text, conversion, value);
        return 1;
    default: { // 't'
        FormatValueText(type, text, value, kValueTextLimit);
        int32_t slots = (ValueSize(type) + 7) / 8;
        return slots > 0 ? slots : 1;
    }
    }
}

// Copies plain text, turning CR and CRLF into LF; returns the stop position
// (a '%' or the end).
static const char* CopyPlainText(StringBuilder& text, const char* p, const char* end)
{
    while (p < end && *p != '%') {
        const char* run = p;
        while (p < end && *p != '%' && *p != '\r')
            p++;
        text.AppendView(run, int32_t(p - run));
        if (p < end && *p == '\r') {
            p++;
            if (p >= end || *p != '\n')
                text.AppendChar('\n');
        }
    }
    return p;
}

static bool FormatFrame(StringBuilder& text, NativeFrame& frame, int32_t& slot)
{
    const String* formatString = frame.ArgString(slot);
    int32_t remaining = frame.ArgInt(slot + 1);
    slot += 2;
    const char* p = formatString->CStr();
    const char* end = p + formatString->Length();
    while (p < end) {
        p = CopyPlainText(text, p, end);
        if (p >= end)
            break;
        if (p + 1 < end && p[1] == '%') {
            text.AppendChar('%');
            p += 2;
            continue;
        }
        Conversion conversion = ReadConversion(p, end);
        if (conversion.kind < 0) {
            // Not a conversion: '%' and what was read stay as text, the
            // letter is read again as plain text.
            text.AppendView(p, conversion.length);
            p += conversion.length;
            continue;
        }
        const DataType* type = remaining > 0 ? static_cast<const DataType*>(frame.ArgPointer(slot)) : nullptr;
        if (!ArgMatches(type, conversion.kind)) {
            text.Append(kTypeErrorText);
            return false;
        }
        remaining--;
        slot += 1 + FormatArgument(text, conversion, type, frame.Arg(slot + 1));
        p += conversion.length;
    }
    return true;
}

bool ToBytes(Array<uint8_t>& out, NativeFrame& frame, int32_t& slot)
{
    StringBuilder text;
    bool complete = FormatFrame(text, frame, slot);
    out.Clear();
    out.Append(text.text.Data(), text.Length());
    return complete;
}

bool ToString(String& out, NativeFrame& frame, int32_t& slot)
{
    slot = 0;
    StringBuilder text;
    bool complete = FormatFrame(text, frame, slot);
    out = text.ToString();
    return complete;
}

} // namespace ScriptFormat
