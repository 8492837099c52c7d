// What declarations leave in their type descriptors for the run time and the
// tools (attributes, source position, the holds-references and editable
// flags, an enum's item scope), methods of template instances that nothing
// uses, and a global virtual property run on the VM.
#include "tests/script/compiler/WholeSourceFixture.h"

#include "script/compiler/AstFunc.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/CodeGenBinding.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/NamedScope.h"

#include <gtest/gtest.h>

// Tests compile a whole source text and then look at what the program was left with: types through
// FindType(), functions through HasFunction(), and values after the global initializers have run.
// One test drives the compiler's phases itself instead.
class TypeDescriptorFactsTest : public WholeSourceTest {
protected:
    // Puts each diagnostic on a line of its own, as message at line:column, for the failure text
    // of a compile that should have worked.
    std::string Errors() const
    {
        std::string text;
        for (const SourceDiagnostic& d : diagnostics)
            text += d.message + " at " + std::to_string(d.line) + ":" + std::to_string(d.column) + "\n";
        return text;
    }

    // Takes the full name, with the path and the template arguments, such as Box<int>::Sum.
    bool HasFunction(ScriptProgram& program, const char* name)
    {
        return program.FindFunction(String::StringFromCStr(name)) != nullptr;
    }
};

TEST_F(TypeDescriptorFactsTest, StructsAndClassesRecordAttributesAndWhereTheyWereDeclared)
{
    ScriptProgram program(false);
    // Line breaks matter here. The attributes of Glow stand on a line of their own, while Lamp and
    // Mode follow on the next two lines, so the recorded lines can tell a declaration from its
    // attribute list. An extra line in front would shift all three expected numbers.
    std::string source = std::string(kObjectClass) +
                         "[editor_hidden, category(\"Lights\")]\n"
                         "struct Glow { [range(0, 10)] float radius; int plain; }\n"
                         "  class Lamp { Glow glow; }\n"
                         "[flags] enum Mode { On, Off };\n";
    ASSERT_TRUE(CompileSource(source, program)) << Errors();
    const DataType* glow = FindType(program, Kind_Struct, "Glow");
    const DataType* lamp = FindType(program, Kind_Class, "Lamp");
    const DataType* mode = FindType(program, Kind_Enum, "Mode");
    ASSERT_TRUE(glow && lamp && mode);

    EXPECT_TRUE(glow->HasAttribute("editor_hidden"));
    EXPECT_TRUE(glow->HasAttribute("category"));
    EXPECT_FALSE(glow->HasAttribute("Lights")) << "a string argument is no attribute word";
    EXPECT_FALSE(lamp->HasAttribute("editor_hidden")) << "attributes belong to the next declaration only";
    EXPECT_EQ(lamp->attributes.count, 0);
    EXPECT_TRUE(mode->HasAttribute("flags"));
    ASSERT_EQ(glow->members.count, 2);
    // Members keep attribute lists of their own: range belongs to radius, and plain, declared
    // right after it, has none.
    EXPECT_TRUE(HasAttributeWord(glow->members[0].attributes, "range"));
    EXPECT_EQ(glow->members[1].attributes.count, 0);

    struct Case {
        const DataType* type;
        int32_t line;
    };
    // The numbers 3, 4 and 5 are those of the declarations. If the attribute line were recorded,
    // Glow would be two lines before Lamp instead of one. The column is just checked to be set.
    for (const Case& c : {Case{glow, 3}, Case{lamp, 4}, Case{mode, 5}}) {
        EXPECT_STREQ(c.type->sourceFile.CStr(), "test.orl") << c.type->name.CStr();
        EXPECT_EQ(c.type->sourceLine, c.line) << c.type->name.CStr();
        EXPECT_GT(c.type->sourceColumn, 0) << c.type->name.CStr();
    }
}

TEST_F(TypeDescriptorFactsTest, HoldsReferencesAndEditableFlags)
{
    ScriptProgram program(false);
    std::string source = std::string(kObjectClass) +
                         "class Actor { int id; }\n"
                         "struct Plain { int a; float b; string s; int[4] c; }\n"
                         "struct Strong { Actor who; }\n"
                         "struct Weak { weak Actor who; }\n"
                         "struct Raw { raw Actor who; }\n"
                         "struct Callback { void delegate() done; }\n"
                         "struct View { int[] items; }\n"
                         "struct Many { weak Actor[3] who; }\n"
                         "struct Outer { Plain p; Weak w; }\n"
                         "struct Derived : Strong { int extra; }\n"
                         "struct OnlyProperty { Actor who : { } }\n"
                         "editable struct Settings { int level; }\n"
                         "editable class Spawner { int count; }\n"
                         "class Holder { Actor other; }\n";
    ASSERT_TRUE(CompileSource(source, program)) << Errors();
    struct Case {
        int32_t kind;
        const char* name;
        bool holds;
        bool editable;
    };
    // Strong, weak and raw pointers, delegates and array views all count as references. The flag
    // also comes through a fixed array (Many), a member struct (Outer) and a base (Derived).
    // Holding references and being editable are separate facts, so each row states both.
    for (const Case& c : {
             // A string and a fixed array of ints do not count, even though a string manages
             // memory.
             Case{Kind_Struct, "Plain", false, false},
             Case{Kind_Struct, "Strong", true, false},
             Case{Kind_Struct, "Weak", true, false},
             Case{Kind_Struct, "Raw", true, false},
             Case{Kind_Struct, "Callback", true, false},
             Case{Kind_Struct, "View", true, false},
             Case{Kind_Struct, "Many", true, false},
             Case{Kind_Struct, "Outer", true, false},
             Case{Kind_Struct, "Derived", true, false},
             Case{Kind_Struct, "OnlyProperty", false, false},
             Case{Kind_Struct, "Settings", false, true},
             Case{Kind_Class, "Spawner", false, true},
             Case{Kind_Class, "Actor", false, false},
             Case{Kind_Class, "Holder", true, false},
         }) {
        // The kind is part of the lookup, so a row needs both the right kind and the right name.
        const DataType* type = FindType(program, c.kind, c.name);
        ASSERT_NE(type, nullptr) << c.name;
        EXPECT_EQ(type->HoldsReferences(), c.holds) << c.name;
        EXPECT_EQ(type->IsEditable(), c.editable) << c.name;
    }
}

// Copies of a descriptor share a scoped enum's item scope, where its items
// are found.
TEST_F(TypeDescriptorFactsTest, EnumDescriptorSharesItsItemScope)
{
    ScriptProgram program(false);
    // Color and Other both have an item Red, which works because each scoped enum keeps its items
    // to itself. Two is found without a prefix.
    ASSERT_TRUE(CompileSource("enum class Color : byte { Red, Green };\nenum Plain { One, Two };\n"
                              "enum class Other { Red };\nint use = Color::Green + Two + Other::Red;\n",
                              program))
        << Errors();
    const DataType* color = FindType(program, Kind_Enum, "Color");
    const DataType* plain = FindType(program, Kind_Enum, "Plain");
    const DataType* other = FindType(program, Kind_Enum, "Other");
    ASSERT_TRUE(color && plain && other);
    ASSERT_NE(color->sharedObject.Get(), nullptr);
    EXPECT_EQ(plain->sharedObject.Get(), nullptr) << "a plain enum's items live in the scope around it";
    // Two scoped enums must not end up with one scope, or their Red items would clash.
    EXPECT_NE(color->sharedObject.Get(), other->sharedObject.Get());

    // The cast relies on a scoped enum's shared object being its item scope; the null check above
    // has to come first.
    NamedScope* colorScope = static_cast<NamedScope*>(color->sharedObject.Get());
    // Gives null both for a name that is not found and for one that is something other than an
    // enum item.
    auto item = [](NamedScope* scope, const char* name) {
        AstNode* found = NamedScope::LookupMember(scope, String::StringFromCStr(name), false, false);
        return found && found->kind == AST_ENUM_ITEM ? static_cast<AstEnumItem*>(found) : nullptr;
    };
    AstEnumItem* green = item(colorScope, "Green");
    ASSERT_NE(green, nullptr);
    // The comparison is by address: the item's type leads back to the very descriptor the program
    // holds, not to an equal one.
    EXPECT_EQ(green->itemType.type->base.type, color) << "the item found is Color's";
    // One is an item of Plain, in the scope around Color, so finding it here would mean that the
    // lookup leaves the enum.
    EXPECT_EQ(item(colorScope, "One"), nullptr);

    // The descriptor keeps the scope alive after the compiler is gone.
    int32_t before = colorScope->counts.strong;
    // A copy takes one strong reference to the scope instead of cloning it, and deleting the copy
    // gives that reference back.
    DataType* copy = DataType::NewCopy(*color);
    EXPECT_EQ(copy->sharedObject.Get(), color->sharedObject.Get());
    EXPECT_EQ(colorScope->counts.strong, before + 1);
    DataType::Delete(copy);
    EXPECT_EQ(colorScope->counts.strong, before);
    // colorScope is a plain pointer and holds no reference. From here on it stays valid through
    // the descriptor in program, so program has to outlive the checks that follow.
    compiler.reset();
    EXPECT_GE(colorScope->counts.strong, 1);
    EXPECT_TRUE(colorScope->name == "Color") << "the descriptor keeps the scope after the compiler is gone";
}

// ---------------------------------------------------------------------------
// Template instances

// Box<int> calls only Sum() and Box<Lamp> only First(): each instance makes
// code for the methods its program uses, and none for the static Twice().
TEST_F(TypeDescriptorFactsTest, TemplateInstancesGenerateOnlyTheMethodsTheyUse)
{
    ScriptProgram program(false);
    std::string source = std::string(kObjectClass) +
                         "class Lamp { int watts; }\n"
                         "struct Box<T> {\n"
                         "  T a; T b;\n"
                         "  T Sum() const { return a; }\n"
                         "  T First() const { return a; }\n"
                         "  static int Twice(int x) { return x * 2; }\n"
                         "}\n"
                         "Box<int> numbers;\n"
                         "Box<Lamp> lamps;\n"
                         "int Run() { numbers.a = 42; lamps.a = new Lamp; lamps.a.watts = 60;\n"
                         "  return numbers.Sum() + lamps.First().watts; }\n"
                         "int total = Run();\n";
    ASSERT_TRUE(CompileSource(source, program)) << Errors();
    // Runs the initializers of the globals; the one of total calls Run(), which puts the two
    // method calls to work.
    ASSERT_TRUE(RunGlobalConstructor(program));
    // Sum() returns a = 42 and First() returns the lamp with 60 watts, so the total is 42 + 60 =
    // 102.
    EXPECT_EQ(Read<int32_t>(program, "total"), 102);

    // Sum() and First() have the same body, so what differs between the two instances can only
    // come from which method the program calls.
    EXPECT_TRUE(HasFunction(program, "Box<int>::Sum"));
    EXPECT_FALSE(HasFunction(program, "Box<int>::First"));
    EXPECT_FALSE(HasFunction(program, "Box<int>::Twice"));
    EXPECT_TRUE(HasFunction(program, "Box<Lamp>::First"));
    EXPECT_FALSE(HasFunction(program, "Box<Lamp>::Sum"));
    EXPECT_FALSE(HasFunction(program, "Box<Lamp>::Twice"));
}

// Instance names start with the template's path: a global Box<int> and
// Outer::Box<int> are two types, and names inside an instance carry the
// path once. A struct nested in a template is a type of each instance.
TEST_F(TypeDescriptorFactsTest, InstancesOfSameNamedTemplatesAreNamedByTheirPaths)
{
    ScriptProgram program(false);
    std::string source = std::string(kObjectClass) +
                         "struct Box<T> { T v; int Tag() const { return 1; } }\n"
                         "class Outer { struct Box<T> { struct Node { T x; } T v; T w; Node n;\n"
                         "  int Tag() const { return 2; } } }\n"
                         "Box<int> plain;\n"
                         "Outer::Box<int> inner;\n"
                         "Outer::Box<int>::Node loose;\n"
                         "Outer::Box<double> wide;\n"
                         "int Run() { loose.x = 3; inner.n.x = 4;\n"
                         "  return plain.Tag() * 100 + inner.Tag() * 10 + loose.x + inner.n.x; }\n"
                         "int total = Run();\n";
    ASSERT_TRUE(CompileSource(source, program)) << Errors();
    ASSERT_TRUE(RunGlobalConstructor(program));
    // Each digit has its own source: 1 * 100 from the global Box, 2 * 10 from the one in Outer,
    // and 3 + 4 from the two nodes. If both names led to one type, the first two digits would be
    // equal.
    EXPECT_EQ(Read<int32_t>(program, "total"), 127);

    const DataType* plain = FindType(program, Kind_Struct, "Box<int>");
    const DataType* inner = FindType(program, Kind_Struct, "Outer::Box<int>");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(inner, nullptr);
    // The global Box<int> holds one int. The inner one holds v, w and a Node with one int, so 3 *
    // 4 = 12 bytes; the sizes alone tell the two apart.
    EXPECT_EQ(plain->size, 4);
    EXPECT_EQ(inner->size, 12);
    const DataType* node = FindType(program, Kind_Struct, "Outer::Box<int>::Node");
    ASSERT_NE(node, nullptr);
    NamedGlobal* loose = program.data.namedGlobals.FindValue(String::StringFromCStr("loose"));
    ASSERT_NE(loose, nullptr);
    // The type written out in the declaration of loose must be the same descriptor that the lookup
    // by name finds, not a second one with equal contents.
    EXPECT_EQ(loose->type.type, node);
    // Each instance has its own nested type, laid out with its argument.
    const DataType* wideNode = FindType(program, Kind_Struct, "Outer::Box<double>::Node");
    ASSERT_NE(wideNode, nullptr);
    // Node has the single member x of type T, four bytes for int and eight for double.
    EXPECT_EQ(node->size, 4);
    EXPECT_EQ(wideNode->size, 8);
    EXPECT_TRUE(HasFunction(program, "Box<int>::Tag"));
    EXPECT_TRUE(HasFunction(program, "Outer::Box<int>::Tag"));
}

// The user pointer must be the vector given to SetReporters(). Position and number are dropped, as
// the test compares just the text.
static void CollectError(void* user, const String& message, const SourcePosition*, int32_t)
{
    static_cast<std::vector<std::string>*>(user)->push_back(message.CStr());
}

// Keeps warnings out of the list, so that its first entry is an error.
static void IgnoreWarning(void*, const String&, const SourcePosition*, int32_t) {}

// A call that reaches a method the instance left out is refused instead of
// jumping to code that was never made. The phases run by hand, so that the
// reference marks the checks leave can be taken back before the methods
// are sorted.
TEST_F(TypeDescriptorFactsTest, ACallReachingASkippedMethodIsReported)
{
    // The phases below depend on each other: the tree is resolved, declared, folded and checked
    // before the marks are changed, and code is generated last.
    compiler.reset(new ScriptCompiler());
    std::string source = "struct Box<T> { T a; T Get() const { return a; } }\n"
                         "Box<int> box;\n"
                         "int Read() { return box.Get(); }\n";
    RefPtr<MemoryStream> stream(new MemoryStream(source.data(), int32_t(source.size())));
    AstNode* file = compiler->AddSource(*stream, String::StringFromCStr("test.orl"), nullptr);
    ASSERT_TRUE(file && compiler->AppendToRoot(file));
    ASSERT_TRUE(compiler->Resolve(false));

    ScriptProgram program(false);
    CompileContext context(program);
    std::vector<std::string> errors;
    // The reporters are in place before any phase runs with this context, so errors from all of
    // them land in the list.
    context.SetReporters(&CollectError, &IgnoreWarning, &errors);
    CodeGenBinding binding(context);
    compiler->CopyBuiltinScopes(context);
    AstNode* root = compiler->root;
    ASSERT_TRUE(root->Declare(context));
    context.lateFolding = false;
    // One pass can make more folding possible, so passes repeat until one reports no change. Late
    // folding then gets its own round over the settled tree.
    while (root->Fold(context)) {
    }
    context.lateFolding = true;
    while (root->Fold(context)) {
    }
    // Checking leaves the reference marks on Get(), so they can be cleared only after it.
    ASSERT_TRUE(root->CheckDeclarations(context) && root->Check(context));

    AstFunc* get = nullptr;
    AstIterator walk(root);
    // The source has two nodes for Get(), one in the template and one in the instance Box<int>.
    // The modifier on the parent picks the instance's.
    while (AstNode* node = walk.Next())
        if (node->kind == AST_FUNC && node->parent && (node->parent->modifiers & kModTemplateInstance) &&
            static_cast<AstFunc*>(node)->PlainName() == "Get")
            get = static_cast<AstFunc*>(node);
    ASSERT_NE(get, nullptr);
    // Both marks must go. Get() then looks unused, although Read() still calls it.
    get->nodeFlags &= ~kNodeReferenced;
    get->modifiers &= ~kModUsed;
    ASSERT_TRUE(root->GenerateSpecialFunctions(context));
    // The method must carry both flags; either one alone does not pass.
    EXPECT_EQ(get->nodeFlags & (kNodeExcluded | kNodeGenerated), kNodeExcluded | kNodeGenerated);
    // Read() is generated like any other function, and its call to the left-out method makes the
    // whole generation fail.
    EXPECT_FALSE(root->GenerateCode(program));
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0], "attempting to call a removed function!");
    // A position below zero stands for a function without code.
    EXPECT_LT(get->codePosition, 0) << "no code was made for it";
}

// ---------------------------------------------------------------------------
// Virtual properties

// A global property: reads call __get_level, writes __set_level, and "+="
// calls each once.
TEST_F(TypeDescriptorFactsTest, GlobalVirtualPropertyRunsThroughItsAccessors)
{
    ScriptProgram program(false);
    // The accessors count their calls, and they store and return different values: writing v
    // stores v + 1, reading returns twice that. A read or write that went straight to a variable
    // would therefore show up in the numbers.
    std::string source = "int stored; int gets; int sets;\n"
                         "int level : { int get() { gets++; return stored * 2; } void set(int v) { sets++; stored = v + 1; } }\n"
                         "int first; int second; int getsAfterWrite; int getsAfterAdd; int setsAfterAdd;\n"
                         "void Run() {\n"
                         "  level = 5; getsAfterWrite = gets; first = level;\n"
                         "  int before = gets; level += 2; getsAfterAdd = gets - before; setsAfterAdd = sets;\n"
                         "  second = stored;\n"
                         "}\n"
                         "int run = (Run(), 1);\n";
    ASSERT_TRUE(CompileSource(source, program)) << Errors();
    EXPECT_TRUE(HasFunction(program, "__get_level"));
    EXPECT_TRUE(HasFunction(program, "__set_level"));
    // Run() returns nothing, so the initializer of run calls it through the comma operator and
    // takes 1 as its value.
    ASSERT_TRUE(RunGlobalConstructor(program));
    EXPECT_EQ(Read<int32_t>(program, "getsAfterWrite"), 0) << "a plain write does not read";
    // level = 5 stores 6, and reading gives 6 * 2 = 12.
    EXPECT_EQ(Read<int32_t>(program, "first"), 12);
    // This counts from just before the +=, so the read for first is left out.
    EXPECT_EQ(Read<int32_t>(program, "getsAfterAdd"), 1);
    // This counts from the start: one call for the plain write and one for the +=.
    EXPECT_EQ(Read<int32_t>(program, "setsAfterAdd"), 2);
    EXPECT_EQ(Read<int32_t>(program, "second"), 15) << "(12 + 2) + 1";
}

