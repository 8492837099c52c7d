/*
 * Checks the helpers of AstNode on small trees whose positions, targets, scopes and flags are set
 * by hand, so that each result follows from a few known fields. Results that are nodes or scopes
 * are compared by address. Tests that store constants, make types or emit code first create a
 * ScriptProgram and then a CompileContext over it, and read the outcome back from the program's
 * globals, its code or the context's temporaries. The label and resolve tests go through the
 * parser fixture's compiler instead and read its messages from `collected`.
 */
#include "script/compiler/AstNode.h"

#include "script/compiler/AstNodes.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/NamedScope.h"
#include "tests/script/compiler/ParserFixture.h"
#include "tests/script/vm/ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

class AstNodeServicesTest : public ScriptVmTest {};

// Makes an identifier with its position filled in; `column` is that of the first letter.
static AstText* Ident(const char* name, int32_t column, int32_t line, const char* file)
{
    AstText* node = new AstText(AST_IDENT, String::StringFromCStr(name));
    node->position.column = column;
    node->position.line = line;
    node->position.file = String::StringFromCStr(file);
    return node;
}

// An identifier covers its first column up to column plus length, end excluded: "speed" at 5
// answers for 5 to 9 and not for 10. A bound name answers with its target, an unbound one with
// itself.
TEST_F(AstNodeServicesTest, FindNodeAtNamesWhatIsUnderTheColumn)
{
    AstNode root(AST_PROGRAM);
    AstNode declaration(AST_VAR_DECL);
    AstNode* bound = root.AddChild(Ident("speed", 5, 3, "a.orl"));
    bound->target = &declaration;
    AstNode* unbound = root.AddChild(Ident("other", 12, 3, "a.orl"));
    // Same column and line as the bound name but in another file and without a target, so matching
    // it by mistake would give a different node from `declaration`.
    root.AddChild(Ident("speed", 5, 3, "b.orl"));
    AstTypeAuto* automatic = new AstTypeAuto();
    automatic->position = bound->position;
    automatic->position.line = 4;
    root.AddChild(automatic);
    AstNode* import = root.AddChild(new AstText(AST_IMPORT, String::StringFromCStr("lib.orl")));
    import->position = automatic->position;
    import->position.line = 6;
    // The import answers with this child, and for its whole line: column 1 finds it although the
    // import itself starts at column 5.
    AstNode* marker = import->AddChild(new AstNode(AST_NONE));

    String a = String::StringFromCStr("a.orl");
    struct Case { int32_t column, line; AstNode* found; };
    for (const Case& c : {
             Case{5, 3, &declaration}, {9, 3, &declaration}, {10, 3, nullptr}, {12, 3, unbound},
             {4, 4, nullptr}, {8, 4, nullptr}, {1, 6, marker}, {5, 7, nullptr},
         })
        EXPECT_EQ(root.FindNodeAt(c.column, c.line, a), c.found) << c.line << ":" << c.column;
    // "auto" answers with its type node, which it does not have yet.
    EXPECT_EQ(root.FindNodeAt(7, 4, a), nullptr);
}

// The third argument is the byte offset into the globals, which must already be large enough, as
// the last case shows.
TEST_F(AstNodeServicesTest, StoreConstantDirectWritesEachKindsWidth)
{
    ScriptProgram program(false);
    CompileContext context(program);
    program.data.globals.Resize(64);
    struct Case { int32_t kind; uint64_t value; int32_t bytes; uint64_t stored; };
    for (const Case& c : {
             // Bool becomes 0 or 1, so 7 is stored as 1, while the integer kinds keep their low
             // bytes: 0x1FF as a byte is 0xFF. A float is passed as its bit pattern, here 1.5, and
             // is stored unconverted.
             Case{Kind_Bool, 7, 1, 1}, {Kind_Byte, 0x1FF, 1, 0xFF}, {Kind_Short, 0x12345, 2, 0x2345},
             {Kind_Int, 0x1122334455ull, 4, 0x22334455}, {Kind_Float, 0x3FC00000, 4, 0x3FC00000},
             {Kind_Long, 0x8000000000000001ull, 8, 0x8000000000000001ull}, {Kind_Name, 42, 8, 42},
         }) {
        // The filler shows a write that is too wide: bytes 7 and 8 + bytes, on either side of the
        // value, must still be 0xAA afterwards.
        memset(program.data.globals.Data(), 0xAA, 64);
        AstNode constant(AST_CONST_INT);
        constant.value = c.value;
        ASSERT_TRUE(AstNode::StoreConstantDirect(&constant, c.kind, 8, context)) << c.kind;
        uint64_t stored = 0;
        // Copies just the kind's width into a zeroed 64-bit value, which compares correctly on a
        // little-endian machine.
        memcpy(&stored, &program.data.globals[8], size_t(c.bytes));
        EXPECT_EQ(stored, c.stored) << c.kind;
        EXPECT_EQ(program.data.globals[8 + c.bytes], 0xAA) << c.kind;
        EXPECT_EQ(program.data.globals[7], 0xAA) << c.kind;
    }
    memset(program.data.globals.Data(), 0, 64);
    // No constant at all and a null constant both count as success, and the first byte at the
    // offset stays zero.
    EXPECT_TRUE(AstNode::StoreConstantDirect(nullptr, Kind_Int, 8, context));
    AstConstNull null;
    EXPECT_TRUE(AstNode::StoreConstantDirect(&null, Kind_Null, 8, context));
    EXPECT_EQ(program.data.globals[8], 0);

    // A string global is a String object living in the globals buffer, and its offset is recorded
    // in stringGlobals. The count of 1 also shows that the number kinds above recorded nothing.
    AstText text(AST_STRING_LIT, String::StringFromCStr("hello"));
    ASSERT_TRUE(AstNode::StoreConstantDirect(&text, Kind_String, 16, context));
    EXPECT_STREQ(reinterpret_cast<String*>(&program.data.globals[16])->CStr(), "hello");
    ASSERT_EQ(program.data.stringGlobals.count, 1);
    EXPECT_EQ(program.data.stringGlobals[0], 16);

    std::string reported;
    context.SetReporters(
        [](void* user, const String& message, const SourcePosition*, int32_t) {
            *static_cast<std::string*>(user) = message.CStr();
        },
        nullptr, &reported);
    AstNode constant(AST_CONST_INT);
    EXPECT_FALSE(AstNode::StoreConstantDirect(&constant, Kind_Struct, 8, context));
    EXPECT_EQ(reported, "invalid type for direct global init");
    reported.clear();
    // A long at 60 would end at 68, past the 64 bytes of globals, so it is refused with a message.
    EXPECT_FALSE(AstNode::StoreConstantDirect(&constant, Kind_Long, 60, context));
    EXPECT_FALSE(reported.empty());
}

// The name is built from the return type and the parameter types. The first argument adds the word
// "function", the last flag makes a delegate, and a null parameter list reads as "()".
TEST_F(AstNodeServicesTest, MakeFunctionTypeNamesItsSignature)
{
    ScriptProgram program(false);
    CompileContext context(program);
    AstNode returned(AST_TYPE_INT);
    AstNode parameters(AST_ARG_LIST);
    AstNode* first = parameters.AddChild(new AstNode(AST_ARG));
    first->AddChild(new AstNode(AST_TYPE_FLOAT));
    AstNode* second = parameters.AddChild(new AstNode(AST_ARG));
    second->AddChild(new AstNode(AST_TYPE_STRING));
    parameters.AddChild(new AstNode(AST_ARG_ELLIPSIS));
    AstNode functionNode(AST_TYPE_FUNC_PTR);

    DataType* signature = AstNode::MakeFunctionType(nullptr, context, &returned, &parameters, false);
    EXPECT_STREQ(signature->name.CStr(), "int(float, string, ...)");
    EXPECT_EQ(signature->kind, Kind_FunctionPointer);
    EXPECT_EQ(signature->size, 8);
    EXPECT_EQ(signature->alignment, 8);
    EXPECT_EQ(signature->element.Kind(), Kind_Int);
    // The ellipsis shows in the name but is not counted as an argument.
    EXPECT_EQ(signature->arguments.count, 2);
    DataType* pointer = AstNode::MakeFunctionType(&functionNode, context, &returned, &parameters, false);
    EXPECT_STREQ(pointer->name.CStr(), "int function(float, string, ...)");
    DataType* callback = AstNode::MakeFunctionType(nullptr, context, &returned, nullptr, true);
    EXPECT_STREQ(callback->name.CStr(), "int delegate()");
    EXPECT_EQ(callback->kind, Kind_Delegate);
    // Twice the 8 bytes of a function pointer.
    EXPECT_EQ(callback->size, 16);
}

TEST_F(AstNodeServicesTest, LoadValueEmitsTheKindsLoad)
{
    struct Case { int32_t kind; const char* code; };
    for (const Case& c : {
             // The combiner folds the zero index into the load.
             Case{Kind_Int, "pload32_imm 0"}, {Kind_UShort, "pload16u_imm 0"}, {Kind_Double, "pload64d_imm 0"},
             {Kind_Long, "*PLOAD64"}, {Kind_String, "*PLOADSTR"},
         }) {
        // A fresh program and context for each kind, so that neither the listing nor the count of
        // temporaries holds anything from the previous load.
        ScriptProgram program(false);
        CompileContext context(program);
        int32_t start = program.CodeLength();
        ASSERT_TRUE(AstNode::LoadValue(nullptr, TypeRef(program.BuiltinType(c.kind)), context)) << c.kind;
        std::string code = ListCode(program, start);
        EXPECT_NE(code.find(c.code), std::string::npos) << c.kind << ":\n" << code;
        // The load leaves exactly one temporary, typed with the loaded kind.
        ASSERT_EQ(context.TempCount(), 1);
        EXPECT_EQ(context.TopTemp().Kind(), c.kind);
    }
}

// Where one operand's type can hold the result, that very node is returned: float over int, int
// over byte, string over int. An operand that is no type keyword gives null.
TEST_F(AstNodeServicesTest, CommonArithmeticTypePicksANode)
{
    AstNode small(AST_TYPE_BYTE), other(AST_TYPE_SHORT), real(AST_TYPE_FLOAT), whole(AST_TYPE_INT);
    AstNode text(AST_TYPE_STRING), name(AST_IDENT);
    EXPECT_EQ(AstNode::CommonArithmeticType(&whole, &real), &real);
    EXPECT_EQ(AstNode::CommonArithmeticType(&whole, &small), &whole);
    // Byte and short widen to int, which neither operand is, so the result is a separate node. The
    // swapped call returns the same one, so callers share it.
    AstNode* shared = AstNode::CommonArithmeticType(&small, &other);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->kind, AST_TYPE_INT);
    EXPECT_EQ(AstNode::CommonArithmeticType(&other, &small), shared);
    EXPECT_EQ(AstNode::CommonArithmeticType(&text, &whole), &text);
    EXPECT_EQ(AstNode::CommonArithmeticType(&name, &whole), nullptr);
}

// The answer for a name depends on its target: none while unbound means a temporary, a parameter
// or plain variable means none is needed. A virtual property is also an AST_VAR_DECL, and its
// modifier alone turns the answer back to true.
TEST_F(AstNodeServicesTest, NeedsTemporaryOnlyForComputedValues)
{
    AstNode parameter(AST_ARG), variable(AST_VAR_DECL), property(AST_VAR_DECL);
    property.modifiers = kModVirtualProperty;
    AstNode literal(AST_CONST_INT);
    AstText name(AST_IDENT, String::StringFromCStr("x"));
    EXPECT_FALSE(literal.NeedsTemporary());
    EXPECT_TRUE(name.NeedsTemporary());
    name.target = &parameter;
    EXPECT_FALSE(name.NeedsTemporary());
    name.target = &variable;
    EXPECT_FALSE(name.NeedsTemporary());
    name.target = &property;
    EXPECT_TRUE(name.NeedsTemporary());
    AstNode sum(AST_OP_ADD);
    EXPECT_TRUE(sum.NeedsTemporary());
}

// A node flagged resolved is still listed when something below it is not: `call` appears because
// of `leaf`, whereas `done` has no open child and is left out. The template and its identifier are
// skipped although neither is flagged.
TEST_F(AstNodeServicesTest, CollectUnresolvedShallowestFirstSkippingTemplates)
{
    AstNode root(AST_PROGRAM);
    AstNode* call = root.AddChild(new AstNode(AST_CALL));
    call->nodeFlags |= kNodeResolved;
    AstNode* leaf = call->AddChild(new AstNode(AST_IDENT));
    AstNode* done = root.AddChild(new AstNode(AST_VAR_DECL));
    done->nodeFlags |= kNodeResolved;
    AstNode* templ = root.AddChild(new AstNode(AST_STRUCT));
    templ->modifiers = kModTemplate;
    templ->AddChild(new AstNode(AST_IDENT));
    Array<AstNode::Unresolved> found;
    AstNode::CollectUnresolved(&root, found);
    ASSERT_EQ(found.count, 3);
    EXPECT_EQ(found[0].node, &root);
    EXPECT_EQ(found[1].node, call);
    EXPECT_EQ(found[2].node, leaf);
    // Depth counts from the root at 0, through `call` at 1.
    EXPECT_EQ(found[2].depth, 2);

    // A template declaration counts as resolved with its whole subtree.
    templ->nodeFlags |= kNodeResolved;
    EXPECT_TRUE(templ->IsSubtreeResolved());
    // Without the template modifier the unflagged identifier below counts again, although the
    // struct's own flag is still set.
    templ->modifiers = 0;
    EXPECT_FALSE(templ->IsSubtreeResolved());
}

TEST_F(AstNodeServicesTest, EnumContextScopeFollowsTheExpectedEnum)
{
    // Stands in for a parent that knows which type it expects; the test changes `expected` between
    // calls.
    struct Expecting : AstNode {
        AstNode* expected = nullptr;
        Expecting() : AstNode(AST_OP_EQ) {}
        AstNode* GetContextType(AstNode*) override { return expected; }
    };
    RefPtr<NamedScope> items(new NamedScope(nullptr, Scope_Struct));
    RefPtr<NamedScope> found(new NamedScope(nullptr, Scope_Block));
    AstNode enumeration(AST_ENUM);
    enumeration.AddChild(new AstNode(AST_IDENT));
    // The enum's item scope hangs on its type child, the second one, not on the enum node.
    enumeration.AddChild(new AstNode(AST_TYPE_INT))->scope = items.Get();
    AstNode* item = enumeration.AddChild(new AstNode(AST_ENUM_ITEM));
    EXPECT_EQ(item->ValueKindOfTypeKeyword(), Kind_Int);

    Expecting comparison;
    comparison.foundScope = found.Get();
    AstNode* name = comparison.AddChild(new AstNode(AST_IDENT));
    // Without the enum modifier the parent's foundScope is the answer, whichever way the flag is
    // passed.
    EXPECT_EQ(name->EnumContextScope(true), found.Get());
    EXPECT_EQ(name->EnumContextScope(false), found.Get());
    // Now the scope comes from the expected type, so with none set the result is null rather than
    // foundScope.
    name->modifiers = kModEnumContext;
    EXPECT_EQ(name->EnumContextScope(false), nullptr);
    // An item and its enum lead to the same item scope.
    comparison.expected = item;
    EXPECT_EQ(name->EnumContextScope(false), items.Get());
    comparison.expected = &enumeration;
    EXPECT_EQ(name->EnumContextScope(false), items.Get());
}

TEST_F(ParserTest, DeclareLabelRefusesASecondLabelOfTheName)
{
    AstNode first(AST_LABEL), second(AST_LABEL);
    // The message must carry the line of the refused label, not of the one already declared.
    second.position.line = 7;
    String name = compiler.Intern(String::StringFromCStr("retry"));
    EXPECT_TRUE(compiler.DeclareLabel(name, &first));
    EXPECT_FALSE(compiler.DeclareLabel(name, &second));
    ASSERT_EQ(collected.size(), 1u);
    EXPECT_EQ(collected[0].message, "illegal redefinition of `retry'");
    EXPECT_EQ(collected[0].line, 7);
    EXPECT_EQ(*compiler.globalScope->labels.FindValue(name), &first);
}

// Resolve fails while no source has been added, and can be called again after each added source.
TEST_F(ParserTest, ResolveBindsTheTreeOrReportsWhatIsLeft)
{
    EXPECT_FALSE(compiler.Resolve(false));
    int32_t passes = -1;
    // Starts at -1 so that a delegate that never ran fails the check for at least one pass.
    compiler.resolvedDelegate = Delegate<void(int32_t)>::FromLambda([&](int32_t count) { passes = count; });
    auto add = [&](const char* text, const char* name) {
        RefPtr<MemoryStream> stream(new MemoryStream(text, int32_t(strlen(text))));
        return compiler.AppendToRoot(compiler.AddSource(*stream, String::StringFromCStr(name), nullptr));
    };
    ASSERT_TRUE(add("", "empty.orl"));
    ASSERT_TRUE(add("namespace a { } static_assert(1, \"one\");", "one.orl"));
    EXPECT_TRUE(compiler.Resolve(false));
    EXPECT_GE(passes, 1);
    EXPECT_TRUE(collected.empty());

    ASSERT_TRUE(add("\n  static_assert(missing);", "two.orl"));
    // With true the failure is silent; the same tree resolved with false then reports it.
    EXPECT_FALSE(compiler.Resolve(true));
    EXPECT_TRUE(collected.empty());
    EXPECT_FALSE(compiler.Resolve(false));
    ASSERT_EQ(collected.size(), 1u);
    EXPECT_EQ(collected[0].message, "unresolved symbol [missing]");
    EXPECT_EQ(collected[0].line, 2);
    EXPECT_EQ(collected[0].column, 17);
}

// A pointer loses its borrowed flag when it comes from `new` or from a call whose function does
// not return by reference. A plain name keeps the flag, and so does a type that is not a pointer,
// even from `new`.
TEST_F(AstNodeServicesTest, OwnedPointersAndForeignMethods)
{
    ScriptProgram program(false);
    CompileContext context(program);
    AstNode created(AST_NEW), call(AST_CALL), function(AST_FUNC), name(AST_IDENT);
    AstNode* returned = function.AddChild(new AstNode(AST_TYPE_INT));
    call.target = &function;
    struct Case { AstNode* node; uint64_t returnModifiers; int32_t kind; bool owned; };
    for (const Case& c : {
             Case{&created, 0, Kind_StrongPointer, true}, {&call, 0, Kind_RawPointer, true},
             {&call, kModReference, Kind_WeakPointer, false}, {&name, 0, Kind_StrongPointer, false},
             {&created, 0, Kind_Int, false},
         }) {
        // All cases share this return type node, so the modifiers are written anew each time,
        // including back to 0.
        returned->modifiers = c.returnModifiers;
        TypeRef type(program.BuiltinType(c.kind), kTypeBorrowed);
        AstNode::MarkOwnedPointer(context, type, c.node);
        EXPECT_EQ((type.flags & kTypeBorrowed) == 0, c.owned) << c.kind;
    }

    int32_t errors = 0;
    context.SetReporters([](void* user, const String&, const SourcePosition*, int32_t) { ++*static_cast<int32_t*>(user); },
                         nullptr, &errors);
    RefPtr<NamedScope> base(new NamedScope(nullptr, Scope_Class));
    RefPtr<NamedScope> derived(new NamedScope(nullptr, Scope_Class));
    RefPtr<NamedScope> unrelated(new NamedScope(nullptr, Scope_Class));
    // The call sits in a block inside the derived class, so access has to be found by walking out
    // to that class and on to its base.
    RefPtr<NamedScope> body(new NamedScope(derived.Get(), Scope_Block));
    derived->base = base.Get();
    AstNode use(AST_CALL);
    use.scope = body.Get();
    EXPECT_TRUE(AstNode::CheckForeignMethodAccess(base.Get(), context, &use));
    EXPECT_TRUE(AstNode::CheckForeignMethodAccess(derived.Get(), context, &use));
    EXPECT_EQ(errors, 0);
    // The refusal itself reports the error, exactly once; the two allowed calls reported none.
    EXPECT_FALSE(AstNode::CheckForeignMethodAccess(unrelated.Get(), context, &use));
    EXPECT_EQ(errors, 1);
}
