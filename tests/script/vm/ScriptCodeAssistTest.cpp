// Code assistance on a small set of scripts: member lists after "." and
// "::", call signatures with the argument being typed marked, the kinds of
// the listed names, the fragments that list nothing, the 50-item stop, the
// definitions under the cursor, failed rebuilds that keep the last tree and
// a rebuild racing queries on another thread.
#include "Core/IO/MemoryStream.h"
#include "script/compiler/AstNode.h"
#include "script/compiler/NamedScope.h"
#include "script/vm/ScriptCodeAssist.h"
#include "tests/script/vm/ScriptTestSupport.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

// Line numbers below refer to this text.
const char* const kShapes =
    "class Shape {\n"                                       // 1
    "    int id;\n"                                         // 2
    "    string label;\n"                                   // 3
    "    int bar_count;\n"                                  // 4
    "    void Draw(int px, int py) { }\n"                   // 5
    "    int Area() { return 0; }\n"                        // 6
    "}\n"                                                   // 7
    "class Rect : Shape {\n"                                // 8
    "    int width;\n"                                      // 9
    "    float ballast;\n"                                  // 10
    "    const int kSides = 4;\n"                           // 11
    "    void Draw(int x, int y) {\n"                       // 12
    "        super::Draw(x, y);\n"                          // 13
    "        this.width = x;\n"                             // 14
    "    }\n"                                               // 15
    "    int Area() { return width; }\n"                    // 16
    "}\n"                                                   // 17
    "enum Color { Red, Green, Blue }\n"                     // 18
    "enum class Tint { Warm, Cold }\n"                      // 19
    "namespace geo {\n"                                     // 20
    "    int Scale(int value, int factor) { return value * factor; }\n" // 21
    "}\n"                                                   // 22
    "typedef Rect Box;\n"                                   // 23
    "const int kLimit = 3;\n"                               // 24
    "int Sum(int a, int b, ...) { return a + b; }\n"        // 25
    "void Use(int count) {\n"                               // 26
    "    Rect obj = new Rect;\n"                            // 27
    "    Box boxed = new Rect;\n"                           // 28
    "    auto other = obj;\n"                               // 29
    "    int[4] numbers;\n"                                 // 30
    "    array<Rect> list;\n"                               // 31
    "    string name = \"x\";\n"                            // 32
    "    Color tint = Red;\n"                               // 33
    "    Sum(1, 2);\n"                                      // 34
    "}\n";

constexpr int32_t kUseLine = 34;
constexpr int32_t kDrawLine = 14;
constexpr int32_t kSuperLine = 13;

String Text(const char* text) { return String::StringFromCStr(text); }
String Text(const std::string& text) { return String::StringFromCStr(text.c_str()); }

const String& ShapesPath()
{
    static const String path = String::StringFromCStr("scripts/shapes.script");
    return path;
}

std::vector<std::string> Names(const Array<CompletionItem>& items)
{
    std::vector<std::string> names;
    for (const CompletionItem& item : items)
        names.push_back(item.name.CStr());
    return names;
}

const CompletionItem* FindItem(const Array<CompletionItem>& items, const char* name)
{
    for (const CompletionItem& item : items)
        if (item.name == name)
            return &item;
    return nullptr;
}

class ScriptCodeAssistTest : public ScriptVmTest {
protected:
    void SetUp() override
    {
        assist = RefPtr<ScriptCodeAssist>(new ScriptCodeAssist());
        assist->SetFileText(ShapesPath(), Text(kShapes));
        ASSERT_TRUE(assist->Rebuild());
    }

    Array<CompletionItem> Complete(int32_t line, const char* text)
    {
        return assist->Complete(0, line, ShapesPath(), Text(text));
    }

    RefPtr<ScriptCodeAssist> assist;
};

// "obj.ba" after a variable of a class type lists exactly the members of
// the class and of its bases that begin with "ba", the class's own first;
// typedefs, "auto", array elements, "this" and "super" reach the same scopes.
TEST_F(ScriptCodeAssistTest, MemberPrefixListsTheClassAndItsBases)
{
    struct Case {
        int32_t line;
        const char* text;
        std::vector<std::string> names;
    };
    const std::vector<std::string> ba = {"ballast", "bar_count"};
    for (const Case& c : {Case{kUseLine, "obj.ba", ba},
                          {kUseLine, "  if (count > 1) obj.ba", ba},
                          {kUseLine, "boxed.ba", ba},
                          {kUseLine, "other.ba", ba},
                          {kUseLine, "list[0].ba", ba},
                          {kUseLine, "list[count].ba", ba},
                          {kDrawLine, "this.ba", ba},
                          {kDrawLine, "ba", ba},
                          {kSuperLine, "super::ba", {"bar_count"}},
                          {kUseLine, "tint = Tint::", {"Warm", "Cold"}},
                          {kUseLine, "geo::Sc", {"Scale"}},
                          {kUseLine, "::kLi", {"kLimit"}},
                          {kUseLine, "ba", {}},
                          {kUseLine, "obj.zz", {}}})
        EXPECT_EQ(Names(Complete(c.line, c.text)), c.names) << c.text;

    // Without a prefix: members of the class and its bases, no globals.
    Array<CompletionItem> all = Complete(kUseLine, "obj.");
    for (const char* member : {"width", "kSides", "Area", "id", "label"})
        EXPECT_NE(FindItem(all, member), nullptr) << member;
    for (const char* global : {"Sum", "kLimit", "Shape", "count"})
        EXPECT_EQ(FindItem(all, global), nullptr) << global;

    // The built-in members of strings and arrays.
    Array<CompletionItem> text = Complete(kUseLine, "name.st");
    EXPECT_EQ(Names(text), std::vector<std::string>{"starts_with"});
    EXPECT_EQ(Names(Complete(kUseLine, "numbers.")), (std::vector<std::string>{"size", "length"}));
    EXPECT_NE(FindItem(Complete(kUseLine, "list.pu"), "push"), nullptr);
}

// A call's argument list shows the function with the argument being typed
// in red, the others in olive; an overriding method is listed once, as the
// derived class declares it.
TEST_F(ScriptCodeAssistTest, CallMarksTheArgumentBeingTyped)
{
    struct Case {
        int32_t line;
        const char* text;
        const char* signature;
        int32_t argument;
    };
    for (const Case& c :
         {Case{kUseLine, "Sum(1, ", "Sum(#808040a#000000, #ff0000b#000000, #808040...#000000)", 1},
          {kUseLine, "Sum(", "Sum(#ff0000a#000000, #808040b#000000, #808040...#000000)", 0},
          {kUseLine, "Sum(1, (2 + 3), 4, ", "Sum(#808040a#000000, #808040b#000000, #808040...#000000)", 3},
          {kUseLine, "obj.Draw(3, ", "Draw(#808040x#000000, #ff0000y#000000)", 1},
          {kSuperLine, "super::Draw(", "Draw(#ff0000px#000000, #808040py#000000)", 0},
          {kUseLine, "geo::Scale(count, ", "Scale(#808040value#000000, #ff0000factor#000000)", 1},
          {kUseLine, "name.find(\"a\", ", "find(#808040what#000000, #ff0000pos#000000)", 1},
          {kUseLine, "name.scan_int(", "scan_int(?)", 0}}) {
        Array<CompletionItem> items = Complete(c.line, c.text);
        ASSERT_EQ(items.Count(), 1) << c.text;
        EXPECT_EQ(items[0].kind, Completion_Function) << c.text;
        EXPECT_STREQ(items[0].text.CStr(), c.signature) << c.text;
        EXPECT_EQ(items[0].argumentIndex, c.argument) << c.text;
    }
    // Outside a call the signature carries no red argument.
    Array<CompletionItem> items = Complete(kUseLine, "Su");
    const CompletionItem* sum = FindItem(items, "Sum");
    ASSERT_NE(sum, nullptr);
    EXPECT_STREQ(sum->text.CStr(), "Sum(#808040a#000000, #808040b#000000, #808040...#000000)");
    EXPECT_EQ(sum->argumentIndex, -1);
}

TEST_F(ScriptCodeAssistTest, KindsFollowTheDeclaration)
{
    struct Case {
        int32_t line;
        const char* name;
        int32_t kind;
        const char* label;
    };
    for (const Case& c : {Case{kUseLine, "count", Completion_Argument, "arg"},
                          {kUseLine, "kLimit", Completion_Constant, "const"},
                          {kUseLine, "Red", Completion_Constant, "const"},
                          {kUseLine, "obj", Completion_Variable, "var"},
                          {kUseLine, "numbers", Completion_Variable, "var"},
                          {kUseLine, "Shape", Completion_Type, "type"},
                          {kUseLine, "Color", Completion_Type, "type"},
                          {kUseLine, "Box", Completion_Type, "type"},
                          {kUseLine, "geo", Completion_Namespace, "namesp"},
                          {kUseLine, "Sum", Completion_Function, ""},
                          {kDrawLine, "kSides", Completion_Constant, "const"},
                          {kDrawLine, "width", Completion_Variable, "var"},
                          {kDrawLine, "x", Completion_Argument, "arg"}}) {
        Array<CompletionItem> items = Complete(c.line, c.name);
        const CompletionItem* item = FindItem(items, c.name);
        ASSERT_NE(item, nullptr) << c.name;
        EXPECT_EQ(item->kind, c.kind) << c.name;
        EXPECT_STREQ(CompletionKindLabel(item->kind), c.label) << c.name;
    }
    EXPECT_STREQ(CompletionKindLabel(Completion_Other), "");
}

// Fragments whose last part names nothing to complete.
TEST_F(ScriptCodeAssistTest, FragmentsThatListNothing)
{
    for (const char* text : {"", "x = ", "obj.ba;", "obj.ba }", "int total = ", "count(", "obj(", "Rect ob",
                             "Sum(1, 2).", "Sum(1, 2) + ", "obj.ba, ", "int", "nothing.", "obj->", "\"unterminated"})
        EXPECT_EQ(Complete(kUseLine, text).Count(), 0) << text;
    EXPECT_EQ(assist->Complete(0, kUseLine, Text("scripts/other.script"), Text("obj.ba")).Count(), 0);
    EXPECT_EQ(Complete(0, "ba").Count(), 0) << "no node starts on or before line 0";
}

// Collection stops before the next scope once 50 items exist: with 30
// members in each of three classes, the deepest base is never listed.
TEST_F(ScriptCodeAssistTest, CollectionStopsAfterFiftyItems)
{
    std::string source;
    for (int32_t level = 0; level < 3; level++) {
        source += "class Level" + std::to_string(level);
        source += level > 0 ? " : Level" + std::to_string(level - 1) + " {\n" : " {\n";
        for (int32_t i = 0; i < 30; i++)
            source += "    int m" + std::to_string(level * 30 + i) + ";\n";
        source += "}\n";
    }
    source += "void Probe() {\n    Level2 deep = new Level2;\n}\n";
    int32_t probeLine = 3 * 32 + 2;
    assist->SetFileText(Text("scripts/levels.script"), Text(source));
    ASSERT_TRUE(assist->Rebuild());
    Array<CompletionItem> items = assist->Complete(0, probeLine, Text("scripts/levels.script"), Text("deep.m"));
    ASSERT_EQ(items.Count(), 60);
    for (const CompletionItem& item : items) {
        int32_t number = atoi(item.name.CStr() + 1);
        EXPECT_GE(number, 30) << item.name.CStr() << " comes from the base visited after 50 items";
    }
}

TEST_F(ScriptCodeAssistTest, FindDefinitionAndScope)
{
    struct Case {
        int32_t column;
        int32_t line;
        int32_t defColumn;
        int32_t defLine;
    };
    for (const Case& c : {Case{20, 27, 1, 8},    // Rect in "new Rect": the class
                          {5, 29, 1, 8},         // "auto": the type it deduced
                          {18, 29, 10, 27},      // obj: the variable
                          {18, 33, 14, 18},      // Red: the enum item
                          {16, 13, 15, 5}}) {    // super::Draw: the base's method
        SourcePosition at = assist->FindDefinition(c.column, c.line, ShapesPath());
        EXPECT_EQ(at.line, c.defLine) << c.line << ":" << c.column;
        EXPECT_EQ(at.column, c.defColumn) << c.line << ":" << c.column;
        EXPECT_TRUE(at.file == ShapesPath());
    }
    SourcePosition none = assist->FindDefinition(1, 200, ShapesPath());
    EXPECT_EQ(none.line, -1);
    EXPECT_EQ(none.column, -1);
    EXPECT_TRUE(none.file.IsEmpty());

    // The scope at a line inside Use is its body; the module reference keeps
    // it usable after a rebuild replaced the module.
    CodeAssistScope at = assist->FindScopeAt(kUseLine, ShapesPath());
    ASSERT_NE(at.scope, nullptr);
    ASSERT_NE(at.node, nullptr);
    EXPECT_EQ(at.node->position.line, kUseLine);
    EXPECT_EQ(at.scope->kind, Scope_FunctionBody);
    assist->SetFileText(ShapesPath(), Text(std::string(kShapes) + "int later;\n"));
    ASSERT_TRUE(assist->Rebuild());
    EXPECT_NE(at.module.Get(), assist->FindScopeAt(kUseLine, ShapesPath()).module.Get());
    EXPECT_NE(at.scope->symbols.FindValue(Text("obj")), nullptr);
    EXPECT_EQ(assist->FindScopeAt(kUseLine, Text("scripts/other.script")).scope, nullptr);
}

TEST_F(ScriptCodeAssistTest, FailedRebuildKeepsThePreviousTree)
{
    const char* const kBroken[] = {
        "class Broken { int x \n",              // does not parse
        "void f() { undefined_name(); }\n",     // does not resolve
    };
    for (const char* broken : kBroken) {
        assist->SetFileText(Text("scripts/zz_broken.script"), Text(broken));
        EXPECT_FALSE(assist->Rebuild()) << broken;
        EXPECT_EQ(Names(Complete(kUseLine, "obj.ba")), (std::vector<std::string>{"ballast", "bar_count"})) << broken;
        EXPECT_EQ(assist->FindDefinition(20, 27, ShapesPath()).line, 8) << broken;
    }
    // Mended, the next rebuild takes the new file in.
    assist->SetFileText(Text("scripts/zz_broken.script"), Text("int mended_value;\n"));
    ASSERT_TRUE(assist->Rebuild());
    EXPECT_NE(FindItem(Complete(kUseLine, "mended"), "mended_value"), nullptr);
}

// The path list is read through the loader, first and in order; the texts
// follow in byte order of their paths. A path the loader cannot open fails
// the rebuild, as the default loader does for a file that does not exist.
TEST_F(ScriptCodeAssistTest, SourcesComeFromTheLoaderThenTheTextsInPathOrder)
{
    RefPtr<ScriptCodeAssist> fresh(new ScriptCodeAssist());
    EXPECT_EQ(fresh->FindDefinition(1, 1, ShapesPath()).line, -1) << "no tree before the first rebuild";

    fresh->AddSourcePath(Text("scripts/missing.script"));
    EXPECT_FALSE(fresh->Rebuild()) << "the default loader finds no such file";

    std::vector<std::string> requested;
    fresh->SetLoader(ScriptCodeAssist::SourceLoader::FromLambda([&requested](const String& path) {
        requested.push_back(path.CStr());
        if (!(path == "scripts/missing.script"))
            return RefPtr<Stream>();
        return RefPtr<Stream>(new MemoryStream("int from_loader;\n"));
    }));
    fresh->SetFileText(Text("scripts/b.script"), Text("int from_b = from_loader;\n"));
    fresh->SetFileText(Text("scripts/B.script"), Text("int from_upper;\n"));
    fresh->SetFileText(Text("scripts/a.script"), Text("int from_a = from_b;\n"));
    ASSERT_TRUE(fresh->Rebuild());
    EXPECT_EQ(requested, std::vector<std::string>{"scripts/missing.script"});

    CodeAssistScope at = fresh->FindScopeAt(1, Text("scripts/a.script"));
    ASSERT_NE(at.module.Get(), nullptr);
    std::vector<std::string> files;
    AstNode* root = at.module->GetAst();
    for (int32_t i = 0; i < root->ChildCount(); i++)
        files.push_back(root->Child(i)->position.file.CStr());
    ASSERT_GE(files.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(files.end() - 4, files.end()),
              (std::vector<std::string>{"scripts/missing.script", "scripts/B.script", "scripts/a.script",
                                        "scripts/b.script"}));

    fresh->AddSourcePath(Text("scripts/unreadable.script"));
    EXPECT_FALSE(fresh->Rebuild());
    EXPECT_NE(FindItem(fresh->Complete(0, 1, Text("scripts/a.script"), Text("from_")), "from_loader"), nullptr);
}

// Rebuilds (good and failing) on one thread while another queries in a
// loop: every answer is the one both trees give, and both threads finish.
TEST_F(ScriptCodeAssistTest, QueriesDuringRebuildsNeverSeeAWrongAnswerOrHang)
{
    std::atomic<bool> rebuilding{true};
    std::atomic<int32_t> wrong{0};
    std::atomic<int32_t> queries{0};
    auto rebuild = std::async(std::launch::async, [&] {
        for (int32_t round = 0; round < 60; round++) {
            std::string extra = round % 3 == 2 ? "class Broken {\n" : "int round" + std::to_string(round) + ";\n";
            assist->SetFileText(Text("scripts/zz_extra.script"), Text(extra));
            assist->Rebuild();
        }
        rebuilding = false;
    });
    auto query = std::async(std::launch::async, [&] {
        const std::vector<std::string> expected = {"ballast", "bar_count"};
        for (int32_t i = 0; i < 1000000 && (rebuilding || i < 10); i++) {
            if (Names(Complete(kUseLine, "obj.ba")) != expected)
                wrong++;
            if (assist->FindDefinition(20, 27, ShapesPath()).line != 8)
                wrong++;
            if (assist->FindScopeAt(kUseLine, ShapesPath()).scope == nullptr)
                wrong++;
            queries++;
        }
    });
    if (rebuild.wait_for(std::chrono::seconds(60)) != std::future_status::ready ||
        query.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        fprintf(stderr, "code assistance: a rebuild and a query wait for each other\n");
        std::abort();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GE(queries.load(), 10);
}

} // namespace
