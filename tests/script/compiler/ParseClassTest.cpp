// Struct and class declarations: headers, base clauses (explicit, none,
// implicit), brace-less classes, access sections, member checks, method
// marks, "ignores", "default" blocks and the synthesised constructor.
#include "script/compiler/ScriptCompiler.h"

#include "script/compiler/AstNodes.h"
#include "tests/script/compiler/ParserFixture.h"

#include <gtest/gtest.h>

#include <string>

// Parses short class and struct sources and checks the tree, modifiers, scopes or first message
// that comes back. Parse empties the global scope and the collected messages, runs the parser and
// hands the tree to `program`; First and BaseTree build on it. Nodes returned by Parse or First
// therefore live only until the next Parse. Most checks address children by position: child 0 is
// the type's name, child 1 its base, and members follow from index 2.
class ClassParserTest : public ParserTest {
protected:
    static std::string Tree(const AstNode* node) { return KindTree(node); }

    // Names such as A, S and Foo recur between sources, so the old symbols must go first or the
    // new source would report a redefinition. On failure `program` becomes null and null is
    // returned.
    AstNode* Parse(const std::string& source)
    {
        compiler.globalScope->symbols.Clear();
        compiler.globalScope->subScopes.Clear();
        collected.clear();
        program.reset(ParseTop(source));
        return program.get();
    }

    // The first declaration of the parsed source.
    AstNode* First(const std::string& source)
    {
        AstNode* node = Parse(source);
        // Null covers both a failed parse and a source without declarations, so callers test the
        // result before they use it.
        return node && node->ChildCount() > 0 ? node->Child(0) : nullptr;
    }

    std::string BaseTree(const std::string& source)
    {
        AstNode* node = First(source);
        if (!node)
            return collected.empty() ? "<error>" : "<error: " + collected[0].message + ">";
        // Follows the last child downwards until a state class turns up, then shows that class's
        // base. For "class Actor { state class Idle { } }" Actor has three children, so the walk
        // steps to Idle and stops there. A node with two children or fewer ends the walk, and the
        // first declaration's own base is shown instead.
        for (AstNode* at = node; at; at = at->ChildCount() > 2 ? at->Child(at->ChildCount() - 1) : nullptr)
            if ((at->kind == AST_CLASS || at->kind == AST_STRUCT) && (at->modifiers & kModState))
                return Tree(at->Child(1));
        return Tree(node->Child(1));
    }

    std::unique_ptr<AstNode> program;
};

// Without a base clause a class gets the implicit `object`, while a struct or an __intrinsic class
// gets BASE_NONE. Implicit bases start with a NONE child; a written path such as N::S starts with
// its first name.
TEST_F(ClassParserTest, BaseClauses)
{
    struct Case {
        const char* source;
        const char* base;
    };
    for (const Case& c : {
             Case{"class A { }", "BASE{OP_SCOPE_RES{NONE, IDENT object}}"},
             Case{"struct S { }", "BASE_NONE"},
             Case{"__intrinsic class O { }", "BASE_NONE"},
             Case{"class B : A { }", "BASE{IDENT A}"},
             Case{"struct T : N::S { int x; }", "BASE{OP_SCOPE_RES{IDENT N, IDENT S}}"},
             Case{"class Actor { state class Idle { } }", "BASE{OP_SCOPE_RES{NONE, IDENT Actor}}"},
         })
        EXPECT_EQ(BaseTree(c.source), c.base) << c.source;
}

TEST_F(ClassParserTest, StateClassInNamespaceDerivesFromItsOwner)
{
    AstNode* space = First("namespace Game { class Actor { state class Idle { } } }");
    ASSERT_NE(space, nullptr);
    AstNode* actor = space->Child(0);
    ASSERT_EQ(actor->kind, AST_CLASS);
    AstNode* idle = actor->Child(actor->ChildCount() - 1);
    ASSERT_EQ(idle->kind, AST_CLASS);
    EXPECT_TRUE(idle->modifiers & kModState);
    // The implicit base spells out the whole path, Game then Actor. The same class outside a
    // namespace gives only Actor.
    EXPECT_EQ(Tree(idle->Child(1)), "BASE{OP_SCOPE_RES{NONE, IDENT Game, IDENT Actor}}");
}

TEST_F(ClassParserTest, BracelessClassEndsAtEndclassOrEndOfSource)
{
    AstNode* top = Parse("class A; int x; endclass int y;");
    ASSERT_NE(top, nullptr) << (collected.empty() ? "" : collected[0].message);
    ASSERT_EQ(top->ChildCount(), 2);
    EXPECT_EQ(top->Child(0)->kind, AST_CLASS);
    EXPECT_EQ(Tree(top->Child(0)->Child(2)), "VAR_DECL_LIST{TYPE_INT, VAR_DECL{IDENT x}}");
    // `endclass` closes A, so y becomes a second top-level declaration instead of a member.
    EXPECT_EQ(top->Child(1)->kind, AST_VAR_DECL_LIST);

    top = Parse("class A; int x; int y;");
    ASSERT_NE(top, nullptr) << (collected.empty() ? "" : collected[0].message);
    ASSERT_EQ(top->ChildCount(), 1);
    // With no `endclass` both variables belong to A: name, base and two lists make four children.
    EXPECT_EQ(top->Child(0)->ChildCount(), 4);
    // Reaching the end of the source must close the class too, or the count would carry over into
    // the next parse.
    EXPECT_EQ(compiler.openClassCount, 0);
}

// The wrong constructor and destructor names and the redefined type are reported at the closing
// brace, after the body has been read: in " Bar() { }" column 10 is the `}`. "struct S;" opens
// nothing that an `endclass` could close.
TEST_F(ClassParserTest, Messages)
{
    for (const MessageCase& c : {
             MessageCase{"class A { endclass }", "no class open", 1, 11},
             MessageCase{"struct S; int x; endclass", "no class open", 1, 18},
             MessageCase{"class A int x; }", "expected `{`", 1, 9},
             MessageCase{"class Foo {\n int ~Foo() { }\n}", "invalid ctor/dtor return type", 2, 15},
             MessageCase{"class Foo {\n Bar() { }\n}", "invalid constructor name", 2, 10},
             MessageCase{"class Foo {\n ~Bar() { }\n}", "invalid destructor name", 2, 11},
             MessageCase{"class A { }\nstruct A { }", "illegal redefinition of `A'", 2, 12},
         }) {
        // These cases don't go through Parse, so the scope is emptied here; Foo and A appear in
        // several of them.
        compiler.globalScope->symbols.Clear();
        compiler.globalScope->subScopes.Clear();
        ExpectTopLevelError(c);
    }
}

// For a variable list the bits are read from child 0, which is the list's type node and not a
// VAR_DECL. Any other member is asked directly.
static uint64_t MemberModifiers(const AstNode* type, int32_t index)
{
    const AstNode* member = type->Child(index);
    return member->kind == AST_VAR_DECL_LIST ? member->Child(0)->modifiers : member->modifiers;
}

TEST_F(ClassParserTest, AccessSectionsLastUntilTheNextOne)
{
    AstNode* type = First("class A { private: int a; int b; public: int c; private int d; int e; }");
    ASSERT_NE(type, nullptr) << (collected.empty() ? "" : collected[0].message);
    // Name, base and five variable lists, so a to e sit at indices 2 to 6.
    ASSERT_EQ(type->ChildCount(), 7);
    EXPECT_TRUE(MemberModifiers(type, 2) & kModPrivate);
    EXPECT_TRUE(MemberModifiers(type, 3) & kModPrivate);
    EXPECT_FALSE(MemberModifiers(type, 4) & kModPrivate);
    EXPECT_TRUE(MemberModifiers(type, 5) & kModPrivate);
    // The `private` written before d covers d alone; e falls back to the open `public:` section.
    EXPECT_FALSE(MemberModifiers(type, 6) & kModPrivate);
}

TEST_F(ClassParserTest, MethodMarks)
{
    AstNode* type = First("class Foo { void f() { } final void g() { } final ~Foo() { } static void h() { } "
                          "int Foo() { return 1; } }");
    ASSERT_NE(type, nullptr) << (collected.empty() ? "" : collected[0].message);
    EXPECT_EQ(MemberModifiers(type, 2) & (kModMethod | kModVirtual), kModMethod | kModVirtual);
    // `final` takes the virtual mark off an ordinary method, but the next check shows that a
    // destructor keeps it.
    EXPECT_EQ(MemberModifiers(type, 3) & (kModMethod | kModVirtual), kModMethod);
    EXPECT_EQ(MemberModifiers(type, 4) & (kModVirtual | kModDestructor), kModVirtual | kModDestructor);
    // A static function gets neither mark.
    EXPECT_EQ(MemberModifiers(type, 5) & (kModMethod | kModVirtual), 0u);
    // "int Foo()" is an ordinary method named Foo.
    EXPECT_EQ(MemberModifiers(type, 6) & kModConstructor, 0u);

    AstNode* value = First("struct S { void f() { } }");
    ASSERT_NE(value, nullptr);
    // Struct methods are marked as methods but never as virtual here, even without `final`.
    EXPECT_EQ(MemberModifiers(value, 2) & (kModMethod | kModVirtual), kModMethod);
}

// An initialised instance member or a `default` line calls for a constructor; static and constexpr
// members don't, since their values aren't set per object.
TEST_F(ClassParserTest, DefaultConstructorIsSynthesisedWhenMembersNeedIt)
{
    struct Case {
        const char* source;
        int32_t constructors;
    };
    for (const Case& c : {
             Case{"class A { int x = 5; }", 1},
             Case{"class A { static int x = 5; }", 0},
             Case{"class A { constexpr int x = 5; }", 0},
             Case{"class A { int x = 5; A() { } }", 1},
             Case{"struct S { int x; default x = 2; }", 1},
             Case{"struct S { int x; }", 0},
         }) {
        AstNode* type = First(c.source);
        ASSERT_NE(type, nullptr) << c.source << (collected.empty() ? "" : collected[0].message);
        int32_t constructors = 0;
        // Written and synthesised constructors are counted alike, so the case with its own "A() {
        // }" expects 1 and would show 2 if another were added.
        for (const AstNode* child : type->children)
            if (child->kind == AST_FUNC && (child->modifiers & kModConstructor))
                constructors++;
        EXPECT_EQ(constructors, c.constructors) << c.source;
    }
    AstNode* type = First("class A { int x = 5; }");
    ASSERT_NE(type, nullptr);
    // The synthesised constructor comes after the members and has an empty argument list and an
    // empty body.
    EXPECT_EQ(Tree(type->Child(type->ChildCount() - 1)), "FUNC{TYPE_VOID, IDENT A, ARG_LIST, FUNC_BODY}");
}

TEST_F(ClassParserTest, IgnoresAndDefaultBlocks)
{
    AstNode* type = First("class A : B { ignores f, g; ignores h default { x = 1; } int x; }");
    ASSERT_NE(type, nullptr) << (collected.empty() ? "" : collected[0].message);
    const AstTypeClass* node = static_cast<const AstTypeClass*>(type);
    // Both `ignores` lines add to one list in source order, which puts h at index 2.
    ASSERT_EQ(node->ignores.count, 3);
    EXPECT_STREQ(node->ignores[0].CStr(), "f");
    EXPECT_STREQ(node->ignores[2].CStr(), "h");
    // The names in `ignores` make no child nodes, so the `default` block is the first child after
    // the base. It may also mention x before x is declared.
    EXPECT_EQ(type->Child(2)->kind, AST_DEFAULT_INIT);
}

TEST_F(ClassParserTest, HeaderPartsAndTemplateParameters)
{
    AstNode* type = First("struct alignas(16) final Pair<K, V> : Base<K> { K key; V value; }");
    ASSERT_NE(type, nullptr) << (collected.empty() ? "" : collected[0].message);
    const AstTypeStruct* node = static_cast<const AstTypeStruct*>(type);
    ASSERT_NE(node->alignment, nullptr);
    EXPECT_TRUE(type->modifiers & kModFinal);
    EXPECT_TRUE(type->modifiers & kModTemplate);
    ASSERT_EQ(node->templateParameters.count, 2);
    EXPECT_STREQ(node->templateParameters[1].name.CStr(), "V");
    // Each template parameter also becomes a typedef child placed ahead of the written members, so
    // member indices shift by the number of parameters.
    EXPECT_EQ(Tree(type->Child(2)), "TYPEDEF{TYPE_VOID, IDENT K}");
    ASSERT_NE(node->ownScope, nullptr);
    EXPECT_EQ(node->ownScope->kind, Scope_Struct);
    // The base's argument spelled like a parameter resolves in the struct.
    EXPECT_EQ(type->Child(1)->Child(0)->Child(0)->scope, node->ownScope);
}

TEST_F(ClassParserTest, NestedDeclarationsTakeTheAccessSection)
{
    AstNode* type = First("class A { protected: struct S { int x; } }");
    ASSERT_NE(type, nullptr) << (collected.empty() ? "" : collected[0].message);
    EXPECT_TRUE(type->Child(2)->modifiers & kModProtected);
}
