/*
 * Each test pushes hand-built scopes onto a CompileContext, makes it emit unwinding, cleanup or
 * hook code into a ScriptProgram, and compares the listed text of that code with an exact expected
 * string. ScopeTree builds and owns the scopes and marker statements. A marker shows up in the
 * listing as its own number, which makes the order of deferred statements readable. Listing notes
 * where emission starts, and its text grows with each later call, so expectations within one test
 * are cumulative. Statement flags have to be set after PushScope, which clears them, and frame
 * sizes are counted in bytes while the pop instructions count 8-byte words.
 */
#include "script/compiler/CompileContext.h"

#include "script/compiler/AstNode.h"
#include "script/compiler/NamedScope.h"
#include "tests/script/compiler/CompilerTestTypes.h"
#include "tests/script/vm/ScriptTestSupport.h"

#include <new>


// A statement whose code is one marker word (push_iconst marker); with a
// context it instead emits a state break, as a deferred statement that
// reaches one would.
class MarkerNode : public AstNode {
public:
    explicit MarkerNode(int32_t value, int16_t nodeKind = AST_NONE) : AstNode(nodeKind), marker(value) {}
    // Both operators go straight to the global heap and must stay a matching pair, because
    // ScopeTree and parent nodes free markers with a plain delete.
    static void* operator new(size_t size) { return ::operator new(size); }
    static void operator delete(void* item) { ::operator delete(item); }

    bool GenerateCode(ScriptProgram& program) override
    {
        // A state break runs the pending deferred statements, so a pending node that takes this
        // branch is reached again from inside its own call. The result is passed on so that a
        // refusal travels back to the outer call.
        if (stateBreakContext)
            return stateBreakContext->EmitStateBreak();
        program.Emit(MakeWord(Op_push_iconst, marker));
        return true;
    }

    int32_t marker;
    // Borrowed, not owned. While it is null the node emits its marker.
    CompileContext* stateBreakContext = nullptr;
};

// Scopes and nodes that live as long as one test.
struct ScopeTree {
    // The tree keeps a reference of its own, so the raw pointer handed back stays usable after the
    // context has popped the scope.
    NamedScope* Add(NamedScope* parent, int32_t kind)
    {
        RefPtr<NamedScope> scope(new NamedScope(parent, kind));
        scopes.Add(scope);
        return scope.Get();
    }
    // The node goes into two lists: the scope's, which gives it its place in statement order, and
    // the tree's, which is the one that deletes it.
    MarkerNode* Statement(NamedScope* scope, int32_t marker, bool deferred)
    {
        MarkerNode* node = new MarkerNode(marker);
        if (deferred)
            node->nodeFlags |= kNodePendingDefer;
        scope->statements.Add(node);
        nodes.Add(node);
        return node;
    }
    // With a null scope the node enters no symbol table, which suits a declaration that is about
    // to be checked against the names already there. Adding a name twice to one scope replaces the
    // earlier node.
    MarkerNode* Declaration(NamedScope* scope, const char* name, int16_t kind, int32_t line, const char* file)
    {
        MarkerNode* node = new MarkerNode(0, kind);
        node->position.line = line;
        node->position.file = String::StringFromCStr(file);
        if (scope)
            scope->symbols.ValueAt(scope->symbols.FindOrAdd(String::StringFromCStr(name))) = node;
        nodes.Add(node);
        return node;
    }
    // Nodes are deleted here, before the members are destroyed, so the scope references are
    // released when the statements and symbols they list are already gone.
    ~ScopeTree()
    {
        for (AstNode* node : nodes)
            delete node;
    }

    Array<RefPtr<NamedScope>> scopes;
    Array<AstNode*> nodes;
};

// Everything emitted from the mark to the end.
struct Listing {
    explicit Listing(ScriptProgram& target) : program(target)
    {
        program.MarkLabel(false);
        // Taken after MarkLabel, so whatever that call does to the code stays outside the listing.
        start = program.CodeLength();
    }
    std::string Text() const { return ListCode(program, start); }
    ScriptProgram& program;
    int32_t start;
};

// One interpreted program with its context, type kit and scope tree.
class CompileContextTest : public ScriptVmTest {
protected:
    // Members are constructed in this order, and the context and the type kit both take the
    // program, so it has to come first.
    ScriptProgram program{false};
    CompileContext context{program};
    TypeKit kit{program};
    ScopeTree tree;
};

// Each temporary takes a multiple of 8 bytes: the int makes the depth 8, the 12-byte struct adds
// 16 for 24, and the method pointer adds 16 for 40. Popping brings the depth back to 8 without
// emitting code, but largestFrameSize is a high-water mark and stays at 40.
TEST_F(CompileContextTest, TemporariesTrackAlignedDepth)
{
    NamedScope* body = tree.Add(nullptr, Scope_FunctionBody);
    context.PushScope(body);
    DataType* twelve = kit.Struct("Twelve", {{"a", TypeRef(kit.Kind(Kind_Int)), 0}}, 12, 4);
    context.PushTemp(TypeRef(kit.Kind(Kind_Int)));
    EXPECT_EQ(context.TempDepth(), 8);
    context.PushTemp(TypeRef(twelve));
    EXPECT_EQ(context.TempDepth(), 24);
    EXPECT_EQ(body->largestFrameSize, 24);
    context.PushTemp(TypeRef(kit.Kind(Kind_FunctionPointer), kTypeMethod));
    EXPECT_EQ(context.TempDepth(), 40);
    EXPECT_EQ(context.TempCount(), 3);
    Listing listing(program);
    context.PopTemp(false);
    context.PopTemp(false);
    EXPECT_EQ(context.TempDepth(), 8);
    EXPECT_EQ(listing.Text(), "");
    EXPECT_EQ(body->largestFrameSize, 40);
}

TEST_F(CompileContextTest, PoppingTemporariesDestroysValues)
{
    TypeRef text(kit.Kind(Kind_String));
    Listing listing(program);
    context.PushTemp(TypeRef(kit.Kind(Kind_Int)));
    context.PushTemp(text);
    context.PushTemp(TypeRef(text.type, kTypeReference));
    context.PushTemp(text);
    // The stack holds int, string, reference, string. Passing true gives up the tracking of the
    // top string without destroying it, as when its value is still wanted.
    context.PopTemp(true);
    context.PopTemp(false);
    EXPECT_EQ(listing.Text(), "") << "a kept value and a reference are left alone";
    context.PopTemp(false);
    EXPECT_EQ(listing.Text(), "bcall 3 (*LDELSTR0)\n") << "PopTemp never pops";
    context.PushTemp(text);
    // Unlike PopTemp this also emits the pop: the string is destroyed first, then the 16 bytes of
    // string and int leave as two words.
    context.PopTempsTo(0);
    EXPECT_EQ(listing.Text(), "bcall 3 (*LDELSTR0)\nbcall 3 (*LDELSTR0)\npop 2\n");
    EXPECT_EQ(context.TempCount(), 0);
    EXPECT_EQ(context.TempDepth(), 0);
}

TEST_F(CompileContextTest, LeavingABlockDestroysAndPopsItsLocals)
{
    NamedScope* body = tree.Add(nullptr, Scope_FunctionBody);
    NamedScope* block = tree.Add(body, Scope_Block);
    context.PushScope(body);
    body->AllocLocal(TypeRef(kit.Kind(Kind_Int)), true);
    context.PushScope(block);
    // A nested scope starts from its parent's frame size, so offsets and sizes are measured from
    // the function's base and not from the block's.
    EXPECT_EQ(block->frameSize, 8);
    block->AllocLocal(TypeRef(kit.Kind(Kind_String)), true);
    block->AllocLocal(TypeRef(kit.Kind(Kind_Int)), true);
    Listing listing(program);
    ASSERT_TRUE(context.PopScope(false));
    // The string lies one word below the int on top, hence LDELSTR1. It is destroyed while still
    // on the stack, and then (24 - 8) / 8 gives pop 2.
    EXPECT_EQ(listing.Text(), "bcall 4 (*LDELSTR1)\npop 2\n");
    EXPECT_EQ(body->largestFrameSize, 24);
    ASSERT_TRUE(context.PopScope(false));
    EXPECT_EQ(listing.Text(), "bcall 4 (*LDELSTR1)\nret 3\n") << "pop 2, pop 1 and ret 0 combined";
    EXPECT_EQ(context.CurrentScope(), nullptr);
}

TEST_F(CompileContextTest, BreakRunsDeferredStatementsBeforeThePops)
{
    NamedScope* body = tree.Add(nullptr, Scope_FunctionBody);
    NamedScope* loop = tree.Add(body, Scope_Loop);
    NamedScope* block = tree.Add(loop, Scope_Block);
    context.PushScope(body);
    context.PushScope(loop);
    context.PushScope(block);
    // PushScope cleared the flags; the defer statement sets its own when reached.
    tree.Statement(block, 77, false)->nodeFlags |= kNodePendingDefer;
    tree.Statement(block, 78, true);
    block->AllocLocal(TypeRef(kit.Kind(Kind_Int)), true);
    Listing listing(program);
    EXPECT_EQ(context.FindBreakTarget(false), loop);
    EXPECT_EQ(listing.Text(), "push_iconst 78\npush_iconst 77\npop 1\n") << "last deferred runs first";
    // The walk over the deferred statements moves this cursor. It must end at INT_MAX, not at the
    // index of the last statement run.
    EXPECT_EQ(block->statementCursor, INT_MAX);
    EXPECT_EQ(context.FindBreakTarget(true), loop);

    NamedScope* inner = tree.Add(block, Scope_Switch);
    context.PushScope(inner);
    // A switch catches a break as a loop does, and the innermost candidate wins.
    EXPECT_EQ(context.FindBreakTarget(false), inner);
}

// A refused unwind must emit nothing. The listing is not read right after the refusal, but the
// final text proves it, since it holds just the output of the two accepted calls.
TEST_F(CompileContextTest, ReturnUnwindRefusesAPendingLastDefer)
{
    NamedScope* body = tree.Add(nullptr, Scope_FunctionBody);
    context.PushScope(body);
    EXPECT_FALSE(context.EmitReturnUnwind(false));
    body->AllocLocal(TypeRef(kit.Kind(Kind_Int)), true);
    Listing listing(program);
    EXPECT_TRUE(context.EmitReturnUnwind(true));
    EXPECT_EQ(listing.Text(), "pop 1\n");

    tree.Statement(body, 5, false);
    MarkerNode* last = tree.Statement(body, 6, false);
    last->nodeFlags |= kNodePendingDefer;
    EXPECT_FALSE(context.EmitReturnUnwind(false));
    // With the pending flag moved from the last statement to the first, the same call succeeds:
    // marker 5 runs, then the int is popped.
    last->nodeFlags &= uint16_t(~kNodePendingDefer);
    body->statements[0]->nodeFlags |= kNodePendingDefer;
    EXPECT_TRUE(context.EmitReturnUnwind(false));
    EXPECT_EQ(listing.Text(), "pop 1\npush_iconst 5\npop 1\n");
}

TEST_F(CompileContextTest, GotoUnwindsToTheTargetScope)
{
    NamedScope* body = tree.Add(nullptr, Scope_FunctionBody);
    NamedScope* block = tree.Add(body, Scope_Block);
    context.PushScope(body);
    tree.Statement(body, 1, true);
    tree.Statement(body, 2, false);
    tree.Statement(body, 3, true);
    body->statements[0]->nodeFlags |= kNodePendingDefer;
    body->statements[2]->nodeFlags |= kNodePendingDefer;
    body->AllocLocal(TypeRef(kit.Kind(Kind_Int)), true);
    body->AllocLocal(TypeRef(kit.Kind(Kind_String)), true);
    context.PushScope(block);
    block->AllocLocal(TypeRef(kit.Kind(Kind_Int)), true);
    Listing listing(program);
    EXPECT_TRUE(context.EmitGotoUnwind(GotoTarget{body, -1, 0, 8, 1}));
    EXPECT_EQ(listing.Text(), "pop 1\n") << "a forward goto only leaves the inner scopes";
    // The block's int goes first, and its pop 1 merges with the one from the previous call into
    // pop 2. In the body, marker 3 runs but marker 1, also pending, does not. The string is then
    // destroyed and popped, taking the frame from 16 bytes to the target's 8.
    EXPECT_TRUE(context.EmitGotoUnwind(GotoTarget{body, 2, 1, 8, 1}));
    EXPECT_EQ(listing.Text(), "pop 2\npush_iconst 3\nbcall 3 (*LDELSTR0)\npop 1\n");
    // A target scope that was never pushed cannot be unwound to, so the call fails.
    EXPECT_FALSE(context.EmitGotoUnwind(GotoTarget{tree.Add(nullptr, Scope_Block), 2, 0, 0, 0}));
}

// The pending statement asks for a state break while one is being emitted; the inner call is
// refused and the outer one fails with it. The guard must be released on that failing path too, or
// the second, valid state break would also be refused.
TEST_F(CompileContextTest, StateBreakGuardRefusesRecursionAndRecovers)
{
    NamedScope* body = tree.Add(nullptr, Scope_FunctionBody);
    context.PushScope(body);
    MarkerNode* recursive = tree.Statement(body, 0, false);
    recursive->nodeFlags |= kNodePendingDefer;
    recursive->stateBreakContext = &context;
    EXPECT_FALSE(context.EmitStateBreak());
    ASSERT_TRUE(context.PopScope(true));

    NamedScope* other = tree.Add(nullptr, Scope_FunctionBody);
    context.PushScope(other);
    MarkerNode* skipped = tree.Statement(other, 9, false);
    skipped->nodeFlags |= kNodePendingDefer;
    // This modifier keeps a pending statement out of a state break, so marker 9 is missing from
    // the listing and just marker 4 runs before the return.
    skipped->modifiers |= kModifierStateBreakSafe;
    tree.Statement(other, 4, false)->nodeFlags |= kNodePendingDefer;
    Listing listing(program);
    EXPECT_TRUE(context.EmitStateBreak());
    EXPECT_EQ(listing.Text(), "push_iconst 4\nret 0\n");
}

TEST_F(CompileContextTest, ShadowingWarnsForLocalsAgainstEnclosingVariables)
{
    MessageLog log;
    log.Attach(context);
    NamedScope* global = tree.Add(nullptr, Scope_Global);
    NamedScope* body = tree.Add(global, Scope_FunctionBody);
    NamedScope* block = tree.Add(body, Scope_Block);
    tree.Declaration(global, "count", AST_VAR_DECL, 3, "game/globals.orl");
    tree.Declaration(global, "helper", AST_NONE, 4, "game/globals.orl");
    tree.Declaration(body, "x", AST_ARG, 10, "game/main.orl");
    tree.Declaration(body, "helper", AST_NONE, 11, "game/main.orl");

    context.PushScope(global);
    // With just the global scope pushed there is nothing to shadow, and a declaration in the same
    // scope as its namesake brings no warning.
    EXPECT_TRUE(context.WarnShadowing(String::StringFromCStr("count"), tree.Declaration(nullptr, "", AST_VAR_DECL, 20, "b.orl")));
    context.PushScope(body);
    context.PushScope(block);
    struct Case { const char* name; int16_t kind; const char* warning; };
    // A warning needs a variable or argument on both sides: helper is neither in the enclosing
    // scopes, and the last x is itself neither. The call returns true exactly when it stays
    // silent.
    for (const Case& c : {Case{"x", AST_VAR_DECL, "declaration of x shadows a previous variable at line 10 in game/main.orl"},
                          {"count", AST_ARG, "declaration of count shadows a previous variable at line 3 in game/globals.orl"},
                          {"helper", AST_VAR_DECL, nullptr},
                          {"fresh", AST_VAR_DECL, nullptr},
                          {"x", AST_NONE, nullptr}}) {
        log.warnings.clear();
        bool clean = context.WarnShadowing(String::StringFromCStr(c.name), tree.Declaration(nullptr, "", c.kind, 30, "b.orl"));
        EXPECT_EQ(clean, c.warning == nullptr) << c.name;
        ASSERT_EQ(log.warnings.size(), c.warning ? 1u : 0u) << c.name;
        if (c.warning) {
            EXPECT_EQ(log.warnings[0], c.warning);
            EXPECT_EQ(log.warningNumbers[0], 6);
        }
    }
}

TEST_F(CompileContextTest, LocalDebugRecordsFollowTheirScope)
{
    for (bool jit : {false, true}) {
        ScriptProgram target(jit);
        CompileContext records(target);
        TypeKit types(target);
        ScopeTree scopes;
        NamedScope* body = scopes.Add(nullptr, Scope_FunctionBody);
        int32_t id = records.PushScope(body);
        records.SetLocalsBaseToScope();
        target.Emit(MakeWord(Op_push_iconst, 1));
        int32_t offset = body->AllocLocal(TypeRef(types.Kind(Kind_Int)), true);
        records.AddLocalDebugInfo(TypeRef(types.Kind(Kind_Int)), offset, String::StringFromCStr("counter"));
        int32_t first = target.CodeLength();
        // A local added at a nonzero inline depth gets no record, which is why the count below is
        // 1 and not 2.
        target.inlineDepth = 1;
        records.AddLocalDebugInfo(TypeRef(types.Kind(Kind_Int)), offset + 8, String::StringFromCStr("inlined"));
        target.inlineDepth = 0;
        target.Emit(MakeWord(Op_push_iconst, 2));
        int32_t last = target.CodeLength();
        ASSERT_TRUE(records.PopScope(true));
        if (jit) {
            EXPECT_EQ(target.localDebugInfo.Count(), 0);
            continue;
        }
        ASSERT_EQ(target.localDebugInfo.Count(), 1);
        const LocalDebugRecord& record = target.localDebugInfo.At(0);
        EXPECT_EQ(record.scopeId, id);
        EXPECT_EQ(target.localDebugInfo.Find(id, -8), &target.localDebugInfo.At(0));
        EXPECT_EQ(record.offset, -8);
        EXPECT_STREQ(record.name.CStr(), "counter");
        // The record covers the code from the point where the local was added, after the first
        // push, up to the point where PopScope closed the scope.
        EXPECT_EQ(record.firstPosition, first);
        EXPECT_EQ(record.endPosition, last);
        EXPECT_EQ(record.valid, 1);
    }
}

TEST_F(CompileContextTest, ProfilingHooksOnlyWhenEnabled)
{
    String name = String::StringFromCStr("Actor::Tick");
    Listing listing(program);
    context.EmitProfileEnter(name);
    // The exit hook takes no name and pushes the one given to the enter hook, so the two calls
    // have to come as a pair.
    context.EmitProfileExit();
    EXPECT_EQ(listing.Text(), "");
    program.profiling = true;
    context.EmitProfileEnter(name);
    context.EmitProfileExit();
    // Adding the same string again yields the index the hooks already used, so this reads the
    // index back.
    std::string k = std::to_string(program.AddStringConstant(name));
    EXPECT_EQ(listing.Text(), "push_iconst " + k + "\nbcall 63 (*PROF_ENTER)\npush_iconst " + k + "\nbcall 64 (*PROF_EXIT)\n");
}

TEST_F(CompileContextTest, GlobalObjectHeaderWords)
{
    int owner = 0;
    int release = 0;
    program.owner = &owner;
    context.moduleRelease = &release;
    program.data.globals.Resize(64);
    // The fill pattern makes a header word that was not written stand out, above all the one
    // expected to be zero.
    memset(program.data.globals.data, 0xAB, 64);
    // The three header words end where the object begins: 32 - 24 = 8, so bytes 8 to 31 are
    // written. Offset 16 would put the header at -8, and 72 lies beyond the 64 bytes of globals,
    // so both are refused.
    EXPECT_TRUE(context.RegisterGlobalObject(32));
    uint64_t words[3];
    memcpy(words, program.data.globals.data + 8, sizeof(words));
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[1], uint64_t(uintptr_t(&owner)));
    EXPECT_EQ(words[2], uint64_t(uintptr_t(&release)));
    EXPECT_FALSE(context.RegisterGlobalObject(16));
    EXPECT_FALSE(context.RegisterGlobalObject(72));
}

TEST_F(CompileContextTest, PositionBitsAndDepthSlots)
{
    // The range is half open: 100 is in and 140 is out. Positions outside it are ignored when set
    // and read as clear. Offsets 31 and 39 fall on either side of a 32-bit boundary.
    context.InitPositionBits(100, 140);
    for (int32_t position : {99, 100, 131, 139, 140, -5})
        context.SetPositionBit(position);
    struct Case { int32_t position; bool set; };
    for (const Case& c : {Case{99, false}, {100, true}, {101, false}, {131, true}, {139, true}, {140, false}})
        EXPECT_EQ(context.TestPositionBit(c.position), c.set) << c.position;

    NamedScope* body = tree.Add(nullptr, Scope_FunctionBody);
    context.PushScope(body);
    context.ResetDepthCounter();
    EXPECT_EQ(context.NextDepthSlot(), 0);
    EXPECT_EQ(context.NextDepthSlot(), 1);
    body->AllocLocal(TypeRef(kit.Kind(Kind_Int)), true);
    // Slots are handed out only while the stack depth is the one seen at the reset. The new local
    // changes it, giving -1 until another reset takes the new depth as its base.
    EXPECT_EQ(context.NextDepthSlot(), -1);
    context.ResetDepthCounter();
    EXPECT_EQ(context.NextDepthSlot(), 0);
}

TEST_F(CompileContextTest, InternedNamesAndDetachedNodes)
{
    String a = context.InternString(String::StringFromCStr("Tick"));
    String b = context.InternString(String::StringFromCStr("Tick"));
    EXPECT_EQ(StringRefs(a), StringRefs(b));
    // Equal text must give the same buffer, not just equal contents, so interned names can be
    // compared by pointer.
    EXPECT_EQ(a.CStr(), b.CStr());
    EXPECT_STREQ(context.SpecialName(0).CStr(), "__init");
    EXPECT_STREQ(context.SpecialName(1).CStr(), "__copy");
    context.AddDetachedNode(new AstNode(AST_BLOCK));
    AstNode* parent = new AstNode(AST_BLOCK);
    parent->AddChild(new AstNode(AST_VAR_DECL));
    // The context takes over the nodes, and the child goes with its parent, so only the parent is
    // handed in. Nothing is asserted here; a double free or a leak would show up just under a heap
    // checker.
    context.AddDetachedNode(parent);
    context.FreeDetachedNodes();
}

TEST_F(CompileContextTest, DefaultCodeGenerationWalksChildrenAndRecordsLines)
{
    AstNode* root = new AstNode(AST_BLOCK);
    MarkerNode* first = new MarkerNode(1);
    first->position.line = 7;
    first->position.file = String::StringFromCStr("a.orl");
    root->AddChild(first);
    root->AddChild(new MarkerNode(2));
    Listing listing(program);
    EXPECT_TRUE(root->GenerateCode(program));
    EXPECT_EQ(listing.Text(), "push_iconst 1\npush_iconst 2\n");
    EXPECT_EQ(first->indexInParent, 0);
    EXPECT_EQ(first->parent, root);
    // A node already marked as generated reports success without visiting its children, so the
    // listing stays the same.
    root->nodeFlags |= kNodeGenerated;
    EXPECT_TRUE(root->GenerateCode(program));
    EXPECT_EQ(listing.Text(), "push_iconst 1\npush_iconst 2\n");
    // These nodes are not in the tree's list, and deleting the root takes its children along.
    delete root;
}
