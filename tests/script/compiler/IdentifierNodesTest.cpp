/*
 * Checks what the compiler makes of names in expressions: loads and stores by type, folding of
 * constant variables, references, class names, and the errors for bad accesses. A test declares
 * variables with Global and Local, parses text with Statement and passes it to Generate, which
 * returns a listing or "failed"; some tests then Run the code and read a global back. Declaration
 * order matters, because it fixes the offsets and slots that the listings name: the first global
 * is at 64, the second at 72, and the local declared last is in slot 0. Table tests call Reset for
 * each case so that numbering and messages start afresh.
 */
#include "script/compiler/IdentifierNodes.h"

#include "tests/script/compiler/ExpressionFixture.h"

using IdentifierNodesTest = ExpressionTest;

TEST_F(IdentifierNodesTest, GlobalLoadsAndStoresByKind)
{
    // Signedness shows in the load alone, as in gload8 against gload8u; a store just writes the
    // low bits, so both kinds share one instruction.
    struct Case {
        int16_t type;
        const char* listing; // of "b = a"
    };
    for (const Case& c : {
             // The first entry names Case so that the element type of the list can be deduced; the
             // entries after it can then be bare braces.
             Case{AST_TYPE_BOOL, "gload8u 64\ngstore8 72\n"},
             {AST_TYPE_SBYTE, "gload8 64\ngstore8 72\n"},
             {AST_TYPE_SHORT, "gload16 64\ngstore16 72\n"},
             {AST_TYPE_USHORT, "gload16u 64\ngstore16 72\n"},
             {AST_TYPE_INT, "gload32 64\ngstore32 72\n"},
             {AST_TYPE_UINT, "gload32 64\ngstore32 72\n"},
             // Floats move as 32-bit words outside the JIT.
             {AST_TYPE_FLOAT, "gload32 64\ngstore32 72\n"},
             {AST_TYPE_DOUBLE, "gload64d 64\ngstore64d 72\n"},
             {AST_TYPE_LONG, "push_iconst 64\nbcall 68 (*GLOAD64)\npush_iconst 72\nbcall 72 (*GSTORE64)\n"},
             {AST_TYPE_NAME, "push_iconst 64\nbcall 68 (*GLOAD64)\npush_iconst 72\nbcall 72 (*GSTORE64)\n"},
             // A global string loads through *GSTRLOAD; the store goes
             // through the string's address.
             {AST_TYPE_STRING, "push_iconst 64\nbcall 13 (*GSTRLOAD)\ngloadadr 72\npush_iconst 0\n"
                               "bcall 37 (*PSTRSTORE_IMM)\n"},
         }) {
        Reset();
        // a must be declared before b, since the listings expect it at offset 64 and b at 72.
        Global("a", c.type);
        Global("b", c.type);
        EXPECT_EQ(Generate(Statement("b = a")), c.listing) << AstKindName(c.type);
        EXPECT_TRUE(messages.empty()) << AstKindName(c.type);
    }
}

TEST_F(IdentifierNodesTest, LocalLoadsAndStoresByKind)
{
    // The slots named below are those before the statement runs. A loaded value on the stack moves
    // b from slot 0 to slot 1, which is why the stores name slot 1. The fused lmove32 0, 1 pushes
    // nothing, so it uses the unshifted slots: destination 0, source 1.
    struct Case {
        int16_t type;
        const char* localToLocal;  // "b = a": a in slot 1, b in slot 0
        const char* localToGlobal; // "g = b"
        const char* globalToLocal; // "b = g"
    };
    for (const Case& c : {
             Case{AST_TYPE_BYTE, "lpush8u 1\nlstore8 1\n", "lpush8u 0\ngstore8 64\n", "gload8u 64\nlstore8 1\n"},
             {AST_TYPE_SHORT, "lpush16 1\nlstore16 1\n", "lpush16 0\ngstore16 64\n", "gload16 64\nlstore16 1\n"},
             // The emitter fuses a 32-bit load and store into one move.
             {AST_TYPE_INT, "lmove32 0, 1\n", "lpush32 0\ngstore32 64\n", "gload32 64\nlstore32 1\n"},
             {AST_TYPE_DOUBLE, "lpush64d 1\nlstore64d 1\n", "lpush64d 0\ngstore64d 64\n",
              "gload64d 64\nlstore64d 1\n"},
             {AST_TYPE_LONG, "push_iconst 1\nbcall 69 (*LPUSH64)\npush_iconst 1\nbcall 70 (*LSTORE64)\n",
              "push_iconst 0\nbcall 69 (*LPUSH64)\npush_iconst 64\nbcall 72 (*GSTORE64)\n",
              "push_iconst 64\nbcall 68 (*GLOAD64)\npush_iconst 1\nbcall 70 (*LSTORE64)\n"},
             // A string local loads with its slot and *LPUSHSTR, never lpushptr.
             {AST_TYPE_STRING, "push_iconst 1\nbcall 12 (*LPUSHSTR)\nlpushadr 1\npush_iconst 0\n"
                               "bcall 37 (*PSTRSTORE_IMM)\n",
              "push_iconst 0\nbcall 12 (*LPUSHSTR)\ngloadadr 64\npush_iconst 0\nbcall 37 (*PSTRSTORE_IMM)\n",
              "push_iconst 64\nbcall 13 (*GSTRLOAD)\nlpushadr 1\npush_iconst 0\nbcall 37 (*PSTRSTORE_IMM)\n"},
         }) {
        const char* sources[] = {"b = a", "g = b", "b = g"};
        const char* listings[] = {c.localToLocal, c.localToGlobal, c.globalToLocal};
        for (int32_t i = 0; i < 3; i++) {
            // Done for each statement, not just for each type, so that the locals get the same
            // slots and g the same offset every time.
            Reset();
            Local("a", c.type);
            Local("b", c.type);
            Global("g", c.type);
            // pushz_raw 2 reserves the slots of the two locals before the statement's own code.
            EXPECT_EQ(Generate(Statement(sources[i])), std::string("pushz_raw 2\n") + listings[i])
                << AstKindName(c.type) << ": " << sources[i];
            EXPECT_TRUE(messages.empty()) << AstKindName(c.type);
        }
    }
}

// Values pass through a local of each width and land in a global of
// another kind; narrow signed kinds widen with their sign.
TEST_F(IdentifierNodesTest, ValuesRoundTripThroughLocalsOnTheVm)
{
    // Both values are raw bits. The sbyte 0xFB is -5 and widens to 0xFFFFFFFB, while the ushort
    // 0xFFFE gets zeros above it; the float 0x40600000 and the double 0x400C000000000000 are both
    // 3.5.
    struct Case {
        int16_t type;
        uint64_t bits;
        int16_t resultType;
        uint64_t result;
    };
    for (const Case& c : {
             Case{AST_TYPE_SBYTE, 0xFB, AST_TYPE_INT, 0xFFFFFFFB},
             {AST_TYPE_USHORT, 0xFFFE, AST_TYPE_INT, 0xFFFE},
             {AST_TYPE_SHORT, 0x8000, AST_TYPE_LONG, 0xFFFFFFFFFFFF8000},
             {AST_TYPE_INT, 0x80000001, AST_TYPE_LONG, 0xFFFFFFFF80000001},
             {AST_TYPE_LONG, 0x123456789ABCDEF0, AST_TYPE_LONG, 0x123456789ABCDEF0},
             {AST_TYPE_ULONG, 0xFEDCBA9876543210, AST_TYPE_ULONG, 0xFEDCBA9876543210},
             {AST_TYPE_DOUBLE, 0x400C000000000000, AST_TYPE_DOUBLE, 0x400C000000000000},
             {AST_TYPE_FLOAT, 0x40600000, AST_TYPE_DOUBLE, 0x400C000000000000},
         }) {
        Reset();
        // A second local in the frame, so that an access one slot beyond a would read or write pad
        // and spoil the result.
        Local("pad", AST_TYPE_INT);
        Local("a", c.type);
        Global("g", c.type, c.bits);
        AstNode* result = Global("h", c.resultType);
        // The comma makes the store into a come first, so h gets the value only by way of the
        // local; the conversion to the other kind happens in the second assignment.
        ASSERT_NE(Generate(Statement("a = g, h = a")), "failed") << AstKindName(c.type);
        ASSERT_TRUE(Run()) << AstKindName(c.type);
        EXPECT_EQ(ReadGlobal(result), c.result) << AstKindName(c.type);
    }
}

TEST_F(IdentifierNodesTest, ConstantVariablesFoldIntoTheirUses)
{
    // The global's own bits are 0 while its initialiser child is 5, so a use that loaded k from
    // memory would give 0 and not 10.
    AstNode* constant = Global("k", AST_TYPE_INT, 0, kModConst);
    AstNode* five = constant->AddChild(new AstConstEnumBase(AST_CONST_INT));
    five->value = 5;
    Global("d", AST_TYPE_DOUBLE);
    AstNode* statement = Statement("d = k * 2");
    // No load of k remains: the constant is converted to the use's type.
    EXPECT_EQ(Generate(statement), "push_dconst 10\ngstore64d 72\n");
    EXPECT_TRUE(messages.empty());
    ASSERT_TRUE(Run());
    // d's node was not kept, so it is reached through its place in the tree. The bits are the
    // double 10.0.
    EXPECT_EQ(ReadGlobal(holder.Child(1)->Child(1)), 0x4024000000000000u);
}

TEST_F(IdentifierNodesTest, ReportsBadAccesses)
{
    // The column is that of the offending name: 5 for the right side of "r = ...", 1 for the
    // constant being assigned.
    struct Case {
        const char* source;
        const char* message;
        int32_t column;
    };
    for (const Case& c : {
             Case{"r = missing", "symbol not found: `missing'", 5},
             {"k = 1", "cannot modify a constant", 1},
             {"r = late", "variable used before allocated: late", 5},
             {"r = gr", "global references not supported", 5},
         }) {
        Reset();
        Global("r", AST_TYPE_INT);
        Global("k", AST_TYPE_INT, 0, kModConst);
        Global("gr", AST_TYPE_INT, 0, kModReference);
        // With the switch off, late is declared and can be found by name but has no slot, which
        // leads to the "used before allocated" message. It is turned back on for the locals of
        // later cases.
        allocateLocals = false;
        Local("late", AST_TYPE_INT);
        allocateLocals = true;
        EXPECT_EQ(Generate(Statement(c.source)), "failed") << c.source;
        // Fatal, since the checks below read messages[0].
        ASSERT_FALSE(messages.empty()) << c.source;
        EXPECT_EQ(messages[0].text, c.message) << c.source;
        EXPECT_EQ(messages[0].line, 1) << c.source;
        EXPECT_EQ(messages[0].column, c.column) << c.source;
    }
}

TEST_F(IdentifierNodesTest, ReferenceAfterItsVariableWasModified)
{
    AstNode* a = Local("a", AST_TYPE_INT);
    AstNode* b = Local("b", AST_TYPE_INT);
    AstNode* reference = Local("ref", AST_TYPE_INT, kModReference);
    Global("r", AST_TYPE_INT);
    // The reference is tied to both variables; the second binding adds to the first, as the two
    // messages at the end show.
    context.writes.Bind(reference, a);
    context.writes.Bind(reference, b);
    // Reading through the reference before any write is fine.
    EXPECT_NE(Generate(Statement("r = ref")), "failed");
    EXPECT_TRUE(messages.empty());
    // Each modified variable is named, then the access fails.
    EXPECT_EQ(Generate(Statement("a = 1, b = 2, r = ref")), "failed");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "reference accessed after `a` was modified");
    EXPECT_EQ(messages[1].text, "reference accessed after `b` was modified");
    EXPECT_EQ(messages[0].column, 19);
}

TEST_F(IdentifierNodesTest, VariableFoundFromItsOwnInitializer)
{
    // The tree is built by hand as "int x = x": the use of x is a child of its own declaration.
    // Resolving the declaration resolves the initialiser, which finds the same declaration still
    // in progress and must fail instead of recursing without end.
    AstNode* declaration = Global("x", AST_TYPE_INT);
    AstNode* use = declaration->AddChild(new AstIdentifier(compiler.Intern(String::StringFromCStr("x"))));
    // The use was not parsed, so its scope is set here for the lookup of x to start from.
    use->scope = compiler.globalScope.Get();
    EXPECT_EQ(declaration->Resolve(context), Resolve_Error);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].text, "var decl recursion");
}

TEST_F(IdentifierNodesTest, ClassNameComparedBecomesNameLiteral)
{
    // A struct type entered in the global scope under the name Foo, without any source being
    // parsed.
    AstNode* type = holder.AddChild(new AstTypeStruct(AST_STRUCT));
    type->AddChild(new AstIdentifier(compiler.Intern(String::StringFromCStr("Foo"))));
    type->scope = compiler.globalScope.Get();
    compiler.globalScope->AddSymbol(compiler.Intern(String::StringFromCStr("Foo")), type);
    Global("n", AST_TYPE_NAME);
    Global("r", AST_TYPE_BOOL);
    AstNode* statement = Statement("r = n == Foo");
    // Stops at the prepared tree, with no code generated, because the change to be checked is in
    // the tree: the type's name next to a name value has become a name literal.
    ASSERT_TRUE(Prepare(statement));
    EXPECT_EQ(Dump(statement->Child(0)), "(r = (n == [AST_NAME_LIT] Foo))");
}
