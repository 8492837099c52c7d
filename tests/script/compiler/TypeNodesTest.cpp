/*
 * Parses type expressions, folds and checks them, and compares size, alignment, spelling and error
 * positions with tables of expected values. Generate() carries a type through these steps, and its
 * errors land in typeErrors through the reporter set in SetUp(). The typedef and auto tests build
 * their nodes by hand and link them directly, which lets them form cycles without going through
 * the parser. The program and the context last for one test, so types registered by one row are
 * still there for the next.
 */
#include "Core/Text/StringBuilder.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/CompileContext.h"
#include "tests/script/compiler/ParserFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Type nodes read by the type parser, then taken through the types phase
// with a context whose errors are collected with their positions.
class TypeNodesTest : public ParserTest {
protected:
    void SetUp() override
    {
        ParserTest::SetUp();
        // The reporter is a plain function without captures, so the fixture travels as the user
        // pointer. An error without a position is recorded as 0:0.
        context.SetReporters(
            [](void* user, const String& message, const SourcePosition* where, int32_t) {
                static_cast<TypeNodesTest*>(user)->typeErrors.push_back(
                    Diagnostic{message.CStr(), where ? where->line : 0, where ? where->column : 0});
            },
            nullptr, this);
    }

    // The parsed type after folding and the types phase; null when parsing failed.
    AstNode* Generate(const std::string& text, bool* ok)
    {
        *ok = false;
        // A null result means the text did not parse; a node with ok false means that Check()
        // refused the type. The caller owns the node in both outcomes of the check and deletes it.
        if (!Begin(text))
            return nullptr;
        AstNode* type = compiler.ParseType(0, 0, true);
        if (!type)
            return nullptr;
        // Folding repeats until nothing changes, so that a dimension such as -(-6) is the constant
        // 6 by the time Check() reads it.
        while (type->Fold(context)) {
        }
        *ok = type->Check(context);
        return type;
    }

    // The context is built from the program, so the program must be declared first: members are
    // constructed in this order and destroyed in reverse.
    ScriptProgram program{false};
    CompileContext context{program};
    std::vector<Diagnostic> typeErrors;
};

TEST_F(TypeNodesTest, LaysOutTypesAndNamesThem)
{
    struct Case { const char* source; int32_t size; int32_t alignment; const char* name; };
    for (const Case& c : {
             // A fixed array multiplies the element size and keeps the element's alignment:
             // short[5] is 5 * 2 = 10 bytes aligned to 2, and double[2][3] is 2 * 3 * 8 = 48. The
             // long array is the largest that fits: 268435455 * 8 = 2147483640, just under the
             // int32 limit of 2147483647. A null name skips the check of the name.
             Case{"bool", 1, 1, "bool"},
             {"byte", 1, 1, "byte"},
             {"sbyte", 1, 1, "sbyte"},
             {"short", 2, 2, "short"},
             {"ushort", 2, 2, "ushort"},
             {"char", 4, 4, "char"},
             {"int", 4, 4, "int"},
             {"uint", 4, 4, "uint"},
             {"long", 8, 8, "long"},
             {"ulong", 8, 8, "ulong"},
             {"float", 4, 4, "float"},
             {"double", 8, 8, "double"},
             {"name", 8, 8, "name"},
             {"string", 8, 8, "string"},
             {"int[4]", 16, 4, "[4](int)"},
             {"bool[3]", 3, 1, "[3](bool)"},
             {"short[5]", 10, 2, "[5](short)"},
             {"double[2][3]", 48, 8, "[2]([3](double))"},
             {"int[-(-6)]", 24, 4, "[6](int)"},
             {"long[268435455]", 2147483640, 8, "[268435455](long)"},
             {"array<int>", 16, 8, nullptr},
             {"int[]", 16, 8, nullptr},
             {"int function(float a, string b)", 8, 8, "int function(float, string)"},
             {"void delegate(int a)", 16, 8, "void delegate(int)"},
         }) {
        bool ok = false;
        AstNode* type = Generate(c.source, &ok);
        ASSERT_NE(type, nullptr) << c.source;
        EXPECT_TRUE(ok) << c.source;
        TypeRef ref;
        type->GetType(ref, context);
        ASSERT_NE(ref.type, nullptr) << c.source;
        EXPECT_EQ(ref.Size(), c.size) << c.source;
        EXPECT_EQ(ref.Align(), c.alignment) << c.source;
        if (c.name) {
            EXPECT_STREQ(ref.type->ToString().CStr(), c.name) << c.source;
        }
        delete type;
    }
    EXPECT_TRUE(typeErrors.empty());
}

TEST_F(TypeNodesTest, WritesSpellings)
{
    struct Case { const char* source; const char* text; };
    for (const Case& c : {
             Case{"int[]", "[](int)"},
             {"const float[]", "[](const float)"},
             {"array<array<string>>", "array<array<string>>"},
             {"int function(float a, string b, ...)", "int function(float,string,...)"},
             {"void delegate(int a, int b)", "void delegate(int,int)"},
             {"int[4]", "<none>"},
         }) {
        // The spelling is written from the parsed node alone, with no folding and no check before
        // it.
        ASSERT_TRUE(Begin(c.source));
        AstNode* type = compiler.ParseType(0, 0, true);
        ASSERT_NE(type, nullptr) << c.source;
        StringBuilder out;
        EXPECT_EQ(type->WriteTypeText(out) ? std::string(out.CStr()) : "<none>", c.text) << c.source;
        delete type;
    }
}

TEST_F(TypeNodesTest, ReportsArrayErrorsAtTheNode)
{
    using Case = MessageCase;
    for (const Case& c : {
             // A dimension that is no integer is reported at the dimension itself, column 5; the
             // other errors point at the start of the type. 268435456 * 8 is 2147483648, one past
             // the int32 limit, and 268435456 * 4 * 4 is 4294967296, which would wrap to 0 in 32
             // bits.
             Case{"int[0]", "invalid array dims (must be > 0)", 1, 1},
             {"int[-1]", "invalid array dims (must be > 0)", 1, 1},
             {"int[1.5]", "static array dims must be constant integer", 1, 5},
             {"int[268435456][4]", "invalid type size (overflow)", 1, 1},
             {"long[268435456]", "invalid type size (overflow)", 1, 1},
             {"array<int[4]>", "dynamic arrays of static arrays not allowed", 1, 1},
         }) {
        // Errors pile up in the fixture, so they are cleared for each row and the first entry
        // belongs to the current source.
        typeErrors.clear();
        bool ok = true;
        AstNode* type = Generate(c.source, &ok);
        ASSERT_NE(type, nullptr) << c.source;
        EXPECT_FALSE(ok) << c.source;
        ASSERT_FALSE(typeErrors.empty()) << c.source;
        EXPECT_EQ(typeErrors[0].message, c.message) << c.source;
        EXPECT_EQ(typeErrors[0].line, c.line) << c.source;
        EXPECT_EQ(typeErrors[0].column, c.column) << c.source;
        delete type;
    }
}

TEST_F(TypeNodesTest, SharesOneDescriptorPerArrayType)
{
    bool ok = false;
    AstNode* first = Generate("array<string>", &ok);
    ASSERT_TRUE(ok);
    AstNode* second = Generate("array<string>", &ok);
    ASSERT_TRUE(ok);
    // The two nodes were parsed separately, yet they must point to one descriptor, so array types
    // can be compared by address.
    EXPECT_EQ(static_cast<AstTypeDynamicArray*>(first)->registered,
              static_cast<AstTypeDynamicArray*>(second)->registered);
    EXPECT_TRUE(static_cast<AstTypeDynamicArray*>(first)->resultModifiers & kModDestructor);
    delete first;
    delete second;
}

// Two typedefs naming each other.
TEST_F(TypeNodesTest, TypedefCycleIsReportedAndNeverLoops)
{
    AstTypedef* a = new AstTypedef(SourcePosition{3, 2, String()});
    AstTypedef* b = new AstTypedef(SourcePosition{5, 4, String()});
    AstText* nameB = static_cast<AstText*>(a->AddChild(new AstText(AST_IDENT, String::StringFromCStr("B"))));
    AstText* nameA = static_cast<AstText*>(b->AddChild(new AstText(AST_IDENT, String::StringFromCStr("A"))));
    // The targets are set by hand and close the ring a, b, a.
    nameB->target = b;
    nameA->target = a;
    // Both lookups give up with null and report nothing; the single error counted below comes from
    // Declare().
    EXPECT_EQ(a->GetTarget(), nullptr);
    EXPECT_EQ(a->GetTypeNode(), nullptr);
    // The guard mark must be gone after the lookups, or it would stay behind on the node.
    EXPECT_FALSE(a->modifiers & kModTypedefGuard);
    EXPECT_FALSE(a->Declare(context));
    ASSERT_EQ(typeErrors.size(), 1u);
    EXPECT_EQ(typeErrors[0].message, "typedef recursion");
    EXPECT_EQ(typeErrors[0].line, 2);
    EXPECT_EQ(typeErrors[0].column, 3);
    delete a;
    delete b;
}

// auto x = x; : the declaration list holds the type, then the variable with
// its name and initializer, which names the list's own auto.
TEST_F(TypeNodesTest, RecursiveAutoIsReportedOnceAndReadsVoid)
{
    AstVarDeclList list;
    AstTypeAuto* type = static_cast<AstTypeAuto*>(list.AddChild(new AstTypeAuto(SourcePosition{1, 1, String()})));
    AstNode* variable = list.AddChild(new AstVarDecl());
    variable->AddChild(new AstText(AST_IDENT, String::StringFromCStr("x")));
    variable->AddChild(type->Clone());
    // Child 0 is the name, so the cloned auto in the place of the initializer is child 1.
    AstTypeAuto* inner = static_cast<AstTypeAuto*>(variable->Child(1));
    inner->source = type; // the initializer reads the outer auto's type
    // With this second link each auto takes its type from the other, which is the cycle under
    // test.
    type->source = inner;
    // The second read must give void again without adding a second error.
    for (int32_t i = 0; i < 2; i++) {
        TypeRef ref;
        type->GetType(ref, context);
        EXPECT_EQ(ref.Kind(), Kind_Void);
    }
    ASSERT_EQ(typeErrors.size(), 1u);
    EXPECT_EQ(typeErrors[0].message, "recursive auto declaration");
    // Two autos that take their type nodes from each other stop after a
    // bounded number of lookups.
    EXPECT_NE(type->GetTypeNode(), nullptr);
    // The depth counter has to return to zero, so that later lookups start afresh.
    EXPECT_EQ(type->lookupDepth, 0);
}

TEST_F(TypeNodesTest, AutoTakesTheInitializerType)
{
    DataType* someClass = DataType::New();
    someClass->kind = Kind_Class;
    someClass->name = String::StringFromCStr("Thing");
    someClass->size = 8;
    program.AddType(someClass);
    // Stands in for an initializer: it answers with the const class type, so no real expression
    // has to be parsed.
    struct ClassValue : AstNode {
        DataType* type;
        explicit ClassValue(DataType* t) : AstNode(AST_IDENT), type(t) {}
        TypeRef* GetType(TypeRef& out, CompileContext&) override { out = TypeRef(type, kTypeConst); return &out; }
    };
    struct Case { uint64_t modifiers; int32_t kind; };
    // An auto without modifiers turns a class value into a strong pointer; weak and raw choose the
    // other two kinds.
    for (const Case& c : {Case{0, Kind_StrongPointer}, {kModWeak, Kind_WeakPointer}, {kModRaw, Kind_RawPointer}}) {
        AstVarDeclList list;
        AstTypeAuto* type = static_cast<AstTypeAuto*>(list.AddChild(new AstTypeAuto()));
        type->modifiers = c.modifiers;
        AstNode* variable = list.AddChild(new AstVarDecl());
        variable->AddChild(new AstText(AST_IDENT, String::StringFromCStr("x")));
        ClassValue value(someClass);
        // The value lives on the stack and is linked through source alone. It is not added as a
        // child, so it does not belong to the tree.
        type->source = &value;
        TypeRef ref;
        type->GetType(ref, context);
        EXPECT_EQ(ref.Kind(), c.kind);
        ASSERT_NE(ref.type, nullptr);
        // The class becomes the element of the pointer type; the auto does not take the class
        // itself as its type.
        EXPECT_EQ(ref.type->element.type, someClass);
        EXPECT_TRUE(ref.flags & kTypeBorrowed);
    }
    AstVarDeclList list;
    // Here source stays unset, so the type has to come from the variable's second child, the const
    // double node.
    AstTypeAuto* type = static_cast<AstTypeAuto*>(list.AddChild(new AstTypeAuto()));
    AstNode* variable = list.AddChild(new AstVarDecl());
    variable->AddChild(new AstText(AST_IDENT, String::StringFromCStr("x")));
    variable->AddChild(new AstNode(AST_TYPE_DOUBLE));
    variable->Child(1)->modifiers = kModConst;
    TypeRef ref;
    type->GetType(ref, context);
    EXPECT_EQ(ref.Kind(), Kind_Double);
    // The variable gets the initializer's type without its const.
    EXPECT_FALSE(ref.IsConst());
    EXPECT_TRUE(typeErrors.empty());
}
