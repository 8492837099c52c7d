// Code of variable declarations: globals written straight into the global
// data or stored by the global constructor, locals reserved on the stack or
// made from their initializer's value, their size limits, messages and
// warnings, and the "__init" call of structs.
#include "script/compiler/VariableNodes.h"

#include "script/compiler/AstNodes.h"
#include "script/compiler/CodeGenBinding.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/vm/VmState.h"
#include "tests/script/compiler/ParserFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// Checks declarations by two routes. Tests of globals compile a whole source with a new compiler,
// then read the global data by variable name or the reported messages; one of them first runs the
// global constructor on the VM. Tests of locals take one function body through parsing, folding,
// checking and generation, then compare the emitted code, the slots in the tree or the messages.
// The last test takes neither route and calls CallInitMethod on a struct node built by hand.
struct CodeDiagnostic {
    std::string message;
    int32_t number;
    int32_t line;
    int32_t column;
};

static void CollectDiagnostic(void* user, const String& message, const SourcePosition* position, int32_t number)
{
    static_cast<std::vector<CodeDiagnostic>*>(user)->push_back(
        CodeDiagnostic{message.CStr(), number, position ? position->line : 0, position ? position->column : 0});
}

class DeclarationCodeTest : public ParserTest {
protected:
    // Parses, resolves and generates a whole source through the compiler's
    // driver; errors (number -1) and warnings land in diagnostics.
    bool CompileSource(const std::string& text, ScriptProgram& program)
    {
        diagnostics.clear();
        // The compiler is local to the call, so names declared by one source cannot clash with
        // those of the next.
        ScriptCompiler fresh;
        fresh.errorDelegate = Delegate<void(const String&, const SourcePosition&)>::FromLambda(
            [this](const String& message, const SourcePosition& position) {
                diagnostics.push_back(CodeDiagnostic{message.CStr(), -1, position.line, position.column});
            });
        fresh.warningDelegate = Delegate<void(const String&, const SourcePosition&, int32_t)>::FromLambda(
            [this](const String& message, const SourcePosition& position, int32_t number) {
                diagnostics.push_back(CodeDiagnostic{message.CStr(), number, position.line, position.column});
            });
        RefPtr<MemoryStream> stream(new MemoryStream(text.data(), int32_t(text.size())));
        AstNode* file = fresh.AddSource(*stream, String::StringFromCStr("test.orl"), nullptr);
        // The chain stops at the first phase that fails, so code is generated only from a source
        // that parsed and resolved.
        return file && fresh.AppendToRoot(file) && fresh.Resolve(false) && fresh.GenerateCode(program);
    }

    const CodeDiagnostic* FirstError() const
    {
        for (const CodeDiagnostic& d : diagnostics)
            if (d.number < 0)
                return &d;
        return nullptr;
    }

    // Generates the statements of a function body in its scope; the code
    // emitted from the body's start is left in listing.
    bool CompileBody(const std::string& text, ScriptProgram& program, int32_t repeats = 1)
    {
        diagnostics.clear();
        collected.clear();
        if (!Begin(text))
            return false;
        // Kept in a member so that tests can read slots and modifiers after generation. The next
        // call frees this tree, and node pointers into it die with it.
        body.reset(compiler.ParseFunctionBody(0, false, String::StringFromCStr("f")));
        if (!body)
            return false;
        CompileContext context(program);
        context.SetReporters(&CollectDiagnostic, &CollectDiagnostic, &diagnostics);
        CodeGenBinding binding(context);
        compiler.CopyBuiltinScopes(context);
        // Folding one node can make another foldable, so passes repeat until one reports no
        // change.
        while (body->Fold(context)) {
        }
        if (!body->Check(context))
            return false;
        // Helper functions of container types need the builtin natives;
        // the declarations' own step of this phase cannot fail.
        body->GenerateSpecialFunctions(context);
        // Taken after the helper functions are generated, so their code stays out of the listing
        // and exact comparisons see just the body's statements.
        int32_t start = program.CodeLength();
        // The statements are generated one by one, not through the body node, so its scope has to
        // be entered by hand before any local is laid out.
        context.PushScope(body->scope);
        bool ok = true;
        // A second pass generates the same nodes again, which shows whether a warning is given
        // once per variable or once per pass.
        for (int32_t pass = 0; pass < repeats && ok; pass++)
            for (int32_t i = 0; i < body->ChildCount() && ok; i++)
                ok = body->Child(i)->GenerateCode(program);
        listing = ListCode(program, start);
        return ok;
    }

    // A missing name fails the test without stopping it; the shared empty record gives the caller
    // something to read instead of a null pointer.
    const NamedGlobal& Global(ScriptProgram& program, const char* name)
    {
        NamedGlobal* global = program.data.namedGlobals.FindValue(String::StringFromCStr(name));
        EXPECT_NE(global, nullptr) << name;
        static NamedGlobal none;
        return global ? *global : none;
    }

    // The range check wants the whole value inside the global data: an int32_t at offset 8 needs a
    // count of at least 12. A negative offset, or a value that would run past the end, gives zero.
    template <typename T>
    T Read(ScriptProgram& program, const char* name)
    {
        T value{};
        int32_t offset = Global(program, name).offset;
        if (offset >= 0 && offset + int32_t(sizeof(T)) <= program.data.globals.count)
            memcpy(&value, &program.data.globals[offset], sizeof(T));
        return value;
    }

    std::vector<CodeDiagnostic> diagnostics;
    std::unique_ptr<AstNode> body;
    std::string listing;
};

TEST_F(DeclarationCodeTest, ConstantGlobalsLandInTheGlobalDataWithoutCode)
{
    ScriptProgram program(false);
    ASSERT_TRUE(CompileSource("int g = -(3);\nint i = 1e10;\nstring s = 2.5;\nbool b = !0;\nuint u = ~5u;\nint z;", program))
        << (diagnostics.empty() ? "" : diagnostics[0].message);
    EXPECT_EQ(Read<int32_t>(program, "g"), -3);
    // 1e10 is above the int maximum of 2147483647 and cannot be kept; the folded result is pinned
    // to INT32_MIN. This is the source of the precision warning counted below.
    EXPECT_EQ(Read<int32_t>(program, "i"), INT32_MIN);
    EXPECT_EQ(Read<uint8_t>(program, "b"), 1);
    // ~5u flips 0x00000005 to 0xFFFFFFFA, which is 4294967290.
    EXPECT_EQ(Read<uint32_t>(program, "u"), 4294967290u);
    EXPECT_EQ(Read<int32_t>(program, "z"), 0);
    const NamedGlobal& s = Global(program, "s");
    // Stops the test before a negative offset is used as an index. The String object itself lies
    // in the global data.
    ASSERT_GE(s.offset, 0);
    EXPECT_STREQ(reinterpret_cast<const String*>(&program.data.globals[s.offset])->CStr(), "2.500000");
    // Nothing runs for them: the global constructor only returns; the
    // string's release is queued for the global destructor.
    std::string code = ListCode(program, program.globalCtorEntry);
    // Six characters cover exactly the first instruction and its newline. The listing runs on past
    // the constructor, so the release call can be found in the same text.
    EXPECT_EQ(code.substr(0, 6), "ret 0\n");
    EXPECT_NE(code.find("*GDELSTR"), std::string::npos) << code;
    // The double that does not fit warns once, at level 2; the unused
    // globals warn at level 1, each once.
    int32_t precision = 0, unreferenced = 0;
    for (const CodeDiagnostic& d : diagnostics) {
        if (d.message == "conversion loses precision") {
            precision++;
            EXPECT_EQ(d.number, 2);
            EXPECT_EQ(d.line, 2);
        } else if (d.message.rfind("unreferenced global variable: ", 0) == 0) {
            unreferenced++;
            EXPECT_EQ(d.number, 1);
        }
    }
    EXPECT_EQ(precision, 1);
    EXPECT_EQ(unreferenced, 6);
    EXPECT_TRUE(FirstError() == nullptr);
}

// Initialisers that read other globals are computed by the global
// constructor; running it on the VM leaves the values in the global data.
TEST_F(DeclarationCodeTest, GlobalInitialisersRunInTheGlobalConstructor)
{
    ScriptProgram program(false);
    // a, u0 and t have constant initializers; the others read a global declared before them, so x
    // and d depend on b being computed first.
    ASSERT_TRUE(CompileSource("int a = 7;\nint b = a * 3 + 1;\nx := b - 30;\nlong l = a;\n"
                              "double d = b / 2.0;\nuint u0 = 3;\nuint m = u0 << 30;\nbool lt = a < b;\n"
                              "string t = \"x\";\nstring s = \"a\" + t;",
                              program))
        << (diagnostics.empty() ? "" : diagnostics[0].message);
    VmStack stack(1024);
    VmState state;
    state.BindStack(&stack);
    state.BindProgram(&program);
    stack.PushPointer(program.code.data);
    ASSERT_EQ(state.Run(program.code.data + program.globalCtorEntry), 0) << ListCode(program, program.globalCtorEntry);
    EXPECT_EQ(Read<int32_t>(program, "a"), 7);
    // 7 * 3 + 1 is 22; from it x becomes 22 - 30 = -8 and d becomes 22 / 2.0 = 11.
    EXPECT_EQ(Read<int32_t>(program, "b"), 22);
    EXPECT_EQ(Read<int32_t>(program, "x"), -8);
    EXPECT_EQ(Read<int64_t>(program, "l"), 7);
    EXPECT_EQ(Read<double>(program, "d"), 11.0);
    EXPECT_EQ(Read<uint32_t>(program, "m"), 3221225472u);
    EXPECT_EQ(Read<uint8_t>(program, "lt"), 1);
    const NamedGlobal& joined = Global(program, "s");
    ASSERT_GE(joined.offset, 0);
    EXPECT_STREQ(reinterpret_cast<const String*>(&program.data.globals[joined.offset])->CStr(), "ax");
    // The global destructor releases the string the constructor made.
    ASSERT_GE(program.globalDtorEntry, 0);
    // This run comes last because s has to be compared before its text is released.
    stack.PushPointer(program.code.data);
    EXPECT_EQ(state.Run(program.code.data + program.globalDtorEntry), 0);
}

TEST_F(DeclarationCodeTest, AutoAndConstGlobalsTakeTheirConstants)
{
    ScriptProgram program(false);
    ASSERT_TRUE(CompileSource("x := 5;\nconst long big = -(5);\ndouble d = 3;\nbyte small = 300;", program))
        << (FirstError() ? FirstError()->message : "");
    EXPECT_EQ(Read<int32_t>(program, "x"), 5);
    EXPECT_EQ(Read<int64_t>(program, "big"), -5);
    EXPECT_EQ(Read<double>(program, "d"), 3.0);
    // 300 does not fit a byte and keeps its low eight bits, 300 - 256 = 44; compilation still
    // succeeds.
    EXPECT_EQ(Read<uint8_t>(program, "small"), 44);
    EXPECT_EQ(Global(program, "big").type.Kind(), Kind_Long);
    // The const global draws no unreferenced warning.
    for (const CodeDiagnostic& d : diagnostics)
        EXPECT_NE(d.message, "unreferenced global variable: big");
}

TEST_F(DeclarationCodeTest, ReportsGlobalDeclarationMessages)
{
    struct Case {
        const char* source;
        const char* message;
        int32_t line;
        int32_t column;
    };
    for (const Case& c : {
             // The four positions point at the declared name, not at the type or initializer. In
             // the last case big alone fills the 268435456 bytes, and the error falls on one,
             // which needs the next byte.
             Case{"int& r = 1;", "global references not allowed", 1, 6},
             {"nocopy int n = 1;", "cannot initialize nocopy variable", 1, 12},
             {"int a[2] = 1;", "static arrays must be initialized via initializer list", 1, 5},
             {"byte big[0x10000000]; byte one;", "too many globals (256M limit reached)", 1, 28},
         }) {
        ScriptProgram program(false);
        EXPECT_FALSE(CompileSource(c.source, program)) << c.source;
        const CodeDiagnostic* error = FirstError();
        ASSERT_NE(error, nullptr) << c.source;
        EXPECT_EQ(error->message, c.message) << c.source;
        EXPECT_EQ(error->line, c.line) << c.source;
        EXPECT_EQ(error->column, c.column) << c.source;
    }
}

TEST_F(DeclarationCodeTest, GlobalDataReachesExactlyItsLimit)
{
    ScriptProgram program(false);
    ASSERT_TRUE(CompileSource("byte big[0x10000000];", program)) << (FirstError() ? FirstError()->message : "");
    // The limit is inclusive, and here the array is the whole of the global data, down to the
    // byte.
    EXPECT_EQ(program.data.globals.count, 0x10000000);
}

TEST_F(DeclarationCodeTest, LocalsReserveZeroedOrRawWords)
{
    struct Case {
        const char* source;
        bool release;
        const char* code;
    };
    // Sizes are counted in 8-byte words, rounded up per variable: the 20 bytes of b take 3 words,
    // and 4 together with the long. The const keeps the unreferenced warning away, so diagnostics
    // can be required to be empty.
    for (const Case& c : {
             Case{"{ const int a; }", true, "pushz_raw 1\n"},
             {"{ noinit const int a; }", true, "push_raw 1\n"},
             {"{ noinit const int a; }", false, "pushz_raw 1\n"},
             // A value that is destroyed later is never left raw.
             {"{ noinit const string s; }", true, "pushz_raw 1\n"},
             {"{ noinit const string s[2]; }", true, "pushz_raw 2\n"},
             {"{ const long a; const byte b[20]; }", true, "pushz_raw 4\n"},
             {"{ noinit const byte b[20]; }", true, "push_raw 3\n"},
         }) {
        ScriptProgram program(false);
        // Has to be set before the body is compiled. The second and third cases share one source:
        // noinit leaves the local raw in a release program and has no effect otherwise.
        program.release = c.release;
        ASSERT_TRUE(CompileBody(c.source, program)) << c.source << (diagnostics.empty() ? "" : diagnostics[0].message);
        EXPECT_EQ(listing, c.code) << c.source;
        EXPECT_TRUE(diagnostics.empty()) << c.source << diagnostics[0].message;
    }
}

TEST_F(DeclarationCodeTest, LocalsTakeTheirInitializersValue)
{
    ScriptProgram program(false);
    ASSERT_TRUE(CompileBody("{ const int a = 5; const float f = 2; }", program))
        << (diagnostics.empty() ? "" : diagnostics[0].message);
    AstNode* a = body->Child(0)->Child(1);
    AstNode* f = body->Child(1)->Child(1);
    // An int and a float are 4 bytes wide, yet each takes a full 8-byte word. The slot equals the
    // frame size once the local is added: 8 after a, 16 after f.
    EXPECT_EQ(a->slot, 8);
    EXPECT_EQ(f->slot, 16);
    EXPECT_EQ(body->scope->frameSize, 16);
    // The constant becomes the variable: no reserve, no store.
    EXPECT_EQ(listing.find("push_raw"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("store"), std::string::npos) << listing;
    // Float locals are kept apart from the combiner outside the JIT.
    EXPECT_FALSE(a->modifiers & kModNoCombine);
    EXPECT_TRUE(f->modifiers & kModNoCombine);
}

TEST_F(DeclarationCodeTest, WarnsOnceForAnUnreferencedLocal)
{
    ScriptProgram program(false);
    // The body is generated twice, so a warning repeated per pass would show as a second entry. Of
    // the four locals only plain warns: c is const, m is maybe_unused and d is a container.
    ASSERT_TRUE(CompileBody("{ int plain; const int c; maybe_unused int m; array<int> d; }", program, 2))
        << (diagnostics.empty() ? "" : diagnostics.back().message);
    std::vector<CodeDiagnostic> warnings;
    for (const CodeDiagnostic& d : diagnostics)
        if (d.number > 0)
            warnings.push_back(d);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, "unreferenced local variable: plain");
    EXPECT_EQ(warnings[0].number, 1);
    EXPECT_EQ(warnings[0].line, 1);
    EXPECT_EQ(warnings[0].column, 7);
}

TEST_F(DeclarationCodeTest, LocalsStopAtTheStackLimit)
{
    struct Case {
        const char* source;
        const char* error;
    };
    for (const Case& c : {
             // 0x80000 is 524288 bytes, exactly 512 KB, and still fits; one byte more is refused.
             // A null error marks the case that must compile.
             Case{"{ const byte big[0x80000]; }", nullptr},
             {"{ const byte big[0x80001]; }", "variable too big to fit on stack (>512kb)"},
             {"{ const int& r; }", "local references must be initialized"},
             {"{ const int a[2] = 1; }", "static arrays must be initialized via initializer list"},
         }) {
        ScriptProgram program(false);
        bool ok = CompileBody(c.source, program);
        EXPECT_EQ(ok, c.error == nullptr) << c.source;
        if (c.error) {
            ASSERT_FALSE(diagnostics.empty()) << c.source;
            EXPECT_EQ(diagnostics[0].message, c.error) << c.source;
        }
    }
}

// The "__init" member of a struct: called on a variable when present,
// refused when it is static, native, takes arguments or returns a value.
TEST_F(DeclarationCodeTest, InitMethodIsCheckedAndCalled)
{
    struct Case {
        const char* member;
        const char* error;
    };
    for (const Case& c : {
             Case{"void __init() { }", nullptr},
             {"static void __init() { }", "__init must be nonstatic, non-native member function"},
             {"void __init(int a) { }", "__init must have 0 arguments"},
             {"int __init() { return 1; }", "__init must return void"},
         }) {
        collected.clear();
        ASSERT_TRUE(Begin(c.member));
        AstTypeStruct owner(AST_STRUCT);
        RefPtr<NamedScope> scope(new NamedScope(compiler.globalScope.Get(), Scope_Struct));
        scope->owner = &owner;
        owner.scope = scope.Get();
        // The member is parsed with the struct's scope as the current one, so that it is declared
        // there and not among the globals. The global scope is put back before the next case
        // starts.
        compiler.currentScope = scope.Get();
        uint64_t modifiers = compiler.ParseModifiers(false);
        AstNode* function = compiler.ParseDeclaration(modifiers, 0);
        compiler.currentScope = compiler.globalScope.Get();
        ASSERT_NE(function, nullptr) << c.member;
        owner.AddChild(function);
        ScriptProgram program(false);
        CompileContext context(program);
        diagnostics.clear();
        context.SetReporters(&CollectDiagnostic, &CollectDiagnostic, &diagnostics);
        int32_t start = program.CodeLength();
        // The arguments 64 and 0 address a global at offset 64, hence gloadadr 64 below. The later
        // call with -1 and 2 addresses a local instead, hence lpushadr 2.
        EXPECT_EQ(CallInitMethod(context, &owner, 64, 0), c.error == nullptr) << c.member;
        if (c.error) {
            ASSERT_EQ(diagnostics.size(), 1u) << c.member;
            EXPECT_EQ(diagnostics[0].message, c.error) << c.member;
            continue;
        }
        // Before the function is placed the call waits on a fixup.
        EXPECT_EQ(ListCode(program, start).substr(0, 21), "gloadadr 64\nloadthis\n") << ListCode(program, start);
        EXPECT_EQ(static_cast<AstFunc*>(function)->callFixups.count, 1);
        start = program.CodeLength();
        EXPECT_TRUE(CallInitMethod(context, &owner, -1, 2));
        EXPECT_EQ(ListCode(program, start).substr(0, 10), "lpushadr 2") << ListCode(program, start);
    }
    // A struct without "__init" needs nothing.
    AstTypeStruct plain(AST_STRUCT);
    RefPtr<NamedScope> scope(new NamedScope(compiler.globalScope.Get(), Scope_Struct));
    scope->owner = &plain;
    plain.scope = scope.Get();
    ScriptProgram program(false);
    CompileContext context(program);
    int32_t start = program.CodeLength();
    EXPECT_TRUE(CallInitMethod(context, &plain, 0, 0));
    EXPECT_EQ(program.CodeLength(), start);
}
