// The languages of the code scanner: configurations of CodeHighlighter
// (option bytes, digit separator, five keyword lists) and the text scanner,
// with the one rule that picks a language from a file name's extension.
// Lintrel uses all five; the level editor's script windows choose between
// Orlim and GLSL by their own rule. Each highlighter is reference-counted and
// starts with a strong count of 0 (see RefCounted).
#pragma once

#include "Core/Text/String.h"
#include "Gui/CodeEdit/SyntaxHighlighter.h"

#include <cstdint>

// In the order of Lintrel's "Highlight:" choice.
enum CodeLanguage : int32_t {
    kLanguageText = 0,
    kLanguageCpp = 1,
    kLanguageC = 2,
    kLanguageGlsl = 3,
    kLanguageScript = 4,
    kLanguageCount = 5,
};

class GlslHighlighter : public CodeHighlighter {
public:
    GlslHighlighter();
};

class CHighlighter : public CodeHighlighter {
public:
    CHighlighter();
};

class CppHighlighter : public CodeHighlighter {
public:
    CppHighlighter();
};

// Plain text with standalone numbers coloured.
class TextHighlighter : public CodeHighlighter {
public:
    TextHighlighter();
    int32_t ScanChar(uint8_t c, uint8_t next, uint8_t after) override;
};

// The language of a path by the text after the last dot of its file name,
// compared exactly ("c" is C, "C" is C++); Text for any other or none.
CodeLanguage CodeLanguageOfPath(const String& path);

// "Text", "C++", "C", "GLSL", "Script"; null for other values.
const char* CodeLanguageName(int32_t language);

// A new highlighter of the language; null for values outside the enum.
CodeHighlighter* CreateCodeHighlighter(int32_t language);
