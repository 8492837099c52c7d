/*
 * Checks how types, qualified names and typedefs are read from script text. Most tests bind a
 * string to the fixture's compiler with Begin, call one parse method directly and compare the tree
 * as text made by TypeTree; the message tests mostly go through the top level instead. Besides the
 * tree, the tests look at which token comes next, since a type is often followed by a name or
 * turns out to be the start of an expression. Modifiers, scopes and flags are read from the nodes
 * themselves, which the test must delete when it is done.
 */
#include "Core/Text/StringBuilder.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/ScriptCompiler.h"
#include "tests/script/compiler/ParserFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Kind names without the "AST_" prefix, identifiers as their text with
// template arguments in angles, "&" after a reference type.
static std::string TypeTree(const AstNode* node)
{
    if (!node)
        return "<null>";
    std::string text;
    // An identifier prints as its bare text, so "Map<K, array<V>>" comes out almost as written:
    // "Map<K, TYPE_DYNAMIC_ARRAY{V}>".
    if (node->kind == AST_IDENT) {
        text = static_cast<const AstText*>(node)->text.CStr();
    } else {
        String described;
        // Cuts the five characters of "[AST_", so "[AST_TYPE_INT]" ends up as "TYPE_INT" once the
        // bracket is erased. There is no prefix test here: the description has to start that way
        // and contain a "]", because erasing at a position that was not found throws.
        text = std::string(node->Describe(described)->CStr()).substr(5);
        text.erase(text.find(']'), 1);
        // Spaces left at the end are cut so that the expected strings need not contain them.
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
    }
    // Comes before the children, so the mark stands next to the kind it belongs to: "array<int>&"
    // gives "TYPE_DYNAMIC_ARRAY&{TYPE_INT}".
    if (node->modifiers & kModReference)
        text += "&";
    if (node->ChildCount() > 0) {
        bool angles = node->kind == AST_IDENT;
        text += angles ? "<" : "{";
        for (int32_t i = 0; i < node->ChildCount(); i++)
            text += (i ? ", " : "") + TypeTree(node->Child(i));
        text += angles ? ">" : "}";
    }
    return text;
}

class ParseTypeTest : public ParserTest {
protected:
    // The type read from the start of text and what remains unread ("" when
    // nothing); "<error>" when the type failed.
    std::string ParseTypeOf(const std::string& text, std::string* rest = nullptr, std::string* spelled = nullptr)
    {
        // A source that could not even be bound gets a text of its own, so it is not mistaken for
        // a type that failed to parse.
        if (!Begin(text))
            return "<begin>";
        AstNode* type = compiler.ParseType(0, 0, true);
        if (!type)
            return "<error>";
        std::string tree = TypeTree(type);
        // Kind 0 means the end of the source. Otherwise only the next token is copied, by its
        // length, so for "a < b" the rest is "<" and not "< b".
        if (rest)
            *rest = compiler.PeekKind() == 0 ? "" : std::string(compiler.Peek()->text, compiler.Peek()->textLength);
        // The text is written from the tree, so this has to happen before the type is deleted.
        // WriteTypeText returns false for a type that has no spelling.
        if (spelled) {
            StringBuilder out;
            *spelled = type->WriteTypeText(out) ? out.CStr() : "<no text>";
        }
        delete type;
        return tree;
    }
};

// Several rows are about where a type ends. ">>" and ">>>" close two and three argument lists at
// once, while "int function x" and "a < b" give back what they tried, leaving "function" and "<"
// unread. "int[4][2]" nests with the first size outermost. "int[]" and "int*" give the same tree,
// and an array parameter with a size becomes a reference.
TEST_F(ParseTypeTest, BuildsTypeTrees)
{
    struct Case { const char* in; const char* tree; const char* rest; };
    for (const Case& c : {
             Case{"int", "TYPE_INT", ""},
             {"name", "TYPE_NAME", ""},
             {"array<array<int>>", "TYPE_DYNAMIC_ARRAY{TYPE_DYNAMIC_ARRAY{TYPE_INT}}", ""},
             {"array<array<array<int>>> x", "TYPE_DYNAMIC_ARRAY{TYPE_DYNAMIC_ARRAY{TYPE_DYNAMIC_ARRAY{TYPE_INT}}}", "x"},
             {"Map<K, array<V>> m", "Map<K, TYPE_DYNAMIC_ARRAY{V}>", "m"},
             {"Map<K, Set<array<V>>> m", "Map<K, Set<TYPE_DYNAMIC_ARRAY{V}>>", "m"},
             {"array<int>& r", "TYPE_DYNAMIC_ARRAY&{TYPE_INT}", "r"},
             {"array_view<string>", "TYPE_ARRAY_REF{TYPE_STRING}", ""},
             {"int function(int a)", "TYPE_FUNC_PTR{TYPE_INT, ARG_LIST{ARG{TYPE_INT, a}}}", ""},
             {"int function x", "TYPE_INT", "function"},
             {"auto function(int a) -> float", "TYPE_FUNC_PTR{TYPE_FLOAT, ARG_LIST{ARG{TYPE_INT, a}}}", ""},
             {"void delegate(void)", "TYPE_DELEGATE{TYPE_VOID, ARG_LIST}", ""},
             {"int delegate(int a, ...&)", "TYPE_DELEGATE{TYPE_INT, ARG_LIST{ARG{TYPE_INT, a}, ARG_ELLIPSIS&}}", ""},
             {"int function(int a[4], string b = \"x\")",
              "TYPE_FUNC_PTR{TYPE_INT, ARG_LIST{ARG{TYPE_ARRAY&{TYPE_INT, CONST_INT 4}, a}, "
              "ARG{TYPE_STRING, b, STRING_LIT x}}}",
              ""},
             {"int[]", "TYPE_ARRAY_REF{TYPE_INT}", ""},
             {"int*", "TYPE_ARRAY_REF{TYPE_INT}", ""},
             {"int[4][2]", "TYPE_ARRAY{TYPE_ARRAY{TYPE_INT, CONST_INT 2}, CONST_INT 4}", ""},
             {"const int& x", "TYPE_INT&", "x"},
             {"::a::b<int>::~c", "OP_SCOPE_RES{NONE, a, b<TYPE_INT>, ~c}", ""},
             {"a < b", "a", "<"},
         }) {
        std::string rest;
        EXPECT_EQ(ParseTypeOf(c.in, &rest), c.tree) << c.in;
        EXPECT_EQ(rest, c.rest) << c.in;
        // An attempt that is given up, as in "a < b", must not leave a message behind. The
        // streamed text is evaluated only when the check fails, so collected[0] is read only when
        // it exists.
        EXPECT_TRUE(collected.empty()) << c.in << ": " << collected[0].message;
    }
}

TEST_F(ParseTypeTest, CarriesModifiersScopesAndFlags)
{
    // Modifiers come from three places and are merged: the caller passes static, the source adds
    // constexpr, which also implies const, and the "&" after the type adds the reference. The
    // comparison is exact, so an extra flag would fail it too.
    ASSERT_TRUE(Begin("constexpr int & x"));
    AstNode* type = compiler.ParseType(0, kModStatic, true);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->modifiers, kModStatic | kModConst | kModConstexpr | kModReference);
    EXPECT_EQ(type->scope, compiler.scalarMembers);
    EXPECT_TRUE(type->nodeFlags & kNodeResolved);
    delete type;

    // "&" among the leading modifiers is dropped.
    ASSERT_TRUE(Begin("& int"));
    type = compiler.ParseType(0, 0, true);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->modifiers & kModReference, 0u);
    delete type;

    ASSERT_TRUE(Begin("array<auto> a"));
    type = compiler.ParseType(0, 0, true);
    ASSERT_NE(type, nullptr);
    // The array type gets the member scope for dynamic arrays and is flagged as needing a
    // destructor.
    EXPECT_EQ(type->scope, compiler.dynamicArrayMembers);
    EXPECT_TRUE(type->modifiers & kModDestructor);
    EXPECT_TRUE(type->nodeFlags & kNodeGenerated);
    // An auto element is not resolved yet, unlike the int above, and has the string members as its
    // scope for now.
    EXPECT_EQ(type->Child(0)->scope, compiler.stringMembers);
    EXPECT_FALSE(type->Child(0)->nodeFlags & kNodeResolved);
    delete type;

    // A function type keeps only "__format" and "thread_unsafe".
    ASSERT_TRUE(Begin("__format thread_unsafe const int function(int a)"));
    type = compiler.ParseType(0, 0, true);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->modifiers, kModFormat | kModThreadUnsafe);
    // The const is not lost: it moves to the return type, which is child 0 of the function type.
    EXPECT_TRUE(type->Child(0)->modifiers & kModConst);
    // Child 1 is the argument list, then come its first argument and that argument's type, which
    // is marked as local.
    EXPECT_TRUE(type->Child(1)->Child(0)->Child(0)->modifiers & kModLocal);
    delete type;
}

// The text follows the source spelling except that "double[]" is written "[](double)" and
// parameter names are dropped. Arrays with a fixed size have no text, even when they are only the
// element of another array.
TEST_F(ParseTypeTest, WritesTypeText)
{
    struct Case { const char* in; const char* text; };
    for (const Case& c : {
             Case{"int", "int"},
             {"const raw Foo", "const raw Foo"},
             {"array<array<string>>", "array<array<string>>"},
             {"int[4][2]", "<no text>"},
             {"const float[][3]", "<no text>"},
             {"double[]", "[](double)"},
             {"Map<K, array<V>>", "Map<K, array<V>>"},
             {"a::b", "a::b"},
             {"int function(float a, ...)", "int function(float,...)"},
             {"void delegate()", "void delegate()"},
         }) {
        std::string spelled;
        // The returned tree is not needed. If the type failed, spelled stays empty and the
        // comparison below reports it, as no row expects an empty text.
        ParseTypeOf(c.in, nullptr, &spelled);
        EXPECT_EQ(spelled, c.text) << c.in;
    }
}

TEST_F(ParseTypeTest, ReportsEachMessageAtItsToken)
{
    using Case = MessageCase;
    for (const Case& c : {
             Case{"raw weak Foo x;", "raw and weak are mutually exclusive", 1, 5},
             {"array int x;", "expected `<' after array", 1, 7},
             {"array<int&> x;", "arrays of references not allowed", 1, 10},
             {"array<int x;", "expected `>' to close array", 1, 11},
             {"auto[] x;", "auto[] not allowed", 1, 5},
             {"int[4 x;", "expected `]`", 1, 7},
             {"using T int;", "expected `='", 1, 9},
             {"typedef int T;\n  typedef float T;", "illegal redefinition of `T'", 2, 3},
             {"typedef 5 T;", "unexpected token", 1, 9},
             {"typedef int 5;", "expected identifier", 1, 13},
             {"a::5 x;", "expected identifier", 1, 4},
             {"int function(int a,) f;", "expected argument", 1, 20},
             {"int function(void x) f;", "invalid void type", 1, 19},
             {"int function(int a b) f;", "expected `,` or `)`", 1, 20},
             {"int function(... x) f;", "expected `)`", 1, 18},
             {"int function(int& a[2]) f;", "arrays of references not allowed", 1, 20},
             {"int function(int a = ) f;", "unexpected token", 1, 22},
             {"5;", "unexpected token", 1, 1},
             {"const 5;", "unexpected token", 1, 7},
         })
        ExpectTopLevelError(c);
}

// These messages belong to the name parsers, which are called directly; params chooses between
// them. In "S<a>>" the ">>" is refused because only one argument list is open, while in a nested
// list it would close two.
TEST_F(ParseTypeTest, ReportsNameMessages)
{
    struct Case { const char* source; bool params; const char* message; int32_t column; };
    for (const Case& c : {
             Case{"this", false, "couldn't find this", 1},
             {"5", false, "expected identifier or `::`", 1},
             {"S<>", true, "expected identifier", 3},
             {"S<a b>", true, "unexpected token", 5},
             {"S<a>>", true, "unexpected token", 4},
         }) {
        collected.clear();
        ASSERT_TRUE(Begin(c.source));
        AstNode* node = c.params ? compiler.ParseTemplateParams(0) : compiler.ParseQualifiedName(0);
        EXPECT_EQ(node, nullptr) << c.source;
        delete node;
        ASSERT_EQ(collected.size(), 1u) << c.source;
        EXPECT_EQ(collected[0].message, c.message) << c.source;
        EXPECT_EQ(collected[0].column, c.column) << c.source;
    }

    ASSERT_TRUE(Begin("Pair<K, V> x"));
    AstNode* name = compiler.ParseTemplateParams(0);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(TypeTree(name), "Pair<K, V>");
    // Names used as template arguments are flagged as generated.
    EXPECT_TRUE(name->Child(1)->nodeFlags & kNodeGenerated);
    delete name;
}

TEST_F(ParseTypeTest, ThisNamesTheEnclosingClass)
{
    RefPtr<NamedScope> body(new NamedScope(compiler.globalScope.Get(), Scope_Class));
    body->name = compiler.Intern(String::StringFromCStr("Actor"));
    // The block lies inside the class scope, so "this" has to be found by walking outwards from
    // the current scope.
    RefPtr<NamedScope> block(new NamedScope(body.Get(), Scope_Block));
    compiler.currentScope = block.Get();
    ASSERT_TRUE(Begin("this"));
    AstNode* name = compiler.ParseQualifiedName(0);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(TypeTree(name), "Actor");
    delete name;

    // Not from inside a static function's body.
    AstNode function(AST_FUNC);
    function.modifiers = kModStatic;
    // With a static function as the block's owner the same source must now fail, although the
    // class is still further out.
    block->owner = &function;
    ASSERT_TRUE(Begin("this"));
    EXPECT_EQ(compiler.ParseQualifiedName(0), nullptr);
    // Both scopes and the function are locals, so the compiler is moved off them before they are
    // destroyed.
    compiler.currentScope = compiler.globalScope.Get();
}

TEST_F(ParseTypeTest, TypedefAndUsingDeclareTheirNames)
{
    // The first typedef has no ";" on purpose: the declaration may also end without one.
    AstNode* program = ParseTop("typedef array<int> Ints\nusing Real = double; typedef int function(int a) F;");
    ASSERT_NE(program, nullptr) << collected[0].message;
    ASSERT_EQ(program->ChildCount(), 3);
    for (int32_t i = 0; i < 3; i++) {
        AstNode* node = program->Child(i);
        EXPECT_EQ(node->kind, AST_TYPEDEF);
        EXPECT_TRUE(node->nodeFlags & kNodeGenerated);
        // Child 0 of a typedef is the type and child 1 the declared name.
        const String& declared = static_cast<AstText*>(node->Child(1))->text;
        // The global scope must map the name to this very node, so a later lookup reaches the
        // typedef itself.
        EXPECT_EQ(*compiler.globalScope->symbols.FindValue(declared), node);
    }
    EXPECT_EQ(TypeTree(program->Child(1)->Child(0)), "TYPE_DOUBLE");
    delete program;
}

// A long statement is first tried as a declaration and then read again as
// an expression: the step back must reach its start, or the parse stops
// with a message instead of misreading the source.
TEST_F(ParseTypeTest, StepsBackOverLongAttemptsOrSaysSo)
{
    // Builds "t[f(1,1)] = v" for two arguments, which looks like an array type until the "=". With
    // n arguments there are 2n + 5 tokens up to the "]", so 65 arguments make 135 tokens to step
    // back over.
    auto attempt = [&](int32_t arguments) {
        std::string text = "t[f(";
        for (int32_t i = 0; i < arguments; i++)
            text += i ? ",1" : "1";
        text += ")] = v";
        collected.clear();
        if (!Begin(text))
            return std::string("<begin>");
        // The difference between this count and the one after the attempt is the number of tokens
        // to give back.
        int64_t start = compiler.macroStream->GetConsumedCount();
        // Marks the read as a trial for as long as it lasts. The depth has to be lowered again
        // before the expression is parsed for real.
        compiler.speculationDepth++;
        AstNode* type = compiler.ParseType(0, 0, true);
        compiler.speculationDepth--;
        delete type;
        if (!compiler.StepBack(int32_t(compiler.macroStream->GetConsumedCount() - start)))
            return std::string("<step back failed>");
        AstNode* expression = compiler.ParseExpression(0);
        std::string kind = expression ? AstKindName(expression->kind) : "<error>";
        delete expression;
        return kind;
    };
    EXPECT_EQ(attempt(65), "AST_OP_ASSIGN");
    EXPECT_EQ(attempt(4000), "AST_OP_ASSIGN");
    // This many arguments make more than twice kTokenRingSize tokens, so the start of the
    // statement is no longer there to return to.
    EXPECT_EQ(attempt(ScriptCompiler::kTokenRingSize), "<step back failed>");
    // Each attempt clears collected first, so this one message comes from the last attempt.
    ASSERT_EQ(collected.size(), 1u);
    EXPECT_EQ(collected[0].message, "statement too long");
}

TEST_F(ParseTypeTest, SurvivesHostileTypes)
{
    auto repeat = [](const char* piece, int32_t count) {
        std::string text;
        for (int32_t i = 0; i < count; i++)
            text += piece;
        return text;
    };
    // Most of these repeat one opening piece without ever closing it. The "Map<" source is
    // different: its brackets are balanced and it fails because it is nested too deeply.
    std::vector<std::string> sources = {
        repeat("array<", 100000),
        "int" + repeat("[1]", 100000) + " x;",
        repeat("int function(", 50000),
        repeat("typedef ", 100000),
        repeat("a::", 100000),
        repeat("a<", 100000),
        "Map<" + repeat("array<", 3000) + "int" + repeat(">", 3000) + " x;",
        repeat("const ", 100000),
        "int" + repeat("*", 100000),
    };
    for (const std::string& text : sources) {
        collected.clear();
        AstNode* program = ParseTop(text);
        // The sources are huge, so only their first 40 characters go into a failure message.
        EXPECT_EQ(program, nullptr) << text.substr(0, 40);
        EXPECT_FALSE(collected.empty()) << text.substr(0, 40);
        delete program;
    }
    // Every prefix of a corpus of declarations parses or reports.
    const std::string corpus =
        "namespace n { typedef array<Map<K, array<V>>>& T; using F = int function(int a[2], ...&); } "
        "typedef auto delegate(string s = \"x\") -> raw Foo[] D; static_assert(1, \"m\"); int x;";
    for (size_t n = 0; n <= corpus.size(); n++) {
        // A new compiler for each prefix, because the names declared by one prefix would make the
        // next report an illegal redefinition.
        ScriptCompiler fresh;
        // The copied delegate still writes into this fixture's collected, which is what the check
        // below reads.
        fresh.errorDelegate = compiler.errorDelegate;
        collected.clear();
        std::string text = corpus.substr(0, n);
        RefPtr<MemoryStream> stream(new MemoryStream(text.data(), int32_t(text.size())));
        AstNode* program = fresh.AddSource(*stream, String::StringFromCStr("prefix.orl"), nullptr);
        if (!program) {
            EXPECT_FALSE(collected.empty()) << text;
        }
        delete program;
    }
}
