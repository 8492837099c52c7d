#include "script/compiler/OperatorNodes.h"

#include "script/compiler/AstNodes.h"
#include "script/compiler/CodeGenBinding.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/ConditionCode.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/vm/Builtins.h"
#include "tests/script/compiler/CompilerTestTypes.h"
#include "tests/script/compiler/ParserFixture.h"
#include "tests/script/vm/ScriptTestSupport.h"
#include "tests/script/vm/VmTestRig.h"

#include <new>
#include <regex>
#include <string>

using OperatorNodesTest = ScriptVmTest;

// Stand-in leaves for the operator tests. Their memory comes from the C++
// heap, not the node pools, so each class brings its own new and delete.
#define TEST_NODE_MEMORY()                                                             \
    static void* operator new(size_t size) { return ::operator new(size); }           \
    static void operator delete(void* item) { ::operator delete(item); }

// A local of the test frame: slot counts from the stack top when no
// temporaries lie above it; loads and addresses follow the temporaries.
class TestLocal : public AstNode {
public:
    TEST_NODE_MEMORY()
    TestLocal(const TypeRef& localType, int32_t localSlot, AstNode* localTypeNode = nullptr)
        : AstNode(AST_IDENT), type(localType), frameSlot(localSlot), typeNode(localTypeNode) {}

    // Dividing TempDepth by 8 gives the number of slots pushed above the frame. With one int
    // temporary present, the local of slot 3 is reached as slot 4, which is why x++ with its value
    // used lists "lpush32 3" and then "liadd_iconst 4, 4, 1".
    int32_t SlotNow(CompileContext& context) const { return frameSlot + context.TempDepth() / 8; }
    bool GenerateCode(ScriptProgram& program) override
    {
        // GenerateCode is handed only the program, so the context is looked up through
        // BoundContext. The rig's binding member has to be alive for this.
        CompileContext* context = BoundContext(program);
        // The slot is worked out before PushTemp records the loaded value. In the opposite order
        // the load would count its own result and read one slot too far.
        program.EmitOp(AccessOpcode(type.BaseKind(), Access_LocalLoad), SlotNow(*context));
        context->PushTemp(type);
        return true;
    }
    bool GenerateAddress(CompileContext& context, bool, bool) override
    {
        context.program.EmitOp(Op_lpushadr, SlotNow(context));
        // The temporary keeps the local's type and flags and adds the reference flag, so the
        // operator can tell an address from a loaded value.
        context.PushTemp(TypeRef(type.type, type.flags | kTypeReference));
        return true;
    }
    bool IsAddressable() const override { return true; }
    TypeRef* GetType(TypeRef& out, CompileContext&) override
    {
        out = type;
        return &out;
    }
    // The type node is borrowed: this class does not delete it, so the caller keeps it alive as
    // long as the local. Without one the result is null.
    AstNode* GetTypeNode() override { return typeNode; }

    TypeRef type;
    int32_t frameSlot;
    AstNode* typeNode;
};

// A local whose address costs an effect: the counter local is incremented
// each time the address is generated, as a[i++] advances i.
class EffectLocal : public TestLocal {
public:
    EffectLocal(const TypeRef& localType, int32_t localSlot, int32_t counterSlot)
        : TestLocal(localType, localSlot), counter(counterSlot) {}
    bool GenerateAddress(CompileContext& context, bool constAccess, bool dereference) override
    {
        // The counter moves with the temporaries just as the local does, so its slot is computed
        // at the moment of emission. The add names the same slot as target and source and leaves
        // nothing on the stack, so the base class can compute its own slot afterwards without a
        // correction.
        int32_t slot = counter + context.TempDepth() / 8;
        context.program.Emit(MakeWord3(Op_liadd_iconst, uint32_t(slot), uint32_t(slot), 1));
        return TestLocal::GenerateAddress(context, constAccess, dereference);
    }
    // Tells the operator code that this operand must not be evaluated twice. The inherited
    // GenerateCode does not touch the counter, so a plain load in place of an address would also
    // show up in the tests as a counter that stayed at 0.
    bool IsSideEffectFree() const override { return false; }
    int32_t counter;
};

// A value of a given type: pushes marker; as a comparison it computes
// marker == 1 with icmpeq; with nothing set it pushes no value at all.
class TestValue : public AstNode {
public:
    TEST_NODE_MEMORY()
    TestValue(const TypeRef& valueType, int32_t valueMarker, bool comparison = false, bool pushes = true)
        : AstNode(AST_CALL), type(valueType), marker(valueMarker), compare(comparison), pushesValue(pushes) {}
    bool GenerateCode(ScriptProgram& program) override
    {
        // Reports success yet emits no code and records no temporary. This is how the tests reach
        // the "must return a value" errors, which differ from an operand whose own generation
        // fails.
        if (!pushesValue)
            return true;
        CompileContext* context = BoundContext(program);
        // Two words are pushed but icmpeq replaces them with one result, so the single PushTemp
        // below stays correct. Marker 1 yields 1 and marker 2 yields 0.
        if (compare) {
            program.EmitPushInt(marker);
            program.EmitPushInt(1);
            program.Emit(MakeWord(Op_icmpeq, 0));
        } else if (type.Kind() == Kind_Float) {
            program.EmitPushFloat(float(marker));
        } else if (type.Kind() == Kind_Double) {
            program.EmitPushDouble(marker);
        } else if (type.BaseKind() == Kind_Long || type.BaseKind() == Kind_ULong) {
            program.EmitPushLong(marker);
        } else {
            program.EmitPushInt(marker);
        }
        context->PushTemp(type);
        return true;
    }
    // Keeps a dropped value from being left out: on the left of a comma, marker 7 still produces
    // its push followed by a pop, while an unused constant produces nothing.
    bool IsSideEffectFree() const override { return false; }
    TypeRef* GetType(TypeRef& out, CompileContext&) override
    {
        out = type;
        return &out;
    }
    TypeRef type;
    int32_t marker;
    bool compare;
    bool pushesValue;
};

// An interpreter rig with a bound compile context: generate, then run.
struct OperatorRig : VmRig {
    // Members are built in declaration order, so context exists before binding takes it, and log
    // is complete when the constructor body attaches it.
    OperatorRig() : context(program), binding(context), kit(program) { log.Attach(context); }

    TypeRef Type(int32_t kind) { return TypeRef(program.BuiltinType(kind)); }

    // Generates root under a parent of parentKind (AST_EXPR discards the
    // value); the listing of what was emitted, "failed" on failure.
    std::string Generate(AstNode* root, int16_t parentKind = AST_NONE)
    {
        // The holder owns the tree, so the previous root and pointers into it become invalid here.
        // A test may inspect its nodes after Generate, but only until the next call, and must not
        // delete them.
        holder.DeleteChildren();
        holder.kind = parentKind;
        holder.AddChild(root);
        program.MarkLabel(false);
        // Code from earlier calls stays in the program, so the listing starts from the current
        // length and shows this tree alone.
        int32_t start = program.CodeLength();
        program.DefineFunction(String::StringFromCStr("f"), nullptr, String());
        bool done = holder.Child(0)->GenerateCode(program);
        // Branch targets print as absolute positions; only the displacement is kept.
        std::string listing = std::regex_replace(ListCode(program, start), std::regex("[0-9a-f]{8} \\("), "(");
        // The halt is added after the listing was taken, so the expected strings do not contain
        // it. Run depends on it, since it accepts VmResult_Halt as the sole good outcome.
        program.Emit(MakeWord(Op_halt, 0));
        return done ? listing : "failed";
    }

    bool Run() { return RunFrom("f", kCheckedMode) == VmResult_Halt; }

    CompileContext context;
    CodeGenBinding binding;
    TypeKit kit;
    MessageLog log;
    // Declared last and therefore destroyed first, while the context and the program still exist.
    AstNode holder{AST_NONE};
};

// Operands become children in the order given, which fixes their roles: left then right, or
// condition, true operand, false operand. The new node takes them over, so a leaf must not be used
// in two trees.
static AstNode* Op(int16_t kind, std::initializer_list<AstNode*> operands)
{
    AstNode* node = NewExpressionNode(kind, SourcePosition());
    for (AstNode* operand : operands)
        node->AddChild(operand);
    return node;
}

// Parses source as an expression and folds it as the driver's rounds do.
class OperatorFoldTest : public ParserTest {
protected:
    std::string FoldSource(const char* text)
    {
        AstNode* expression = ParseExpr(text);
        if (!expression)
            return "<parse error>";
        ScriptProgram program(false);
        CompileContext context(program);
        // Folding can replace the expression's root, so it needs a parent whose child can be
        // exchanged. The result is read back from the holder because the expression pointer may be
        // stale by then.
        AstNode holder(AST_EXPR);
        holder.AddChild(expression);
        // Fold returns true while it still changes something, and one replacement can make another
        // possible: in -(1 ? 2 : 3) the conditional reduces to 2, and the minus over it to -2.
        while (holder.Fold(context)) {
        }
        return Dump(holder.Child(0));
    }
};

TEST_F(OperatorFoldTest, FoldsConstantOperands)
{
    struct Case {
        const char* source;
        const char* folded;
    };
    for (const Case& c : {
             // Each source is compared with the dump of its folded tree. Results keep the type of
             // the arithmetic: ~5u is 4294967295 - 5 = 4294967290 as an unsigned value, while
             // -true becomes the int -1. Several rows expect the tree to stay as it is: 'a' parses
             // as a name literal, ~ does not apply to a float, and in 1 && x the outcome still
             // hangs on x. In 0 ? 1 : 2.5 the chosen constant keeps its own type.
             Case{"-(5)", "[AST_CONST_INT] -5"},
             {"-'a'", "(- [AST_NAME_LIT] a)"},
             {"-true", "[AST_CONST_INT] -1"},
             {"~5u", "[AST_CONST_UINT] 4294967290"},
             {"!0", "[AST_CONST_BOOL] 1"},
             {"!2.5", "[AST_CONST_BOOL] 0"},
             {"+2.5", "[AST_CONST_FLOAT] 2.5"},
             {"-(-3)", "[AST_CONST_INT] 3"},
             {"~1l", "[AST_CONST_LONG] -2"},
             {"-2.5d", "[AST_CONST_DOUBLE] -2.5"},
             // The most negative values wrap instead of overflowing.
             {"-2147483648", "[AST_CONST_INT] -2147483648"},
             {"-9223372036854775808", "[AST_CONST_LONG] -9223372036854775808"},
             {"-(1 ? 2 : 3)", "[AST_CONST_INT] -2"},
             {"true ? 1 : 2.5", "[AST_CONST_INT] 1"},
             {"0 ? 1 : 2.5", "[AST_CONST_FLOAT] 2.5"},
             // The replacement of a logical operator is a bool: true && 5 is true, not 5.
             {"true && 5", "[AST_CONST_BOOL] 1"},
             {"false || 0.0", "[AST_CONST_BOOL] 0"},
             {"false && x", "[AST_CONST_BOOL] 0"},
             {"1 || x", "[AST_CONST_BOOL] 1"},
             {"1 && x", "([AST_CONST_BOOL] 1 && x)"},
             {"-x", "(- x)"},
             {"~2.5", "(~ [AST_CONST_FLOAT] 2.5)"},
         })
        EXPECT_EQ(FoldSource(c.source), c.folded) << c.source;
    // A char constant negates as an int.
    ScriptProgram program(false);
    CompileContext context(program);
    AstNode holder(AST_EXPR);
    // Built by hand because 'a' in source text gives a name literal, as the table shows. The
    // character code 97 becomes the int -97.
    AstNode* letter = new AstConstEnumBase(AST_CONST_CHAR);
    letter->value = 'a';
    holder.AddChild(Op(AST_UOP_MINUS, {letter}));
    EXPECT_TRUE(holder.Fold(context));
    EXPECT_EQ(Dump(holder.Child(0)), "[AST_CONST_INT] -97");
}

// With true on the left of &&, the result equals the right operand only if that operand is already
// a bool. A bool call may therefore replace the whole operator, whereas an int of 5 must stay
// under it, or the expression would yield 5 and have type int.
TEST_F(OperatorNodesTest, LogicalFoldKeepsOnlyBoolOperands)
{
    OperatorRig rig;
    AstNode holder(AST_EXPR);
    AstNode* call = new TestValue(rig.Type(Kind_Bool), 1);
    AstNode* one = new AstConstEnumBase(AST_CONST_BOOL);
    one->value = 1;
    holder.AddChild(Op(AST_OP_LAND, {one, call}));
    EXPECT_TRUE(holder.Fold(rig.context));
    // Compares pointers: the operand itself moves up into the operator's place and is not copied.
    EXPECT_EQ(holder.Child(0), call);

    AstNode* number = new TestValue(rig.Type(Kind_Int), 5);
    AstNode* truth = new AstConstEnumBase(AST_CONST_BOOL);
    truth->value = 1;
    holder.DeleteChildren();
    holder.AddChild(Op(AST_OP_LAND, {truth, number}));
    holder.Fold(rig.context);
    EXPECT_EQ(holder.Child(0)->kind, AST_OP_LAND);
    TypeRef type;
    EXPECT_EQ(holder.Child(0)->GetType(type, rig.context)->Kind(), Kind_Bool);
}

// Checks three things for each operand kind: the emitted code, the type of the temporary left
// behind and the type GetType reports. The last two must agree, because enclosing nodes choose
// their own code from them.
TEST_F(OperatorNodesTest, UnaryCodeByKind)
{
    struct Case {
        int16_t op;
        int32_t kind;
        const char* listing;
        int32_t resultKind;
    };
    OperatorRig rig;
    for (const Case& c : {
             // Small integers are widened by the load itself, so a byte uses lpush8u and then the
             // int instruction, with an int result. The 64-bit integers go through built-in calls,
             // with the slot number pushed first. Unary plus emits nothing beyond the load, yet
             // still turns a bool into an int.
             Case{AST_UOP_MINUS, Kind_Int, "lpush32 3\nineg\n", Kind_Int},
             {AST_UOP_MINUS, Kind_Byte, "lpush8u 3\nineg\n", Kind_Int},
             {AST_UOP_MINUS, Kind_Float, "lpush32 3\nfneg\n", Kind_Float},
             {AST_UOP_MINUS, Kind_Double, "lpush64d 3\ndneg\n", Kind_Double},
             {AST_UOP_MINUS, Kind_Long, "push_iconst 3\nbcall 69 (*LPUSH64)\nbcall 101 (*LNEG)\n", Kind_Long},
             {AST_UOP_NOT, Kind_UInt, "lpush32 3\ninot\n", Kind_UInt},
             {AST_UOP_NOT, Kind_Short, "lpush16 3\ninot\n", Kind_Int},
             {AST_UOP_NOT, Kind_ULong, "push_iconst 3\nbcall 69 (*LPUSH64)\nbcall 102 (*LNOT)\n", Kind_ULong},
             {AST_UOP_LNOT, Kind_Int, "lpush32 3\nicmpz\n", Kind_Bool},
             {AST_UOP_LNOT, Kind_Float, "lpush32 3\nfcmpz\n", Kind_Bool},
             {AST_UOP_LNOT, Kind_Double, "lpush64d 3\ndcmpz\n", Kind_Bool},
             {AST_UOP_LNOT, Kind_Long, "push_iconst 3\nbcall 69 (*LPUSH64)\nbcall 103 (*LCMPZ)\n", Kind_Bool},
             {AST_UOP_PLUS, Kind_Float, "lpush32 3\n", Kind_Float},
             {AST_UOP_PLUS, Kind_Bool, "lpush8u 3\n", Kind_Int},
         }) {
        AstNode* node = Op(c.op, {new TestLocal(rig.Type(c.kind), 3)});
        EXPECT_EQ(rig.Generate(node), c.listing) << AstKindName(c.op) << " " << KindName(c.kind);
        ASSERT_EQ(rig.context.TempCount(), 1);
        EXPECT_EQ(rig.context.TopTemp().Kind(), c.resultKind);
        TypeRef type;
        EXPECT_EQ(node->GetType(type, rig.context)->Kind(), c.resultKind);
        // Removes the recorded result so that the next case again finds its local at slot 3.
        rig.context.PopTemp(true);
    }
    // ~b computes as int but keeps the byte's type node; -b names int.
    AstNode byteType(AST_TYPE_BYTE);
    AstNode* complement = Op(AST_UOP_NOT, {new TestLocal(rig.Type(Kind_Byte), 0, &byteType)});
    AstNode* negation = Op(AST_UOP_MINUS, {new TestLocal(rig.Type(Kind_Byte), 0, &byteType)});
    EXPECT_EQ(complement->GetTypeNode(), &byteType);
    EXPECT_EQ(negation->GetTypeNode()->kind, AST_TYPE_INT);
    // These two trees were never passed to Generate, so no holder owns them and the test deletes
    // them itself.
    delete complement;
    delete negation;
}

// Each refusal has to fail the generation and log exactly one message. Plain kinds get a message
// naming the operator's group, while a struct is searched for an overloaded operator and reports
// that none matches.
TEST_F(OperatorNodesTest, UnaryRefusesOtherTypes)
{
    struct Case {
        int16_t op;
        int32_t kind;
        const char* message;
    };
    OperatorRig rig;
    DataType* point = rig.kit.Struct("Point", {}, 8);
    for (const Case& c : {
             Case{AST_UOP_PLUS, Kind_String, "illegal type for unary +"},
             {AST_UOP_MINUS, Kind_Name, "illegal type for unary -"},
             {AST_UOP_NOT, Kind_Float, "illegal type for unary ~"},
             {AST_UOP_PREINC, Kind_Float, "invalid type for pre-op"},
             {AST_UOP_PREDEC, Kind_Bool, "invalid type for pre-op"},
             {AST_UOP_PREINC, Kind_RawPointer, "invalid type for pre-op"},
             {AST_UOP_POSTINC, Kind_Double, "invalid type for post-op"},
             {AST_UOP_POSTDEC, Kind_String, "invalid type for post-op"},
             {AST_UOP_MINUS, Kind_Struct, "matching operator not found!"},
             {AST_UOP_PREINC, Kind_Struct, "matching operator not found!"},
         }) {
        // The log belongs to the shared rig, so it is emptied first; otherwise the count of one
        // would include messages from earlier cases.
        rig.log.errors.clear();
        TypeRef type = c.kind == Kind_Struct ? TypeRef(point) : rig.Type(c.kind);
        EXPECT_EQ(rig.Generate(Op(c.op, {new TestLocal(type, 1)})), "failed");
        ASSERT_EQ(rig.log.errors.size(), 1u) << c.message;
        EXPECT_EQ(rig.log.errors[0], c.message);
        // The operand may have recorded its temporary before the operator refused it, so the depth
        // is reset for the next case.
        rig.context.PopTempsTo(0);
    }
}

TEST_F(OperatorNodesTest, IncrementCodeByKindAndSlot)
{
    struct Case {
        int16_t op;
        int32_t kind;
        int32_t slot;
        bool discarded;
        const char* listing;
    };
    OperatorRig rig;
    for (const Case& c : {
             // An int or uint local whose slot is at most 255 is changed in place by liadd_iconst;
             // slot 256 needs its address and pinc32. For a used x++ the limit applies after the
             // old value is pushed: slot 3 becomes 4 and still fits, but slot 255 would become
             // 256, so that case takes the address form. The remaining kinds use the address form
             // from the start, with an instruction or built-in call matched to their width and
             // sign.
             Case{AST_UOP_PREINC, Kind_Int, 3, true, "liadd_iconst 3, 3, 1\n"},
             {AST_UOP_PREINC, Kind_Int, 3, false, "liadd_iconst 3, 3, 1\nlpush32 3\n"},
             {AST_UOP_PREDEC, Kind_UInt, 255, true, "liadd_iconst 255, 255, -1\n"},
             {AST_UOP_PREINC, Kind_Int, 256, true, "lpushadr 256\npinc32 1\n"},
             {AST_UOP_POSTINC, Kind_Int, 3, false, "lpush32 3\nliadd_iconst 4, 4, 1\n"},
             {AST_UOP_POSTINC, Kind_Int, 3, true, "liadd_iconst 3, 3, 1\n"},
             {AST_UOP_POSTDEC, Kind_Int, 255, false, "lpushadr 255\npinc32_post -1\n"},
             {AST_UOP_PREINC, Kind_Enum, 3, false, "lpushadr 3\npinc32 1\n"},
             {AST_UOP_PREINC, Kind_Byte, 3, false, "lpushadr 3\npinc8u 1\n"},
             {AST_UOP_PREDEC, Kind_SByte, 3, false, "lpushadr 3\npinc8 -1\n"},
             {AST_UOP_PREINC, Kind_Short, 3, false, "lpushadr 3\npinc16 1\n"},
             {AST_UOP_POSTINC, Kind_UShort, 3, false, "lpushadr 3\npinc16u_post 1\n"},
             {AST_UOP_POSTINC, Kind_Char, 3, false, "lpushadr 3\npinc32_post 1\n"},
             {AST_UOP_PREINC, Kind_Long, 3, false, "lpushadr 3\npush_iconst 1\nbcall 76 (*PINC64)\n"},
             {AST_UOP_POSTDEC, Kind_ULong, 3, false, "lpushadr 3\npush_iconst -1\nbcall 77 (*PINC64_POST)\n"},
         }) {
        TypeRef type = rig.Type(c.kind);
        // An enum needs an underlying element type, so a small one based on int is made here in
        // place of a built-in type.
        if (c.kind == Kind_Enum) {
            DataType* color = rig.program.AddType(DataType::New());
            color->kind = Kind_Enum;
            color->name = String::StringFromCStr("Color");
            color->element = rig.Type(Kind_Int);
            type = TypeRef(color);
        }
        EXPECT_EQ(rig.Generate(Op(c.op, {new TestLocal(type, c.slot)}), c.discarded ? AST_EXPR : AST_NONE), c.listing)
            << AstKindName(c.op) << " " << KindName(c.kind) << " slot " << c.slot;
        // A discarded increment leaves no temporary only in the liadd form. The address form
        // leaves its result even when discarded, as slot 256 does, and the enclosing statement has
        // to drop it.
        EXPECT_EQ(rig.context.TempCount(), c.discarded && std::string(c.listing).find("liadd") == 0 ? 0 : 1)
            << c.listing;
        rig.context.PopTempsTo(0);
    }
}

// Runs root with the frame words on the stack (the first is slot 0); the
// words afterwards, value on top first.
static std::vector<uint64_t> RunWithFrame(OperatorRig& rig, AstNode* root, std::initializer_list<uint64_t> frame,
                                          int16_t parentKind = AST_NONE)
{
    std::vector<uint64_t> words(frame);
    // Pushing in reverse puts the first word on top, as slot 0. For {7, 10} the 10 goes in first,
    // so slot 0 holds 7 and slot 1 holds 10. These words are not recorded as temporaries, which
    // keeps the slot numbers of the leaves valid.
    for (auto at = words.rbegin(); at != words.rend(); ++at)
        rig.stack.PushWord(*at);
    std::string listing = rig.Generate(root, parentKind);
    EXPECT_NE(listing, "failed");
    EXPECT_TRUE(rig.Run()) << listing;
    std::vector<uint64_t> after;
    // Reads the whole stack from the top, so the result comes first and the frame words follow.
    // Only the low 32 bits are compared, which is enough for the small values used here.
    for (int32_t slot = 0; slot < rig.Depth(); slot++)
        after.push_back(rig.Word(slot) & 0xFFFFFFFF);
    return after;
}

TEST_F(OperatorNodesTest, IncrementsRunOnTheInterpreter)
{
    {
        OperatorRig rig;
        // x++ used: old value on top, x advanced.
        EXPECT_EQ(RunWithFrame(rig, Op(AST_UOP_POSTINC, {new TestLocal(rig.Type(Kind_Int), 0)}), {41}),
                  (std::vector<uint64_t>{41, 42}));
    }
    {
        OperatorRig rig;
        // The local is slot 1. The new value 9 lies on top, followed by the untouched 7 and the
        // updated 9.
        EXPECT_EQ(RunWithFrame(rig, Op(AST_UOP_PREDEC, {new TestLocal(rig.Type(Kind_Int), 1)}), {7, 10}),
                  (std::vector<uint64_t>{9, 7, 9}));
    }
    {
        // (++x)++ adds 2 and yields x + 1.
        OperatorRig rig;
        // The prefix step takes x from 5 to 6 and passes on its address; the postfix step yields
        // that 6 and leaves 7 in x.
        AstNode* inner = Op(AST_UOP_PREINC, {new TestLocal(rig.Type(Kind_Int), 0)});
        EXPECT_EQ(RunWithFrame(rig, Op(AST_UOP_POSTINC, {inner}), {5}), (std::vector<uint64_t>{6, 7}));
    }
}

TEST_F(OperatorNodesTest, OperandsWithEffectsRunOnce)
{
    // a[i++]++ as a local whose address advances a counter: x++ yields the
    // old x, advances x once and the counter once.
    {
        OperatorRig rig;
        // Slot 0 holds x = 20 and slot 1 the counter at 0. If the address were generated twice,
        // the final counter would be 2 instead of 1.
        AstNode* node = Op(AST_UOP_POSTINC, {new EffectLocal(rig.Type(Kind_Int), 0, 1)});
        EXPECT_EQ(RunWithFrame(rig, node, {20, 0}), (std::vector<uint64_t>{20, 21, 1}));
    }
    {
        OperatorRig rig;
        AstNode* node = Op(AST_UOP_PREINC, {new EffectLocal(rig.Type(Kind_Int), 0, 1)});
        EXPECT_EQ(RunWithFrame(rig, node, {20, 0}), (std::vector<uint64_t>{21, 21, 1}));
    }
    {
        // (++e)++ with an effect operand: the prefix yields its address once.
        OperatorRig rig;
        // The inner step makes x 21 and the outer one yields 21 and stores 22, while the counter
        // still advances once for both.
        AstNode* inner = Op(AST_UOP_PREINC, {new EffectLocal(rig.Type(Kind_Int), 0, 1)});
        EXPECT_EQ(RunWithFrame(rig, Op(AST_UOP_POSTINC, {inner}), {20, 0}), (std::vector<uint64_t>{21, 22, 1}));
    }
}

TEST_F(OperatorNodesTest, IncrementOfAConditionalReachesTheChosenOperand)
{
    // The false operand's lpushadr sits at the end label, where the true
    // path also arrives: rewriting it would increment b on both paths.
    for (int32_t condition : {1, 0}) {
        OperatorRig rig;
        // The condition is a call-like leaf and not a constant, so both operands get code and the
        // choice falls at run time. Slot 0 holds 10 and slot 1 holds 20, which lets the final
        // words show which local was changed.
        AstNode* choice = Op(AST_OP_TERNARY, {new TestValue(rig.Type(Kind_Bool), condition),
                                             new TestLocal(rig.Type(Kind_Int), 0), new TestLocal(rig.Type(Kind_Int), 1)});
        std::vector<uint64_t> after = RunWithFrame(rig, Op(AST_UOP_PREINC, {choice}), {10, 20}, AST_EXPR);
        // The incremented value stays on top for the statement to drop.
        EXPECT_EQ(after, condition ? (std::vector<uint64_t>{11, 11, 20}) : (std::vector<uint64_t>{21, 10, 21}));
    }
}

// Evaluates a && / || chain of three int operands on the interpreter.
static int32_t RunLogical(int16_t op, bool leftNested, int32_t a, int32_t b, int32_t c, std::string* listing)
{
    // A fresh rig per evaluation starts with an empty stack, so a depth of 1 after the run proves
    // that the path taken left just the result.
    OperatorRig rig;
    TypeRef type = rig.Type(Kind_Int);
    // Builds (a op b) op c or a op (b op c). Both shapes must give the same value, and the first
    // is the one that gets rotated.
    AstNode* tree = leftNested ? Op(op, {Op(op, {new TestValue(type, a), new TestValue(type, b)}), new TestValue(type, c)})
                               : Op(op, {new TestValue(type, a), Op(op, {new TestValue(type, b), new TestValue(type, c)})});
    *listing = rig.Generate(tree);
    EXPECT_EQ(rig.context.TempCount(), 1);
    EXPECT_EQ(rig.context.TopTemp().Kind(), Kind_Bool);
    EXPECT_TRUE(rig.Run()) << *listing;
    EXPECT_EQ(rig.Depth(), 1) << *listing;
    // A left-nested chain is rotated before its code is made.
    EXPECT_EQ(rig.holder.Child(0)->Child(0)->kind, AST_CALL);
    return rig.Int(0);
}

TEST_F(OperatorNodesTest, LogicalChainsShortCircuitAndNormalise)
{
    for (int16_t op : {AST_OP_LAND, AST_OP_LOR})
        for (bool nested : {true, false})
            for (int32_t bits = 0; bits < 8; bits++) {
                // Each bit of the counter makes one operand nonzero, which covers all eight
                // combinations. The nonzero values 3, -1 and 8 differ from 1 on purpose, so a
                // result that was not normalised would fail. For bits = 5 the operands are 3, 0
                // and 8: && gives 0 and || gives 1.
                int32_t a = bits & 1 ? 3 : 0, b = bits & 2 ? -1 : 0, c = bits & 4 ? 8 : 0;
                bool expected = op == AST_OP_LAND ? (a && b && c) : (a || b || c);
                std::string listing;
                EXPECT_EQ(RunLogical(op, nested, a, b, c, &listing), expected ? 1 : 0) << listing;
            }
    std::string listing;
    RunLogical(AST_OP_LAND, true, 1, 2, 3, &listing);
    // The first jump skips the five instructions after it and lands at the end. The inner one
    // skips two and lands on the last icmpnz, which belongs to the outer operator and turns the
    // inner result into 0 or 1 again. A taken jump must leave its value on the stack, since
    // nothing is pushed on that path.
    EXPECT_EQ(listing, "push_iconst 1\nicmpnz_bz (5)\npush_iconst 2\nicmpnz_bz (2)\npush_iconst 3\nicmpnz\nicmpnz\n");
}

TEST_F(OperatorNodesTest, LogicalJumpsByOperandKind)
{
    struct Case {
        // A function and not a ready tree, because the leaves need types from the rig that is
        // created anew for each case. Lambdas without captures convert to this pointer.
        AstNode* (*make)(OperatorRig&);
        const char* listing;
    };
    for (const Case& c : {
             // After a comparison the 0 or 1 is there: ibz, and no icmpnz after the right one.
             Case{[](OperatorRig& rig) {
                      return Op(AST_OP_LAND, {new TestValue(rig.Type(Kind_Bool), 1, true),
                                              new TestValue(rig.Type(Kind_Bool), 2, true)});
                  },
                  "push_iconst 1\npush_iconst 1\nicmpeq\nibz (3)\npush_iconst 2\npush_iconst 1\nicmpeq\n"},
             {[](OperatorRig& rig) {
                  return Op(AST_OP_LOR, {new TestValue(rig.Type(Kind_Float), 2), new TestValue(rig.Type(Kind_Double), 3)});
              },
              "push_fconst 2\nfcmpnz_bnz (2)\npush_dconst 3\ndcmpnz\n"},
             {[](OperatorRig& rig) {
                  return Op(AST_OP_LAND, {new TestValue(rig.Type(Kind_Long), 2), new TestValue(rig.Type(Kind_Int), 3)});
              },
              "push_iconst 2\nbcall 65 (*PUSH_LCONST)\nbcall 104 (*LCMPNZ)\nicmpnz_bz (2)\npush_iconst 3\nicmpnz\n"},
         }) {
        OperatorRig rig;
        EXPECT_EQ(rig.Generate(c.make(rig)), c.listing);
    }
    OperatorRig rig;
    // The leaf succeeds without pushing a value, so the error has to come from the operator, which
    // names the side at fault.
    EXPECT_EQ(rig.Generate(Op(AST_OP_LAND, {new TestValue(rig.Type(Kind_Int), 1, false, false),
                                             new TestValue(rig.Type(Kind_Int), 2)})),
              "failed");
    EXPECT_EQ(rig.log.errors, std::vector<std::string>{"lhs must return a value"});
    rig.log.errors.clear();
    EXPECT_EQ(rig.Generate(Op(AST_OP_LOR, {new TestValue(rig.Type(Kind_Int), 1),
                                            new TestValue(rig.Type(Kind_Int), 2, false, false)})),
              "failed");
    EXPECT_EQ(rig.log.errors, std::vector<std::string>{"rhs must return a value"});
}

TEST_F(OperatorNodesTest, ConditionalTypesAndCode)
{
    OperatorRig rig;
    TypeRef boolean = rig.Type(Kind_Bool);
    // A factory, since each tree takes ownership of its operands and one constant node cannot
    // serve several trees.
    auto one = [] {
        AstNode* node = new AstConstEnumBase(AST_CONST_INT);
        node->value = 1;
        return node;
    };
    auto twoAndHalf = [] {
        AstNode* node = new AstConstFloating(AST_CONST_DOUBLE);
        double value = 2.5;
        // The node's value field carries the bit pattern of the double, so the bytes are copied;
        // an assignment would convert 2.5 to 2.
        memcpy(&node->value, &value, sizeof value);
        return node;
    };
    // An int and a double operand meet in double. The int path therefore gets conv_itod before it
    // joins the other, and ibz_p skips three instructions (push, conversion, br) to reach the
    // double constant.
    AstNode* mixed = Op(AST_OP_TERNARY, {new TestValue(boolean, 0), one(), twoAndHalf()});
    TypeRef type;
    EXPECT_EQ(mixed->GetType(type, rig.context)->Kind(), Kind_Double);
    EXPECT_EQ(rig.Generate(mixed), "push_iconst 0\nibz_p (3)\npush_iconst 1\nconv_itod\nbr (1)\npushc_dconst 0\n");
    EXPECT_TRUE(rig.Run());
    EXPECT_EQ(rig.Double(0), 2.5);
    rig.context.PopTempsTo(0);

    // Null has no pointer type of its own here and takes that of the other operand.
    TypeRef pointer(rig.kit.Pointer(Kind_RawPointer, rig.program.BuiltinType(Kind_Int)));
    AstNode* withNull = Op(AST_OP_TERNARY, {new TestValue(boolean, 1), new AstConstNull(), new TestLocal(pointer, 0)});
    EXPECT_EQ(withNull->GetType(type, rig.context)->type, pointer.type);
    delete withNull;
    AstNode* text = Op(AST_OP_TERNARY, {new TestValue(boolean, 1), new AstText(AST_STRING_LIT, String::StringFromCStr("a")), one()});
    EXPECT_EQ(text->GetType(type, rig.context)->Kind(), Kind_String);
    delete text;

    // A constant condition generates only the chosen operand.
    AstNode* truth = new AstConstEnumBase(AST_CONST_BOOL);
    truth->value = 1;
    // The int local is loaded without a conversion, even though the operand that is not generated
    // is a double.
    EXPECT_EQ(rig.Generate(Op(AST_OP_TERNARY, {truth, new TestLocal(rig.Type(Kind_Int), 2), twoAndHalf()})), "lpush32 2\n");
    rig.context.PopTempsTo(0);

    DataType* point = rig.kit.Struct("Point", {}, 8);
    EXPECT_EQ(rig.Generate(Op(AST_OP_TERNARY, {new TestValue(boolean, 1), one(), new TestLocal(TypeRef(point), 0)})),
              "failed");
    // Messages accumulate in the shared rig, so only the latest one is compared.
    EXPECT_EQ(rig.log.errors.back(), "incompatible types for ternary op");
    EXPECT_EQ(rig.Generate(Op(AST_OP_TERNARY, {new TestValue(boolean, 1), new TestValue(rig.Type(Kind_Int), 1, false, false),
                                               one()})),
              "failed");
    EXPECT_EQ(rig.log.errors.back(), "true expression must return a value");
    rig.context.PopTempsTo(0);
}

TEST_F(OperatorNodesTest, ConditionsBranchByKind)
{
    struct Case {
        int32_t kind;
        const char* listing;
    };
    OperatorRig rig;
    for (const Case& c : {
             // Float and double have branch instructions of their own. A long is first reduced to
             // an int by a built-in call and then uses ibz_p like other integers. In each case the
             // jump skips two instructions, the push of 1 and the br, to reach the push of 2.
             Case{Kind_Float, "push_fconst 4\nfbz_p (2)\npush_iconst 1\nbr (1)\npush_iconst 2\n"},
             {Kind_Double, "push_dconst 4\ndbz_p (2)\npush_iconst 1\nbr (1)\npush_iconst 2\n"},
             {Kind_Long, "push_iconst 4\nbcall 65 (*PUSH_LCONST)\nbcall 104 (*LCMPNZ)\nibz_p (2)\npush_iconst 1\nbr (1)\npush_iconst 2\n"},
         }) {
        AstNode* one = new AstConstEnumBase(AST_CONST_INT);
        one->value = 1;
        AstNode* two = new AstConstEnumBase(AST_CONST_INT);
        two->value = 2;
        EXPECT_EQ(rig.Generate(Op(AST_OP_TERNARY, {new TestValue(rig.Type(c.kind), 4), one, two})), c.listing);
        rig.context.PopTempsTo(0);
    }
    // A condition ending in icmpnz branches on the value itself.
    class Normalised : public TestValue {
    public:
        using TestValue::TestValue;
        bool GenerateCode(ScriptProgram& program) override
        {
            // The base class pushes the value and the extra icmpnz normalises it. The listing
            // below shows that instruction replaced by nop, since ibz_p only distinguishes zero
            // from nonzero and gets the same answer from the raw 5.
            TestValue::GenerateCode(program);
            program.Emit(MakeWord(Op_icmpnz, 0));
            return true;
        }
    };
    // Puts one temporary under the conditional, emitted ahead of the listing. The operands in
    // slots 0 and 1 must then load from 1 and 2. Had the condition still been counted they would
    // be 2 and 3, and had the true operand's temporary not been dropped before the false one, the
    // second load would use slot 3.
    rig.program.Emit(MakeWord(Op_push_iconst, 9));
    rig.context.PushTemp(rig.Type(Kind_Int));
    EXPECT_EQ(rig.Generate(Op(AST_OP_TERNARY, {new Normalised(rig.Type(Kind_Int), 5), new TestLocal(rig.Type(Kind_Int), 0),
                                               new TestLocal(rig.Type(Kind_Int), 1)})),
              "push_iconst 5\nnop\nibz_p (2)\nlpush32 1\nbr (1)\nlpush32 2\n");
    rig.context.PopTempsTo(0);
    AstNode* empty = new TestValue(rig.Type(Kind_Int), 0, false, false);
    // Calls the helper directly, outside Generate, so the leaf has no owner and is deleted below.
    EXPECT_FALSE(GenerateCondition(empty, rig.program, false));
    EXPECT_EQ(rig.log.errors.back(), "conditional expression must return a value");
    delete empty;
}

TEST_F(OperatorNodesTest, CommaKeepsTheRightValue)
{
    OperatorRig rig;
    TypeRef integer = rig.Type(Kind_Int);
    AstNode* five = new AstConstEnumBase(AST_CONST_INT);
    five->value = 5;
    // The tree is ((7, 5), local). Its type comes from the rightmost operand, and the local still
    // loads from slot 2 because the 7 was popped and its temporary removed beforehand.
    AstNode* list = Op(AST_OP_COMMA, {Op(AST_OP_COMMA, {new TestValue(integer, 7), five}), new TestLocal(rig.Type(Kind_Double), 2)});
    TypeRef type;
    EXPECT_EQ(list->GetType(type, rig.context)->Kind(), Kind_Double);
    // The effect runs and is dropped; the unused constant makes no code.
    EXPECT_EQ(rig.Generate(list), "push_iconst 7\npop 1\nlpush64d 2\n");
    ASSERT_EQ(rig.context.TempCount(), 1);
    EXPECT_EQ(rig.context.TopTemp().Kind(), Kind_Double);
    rig.context.PopTempsTo(0);
    // A step list i++, j++: the right increment is generated too.
    AstNode* steps = Op(AST_OP_COMMA, {Op(AST_UOP_POSTINC, {new TestLocal(integer, 1)}), Op(AST_UOP_POSTINC, {new TestLocal(integer, 2)})});
    EXPECT_EQ(rig.Generate(steps, AST_EXPR), "lpush32 1\nliadd_iconst 2, 2, 1\npop 1\nlpush32 2\nliadd_iconst 3, 3, 1\n");
    rig.context.PopTempsTo(0);
}

TEST_F(OperatorNodesTest, MoveOutLeavesAFreshValue)
{
    OperatorRig rig;
    AstNode* move = Op(AST_OP_SWAP_NULL, {new TestLocal(rig.Type(Kind_Int), 0)});
    // The old value 77 is handed over on top of the stack and the local itself is left as zero.
    std::vector<uint64_t> after = RunWithFrame(rig, move, {77});
    EXPECT_EQ(after, (std::vector<uint64_t>{77, 0}));
    rig.context.PopTempsTo(0);
    TypeRef pointer(rig.kit.Pointer(Kind_StrongPointer, rig.program.BuiltinType(Kind_Int)), kTypeBorrowed);
    // pushz_raw makes one zeroed slot, and the first lpushadr addresses it as slot 0. With that
    // slot and its address above it, the local is now at slot 2. The swap of 8 bytes puts the old
    // pointer in the fresh slot and the zero in the local. A temporary left over from the int case
    // would shift these numbers.
    EXPECT_EQ(rig.Generate(Op(AST_OP_SWAP_NULL, {new TestLocal(pointer, 0)})), "pushz_raw 1\nlpushadr 0\nlpushadr 2\npswap 8\n");
    ASSERT_EQ(rig.context.TempCount(), 1);
    // The source type carries the borrowed flag, but the moved value must not inherit it.
    EXPECT_FALSE(rig.context.TopTemp().flags & kTypeBorrowed);
    rig.context.PopTempsTo(0);
}

TEST_F(OperatorNodesTest, ArrayReferencesAdvanceByOneElement)
{
    struct Case {
        int16_t op;
        int16_t parentKind;
        std::vector<uint64_t> after;
    };
    // The reference {pointer 0x1000, count 5} of ints sits in slots 0 and 1.
    for (const Case& c : {
             // An int takes 4 bytes, so one step moves the pointer from 0x1000 to 0x1004 and
             // lowers the count from 5 to 4. When the value is used, a two-word copy lies above
             // the local: the old pair for the postfix form, the new pair for the prefix form. The
             // address is a mere number here, because the step does arithmetic on it without
             // reading the element.
             Case{AST_UOP_POSTINC, AST_NONE, {0x1000, 5, 0x1004, 4}},
             {AST_UOP_POSTINC, AST_EXPR, {0x1004, 4}},
             {AST_UOP_PREINC, AST_NONE, {0x1004, 4, 0x1004, 4}},
             {AST_UOP_PREINC, AST_EXPR, {0x1004, 4}},
         }) {
        OperatorRig rig;
        TypeRef reference(rig.kit.Array(Kind_ArrayRef, rig.Type(Kind_Int)));
        std::vector<uint64_t> after = RunWithFrame(rig, Op(c.op, {new TestLocal(reference, 0)}), {0x1000, 5}, c.parentKind);
        EXPECT_EQ(after, c.after) << AstKindName(c.op) << " " << AstKindName(c.parentKind);
        // The pair of words counts as a single temporary, and when discarded none is left.
        EXPECT_EQ(rig.context.TempCount(), c.parentKind == AST_EXPR ? 0 : 1);
        if (rig.context.TempCount() == 1) {
            EXPECT_EQ(rig.context.TopTemp().Kind(), Kind_ArrayRef);
            // The result is an array reference held by value, not the address of the local it came
            // from.
            EXPECT_FALSE(rig.context.TopTemp().IsReference());
        }
    }
}
