// Syntax themes: the text format written and read back, the reader's
// failures, the built-in table and the fallback colours of an installed theme.
#include "Gui/CodeEdit/SyntaxTheme.h"

#include "Core/IO/File.h"
#include "Core/IO/MemoryStream.h"
#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Writes the theme into memory and returns the bytes as a string. Rewind has to come between Save
// and ReadAll, because reading must start at the first byte written. The string is built from the
// byte count, so nothing depends on a terminator. A failed Save or ReadAll is recorded without
// ending the test, and whatever bytes were read are still returned.
std::string SaveToText(const SyntaxTheme& theme)
{
    MemoryStream stream;
    EXPECT_TRUE(theme.Save(&stream));
    stream.Rewind();
    Array<uint8_t> bytes;
    EXPECT_TRUE(stream.ReadAll(bytes, 0, 0x7fffffff));
    return std::string(reinterpret_cast<const char*>(bytes.Data()), size_t(bytes.Count()));
}

// Hands the reader's result back unchecked, so the same helper serves texts that must load and
// texts that must fail.
bool LoadFromText(SyntaxTheme& theme, const std::string& text)
{
    MemoryStream stream(text.data(), int32_t(text.size()));
    return theme.Load(&stream);
}

TEST(SyntaxTheme, SavesTheDefaultThemeInTheTextFormat)
{
    SyntaxTheme theme;
    theme.InitBuiltin(0);
    std::string text = SaveToText(theme);
    // 85 is the exact length of the expected literal, which stops after the first hex digit of the
    // second colour. Changing the literal means changing the count with it.
    EXPECT_EQ(text.substr(0, 85), "name \"Default\"\n\n// syntax: color flags\nsyntax_default 0xff000000 0\n"
                                  "syntax_invalid 0xf");
    // This class ends the syntax block, and its zero colour is written out rather than skipped.
    // The extra colours follow after a blank line and carry no flags.
    EXPECT_NE(text.find("syntax_function_global 0x00000000 0\n\n// extra: color\nbackground 0xffffffff\n"
                        "sel_text 0x00000000\nsel_bg 0xffadd6ff\nline_bg 0x10000000\n"),
              std::string::npos);
    EXPECT_EQ(text.find("syntax_selected"), std::string::npos);
}

// Runs over the unnamed themes as well, so an empty name has to survive the trip too. Colours and
// styles are compared as whole arrays, which covers the classes the text leaves out.
TEST(SyntaxTheme, EveryBuiltinThemeSurvivesSaveAndLoad)
{
    for (int32_t index = 0; index < kBuiltinThemeCount; index++) {
        SyntaxTheme theme;
        theme.InitBuiltin(index);
        // syntax_selected is neither written nor read.
        theme.SetArgb(kSyntaxSelected, 0x12345678);
        theme.styles[kSyntaxSelected] = 1;
        SyntaxTheme loaded;
        ASSERT_TRUE(LoadFromText(loaded, SaveToText(theme))) << index;
        // The marker values were set before saving to show that they don't reach the text. The
        // freshly loaded theme holds zero in this slot, so the expected theme is cleared to match
        // before the arrays are compared.
        theme.SetArgb(kSyntaxSelected, 0);
        theme.styles[kSyntaxSelected] = 0;
        EXPECT_TRUE(loaded.name.Equals(theme.name)) << index;
        EXPECT_EQ(std::memcmp(loaded.colors, theme.colors, sizeof theme.colors), 0) << index;
        EXPECT_EQ(std::memcmp(loaded.styles, theme.styles, sizeof theme.styles), 0) << index;
    }
}

TEST(SyntaxTheme, LoadAcceptsAnyOrderRepeatsAndNameOnly)
{
    SyntaxTheme theme;
    ASSERT_TRUE(LoadFromText(theme, "name \"Only\"\n"));
    EXPECT_STREQ(theme.name.CStr(), "Only");
    // A text holding just a name is complete; colours it doesn't mention stay zero.
    EXPECT_EQ(theme.GetArgb(kSyntaxDefault), 0u);

    // One text covers several freedoms: colours before the name, a comment after a value, an
    // unquoted name, several statements on one line and a decimal number. Keyword and line
    // background appear twice, and the later value wins, so the keyword ends as 0x80445566 with
    // flags 0 instead of 0xff112233 with flags 1.
    ASSERT_TRUE(LoadFromText(theme, "line_bg 0x01020304 // comment\nsyntax_keyword 0xff112233 1\n"
                                    "name Plain syntax_keyword 0x80445566 0 line_bg 5"));
    EXPECT_STREQ(theme.name.CStr(), "Plain");
    EXPECT_EQ(theme.GetArgb(kSyntaxKeyword), 0x80445566u);
    EXPECT_EQ(theme.styles[kSyntaxKeyword], 0);
    EXPECT_EQ(theme.GetArgb(kThemeLineBg), 5u);
    // Stored as red, green, blue, alpha.
    EXPECT_EQ(theme.colors[kSyntaxKeyword][0], 0x44);
    // 0x80445566 reads as alpha 80, red 44, green 55, blue 66, so alpha moves from the top byte to
    // index 3.
    EXPECT_EQ(theme.colors[kSyntaxKeyword][3], 0x80);
}

TEST(SyntaxTheme, LoadFailsOnMalformedStatements)
{
    // In order: flags missing, fractional flags, a negative colour, a class the reader refuses, an
    // unknown word, a missing value, a fractional colour, a number where a keyword belongs, a name
    // without text, and an unclosed quote after a complete statement.
    const char* const cases[] = {
        "syntax_default 0xff000000",     "syntax_default 0xff000000 1.5", "syntax_default -1 0",
        "syntax_selected 0xff000000 0",  "colour 0xff000000",             "background",
        "background 1.0",                "0x10 background 5",             "name",
        "syntax_default 0xff000000 0 \"",
    };
    for (const char* text : cases) {
        SyntaxTheme theme;
        EXPECT_FALSE(LoadFromText(theme, text)) << text;
    }
}

TEST(SyntaxTheme, BuiltinTableNamesAndStyles)
{
    // The loop below indexes this list up to kBuiltinThemeCount, so a new built-in theme needs an
    // entry here. The last two themes have no name.
    const char* const names[] = {"Default", "DOS", "Web", "Dark", "Nicey", "Npp", "Lagoon", "Redmond", "GitHub",
                                 "GitHub bold", "", ""};
    for (int32_t i = 0; i < kBuiltinThemeCount; i++) {
        SyntaxTheme theme;
        theme.InitBuiltin(i);
        EXPECT_STREQ(theme.name.CStr(), names[i]);
        // Indices 5 to 7 are Npp, Lagoon and Redmond. Their keywords are bold too, as are those of
        // 9 and 11, whose punctuation stays plain.
        bool boldPunct = i >= 5 && i <= 7;
        bool boldKeyword = boldPunct || i == 9 || i == 11;
        EXPECT_EQ(theme.styles[kSyntaxPunct], boldPunct ? 1 : 0) << i;
        EXPECT_EQ(theme.styles[kSyntaxKeyword], boldKeyword ? 1 : 0) << i;
    }
    SyntaxTheme github;
    github.InitBuiltin(8);
    EXPECT_EQ(github.GetArgb(kSyntaxFunctionGlobal), 0xFF6F42C1u);
    EXPECT_EQ(github.GetArgb(kThemeLineBg), 0x08000000u);
    SyntaxTheme outside;
    // An index past the table leaves the theme as a newly constructed one: no name and zero
    // colours.
    outside.InitBuiltin(12);
    SyntaxTheme empty;
    EXPECT_TRUE(outside.name.IsEmpty());
    EXPECT_EQ(std::memcmp(outside.colors, empty.colors, sizeof empty.colors), 0);
    EXPECT_STREQ(SyntaxClassName(13), "syntax_function_global");
    EXPECT_EQ(SyntaxClassName(15), nullptr);
    EXPECT_EQ(SyntaxClassName(-1), nullptr);
}

// Three colours are set and the rest must be derived. A class may copy from one that was itself
// empty, so each source has to be filled before the classes that depend on it.
TEST(SyntaxTheme, FallbacksFillMissingClassesInOrder)
{
    SyntaxTheme theme;
    theme.SetArgb(kSyntaxDefault, 0xFF000001);
    theme.SetArgb(kSyntaxKeyword, 0xFF000005);
    theme.styles[kSyntaxKeyword] = 1;
    theme.SetArgb(kThemeSelText, 0xFF0000EE);
    FillThemeFallbacks(theme);
    EXPECT_EQ(theme.GetArgb(kSyntaxComment), 0xFF000001u);
    // The second keyword class takes both colour and style from the first, so bold carries over
    // with it.
    EXPECT_EQ(theme.GetArgb(kSyntaxKeyword2), 0xFF000005u);
    EXPECT_EQ(theme.styles[kSyntaxKeyword2], 1);
    EXPECT_EQ(theme.GetArgb(kSyntaxDirective), 0xFF000001u); // from 2, itself from 0
    EXPECT_EQ(theme.GetArgb(kSyntaxFunctionGlobal), 0xFF000001u); // 13 from 10 from 4 from 0
    EXPECT_EQ(theme.GetArgb(kSyntaxSelected), 0xFF0000EEu);
}

TEST(SyntaxTheme, ShippedFilesMatchTheBuiltinTable)
{
    // Stops at the named themes because the file name is made from the theme's name.
    for (int32_t index = 0; index < kNamedBuiltinThemeCount; index++) {
        SyntaxTheme builtin;
        builtin.InitBuiltin(index);
        std::string path = std::string(TEST_DATA_DIR) + "/../../data/syntax_themes/" + builtin.name.CStr() + ".stheme";
        File file;
        ASSERT_TRUE(file.OpenWithMode(String::StringFromCStr(path.c_str()), "rb")) << path;
        SyntaxTheme shipped;
        EXPECT_TRUE(shipped.Load(&file)) << path;
        EXPECT_TRUE(shipped.name.Equals(builtin.name)) << path;
        EXPECT_EQ(std::memcmp(shipped.colors, builtin.colors, sizeof builtin.colors), 0) << path;
        EXPECT_EQ(std::memcmp(shipped.styles, builtin.styles, sizeof builtin.styles), 0) << path;
    }
}

// Names with quotes, backslashes, escape letters, control and non-ASCII
// bytes come back from Save and Load byte for byte; Python reads each saved
// name line as a bytes literal to the same bytes.
TEST(SyntaxTheme, AnyNameRoundTripsThroughTheTextFormat)
{
    // Each entry targets one way to get escaping wrong. The four characters \x41, for instance,
    // must come back as four characters and not as the letter A.
    std::vector<std::string> names = {"a\"b", "a\\b", "\\", "\"", "tab\tend\n", "\\x41", "\"\"\"", ""};
    // Backslash, quotes, x, digits and escape letters share the pool with raw control bytes, so
    // random names often hold text that looks like an escape sequence.
    const std::string pool = std::string("\"\\\\'bxnu0179aZ ") + "\x01\x07\x08\x0b\x0c\x1b\x1f\x7f\x80\xc3\xa9\xff";
    // The fixed seed gives the same 300 names, of 0 to 24 bytes each, on every run.
    std::mt19937 random(135);
    for (int32_t i = 0; i < 300; i++) {
        std::string name;
        for (uint32_t length = random() % 25; length > 0; length--)
            name += pool[random() % pool.size()];
        names.push_back(name);
    }
    std::string savedLines;
    std::string expectedHex;
    for (const std::string& name : names) {
        SyntaxTheme theme;
        theme.InitBuiltin(1);
        theme.name = String::StringFromChars(name.data(), int32_t(name.size()));
        std::string text = SaveToText(theme);
        SyntaxTheme loaded;
        ASSERT_TRUE(LoadFromText(loaded, text)) << OracleProcess::ToHex((const unsigned char*)name.data(), name.size());
        EXPECT_EQ(std::string(loaded.name.CStr(), size_t(loaded.name.Length())), name);
        EXPECT_EQ(std::memcmp(loaded.colors, theme.colors, sizeof theme.colors), 0);
        // Keeps the first line with its newline. This relies on Save escaping newlines inside a
        // name; a raw one would cut the line short.
        savedLines += text.substr(0, text.find('\n') + 1);
        expectedHex += OracleProcess::ToHex(reinterpret_cast<const unsigned char*>(name.data()), name.size()) + "\n";
    }
    // Dropping the first five characters leaves the quoted name, which becomes a bytes literal
    // once b is put in front. Decoding as ASCII rejects raw high bytes, and splitlines also breaks
    // at vertical tab and form feed, so those must be escaped as well.
    const char* script = "import ast, sys\n"
                         "for line in open(sys.argv[1], 'rb').read().decode('ascii').splitlines():\n"
                         "    assert line.startswith('name \"') and line.endswith('\"'), line\n"
                         "    print(ast.literal_eval('b' + line[5:]).hex())\n";
    // Python runs once for all names, so the saved lines and the expected hex lines must stay in
    // the same order.
    EXPECT_EQ(OracleProcess::RunPythonOnInput("theme_names.py", script, savedLines), expectedHex);
}

} // namespace
