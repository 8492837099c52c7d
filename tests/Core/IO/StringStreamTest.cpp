/*
 * Checks how a String is stored in a stream and read back, with MemoryStream as the carrier. The
 * stored form is a 4-byte length, low byte first, and then that many bytes of text. StreamOf
 * builds raw input for Read, well formed or not, and Content shows what a write produced.
 */
#include "Core/IO/MemoryStream.h"
#include "Core/Text/String.h"

#include <gtest/gtest.h>

#include <string>

namespace {

RefPtr<MemoryStream> StreamOf(const std::string& bytes)
{
    RefPtr<MemoryStream> stream = new MemoryStream();
    int32_t written = 0;
    stream->Write(bytes.data(), int32_t(bytes.size()), written);
    // Writing leaves the position at the end, where a reader would find nothing.
    stream->Rewind();
    return stream;
}

std::string Content(MemoryStream* stream)
{
    return std::string(reinterpret_cast<const char*>(stream->GetData()), size_t(stream->DataSize()));
}

} // namespace

TEST(StringStream, WriteAndReadRoundTrip)
{
    for (int32_t length : {0, 1, 4095, 4096, 200000}) {
        std::string text(size_t(length), 'x');
        for (int32_t i = 0; i < length; i++)
            text[size_t(i)] = char('a' + i % 26);
        String original = String::StringFromChars(text.data(), length);
        RefPtr<MemoryStream> stream = new MemoryStream();
        ASSERT_TRUE(original.Write(stream.Get()));
        EXPECT_EQ(stream->DataSize(), 4 + length);
        stream->Rewind();
        // Starts with other text, so that reading a length of 0 has to replace it to pass.
        String back = String::StringFromCStr("previous");
        ASSERT_TRUE(back.Read(stream.Get())) << length;
        EXPECT_TRUE(back.Equals(original)) << length;
    }
}

TEST(StringStream, ReadStopsAtTheFirstZeroByte)
{
    // The explicit 9 keeps the zero bytes in the string. The text ends at "ab", yet all 4 + 5
    // bytes are consumed, so data stored behind it would still be found.
    RefPtr<MemoryStream> stream = StreamOf(std::string("\x05\0\0\0ab\0cd", 9));
    String text;
    ASSERT_TRUE(text.Read(stream.Get()));
    EXPECT_STREQ(text.CStr(), "ab");
    EXPECT_EQ(stream->Tell(), 9);
}

TEST(StringStream, BadLengthsFailAndLeaveTheStringUnchanged)
{
    struct Case {
        std::string bytes;
        const char* what;
    };
    // The bytes \x00\x10\0\0 mean 0x1000 = 4096, with just 100 bytes behind them.
    const Case cases[] = {
        {std::string("\x03\0\0", 3), "short length"},
        {std::string("\x05\0\0\0abc", 7), "short text"},
        {std::string("\x00\x10\0\0", 4) + std::string(100, 'a'), "long text cut short"},
        {std::string("\xF0\xFF\xFF\x7F", 4) + "abc", "huge length, few bytes"},
        {std::string("\x00\x00\x00\x80", 4) + "abc", "length of 2^31"},
        {std::string("\xFF\xFF\xFF\xFF", 4) + "abc", "length of 2^32 - 1"},
    };
    for (const Case& c : cases) {
        RefPtr<MemoryStream> stream = StreamOf(c.bytes);
        String text = String::StringFromCStr("kept");
        EXPECT_FALSE(text.Read(stream.Get())) << c.what;
        EXPECT_STREQ(text.CStr(), "kept") << c.what;
    }
}

TEST(StringStream, WriteQuotedEscapes)
{
    RefPtr<MemoryStream> stream = new MemoryStream();
    String text = String::StringFromCStr("say \"hi\"\n\\");
    ASSERT_TRUE(text.WriteQuoted(stream.Get()));
    EXPECT_EQ(Content(stream.Get()), "\"say \\\"hi\\\"\\n\\\\\"");
    RefPtr<MemoryStream> empty = new MemoryStream();
    ASSERT_TRUE(String().WriteQuoted(empty.Get()));
    EXPECT_EQ(Content(empty.Get()), "\"\"");
    // This stream refuses writes, and WriteQuoted must pass the failure on.
    RefPtr<MemoryStream> readOnly = new MemoryStream("abc");
    EXPECT_FALSE(text.WriteQuoted(readOnly.Get()));
}
