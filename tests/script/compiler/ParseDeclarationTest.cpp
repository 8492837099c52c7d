// Declarations: declarators, functions, constructors, operators, variable
// lists, bitfields, virtual properties, state variables and the choice
// between a declaration and an expression at statement level.
#include "script/compiler/ScriptCompiler.h"

#include "script/compiler/AstNodes.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/ScriptTokens.h"
#include "tests/script/compiler/ParserFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// Checks declarations by parsing small sources at three entry points: a whole program, a single
// function body, and members inside a hand-built type named Foo. TopTree, BodyTree and MemberTree
// turn the result into text, with failures as "<error: ...>", so a table can compare one string
// per case. Tests that need modifiers, scopes or parent links read the nodes themselves. The tests
// share the fixture's `compiler` and `collected`, so the helpers clear the messages first, and the
// global scope where top-level names would collide.
class DeclarationParserTest : public ParserTest {
protected:
    static std::string Tree(const AstNode* node) { return KindTree(node); }

    // Each case starts from an empty global scope.
    void ForgetGlobals()
    {
        compiler.globalScope->symbols.Clear();
        compiler.globalScope->subScopes.Clear();
        // Operators are stored outside `symbols`, so clearing the names alone would leave them
        // behind.
        compiler.globalScope->operators.Clear();
    }

    std::string TopTree(const std::string& source)
    {
        ForgetGlobals();
        collected.clear();
        AstNode* program = ParseTop(source);
        // A bare "<error>" means that the parse failed without reporting a message.
        if (!program)
            return collected.empty() ? "<error>" : "<error: " + collected[0].message + ">";
        std::string text = Tree(program);
        // Only the text leaves this helper. Tests that inspect nodes call ParseTop themselves and
        // delete the program when done.
        delete program;
        return text;
    }

    // A body parsed in a fresh function scope.
    std::string BodyTree(const std::string& source)
    {
        collected.clear();
        if (!Begin(source))
            return "<error>";
        AstNode* body = compiler.ParseFunctionBody(0, false, String::StringFromCStr("f"));
        // Checked before the result is looked at, because the parser must return to the global
        // scope on failure as well. Otherwise the next source would be read inside a leftover
        // function scope.
        EXPECT_EQ(compiler.currentScope, compiler.globalScope.Get()) << source;
        if (!body)
            return collected.empty() ? "<error>" : "<error: " + collected[0].message + ">";
        std::string text = Tree(body);
        delete body;
        return text;
    }

    // Declarations inside a struct or class body named "Foo", collected
    // under its node; the text of the first error, or of the tree.
    std::string MemberTree(const std::string& source, int32_t scopeKind = Scope_Struct)
    {
        ForgetGlobals();
        collected.clear();
        if (!Begin(source))
            return "<error>";
        // One node type serves both scope kinds here; only the kind tag differs. Replacing
        // lastOwner frees the previous tree, so nodes taken from an earlier MemberTree call must
        // not be used afterwards.
        lastOwner.reset(new AstTypeStruct(scopeKind == Scope_Class ? AST_CLASS : AST_STRUCT));
        AstTypeStruct& owner = *lastOwner;
        RefPtr<NamedScope> scope(new NamedScope(compiler.globalScope.Get(), scopeKind));
        // This name decides which functions are constructors and destructors: `Foo()` and `~Foo()`
        // match it, and `this()` takes it over.
        scope->name = compiler.Intern("Foo", -1);
        scope->owner = &owner;
        // Scope and node point at each other, so the parser can get from the current scope to the
        // type that is being filled.
        owner.scope = scope.Get();
        compiler.currentScope = scope.Get();
        bool ok = true;
        // Reads modifiers, then one declaration, until the source ends or a declaration fails. The
        // semicolon is optional because a function with a body has none.
        while (ok && compiler.PeekKind() != Tok_End) {
            uint64_t modifiers = compiler.ParseModifiers(false);
            AstNode* node = compiler.ParseDeclaration(modifiers, 0);
            ok = node != nullptr;
            // The node joins the owner only after it has been parsed completely. Whatever the
            // parser itself adds to the owner meanwhile, such as property getters or state
            // variables, therefore stands in front of it.
            if (node)
                owner.AddChild(node);
            compiler.SkipIf(Tok_Semicolon);
        }
        // Restored before the error return as well, since the compiler is used again for the next
        // case.
        compiler.currentScope = compiler.globalScope.Get();
        // Holding a reference keeps the scope alive after this function returns, so tests can look
        // up its symbols.
        lastScope = scope;
        if (!ok)
            return collected.empty() ? "<error>" : "<error: " + collected[0].message + ">";
        std::string text = Tree(&owner);
        // Operators are kept apart from the names.
        for (AstNode* function : scope->operators)
            text += " op " + std::string(static_cast<AstText*>(function->Child(1))->text.CStr());
        return text;
    }

    // The last body's node and scope, kept for inspection.
    std::unique_ptr<AstTypeStruct> lastOwner;
    // Nodes looked up through this scope belong to lastOwner's tree.
    RefPtr<NamedScope> lastScope;

    // Parses a body that must fail with exactly one message.
    void ExpectBodyError(const MessageCase& c)
    {
        collected.clear();
        ASSERT_TRUE(Begin(c.source));
        AstNode* body = compiler.ParseFunctionBody(0, false, String::StringFromCStr("f"));
        // The parser must not hand back a partial tree. The delete below matters only if this
        // check fails; for null it does nothing.
        EXPECT_EQ(body, nullptr) << c.source;
        delete body;
        // A statement may be tried both as a declaration and as an expression, yet only one
        // message may come out.
        EXPECT_EQ(collected.size(), 1u) << c.source;
        ExpectFirstError(c.source, c.message, c.line, c.column);
    }
};

// A `=>` body becomes RETURN_VALUE for a function with a result and a plain expression for a void
// one, while a written `return` gives RETURN. Both returning forms assign to an identifier with an
// empty name. A native function has no FUNC_BODY child, and "(void)" gives the same empty ARG_LIST
// as "()".
TEST_F(DeclarationParserTest, BuildsTopLevelDeclarationTrees)
{
    struct Case {
        const char* source;
        const char* tree;
    };
    // `int a[]` takes its length from the initialiser, so three items give CONST_INT 3. `__init`
    // and `__exit` share one running number, giving $1, $2 and $3, which is why a second `__init`
    // is no redefinition.
    for (const Case& c : {
             Case{"int a = 1, b, c = {1, 2};",
                  "PROGRAM{VAR_DECL_LIST{TYPE_INT, VAR_DECL{IDENT a, CONST_INT 1}, VAR_DECL{IDENT b}, "
                  "VAR_DECL{IDENT c, INITIALIZER_LIST{CONST_INT 1, CONST_INT 2}}}}"},
             {"x := 5;", "PROGRAM{VAR_DECL_LIST{TYPE_AUTO, VAR_DECL{IDENT x, CONST_INT 5}}}"},
             {"int a[] = {1, 2, 3};",
              "PROGRAM{VAR_DECL_LIST{TYPE_ARRAY{TYPE_INT, CONST_INT 3}, "
              "VAR_DECL{IDENT a, INITIALIZER_LIST{CONST_INT 1, CONST_INT 2, CONST_INT 3}}}}"},
             {"int f() => 42;", "PROGRAM{FUNC{TYPE_INT, IDENT f, ARG_LIST, FUNC_BODY{RETURN_VALUE{EXPR{OP_ASSIGN{IDENT , CONST_INT 42}}}}}}"},
             {"void f() => g();", "PROGRAM{FUNC{TYPE_VOID, IDENT f, ARG_LIST, FUNC_BODY{EXPR{CALL{IDENT g}}}}}"},
             {"native int f(int a);", "PROGRAM{FUNC{TYPE_INT, IDENT f, ARG_LIST{ARG{TYPE_INT, IDENT a}}}}"},
             {"int f(void) { return 1; }",
              "PROGRAM{FUNC{TYPE_INT, IDENT f, ARG_LIST, FUNC_BODY{RETURN{EXPR{OP_ASSIGN{IDENT , CONST_INT 1}}}}}}"},
             {"void f(int a, float b = 2, ...) { }",
              "PROGRAM{FUNC{TYPE_VOID, IDENT f, ARG_LIST{ARG{TYPE_INT, IDENT a}, ARG{TYPE_FLOAT, IDENT b, CONST_INT 2}, "
              "ARG_ELLIPSIS}, FUNC_BODY}}"},
             {"auto f() -> float { }", "PROGRAM{FUNC{TYPE_FLOAT, IDENT f, ARG_LIST, FUNC_BODY}}"},
             {"void A::f() { }", "PROGRAM{FUNC{TYPE_VOID, OP_SCOPE_RES{IDENT A, IDENT f}, ARG_LIST, FUNC_BODY}}"},
             {"void __init() { } void __exit() { } void __init() { }",
              "PROGRAM{FUNC{TYPE_VOID, IDENT __init$1, ARG_LIST, FUNC_BODY}, FUNC{TYPE_VOID, IDENT __exit$2, ARG_LIST, "
              "FUNC_BODY}, FUNC{TYPE_VOID, IDENT __init$3, ARG_LIST, FUNC_BODY}}"},
         })
        EXPECT_EQ(TopTree(c.source), c.tree) << c.source;
}

TEST_F(DeclarationParserTest, FunctionsCarryTheirModifiersAndScopes)
{
    AstNode* program = ParseTop("static int f(int a, int b[4]) const { } [deprecated] void g() { }");
    ASSERT_NE(program, nullptr) << (collected.empty() ? "" : collected[0].message);
    AstNode* f = program->Child(0);
    EXPECT_TRUE(f->modifiers & kModStatic);
    EXPECT_TRUE(f->modifiers & kModConst);
    // `static` belongs to the function and must not leak into its return type.
    EXPECT_FALSE(f->Child(0)->modifiers & kModStatic);
    // Sized array parameters are passed by reference; parameters are local.
    AstNode* b = f->Child(2)->Child(1);
    EXPECT_EQ(b->Child(0)->kind, AST_TYPE_ARRAY);
    EXPECT_TRUE(b->Child(0)->modifiers & kModReference);
    EXPECT_TRUE(b->Child(0)->modifiers & kModLocal);
    // The function scope holds the parameters and knows its function; the
    // body's scope lies inside it and names the function.
    NamedScope* scope = f->scope;
    EXPECT_EQ(scope->kind, Scope_Parameters);
    EXPECT_EQ(scope->owner, f);
    EXPECT_NE(scope->symbols.FindValue(String::StringFromCStr("a")), nullptr);
    // Child 3 is the body, after the return type, the name and the argument list.
    EXPECT_EQ(f->Child(3)->scope->parent, scope);
    EXPECT_EQ(f->Child(3)->scope->owner, f);
    EXPECT_STREQ(f->Child(3)->scope->name.CStr(), "f");
    // The function's own name is entered in the scope around it, not just in its parameter scope.
    EXPECT_NE(compiler.globalScope->symbols.FindValue(String::StringFromCStr("f")), nullptr);
    EXPECT_TRUE(program->Child(1)->modifiers & kModDeprecated);
    delete program;
}

// Positions point at the token where reading stopped. In "void f(void x) { }" that is the x at
// column 13, because a lone `void` is a valid empty list. The second f in "int f() { } int f() {
// }" is refused at its `)`, column 19, before its body is read.
TEST_F(DeclarationParserTest, ReportsDeclaratorMessages)
{
    for (const MessageCase& c : {
             MessageCase{"int f() ;", "expected `{' or `=>'", 1, 9},
             {"native int f(int a) { }", "expected `;'", 1, 21},
             {"void f(void x) { }", "invalid void type", 1, 13},
             {"void f(int a,) { }", "expected argument", 1, 14},
             {"void f(int a b) { }", "expected `,` or `)`", 1, 14},
             {"void f(... x) { }", "expected `)`", 1, 12},
             {"void f(int& a[2]) { }", "arrays of references not allowed", 1, 14},
             {"int operator+(int a, int b) { }", "operators only allowed inside structs", 1, 13},
             {"int operator?(int a) { }", "invalid operator", 1, 13},
             {"int f() { } int f() { }", "illegal redefinition of `f'", 1, 19},
             {"int a; float a;", "illegal redefinition of `a'", 1, 14},
             {"int ~~f() { }", "unexpected token", 1, 6},
             {"int A::x;", "var name must be an identifier", 1, 9},
             {"int a[2], b;", "cannot chain c-style array decl due to parsing restriction", 1, 9},
             {"int& a[2];", "arrays of references not allowed", 1, 7},
             {"int a, b : 3;", "bitfields can only be defined for a single variable (parsing restriction)", 1, 12},
             {"int x : y;", "`{' expected to start a virtual property block", 1, 9},
             {"+ x;", "unexpected token", 1, 1},
         }) {
        // Several rows declare f or a, so names kept from an earlier row would turn the expected
        // message into a redefinition.
        ForgetGlobals();
        ExpectTopLevelError(c);
    }
}

// Inside a type a function may end in `;` without a body, which is an error at top level unless it
// is native. Accessors are renamed to __get_hp and __set_hp and stand before the variable they
// serve. An empty property block leaves just the variable. A bitfield's width doesn't show in the
// tree; only its initialiser does.
TEST_F(DeclarationParserTest, BuildsMemberDeclarations)
{
    struct Case {
        const char* source;
        int32_t scopeKind;
        const char* tree;
    };
    const int32_t S = Scope_Struct, C = Scope_Class;
    for (const Case& c : {
             Case{"Foo() { }", C, "CLASS{FUNC{TYPE_VOID, IDENT Foo, ARG_LIST, FUNC_BODY}}"},
             {"this() { }", C, "CLASS{FUNC{TYPE_VOID, IDENT Foo, ARG_LIST, FUNC_BODY}}"},
             {"~Foo() { }", C, "CLASS{FUNC{TYPE_VOID, IDENT ~Foo, ARG_LIST, FUNC_BODY}}"},
             {"int f(); void g() const;", C, "CLASS{FUNC{TYPE_INT, IDENT f, ARG_LIST}, FUNC{TYPE_VOID, IDENT g, ARG_LIST}}"},
             {"static bool operator==(int a, int b) { } static int operator[](int a, int i) { }", S,
              "STRUCT{FUNC{TYPE_BOOL, IDENT ==, ARG_LIST{ARG{TYPE_INT, IDENT a}, ARG{TYPE_INT, IDENT b}}, FUNC_BODY}, "
              "FUNC{TYPE_INT, IDENT [], ARG_LIST{ARG{TYPE_INT, IDENT a}, ARG{TYPE_INT, IDENT i}}, FUNC_BODY}} op == op []"},
             {"int flags : 3 = 1; int none : 0;", S,
              "STRUCT{VAR_DECL_LIST{TYPE_INT, VAR_DECL{IDENT flags, CONST_INT 1}}, VAR_DECL_LIST{TYPE_INT, VAR_DECL{IDENT none}}}"},
             {"int hp : { int get() { return 1; } void set(int v) { } }", C,
              "CLASS{FUNC{TYPE_INT, IDENT __get_hp, ARG_LIST, FUNC_BODY{RETURN{EXPR{OP_ASSIGN{IDENT , CONST_INT 1}}}}}, "
              "FUNC{TYPE_VOID, IDENT __set_hp, ARG_LIST{ARG{TYPE_INT, IDENT v}}, FUNC_BODY}, "
              "VAR_DECL_LIST{TYPE_INT, VAR_DECL{IDENT hp}}}"},
             {"int empty : { }", S, "STRUCT{VAR_DECL_LIST{TYPE_INT, VAR_DECL{IDENT empty}}}"},
         })
        EXPECT_EQ(MemberTree(c.source, c.scopeKind), c.tree) << c.source;
}

TEST_F(DeclarationParserTest, MarksBitfieldsPropertiesAndConstructors)
{
    // A failed parse gives text starting with "<error", so the prefix check stops the test before
    // the lookups below, whose results are dereferenced without a null test.
    ASSERT_EQ(MemberTree("int flags : 3 = 1;").substr(0, 6), "STRUCT");
    AstNode* flags = *lastScope->symbols.FindValue(String::StringFromCStr("flags"));
    EXPECT_TRUE(flags->modifiers & kModBitfield);
    // For "int flags : 3 = 1" the value is the width, 3; the initialiser 1 is a child node. The
    // next line checks that the list's type node carries the same width.
    EXPECT_EQ(flags->value, 3u);
    EXPECT_EQ(flags->parent->Child(0)->value, 3u);

    ASSERT_EQ(MemberTree("int hp : { int get() { return 1; } }", Scope_Class).substr(0, 5), "CLASS");
    AstNode* getter = *lastScope->symbols.FindValue(String::StringFromCStr("__get_hp"));
    // A getter in a class is a virtual method like others, and it is marked as used although
    // nothing in this source calls it.
    EXPECT_EQ(getter->modifiers & (kModMethod | kModVirtual | kModUsed), kModMethod | kModVirtual | kModUsed);
    AstNode* hp = *lastScope->symbols.FindValue(String::StringFromCStr("hp"));
    EXPECT_TRUE(hp->modifiers & kModVirtualProperty);

    ASSERT_EQ(MemberTree("Foo() { } ~Foo() { }", Scope_Class).substr(0, 5), "CLASS");
    EXPECT_TRUE(lastScope->hasConstructor);
    AstNode* destructor = *lastScope->symbols.FindValue(String::StringFromCStr("~Foo"));
    // Masking with both bits shows that a destructor doesn't also count as a constructor.
    EXPECT_EQ(destructor->modifiers & (kModConstructor | kModDestructor), kModDestructor);
}

// MemberTree gives only the text of the first message, so positions aren't checked here. The scope
// kind matters: the static `operator==` refused here in a class is accepted in a struct by the
// test above. A width of 65 is too large, while 0 parses. `get` takes no argument and `set` takes
// one. "Foo() { } this() { }" collides because both are stored as Foo.
TEST_F(DeclarationParserTest, ReportsMemberMessages)
{
    struct Case {
        const char* source;
        int32_t scopeKind;
        const char* message;
    };
    const int32_t S = Scope_Struct, C = Scope_Class;
    for (const Case& c : {
             Case{"Foo() { } this() { }", C, "illegal redefinition of `Foo'"},
             {"Foo(int x) { }", C, "unexpected args for ctor"},
             {"~Foo(int x) { }", C, "unexpected args for dtor"},
             {"static ~Foo() { }", C, "static ctor/dtor not supoorted"},
             {"static Foo() { }", C, "static ctor/dtor not supoorted"},
             {"static bool operator==(int a, int b) { }", C, "operators only allowed inside structs"},
             {"bool operator==(int a, int b) { }", S, "operators can only be static member functions"},
             {"int operator+;", S, "operators can only be functions"},
             {"int a, b : 3;", S, "bitfields can only be defined for a single variable (parsing restriction)"},
             {"int a : 65;", S, "expected bit size or too large"},
             {"static int a : 3;", S, "bitfield cannot be static"},
             {"int hp : { int get(int a) { } }", C, "invalid argument count for virtual property get/set"},
             {"int hp : { void set() { } }", C, "invalid argument count for virtual property get/set"},
             {"int hp : { int size() { } }", C, "virtual property functions must be `set' or `get'"},
             {"int hp : { int get; }", C, "expected `('"},
             {"int a, hp : { }", C, "virtual properties can only be defined for a single variable (parsing restriction)"},
             {"int hp = 1 : { }", C, "virtual properties cannot be initialized"},
         })
        EXPECT_EQ(MemberTree(c.source, c.scopeKind), std::string("<error: ") + c.message + ">") << c.source;
}

// A state variable becomes a class member named after itself and its method, so counter in Run is
// counter$Run and equal names in two methods stay apart. The body keeps an assignment of the
// initial value, if there is one, and a typedef that maps the short name to the member. That is
// why t, without an initialiser, leaves only the typedef. The state method itself starts with a
// deferred call to end_state.
TEST_F(DeclarationParserTest, HoistsStateVariablesIntoTheClass)
{
    std::string tree = MemberTree("state void Run() { state int counter = 0; state float t; }", Scope_Class);
    // The lists reach the class while the method is still being read.
    EXPECT_EQ(tree,
              "CLASS{VAR_DECL_LIST{TYPE_INT, VAR_DECL{IDENT counter$Run}}, VAR_DECL_LIST{TYPE_FLOAT, VAR_DECL{IDENT t$Run}}, "
              "FUNC{TYPE_VOID, IDENT Run, ARG_LIST, FUNC_BODY{DEFER{EXPR{CALL{IDENT end_state, IDENT Run}}}, "
              "BLOCK{EXPR{OP_ASSIGN{IDENT counter$Run, CONST_INT 0}}, TYPEDEF{IDENT counter$Run, IDENT counter}}, "
              "BLOCK{TYPEDEF{IDENT t$Run, IDENT t}}}}}");
    AstNode* member = *lastScope->symbols.FindValue(String::StringFromCStr("counter$Run"));
    EXPECT_EQ(member->kind, AST_VAR_DECL);
    // The variable was read inside the function body, so its scope has to be changed to the
    // class's when it moves.
    EXPECT_EQ(member->scope, lastScope.Get());
    EXPECT_EQ(MemberTree("state void Run() { state auto n = 1; }", Scope_Class), "<error: auto not allowed for state vars>");
    // Outside a method the list stays where it stands.
    EXPECT_EQ(BodyTree("{ state int n = 1; }"), "FUNC_BODY{VAR_DECL_LIST{TYPE_INT, VAR_DECL{IDENT n, CONST_INT 1}}}");
}

// The attribute reaches each variable of its list and ends with that list, so c stays writable.
// Variables start at child 1 because child 0 is the type.
TEST_F(DeclarationParserTest, ReadonlyListsDeclareConstVariables)
{
    AstNode* program = ParseTop("[readonly] int a = 1, b = 2; int c;");
    ASSERT_NE(program, nullptr);
    AstNode* readonly = program->Child(0);
    EXPECT_TRUE(readonly->Child(1)->modifiers & kModConst);
    EXPECT_TRUE(readonly->Child(2)->modifiers & kModConst);
    EXPECT_FALSE(program->Child(1)->Child(1)->modifiers & kModConst);
    delete program;
}

// A declaration that follows another kind of statement opens a BLOCK holding the rest of the body:
// in "{ a(); int b = 1; c(); }" the call c() lands inside b's block. Declarations at the very
// start need no block.
TEST_F(DeclarationParserTest, BuildsDeclarationStatements)
{
    struct Case {
        const char* source;
        const char* tree;
    };
    // "a * b;" could be a product but is read as a declaration of b, while "f(x);" stays a call.
    // With "if (int a = f(); a > 0)" the list goes in front of the IF within a shared block;
    // without the second part the list itself is the condition. A range loop over arr becomes a
    // counter running from 0 with an OP_LT test against arr.
    for (const Case& c : {
             Case{"{ x := 5; }", "FUNC_BODY{VAR_DECL_LIST{TYPE_AUTO, VAR_DECL{IDENT x, CONST_INT 5}}}"},
             {"{ const int a = 1, b; }", "FUNC_BODY{VAR_DECL_LIST{TYPE_INT, VAR_DECL{IDENT a, CONST_INT 1}, VAR_DECL{IDENT b}}}"},
             {"{ a(); int b = 1; c(); }",
              "FUNC_BODY{EXPR{CALL{IDENT a}}, BLOCK{VAR_DECL_LIST{TYPE_INT, VAR_DECL{IDENT b, CONST_INT 1}}, EXPR{CALL{IDENT c}}}}"},
             {"{ int a; a = 2; int b; }",
              "FUNC_BODY{VAR_DECL_LIST{TYPE_INT, VAR_DECL{IDENT a}}, EXPR{OP_ASSIGN{IDENT a, CONST_INT 2}}, "
              "BLOCK{VAR_DECL_LIST{TYPE_INT, VAR_DECL{IDENT b}}}}"},
             {"{ a * b; }", "FUNC_BODY{VAR_DECL_LIST{TYPE_ARRAY_REF{IDENT a}, VAR_DECL{IDENT b}}}"},
             {"{ f(x); a = b; }", "FUNC_BODY{EXPR{CALL{IDENT f, IDENT x}}, EXPR{OP_ASSIGN{IDENT a, IDENT b}}}"},
             {"{ while (int a = f()) g(); }",
              "FUNC_BODY{BLOCK{FOR{VAR_DECL_LIST{TYPE_INT, VAR_DECL{IDENT a, CALL{IDENT f}}}, IDENT a, EMPTY, EXPR{CALL{IDENT g}}}}}"},
             {"{ for (int i : arr) ; }",
              "FUNC_BODY{BLOCK{FOR_RANGE{VAR_DECL_LIST{TYPE_INT, VAR_DECL{IDENT i, CONST_INT 0}}, OP_LT{IDENT i, IDENT arr}, "
              "EXPR{UOP_PREINC{IDENT i}}, EMPTY}}}"},
             {"{ for (int i = 2; i < n; ++i) ; }",
              "FUNC_BODY{BLOCK{FOR{VAR_DECL_LIST{TYPE_INT, VAR_DECL{IDENT i, CONST_INT 2}}, OP_LT{IDENT i, IDENT n}, "
              "EXPR{UOP_PREINC{IDENT i}}, EMPTY}}}"},
             {"{ if (int a = f(); a > 0) g(); }",
              "FUNC_BODY{BLOCK{VAR_DECL_LIST{TYPE_INT, VAR_DECL{IDENT a, CALL{IDENT f}}}, IF{OP_GT{IDENT a, CONST_INT 0}, "
              "EXPR{CALL{IDENT g}}}}}"},
             {"{ if (int a = f()) g(); }",
              "FUNC_BODY{BLOCK{IF{VAR_DECL_LIST{TYPE_INT, VAR_DECL{IDENT a, CALL{IDENT f}}}, EXPR{CALL{IDENT g}}}}}"},
             {"{ switch (int v = f(); v) { case 1: g(); } }",
              "FUNC_BODY{BLOCK{VAR_DECL_LIST{TYPE_INT, VAR_DECL{IDENT v, CALL{IDENT f}}}, SWITCH{IDENT v, "
              "SWITCH_BODY{CASE{CONST_INT 1, EXPR{CALL{IDENT g}}}}}}}"},
         })
        EXPECT_EQ(BodyTree(c.source), c.tree) << c.source;

    // A condition's declaration counts as used; a range-for "auto" takes
    // the element type.
    collected.clear();
    ASSERT_TRUE(Begin("{ if (int a = f()) g(); for (auto e : list) ; }"));
    AstNode* body = compiler.ParseFunctionBody(0, false, String::StringFromCStr("f"));
    ASSERT_NE(body, nullptr);
    // The path runs through the block, the IF and the variable list to the variable. Without the
    // flag a variable that only serves as a condition would look unused.
    EXPECT_TRUE(body->Child(0)->Child(0)->Child(0)->Child(1)->nodeFlags & kNodeReferenced);
    // The mark sits on the list's type node, child 0, not on the variable e.
    EXPECT_TRUE(body->Child(1)->Child(0)->Child(0)->Child(0)->modifiers & kModRangeForElement);
    delete body;
}

// The position expected is that of the reading that got furthest. For "{ int x = ; }" it is the
// `;` at column 11, not the `int` at column 3, where an attempt to read an expression would
// already stop.
TEST_F(DeclarationParserTest, ReportsStatementMessagesFurthestIntoTheSource)
{
    for (const MessageCase& c : {
             MessageCase{"{ 1 + ; }", "unexpected token", 1, 7},
             {"{ int x = ; }", "unexpected token", 1, 11},
             {"{ int a = 1; int a = 2; }", "illegal redefinition of `a'", 1, 18},
             {"{ while (int a = f(), b = g()) h(); }", "only one initialized variable allowed", 1, 30},
             {"{ if (int a) g(); }", "expected `='", 1, 12},
             {"{ for (int a, b : list) ; }", "expected `='", 1, 13},
             {"{ int a[2], b; }", "cannot chain c-style array decl due to parsing restriction", 1, 11},
         })
        ExpectBodyError(c);
}

TEST_F(DeclarationParserTest, HostileDeclarationsNeverCrashOrHang)
{
    std::string deep = "int a = ";
    // The parentheses are never closed. The depth limit must end the parse with a message before
    // the call stack runs out.
    for (int32_t i = 0; i < 1100; i++)
        deep += "(";
    EXPECT_EQ(TopTree(deep), "<error: maximum recursion depth reached>");
    std::string nested = "void f() {";
    // This source looks flat but nests: each declaration after a g() call opens a block that holds
    // all that follows, so 600 pairs give 599 nested blocks. The number in the name keeps the
    // variables distinct.
    for (int32_t i = 0; i < 600; i++)
        nested += " int a" + std::to_string(i) + " = 1; g();";
    nested += " }";
    EXPECT_EQ(TopTree(nested), "<error: maximum recursion depth reached>");
    const std::string corpus =
        "int g = 1; int h[] = {1, 2}; x := 2.5; native int n(int a, ...&); static int s(int a = 1) => a * 2; "
        "void A::m() const { int a = 1; f(a); int b; while (int c = a) { } for (auto e : list) ; } "
        "[readonly] float r; void __init() { if (int q = 1; q) { } }";
    // Cuts the corpus after each character, from the empty string to the full text, so the parser
    // meets an abrupt end at each point. For the shorter pieces it is enough that the call
    // returns.
    for (size_t n = 0; n <= corpus.size(); n++) {
        std::string tree = TopTree(corpus.substr(0, n));
        if (n == corpus.size()) {
            // Only the complete text must parse without an error, so anything added to the corpus
            // has to be valid as a whole.
            EXPECT_EQ(tree.rfind("<error", 0), std::string::npos) << tree;
        }
    }
}


// Out-of-class definitions find their declaration through the scopes named
// by their qualified name; template uses stop the step that would make
// their instances.
TEST_F(DeclarationParserTest, BindsDefinitionsAndRefusesTemplateUses)
{
    ForgetGlobals();
    NamedScope* a = compiler.DeclareNamedScope(compiler.Intern("A", -1));
    ASSERT_NE(a, nullptr);
    // No struct A is parsed in this test, so the scope is declared by hand and given the kind that
    // a struct's scope has.
    a->kind = Scope_Struct;
    compiler.currentScope = a;
    ASSERT_TRUE(Begin("int f();"));
    AstNode* declaration = compiler.ParseDeclaration(0, 0);
    // Back to the global scope before the next parse; otherwise the definition of A::f would be
    // read as if it stood inside A.
    compiler.currentScope = compiler.globalScope.Get();
    ASSERT_NE(declaration, nullptr);
    AstNode* program = ParseTop("int A::f() { return 1; } void B::g() { }");
    ASSERT_NE(program, nullptr);
    // Added last, so the two definitions keep indices 0 and 1. The declaration now belongs to the
    // program's tree and needs no delete of its own.
    program->AddChild(declaration);
    compiler.AppendToRoot(program);
    ScriptProgram target(false);
    CompileContext context(target);
    // No scope B exists, so this also shows that a definition without a matching scope doesn't
    // make the step fail.
    EXPECT_TRUE(compiler.BindOutOfClassMethods(context));
    // The body moved into the declaration; an empty node holds its place.
    EXPECT_EQ(program->Child(0)->kind, AST_NONE);
    // The declaration had a type, a name and an argument list; the body it received is the fourth
    // child.
    EXPECT_EQ(declaration->ChildCount(), 4);
    EXPECT_TRUE(compiler.InstantiateTemplates(context));

    std::vector<std::string> errors;
    // The reporter below is passed as a plain function pointer, so its lambda can't capture
    // `errors`. A static pointer can be used without a capture. It refers to a local vector and is
    // valid only while this test runs.
    static std::vector<std::string>* sink = nullptr;
    sink = &errors;
    context.SetReporters(
        [](void*, const String& message, const SourcePosition*, int32_t) { sink->push_back(message.CStr()); }, nullptr,
        nullptr);
    AstNode* templated = ParseTop("Box<int> b;");
    // Parsing accepts Box<int> although no Box is declared; the refusal comes only when instances
    // are to be made.
    ASSERT_NE(templated, nullptr);
    compiler.AppendToRoot(templated);
    EXPECT_FALSE(compiler.InstantiateTemplates(context));
    ASSERT_EQ(errors.size(), 1u);
    // Tests only that the message starts with this text; whatever follows is left open.
    EXPECT_EQ(errors[0].rfind("couldn't find template target for ", 0), 0u) << errors[0];
}
