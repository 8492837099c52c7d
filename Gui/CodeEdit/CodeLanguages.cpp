/*
 * Configures the highlighters for the five languages and chooses one from a path's extension. A
 * caller turns a path into a CodeLanguage, then passes that value to CreateCodeHighlighter, which
 * builds the matching object. GLSL, C and C++ differ from the base scanner only in what their
 * constructors set: option bytes, the digit separator and keyword lists. Text replaces the
 * scanning itself with a small rule for numbers, while Script is the base scanner with its own
 * defaults.
 */
#include "Gui/CodeEdit/CodeLanguages.h"

#include "Gui/CodeEdit/SyntaxTheme.h"

// The array reaches SetKeywords as a bare pointer without a count, so the closing nullptr is what
// marks its end. The same holds for the other word lists below, and new words must go before it.
static const char* const kGlslKeywords[] = {
    "attribute", "const", "uniform", "varying", "layout", "centroid", "flat", "smooth", "noperspective", "break",
    "continue", "do", "for", "while", "switch", "case", "default", "if", "else", "in", "out", "inout", "float",
    "int", "void", "true", "false", "invariant", "discard", "return", "mat2", "mat3", "mat4", "mat2x2", "mat2x3",
    "mat2x4", "mat3x2", "mat3x3", "mat3x4", "mat4x2", "mat4x3", "mat4x4", "vec2", "vec3", "vec4", "ivec2",
    "ivec3", "ivec4", "bvec2", "bvec3", "bvec4", "uint", "uvec2", "uvec3", "uvec4", "lowp", "mediump", "highp",
    "precision", "sampler1D", "sampler2D", "sampler3D", "samplerCube", "sampler1DShadow", "sampler2DShadow",
    "sampler3DShadow", "samplerCubeShadow", "sampler1DArray", "sampler2DArray", "sampler1DArrayShadow",
    "sampler2DArrayShadow", "isampler1D", "isampler2D", "isampler3D", "isamplerCube", "isampler1DArray",
    "isampler2DArray", "usampler1D", "usampler2D", "usampler3D", "usamplerCube", "usampler1DArray",
    "usampler2DArray", "sampler2DRect", "sampler2DRectShadow", "isampler2DRect", "usampler2DRect",
    "samplerBuffer", "isamplerBuffer", "usamplerBuffer", "struct", nullptr,
};
// Words of this list also occur in other GLSL lists: struct is in kGlslKeywords, and the other
// four are in kGlslDirectiveWords.
static const char* const kGlslDeclarationWords[] = {"struct", "define", "ifdef", "ifndef", "pragma", nullptr};
// Holds the words of kCDirectiveWords plus version, vertex and fragment.
static const char* const kGlslDirectiveWords[] = {
    "version", "define", "defined", "undef", "if", "else", "ifdef", "ifndef", "elif", "endif", "pragma", "error",
    "include", "vertex", "fragment", nullptr,
};

static const char* const kCKeywords[] = {
    "auto", "break", "case", "char", "const", "continue", "default", "do", "double", "else", "enum", "extern",
    "float", "for", "goto", "if", "inline", "int", "long", "register", "restrict", "return", "short", "signed",
    "sizeof", "static", "struct", "switch", "typedef", "union", "unsigned", "void", "volatile", "while",
    "_Alignas", "_Alignof", "_Atomic", "_Bool", "_Complex", "_Generic", "_Imaginary", "_Noreturn",
    "_Static_assert", "_Thread_local", nullptr,
};
// A subset of kCKeywords: the control-flow words such as if, for and return are left out, and so
// is _Static_assert. Both lists are handed to SetKeywords together, so a new type or qualifier
// word belongs in both to be treated like its neighbours.
static const char* const kCKeywords2[] = {
    "auto", "char", "const", "double", "enum", "extern", "float", "inline", "int", "long", "register", "restrict",
    "short", "signed", "sizeof", "static", "struct", "typedef", "union", "unsigned", "void", "volatile",
    "_Alignas", "_Alignof", "_Atomic", "_Bool", "_Complex", "_Generic", "_Imaginary", "_Noreturn",
    "_Thread_local", nullptr,
};
// Fixed-width integer types; C and C++ share them.
static const char* const kCTypeWords[] = {
    "int8_t", "uint8_t", "int16_t", "uint16_t", "int32_t", "uint32_t", "int64_t", "uint64_t", "intptr_t",
    "uintptr_t", "ptrdiff_t", "size_t", "ssize_t", "time_t", nullptr,
};
// Used by both the C and the C++ highlighter, so a change here affects both languages.
static const char* const kCDirectiveWords[] = {
    "define", "defined", "undef", "if", "else", "ifdef", "ifndef", "elif", "endif", "pragma", "error", "include",
    nullptr,
};

static const char* const kCppKeywords[] = {
    "alignas", "alignof", "and", "and_eq", "asm", "atomic_cancel", "atomic_commit", "atomic_noexcept", "auto",
    "bitand", "bitor", "bool", "break", "case", "catch", "char", "char16_t", "char32_t", "class", "compl",
    "concept", "const", "constexpr", "const_cast", "continue", "decltype", "default", "delete", "do", "double",
    "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto",
    "if", "inline", "int", "import", "long", "module", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
    "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register", "reinterpret_cast",
    "requires", "return", "short", "signed", "sizeof", "static", "static_assert", "static_cast", "struct",
    "switch", "synchronized", "template", "this", "thread_local", "throw", "true", "try", "typedef", "typeid",
    "typename", "union", "using", "unsigned", "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq",
    "override", "final", "transaction_safe", "transaction_safe_dynamic", nullptr,
};
// Every word here is also in kCppKeywords, as with the two C lists. Words such as namespace,
// template, return and this appear only in the full list.
static const char* const kCppKeywords2[] = {
    "auto", "bool", "char", "char16_t", "char32_t", "class", "compl", "const", "constexpr", "const_cast",
    "decltype", "double", "dynamic_cast", "enum", "explicit", "export", "extern", "false", "float", "friend",
    "inline", "int", "import", "long", "mutable", "noexcept", "nullptr", "private", "protected", "public",
    "register", "reinterpret_cast", "short", "signed", "sizeof", "static", "static_cast", "struct",
    "synchronized", "thread_local", "true", "typedef", "typeid", "typename", "union", "unsigned", "virtual",
    "void", "volatile", "wchar_t", "override", "final", nullptr,
};

GlslHighlighter::GlslHighlighter()
{
    // The base constructor has already run, so these assignments replace its defaults; whatever is
    // not assigned here keeps the base value.
    digitSeparator = -1;
    options.tripleQuotes = 0;
    SetKeywords(kGlslKeywords, nullptr, kGlslDeclarationWords, nullptr, kGlslDirectiveWords);
}

CHighlighter::CHighlighter()
{
    digitSeparator = -1;
    options.tripleQuotes = 0;
    SetKeywords(kCKeywords, kCKeywords2, nullptr, kCTypeWords, kCDirectiveWords);
}

CppHighlighter::CppHighlighter()
{
    // Unlike the C and GLSL constructors, this one leaves digitSeparator at the base value,
    // because C++ allows a separator inside numbers such as 1'000.
    options.tripleQuotes = 0;
    // Raw string literals are C++ syntax, so this is the one constructor here that turns them on.
    options.rawStrings = 1;
    SetKeywords(kCppKeywords, kCppKeywords2, nullptr, kCTypeWords, kCDirectiveWords);
}

TextHighlighter::TextHighlighter()
{
    digitSeparator = -1;
    // The reset has to come before the zeros below, since it would otherwise overwrite them with
    // the defaults of CodeScanOptions.
    options = CodeScanOptions{};
    options.slashComments = 0;
    options.directives = 0;
    options.directiveKeywords = 0;
    options.tripleQuotes = 0;
    SetKeywords(nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Each call reports the class of the previous byte and decides this one's:
// digits standing alone are numbers, digits inside a word are not.
int32_t TextHighlighter::ScanChar(uint8_t c, uint8_t, uint8_t)
{
    // Saved before the branches change it, because the return value describes the byte before c.
    // For "a1 2" and a line feed, the calls after the first return default, default, default and
    // number, for a, 1, the space and 2.
    int32_t finished = line.classInProgress;
    bool digit = c >= '0' && c <= '9';
    bool wordChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (wordChar) {
        // The kScopeAfterParen bit serves here as an "inside a word" mark, and it travels in the
        // scanner state between calls.
        line.scopeFlags |= kScopeAfterParen;
        line.classInProgress = kSyntaxDefault;
    } else if (digit) {
        // A digit leaves the mark as it found it, so a whole run gets one class: both digits of
        // "12" are numbers, while both in "x12" stay default. In "3d" the 3 is still a number,
        // because the letter comes after it.
        line.classInProgress = (line.scopeFlags & kScopeAfterParen) ? kSyntaxDefault : kSyntaxNumber;
    } else {
        // Any other byte ends the word, including the line feed that closes each line, so a word
        // at the end of one line does not affect digits at the start of the next. Bytes of
        // multi-byte UTF-8 characters also land here and end a word.
        line.scopeFlags &= uint16_t(~kScopeAfterParen);
        line.classInProgress = kSyntaxDefault;
    }
    return finished;
}

struct ExtensionLanguage {
    const char* extension;
    CodeLanguage language;
};

// Extensions are written without the dot and differ by case, so "c" and "C" are separate entries.
// A plain "h" counts as C++, even next to C sources, and "hlsl" shares the GLSL highlighter. No
// extension occurs twice, so the order of entries does not matter.
static const ExtensionLanguage kExtensions[] = {
    {"shader", kLanguageGlsl}, {"vert", kLanguageGlsl}, {"frag", kLanguageGlsl}, {"glsl", kLanguageGlsl},
    {"hlsl", kLanguageGlsl},   {"c", kLanguageC},       {"cpp", kLanguageCpp},   {"h", kLanguageCpp},
    {"H", kLanguageCpp},       {"inl", kLanguageCpp},   {"hpp", kLanguageCpp},   {"cc", kLanguageCpp},
    {"C", kLanguageCpp},       {"c++", kLanguageCpp},   {"h++", kLanguageCpp},   {"cxx", kLanguageCpp},
    {"script", kLanguageScript}, {"orq", kLanguageScript}, {"orlim", kLanguageScript},
};

CodeLanguage CodeLanguageOfPath(const String& path)
{
    String extension = path.GetExtension();
    for (const ExtensionLanguage& entry : kExtensions) {
        if (extension.EqualsCStr(entry.extension))
            return entry.language;
    }
    return kLanguageText;
}

const char* CodeLanguageName(int32_t language)
{
    // Indexed by the enum value, so the names must keep the order of CodeLanguage. The array is
    // sized by kLanguageCount: a language added to the enum without a name here yields null, not a
    // read past the end.
    static const char* const kNames[kLanguageCount] = {"Text", "C++", "C", "GLSL", "Script"};
    return language >= 0 && language < kLanguageCount ? kNames[language] : nullptr;
}

// The new object starts with a strong count of 0, so the caller has to take the first reference.
// kLanguageCount is not a language and falls into the default case like any other unknown value.
CodeHighlighter* CreateCodeHighlighter(int32_t language)
{
    switch (language) {
    case kLanguageText:
        return new TextHighlighter();
    case kLanguageCpp:
        return new CppHighlighter();
    case kLanguageC:
        return new CHighlighter();
    case kLanguageGlsl:
        return new GlslHighlighter();
    case kLanguageScript:
        return new CodeHighlighter();
    default:
        return nullptr;
    }
}
