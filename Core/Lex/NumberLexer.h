// Numbers read from text on a byte Stream with put-back.
//
// LexNumber is the token stream's number reader: integers in bases 16, 10, 8
// and 2 with digit separators (1'000'000), decimal floats with fraction and
// exponent. The plain readers (ReadDecimal, ReadDouble, ReadFloat,
// ReadUInt64, ReadInt) read one number at the current place of a text stream
// for edit fields, dialogs, importers and configuration values; they skip
// blanks but never look past a line end.
//
// Failures go to an error slot: a pointer to one of the static messages
// below, null after a successful read; a caller may pass no slot. Nothing
// here prints. Floats accumulate digit by digit in doubles (integer part,
// fraction sum, power-of-ten exponent factor), so the last bit may differ
// from a correctly rounded conversion.
#pragma once

#include <cstdint>

class Stream;

extern const char* const kNumberUnexpectedCharacter; // "unexpected character"
extern const char* const kNumberIntegerOverflow;     // "integer overflow"
extern const char* const kNumberExpectedDigit;       // "expected digit"
extern const char* const kNumberTooLarge;            // "number too large"
extern const char* const kNumberUnexpectedEof;       // "unexpected character/EOF"

// Reads a number whose first byte is a digit or "." and returns the unsigned
// integer value or the bits of the double; isFloat tells which.
uint64_t LexNumber(Stream* stream, const char** error, bool* isFloat);

// A decimal number with optional sign, fraction and exponent.
double ReadDecimal(Stream* stream, const char** error);
// ReadDecimal with magnitudes of 1e-307 or less flushed to a signed zero.
double ReadDouble(Stream* stream, const char** error);
// ReadDouble converted to float, magnitudes of 1e-37 or less flushed to zero.
float ReadFloat(Stream* stream, const char** error);
// An unsigned integer in decimal, or with 0x, 0b or 0 in hex, binary or octal.
uint64_t ReadUInt64(Stream* stream, const char** error);
// A signed 32-bit integer: a sign, then ReadUInt64, range-checked.
int32_t ReadInt(Stream* stream, const char** error);

// The value of a decimal digit, a hex digit (either case) or -1.
inline int32_t HexDigitValue(int32_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
