/*
 * Runs the compiler's whole-tree Resolve over small trees put together by hand, from parsed
 * statements and from nodes built directly. Declarations and statements first gather under
 * `holder`; Adopt then moves them under the compiler's root, and this has to happen before Resolve
 * is called. The tests judge the boolean result, the diagnostics in `collected`, the pass count
 * delivered through a delegate and, for replaced classes, the links between nodes and scopes.
 */
#include "script/compiler/ScriptCompiler.h"

#include "tests/script/compiler/ExpressionFixture.h"

// A node whose binding claims progress on every pass and never finishes,
// as a call put back to unresolved does.
class EverBindingNode : public AstNode {
public:
    // The kind matters to the test: a left-over node is reported by its dump, here "[AST_CALL]".
    EverBindingNode() : AstNode(AST_CALL) {}
    int32_t Resolve(CompileContext&) override { return Resolve_Progress; }
};

class ResolveTest : public ExpressionTest {
protected:
    void SetUp() override
    {
        ExpressionTest::SetUp();
        // Each report overwrites the last, so `passes` holds the latest count and stays 0 if none
        // arrives.
        compiler.resolvedDelegate = Delegate<void(int32_t)>::FromLambda([this](int32_t count) { passes = count; });
    }

    // Moves the holder's children under the compiler's root.
    void Adopt()
    {
        compiler.AppendToRoot(new AstNode(AST_PROGRAM));
        // Child 0 is taken to be the node just appended, so the root must have had no files
        // before.
        AstNode* file = compiler.root->Child(0);
        file->scope = compiler.globalScope.Get();
        // DetachChild leaves an empty slot behind, so the ascending index reaches each child;
        // Clear then drops the emptied slots.
        for (int32_t i = 0; i < holder.ChildCount(); i++)
            file->AddChild(holder.DetachChild(i));
        holder.children.Clear();
    }

    String Name(const char* text) { return compiler.Intern(String::StringFromCStr(text)); }

    // A class declaration with its scope entered in the global scope.
    AstNode* Class(const char* name, const char* baseName)
    {
        // The name is child 0 and the optional base clause child 1, with the base's name as its
        // own child 0. That is why the tests read a resolved base as Child(1)->Child(0)->target.
        NamedScope* global = compiler.globalScope.Get();
        AstNode* node = holder.AddChild(new AstTypeClass());
        node->scope = global;
        node->AddChild(new AstIdentifier(Name(name)))->scope = global;
        if (baseName) {
            AstNode* base = node->AddChild(new AstNode(AST_BASE));
            base->scope = global;
            base->AddChild(new AstIdentifier(Name(baseName)))->scope = global;
        }
        RefPtr<NamedScope> scope(new NamedScope(global, Scope_Class));
        scope->name = Name(name);
        scope->selfName = Name(name);
        scope->owner = node;
        // A scope already entered under this name would be replaced, so each test class needs a
        // name of its own.
        global->subScopes.ValueAt(global->subScopes.FindOrAdd(scope->name)) = scope;
        return node;
    }

    NamedScope* SubScope(const char* name)
    {
        const RefPtr<NamedScope>* scope = compiler.globalScope->subScopes.FindValue(Name(name));
        return scope ? scope->Get() : nullptr;
    }

    int32_t passes = 0;
};

TEST_F(ResolveTest, UseBeforeDeclarationResolves)
{
    Global("r", AST_TYPE_INT);
    // `later` is still undeclared when this is parsed, so the name can only be bound during
    // Resolve.
    ASSERT_NE(Statement("r = later * 2"), nullptr);
    Global("later", AST_TYPE_INT);
    Adopt();
    EXPECT_TRUE(compiler.Resolve(false));
    for (const Diagnostic& d : collected) ADD_FAILURE() << d.message;
    EXPECT_GE(passes, 1);
}

TEST_F(ResolveTest, LeftOverNamesAreReportedUnlessSilent)
{
    Global("r", AST_TYPE_INT);
    ASSERT_NE(Statement("r = missing"), nullptr);
    Adopt();
    // The silent run must leave the tree fit for another run, since the same tree is resolved
    // again below, this time with messages.
    EXPECT_FALSE(compiler.Resolve(true));
    EXPECT_TRUE(collected.empty());
    EXPECT_FALSE(compiler.Resolve(false));
    ASSERT_EQ(collected.size(), 1u);
    EXPECT_EQ(collected[0].message, "unresolved symbol [missing]");
    // In "r = missing" the name starts at column 5.
    EXPECT_EQ(collected[0].column, 5);
}

// Passes end even when a node claims progress for ever; what is left is
// reported like any other left-over.
TEST_F(ResolveTest, PassesAreBoundedWhenProgressNeverEnds)
{
    holder.AddChild(new EverBindingNode());
    Adopt();
    EXPECT_FALSE(compiler.Resolve(false));
    EXPECT_GT(passes, 1);
    EXPECT_LT(passes, 200);
    ASSERT_EQ(collected.size(), 1u);
    EXPECT_EQ(collected[0].message, "unresolved symbol [[AST_CALL]]");
}

TEST_F(ResolveTest, ReplacedClassesChain)
{
    AstNode* original = Class("Base", nullptr);
    AstNode* first = Class("Mine", "Base");
    AstNode* second = Class("Mine2", "Base");
    // The order of these two calls sets the chain: `Mine` keeps the original as its base, while
    // `Mine2`, though it also names "Base", ends up deriving from `Mine`.
    compiler.replaceClasses.Add(first);
    compiler.replaceClasses.Add(second);
    Adopt();
    EXPECT_TRUE(compiler.Resolve(false));
    for (const Diagnostic& d : collected) ADD_FAILURE() << d.message;
    // The original lives on as "Base/base"; the class name denotes a new,
    // empty class deriving from the last replacement, which derives from
    // the first.
    EXPECT_STREQ(static_cast<AstText*>(original->Child(0))->text.CStr(), "Base/base");
    ASSERT_NE(SubScope("Base/base"), nullptr);
    EXPECT_EQ(SubScope("Base/base")->owner, original);
    NamedScope* replacement = SubScope("Base");
    ASSERT_NE(replacement, nullptr);
    EXPECT_EQ(replacement->base, SubScope("Mine2"));
    EXPECT_EQ(second->Child(1)->Child(0)->target, first);
    EXPECT_EQ(first->Child(1)->Child(0)->target, original);
    NamedScope* found = nullptr;
    AstNode* named = NamedScope::Lookup(compiler.globalScope.Get(), Name("Base"), &found, false);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->kind, AST_CLASS);
    EXPECT_STREQ(static_cast<AstText*>(named->Child(0))->text.CStr(), "Base");
    // Looking up "Base" now gives the new class, so code that names it reaches `Mine2`, then
    // `Mine`, then the original.
    EXPECT_EQ(named->Child(1)->Child(0)->target, second);
}

TEST_F(ResolveTest, ReplaceClassErrors)
{
    AstNode* lonely = Class("Lonely", nullptr);
    // The class has no base clause, so there is nothing it could replace.
    compiler.replaceClasses.Add(lonely);
    Adopt();
    EXPECT_FALSE(compiler.Resolve(false));
    ASSERT_FALSE(collected.empty());
    EXPECT_EQ(collected[0].message, "replace_class needs base");
}
