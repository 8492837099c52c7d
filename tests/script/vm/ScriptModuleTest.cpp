// The module host: construction per VM mode, the prelude, compilation through
// the code-generation stand-in, the queries, contexts, breakpoints and the
// run of a program that pushes, sorts, splits and stores a checksum.
#include "script/compiler/AstNode.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/jit/VmJitX86.h"
#include "script/vm/BuiltinRoutines.h"
#include "script/vm/CoreNatives.h"
#include "script/vm/ScriptArray.h"
#include "script/vm/ScriptModule.h"
#include "script/vm/ScriptObject.h"
#include "tests/script/vm/ScriptAssembler.h"
#include "tests/script/vm/ScriptTestSupport.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Drives ScriptModule from the host side: most tests build a module in a chosen VM mode, swap its
// code generator for one that emits assembled bytecode or hand-made types, compile, and then check
// queries, vtables, contexts and breakpoints against what was emitted. The generator runs inside
// Compile, so positions and types it hands back through captured locals are valid only afterwards.
// Mode 0 needs the JIT factory, a static setting shared by modules, installed before the module is
// constructed. The last two tests run one larger program and compare its checksum with the same
// sum worked out in C++.
VmJit* MakeTestJit() { return new VmJitX86(); }

// Installs the JIT factory for one test, as the JIT library does at start-up.
struct JitFactoryScope {
    // The factory is static state of ScriptModule, so this scope has to be declared ahead of the
    // module that should pick it up.
    explicit JitFactoryScope(ScriptModule::JitFactory factory) { ScriptModule::SetJitFactory(factory); }
    // Back to no factory, which ModeZeroWithoutJitFactoryCannotCompile relies on when it runs
    // after a test that installed one.
    ~JitFactoryScope() { ScriptModule::SetJitFactory(nullptr); }
};

// Collects what the module's events deliver. The handlers are static and take the log as their
// first argument, the form Bind expects, so the log has to be alive whenever an event can fire.
// Source positions are dropped and just the text is kept.
struct EventLog {
    std::vector<std::string> errors;
    std::vector<std::string> messages;
    static void Error(EventLog* log, const String& message, const SourcePosition&) { log->errors.push_back(message.CStr()); }
    static void Message(EventLog* log, const String& text) { log->messages.push_back(text.CStr()); }
};

// A generator that emits one function "main" returning at once.
bool EmitReturnOnly(ScriptProgram& program)
{
    ScriptAssembler assembler(program);
    assembler.Assemble("func main\nret 0\n");
    assembler.Finish();
    // Jumps are threaded once Finish has completed the assembled code; the other generators that
    // assemble runnable code keep the same order.
    program.ThreadJumps();
    return true;
}

class ScriptModuleTest : public ScriptVmTest {
protected:
    // The RefPtr holds the module, so each loop pass that makes a new one drops the last and its
    // contexts' link to it.
    static RefPtr<ScriptModule> Make(int32_t mode) { return RefPtr<ScriptModule>(new ScriptModule(mode)); }
};

TEST_F(ScriptModuleTest, PreludeHeaderFollowsTheMode)
{
    // Without a factory in place before the loop, mode 0 would come up with a null Jit().
    JitFactoryScope factory(&MakeTestJit);
    // One row per VM mode: the text expected for DEBUG and for JIT in the prelude, and whether the
    // module must own a JIT object.
    struct Case {
        int32_t mode;
        const char* debug;
        const char* jit;
        bool hasJit;
    };
    // Mode 0 is the JIT, 1 is release, 2 and 3 are debug. DEBUG is true from mode 2 up and JIT is
    // true in mode 0 alone.
    for (const Case& c : {Case{0, "false", "true", true}, Case{1, "false", "false", false}, Case{2, "true", "false", false},
                          Case{3, "true", "false", false}}) {
        RefPtr<ScriptModule> module = Make(c.mode);
        // The header must match to the character, including the three constants that share a line
        // with no break between them. It ends with the first declaration of the prelude body, so
        // nothing can slip in between the two.
        std::string expected = std::string("constexpr bool DEBUG = ") + c.debug +
                               ";\nconstexpr bool OS_WINDOWS = false;constexpr bool BIG_ENDIAN = false;constexpr bool JIT = " +
                               c.jit + ";\nmacro __DEBUG=" + c.debug +
                               "; macro __OS_WINDOWS = false; macro __BIG_ENDIAN = false; macro __JIT = " + c.jit +
                               "; macro __LITTLE_ENDIAN=(!__BIG_ENDIAN);\n\n__assert void __abort() {0/0;}";
        std::string prelude = module->GetPrelude().CStr();
        // Cutting the prelude to the header's length makes this a prefix check, and a failure
        // prints the header instead of the whole prelude.
        EXPECT_EQ(prelude.substr(0, expected.size()), expected) << c.mode;
        EXPECT_EQ(module->Jit() != nullptr, c.hasJit) << c.mode;
        EXPECT_EQ(module->Program()->jitTarget, c.mode == 0) << c.mode;
        // Mode 0 counts as release too: the flag follows the absence of debug support, not the
        // kind of execution.
        EXPECT_EQ(module->Program()->release, c.mode < 2) << c.mode;
        EXPECT_EQ(module->Program()->owner, module.Get());
        ASSERT_NE(module->GetMainContext(), nullptr);
        // The storage is three slots larger than the nominal size of the main context, so a change
        // to either number shows up here.
        EXPECT_EQ(module->GetMainContext()->Stack().StorageSlots(), ScriptModule::kMainContextSlots + 3);
        EXPECT_EQ(module->GetMainContext()->State().runMode, RunModeForVmMode(c.mode));
        // A new module lists its main context and nothing else; contexts from CreateContext come
        // after it.
        EXPECT_EQ(module->GetContexts().count, 1);
    }
}

// Every declaration and comment the prelude must carry, in the order of its
// sections.
TEST_F(ScriptModuleTest, PreludeBodyHoldsItsDeclarationsInOrder)
{
    RefPtr<ScriptModule> module = Make(1);
    std::string prelude = module->GetPrelude().CStr();
    const char* const kInOrder[] = {
        "__assert void __abort() {0/0;}",
        "macro if (__DEBUG)",
        "macro __ASSERT(expr, ...)",
        "\"assertion failed: `%s'\" __VA_ARGS \" at line %d in file %s\\n\", __stringize expr, __LINE, __FILE",
        "__abort();",
        "endmacro",
        "macro else",
        "macro __ASSERT(expr, ...)=;",
        "macro endif",
        "constexpr bool LITTLE_ENDIAN = !BIG_ENDIAN;",
        "typedef const bool const_bool;",
        "typedef const sbyte const_sbyte;",
        "typedef const string const_string;",
        "// string_view elements always immutable",
        "typedef const_byte[] string_view;",
        "// returns -1 on error",
        "native char decode_utf8(string_view &sw);",
        "// serialization helpers",
        "nodiscard native static float float_from_binary(uint binary_value);",
        "nodiscard native static ulong double_to_binary(double value);",
        "// base Object",
        "__intrinsic class object",
        "nodiscard native __intrinsic final bool is(name n) const;",
        "// this handles class inheritance, so base state class gets mapped to actual state class in derived class",
        "native bool vtable(name className);",
        "native final void set_state_delegate_ref(void delegate() &ref);",
        "// returns -1 if not found",
        "nodiscard native final int find_member_offset(name member_name) const;",
        "// note: doesn't work for struct delegates, also: the name is not fully qualified!",
        "nodiscard native static bool class_name_is_anyof(name test, const name[] n);",
        "// mark args/vars as unused to avoid compiler warnings",
        "native __intrinsic void unused(...);",
        "nodiscard inline noinit int clamp(int value, int minv, int maxv) {return value < minv ? minv : value > maxv ? maxv : value;}",
        "nodiscard inline noinit int sign(int value) {return (value > 0)-(value < 0);}",
        "nodiscard native __intrinsic noinit uint bswap(uint v);",
        "nodiscard inline noinit int sign(long value) {return (value > 0)-(value < 0);}",
        "nodiscard native __intrinsic noinit ulong bswap(ulong v);",
        "nodiscard native __intrinsic noinit float sqrt(float v);",
        "nodiscard inline noinit float saturate(float value) {return value < cast float 0.0 ? cast float 0.0 : value > cast float 1.0 ? cast float 1.0 : value;}",
        "nodiscard inline noinit float lerp(float a, float b, float t) {return a*(1.0-t) + b*t;}",
        "nodiscard native static uint hash(float value);",
        "nodiscard inline noinit double lerp(double a, double b, double t) {return a*(cast double 1.0-t) + b*t;}",
        "nodiscard native noinit double ceil(double value);",
        "nodiscard native static uint hash(name value);",
        "nodiscard native static uint hash(string value);",
        "// intrinsic support for string and dynamic arrays",
        "nodiscard native int __strlen();",
        "// returns new length",
        "native int __str_insert(int pos, string what);",
        "// return true if replaced",
        "// split based on charset; keepEmpty: true to keep empty parts",
        "nodiscard native array<string> __str_split(string chset, bool keepEmpty=false);",
        "// inplace-conversion to uppercase/lowercase",
        "// dynamic arrays (some are shared with array refs):",
        "native void __da_resize(int nsize);",
        "// special (assignment)",
        "native void __da_assign(int aref);",
        "// push/insert/...",
        "native void __da_insert(int elem, int before);",
        "nodiscard native int __da_slice(int from, int to = -1);",
        "nodiscard native const_byte[] to_bytes(...);",
        "native void memcpy(byte[] dst, const byte[] src, int limit = 0x7fffffff);",
        "// unsafe!",
        "nodiscard native byte[] to_bytes_mutable(...);",
        "// is null (empty) struct? - no base, no members",
        "nodiscard native bool is_null_struct_type(name type);",
        "typedef ulong pointer;",
        "typedef const uintptr const_uintptr;",
    };
    // Where the next search starts. It moves past each match, so a text that occurs only earlier
    // in the prelude fails as out of order. That also keeps repeats apart: "macro __ASSERT(expr,
    // ...)" is a prefix of the later "macro __ASSERT(expr, ...)=;", and each entry needs its own
    // occurrence.
    size_t at = 0;
    for (const char* text : kInOrder) {
        size_t found = prelude.find(text, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << text;
        at = found + strlen(text);
    }
    // These two searches start from the beginning, because the names may not appear at any place
    // in the prelude.
    EXPECT_EQ(prelude.find("callstack"), std::string::npos);
    EXPECT_EQ(prelude.find("__da_fromaref"), std::string::npos);
}

TEST_F(ScriptModuleTest, CompilerAndProgramMessagesReachTheErrorEvent)
{
    RefPtr<ScriptModule> module = Make(1);
    EventLog log;
    module->onError.Bind(&log, &EventLog::Error);
    // A file that can't be opened is reported through the event as well as by the return value,
    // and exactly once.
    EXPECT_FALSE(module->AddSourceFile(String::StringFromCStr("no/such/file.script")));
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_EQ(log.errors[0], "Stream not open: no/such/file.script");
    // Calling the program's delegate directly shows that the constructor already wired it to the
    // module's event; no compile has happened yet.
    module->Program()->errorDelegate(String::StringFromCStr("unsupported type for global copy"), SourcePosition());
    ASSERT_EQ(log.errors.size(), 2u);
    EXPECT_EQ(log.errors[1], "unsupported type for global copy");
}

TEST_F(ScriptModuleTest, ModeZeroWithoutJitFactoryCannotCompile)
{
    RefPtr<ScriptModule> module = Make(0);
    EXPECT_EQ(module->Jit(), nullptr);
    // The generator itself would succeed, so the refusal below comes from the missing JIT and not
    // from a lack of code.
    module->codeGenerator = ScriptModule::CodeGenerator::FromFunctionPointer(&EmitReturnOnly);
    EXPECT_FALSE(module->Compile(0));
}

TEST_F(ScriptModuleTest, CompileFlagsAndSavedOpcodes)
{
    // Mode 0 is left out because no JIT factory is installed here and Compile would refuse.
    for (int32_t mode : {1, 2, 3}) {
        RefPtr<ScriptModule> module = Make(mode);
        module->codeGenerator = ScriptModule::CodeGenerator::FromFunctionPointer(&EmitReturnOnly);
        // Keeping the compiler is what lets the next line find it and gives FreeCompiler something
        // to free. With flags of 0 a successful compile would not promise that.
        ASSERT_TRUE(module->Compile(ScriptModule::kKeepCompiler)) << mode;
        EXPECT_NE(module->Compiler(), nullptr);
        int32_t words = module->GetCodeSize();
        EXPECT_GT(words, 2);
        // The debug modes keep one saved opcode for each code word, so the two counts must agree;
        // release keeps none.
        EXPECT_EQ(module->Program()->savedOpcodes.count, mode >= 2 ? words : 0) << mode;
        // Once the compiler is gone the module takes no more sources and can't compile again,
        // though its program stays usable.
        module->FreeCompiler();
        EXPECT_FALSE(module->Compile(0)) << "a second compile without a compiler";
        EXPECT_FALSE(module->AddSourceFile(String::StringFromCStr("nothing.script")));
    }
}

TEST_F(ScriptModuleTest, ResolveOnlyFreesTheCompilerAndLeavesCodeAlone)
{
    RefPtr<ScriptModule> module = Make(1);
    module->codeGenerator = ScriptModule::CodeGenerator::FromFunctionPointer(&EmitReturnOnly);
    // Taken before Compile so that an unchanged size proves the generator was not run: it would
    // have added at least the code of "main".
    int32_t before = module->GetCodeSize();
    ASSERT_TRUE(module->Compile(ScriptModule::kResolveOnly));
    EXPECT_EQ(module->GetCodeSize(), before);
    // Freed because kKeepCompiler was not passed; the flag is needed with kResolveOnly as well.
    EXPECT_EQ(module->Compiler(), nullptr);
    // An exact comparison with 0.0 is fine here, since a phase that is never entered keeps its
    // initial time and no arithmetic touches it.
    EXPECT_EQ(module->PhaseSeconds(ScriptModule::Phase_Codegen), 0.0);
    EXPECT_EQ(module->PhaseSeconds(ScriptModule::Phase_Jit), 0.0);
    EXPECT_STREQ(ScriptModule::PhaseName(ScriptModule::Phase_Io), "IO (memory)");
    EXPECT_STREQ(ScriptModule::PhaseName(ScriptModule::Phase_Cleanup), "cleanup");
}

TEST_F(ScriptModuleTest, RuntimeChecksAreFixedInDebugModes)
{
    for (int32_t mode : {1, 2, 3}) {
        RefPtr<ScriptModule> module = Make(mode);
        // SetRuntimeChecks returns whether the switch was accepted. In mode 1 it is; in modes 2
        // and 3 it is refused and the program keeps its debug setting.
        bool switchable = mode < 2;
        EXPECT_EQ(module->SetRuntimeChecks(true), switchable) << mode;
        EXPECT_EQ(module->Program()->release, mode < 2 ? false : false) << mode;
        EXPECT_EQ(module->SetRuntimeChecks(false), switchable) << mode;
        // The release flag is the reverse of the checks. Mode 1 goes to false with checks on and
        // back to true with them off, while the debug modes stay at false through both calls.
        EXPECT_EQ(module->Program()->release, switchable) << mode;
    }
}

TEST_F(ScriptModuleTest, QueriesOnAnEmptyProgram)
{
    RefPtr<ScriptModule> module = Make(1);
    // Index 0 stands for "not found" in both the function and the method lookup, so callers can
    // test the result against zero.
    EXPECT_EQ(module->FindFunctionIndex(StringView::StringViewChars("missing", -1)), 0);
    EXPECT_EQ(module->FindGlobalAddress(String::StringFromCStr("missing")), nullptr);
    // A negative index names a virtual slot, not a code position. Slot n is encoded as n * 4 + 1,
    // so -3 gives 3 * 4 + 1 = 13. The set low bit tells such a word from a code address.
    EXPECT_EQ(module->GetFunctionAddress(-3), 13u);
    EXPECT_EQ(module->FindMethodIndex(Name::FromCStr("NoClass"), StringView::StringViewChars("f", -1), true), 0);
    EXPECT_EQ(module->GetClassVTable(Name::FromCStr("NoClass")), nullptr);
    // The module pointer serves merely as some non-null value; the call fails because the class is
    // unknown.
    EXPECT_FALSE(module->SetClassNativeInfo(Name::FromCStr("NoClass"), module.Get()));
    EXPECT_TRUE(module->GetFunctionNameAt(nullptr).IsEmpty());
    EXPECT_NE(module->GetTypes(), nullptr);
    EXPECT_EQ(module->Disassemble(0).Length() > 0, true);
}

// A class "Thing" with one virtual method "run" (slot 1) and one plain method
// "plain" whose function carries the class's name.
struct ThingClass {
    DataType* type;
    // Position of the function's first word in program.code, not an address. Add code.data to get
    // the address that delegates and vtable slots hold.
    int32_t plainEntry;
    // Byte offset of slot 0 in the globals. The header words lie below it, at negative indexes of
    // the table.
    int32_t vtableOffset;
    int32_t laterEntries[2];  // two more methods, one at an odd code position
};

ThingClass AddThingClass(ScriptProgram& program)
{
    ThingClass thing;
    ScriptAssembler assembler(program);
    // The functions are assembled before the type is built because the method records below need
    // their entry positions.
    assembler.Assemble("func Thing::plain\nret 0\nfunc Thing::run\nret 0\nfunc Thing::second\nret 0\n"
                       "func Thing::third\nret 0\n");
    assembler.Finish();
    thing.plainEntry = program.FindFunction(String::StringFromCStr("Thing::plain"))->entry;
    thing.laterEntries[0] = program.FindFunction(String::StringFromCStr("Thing::second"))->entry;
    thing.laterEntries[1] = program.FindFunction(String::StringFromCStr("Thing::third"))->entry;
    DataType* type = DataType::New();
    type->kind = Kind_Class;
    type->name = String::StringFromCStr("Thing");
    type->size = 32;
    type->alignment = 8;
    // The number in a method record is either a code position or, when negative, a virtual slot:
    // -1 is slot 1. "plain" on the next line carries its entry instead.
    type->methods.Add(TypeMethod{String::StringFromCStr("run"), -1, 0});
    type->methods.Add(TypeMethod{String::StringFromCStr("plain"), thing.plainEntry, 0});
    // A slot with no function behind it: "Thing::spin" is never assembled, so a lookup that wants
    // the function has to come back empty-handed.
    type->methods.Add(TypeMethod{String::StringFromCStr("spin"), -2, 0});
    type->methods.Add(TypeMethod{String::StringFromCStr("second"), thing.laterEntries[0], 0});
    type->methods.Add(TypeMethod{String::StringFromCStr("third"), thing.laterEntries[1], 0});
    // From here on the pointer returned by AddType is used, and it is the one stored in the vtable
    // header and handed to the tests.
    type = program.AddType(type);
    type->BuildAncestorList();
    // Header words, the type word and two slots.
    program.AlignGlobals(8);
    // Kept as an offset, because resizing the globals may move their buffer and would leave a
    // pointer dangling.
    int32_t header = program.data.globals.count;
    program.data.globals.Resize(header + 7 * 8);
    memset(program.data.globals.data + header, 0, 7 * 8);
    // Four header words of 8 bytes come first, so slot 0 is at header + 32. Of the 56 bytes
    // reserved, 24 are left, which covers slots 0, 1 and 2.
    thing.vtableOffset = header + 32;
    type->virtualTableOffset = thing.vtableOffset;
    uint64_t typeWord = uint64_t(uintptr_t(type));
    // Byte 24 of the header is the word right below slot 0, so the type is read back as table[-1].
    // The other header words stay zero here.
    memcpy(program.data.globals.data + header + 24, &typeWord, 8);
    // Binding the name lets the module's lookups by class name reach this type; an unbound name
    // such as "NoClass" yields 0 or null.
    program.BindClassName(type->className, type);
    thing.type = type;
    return thing;
}

TEST_F(ScriptModuleTest, MethodLookupAndVtableHeader)
{
    RefPtr<ScriptModule> module = Make(1);
    ThingClass thing{};
    // The lambda fills the captured local while Compile runs, so its fields mean nothing before
    // Compile has returned true.
    module->codeGenerator = ScriptModule::CodeGenerator::FromLambda([&thing](ScriptProgram& program) {
        thing = AddThingClass(program);
        return true;
    });
    ASSERT_TRUE(module->Compile(0));
    Name name = Name::FromCStr("Thing");
    auto view = [](const char* text) { return StringView::StringViewChars(text, -1); };
    // With true the raw slot number comes back for a virtual method. With false the same name is
    // resolved to the function "Thing::run" and gives its code position.
    EXPECT_EQ(module->FindMethodIndex(name, view("run"), true), -1);
    EXPECT_EQ(module->FindMethodIndex(name, view("run"), false), module->FindFunctionIndex(view("Thing::run")));
    EXPECT_EQ(module->FindMethodIndex(name, view("spin"), true), -2);
    EXPECT_EQ(module->FindMethodIndex(name, view("spin"), false), 0) << "no function Thing::spin in the table";
    EXPECT_EQ(module->FindMethodIndex(name, view("plain"), false), thing.plainEntry);
    EXPECT_EQ(module->FindMethodIndex(name, view("absent"), true), 0);
    EXPECT_EQ(module->FindFunctionIndex(view("Thing::plain")), thing.plainEntry);

    uint64_t* table = module->GetClassVTable(name);
    ASSERT_NE(table, nullptr);
    // The generator left this word and the destroy hook at zero, so Compile must have filled both
    // in after the generator returned.
    EXPECT_EQ(table[-3], uint64_t(uintptr_t(module.Get())));
    EXPECT_NE(table[-2], 0u) << "the destroy hook";
    EXPECT_EQ(table[-1], uint64_t(uintptr_t(thing.type)));
    int info = 0;
    EXPECT_TRUE(module->SetClassNativeInfo(name, &info));
    // The native info occupies the lowest header word. SetClassNativeInfo writes it in place, so
    // the table pointer fetched earlier sees the change.
    EXPECT_EQ(table[-4], uint64_t(uintptr_t(&info)));

    EXPECT_EQ(module->GetFunctionNameAt(module->Program()->code.data + thing.plainEntry), String::StringFromCStr("Thing::plain"));
    EXPECT_EQ(module->GetFunctionNameContaining(module->Program()->code.data + thing.plainEntry), String::StringFromCStr("Thing::plain"));
    EXPECT_TRUE(module->GetFunctionNameAt(module->Program()->code.data + thing.plainEntry + 100000).IsEmpty());

    // A delegate on a Thing object names its method without qualification.
    ScriptObjectHeader object{};
    // A bare header is enough, since finding the name needs only the object's table, which leads
    // to the type through table[-1].
    object.scriptTable = table;
    // The word 1 * 4 + 1 = 5 is virtual slot 1, the slot that the method record of "run" names
    // with -1.
    EXPECT_EQ(module->GetDelegateFunctionName(ScriptDelegate{&object, 1 * 4 + 1}), String::StringFromCStr("run"));
    uint64_t plainWord = uint64_t(uintptr_t(module->Program()->code.data + thing.plainEntry));
    EXPECT_EQ(module->GetDelegateFunctionName(ScriptDelegate{&object, plainWord}), String::StringFromCStr("plain"));
    // Bit 1 marks a delegate bound to a struct. There is no vtable to reach a type through, so no
    // name can be given.
    EXPECT_TRUE(module->GetDelegateFunctionName(ScriptDelegate{&object, plainWord | 2}).IsEmpty()) << "struct delegate";
    // Methods at odd and even code positions alike.
    EXPECT_NE(thing.laterEntries[0] % 2, thing.laterEntries[1] % 2);
    const char* laterNames[2] = { "second", "third" };
    for (int32_t i = 0; i < 2; i++) {
        // One of the two entries is at an odd position, so their addresses differ in the low bits.
        // The tag tests on a delegate's word must not mistake either one for a slot or a struct
        // delegate.
        uint64_t word = uint64_t(uintptr_t(module->Program()->code.data + thing.laterEntries[i]));
        EXPECT_EQ(module->GetDelegateFunctionName(ScriptDelegate{&object, word}), String::StringFromCStr(laterNames[i]))
            << "entry " << thing.laterEntries[i];
    }
    // The word is a valid slot 1, but without an object there is no table to look it up in.
    EXPECT_TRUE(module->GetDelegateFunctionName(ScriptDelegate{nullptr, 5}).IsEmpty());
}

// Counts the calls and keeps the type from the latest one, so a second, unwanted event would show
// in the count.
struct CreatedEvents {
    int count = 0;
    const DataType* type = nullptr;
    static void Created(CreatedEvents* events, void*, const DataType* type)
    {
        events->count++;
        events->type = type;
    }
};

// The destroy hook in the vtable header runs slot 0 on the main context; the
// first strong reference of a new object raises the object-created event.
TEST_F(ScriptModuleTest, DestroyHookAndObjectCreatedEvent)
{
    RefPtr<ScriptModule> module = Make(2);
    ThingClass thing{};
    // Byte offset of the global int, set by the generator during Compile; -1 until then.
    int32_t counter = -1;
    module->codeGenerator = ScriptModule::CodeGenerator::FromLambda([&](ScriptProgram& program) {
        thing = AddThingClass(program);
        counter = program.AllocGlobal(TypeRef(program.BuiltinType(Kind_Int)));
        ScriptAssembler assembler(program);
        // The destroy function takes the object pointer from the stack, reads the int at byte 24
        // of the object and adds it to the global counter. It thereby proves both that it ran and
        // that it was given the right object.
        std::string text = "func Thing::destroy\nlpushptr 1\npload32_imm 24\ngload32 " + std::to_string(counter) +
                           "\niadd\ngstore32 " + std::to_string(counter) + "\nret 0\n";
        assembler.Assemble(text.c_str());
        assembler.Finish();
        program.ThreadJumps();
        return true;
    });
    ASSERT_TRUE(module->Compile(0));
    uint64_t* table = module->GetClassVTable(Name::FromCStr("Thing"));
    ASSERT_NE(table, nullptr);
    // AddThingClass leaves the slots at zero, so slot 0 is filled by hand. FindFunctionIndex gives
    // a position, which becomes an address once added to the code's base.
    table[0] = uint64_t(uintptr_t(module->Program()->code.data + module->FindFunctionIndex(StringView::StringViewChars("Thing::destroy", -1))));
    // Matches the size of 32 and alignment of 8 declared for Thing. Zeroed memory also means the
    // strong count starts at 0, which the event check below depends on.
    alignas(8) uint8_t memory[32] = {};
    ScriptObjectHeader* object = reinterpret_cast<ScriptObjectHeader*>(memory);
    object->scriptTable = table;
    int32_t payload = 5;
    memcpy(memory + 24, &payload, 4);
    // The header word is a plain native function taking the object, so host code can destroy a
    // script object without a context at hand.
    auto hook = reinterpret_cast<void (*)(void*)>(uintptr_t(table[-2]));
    hook(object);
    hook(object);
    // Two calls with a payload of 5 each make 10.
    EXPECT_EQ(*reinterpret_cast<const int32_t*>(module->Program()->data.globals.data + counter), 10);
    // The stack pointer is back at the top, so the hook removed what it pushed on the main
    // context.
    EXPECT_EQ(module->GetMainContext()->Stack().sp, module->GetMainContext()->Stack().top);

    CreatedEvents events;
    module->onObjectCreated.Bind(&events, &CreatedEvents::Created);
    VmStack& stack = module->GetMainContext()->Stack();
    // The native takes its object from the stack and leaves it there, so the caller pops the one
    // slot afterwards.
    stack.PushPointer(object);
    module->Program()->data.natives[module->Program()->FindNativeCStr("*ADD_STRONG_AFTER_NEW")](&stack);
    stack.Pop(1);
    EXPECT_EQ(events.count, 1);
    EXPECT_EQ(events.type, thing.type);
    // The count went from 0 to 1, which is the step that raises the event.
    EXPECT_EQ(object->strong, 1);
}

TEST_F(ScriptModuleTest, JitModuleAnswersNoContainingFunction)
{
    JitFactoryScope factory(&MakeTestJit);
    RefPtr<ScriptModule> module = Make(0);
    module->codeGenerator = ScriptModule::CodeGenerator::FromFunctionPointer(&EmitReturnOnly);
    ASSERT_TRUE(module->Compile(0));
    // Just the sum has to be above zero, so a phase too short for the clock may read as zero by
    // itself.
    EXPECT_GT(module->PhaseSeconds(ScriptModule::Phase_Jit) + module->PhaseSeconds(ScriptModule::Phase_Codegen), 0.0);
    void* code = nullptr;
    int32_t size = 0;
    EXPECT_TRUE(module->GetJitCode(&code, &size));
    EXPECT_GT(size, 0);
    // Even the first word of the bytecode gets no name here, whereas in mode 1 the same query on a
    // function's entry returns that function.
    EXPECT_TRUE(module->GetFunctionNameContaining(module->Program()->code.data).IsEmpty());
    int32_t entry = module->FindFunctionIndex(StringView::StringViewChars("main", -1));
    // In the JIT mode a function's address is its machine code, not a place in program.code.
    EXPECT_EQ(module->GetFunctionAddress(entry), uint64_t(uintptr_t(module->Jit()->CodeAddress(entry))));
    EXPECT_EQ(module->GetMainContext()->Call(String::StringFromCStr("main")), 0);
}

TEST_F(ScriptModuleTest, ContextsAreListedAndMessagesReachTheModule)
{
    RefPtr<ScriptModule> module = Make(2);
    EventLog log;
    module->onMessage.Bind(&log, &EventLog::Message);
    RefPtr<ScriptContext> worker = module->CreateContext(64);
    EXPECT_EQ(worker->module, module.Get());
    EXPECT_EQ(worker->State().program, module->Program());
    // VM mode 2 maps to run mode 1, so the two numberings must not be mixed up.
    EXPECT_EQ(worker->State().runMode, 1);
    // The returned array holds references of its own, so it keeps the worker listed and alive in
    // this copy even after the detach below.
    Array<RefPtr<ScriptContext>> listed = module->GetContexts();
    ASSERT_EQ(listed.count, 2);
    EXPECT_EQ(listed[0].Get(), module->GetMainContext());
    EXPECT_EQ(listed[1].Get(), worker.Get());
    // CreateContext connects the sink, so text written by a worker comes out at the module's
    // message event.
    worker->messageSink(String::StringFromCStr("hello"));
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(log.messages[0], "hello");
    // Detaching takes the worker off the module's list; the local reference still keeps the
    // context itself alive.
    module->DetachContext(worker.Get());
    EXPECT_EQ(module->GetContexts().count, 1);
}

TEST_F(ScriptModuleTest, ContextOutlivingItsModuleIsLeftAlone)
{
    RefPtr<ScriptContext> kept;
    {
        RefPtr<ScriptModule> module = Make(1);
        // This reference outlives the module, which is destroyed at the end of the inner block.
        kept = module->CreateContext(16);
    }
    // The dying module clears the back pointer, so releasing the context on the next line can't
    // reach into freed memory.
    EXPECT_EQ(kept->module, nullptr);
    kept = nullptr;
}

TEST_F(ScriptModuleTest, BreakpointsOnlyInDebugModes)
{
    for (int32_t mode : {1, 2}) {
        RefPtr<ScriptModule> module = Make(mode);
        module->codeGenerator = ScriptModule::CodeGenerator::FromLambda([](ScriptProgram& program) {
            EmitReturnOnly(program);
            // Line 7 emitted at two places, line 8 between them.
            int32_t first = program.CodeLength();
            for (int32_t i = 0; i < 3; i++)
                program.code.Add(MakeWord(Op_ret, 0));
            String name = String::StringFromCStr("a.script");
            program.AddLineRecord(first, 7, name);
            program.AddLineRecord(first + 1, 8, name);
            program.AddLineRecord(first + 2, 7, name);
            return true;
        });
        ASSERT_TRUE(module->Compile(0));
        String file = String::StringFromCStr("a.script");
        Array<int32_t> positions = module->FindLinePositions(file, 7);
        // Release mode finds no positions and refuses to set a breakpoint, answering with -1.
        if (mode == 1) {
            EXPECT_EQ(positions.count, 0);
            EXPECT_EQ(module->ToggleBreakpoint(file, 2, 1), -1);
            continue;
        }
        ASSERT_EQ(positions.count, 2);
        int32_t first = module->ToggleBreakpoint(file, positions[0], 1);
        // Setting a breakpoint returns its index, starting at 0. Clearing one returns -1, so that
        // value alone doesn't mean failure.
        EXPECT_EQ(first, 0);
        EXPECT_TRUE(module->Program()->IsBreakpointSet(positions[0]));
        EXPECT_EQ(module->ToggleBreakpoint(file, positions[0], 1), -1) << "toggled off";
        EXPECT_EQ(module->ToggleBreakpoint(file, positions[1], 1), 0) << "the freed index is reused";
        module->ClearBreakpoints();
        EXPECT_FALSE(module->Program()->IsBreakpointSet(positions[1]));
    }
}

TEST_F(ScriptModuleTest, SyntaxTreeCloneIsRelinked)
{
    RefPtr<ScriptModule> module = Make(1);
    ScriptCompiler* compiler = module->Compiler();
    ASSERT_NE(compiler, nullptr);
    // A small tree of our own: a file node whose second child targets its first.
    AstNode* file = new AstNode(AST_PROGRAM);
    AstNode* first = file->AddChild(new AstNode(AST_EMPTY));
    AstNode* second = file->AddChild(new AstNode(AST_EMPTY));
    // Never added to the tree, so no parent frees it and the test deletes it at the end. It has to
    // live for as long as first->target may be followed.
    AstNode* outside = new AstNode(AST_EMPTY);
    second->target = first;
    first->target = outside;
    ASSERT_TRUE(compiler->AppendToRoot(file));
    module->codeGenerator = ScriptModule::CodeGenerator::FromFunctionPointer(&EmitReturnOnly);
    // The compiler is kept so that its original root is still there to compare with the clone.
    ASSERT_TRUE(module->Compile(ScriptModule::kKeepCompiler | ScriptModule::kKeepSyntaxTree));
    AstNode* clone = module->GetAst();
    ASSERT_NE(clone, nullptr);
    ASSERT_NE(clone, compiler->root);
    // The file was appended to the root, so its clone is the last child.
    AstNode* clonedFile = clone->children[clone->children.count - 1];
    ASSERT_EQ(clonedFile->children.count, 2);
    // The link must point to the cloned sibling. If it still pointed to the original node, it
    // would dangle once the compiler freed its tree.
    EXPECT_EQ(clonedFile->children[1]->target, clonedFile->children[0]);
    EXPECT_EQ(clonedFile->children[0]->target, nullptr) << "a target outside the tree has no clone";
    delete outside;
}

// ---- The stand-in program run ----

struct StandInLayout {
    int32_t numbers;
    int32_t text;
    int32_t separators;
    int32_t checksum;
};

// Looks up a native by name and gives its index as text, ready to be the operand of nmcall.
std::string Native(const ScriptProgram& program, const char* name)
{
    return std::to_string(program.FindNativeCStr(name));
}

// main: pushes (i * 7919) % 1000 for i < 1000 into `numbers`, sorts it,
// splits `text` at `separators`, and stores sum(numbers[j] * (j + 1)) plus
// 100000 times the part count in `checksum`.
bool EmitStandInProgram(ScriptProgram& program, StandInLayout* layout)
{
    DataType* arrayType = DataType::New();
    // A dynamic array takes 16 bytes, two stack slots, which is why the program reserves and later
    // pops two slots for the split result.
    arrayType->kind = Kind_DynamicArray;
    arrayType->size = 16;
    arrayType->alignment = 8;
    arrayType->element = TypeRef(program.BuiltinType(Kind_Int));
    arrayType = program.AddType(arrayType);
    layout->numbers = program.AllocNamedGlobal(TypeRef(arrayType), String::StringFromCStr("numbers"));
    layout->text = program.AllocNamedGlobal(TypeRef(program.BuiltinType(Kind_String)), String::StringFromCStr("text"));
    layout->separators =
        program.AllocNamedGlobal(TypeRef(program.BuiltinType(Kind_String)), String::StringFromCStr("separators"));
    layout->checksum = program.AllocNamedGlobal(TypeRef(program.BuiltinType(Kind_Int)), String::StringFromCStr("checksum"));
    // Both string globals are registered with the program, besides being allocated; the int and
    // the array are not.
    program.AddStringGlobal(layout->text);
    program.AddStringGlobal(layout->separators);
    // The array natives work on any element type, so each call passes the type's index on the
    // stack as its last argument.
    std::string intType = std::to_string(program.BuiltinType(Kind_Int)->typeIndex);
    std::string stringType = std::to_string(program.BuiltinType(Kind_String)->typeIndex);
    std::string numbers = std::to_string(layout->numbers);
    // Operands of lpush32 count from the stack's top, so they shift with each push. In the sum
    // loop j is at 0 and the sum at 1, but with the array pointer pushed they are at 1 and 2.
    // After the loop pops j, the result array's pointer is at 1 and its count at 2, hence "lpush32
    // 2" for the parts. Both loops test at the bottom and so run at least once.
    std::string text =
        "func main\n"
        "push_iconst 0\n"
        "fill:\n"
        "lpush32 0\n"
        "imul_iconst 7919\n"
        "push_iconst 1000\n"
        "imod\n"
        "gloadadr " + numbers + "\n"
        "loadthis\n"
        "push_iconst " + intType + "\n"
        "nmcall " + Native(program, "__da_push") + "\n"
        "pop 1\n"
        "popthis\n"
        "pop 1\n"
        "liadd_iconst 0, 0, 1\n"
        "lpush32 0\n"
        "push_iconst 1000\n"
        "iblt fill\n"
        "pop 1\n"
        "gloadadr " + numbers + "\n"
        "loadthis\n"
        "push_iconst " + intType + "\n"
        "nmcall " + Native(program, "__da_sort") + "\n"
        "pop 1\n"
        "popthis\n"
        // split: saved this, separators, keepEmpty, then the result array
        "pushz_raw 2\n"
        "push_iconst 0\n"
        "gloadptr " + std::to_string(layout->separators) + "\n"
        "gloadadr " + std::to_string(layout->text) + "\n"
        "loadthis\n"
        "nmcall " + Native(program, "__str_split") + "\n"
        "popthis\n"
        "pop 2\n"
        // sum over the sorted numbers
        "push_iconst 0\n"
        "push_iconst 0\n"
        "sum:\n"
        "gloadptr " + numbers + "\n"
        "lpush32 1\n"
        "pload32 4\n"
        "lpush32 1\n"
        "iadd_iconst 1\n"
        "imul\n"
        "lpush32 2\n"
        "iadd\n"
        "lstore32 2\n"
        "liadd_iconst 0, 0, 1\n"
        "lpush32 0\n"
        "push_iconst 1000\n"
        "iblt sum\n"
        "pop 1\n"
        "lpush32 2\n"
        "imul_iconst 100000\n"
        "iadd\n"
        "gstore32 " + std::to_string(layout->checksum) + "\n"
        // free the parts
        "lpushadr 0\n"
        "loadthis\n"
        "push_iconst " + stringType + "\n"
        "nmcall " + Native(program, "__da_reset") + "\n"
        "pop 1\n"
        "popthis\n"
        "pop 2\n"
        "ret 0\n";
    ScriptAssembler assembler(program);
    assembler.Assemble(text.c_str());
    assembler.Finish();
    program.ThreadJumps();
    program.ResolveCodeAddresses();
    return true;
}

void RunStandIn(int32_t mode)
{
    RefPtr<ScriptModule> module(new ScriptModule(mode));
    // Captured by reference in the generator, so it has to outlive Compile.
    StandInLayout layout{};
    module->codeGenerator = ScriptModule::CodeGenerator::FromLambda(
        [&layout](ScriptProgram& program) { return EmitStandInProgram(program, &layout); });
    ASSERT_TRUE(module->Compile(0)) << mode;
    EventLog log;
    // Gathers run-time errors so that a failed Call can print the first one.
    module->GetMainContext()->errorDelegate = ScriptContext::ErrorDelegate::FromLambda(
        [&log](const String& text) { log.errors.push_back(text.CStr()); });
    // The inputs are set from the host after Compile has created the globals and before main reads
    // them. The cast is valid because the global was allocated with the string type.
    static_cast<String*>(module->FindGlobalAddress(String::StringFromCStr("text")))
        ->Assign(String::StringFromCStr("alpha,beta,,gamma"));
    static_cast<String*>(module->FindGlobalAddress(String::StringFromCStr("separators")))
        ->Assign(String::StringFromCStr(","));

    ASSERT_EQ(module->GetMainContext()->Call(String::StringFromCStr("main")), 0) << mode << " " << (log.errors.empty() ? "" : log.errors[0]);

    std::vector<int32_t> expected;
    for (int32_t i = 0; i < 1000; i++)
        expected.push_back(i * 7919 % 1000);
    // 7919 shares no factor with 1000, so the thousand remainders are all different and the sorted
    // list is simply 0 to 999. An element that was lost, doubled or misplaced changes the weighted
    // sum.
    std::sort(expected.begin(), expected.end());
    // The weighted sum is 999 * 1000 * 1001 / 3 = 333333000, and the parts bring it to 333633000,
    // which fits the script's 32-bit int.
    uint32_t sum = 0;
    for (int32_t j = 0; j < 1000; j++)
        sum += uint32_t(expected[j]) * uint32_t(j + 1);
    // "alpha,beta,,gamma" splits into three parts, because keepEmpty is 0 and the empty piece
    // between the two commas is dropped.
    sum += 3 * 100000;
    const int32_t* checksum = static_cast<const int32_t*>(module->FindGlobalAddress(String::StringFromCStr("checksum")));
    ASSERT_NE(checksum, nullptr);
    EXPECT_EQ(uint32_t(*checksum), sum) << mode;

    // The array through the numbered operations, under the context's lock.
    ScriptArray* numbers = static_cast<ScriptArray*>(module->FindGlobalAddress(String::StringFromCStr("numbers")));
    ScriptContext* context = module->GetMainContext();
    const DataType* intType = module->Program()->BuiltinType(Kind_Int);
    // Operation 0 returns the element count. Below, operation 1 copies the element at the given
    // index into value, and operation 3 empties the array.
    EXPECT_EQ(DynamicArrayOp(context, intType, 0, numbers, nullptr, 0), 1000);
    int32_t value = -1;
    DynamicArrayOp(context, intType, 1, numbers, &value, 999);
    EXPECT_EQ(value, expected[999]);
    DynamicArrayOp(context, intType, 3, numbers, nullptr, 0);
    EXPECT_EQ(numbers->count, 0);
    // A count of zero doesn't release the storage by itself, so the capacity is brought to 0 while
    // the context is still there to do it.
    ArrayElements(intType, context).SetCapacity(*numbers, 0);
}

TEST_F(ScriptModuleTest, StandInProgramRunsInReleaseMode) { RunStandIn(1); }
TEST_F(ScriptModuleTest, StandInProgramRunsInDebugMode) { RunStandIn(2); }

} // namespace
