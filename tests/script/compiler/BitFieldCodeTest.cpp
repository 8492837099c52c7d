// Code of bitfield reads and writes: golden listings of the extraction and
// of the store with and without a folded constant, the values a run gives
// for signed and unsigned fields, and the address refusal.
#include "script/compiler/BitFields.h"

#include "tests/script/compiler/ExpressionFixture.h"

#include <gtest/gtest.h>

#include <string>

// Compiles small structs far enough to have a layout, then calls the bitfield generators directly
// and compares the emitted words as text. Struct must run first, because Member takes its
// declaration from the struct's scope, and Store and Extract work on the identifier Member
// returns. All of them emit into one program, so each listing begins at the code length noted
// before the call. One test also executes the extraction, which ties the shifts to real values.
class BitFieldCodeTest : public ExpressionTest {
protected:
    // Parses, binds and lays out the source with the fixture's context.
    AstTypeStruct* Struct(const std::string& source, const char* name)
    {
        RefPtr<MemoryStream> stream(new MemoryStream(source.data(), int32_t(source.size())));
        AstNode* file = compiler.AddSource(*stream, String::StringFromCStr("bits.orl"), nullptr);
        if (!file || !compiler.AppendToRoot(file) || !compiler.Resolve(false) || !compiler.root->Declare(context))
            return nullptr;
        // A folding round can make further nodes constant, so rounds repeat until one reports no
        // change.
        while (compiler.root->Fold(context)) {
        }
        if (!compiler.root->Check(context))
            return nullptr;
        const RefPtr<NamedScope>* scope = compiler.globalScope->subScopes.FindValue(compiler.Intern(String::StringFromCStr(name)));
        return scope ? static_cast<AstTypeStruct*>((*scope)->owner) : nullptr;
    }

    // An identifier naming the member from inside the struct.
    AstNode* Member(AstTypeStruct* type, const char* name)
    {
        String text = compiler.Intern(String::StringFromCStr(name));
        AstNode* const* declaration = type->ownScope->symbols.FindValue(text);
        if (!declaration)
            return nullptr;
        // The identifier is filled in by hand with what name resolution would have found. The
        // bitfield mark comes from the declaration, so the node looks like a resolved use of the
        // member.
        AstNode* identifier = holder.AddChild(new AstIdentifier(text));
        identifier->target = *declaration;
        identifier->foundScope = type->ownScope;
        identifier->scope = type->ownScope;
        identifier->modifiers |= (*declaration)->modifiers & kModBitfield;
        return identifier;
    }

    static bool GenerateValue(AstNode* node, CompileContext& context) { return node->GenerateCode(context.program); }

    std::string Store(AstNode* member, const std::string& value)
    {
        AstNode* expression = ParseExpr(value);
        if (!expression || !Prepare(holder.AddChild(expression)))
            return "failed";
        CodeGenBinding binding(context);
        int32_t start = rig.program.CodeLength();
        rig.program.MarkLabel(false);
        bool done = StoreBitField(context, member, expression, &GenerateValue);
        return done ? ListCode(rig.program, start) : "failed: " + (messages.empty() ? "" : messages[0].text);
    }

    std::string Extract(AstNode* member)
    {
        CodeGenBinding binding(context);
        int32_t start = rig.program.CodeLength();
        rig.program.MarkLabel(false);
        return ExtractBitField(context, member) ? ListCode(rig.program, start) : "failed";
    }
};

static const char* const kBits = "struct Bits { uint low : 4; uint f : 3; int s : 3; int t : 5; byte b : 2; }";

TEST_F(BitFieldCodeTest, StoreFoldsAConstantIntoTheUnit)
{
    AstTypeStruct* type = Struct(kBits, "Bits");
    ASSERT_NE(type, nullptr) << (messages.empty() ? "" : messages[0].text);
    // f lies above the four bits of low, so the clearing mask is ~(7 << 4) = -113. The address
    // stays on the stack under the merged unit: lpushptr 1 reaches it for the store and the last
    // pop drops it.
    AstNode* f = Member(type, "f");
    // 9 & 7 = 1, shifted to bit 4.
    // The emitter's combiner fuses "push_iconst k" with the operation after it.
    EXPECT_EQ(Store(f, "9"), "pushthis_adr\nlpushptr 0\npload32_imm 0\niand_iconst -113\nior_iconst 16\n"
                             "lpushptr 1\npstore32_imm 0\npop 1\n");
    // 8 & 7 = 0: nothing is merged between the clearing and the store.
    EXPECT_EQ(Store(f, "8"), "pushthis_adr\nlpushptr 0\npload32_imm 0\niand_iconst -113\nlpushptr 1\npstore32_imm 0\npop 1\n");
    // b is of another kind than the fields before it and gets a byte unit of its own at offset 8;
    // load and store are 8 bits wide and the clearing mask is ~3 = -4.
    AstNode* b = Member(type, "b");
    EXPECT_EQ(Store(b, "3"), "pushthis_adr\naadd_iconst 8\nlpushptr 0\npload8u_imm 0\niand_iconst -4\nior_iconst 3\n"
                             "lpushptr 1\npstore8_imm 0\npop 1\n");
}

TEST_F(BitFieldCodeTest, StoreOfAValueMasksAndShifts)
{
    AstTypeStruct* type = Struct(std::string(kBits), "Bits");
    ASSERT_NE(type, nullptr);
    // The value of a global isn't known at compile time, so the masking and shifting must appear
    // in the code. t sits at bits 3 to 7 of the int unit at offset 4, which gives the clearing
    // mask ~(31 << 3) = -249.
    Global("g", AST_TYPE_INT);
    EXPECT_EQ(Store(Member(type, "t"), "g"), "pushthis_adr\naadd_iconst 4\nlpushptr 0\npload32_imm 0\niand_iconst -249\n"
                                              "gload32 64\niand_iconst 31\nishl_iconst 3\nior\nlpushptr 1\n"
                                              "pstore32_imm 0\npop 1\n");
}

TEST_F(BitFieldCodeTest, ExtractionBySignedness)
{
    AstTypeStruct* type = Struct(kBits, "Bits");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(Extract(Member(type, "low")), "iand_iconst 15\n");
    EXPECT_EQ(Extract(Member(type, "f")), "ishr_iconst 4\niand_iconst 7\n");
    // Signed fields are shifted up to the sign bit and come back arithmetically: s moves by 32 - 0
    // - 3 = 29 both ways, t goes up by 32 - 3 - 5 = 24 and down by 32 - 5 = 27.
    EXPECT_EQ(Extract(Member(type, "s")), "ishl_iconst 29\nisar_iconst 29\n");
    EXPECT_EQ(Extract(Member(type, "t")), "ishl_iconst 24\nisar_iconst 27\n");
}

TEST_F(BitFieldCodeTest, SignedFieldsReadNegative)
{
    AstTypeStruct* type = Struct("struct P { int s : 3; uint a : 3; uint u : 3; int w : 32; }", "P");
    ASSERT_NE(type, nullptr);
    struct Case {
        const char* member;
        int32_t unit;
        int32_t value;
    };
    // Three set bits read -1 in s but 7 in u. In 0x1F the lower three bits belong to a and the
    // rest to u, giving 31 >> 3 = 3. w fills its unit, so -5 comes back unchanged.
    for (const Case& c : {Case{"s", 7, -1}, Case{"u", 7 << 3, 7}, Case{"s", 3, 3}, Case{"u", 0x1F, 3},
                          Case{"w", -5, -5}}) {
        AstNode* global = Global("r", AST_TYPE_INT);
        CodeGenBinding binding(context);
        rig.program.MarkLabel(false);
        rig.program.DefineFunction(String::StringFromCStr("f"), nullptr, String());
        rig.program.EmitPushInt(c.unit);
        ASSERT_TRUE(ExtractBitField(context, Member(type, c.member)));
        rig.program.EmitOp(Op_gstore32, global->slot);
        rig.program.Emit(MakeWord(Op_halt, 0));
        ASSERT_TRUE(Run()) << c.member;
        EXPECT_EQ(int32_t(ReadGlobal(global)), c.value) << c.member << " " << c.unit;
    }
}

TEST_F(BitFieldCodeTest, AddressOfABitfieldIsRefused)
{
    AstTypeStruct* type = Struct(kBits, "Bits");
    ASSERT_NE(type, nullptr);
    AstNode* f = Member(type, "f");
    // A field may start in the middle of a byte, which no address can express.
    EXPECT_FALSE(f->GenerateAddress(context, false, false));
    EXPECT_TRUE(HasMessage("can't generate reference to a bitfield"));
}
