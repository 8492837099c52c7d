#include "Core/Lex/NumberLexer.h"

#include "Core/IO/Stream.h"

#include <cmath>
#include <cstring>

const char* const kNumberUnexpectedCharacter = "unexpected character";
const char* const kNumberIntegerOverflow = "integer overflow";
const char* const kNumberExpectedDigit = "expected digit";
const char* const kNumberTooLarge = "number too large";
const char* const kNumberUnexpectedEof = "unexpected character/EOF";

static void SetError(const char** error, const char* message)
{
    if (error)
        *error = message;
}

static bool IsDecimalDigit(int32_t c) { return c >= '0' && c <= '9'; }

static bool IsDigitOf(int32_t c, int32_t base)
{
    int32_t value = HexDigitValue(c);
    return value >= 0 && value < base;
}

static bool IsExponentMark(int32_t c) { return c == 'e' || c == 'E'; }

// The next digit of the base, or -1 with the byte put back. A single quote
// between two digits separates them and is skipped; a quote that no digit
// follows ends the number, and both bytes go back.
static int32_t NextDigit(Stream* stream, int32_t base)
{
    int32_t c = stream->GetByte();
    if (c == '\'') {
        int32_t next = stream->GetByte();
        if (IsDigitOf(next, base))
            return HexDigitValue(next);
        stream->UngetByte(next);
        stream->UngetByte(c);
        return -1;
    }
    if (IsDigitOf(c, base))
        return HexDigitValue(c);
    stream->UngetByte(c);
    return -1;
}

// Blanks before a plain number; a line end stops the skipping and stays.
static void SkipBlanks(Stream* stream)
{
    for (;;) {
        int32_t c = stream->GetByte();
        if (c < 0)
            return;
        if (c > 32 || c == '\n' || c == '\r') {
            stream->UngetByte(c);
            return;
        }
    }
}

// x times the exponent factor; a zero on either side stays zero, so that an
// overflowing or underflowing factor never turns 0 x inf into a NaN.
static double Scale(double x, double factor)
{
    if (x == 0.0 || factor == 0.0)
        return 0.0;
    return x * factor;
}

// After "e" or "E": a digit, or a sign and a digit, start the exponent and
// the factor pow(10, exponent) is returned through factor. Otherwise the
// bytes read are put back (the "e" is the caller's) and false is returned.
static bool ReadExponent(Stream* stream, double* factor)
{
    int32_t c = stream->GetByte();
    double sign = 1.0;
    if (c == '+' || c == '-') {
        int32_t next = stream->GetByte();
        if (!IsDecimalDigit(next)) {
            stream->UngetByte(next);
            stream->UngetByte(c);
            return false;
        }
        sign = c == '-' ? -1.0 : 1.0;
        c = next;
    } else if (!IsDecimalDigit(c)) {
        stream->UngetByte(c);
        return false;
    }
    double exponent = c - '0';
    for (int32_t digit = NextDigit(stream, 10); digit >= 0; digit = NextDigit(stream, 10))
        exponent = exponent * 10.0 + digit;
    *factor = std::pow(10.0, sign * exponent);
    return true;
}

// Tries an exponent at the current place: an "e" that does not start one
// stays unread and the factor is 1.
static double OptionalExponent(Stream* stream, bool* found)
{
    int32_t c = stream->GetByte();
    double factor = 1.0;
    if (IsExponentMark(c) && ReadExponent(stream, &factor)) {
        *found = true;
        return factor;
    }
    stream->UngetByte(c);
    *found = false;
    return 1.0;
}

// The digits after the decimal point, at least one, as a sum of
// digit / 10^k, followed by an optional exponent whose factor is returned.
static double ReadFraction(Stream* stream, const char** error, double* factor)
{
    *factor = 1.0;
    int32_t c = stream->GetByte();
    if (!IsDecimalDigit(c)) {
        stream->UngetByte(c);
        SetError(error, kNumberExpectedDigit);
        return 0.0;
    }
    double power = 10.0;
    double sum = (c - '0') / power;
    for (int32_t digit = NextDigit(stream, 10); digit >= 0; digit = NextDigit(stream, 10)) {
        power *= 10.0;
        sum += digit / power;
    }
    bool found;
    *factor = OptionalExponent(stream, &found);
    return sum;
}

// What follows the integer digits of a decimal number: a "." (consumed)
// makes a float, with a fraction, an exponent or neither (5. is 5.0); an
// exponent right after the digits makes a float too. isFloat says whether
// the number became one; the result is its value.
static double DecimalTail(Stream* stream, double integerPart, const char** error, bool* isFloat)
{
    int32_t c = stream->GetByte();
    if (c == '.') {
        *isFloat = true;
        int32_t next = stream->GetByte();
        stream->UngetByte(next);
        double factor = 1.0;
        double fraction = 0.0;
        if (IsDecimalDigit(next)) {
            fraction = ReadFraction(stream, error, &factor);
        } else {
            bool found;
            factor = OptionalExponent(stream, &found);
        }
        return Scale(integerPart, factor) + Scale(fraction, factor);
    }
    double factor = 1.0;
    if (IsExponentMark(c) && ReadExponent(stream, &factor)) {
        *isFloat = true;
        return Scale(integerPart, factor);
    }
    stream->UngetByte(c);
    *isFloat = false;
    return integerPart;
}

static double FlushTinyDouble(double value)
{
    if (std::fabs(value) <= 1e-307)
        return std::signbit(value) ? -0.0 : 0.0;
    return value;
}

static uint64_t DoubleBits(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A number's digits read in its base and, alongside, as decimal.
struct DigitRun {
    uint64_t value;
    bool overflow;
    uint64_t decimalValue;
    bool decimalOverflow;
    double decimalDouble;
};

static void AddDigit(uint64_t* value, bool* overflow, uint64_t base, uint64_t digit)
{
    if (__builtin_mul_overflow(*value, base, value) || __builtin_add_overflow(*value, digit, value))
        *overflow = true;
}

static void AddDigitToRun(DigitRun* run, int32_t base, int32_t digit)
{
    AddDigit(&run->value, &run->overflow, uint64_t(base), uint64_t(digit));
    AddDigit(&run->decimalValue, &run->decimalOverflow, 10, uint64_t(digit));
    run->decimalDouble = run->decimalDouble * 10.0 + digit;
}

// The integer digits of a number in base 16, 10, 8 or 2, the first one
// already read. Octal and binary numbers switch to decimal at a decimal
// digit outside their base; *base tells the base the run ended in.
static void ReadDigitRun(Stream* stream, int32_t* base, int32_t firstDigit, DigitRun* run)
{
    AddDigitToRun(run, *base, firstDigit);
    int32_t readBase = *base == 16 ? 16 : 10;
    for (;;) {
        int32_t digit = NextDigit(stream, readBase);
        if (digit < 0)
            return;
        if (digit >= *base) {
            // A decimal digit in an octal or binary number: it was decimal.
            *base = 10;
            run->value = run->decimalValue;
            run->overflow = run->decimalOverflow;
        }
        AddDigitToRun(run, *base, digit);
    }
}

// After a leading "0": the base that the next byte selects, with the first
// digit of the number in *firstDigit; 0 when the number is the single digit
// 0 (the next bytes are put back); 10 when a "." follows (put back).
static int32_t ChooseBase(Stream* stream, int32_t* firstDigit)
{
    int32_t c = stream->GetByte();
    if (c == 'x' || c == 'X' || c == 'b' || c == 'B') {
        int32_t base = (c == 'x' || c == 'X') ? 16 : 2;
        int32_t next = stream->GetByte();
        if (IsDigitOf(next, base)) {
            *firstDigit = HexDigitValue(next);
            return base;
        }
        stream->UngetByte(next);
        stream->UngetByte(c);
        return 0;
    }
    if (c >= '0' && c <= '7') {
        *firstDigit = c - '0';
        return 8;
    }
    stream->UngetByte(c);
    if (c == '.') {
        *firstDigit = 0;
        return 10;
    }
    return 0;
}

uint64_t LexNumber(Stream* stream, const char** error, bool* isFloat)
{
    SetError(error, nullptr);
    *isFloat = false;
    int32_t c = stream->GetByte();
    if (c == '.') {
        stream->UngetByte(c);
        *isFloat = true;
        return DoubleBits(FlushTinyDouble(ReadDecimal(stream, error)));
    }
    if (!IsDecimalDigit(c)) {
        stream->UngetByte(c);
        SetError(error, kNumberUnexpectedCharacter);
        return 0;
    }

    int32_t base = 10;
    int32_t firstDigit = c - '0';
    DigitRun run = {0, false, 0, false, 0.0};
    if (c == '0') {
        base = ChooseBase(stream, &firstDigit);
        if (base == 0)
            return 0;
        if (base == 8)
            AddDigitToRun(&run, 8, 0); // the leading zero counts as a decimal digit
    }
    ReadDigitRun(stream, &base, firstDigit, &run);

    if (base == 10) {
        double value = DecimalTail(stream, run.decimalDouble, error, isFloat);
        if (*isFloat)
            return DoubleBits(value);
    }
    if (run.overflow) {
        SetError(error, kNumberIntegerOverflow);
        return 0;
    }
    return run.value;
}

double ReadDecimal(Stream* stream, const char** error)
{
    SetError(error, nullptr);
    SkipBlanks(stream);
    int32_t c = stream->GetByte();
    int32_t sign = 0;
    if (c == '-' || c == '+') {
        sign = c;
        c = stream->GetByte();
    }
    double value = 0.0;
    bool isFloat = false;
    if (c == '.') {
        int32_t next = stream->GetByte();
        stream->UngetByte(next);
        if (IsDecimalDigit(next)) {
            double factor;
            double fraction = ReadFraction(stream, error, &factor);
            value = Scale(fraction, factor);
        } else {
            c = -2; // fails below with the "." put back
        }
    } else if (IsDecimalDigit(c)) {
        double integerPart = c - '0';
        for (int32_t digit = NextDigit(stream, 10); digit >= 0; digit = NextDigit(stream, 10))
            integerPart = integerPart * 10.0 + digit;
        value = DecimalTail(stream, integerPart, error, &isFloat);
    } else {
        stream->UngetByte(c);
        c = -1;
    }
    if (c < 0) {
        if (c == -2)
            stream->UngetByte('.');
        if (sign)
            stream->UngetByte(sign);
        SetError(error, kNumberExpectedDigit);
        return 0.0;
    }
    return sign == '-' ? -value : value;
}

double ReadDouble(Stream* stream, const char** error)
{
    return FlushTinyDouble(ReadDecimal(stream, error));
}

float ReadFloat(Stream* stream, const char** error)
{
    float value = float(FlushTinyDouble(ReadDecimal(stream, error)));
    if (std::fabs(value) <= 1e-37f)
        return std::signbit(value) ? -0.0f : 0.0f;
    return value;
}

uint64_t ReadUInt64(Stream* stream, const char** error)
{
    SetError(error, nullptr);
    SkipBlanks(stream);
    int32_t c = stream->GetByte();
    if (c == '+')
        c = stream->GetByte();
    if (!IsDecimalDigit(c)) {
        SetError(error, kNumberExpectedDigit);
        return 0;
    }
    int32_t base = 10;
    int32_t digit = c - '0';
    if (c == '0') {
        base = ChooseBase(stream, &digit);
        if (base == 0 || base == 10)
            return 0;
    }
    uint64_t value = 0;
    bool overflow = false;
    for (;;) {
        AddDigit(&value, &overflow, uint64_t(base), uint64_t(digit));
        c = stream->GetByte();
        if (!IsDigitOf(c, base)) {
            stream->UngetByte(c);
            break;
        }
        digit = HexDigitValue(c);
    }
    if (overflow) {
        SetError(error, kNumberTooLarge);
        return 0;
    }
    return value;
}

int32_t ReadInt(Stream* stream, const char** error)
{
    SetError(error, nullptr);
    SkipBlanks(stream);
    int32_t c = stream->GetByte();
    if (c != '+' && c != '-' && !IsDecimalDigit(c)) {
        stream->UngetByte(c);
        SetError(error, kNumberUnexpectedEof);
        return 0;
    }
    bool negative = c == '-';
    if (IsDecimalDigit(c))
        stream->UngetByte(c);
    const char* message = nullptr;
    uint64_t value = ReadUInt64(stream, &message);
    if (message) {
        SetError(error, message);
        return 0;
    }
    if (value > (negative ? 2147483648ull : 2147483647ull)) {
        SetError(error, kNumberTooLarge);
        return 0;
    }
    return negative ? int32_t(-int64_t(value)) : int32_t(value);
}
