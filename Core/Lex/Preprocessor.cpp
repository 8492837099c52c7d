#include "Core/Lex/Preprocessor.h"

#include <cstring>

// Shared by all TextPreprocessor objects; while it is null, DefaultOpenInclude returns null for
// any name.
static PreprocessorFileOpener s_fileOpener = nullptr;

void TextPreprocessor::SetFileOpener(PreprocessorFileOpener opener) { s_fileOpener = opener; }

TextPreprocessor::TextPreprocessor(const PreprocessorOptions& preprocessorOptions) : options(preprocessorOptions)
{
    openInclude.BindMethod(this, &TextPreprocessor::DefaultOpenInclude);
    position.line = 0;
}

// The angle form names a path as it is; the quoted form is relative to the
// including file's folder. When that path does not open, each include
// folder is tried in front of it.
Stream* TextPreprocessor::DefaultOpenInclude(String& name, const String& folder, bool angle)
{
    String resolved;
    if (angle || folder.IsEmpty()) {
        resolved = name.GetNormalizedPath();
    } else {
        resolved = folder;
        resolved.AppendPath(name);
    }
    // The name is a result too: HandleInclude uses the path left in it for the once check, for
    // currentPath and for the folder of nested includes.
    name = resolved;
    if (!s_fileOpener)
        return nullptr;
    if (Stream* stream = s_fileOpener(resolved))
        return stream;
    for (const String& includeFolder : includeFolders) {
        String candidate = includeFolder;
        // The joined path is tried here, not the name as written: "a.h" included from folder src
        // is tried as src/a.h and then, with include folder lib, as lib/src/a.h.
        candidate.AppendPath(resolved);
        if (Stream* stream = s_fileOpener(candidate)) {
            name = candidate;
            return stream;
        }
    }
    return nullptr;
}

// Takes a comma-separated list: "A=1,B" queues A with the value 1 and B with an empty value, which
// comes out as a bare #define B.
void TextPreprocessor::AddDefines(const char* text)
{
    String all = String::StringFromCStr(text);
    for (const String& part : all.SplitCStr(",", false)) {
        Array<String> pieces = part.SplitCStr("=", true);
        if (pieces.Count() == 0 || part.IsEmpty())
            continue;
        Definition definition;
        definition.name = pieces[0];
        for (int32_t i = 1; i < pieces.Count(); i++) {
            // The split removed the equal signs, so further pieces are joined by blanks: "A=b=c"
            // gives A the value "b c".
            if (i > 1)
                definition.value.AppendChar(' ');
            definition.value.Append(pieces[i]);
        }
        pending.Add(definition);
    }
}

bool TextPreprocessor::Preprocess(const String& path)
{
    // A failed run returns without popping its include records, so they are dropped here, before
    // the next run.
    includeStack.Clear();
    onceSet.Clear();
    fileNumbers.Clear();
    output.Resize(0);
    output.Reserve(4096);
    String resolved = path.GetNormalizedPath();
    // The root gets number 0 under the same spelling that position.file receives below, since
    // WriteLineDirective looks numbers up by position.file.
    if (options.numberedFiles)
        fileNumbers.ValueAt(fileNumbers.FindOrAdd(resolved)) = 0;
    position.file = resolved;
    position.line = 1;
    Stream* stream = openInclude.Invoke(resolved, String(), false);
    if (!stream) {
        Report(error, "cannot open file");
        return false;
    }
    input = stream;
    // Taken after the call, because the opener may have changed resolved.
    currentPath = resolved;
    currentFolder = resolved;
    currentFolder.AppendPathCStr("..");
    return ScanFile(0);
}

// After a failed run this is the text written up to the failure.
String TextPreprocessor::GetOutput() const
{
    return String::StringFromChars(reinterpret_cast<const char*>(output.Data()), output.Count());
}

void TextPreprocessor::Report(const ReportFn& target, const char* message) { target.Invoke(message, position); }

void TextPreprocessor::Write(const char* text) { WriteBytes(text, int32_t(std::strlen(text))); }

void TextPreprocessor::WriteBytes(const void* bytes, int32_t count) { output.Append(bytes, count); }

// One line feed for each line end of a directive that leaves no text, so
// that the lines after it keep their numbers.
void TextPreprocessor::WriteLineFeeds(const Array<uint8_t>& text)
{
    for (uint8_t c : text)
        if (c == '\n')
            WriteByte('\n');
}

static bool IsNameStart(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

static bool IsNameByte(uint8_t c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

static bool IsLineEnd(uint8_t c) { return c == '\n' || c == '\r'; }

// Length of the line end at `at` (a CR LF pair counts as one line end).
static int32_t LineEndLength(const Array<uint8_t>& text, int32_t at)
{
    return text[at] == '\r' && at + 1 < text.Count() && text[at + 1] == '\n' ? 2 : 1;
}

// Copies one file to the output; the root has depth 0. The bytes are held in a local array, so the
// outer file's text and index survive the recursion through HandleInclude.
bool TextPreprocessor::ScanFile(int32_t depth)
{
    if (depth > kMaxIncludeDepth) {
        Report(error, "include nesting too deep");
        return false;
    }
    Array<uint8_t> text;
    bool read = input && input->ReadAll(text, 1, INT32_MAX);
    // The member merely hands an opened stream to this read; HandleInclude sets it again before it
    // scans a nested file.
    input = nullptr;
    if (!read) {
        Report(error, "cannot read file");
        return false;
    }
    // With a line end guaranteed at the end, a directive on the last line is still closed by a
    // line feed, and a #line written after an included file starts on its own line.
    if (text.Count() == 0 || !IsLineEnd(text.Last()))
        text.Add('\n');
    int32_t at = 0;
    if (text.Count() >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF)
        at = 3;
    while (at < text.Count()) {
        uint8_t c = text[at];
        uint8_t next = at + 1 < text.Count() ? text[at + 1] : 0;
        if (IsLineEnd(c)) {
            at += LineEndLength(text, at);
            position.line++;
            WriteByte('\n');
            // Tested at line ends met in this loop, so the output can pass the limit by the length
            // of a line or a long comment before the run stops.
            if (output.Count() > maxOutputSize) {
                Report(error, "output too large");
                return false;
            }
        } else if (c == '"' || c == '\'') {
            // Strings and comments are tested before "#", so a "#" inside them is copied as text
            // and starts no directive.
            at = CopyQuoted(text, at);
        } else if (c == '/' && next == '/') {
            at = CopyLineComment(text, at);
        } else if (c == '/' && next == '*') {
            at = CopyBlockComment(text, at);
        } else if (c == '#') {
            at = ReadDirective(text, at);
            if (!HandleDirective(depth))
                return false;
            WritePendingDefinitions();
        } else {
            // Blanks and comments do not release the pending definitions, so those can still
            // follow a comment at the top of the file.
            if (c > 32)
                WritePendingDefinitions();
            WriteByte(c);
            at++;
        }
    }
    return true;
}

// Up to the next byte equal to the opening quote; a backslash does not
// escape it. Returns the index after the string.
int32_t TextPreprocessor::CopyQuoted(const Array<uint8_t>& text, int32_t at)
{
    uint8_t quote = text[at++];
    WriteByte(quote);
    while (at < text.Count()) {
        uint8_t c = text[at];
        if (c == quote) {
            WriteByte(c);
            return at + 1;
        }
        if (IsLineEnd(c)) {
            // The opening quote lies before this place, so at - 1 is in range. The string runs on
            // past the line end either way; a backslash just spares the warning.
            bool continued = text[at - 1] == '\\';
            at += LineEndLength(text, at);
            position.line++;
            WriteByte('\n');
            if (!continued)
                Report(warning, "newline in string constant");
            continue;
        }
        WriteByte(c);
        at++;
    }
    Report(warning, "unterminated string constant");
    // Supplies the missing quote, so that output written after this file does not fall inside the
    // string.
    WriteByte(quote);
    return at;
}

// Up to the line end, which stays for the caller; a backslash right before
// a line end carries the comment on.
int32_t TextPreprocessor::CopyLineComment(const Array<uint8_t>& text, int32_t at)
{
    WriteBytes("//", 2);
    at += 2;
    while (at < text.Count()) {
        uint8_t c = text[at];
        if (IsLineEnd(c)) {
            if (text[at - 1] != '\\')
                return at;
            at += LineEndLength(text, at);
            position.line++;
            WriteByte('\n');
            continue;
        }
        WriteByte(c);
        at++;
    }
    return at;
}

int32_t TextPreprocessor::CopyBlockComment(const Array<uint8_t>& text, int32_t at)
{
    WriteBytes("/*", 2);
    at += 2;
    while (at < text.Count()) {
        uint8_t c = text[at];
        if (c == '*' && at + 1 < text.Count() && text[at + 1] == '/') {
            WriteBytes("*/", 2);
            return at + 2;
        }
        if (IsLineEnd(c)) {
            at += LineEndLength(text, at);
            position.line++;
            WriteByte('\n');
            continue;
        }
        WriteByte(c);
        at++;
    }
    Report(warning, "unterminated multi-line comment");
    return at;
}

// The directive from "#" to its line end, which it includes; continued
// lines come along. Every line end is stored as a line feed. The line
// counter is left at the directive's first line.
int32_t TextPreprocessor::ReadDirective(const Array<uint8_t>& text, int32_t at)
{
    directive.Resize(0);
    while (at < text.Count()) {
        uint8_t c = text[at];
        if (IsLineEnd(c)) {
            bool continued = at > 0 && text[at - 1] == '\\';
            at += LineEndLength(text, at);
            // The backslash before it stays in the buffer, so a continued directive that is copied
            // through keeps its lines.
            directive.Add('\n');
            if (!continued)
                break;
            continue;
        }
        directive.Add(c);
        at++;
    }
    return at;
}

static int32_t CountLineFeeds(const Array<uint8_t>& text)
{
    int32_t count = 0;
    for (uint8_t c : text)
        count += c == '\n';
    return count;
}

bool TextPreprocessor::HandleDirective(int32_t depth)
{
    const uint8_t* text = directive.Data();
    int32_t length = directive.Count();
    int32_t at = 1;
    // This also passes the closing line feed, so a lone "#" reaches the end of the buffer and is
    // reported as an error.
    while (at < length && text[at] < 33)
        at++;
    int32_t nameStart = at;
    if (at >= length || !IsNameStart(text[at])) {
        Report(error, "invalid directive (missing identitifer)");
        return false;
    }
    while (at < length && IsNameByte(text[at]))
        at++;
    String name = String::StringFromChars(reinterpret_cast<const char*>(text + nameStart), at - nameStart);
    // The allowed directive may stand before the definitions: they stay pending here, and ScanFile
    // writes them right after it.
    if (!name.Equals(options.allowedDirective))
        WritePendingDefinitions();
    int32_t lineEnds = CountLineFeeds(directive);

    String whole = String::StringFromChars(reinterpret_cast<const char*>(text), length);
    if (customDirective.Invoke(name, whole)) {
        WriteLineFeeds(directive);
    } else if (name.EqualsCStr("include")) {
        position.line += lineEnds;
        return HandleInclude(at, depth);
    } else if (name.EqualsCStr("pragma")) {
        while (at < length && (text[at] == ' ' || text[at] == '\t'))
            at++;
        int32_t wordStart = at;
        while (at < length && IsNameByte(text[at]))
            at++;
        if (at - wordStart == 4 && std::memcmp(text + wordStart, "once", 4) == 0) {
            onceSet.Insert(currentPath);
            WriteLineFeeds(directive);
        } else {
            WriteBytes(text, length);
        }
    } else {
        WriteBytes(text, length);
    }
    // Advanced last, so that reports made while the directive is handled name its first line. A
    // directive continued over two lines adds 2.
    position.line += lineEnds;
    return true;
}

// The name after "include" in the directive buffer, opened and scanned in
// place. The line counter is already past the directive.
bool TextPreprocessor::HandleInclude(int32_t at, int32_t depth)
{
    const uint8_t* text = directive.Data();
    int32_t length = directive.Count();
    while (at < length && (text[at] == ' ' || text[at] == '\t'))
        at++;
    if (at >= length || (text[at] != '<' && text[at] != '"')) {
        // HandleDirective has already moved the line on; this goes back so that the report names
        // the directive's first line.
        position.line -= CountLineFeeds(directive);
        Report(error, "bad include format");
        return false;
    }
    bool angle = text[at] == '<';
    uint8_t close = angle ? '>' : '"';
    int32_t nameStart = ++at;
    while (at < length && text[at] != close && text[at] != '\n')
        at++;
    String name = String::StringFromChars(reinterpret_cast<const char*>(text + nameStart), at - nameStart);

    PushInclude();
    position.file = name;
    position.line = 1;
    String resolved = name;
    RefPtr<Stream> opened = openInclude.Invoke(resolved, currentFolder, angle);
    if (!opened) {
        if (!options.missingIncludesAsText) {
            Report(error, "cannot open file");
            return false;
        }
        String message = String::Printf("include %s not found", name.CStr());
        String line = String::Printf("#error %s", message.CStr());
        Write(line.CStr());
        WriteByte('\n');
        PopInclude();
        return true;
    }
    if (onceSet.Contains(resolved)) {
        PopInclude();
        WriteLineFeeds(directive);
        return true;
    }
    currentFolder = resolved;
    currentFolder.AppendPathCStr("..");
    currentPath = resolved;
    input = opened;
    WriteLineDirective(true);
    // The nested scan reuses the directive buffer, so text and length must not be used after this
    // call. On failure nothing is popped, and position stays where the error occurred.
    if (!ScanFile(depth + 1))
        return false;
    PopInclude();
    WriteLineDirective(true);
    return true;
}

void TextPreprocessor::PushInclude()
{
    includeStack.Add(IncludeRecord{position, currentPath, currentFolder});
}

void TextPreprocessor::PopInclude()
{
    // Needs a matching PushInclude. The record is a reference into the stack, so its fields are
    // copied out before the stack shrinks.
    IncludeRecord& record = includeStack.Last();
    position = record.position;
    currentPath = record.path;
    currentFolder = record.folder;
    includeStack.Resize(includeStack.Count() - 1);
}

void TextPreprocessor::WritePendingDefinitions()
{
    for (const Definition& definition : pending) {
        String line = definition.value.IsEmpty()
                          ? String::Printf("#define %s\n", definition.name.CStr())
                          : String::Printf("#define %s %s\n", definition.name.CStr(), definition.value.CStr());
        Write(line.CStr());
        // The added line would shift the numbering of what follows, so the current line is stated
        // again after each definition.
        WriteLineDirective(false);
    }
    pending.Resize(0);
}

void TextPreprocessor::WriteLineDirective(bool withFile)
{
    if (!options.emitLineDirectives)
        return;
    int32_t line = position.line - options.lineBase;
    String text;
    if (!withFile) {
        text = String::Printf("#line %d\n", line);
    } else if (options.numberedFiles) {
        int32_t count = fileNumbers.Count();
        int32_t index = fileNumbers.FindOrAdd(position.file);
        // A grown map means a new name, whose number is the count before it was added: the root
        // has 0, the next new name gets 1. Included files are keyed by the name written in the
        // directive.
        if (fileNumbers.Count() > count)
            fileNumbers.ValueAt(index) = count;
        text = String::Printf("#line %d %d\n", line, fileNumbers.ValueAt(index));
    } else {
        text = String::Printf("#line %d \"%s\"\n", line, position.file.CStr());
    }
    Write(text.CStr());
}
