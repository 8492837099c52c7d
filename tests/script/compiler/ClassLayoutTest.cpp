// Layout of structs and classes parsed from source: sizes, alignments,
// member offsets, the has-padding mark, bitfield packing, pointer types,
// virtual-table slots with their override rules, and the messages.
#include "script/compiler/ScriptCompiler.h"

#include "Core/Containers/HashKey.h"
#include "Core/Text/StringBuilder.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/BitFields.h"
#include "script/compiler/ClassLayout.h"
#include "script/compiler/CompileContext.h"
#include "tests/Support/OracleProcess.h"
#include "tests/script/compiler/ParserFixture.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include <string>
#include <vector>

// Feeds script sources through a fresh compiler up to the check stage and compares what each
// struct or class was given: its layout as a compact text, pointer types, virtual slots, template
// instances or the first error. Lay or LayAll must come before Find and Layout, which search the
// resulting tree. Messages reach the fixture by two routes but end in one list, which FirstError
// and the count of warnings read. A random test holds plain structs against Python's ctypes.
class ClassLayoutTest : public ParserTest {
protected:
    struct Reported {
        std::string text;
        // Negative for errors, otherwise the level of a warning; FirstError relies on this.
        int32_t number;
        int32_t line;
    };

    static void Collect(void* user, const String& message, const SourcePosition* position, int32_t number)
    {
        static_cast<ClassLayoutTest*>(user)->reported.push_back(
            Reported{message.CStr(), number, position ? position->line : 0});
    }

    // Parses, resolves, declares and lays out the source; false after an error.
    bool Lay(const std::string& source) { return LayAll({source}); }

    // Each source is a file of its own.
    bool LayAll(const std::vector<std::string>& sources)
    {
        // Each call replaces the compiler, the program and the context, so tests can reuse the
        // name S in a loop; nodes found after an earlier call must not be used any more.
        fresh.reset(new ScriptCompiler());
        program.reset(new ScriptProgram(false));
        context.reset(new CompileContext(*program));
        context->SetReporters(&Collect, &Collect, this);
        reported.clear();
        // Errors that arrive through this delegate carry no number; -1 puts them among the errors
        // for FirstError.
        fresh->errorDelegate = Delegate<void(const String&, const SourcePosition&)>::FromLambda(
            [this](const String& message, const SourcePosition& position) {
                reported.push_back(Reported{message.CStr(), -1, position.line});
            });
        for (size_t i = 0; i < sources.size(); i++) {
            RefPtr<MemoryStream> stream(new MemoryStream(sources[i].data(), int32_t(sources[i].size())));
            std::string name = "layout" + std::to_string(i) + ".orl";
            AstNode* file = fresh->AddSource(*stream, String::StringFromCStr(name.c_str()), nullptr);
            if (!file || !fresh->AppendToRoot(file))
                return false;
        }
        // Each stage works on the result of the one before, over all files together. A stage that
        // fails ends the run, so later stages add no messages of their own.
        if (!fresh->Resolve(false))
            return false;
        AstNode* root = fresh->root;
        if (!root->Declare(*context))
            return false;
        while (root->Fold(*context)) {
        }
        return root->Check(*context);
    }

    AstTypeStruct* Find(const char* name)
    {
        AstIterator walk(fresh->root);
        while (AstNode* node = walk.Next())
            if ((node->kind == AST_STRUCT || node->kind == AST_CLASS) &&
                static_cast<AstTypeStruct*>(node)->DeclaredName() == name)
                return static_cast<AstTypeStruct*>(node);
        return nullptr;
    }

    // "size/alignment[ pad] member@offset[:bit+width] ..."
    std::string Layout(const char* name)
    {
        AstTypeStruct* node = Find(name);
        // A node without a declared type, such as a template itself, has no layout to print.
        if (!node || !node->declared)
            return "<none>";
        const DataType* type = node->declared;
        StringBuilder text;
        text.AppendFormat("%d/%d", type->size, type->alignment);
        if (type->declarationFlags & kTypeZeroInitStruct)
            text.Append(" pad");
        for (const TypeMember& member : type->members) {
            text.AppendFormat(" %s@%d", member.name.CStr(), int32_t(member.offset));
            // A five-bit b after a three-bit field prints as b@0:3+5: offset of the unit, first
            // bit and width.
            if (member.bitWidth > 0)
                text.AppendFormat(":%d+%d", member.bitOffset, member.bitWidth);
        }
        return text.ToString().CStr();
    }

    void ExpectFailure(const std::string& source, const char* message)
    {
        EXPECT_FALSE(Lay(source)) << source;
        EXPECT_EQ(FirstError(), message) << source;
    }

    int32_t CountInstances()
    {
        int32_t instances = 0;
        AstIterator walk(fresh->root);
        while (AstNode* node = walk.Next())
            if (node->modifiers & kModTemplateInstance)
                instances++;
        return instances;
    }

    std::string FirstError() const
    {
        // Errors win over warnings whatever their order; with warnings alone the first of them is
        // returned, and an empty text means nothing was reported.
        for (const Reported& r : reported)
            if (r.number < 0)
                return r.text;
        return reported.empty() ? "" : reported[0].text;
    }

    // Members are destroyed from the last to the first, so the context goes before the program it
    // was built on.
    std::unique_ptr<ScriptCompiler> fresh;
    std::unique_ptr<ScriptProgram> program;
    std::unique_ptr<CompileContext> context;
    std::vector<Reported> reported;
};

static const char* const kObject = "__intrinsic class object { }\n";

TEST_F(ClassLayoutTest, StructsLayOutMembersInOrder)
{
    struct Case {
        const char* source;
        const char* layout;
    };
    // In the first case b moves from 1 to 4 for its alignment, c ends at 9 and the size is rounded
    // up to 12. A base takes its place at the front but its members aren't listed, so S : A shows
    // just y@4. alignas raises the size along with the alignment, hence 32/32 for a single int,
    // and an empty struct has size 0.
    for (const Case& c : {
             Case{"struct S { byte a; int b; byte c; }", "12/4 pad a@0 b@4 c@8"},
             Case{"struct S { int a; int b; }", "8/4 a@0 b@4"},
             Case{"struct S { }", "0/1"},
             Case{"struct S { bool a; name n; short s; }", "24/8 pad a@0 n@8 s@16"},
             Case{"struct S { double d; float f; }", "16/8 pad d@0 f@8"},
             Case{"struct S { string t; char c; ushort u; }", "16/8 pad t@0 c@8 u@12"},
             Case{"struct A { byte x; } struct S : A { int y; }", "8/4 pad y@4"},
             Case{"struct alignas(32) S { int a; }", "32/32 pad a@0"},
             Case{"struct P { float x; float y; } struct S { byte b; P p; }", "12/4 pad b@0 p@4"},
         }) {
        ASSERT_TRUE(Lay(c.source)) << c.source << ": " << FirstError();
        EXPECT_EQ(Layout("S"), c.layout) << c.source;
    }
}

TEST_F(ClassLayoutTest, ClassesStartAfterTheObjectHeader)
{
    ASSERT_TRUE(Lay(std::string(kObject) + "class A { int x; } class B : A { byte y; long z; }")) << FirstError();
    // object occupies 24 bytes, so x lands there and A ends at 28, rounded up to 32. B starts
    // after that rounded size: y is at 32, not in the gap at 28.
    EXPECT_EQ(Layout("object"), "24/8");
    EXPECT_EQ(Layout("A"), "32/8 pad x@24");
    EXPECT_EQ(Layout("B"), "48/8 pad y@32 z@40");
    AstTypeClass* a = static_cast<AstTypeClass*>(Find("A"));
    // The class has a raw, a strong and a weak pointer type, in this order, told apart by the
    // prefix of the name.
    ASSERT_NE(a->pointers[0], nullptr);
    EXPECT_EQ(a->pointers[0]->kind, Kind_RawPointer);
    EXPECT_STREQ(a->pointers[0]->name.CStr(), "r^A");
    EXPECT_EQ(a->pointers[1]->kind, Kind_StrongPointer);
    EXPECT_STREQ(a->pointers[1]->name.CStr(), "^A");
    EXPECT_EQ(a->pointers[2]->kind, Kind_WeakPointer);
    EXPECT_STREQ(a->pointers[2]->name.CStr(), "w^A");
    EXPECT_EQ(a->pointers[1]->element.type, a->declared);
    EXPECT_EQ(program->FindClassByName(Name::FromCStr("A")), a->declared);
}

TEST_F(ClassLayoutTest, ClassMembersOfClassTypeArePointers)
{
    ASSERT_TRUE(Lay(std::string(kObject) + "class Node { Node next; weak Node prev; raw Node up; }")) << FirstError();
    AstTypeClass* node = static_cast<AstTypeClass*>(Find("Node"));
    // A member of class type is a reference of 8 bytes, so Node may contain Node without the
    // recursion that is refused for structs; three of them after the header give 24 + 24 = 48.
    // Without a modifier the reference is strong.
    EXPECT_EQ(Layout("Node"), "48/8 next@24 prev@32 up@40");
    ASSERT_EQ(node->declared->members.count, 3);
    EXPECT_EQ(node->declared->members[0].type.Kind(), Kind_StrongPointer);
    EXPECT_EQ(node->declared->members[1].type.Kind(), Kind_WeakPointer);
    EXPECT_EQ(node->declared->members[2].type.Kind(), Kind_RawPointer);
}

TEST_F(ClassLayoutTest, BitfieldsShareUnitsByKind)
{
    struct Case {
        const char* source;
        const char* layout;
    };
    // Fields share a unit while the kind stays the same and the bits fit: 3 + 5 + 24 fills 32, so
    // d opens a new one at 4. A change from byte to int, or a plain member in between, also ends
    // the unit. The padding mark is set even when, as with uint a : 32, the unit is full.
    for (const Case& c : {
             Case{"struct S { int a : 3; int b : 5; int c : 24; int d : 1; }",
                  "8/4 pad a@0:0+3 b@0:3+5 c@0:8+24 d@4:0+1"},
             Case{"struct S { byte a : 3; int b : 2; }", "8/4 pad a@0:0+3 b@4:0+2"},
             Case{"struct S { int a : 3; int x; int b : 3; }", "12/4 pad a@0:0+3 x@4 b@8:0+3"},
             Case{"struct S { uint a : 32; }", "4/4 pad a@0:0+32"},
         }) {
        ASSERT_TRUE(Lay(c.source)) << c.source << ": " << FirstError();
        EXPECT_EQ(Layout("S"), c.layout) << c.source;
    }
}

TEST_F(ClassLayoutTest, Messages)
{
    struct Case {
        const char* source;
        const char* message;
    };
    // The width limit is that of the declared kind, which is why 17 bits are too many for a short.
    // The limit of 16 on alignas concerns classes; a struct with alignas(32) is accepted in the
    // layout test.
    for (const Case& c : {
             Case{"struct S { S inner; }", "recursive member"},
             Case{"struct S { long a : 3; }", "bitfields not supported for long integers"},
             Case{"struct S { float a : 3; }", "bitfield must be an integer"},
             Case{"struct S { int a : 0; }", "invalid bitfield size"},
             Case{"struct S { short a : 17; }", "invalid bitfield size"},
             Case{"struct alignas(3) S { int a; }", "alignment specifier must be power of two"},
             Case{"int n; struct alignas(n) S { int a; }", "alignas requires constant integer expression"},
             Case{"__intrinsic class object { } class alignas(32) C { }",
                  "classes cannot be aligned to more than 16 bytes"},
             Case{"struct A { } class C : A { }", "invalid base type"},
             Case{"final struct A { } struct B : A { }", "cannot derive from final base"},
             Case{"struct S { int& r; }", "non-native members cannot be references"},
             Case{"native struct S { int x; }", "native struct not found: S"},
         })
        ExpectFailure(c.source, c.message);
}

TEST_F(ClassLayoutTest, VirtualSlotsFollowOverrides)
{
    ASSERT_TRUE(Lay(std::string(kObject) +
                    "class A { void f() { return; } void g() { return; } }\n"
                    "class B : A { override void f() { return; } void h() { return; } }\n"
                    "class C : B { void g() { return; } void h() { return; } }\n"))
        << FirstError();
    AstTypeClass* a = static_cast<AstTypeClass*>(Find("A"));
    AstTypeClass* b = static_cast<AstTypeClass*>(Find("B"));
    AstTypeClass* c = static_cast<AstTypeClass*>(Find("C"));
    // Slots of new methods start at 1, so two methods give a count of 3. An override keeps the
    // number from its base, even over two levels as with g in C, so B adds one slot for h and C
    // none.
    EXPECT_EQ(a->slotCount, 3);
    EXPECT_EQ(b->slotCount, 4);
    EXPECT_EQ(c->slotCount, 4);
    auto slotOf = [](AstTypeClass* node, const char* name) {
        const int32_t* slot = node->slots.FindValue(String::StringFromCStr(name));
        return slot ? *slot : -1;
    };
    EXPECT_EQ(slotOf(a, "f"), 1);
    EXPECT_EQ(slotOf(a, "g"), 2);
    EXPECT_EQ(slotOf(b, "f"), 1);
    EXPECT_EQ(slotOf(b, "h"), 3);
    EXPECT_EQ(slotOf(c, "g"), 2);
    EXPECT_EQ(slotOf(c, "h"), 3);
    // C overrides g and h without "override": two warnings of level 3.
    int32_t missing = 0;
    for (const Reported& r : reported)
        if (r.text == "missing override specifier" && r.number == 3)
            missing++;
    EXPECT_EQ(missing, 2);
}

TEST_F(ClassLayoutTest, OverrideMessages)
{
    struct Case {
        const char* source;
        const char* message;
    };
    // A final, static or private method closes its name to derived classes. A state class may
    // override what its base has, but neither a new virtual method nor a new member is accepted.
    for (const Case& c : {
             Case{"class A { override void f() { return; } }", "no virtual override"},
             Case{"class A { final void f() { return; } } class B : A { void f() { return; } }", "method already final"},
             Case{"class A { static void f() { return; } } class B : A { void f() { return; } }", "method already static"},
             Case{"class A { private void f() { return; } } class B : A { void f() { return; } }", "cannot override private method"},
             Case{"class A { } state class B : A { void f() { return; } }",
                  "state classes cannot add new virtual methods (did you mean final?)"},
             Case{"class A { } state class B : A { int x; }", "state class cannot define new members"},
         })
        ExpectFailure(std::string(kObject) + c.source, c.message);
}

TEST_F(ClassLayoutTest, StateOwnerHashIsSharedByAClassAndItsStates)
{
    // Pins the hash function itself; the expectations below compute with the same function and
    // would follow a change unnoticed.
    EXPECT_EQ(HashInt64(1), 0x8e92afc1u); // from Python, in 64-bit arithmetic
    ASSERT_TRUE(Lay(std::string(kObject) + "class Actor { state class Idle { } }")) << FirstError();
    AstTypeStruct* actor = Find("Actor");
    AstTypeStruct* idle = Find("Actor::Idle");
    ASSERT_NE(idle, nullptr);
    // The 64-bit value of the name is hashed and kept as a signed number. Idle gets the number of
    // Actor, not one made from its own name Actor::Idle.
    EXPECT_EQ(actor->declared->heapClassNumber, int32_t(HashInt64(Name::FromCStr("Actor").value)));
    EXPECT_EQ(idle->declared->heapClassNumber, actor->declared->heapClassNumber);
}

// Python's ctypes lays the same members out as a C compiler would; each
// script type stands for the ctypes type of its size and alignment.
static const char* const kCtypesScript = R"PY(
import ctypes, sys
kinds = {'bool': ctypes.c_bool, 'byte': ctypes.c_uint8, 'sbyte': ctypes.c_int8, 'short': ctypes.c_int16,
         'ushort': ctypes.c_uint16, 'char': ctypes.c_uint32, 'int': ctypes.c_int32, 'uint': ctypes.c_uint32,
         'long': ctypes.c_int64, 'ulong': ctypes.c_uint64, 'float': ctypes.c_float, 'double': ctypes.c_double,
         'name': ctypes.c_uint64, 'string': ctypes.c_void_p}
for line in open(sys.argv[1]):
    names = line.split()
    fields = [('m%d' % i, kinds[n]) for i, n in enumerate(names)]
    S = type('S', (ctypes.Structure,), {'_fields_': fields})
    offsets = ' '.join('m%d@%d' % (i, getattr(S, 'm%d' % i).offset) for i in range(len(names)))
    print('%d/%d %s' % (ctypes.sizeof(S), ctypes.alignment(S), offsets))
)PY";

TEST_F(ClassLayoutTest, RandomStructsMatchCtypes)
{
    static const char* const kTypes[] = {"bool", "byte",  "sbyte", "short", "ushort", "char",  "int",
                                         "uint", "long", "ulong", "float", "double", "name", "string"};
    // The fixed seed and plain remainders give the same sixty structs on each run.
    std::mt19937 random(58);
    std::vector<std::vector<std::string>> structs;
    std::ostringstream input;
    for (int i = 0; i < 60; i++) {
        std::vector<std::string> members;
        int32_t count = 1 + int32_t(random() % 8);
        for (int32_t m = 0; m < count; m++)
            members.push_back(kTypes[random() % (sizeof(kTypes) / sizeof(kTypes[0]))]);
        for (const std::string& member : members)
            input << member << " ";
        input << "\n";
        structs.push_back(members);
    }
    // One Python process handles all structs, one per line, and answers in the same order; members
    // are called m0, m1 and so on on both sides, so the texts can be compared directly.
    std::string output = OracleProcess::RunPythonOnInput("ctypes_layout", kCtypesScript, input.str());
    ASSERT_FALSE(output.empty());
    std::istringstream expected(output);
    for (const std::vector<std::string>& members : structs) {
        std::string source = "struct S {";
        for (size_t m = 0; m < members.size(); m++)
            source += " " + members[m] + " m" + std::to_string(m) + ";";
        source += " }";
        std::string want;
        std::getline(expected, want);
        ASSERT_TRUE(Lay(source)) << source << ": " << FirstError();
        std::string got = Layout("S");
        // The has-padding mark is ours: ctypes has no counterpart.
        size_t mark = got.find(" pad");
        bool padded = mark != std::string::npos;
        if (padded)
            got.erase(mark, 4);
        EXPECT_EQ(got, want) << source;
        // The mark must be there exactly when the member sizes don't add up to the size of the
        // struct: a byte and an int sum to 5 in a struct of 8.
        int32_t sum = 0;
        for (const TypeMember& member : Find("S")->declared->members)
            sum += member.type.Size();
        EXPECT_EQ(padded, sum != Find("S")->declared->size) << source;
    }
}

// ---------------------------------------------------------------------------
// Template instances

TEST_F(ClassLayoutTest, TemplateUsesMakeOneInstancePerName)
{
    // Instances are shared across files by name, so Box<int> in both sources is one, while const
    // int makes a name of its own; with double that is three.
    ASSERT_TRUE(LayAll({"struct Box<T> { T item; byte tag; } Box<int> a; Box<const int> b;",
                        "Box<int> c; Box<double> d;"}))
        << FirstError();
    EXPECT_EQ(Layout("Box<int>"), "8/4 pad item@0 tag@4");
    EXPECT_EQ(Layout("Box<double>"), "16/8 pad item@0 tag@8");
    EXPECT_NE(Find("Box<const int>"), nullptr);
    EXPECT_EQ(CountInstances(), 3);
    AstTypeStruct* box = Find("Box");
    ASSERT_NE(box, nullptr);
    // The template stays in the tree as a pattern, excluded and without a type.
    EXPECT_EQ(box->nodeFlags & (kNodeExcluded | kNodeGenerated), kNodeExcluded | kNodeGenerated);
    EXPECT_EQ(box->declared, nullptr);
}

TEST_F(ClassLayoutTest, DependentUsesInstantiateWithTheirOuterTemplate)
{
    ASSERT_TRUE(Lay("struct Inner<T> { T x; }\n"
                    "struct Outer<T> { Inner<T> inner; T y; }\n"
                    "struct Unused<T> { T z; }\n"
                    "Outer<short> o;"))
        << FirstError();
    // Inner<T> isn't instantiated for the bare parameter inside Outer; it becomes Inner<short>
    // when Outer<short> is made. Hence two instances, and none named Inner<T>.
    EXPECT_EQ(Layout("Inner<short>"), "2/2 x@0");
    EXPECT_EQ(Layout("Outer<short>"), "4/2 inner@0 y@2");
    EXPECT_EQ(Find("Inner<T>"), nullptr);
    EXPECT_EQ(CountInstances(), 2) << "the unused template makes none";
}

TEST_F(ClassLayoutTest, InsideAnInstanceTheTemplateNameIsTheInstance)
{
    ASSERT_TRUE(Lay("struct Pair<K, V> { K key; V value; static int Count(Pair p) { return 2; } }\n"
                    "Pair<byte, double> p;"))
        << FirstError();
    // Instance names have no blank after the comma, even where the source writes one.
    AstTypeStruct* pair = Find("Pair<byte,double>");
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(Layout("Pair<byte,double>"), "16/8 pad key@0 value@8");
    NamedScope* found = nullptr;
    // Looked up from inside the instance, the bare name must give the instance and not the
    // template; the parameter of Count depends on it.
    EXPECT_EQ(NamedScope::Lookup(pair->ownScope, String::StringFromCStr("Pair"), &found, false), pair);
}

TEST_F(ClassLayoutTest, TemplateMessages)
{
    struct Case {
        const char* source;
        const char* message;
    };
    for (const Case& c : {
             Case{"Missing<int> m;", "couldn't find template target for Missing"},
             Case{"struct Plain { int x; } Plain<int> p;", "target not a template for Plain"},
             Case{"struct Two<A, B> { A a; B b; } Two<int> t;",
                  "invalid number of template arguments, expected 2 got 1"},
         })
        ExpectFailure(c.source, c.message);
    // Instances made from instances stop at a fixed nesting.
    std::string deepest = "int";
    // Each instance of Deep asks for one a level deeper, so without a limit the making would never
    // end. The message names the one that was refused, int wrapped 66 times; this count has to
    // follow the limit.
    for (int i = 0; i < 66; i++)
        deepest = "Deep<" + deepest + ">";
    EXPECT_FALSE(Lay("struct Deep<T> { Deep<Deep<T>> next; } Deep<int> d;"));
    EXPECT_EQ(FirstError(), "template instantiation too deep: " + deepest);
}

TEST_F(ClassLayoutTest, NestedUsesNameTheirInnerInstances)
{
    ASSERT_TRUE(Lay("struct Box<T> { T v; } struct Pair<A, B> { A a; B b; }\n"
                    "Box<Box<int>> n; Pair<Pair<byte, byte>, short> p;"))
        << FirstError();
    // The size of the inner instance goes into the outer one: Pair<byte,byte> takes 2 bytes with
    // alignment 1, so the short b follows at 2 and the outer pair is 4/2.
    EXPECT_EQ(Layout("Box<int>"), "4/4 v@0");
    EXPECT_EQ(Layout("Box<Box<int>>"), "4/4 v@0");
    EXPECT_EQ(Layout("Pair<byte,byte>"), "2/1 a@0 b@1");
    EXPECT_EQ(Layout("Pair<Pair<byte,byte>,short>"), "4/2 a@0 b@2");
}
