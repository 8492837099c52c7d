/*
 * Converts file bytes to UTF-8 lines and back, and keeps those lines with the encoding and line
 * ending to save them in. Loading detects the encoding, converts to UTF-8, splits at the
 * terminators and then swaps the new lines in under the mutex. Saving puts the terminators back
 * between the lines and encodes, either into one array (EncodeText) or line by line into a stream
 * (WriteTo). Lines never contain their terminators when they come from SplitLines, so a file with
 * mixed endings is saved with a single kind.
 */
#include "Gui/CodeEdit/CodeText.h"

#include "Core/Containers/HashSet.h"
#include "Core/IO/BufferedStream.h"
#include "Core/IO/Stream.h"
#include "Core/Text/Utf8.h"

#include <cstring>

static constexpr int32_t kWriteBufferBytes = 8192;

// Zero bytes at even and odd offsets tell UTF-16 without a byte order mark
// from 8-bit text: mostly-ASCII UTF-16 has a zero in every other byte.
static int32_t DetectEncoding(const uint8_t* b, int32_t n, int32_t* start)
{
    *start = 0;
    // Marks are tested before the zero-byte count, and start then skips them so that they do not
    // become part of the text.
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        *start = 3;
        return kEncodingUtf8Bom;
    }
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        *start = 2;
        return kEncodingUtf16BeBom;
    }
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        *start = 2;
        return kEncodingUtf16LeBom;
    }
    int32_t even = 0;
    int32_t odd = 0;
    for (int32_t i = 0; i < n; i++) {
        if (b[i] == 0) {
            if (i & 1)
                odd++;
            else
                even++;
        }
    }
    // One side must hold zeros in at least a quarter of all bytes and also outnumber the other.
    // "A" and "B" in UTF-16 little-endian are 41 00 42 00: odd is 2, even is 0 and quarter is 1.
    // The strict comparison matters for inputs under four bytes, where quarter is 0: with no
    // zeros, or no bytes at all, both tests fail and the result is UTF-8.
    int32_t quarter = n / 4;
    if (odd >= quarter && odd > even)
        return kEncodingUtf16Le;
    if (even >= quarter && even > odd)
        return kEncodingUtf16Be;
    return kEncodingUtf8;
}

static bool IsBigEndian(int32_t encoding)
{
    return encoding == kEncodingUtf16Be || encoding == kEncodingUtf16BeBom;
}

static bool IsUtf16(int32_t encoding)
{
    // Relies on the four UTF-16 values being contiguous in CodeTextEncoding.
    return encoding >= kEncodingUtf16Le && encoding <= kEncodingUtf16BeBom;
}

// A valid surrogate pair becomes one code point; any other unit, a lone
// surrogate included, is encoded on its own. A last odd byte is ignored.
static String DecodeUtf16(const uint8_t* b, int32_t n, bool bigEndian)
{
    int32_t units = n / 2;
    Array<char> utf8;
    // A single unit needs at most three UTF-8 bytes, and a pair needs four for its two units, so
    // three per unit always suffices. The extra byte keeps the buffer non-empty when there are no
    // units.
    utf8.Resize(units * 3 + 1);
    char* out = utf8.Data();
    char* outEnd = out + utf8.Count();
    auto unitAt = [&](int32_t i) {
        return bigEndian ? int32_t(b[2 * i]) << 8 | b[2 * i + 1] : int32_t(b[2 * i + 1]) << 8 | b[2 * i];
    };
    for (int32_t i = 0; i < units; i++) {
        int32_t unit = unitAt(i);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
            int32_t low = unitAt(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600, and the increment below skips the low half already used.
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i++;
            }
        }
        out += Utf8Encode(unit, out, outEnd);
    }
    return String::StringFromRange(utf8.Data(), out);
}

String DecodeTextBytes(const uint8_t* bytes, int32_t count, int32_t* encoding)
{
    int32_t start = 0;
    *encoding = DetectEncoding(bytes, count, &start);
    if (IsUtf16(*encoding))
        return DecodeUtf16(bytes + start, count - start, IsBigEndian(*encoding));
    return String::StringFromChars(reinterpret_cast<const char*>(bytes + start), count - start);
}

void AppendByteOrderMark(int32_t encoding, Array<uint8_t>& bytes)
{
    static const uint8_t kUtf8Mark[] = {0xEF, 0xBB, 0xBF};
    static const uint8_t kLeMark[] = {0xFF, 0xFE};
    static const uint8_t kBeMark[] = {0xFE, 0xFF};
    if (encoding == kEncodingUtf8Bom)
        bytes.Append(kUtf8Mark, 3);
    else if (encoding == kEncodingUtf16LeBom)
        bytes.Append(kLeMark, 2);
    else if (encoding == kEncodingUtf16BeBom)
        bytes.Append(kBeMark, 2);
}

// Expects a unit from 0 to 0xFFFF. 0x20AC is appended as AC 20 in little-endian order and as 20 AC
// in big-endian order.
static void AppendUnit(int32_t unit, bool bigEndian, Array<uint8_t>& bytes)
{
    uint8_t pair[2] = {uint8_t(unit & 0xFF), uint8_t(unit >> 8)};
    if (bigEndian) {
        pair[0] = uint8_t(unit >> 8);
        pair[1] = uint8_t(unit & 0xFF);
    }
    bytes.Append(pair, 2);
}

// Code points above U+FFFF become surrogate pairs; forms beyond U+10FFFF
// cannot be represented and become '?', as invalid UTF-8 reads.
void AppendEncodedText(const char* text, int32_t length, int32_t encoding, Array<uint8_t>& bytes)
{
    // The text is already UTF-8, so its bytes go out unchanged, malformed sequences included.
    if (!IsUtf16(encoding)) {
        bytes.Append(text, length);
        return;
    }
    bool bigEndian = IsBigEndian(encoding);
    for (Utf8Iterator it = Utf8Iterator::Begin(text, text + length); !it.AtEnd(); it.Next()) {
        int32_t cp = it.codePoint;
        if (cp > 0x10FFFF || cp < 0)
            cp = '?';
        if (cp >= 0x10000) {
            // The reverse of the pairing in DecodeUtf16: 0x1F600 less 0x10000 is 0xF600, whose
            // upper bits give D83D and whose low ten bits give DE00.
            AppendUnit(0xD800 + ((cp - 0x10000) >> 10), bigEndian, bytes);
            AppendUnit(0xDC00 + ((cp - 0x10000) & 0x3FF), bigEndian, bytes);
        } else {
            AppendUnit(cp, bigEndian, bytes);
        }
    }
}

// Repeated lines (blank ones, closing braces) share one buffer until one of
// them is edited: strings copy on write.
static void AddLine(const char* begin, int32_t length, HashSet<String>& seen, Array<String>& lines)
{
    String line = String::StringFromChars(begin, length);
    int32_t found = seen.Find(line);
    if (found >= 0) {
        lines.Add(seen.KeyAt(found));
        return;
    }
    seen.Insert(line);
    lines.Add(line);
}

int32_t SplitLines(const char* text, int32_t length, Array<String>& lines)
{
    // Lives for this call only, so lines are shared within one split text and not between
    // documents.
    HashSet<String> seen;
    int32_t lf = 0;
    int32_t crlf = 0;
    int32_t cr = 0;
    int32_t lineStart = 0;
    for (int32_t i = 0; i < length; i++) {
        char c = text[i];
        if (c != '\n' && c != '\r')
            continue;
        AddLine(text + lineStart, i - lineStart, seen, lines);
        if (c == '\n') {
            lf++;
        } else if (i + 1 < length && text[i + 1] == '\n') {
            crlf++;
            // Steps over the LF so that CR LF counts as one terminator; otherwise it would produce
            // an extra empty line.
            i++;
        } else {
            cr++;
        }
        lineStart = i + 1;
    }
    // Whatever follows the last terminator is a line too, even when empty: "a\n" gives "a" and "".
    // That empty line makes JoinLines write the final terminator again.
    if (length > 0)
        AddLine(text + lineStart, length - lineStart, seen, lines);
    // Also covers text without any terminator, where all three counts are 0. When CR and CR LF tie
    // ahead of LF, the next line picks CR LF.
    if (lf >= crlf && lf >= cr)
        return kLineEndingLf;
    return cr > crlf ? kLineEndingCr : kLineEndingCrLf;
}

const char* LineEndingText(int32_t lineEnding)
{
    if (lineEnding == kLineEndingCrLf)
        return "\r\n";
    if (lineEnding == kLineEndingCr)
        return "\r";
    return "\n";
}

CodeText::CodeText() : encoding(kEncodingUtf8), lineEnding(kLineEndingLf)
{
    // Because the mutex is recursive, a thread that already holds it through GetMutex can still
    // call the methods that lock it.
    mutex.InitRecursive(true);
    lines.Add(String());
}

CodeText::~CodeText()
{
    mutex.Destroy();
}

void CodeText::SetLines(Array<String>& newLines, int32_t mode)
{
    // Keeps the rule that a document has at least one line, since SplitLines gives none for empty
    // text.
    if (newLines.Count() == 0)
        newLines.Add(String());
    MutexLock lock(&mutex);
    // The lines are moved, not copied, so the caller's array must not be relied on afterwards.
    // Lines and mode change under the same lock, so a reader that holds the mutex sees them match.
    lines = std::move(newLines);
    lineEnding = mode;
}

void CodeText::SetText(const String& text)
{
    Array<String> newLines;
    // Splitting works on a local array before SetLines takes the mutex, so other threads are not
    // held up while a large text is parsed.
    int32_t mode = SplitLines(text.CStr(), text.Length(), newLines);
    SetLines(newLines, mode);
}

void CodeText::DecodeText(const Array<uint8_t>& bytes)
{
    int32_t detected = 0;
    String text = DecodeTextBytes(bytes.Data(), bytes.Count(), &detected);
    SetText(text);
    MutexLock lock(&mutex);
    encoding = detected;
}

void CodeText::DecodeText(Array<uint8_t>&& bytes)
{
    int32_t detected = 0;
    String text = DecodeTextBytes(bytes.Data(), bytes.Count(), &detected);
    bytes.Clear();
    SetText(text);
    MutexLock lock(&mutex);
    encoding = detected;
}

String CodeText::JoinLines()
{
    MutexLock lock(&mutex);
    return JoinLinesLocked();
}

String CodeText::JoinLinesLocked() const
{
    const char* terminator = LineEndingText(lineEnding);
    String text;
    for (int32_t i = 0; i < lines.Count(); i++) {
        // The terminator goes before every line but the first, so none follows the last.
        if (i > 0)
            text.AppendCStr(terminator);
        text.Append(lines[i]);
    }
    return text;
}

Array<uint8_t> CodeText::EncodeText()
{
    MutexLock lock(&mutex);
    Array<uint8_t> bytes;
    AppendByteOrderMark(encoding, bytes);
    // The mutex is held from reading the encoding to the last appended byte, so the mark, the
    // terminators and the text belong to the same state of the document.
    String text = JoinLinesLocked();
    AppendEncodedText(text.CStr(), text.Length(), encoding, bytes);
    return bytes;
}

static bool WriteAll(Stream* stream, const Array<uint8_t>& bytes)
{
    // Empty arrays are normal here: an encoding without a mark and an empty line both produce one,
    // and neither should reach the stream.
    if (bytes.Count() == 0)
        return true;
    int32_t written = 0;
    return stream->Write(bytes.Data(), bytes.Count(), written) && written == bytes.Count();
}

bool WriteEncodedLines(Stream* stream, int32_t encoding, int32_t lineEnding, int32_t count,
                       const String& (*lineAt)(const void* owner, int32_t index), const void* owner)
{
    BufferedStream buffered(stream, kWriteBufferBytes);
    Array<uint8_t> chunk;
    AppendByteOrderMark(encoding, chunk);
    if (!WriteAll(&buffered, chunk))
        return false;
    Array<uint8_t> terminator;
    const char* ending = LineEndingText(lineEnding);
    // Terminators need encoding as well: CR LF in UTF-16 little-endian is 0D 00 0A 00. It is the
    // same between all lines, so it is built once before the loop.
    AppendEncodedText(ending, int32_t(std::strlen(ending)), encoding, terminator);
    for (int32_t i = 0; i < count; i++) {
        if (i > 0 && !WriteAll(&buffered, terminator))
            return false;
        chunk.Resize(0);
        const String& line = lineAt(owner, i);
        // Encoding line by line gives the same bytes as encoding the joined text, because LF and
        // CR never occur inside a multi-byte UTF-8 character and a split therefore cuts none
        // apart.
        AppendEncodedText(line.CStr(), line.Length(), encoding, chunk);
        if (!WriteAll(&buffered, chunk))
            return false;
    }
    // The last bytes may still sit in the buffer, so success is known only after this flush.
    return buffered.Flush();
}

bool CodeText::WriteTo(Stream* stream)
{
    // Held for the whole write, so a thread that wants to change the document waits until the
    // stream is done.
    MutexLock lock(&mutex);
    // Captures nothing, which lets it convert to the plain function pointer WriteEncodedLines
    // takes; the line array travels through owner instead.
    auto lineAt = [](const void* owner, int32_t index) -> const String& {
        return static_cast<const Array<String>*>(owner)->operator[](index);
    };
    return WriteEncodedLines(stream, encoding, lineEnding, lines.Count(), lineAt, &lines);
}

bool CodeText::SetEncoding(int32_t value)
{
    // Setting the current value again returns false, so the caller records no undo step for it. A
    // change affects only later saves, as the lines stay UTF-8 in memory.
    if (value < kEncodingUtf8 || value > kEncodingUtf16BeBom || value == encoding)
        return false;
    MutexLock lock(&mutex);
    encoding = value;
    return true;
}

bool CodeText::SetLineEnding(int32_t value)
{
    // The range test relies on LF being the lowest and CR the highest mode. No line needs
    // rewriting, since terminators are added only when the text is joined or written.
    if (value < kLineEndingLf || value > kLineEndingCr || value == lineEnding)
        return false;
    MutexLock lock(&mutex);
    lineEnding = value;
    return true;
}
