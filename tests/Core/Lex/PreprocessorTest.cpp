/*
 * Runs TextPreprocessor over small in-memory file sets and compares the exact output text, error
 * strings and warnings. Most tests go through Preprocess, which fills g_files, installs the
 * opener, runs from shaders/main.glsl and copies the results into a Result. The opener is static
 * state shared by all preprocessors, so tests that build their own preprocessor install it before
 * the run and clear it afterwards.
 */
#include "Core/IO/MemoryStream.h"
#include "Core/Lex/Preprocessor.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// The files the default include opener sees during a test.
std::map<std::string, std::string> g_files;

// Looks up the exact path string, so a test's map keys must be spelled the way the preprocessor
// joins folder and file name. A null return is how a missing file is signalled. The stream is
// given a pointer into the string held by g_files, so leave the map unchanged during a run.
Stream* OpenTestFile(const String& path)
{
    auto found = g_files.find(path.CStr());
    if (found == g_files.end())
        return nullptr;
    return new MemoryStream(found->second.data(), int32_t(found->second.size()));
}

struct Result {
    bool ok;
    std::string output;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};

PreprocessorOptions ShaderOptions()
{
    PreprocessorOptions options;
    options.allowedDirective = String::StringFromCStr("version");
    options.lineBase = 1;
    options.missingIncludesAsText = 0;
    // With numbers, #line ends in a file index, 0 being the main file; without them it ends in the
    // quoted file name.
    options.numberedFiles = 1;
    options.emitLineDirectives = 1;
    return options;
}

Result Preprocess(std::map<std::string, std::string> files, const char* defines = "",
               PreprocessorOptions options = ShaderOptions(), int32_t maxOutput = TextPreprocessor::kMaxOutputSize)
{
    g_files = std::move(files);
    TextPreprocessor::SetFileOpener(&OpenTestFile);
    TextPreprocessor preprocessor(options);
    preprocessor.maxOutputSize = maxOutput;
    preprocessor.AddDefines(defines);
    Result run;
    // The position goes into the string, so comparing an error also checks the file and line it
    // was reported at. Warnings keep the message only.
    preprocessor.error = TextPreprocessor::ReportFn::FromLambda([&run](const char* message, const PreprocessorPosition& at) {
        run.errors.push_back(std::string(message) + " @" + at.file.CStr() + ":" + std::to_string(at.line));
    });
    preprocessor.warning = TextPreprocessor::ReportFn::FromLambda(
        [&run](const char* message, const PreprocessorPosition&) { run.warnings.push_back(message); });
    run.ok = preprocessor.Preprocess(String::StringFromCStr("shaders/main.glsl"));
    // Output is taken even when the run failed, which lets the random test bound its size whatever
    // the result.
    run.output = preprocessor.GetOutput().CStr();
    TextPreprocessor::SetFileOpener(nullptr);
    return run;
}

} // namespace

TEST(Preprocessor, DefinitionsGoAfterTheVersionLine)
{
    Result run = Preprocess({{"shaders/main.glsl", "#version 330\nvoid main() {}\n"}}, "A=1,,B,C=x=y");
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.output, "#version 330\n#define A 1\n#line 1\n#define B\n#line 1\n#define C x y\n#line 1\n"
                          "void main() {}\n");

    // Without a version line the definitions wait for the first text that is neither blank nor
    // comment. The indent has already been written by then, so it ends up before #define.
    Result noVersion = Preprocess({{"shaders/main.glsl", "// note\n  void main();"}}, "A=1");
    EXPECT_EQ(noVersion.output, "// note\n  #define A 1\n#line 1\nvoid main();\n");

    Result beforeDirective = Preprocess({{"shaders/main.glsl", "\n#extension X : enable\nx\n"}}, "A");
    EXPECT_EQ(beforeDirective.output, "\n#define A\n#line 1\n#extension X : enable\nx\n");
}

TEST(Preprocessor, IncludesWithLineDirectivesAndPragmaOnce)
{
    Result run = Preprocess({{"shaders/main.glsl", "#include \"lib/a.h\"\n#include \"lib/a.h\"\nx\n#include <shaders/lib/b.h>\ny"},
                          {"shaders/lib/a.h", "#pragma once\nint a;\n"},
                          {"shaders/lib/b.h", "#include \"a.h\"\nint b;\n"}});
    EXPECT_TRUE(run.ok) << (run.errors.empty() ? "" : run.errors[0]);
    EXPECT_EQ(run.output, "#line 0 1\n\nint a;\n#line 1 0\n\nx\n#line 0 2\n\nint b;\n#line 4 0\ny\n");

    PreprocessorOptions named = ShaderOptions();
    named.numberedFiles = 0;
    named.lineBase = 0;
    Result byName = Preprocess({{"shaders/main.glsl", "a\n#include \"b.h\"\nc\n"}, {"shaders/b.h", "b\n"}}, "", named);
    EXPECT_EQ(byName.output, "a\n#line 1 \"b.h\"\nb\n#line 3 \"shaders/main.glsl\"\nc\n");

    PreprocessorOptions quiet = ShaderOptions();
    quiet.emitLineDirectives = 0;
    Result noLines = Preprocess({{"shaders/main.glsl", "#include \"b.h\"\nc\n"}, {"shaders/b.h", "b"}}, "X", quiet);
    EXPECT_EQ(noLines.output, "#define X\nb\nc\n");
}

TEST(Preprocessor, IncludeFoldersAndMissingIncludes)
{
    // common.h exists only under base, so the include succeeds only if the folder list is
    // searched.
    g_files = {{"shaders/main.glsl", "#include <common.h>\n"}, {"base/common.h", "c\n"}};
    TextPreprocessor::SetFileOpener(&OpenTestFile);
    PreprocessorOptions options = ShaderOptions();
    TextPreprocessor preprocessor(options);
    preprocessor.includeFolders.Add(String::StringFromCStr("base"));
    preprocessor.includeFolders.Add(String::StringFromCStr("other"));
    EXPECT_TRUE(preprocessor.Preprocess(String::StringFromCStr("shaders/main.glsl")));
    EXPECT_STREQ(preprocessor.GetOutput().CStr(), "#line 0 1\nc\n#line 1 0\n");
    TextPreprocessor::SetFileOpener(nullptr);

    Result missing = Preprocess({{"shaders/main.glsl", "a\n#include <nope.h>\nb\n"}});
    EXPECT_FALSE(missing.ok);
    ASSERT_EQ(missing.errors.size(), 1u);
    EXPECT_EQ(missing.errors[0], "cannot open file @nope.h:1");

    PreprocessorOptions asText = ShaderOptions();
    asText.missingIncludesAsText = 1;
    Result text = Preprocess({{"shaders/main.glsl", "a\n#include <nope.h>\nb\n"}}, "", asText);
    EXPECT_TRUE(text.ok);
    // One #error line replaces one include line, so later line numbers still agree and no #line is
    // needed.
    EXPECT_EQ(text.output, "a\n#error include nope.h not found\nb\n");

    Result noMain = Preprocess({});
    EXPECT_FALSE(noMain.ok);
    EXPECT_EQ(noMain.errors[0], "cannot open file @shaders/main.glsl:1");
}

TEST(Preprocessor, Failures)
{
    struct Case {
        const char* text;
        const char* error;
    };
    for (const Case& c : {Case{"a\n#include foo\n", "bad include format @shaders/main.glsl:2"},
                          {"#\n", "invalid directive (missing identitifer) @shaders/main.glsl:1"},
                          {"x\n\n# 1\n", "invalid directive (missing identitifer) @shaders/main.glsl:3"}}) {
        Result run = Preprocess({{"shaders/main.glsl", c.text}});
        EXPECT_FALSE(run.ok) << c.text;
        ASSERT_EQ(run.errors.size(), 1u) << c.text;
        EXPECT_EQ(run.errors[0], c.error) << c.text;
    }
    Result cycle = Preprocess({{"shaders/main.glsl", "#include \"a.h\"\n"}, {"shaders/a.h", "#include \"b.h\"\n"},
                            {"shaders/b.h", "#include \"a.h\"\n"}});
    EXPECT_FALSE(cycle.ok);
    ASSERT_EQ(cycle.errors.size(), 1u);
    EXPECT_EQ(cycle.errors[0].substr(0, 24), "include nesting too deep");

    // Depth 256 is allowed, 257 is not.
    for (int levels : {256, 257}) {
        std::map<std::string, std::string> files{{"shaders/main.glsl", "#include \"f1.h\"\n"}};
        // f1 includes f2 and so on, and the last file holds plain text. The main file does not
        // count towards the depth: 256 files below it pass.
        for (int i = 1; i <= levels; i++)
            files["shaders/f" + std::to_string(i) + ".h"] =
                i < levels ? "#include \"f" + std::to_string(i + 1) + ".h\"\n" : "end\n";
        Result run = Preprocess(files);
        EXPECT_EQ(run.ok, levels == 256) << levels;
    }

    // Includes that fan out stop at the output limit.
    std::map<std::string, std::string> fan{{"shaders/main.glsl", "#include \"f0.h\"\n"}};
    // Each file includes the next one twice, so f40 would be expanded 2^40 times. Nesting reaches
    // only 41, which leaves the output limit as the one that stops the run.
    for (int i = 0; i < 40; i++)
        fan["shaders/f" + std::to_string(i) + ".h"] =
            "#include \"f" + std::to_string(i + 1) + ".h\"\n#include \"f" + std::to_string(i + 1) + ".h\"\n";
    fan["shaders/f40.h"] = "leaf\n";
    Result fanned = Preprocess(fan, "", ShaderOptions(), 1 << 20);
    EXPECT_FALSE(fanned.ok);
    EXPECT_EQ(fanned.errors[0].substr(0, 17), "output too large ");
}

TEST(Preprocessor, TextPassesThroughWithLineEndsNormalised)
{
    // The literal is split after the byte order mark because "\xBF" followed by "a" would be read
    // as one longer hex escape. The mark is dropped, CR LF and lone CR become LF, a # inside
    // quotes or comments starts no directive, and a missing final newline is added.
    Result run = Preprocess({{"shaders/main.glsl", "\xEF\xBB\xBF" "a\r\nb\rc \"#s\" '#c' /* #x\r\n */ // #y \\\r\nz\n#define Q 1\nend"}});
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.output, "a\nb\nc \"#s\" '#c' /* #x\n */ // #y \\\nz\n#define Q 1\nend\n");
    EXPECT_TRUE(run.warnings.empty());

    Result warned = Preprocess({{"shaders/main.glsl", "\"a\nb\" /* open"}});
    EXPECT_TRUE(warned.ok);
    EXPECT_EQ(warned.output, "\"a\nb\" /* open\n");
    EXPECT_EQ(warned.warnings, (std::vector<std::string>{"newline in string constant", "unterminated multi-line comment"}));

    // The added final newline falls inside the open string and causes the first warning; the end
    // of the text then causes the second, and a closing quote is written.
    Result unterminated = Preprocess({{"shaders/main.glsl", "x \"abc"}});
    EXPECT_EQ(unterminated.output, "x \"abc\n\"");
    EXPECT_EQ(unterminated.warnings,
              (std::vector<std::string>{"newline in string constant", "unterminated string constant"}));
}

TEST(Preprocessor, CustomDirectivesAreConsumed)
{
    g_files = {{"shaders/main.glsl", "#stage vertex\n#pragma optimize(off)\nx\n"}};
    TextPreprocessor::SetFileOpener(&OpenTestFile);
    TextPreprocessor preprocessor(ShaderOptions());
    std::vector<std::string> seen;
    preprocessor.customDirective =
        TextPreprocessor::CustomDirectiveFn::FromLambda([&seen](const String& name, const String& text) {
            seen.push_back(std::string(name.CStr()) + "|" + text.CStr());
            return name.EqualsCStr("stage");
        });
    EXPECT_TRUE(preprocessor.Preprocess(String::StringFromCStr("shaders/main.glsl")));
    EXPECT_STREQ(preprocessor.GetOutput().CStr(), "\n#pragma optimize(off)\nx\n");
    EXPECT_EQ(seen, (std::vector<std::string>{"stage|#stage vertex\n", "pragma|#pragma optimize(off)\n"}));
    TextPreprocessor::SetFileOpener(nullptr);
}

TEST(Preprocessor, RandomBytesAlwaysTerminate)
{
    // A fixed seed makes every run produce the same inputs, so a failing round can be repeated.
    std::mt19937 random(17);
    const char* pieces[] = {"#include \"a.h\"\n", "#include <b.h>\n", "#pragma once\n", "#", "\"", "'", "/*", "*/",
                            "//", "\\", "\n", "\r", "x", " ", "#version 1\n", "#include", "<", ">"};
    for (int round = 0; round < 500; round++) {
        std::map<std::string, std::string> files;
        for (const char* name : {"shaders/main.glsl", "shaders/a.h", "b.h"}) {
            std::string text;
            int length = int(random() % 30);
            // About four in five picks are a whole token from the table, so includes and quotes
            // often combine; the rest are single bytes of any value, zero included.
            for (int i = 0; i < length; i++)
                text += random() % 5 ? pieces[random() % (sizeof pieces / sizeof pieces[0])]
                                     : std::string(1, char(random() % 256));
            files[name] = text;
        }
        // The files can include each other and themselves repeatedly, so the lowered limit keeps
        // each round short. Success is not checked: the test asks that the call returns and that
        // the output stays within twice the limit.
        Result run = Preprocess(files, "D=1", ShaderOptions(), 1 << 20);
        EXPECT_LE(run.output.size(), size_t(2 << 20));
    }
}
