// The text of one code-editor document, without the widget: UTF-8 lines, the
// save encoding and the line-ending mode, with the conversions from file
// bytes to lines and back. The code editor widget owns one per document;
// Lintrel decodes every file it opens and encodes every file it saves here.
//
// Encodings: 0 UTF-8, 1 UTF-8 with byte order mark, 2/3 UTF-16 little-endian
// without/with mark, 4/5 UTF-16 big-endian without/with mark. Characters above
// U+FFFF travel as surrogate pairs; a lone surrogate decodes on its own.
// Line endings: 0 LF, 1 CR LF, 2 CR.
//
// Thread safety: the recursive document mutex guards the lines, the encoding
// and the line-ending mode; JoinLines, EncodeText and WriteTo hold it while
// reading, so a worker may save while the owner reads.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Locks/Mutex.h"
#include "Core/Text/String.h"

#include <cstdint>

class Stream;

enum CodeLineEnding : int32_t {
    kLineEndingLf = 0,
    kLineEndingCrLf = 1,
    kLineEndingCr = 2,
};

enum CodeTextEncoding : int32_t {
    kEncodingUtf8 = 0,
    kEncodingUtf8Bom = 1,
    kEncodingUtf16Le = 2,
    kEncodingUtf16LeBom = 3,
    kEncodingUtf16Be = 4,
    kEncodingUtf16BeBom = 5,
};

// Detects the encoding of file bytes (byte order marks, then the zero bytes
// at even and odd offsets) and converts them to UTF-8. Never fails.
String DecodeTextBytes(const uint8_t* bytes, int32_t count, int32_t* encoding);

// Appends the byte order mark of an encoding.
void AppendByteOrderMark(int32_t encoding, Array<uint8_t>& bytes);

// Appends UTF-8 text in an encoding, without a byte order mark.
void AppendEncodedText(const char* text, int32_t length, int32_t encoding, Array<uint8_t>& bytes);

// Splits UTF-8 text at LF, CR LF and lone CR into lines (equal lines share one
// buffer) and returns the most common terminator's mode (ties go to LF). An
// empty text gives no line.
int32_t SplitLines(const char* text, int32_t length, Array<String>& lines);

// Byte order mark, then the lines with the mode's terminator between them,
// in the encoding, through an 8192-byte buffer; lineAt(owner, i) gives line i.
// False as soon as a write fails or comes up short, else the final flush's result.
bool WriteEncodedLines(Stream* stream, int32_t encoding, int32_t lineEnding, int32_t count,
                       const String& (*lineAt)(const void* owner, int32_t index), const void* owner);

// The terminator bytes of a line-ending mode ("\n" for unknown modes).
const char* LineEndingText(int32_t lineEnding);

class CodeText {
public:
    CodeText();
    ~CodeText();
    CodeText(const CodeText&) = delete;
    CodeText& operator=(const CodeText&) = delete;

    // Replaces the lines and detects the line-ending mode; an empty text
    // leaves one empty line.
    void SetText(const String& text);
    // Detects the encoding, sets the text and stores the encoding.
    void DecodeText(const Array<uint8_t>& bytes);
    // The same, but empties the caller's array (releasing its memory) before
    // the lines are built, so a large file is not held twice.
    void DecodeText(Array<uint8_t>&& bytes);

    // The lines joined by the mode's terminator, none after the last line.
    String JoinLines();
    // The same for a caller that already holds the document mutex.
    String JoinLinesLocked() const;

    // Byte order mark, then the joined text in the save encoding.
    Array<uint8_t> EncodeText();
    // The same bytes written through an 8192-byte buffer; false as soon as a
    // write fails or comes up short, else the result of the final flush.
    bool WriteTo(Stream* stream);

    // True when the value was valid and differs from the current one; the
    // caller records the undo step and marks the document modified then.
    bool SetEncoding(int32_t encoding);
    bool SetLineEnding(int32_t lineEnding);
    int32_t GetEncoding() const { return encoding; }
    int32_t GetLineEnding() const { return lineEnding; }

    int32_t LineCount() const { return lines.Count(); }
    const String& Line(int32_t index) const { return lines[index]; }
    Mutex* GetMutex() { return &mutex; }

private:
    void SetLines(Array<String>& newLines, int32_t mode);

    Mutex mutex;         // recursive; guards lines, encoding and lineEnding
    Array<String> lines; // at least one line
    int32_t encoding;
    int32_t lineEnding;
};
