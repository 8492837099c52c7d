// TextPreprocessor: prepares C-like source text for a consumer that has a
// preprocessor of its own but no file system (the shader loader runs every
// shader through it before handing the text to OpenGL). It resolves
// "include" and "pragma once", injects "#define" lines for definitions the
// caller gives, keeps line numbers right with "#line" directives and turns
// every line end into a line feed. Conditionals, macros, comments, strings
// and other directives pass through unchanged.
//
// Includes are opened through the openInclude delegate; its default
// resolves the name against the including file's folder (or takes it as it
// is in the angle form), then against each include folder, and opens the
// result through the file opener that the virtual file system installs.
// Errors and warnings go to their delegates with the current position.
// A preprocessor belongs to one thread at a time.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/HashSet.h"
#include "Core/IO/Stream.h"
#include "Core/Text/String.h"

#include <cstdint>

struct PreprocessorOptions {
    // The directive allowed before the injected definitions ("version").
    String allowedDirective;
    // Subtracted from every line number written into a "#line" directive.
    uint8_t lineBase = 0;
    // An include that cannot be opened becomes an "#error" line.
    uint8_t missingIncludesAsText = 0;
    // "#line" directives name files by number instead of by path.
    uint8_t numberedFiles = 0;
    uint8_t emitLineDirectives = 1;
};

struct PreprocessorPosition {
    String file;
    int32_t line;
};

// Opens a file for reading by path; null when it cannot be opened.
using PreprocessorFileOpener = Stream* (*)(const String& path);

class TextPreprocessor {
public:
    // Include nesting deeper than this fails.
    static constexpr int32_t kMaxIncludeDepth = 256;
    // A run whose output grows past this fails: includes that fan out would
    // otherwise multiply the text without end.
    static constexpr int32_t kMaxOutputSize = 256 << 20;

    // {name (in: as written; out: the resolved path), folder of the including
    // file, angle form} -> a new stream or null.
    using OpenIncludeFn = Delegate<Stream*(String&, const String&, bool)>;
    using ReportFn = Delegate<void(const char*, const PreprocessorPosition&)>;
    // {directive name, directive text} -> true when it took the directive.
    using CustomDirectiveFn = Delegate<bool(const String&, const String&)>;

    explicit TextPreprocessor(const PreprocessorOptions& preprocessorOptions);
    TextPreprocessor(const TextPreprocessor&) = delete;
    TextPreprocessor& operator=(const TextPreprocessor&) = delete;

    // "A=1,B,C=x=y": each part a name and a value (further "=" pieces join the
    // value with a space); they are written once, before the first code.
    void AddDefines(const char* text);
    bool Preprocess(const String& path);
    String GetOutput() const;

    // The file system behind the default include opener; null until the
    // virtual file system installs itself.
    static void SetFileOpener(PreprocessorFileOpener opener);

    OpenIncludeFn openInclude;
    ReportFn error;
    ReportFn warning;
    CustomDirectiveFn customDirective;

    PreprocessorOptions options;
    int32_t maxOutputSize = kMaxOutputSize;
    Array<String> includeFolders;
    Array<uint8_t> output;

private:
    struct Definition {
        String name;
        String value;
    };
    struct IncludeRecord {
        PreprocessorPosition position;
        String path;
        String folder;
    };

    Stream* DefaultOpenInclude(String& name, const String& folder, bool angle);
    bool ScanFile(int32_t depth);
    int32_t CopyQuoted(const Array<uint8_t>& text, int32_t at);
    int32_t CopyLineComment(const Array<uint8_t>& text, int32_t at);
    int32_t CopyBlockComment(const Array<uint8_t>& text, int32_t at);
    int32_t ReadDirective(const Array<uint8_t>& text, int32_t at);
    bool HandleDirective(int32_t depth);
    bool HandleInclude(int32_t at, int32_t depth);
    void WritePendingDefinitions();
    void WriteLineDirective(bool withFile);
    void WriteLineFeeds(const Array<uint8_t>& text);
    void Write(const char* text);
    void WriteBytes(const void* bytes, int32_t count);
    void WriteByte(uint8_t byte) { output.Add(byte); }
    void Report(const ReportFn& target, const char* message);
    void PushInclude();
    void PopInclude();

    RefPtr<Stream> input;
    PreprocessorPosition position;
    String currentPath;
    String currentFolder;
    Array<uint8_t> directive;
    HashSet<String> onceSet;
    Array<Definition> pending;
    Array<IncludeRecord> includeStack;
    HashMap<String, int32_t> fileNumbers;
};
