/*
 * Checks the functions that read numbers byte by byte from a stream: one lexer for source code and
 * several plain readers. Lex and ReadPlain run a function on a memory stream and then drain it, so
 * a test sees the value, the error and the exact bytes left unread. Tables pin down the edge
 * cases, and random numbers are compared with the C library.
 */
#include "Core/IO/MemoryStream.h"
#include "Core/Lex/NumberLexer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

struct Lexed {
    // Holds an integer, or the bit pattern of a double when isFloat is set.
    uint64_t value;
    bool isFloat;
    const char* error;
    std::string rest; // the bytes left unread

    double Double() const
    {
        // Copies the bits, since a cast would convert the integer's value instead. The result
        // means something only if isFloat is set.
        double d;
        std::memcpy(&d, &value, sizeof d);
        return d;
    }
};

// Bytes that the reader pushed back come out first, so a lost or misplaced one shows up in the
// result.
std::string Rest(Stream* stream)
{
    std::string rest;
    for (int32_t c = stream->GetByte(); c >= 0; c = stream->GetByte())
        rest += char(c);
    return rest;
}

Lexed Lex(const std::string& text)
{
    RefPtr<MemoryStream> stream = new MemoryStream(text.data(), int32_t(text.size()));
    Lexed result;
    // Starts as a string that is not null, so a later check for nullptr proves that LexNumber
    // cleared it.
    result.error = "unset";
    result.value = LexNumber(stream.Get(), &result.error, &result.isFloat);
    result.rest = Rest(stream.Get());
    return result;
}

// T can't be deduced from the arguments, so callers have to name it, as in ReadPlain<int32_t>.
template <typename T, typename Reader>
T ReadPlain(const std::string& text, Reader reader, const char** error, std::string* rest)
{
    RefPtr<MemoryStream> stream = new MemoryStream(text.data(), int32_t(text.size()));
    *error = "unset";
    T value = reader(stream.Get(), error);
    *rest = Rest(stream.Get());
    return value;
}

} // namespace

TEST(NumberLexer, IntegersInEveryBase)
{
    struct Case {
        const char* in;
        uint64_t value;
        const char* rest;
    };
    // A prefix or exponent counts only if a fitting digit follows; otherwise its bytes go back.
    // For 0xg the value is 0 and "xg" remains, and 1e+a returns three bytes, which is how far the
    // lexer has to look ahead. A quote separates digits only when one stands on each side, so 1''0
    // ends after the 1.
    for (const Case& c : {Case{"0x1F", 31, ""}, {"0XfF;", 255, ";"}, {"0b101", 5, ""}, {"0B1 ", 1, " "},
                          {"017", 15, ""}, {"019", 19, ""}, {"0789", 789, ""}, {"08", 0, "8"}, {"0 ", 0, " "},
                          {"0xg", 0, "xg"}, {"0b2", 0, "b2"}, {"0b12", 12, ""}, {"1'000", 1000, ""},
                          {"0x7fff'ffff", 0x7fffffff, ""}, {"1'a", 1, "'a"}, {"1''0", 1, "''0"},
                          {"1e", 1, "e"}, {"1e+a", 1, "e+a"}, {"0e5", 0, "e5"}, {"017.5", 15, ".5"},
                          {"0b1e5", 1, "e5"}, {"18446744073709551615", UINT64_MAX, ""},
                          {"0xffffffffffffffff", UINT64_MAX, ""}, {"42u", 42, "u"}}) {
        Lexed lexed = Lex(c.in);
        EXPECT_EQ(lexed.error, nullptr) << c.in;
        EXPECT_FALSE(lexed.isFloat) << c.in;
        EXPECT_EQ(lexed.value, c.value) << c.in;
        EXPECT_EQ(lexed.rest, c.rest) << c.in;
    }
}

TEST(NumberLexer, Floats)
{
    struct Case {
        const char* in;
        double value;
        const char* rest;
    };
    // A dot alone makes a float, so 5. is 5.0, but the e in 5.e has no digits and goes back.
    // Values too small for a normal double become 0 without an error: .1e-310 is 1e-311, which
    // gives 0 as well.
    for (const Case& c : {Case{"1e3", 1000.0, ""}, {"1.5", 1.5, ""}, {".5", 0.5, ""}, {"5.", 5.0, ""},
                          {"5.x", 5.0, "x"}, {"5.e2", 500.0, ""}, {"5.e", 5.0, "e"}, {"078.5", 78.5, ""},
                          {"0.25", 0.25, ""}, {"1'0.2'5", 10.25, ""}, {"2.5e-1;", 0.25, ";"},
                          {"1E+2", 100.0, ""}, {"1..2", 1.0, ".2"}, {"0.0e400", 0.0, ""}, {"1e-400", 0.0, ""},
                          {".1e-310", 0.0, ""}}) {
        Lexed lexed = Lex(c.in);
        EXPECT_EQ(lexed.error, nullptr) << c.in;
        EXPECT_TRUE(lexed.isFloat) << c.in;
        EXPECT_DOUBLE_EQ(lexed.Double(), c.value) << c.in;
        EXPECT_EQ(lexed.rest, c.rest) << c.in;
    }
    EXPECT_TRUE(std::isinf(Lex("1e400").Double()));
    // The exponent is far beyond a 32-bit integer. The result must be infinity and not come from a
    // wrapped exponent.
    EXPECT_TRUE(std::isinf(Lex("1.5e99999999999999999999").Double()));
}

TEST(NumberLexer, Errors)
{
    // The first two texts are 2^64, one more than UINT64_MAX; the third has 30 octal digits, which
    // need 90 bits.
    EXPECT_EQ(Lex("18446744073709551616").error, kNumberIntegerOverflow);
    EXPECT_EQ(Lex("0x10000000000000000").error, kNumberIntegerOverflow);
    EXPECT_EQ(Lex("0" + std::string(30, '7')).error, kNumberIntegerOverflow);
    // A float never overflows, however many digits it has.
    Lexed huge = Lex(std::string(400, '9') + ".5");
    EXPECT_EQ(huge.error, nullptr);
    EXPECT_TRUE(std::isinf(huge.Double()));
    Lexed letter = Lex("a");
    EXPECT_EQ(letter.error, kNumberUnexpectedCharacter);
    // The character that can't start a number stays in the stream.
    EXPECT_EQ(letter.rest, "a");
}

// Random integers in four bases against strtoull, and random decimal floats
// against strtod (the digit-by-digit sum may differ in the last bits).
TEST(NumberLexer, AgreesWithTheCLibrary)
{
    std::mt19937_64 random(7);
    const char* digits = "0123456789abcdef";
    for (int i = 0; i < 20000; i++) {
        int base = std::array<int, 4>{2, 8, 10, 16}[random() % 4];
        // The lengths reach past 64 bits in each base: 70 binary digits, or 24 octal digits with
        // 72 bits, so overflow is tested as well.
        int length = 1 + int(random() % (base == 2 ? 70 : 24));
        std::string body;
        for (int d = 0; d < length; d++)
            body += digits[random() % uint64_t(base)];
        // A decimal text must not begin with 0, which the lexer could take for octal.
        if (base == 10)
            body[0] = char('1' + random() % 9);
        std::string text = base == 16 ? "0x" + body : base == 2 ? "0b" + body : base == 8 ? "0" + body : body;
        // strtoull reports overflow through errno and does not clear it, so an old ERANGE would
        // look like a new one.
        errno = 0;
        unsigned long long expected = std::strtoull(body.c_str(), nullptr, base);
        bool overflow = errno == ERANGE;
        Lexed lexed = Lex(text);
        ASSERT_FALSE(lexed.isFloat) << text;
        if (overflow) {
            EXPECT_EQ(lexed.error, kNumberIntegerOverflow) << text;
        } else {
            EXPECT_EQ(lexed.error, nullptr) << text;
            EXPECT_EQ(lexed.value, expected) << text;
        }
    }
    for (int i = 0; i < 20000; i++) {
        std::string text = std::to_string(random() % 1000000);
        text += ".";
        int fraction = 1 + int(random() % 17);
        for (int d = 0; d < fraction; d++)
            text += char('0' + random() % 10);
        // Exponents run from -100 to 99, which keeps the values well inside the range of a double.
        if (random() % 2)
            text += "e" + std::to_string(int(random() % 200) - 100);
        double expected = std::strtod(text.c_str(), nullptr);
        Lexed lexed = Lex(text);
        ASSERT_EQ(lexed.error, nullptr) << text;
        ASSERT_TRUE(lexed.isFloat) << text;
        // The tolerance is relative to the expected value, so a text that means 0 has to give
        // exactly 0.
        EXPECT_NEAR(lexed.Double(), expected, std::fabs(expected) * 1e-14) << text;
        EXPECT_EQ(lexed.rest, "") << text;
    }
}

TEST(NumberLexer, PlainReadersAgreeWithTheCLibrary)
{
    std::mt19937_64 random(11);
    for (int i = 0; i < 5000; i++) {
        // The range is -3000000000 to 2999999999, so more than a quarter of the values don't fit
        // in 32 bits.
        int64_t n = int64_t(random() % 6000000000ull) - 3000000000ll;
        std::string text = "  " + std::to_string(n) + " ";
        const char* error;
        std::string rest;
        int32_t value = ReadPlain<int32_t>(text, ReadInt, &error, &rest);
        if (n < INT32_MIN || n > INT32_MAX) {
            EXPECT_EQ(error, kNumberTooLarge) << text;
            EXPECT_EQ(value, 0);
        } else {
            EXPECT_EQ(error, nullptr) << text;
            EXPECT_EQ(value, int32_t(std::strtol(text.c_str(), nullptr, 10))) << text;
            // Leading spaces are skipped, but the one behind the number stays unread.
            EXPECT_EQ(rest, " ");
        }
        // The shift leaves 53 bits, which a double holds exactly; ldexp then scales by 2^-60 to
        // 2^19. The value is never negative, so the minus in the second format is the only sign.
        double d = std::ldexp(double(int64_t(random() >> 11)), int(random() % 80) - 60);
        char printed[64];
        std::snprintf(printed, sizeof printed, random() % 2 ? "%.9g" : "-%.12e", d);
        double read = ReadPlain<double>(printed, ReadDouble, &error, &rest);
        EXPECT_EQ(error, nullptr) << printed;
        double expected = std::strtod(printed, nullptr);
        EXPECT_NEAR(read, expected, std::fabs(expected) * 1e-14) << printed;
    }
}

TEST(NumberLexer, PlainReaders)
{
    const char* error;
    std::string rest;
    // The magnitude 2147483648 is accepted with a minus sign and too large without one.
    EXPECT_EQ(ReadPlain<int32_t>("-2147483648", ReadInt, &error, &rest), INT32_MIN);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(ReadPlain<int32_t>("2147483648", ReadInt, &error, &rest), 0);
    EXPECT_EQ(error, kNumberTooLarge);
    EXPECT_EQ(ReadPlain<int32_t>("x", ReadInt, &error, &rest), 0);
    EXPECT_EQ(error, kNumberUnexpectedEof);
    EXPECT_EQ(rest, "x");
    EXPECT_EQ(ReadPlain<int32_t>("- +12", ReadInt, &error, &rest), -12);
    EXPECT_EQ(error, nullptr);
    // A space is skipped but a line end is not, so the space is gone and the newline remains.
    EXPECT_EQ(ReadPlain<int32_t>(" \n5", ReadInt, &error, &rest), 0);
    EXPECT_EQ(error, kNumberUnexpectedEof);
    EXPECT_EQ(rest, "\n5");

    EXPECT_EQ(ReadPlain<uint64_t>("0x1f", ReadUInt64, &error, &rest), 31u);
    EXPECT_EQ(ReadPlain<uint64_t>("0b11", ReadUInt64, &error, &rest), 3u);
    EXPECT_EQ(ReadPlain<uint64_t>("017", ReadUInt64, &error, &rest), 15u);
    EXPECT_EQ(ReadPlain<uint64_t>("0.5", ReadUInt64, &error, &rest), 0u);
    EXPECT_EQ(rest, ".5");
    // The quote is no digit separator for this reader, unlike for LexNumber, so it stops after the
    // 1.
    EXPECT_EQ(ReadPlain<uint64_t>("1'000", ReadUInt64, &error, &rest), 1u);
    EXPECT_EQ(rest, "'000");
    EXPECT_EQ(ReadPlain<uint64_t>("99999999999999999999", ReadUInt64, &error, &rest), 0u);
    EXPECT_EQ(error, kNumberTooLarge);
    EXPECT_EQ(ReadPlain<uint64_t>("q1", ReadUInt64, &error, &rest), 0u);
    EXPECT_EQ(error, kNumberExpectedDigit);
    // The bad first character has been consumed here, whereas ReadInt left its "x" in the stream.
    EXPECT_EQ(rest, "1");

    // 1e-40 is below the smallest normal float, and 1e-308 below the smallest normal double, about
    // 2.2e-308. Both read as 0 without an error.
    EXPECT_EQ(ReadPlain<float>("1e-40", ReadFloat, &error, &rest), 0.0f);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(ReadPlain<double>("1e-308", ReadDouble, &error, &rest), 0.0);
    EXPECT_EQ(ReadPlain<double>("\t-.5e1x", ReadDouble, &error, &rest), -5.0);
    EXPECT_EQ(rest, "x");
    EXPECT_EQ(ReadPlain<double>("-.x", ReadDouble, &error, &rest), 0.0);
    EXPECT_EQ(error, kNumberExpectedDigit);
    // The sign and the dot were read before the missing digit was noticed, and both were put back.
    EXPECT_EQ(rest, "-.x");
    EXPECT_EQ(ReadPlain<double>("\r\n1", ReadDecimal, &error, &rest), 0.0);
    EXPECT_EQ(error, kNumberExpectedDigit);
    // Line ends are not skipped, so nothing is consumed.
    EXPECT_EQ(rest, "\r\n1");
}
