// File bytes to document lines and back: encoding detection, line splitting
// with the line-ending vote, and encoding, checked against Python's codecs.
#include "Gui/CodeEdit/CodeText.h"

#include "Core/IO/MemoryStream.h"
#include "Core/IO/Stream.h"
#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// The explicit length carries embedded zero bytes through, which the UTF-16 cases depend on.
Array<uint8_t> Bytes(const std::string& text)
{
    Array<uint8_t> bytes;
    bytes.Append(text.data(), int32_t(text.size()));
    return bytes;
}

std::string ToStd(const Array<uint8_t>& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.Data()), size_t(bytes.Count()));
}

// Each line is read up to its first zero byte, so a line holding one would compare as cut short.
// An empty document still gives one empty line.
std::vector<std::string> LinesOf(const CodeText& text)
{
    std::vector<std::string> lines;
    for (int32_t i = 0; i < text.LineCount(); i++)
        lines.push_back(text.Line(i).CStr());
    return lines;
}

// Without a mark, the position of the zero bytes decides: in "A\0B\0" they sit at offsets 1 and 3,
// giving little endian, while in "\0A\0B" they sit at 0 and 2, giving big endian. A cut-off mark
// such as EF BB is not a mark, so its bytes stay in the text.
TEST(CodeText, DetectsEncodingFromMarksAndZeroBytes)
{
    struct Case {
        std::string bytes;
        int32_t encoding;
        std::vector<std::string> lines;
    };
    // Literals with zero bytes need a counted std::string, since a plain conversion stops at the
    // first zero. Splitting "\xFF\xFE" from "a" keeps the hex escape from swallowing the letter as
    // another digit.
    const Case cases[] = {
        {std::string("A\0B\0", 4), kEncodingUtf16Le, {"AB"}},
        {std::string("\0A\0B", 4), kEncodingUtf16Be, {"AB"}},
        {std::string("\0", 1), kEncodingUtf16Be, {""}},
        {"\xEF\xBB\xBF", kEncodingUtf8Bom, {""}},
        {"\xEF\xBB", kEncodingUtf8, {"\xEF\xBB"}},
        {std::string("\xFF\xFE" "a\0", 4), kEncodingUtf16LeBom, {"a"}},
        {std::string("\xFE\xFF\0a", 4), kEncodingUtf16BeBom, {"a"}},
        {"plain", kEncodingUtf8, {"plain"}},
        // A valid surrogate pair combines; a lone high surrogate stands alone.
        {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), kEncodingUtf16LeBom, {"\xF0\x9F\x98\x80"}},
        {std::string("\x3D\xD8" "a\0", 4), kEncodingUtf16Le, {"\xED\xA0\xBD" "a"}},
        // The last odd byte of UTF-16 is ignored.
        {std::string("a\0b\0c", 5), kEncodingUtf16Le, {"ab"}},
    };
    for (const Case& c : cases) {
        CodeText text;
        text.DecodeText(Bytes(c.bytes));
        EXPECT_EQ(text.GetEncoding(), c.encoding) << OracleProcess::ToHex((const unsigned char*)c.bytes.data(), c.bytes.size());
        EXPECT_EQ(LinesOf(text), c.lines);
    }
}

TEST(CodeText, SplitsLinesAndVotesForTheLineEnding)
{
    struct Case {
        const char* text;
        int32_t mode;
        std::vector<std::string> lines;
    };
    // A "\r\n" pair counts as one vote, not as a CR plus an LF. The first text has one vote of
    // each kind and LF wins the tie; the second has two CRLF against one CR. Text with no
    // terminator falls back to LF, and a terminator at the end opens one more, empty line.
    const Case cases[] = {
        {"x\r\ny\nz\r", kLineEndingLf, {"x", "y", "z", ""}},
        {"x\r\ny\r\nz\r", kLineEndingCrLf, {"x", "y", "z", ""}},
        {"x\ry\rz\r\n", kLineEndingCr, {"x", "y", "z", ""}},
        {"a", kLineEndingLf, {"a"}},
        {"a\r\n", kLineEndingCrLf, {"a", ""}},
        {"\n\n", kLineEndingLf, {"", "", ""}},
        {"", kLineEndingLf, {""}},
    };
    for (const Case& c : cases) {
        CodeText text;
        text.SetText(String::StringFromCStr(c.text));
        EXPECT_EQ(text.GetLineEnding(), c.mode) << c.text;
        EXPECT_EQ(LinesOf(text), c.lines) << c.text;
    }
}

TEST(CodeText, EqualLinesShareOneBuffer)
{
    Array<String> lines;
    SplitLines("}\nx\n}\n", 6, lines);
    ASSERT_EQ(lines.Count(), 4);
    // Both sides are const char*, so this compares addresses, not characters.
    EXPECT_EQ(lines[0].CStr(), lines[2].CStr());
    // Appending must detach the shared buffer first, or the first line would change as well.
    lines[2].AppendChar('!');
    EXPECT_STREQ(lines[0].CStr(), "}");
}

TEST(CodeText, EncodesWithMarkAndTerminators)
{
    CodeText text;
    text.SetText(String::StringFromCStr("a\r\nb"));
    ASSERT_TRUE(text.SetEncoding(kEncodingUtf16LeBom));
    // Ten bytes: two for the mark, then two for each of a, CR, LF and b.
    EXPECT_EQ(ToStd(text.EncodeText()), std::string("\xFF\xFE" "a\0\r\0\n\0b\0", 10));
    // The setters return false when nothing changes or the value is out of range. CRLF is refused
    // below because the vote in SetText already chose it.
    EXPECT_FALSE(text.SetEncoding(kEncodingUtf16LeBom));
    EXPECT_FALSE(text.SetEncoding(6));
    EXPECT_FALSE(text.SetLineEnding(kLineEndingCrLf));
    ASSERT_TRUE(text.SetLineEnding(kLineEndingCr));
    ASSERT_TRUE(text.SetEncoding(kEncodingUtf16Be));
    EXPECT_EQ(ToStd(text.EncodeText()), std::string("\0a\0\r\0b", 6));
}

TEST(CodeText, TakingDecodeEmptiesTheCallersBytes)
{
    CodeText text;
    Array<uint8_t> bytes = Bytes("one\ntwo");
    text.DecodeText(std::move(bytes));
    // std::move is only a cast, so the count drops to zero only if DecodeText itself takes the
    // contents.
    EXPECT_EQ(bytes.Count(), 0);
    EXPECT_EQ(LinesOf(text), (std::vector<std::string>{"one", "two"}));
}

// A stream that accepts a fixed number of bytes and then writes short.
class ShortStream : public Stream {
public:
    explicit ShortStream(int32_t room) : room(room) {}
    // Returns true even when it takes fewer bytes than offered, so a caller learns of a short
    // write only by comparing bytesWritten with size.
    bool Write(const void* buffer, int32_t size, int32_t& bytesWritten) override
    {
        bytesWritten = size < room ? size : room;
        received.append(static_cast<const char*>(buffer), size_t(bytesWritten));
        // The limit covers all calls together; once it reaches zero, further writes take nothing
        // and still return true.
        room -= bytesWritten;
        return true;
    }
    int32_t room;
    std::string received;
};

TEST(CodeText, WriteToMatchesEncodeTextAndReportsShortWrites)
{
    std::string source;
    // Two-byte and four-byte characters in every line exercise multi-byte output and, in UTF-16,
    // surrogate pairs.
    for (int i = 0; i < 3000; i++)
        source += "line " + std::to_string(i) + " \xC3\xA9\xF0\x9F\x98\x80\r\n";
    // Relies on the encoding constants being consecutive, from plain UTF-8 to marked big-endian
    // UTF-16.
    for (int32_t encoding = kEncodingUtf8; encoding <= kEncodingUtf16BeBom; encoding++) {
        CodeText text;
        text.SetText(String::StringFromChars(source.data(), int32_t(source.size())));
        text.SetEncoding(encoding);
        std::string expected = ToStd(text.EncodeText());
        ShortStream roomy(1 << 30);
        EXPECT_TRUE(text.WriteTo(&roomy));
        EXPECT_EQ(roomy.received, expected) << encoding;
        // One byte too little room makes just the end of the output fall short, so a writer that
        // skips checking its last write fails here.
        ShortStream cramped(int32_t(expected.size()) - 1);
        EXPECT_FALSE(text.WriteTo(&cramped)) << encoding;
    }
}

// Python generates texts with characters from every plane and mixed line
// ends, encodes each in the six file encodings, and says what a reader must
// make of them: the encoding, and the bytes written back after joining the
// lines with the winning terminator.
const char* const kRoundTripScript = R"PY(
import random, re, sys
rng = random.Random(7)
pool = [chr(c) for c in range(0x20, 0x7f)] + ['\u00e9', '\u4e2d', '\U0001F600', '\U00010348', '\uffff', '\t']
ends = ['\n', '\r', '\r\n']
codecs = [('utf-8', b''), ('utf-8', b'\xef\xbb\xbf'), ('utf-16-le', b''), ('utf-16-le', b'\xff\xfe'),
          ('utf-16-be', b''), ('utf-16-be', b'\xfe\xff')]
def mode_of(text):
    crlf = text.count('\r\n'); lf = text.count('\n') - crlf; cr = text.count('\r') - crlf
    if lf >= crlf and lf >= cr: return '\n'
    return '\r' if cr > crlf else '\r\n'
for case in range(40):
    parts = ['x']
    for _ in range(rng.randrange(0, 60)):
        r = rng.random()
        if r < 0.15: parts.append(rng.choice(ends))
        elif r < 0.25: parts.append(rng.choice(pool[-6:]))
        else: parts.append(rng.choice(pool[:95]))
    text = ''.join(parts)
    joined = mode_of(text).join(re.split('\r\n|\r|\n', text))
    for encoding, (codec, mark) in enumerate(codecs):
        data = mark + text.encode(codec)
        if mark == b'' and codec.startswith('utf-16'):
            zeros = [i for i, b in enumerate(data) if b == 0]
            odd = sum(1 for i in zeros if i & 1); even = len(zeros) - odd; q = len(data) // 4
            little = odd >= q and odd > even
            big = not little and even >= q and even > odd
            if not (little if codec.endswith('le') else big): continue
        print(encoding, data.hex(), (mark + joined.encode(codec)).hex())
)PY";

// Reads two digits per byte, so "0d0a" becomes CR LF. A leftover single digit is dropped, and
// std::stoi throws on a pair that does not start with a hex digit.
std::string FromHex(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

TEST(CodeText, RoundTripsPythonCodecsByteForByte)
{
    std::string output = OracleProcess::RunPythonOnInput("codetext_roundtrip", kRoundTripScript, "");
    ASSERT_FALSE(output.empty());
    std::istringstream lines(output);
    int32_t encoding = 0;
    std::string input;
    std::string expected;
    int32_t checked = 0;
    // Splitting on whitespace works because no field is ever empty: every generated text starts
    // with "x".
    while (lines >> encoding >> input >> expected) {
        CodeText text;
        text.DecodeText(Bytes(FromHex(input)));
        // The script prints the index into its codec list, so that list must keep the order of the
        // encoding constants.
        EXPECT_EQ(text.GetEncoding(), encoding) << input;
        std::string written = ToStd(text.EncodeText());
        // The output need not equal the input: "x\r\ny\n" ties, LF wins, and "x\ny\n" is expected.
        // Python prints lowercase hex without separators, and ToHex has to match that.
        EXPECT_EQ(OracleProcess::ToHex((const unsigned char*)written.data(), written.size()), expected) << input;
        checked++;
    }
    // Marked encodings and plain UTF-8 are never skipped, so 40 texts give at least 160 checks. A
    // lower count means the script's output was cut short or misread.
    EXPECT_GT(checked, 150);
}

} // namespace
