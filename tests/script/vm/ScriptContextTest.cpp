// ScriptContext: the result codes of the call operations, script functions,
// methods and delegates called from C++, calls nested in natives, the JIT
// dispatch, objects made and destroyed from native code, the debugger
// queries, the profiler and its report, and the default debug-break handler.
#include "script/vm/ScriptContext.h"

#include "script/vm/BreakpointList.h"
#include "script/vm/DebugDump.h"
#include "script/vm/ScriptObject.h"
#include "script/vm/ScriptProgram.h"
#include "script/vm/VmJit.h"
#include "script/vm/VmValues.h"
#include "Core/Threads/Thread.h"
#include "tests/script/vm/ScriptAssembler.h"
#include "tests/script/vm/ScriptPrograms.h"
#include "tests/script/vm/ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Holds the one strong reference of a context, as the module's list does.
struct ContextRef {
    // The destructor gives up the single reference, and that is when a context writes its profiler
    // report and calls its detach delegate. Tests that check either one put the ContextRef in an
    // inner block and look at the results after the block ends.
    explicit ContextRef(int32_t slots = 2048) : context(new ScriptContext(slots)) { context->AddRef(); }
    ~ContextRef() { context->Release(); }
    ScriptContext* operator->() const { return context; }
    ScriptContext* context;
};

// Collects the lines a context sends to its module's message event.
struct Messages {
    std::mutex lock;
    std::vector<std::string> lines;
    // Static because the sink gets the Messages object as its bound first argument. The text is
    // copied into a std::string, so the stored lines don't depend on the String passed in.
    static void Take(Messages* self, const String& line)
    {
        std::lock_guard<std::mutex> guard(self->lock);
        self->lines.push_back(line.CStr());
    }
    // The sink holds the address of this object, so the object has to exist whenever the context
    // sends a line. A context that ran profiled code still sends its report while it is being
    // released.
    void Attach(ScriptContext* context) { context->messageSink.Bind(this, &Messages::Take); }
    // Takes the same lock as Take, so one thread can poll the count while a script running on
    // another thread adds lines.
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return lines.size();
    }
};

// The natives are plain functions with no test object to write to, so they leave what they saw in
// these globals. A test resets the one it is about to check, because values stay from one call to
// the next.
void* g_seenThis = nullptr;
void* g_seenArgument = nullptr;
int32_t g_nestedEntry = 0;
int32_t g_nestedResult = -1;

// Runs from inside a script function that has pushed nothing, so slot 0 above the stack pointer is
// that function's return address and slot 1 is its first argument. For a constructor or destructor
// that argument is the object. For a method the object is in the this register instead, hence the
// two globals.
void VM_CALL RecordThis(NativeFrame* frame)
{
    g_seenThis = frame->thisReg;
    g_seenArgument = frame->ArgPointer(1);
}

// Starts a second call on the context that is already running this native. The saved number is the
// result code of the nested call, not a value computed by the script.
void VM_CALL CallNested(NativeFrame* frame)
{
    g_nestedResult = static_cast<ScriptContext*>(frame->owner)->CallFunctionIndex(g_nestedEntry);
}


class ScriptContextTest : public ScriptVmTest {
protected:
    ScriptProgram program{false};

    void SetUp() override
    {
        // The natives have to be registered before a test assembles its code, because Ncall writes
        // a native's index into the program text.
        program.RegisterNative(String::StringFromCStr("RecordThis"), &RecordThis);
        program.RegisterNative(String::StringFromCStr("CallNested"), &CallNested);
    }

    void Build(const std::string& text)
    {
        // Fusion is off so that the code keeps the instructions as the test text lists them.
        // Several tests name positions as an offset from a function's entry, and those offsets
        // depend on the layout.
        ScriptAssembler assembler(program);
        assembler.fusion = false;
        assembler.Assemble(text.c_str());
        assembler.Finish();
        // The globals start as 64 zero bytes. Tests rely on this when they take a 0 in global 0 as
        // proof that no script code stored there.
        program.data.globals.Resize(64);
        memset(program.data.globals.data, 0, 64);
    }
    std::string Ncall(const char* native)
    {
        return "ncall " + std::to_string(program.FindNativeCStr(native)) + "\n";
    }
    // Gives the function's position in program.code, or -1 for an unknown name. Address adds the
    // result to the code pointer without a check, so it may only be given names that were
    // assembled.
    int32_t Entry(const char* function)
    {
        const FunctionRecord* record = program.FindFunction(String::StringFromCStr(function));
        return record ? record->entry : -1;
    }
    const uint32_t* Address(const char* function) { return program.code.data + Entry(function); }
    // Reads the four bytes at offset 0, which is where the test scripts put their result with
    // gstore32 0.
    int32_t Global() { return LoadAt<int32_t>(program.data.globals.data); }
    DataType* MakeClass(const char* name, int32_t size)
    {
        DataType* type = DataType::New();
        type->kind = Kind_Class;
        type->name = String::StringFromCStr(name);
        type->size = size;
        type->alignment = 8;
        // From here on the pointer returned by AddType is used, for the name binding and for the
        // caller. Binding the name is what lets NewObject, ConstructInPlace and DestroyObject find
        // the class by name.
        type = program.AddType(type);
        program.BindClassName(Name::FromCStr(name), type);
        return type;
    }
    // Two methods that store 10 and 20 into global 0 and record their this.
    void BuildMethods()
    {
        Build("func A::One\n" + Ncall("RecordThis") + "push_iconst 10\ngstore32 0\nret 0\n" + "func A::Two\n" +
              Ncall("RecordThis") + "push_iconst 20\ngstore32 0\nret 0\n");
    }
};

TEST_F(ScriptContextTest, CallsThatCannotStartReturnTheirCode)
{
    // A context that was never bound has no program to search or run, so every kind of call gives
    // NotReady before the name or entry matters.
    ContextRef unbound;
    EXPECT_EQ(unbound->Call(String::StringFromCStr("main")), CallResult_NotReady);
    EXPECT_EQ(unbound->RunGlobalConstructors(), CallResult_NotReady);
    EXPECT_EQ(unbound->RunGlobalDestructors(), CallResult_NotReady);

    BuildMethods();
    ContextRef context;
    context->Bind(&program, 1, nullptr);
    // An object header with the base native table but no script table. The class is found through
    // the script table, so this object has neither a class nor virtual methods.
    alignas(8) ScriptObjectHeader bare = {kScriptObjectBaseTable, nullptr, 1, 1};
    struct Case {
        int32_t result;
        int32_t expected;
        const char* what;
    };
    // All ten calls run while the list is being built, before the first comparison. Code 5 covers
    // a null object and a delegate word that leads to no function, and code 6 an object whose
    // class can't be found. The word 4 * 1 + 1 asks for slot 1 of a script table that this object
    // lacks.
    for (const Case& c : {Case{context->CallAddress(nullptr), 2, "null address"},
                          {context->CallFunctionIndex(-1), 3, "negative index"},
                          {context->Call(String::StringFromCStr("nope")), 4, "unknown name"},
                          {context->CallMethod(String::StringFromCStr("One"), nullptr), 5, "null object"},
                          {context->CallMethodByIndex(-1, nullptr), 5, "null object by index"},
                          {context->CallMethodByPointer({nullptr, 5}), 5, "null delegate object"},
                          {context->CallMethodByPointer({&bare, 0}), 5, "null function word"},
                          {context->CallMethodByPointer({&bare, 4 * 1 + 1}), 5, "virtual word, no script table"},
                          {context->CallMethod(String::StringFromCStr("One"), &bare), 6, "object without class"},
                          {context->CallMethodByIndex(0, &bare), 6, "index 0"}})
        EXPECT_EQ(c.result, c.expected) << c.what;
    EXPECT_EQ(Global(), 0); // nothing ran
}

TEST_F(ScriptContextTest, CallsScriptFunctionsFromNativeCode)
{
    Build(FibProgram());
    ContextRef context;
    context->Bind(&program, 1, nullptr);
    uint8_t* sp = context->Stack().sp;
    // The caller pushes the argument and also pops it: the call leaves it on the stack, and sp is
    // back at its old value only after Pop(1). The script stores its result in global 0, so 10
    // gives 55 and 7 gives 13.
    context->Stack().PushInt(10);
    EXPECT_EQ(context->Call(String::StringFromCStr("main")), 0);
    context->Stack().Pop(1);
    EXPECT_EQ(Global(), 55);
    EXPECT_EQ(context->Stack().sp, sp);

    context->Stack().PushInt(7);
    EXPECT_EQ(context->CallFunctionIndex(Entry("main")), 0);
    context->Stack().Pop(1);
    EXPECT_EQ(Global(), 13);
}

TEST_F(ScriptContextTest, CallsMethodsAndDelegatesOnTheirObject)
{
    BuildMethods();
    ContextRef context;
    context->Bind(&program, 2, nullptr);
    DataType* a = MakeClass("A", 32);
    TypeMethod two;
    two.name = String::StringFromCStr("Two");
    // A negative index marks a virtual method: -1 leads to slot 1 of the object's script table,
    // which holds A::Two.
    two.index = -1;
    TypeMethod direct;
    direct.name = String::StringFromCStr("Direct");
    // An index that is not negative is the code position itself, so no table is used. No script
    // function is called Direct, so the 10 stored by A::One can only come from this entry in the
    // class's method list.
    direct.index = Entry("A::One");
    a->methods.Add(two);
    a->methods.Add(direct);
    // The object points at table[1], so slot 0 is A::One, slot 1 is A::Two, and the class pointer
    // lies just before slot 0. Lookups by name reach the method list through that class pointer.
    uint64_t table[3] = {uint64_t(uintptr_t(a)), uint64_t(uintptr_t(Address("A::One"))),
                         uint64_t(uintptr_t(Address("A::Two")))};
    alignas(8) uint8_t object[32] = {};
    ScriptObjectHeader header = {kScriptObjectBaseTable, &table[1], 1, 1};
    memcpy(object, &header, sizeof header);
    // Its address is put in the this register before each call. Finding it there afterwards shows
    // that the call restored the caller's this.
    int32_t sentinel = 0;
    struct Case {
        const char* what;
        int32_t (*call)(ScriptContext*, void*, const uint32_t*);
        int32_t global;
    };
    // The low two bits of a delegate's function word tell its kind. The word 5 = 4 * 1 + 1 has tag
    // 1 and means slot 1, so A::Two stores 20. A code address with tag 2 runs A::One and stores
    // 10. The tag fits because code words are four bytes wide and their addresses end in two zero
    // bits.
    const Case cases[] = {
        {"virtual word 4k + 1", [](ScriptContext* c, void* o, const uint32_t*) { return c->CallMethodByPointer({o, 4 * 1 + 1}); }, 20},
        {"code address word", [](ScriptContext* c, void* o, const uint32_t* one) { return c->CallMethodByPointer({o, uint64_t(uintptr_t(one)) | 2}); }, 10},
        {"method by name, virtual", [](ScriptContext* c, void* o, const uint32_t*) { return c->CallMethod(String::StringFromCStr("Two"), o); }, 20},
        {"method by name, direct", [](ScriptContext* c, void* o, const uint32_t*) { return c->CallMethod(String::StringFromCStr("Direct"), o); }, 10},
        {"method by index", [](ScriptContext* c, void* o, const uint32_t*) { return c->CallMethodByIndex(-1, o); }, 20},
    };
    for (const Case& c : cases) {
        // Global and recorded this are cleared each time, since neighbouring cases can expect the
        // same value and a call that did nothing would otherwise pass.
        memset(program.data.globals.data, 0, 4);
        g_seenThis = nullptr;
        context->Stack().thisReg = &sentinel;
        uint8_t* sp = context->Stack().sp;
        EXPECT_EQ(c.call(context.context, object, Address("A::One")), 0) << c.what;
        EXPECT_EQ(Global(), c.global) << c.what;
        EXPECT_EQ(g_seenThis, object) << c.what;
        EXPECT_EQ(context->Stack().thisReg, &sentinel) << c.what;
        EXPECT_EQ(context->Stack().sp, sp) << c.what;
    }
    EXPECT_EQ(context->CallMethod(String::StringFromCStr("Missing"), object), CallResult_NoMethod);
}

TEST_F(ScriptContextTest, ErrorInACallFromANativeReturnsToTheNative)
{
    // Bad divides 1 by 0. Outer reaches it through the native and then stores 5, so a 5 in global
    // 0 shows that Outer went on after the nested call had failed.
    Build("func Bad\npush_iconst 1\npush_iconst 0\nidiv\nret 0\nfunc Outer\n" + Ncall("CallNested") +
          "push_iconst 5\ngstore32 0\nret 0\n");
    ContextRef context;
    context->Bind(&program, 2, nullptr);
    int32_t stops = 0;
    // Counts debug breaks. The count has to stay 0: an error in a call made by a native ends that
    // call with an error code and doesn't stop in the debugger.
    context->debugBreak = ScriptContext::DebugBreakDelegate::FromLambda([&stops](ScriptContext*, int32_t*) {
        stops++;
        return true;
    });
    std::string error;
    context->errorDelegate = ScriptContext::ErrorDelegate::FromLambda([&error](const String& text) { error = text.CStr(); });
    g_nestedEntry = Entry("Bad");
    g_nestedResult = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(context->Call(String::StringFromCStr("Outer")), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_nestedResult, VmResult_Error);
    EXPECT_EQ(Global(), 5);
    EXPECT_EQ(stops, 0);
    // rfind with position 0 can only match at the start, so this is a prefix test. The error text
    // may go on after the message line.
    EXPECT_EQ(error.rfind("divide by zero\n", 0), 0u) << error;
}

// Records what the context asks of a JIT and runs nothing, with 0 as the success code. The
// addresses it gives out are invented, for example 0x10030 for position 3, and must not be
// followed.
class FakeJit : public VmJit {
public:
    std::vector<int32_t> functions;
    std::vector<const void*> entered;
    void* CodeAddress(int32_t position) override { return reinterpret_cast<void*>(uintptr_t(0x10000 + position * 16)); }
    bool GetMachineCode(void**, int32_t*) override { return false; }
    bool Compile(ScriptProgram*) override { return true; }
    int32_t CallFunction(VmState*, int32_t functionIndex) override
    {
        functions.push_back(functionIndex);
        return 0;
    }
    int32_t Enter(VmState*, const uint32_t* address) override
    {
        entered.push_back(address);
        return 0;
    }
    int32_t FunctionPositionOf(const void*) override { return -1; }
};

TEST_F(ScriptContextTest, WithAJitCallsGoThroughItsCallAndEnterOperations)
{
    Build(FibProgram());
    FakeJit jit;
    ContextRef context;
    context->Bind(&program, 0, &jit);
    // An entry of -1 means the program has no global constructor. The run then succeeds without
    // reaching the JIT.
    program.globalCtorEntry = -1;
    EXPECT_EQ(context->RunGlobalConstructors(), 0);
    EXPECT_TRUE(jit.functions.empty());
    // The name is looked up before the JIT is involved, so this failed call leaves no entry in
    // jit.functions.
    EXPECT_EQ(context->Call(String::StringFromCStr("nope")), CallResult_NoFunction);
    EXPECT_EQ(context->Call(String::StringFromCStr("main")), 0);
    EXPECT_EQ(context->CallFunctionIndex(7), 0);
    program.globalCtorEntry = Entry("fib");
    EXPECT_EQ(context->RunGlobalConstructors(), 0);
    // This address points at nothing. It can be used because FakeJit::Enter only stores it; a call
    // by address goes to Enter, while calls by name or index go to CallFunction.
    const void* machineCode = reinterpret_cast<const void*>(uintptr_t(0x20000));
    EXPECT_EQ(context->CallAddress(machineCode), 0);
    EXPECT_EQ(jit.functions, (std::vector<int32_t>{Entry("main"), 7, Entry("fib")}));
    EXPECT_EQ(jit.entered, std::vector<const void*>{machineCode});
    EXPECT_EQ(Global(), 0); // the interpreter never ran
}

TEST_F(ScriptContextTest, GlobalConstructorsForgetTheStringGlobalsFirst)
{
    Build("func Init\npush_iconst 3\ngstore32 0\nret 0\nfunc Done\npush_iconst 4\ngstore32 0\nret 0\n");
    ContextRef context;
    context->Bind(&program, 1, nullptr);
    program.AddStringGlobal(8);
    program.globalCtorEntry = Entry("Init");
    // With no destructor entry the run gives 0 and global 0 keeps its value.
    program.globalDtorEntry = -1;
    EXPECT_EQ(context->RunGlobalDestructors(), 0);
    EXPECT_EQ(Global(), 0);
    EXPECT_EQ(context->RunGlobalConstructors(), 0);
    // Init adds no string global of its own, so the empty list means that the one added above was
    // dropped.
    EXPECT_EQ(program.data.stringGlobals.count, 0);
    EXPECT_EQ(Global(), 3);
    program.globalDtorEntry = Entry("Done");
    EXPECT_EQ(context->RunGlobalDestructors(), 0);
    EXPECT_EQ(Global(), 4);
}

TEST_F(ScriptContextTest, ObjectsMadeAndDestroyedFromNativeCode)
{
    Build("func Thing::Thing\n" + Ncall("RecordThis") + "push_iconst 1\ngstore32 0\nret 0\n" +
          "func Thing::~Thing\n" + Ncall("RecordThis") + "push_iconst 2\ngstore32 0\nret 0\n");
    ContextRef context;
    context->Bind(&program, 1, nullptr);
    DataType* thing = MakeClass("Thing", 40);
    // The class refers to its constructor and destructor by code position. Plain gets neither,
    // which covers the paths where no script code has to run.
    thing->constructorEntry = Entry("Thing::Thing");
    thing->destructorEntry = Entry("Thing::~Thing");
    MakeClass("Plain", 32);
    uint8_t* sp = context->Stack().sp;

    g_seenArgument = nullptr;
    void* object = context->NewObject(Name::FromCStr("Thing"));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(g_seenArgument, object); // the constructor found it above its return address
    EXPECT_EQ(Global(), 1);
    // A new object starts with no strong reference, so nobody owns it until a reference is added.
    // The test never adds one and therefore frees the object directly.
    EXPECT_EQ(StrongCount(object), 0);
    EXPECT_EQ(context->Stack().sp, sp);
    FreeScriptObject(object);

    void* plain = context->NewObject(Name::FromCStr("Plain"));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(ObjectHeader(plain)->weak, 1);
    FreeScriptObject(plain);
    // An unknown class name gives null instead of an object.
    EXPECT_EQ(context->NewObject(Name::FromCStr("Nothing")), nullptr);
    EXPECT_EQ(context->Stack().sp, sp);

    alignas(8) uint8_t memory[40];
    // The filler makes it visible what construction writes. Thing is 40 bytes, so a 0 in
    // memory[39] shows that the block was cleared up to its last byte as well as given a header.
    memset(memory, 0xAB, sizeof memory);
    g_seenArgument = nullptr;
    EXPECT_EQ(context->ConstructInPlace(Name::FromCStr("Thing"), memory), 0);
    EXPECT_EQ(g_seenArgument, memory);
    ScriptObjectHeader header;
    memcpy(&header, memory, sizeof header);
    EXPECT_EQ(header.nativeTable, kScriptObjectBaseTable);
    EXPECT_EQ(header.scriptTable, nullptr);
    EXPECT_EQ(header.strong, 0);
    EXPECT_EQ(header.weak, 1);
    EXPECT_EQ(memory[39], 0);

    // Global 0 still holds the 1 from Thing's constructor. Once cleared it must stay 0, because
    // Plain has no constructor to run.
    memset(program.data.globals.data, 0, 4);
    EXPECT_EQ(context->ConstructInPlace(Name::FromCStr("Plain"), memory), 0);
    EXPECT_EQ(Global(), 0);
    memset(memory, 0xAB, sizeof memory);
    // With an unknown class the memory is left untouched and the result is still 0, so here the
    // return code doesn't tell a caller that nothing was constructed.
    EXPECT_EQ(context->ConstructInPlace(Name::FromCStr("Nothing"), memory), 0);
    EXPECT_EQ(memory[0], 0xAB);

    g_seenArgument = nullptr;
    // The block holds only filler bytes at this point, with no valid header. The destructor still
    // runs on it, because DestroyObject takes the class from the name and not from the object.
    EXPECT_EQ(context->DestroyObject(Name::FromCStr("Thing"), memory), 0);
    EXPECT_EQ(g_seenArgument, memory);
    EXPECT_EQ(Global(), 2);
    EXPECT_EQ(context->DestroyObject(Name::FromCStr("Plain"), memory), 0);
    EXPECT_EQ(context->DestroyObject(Name::FromCStr("Thing"), nullptr), 0);
    EXPECT_EQ(context->Stack().sp, sp);
}

TEST_F(ScriptContextTest, SourcePositionFromTheCurrentCodeAddress)
{
    Build("func F\npush_iconst 1\npush_iconst 2\npush_iconst 3\npush_iconst 4\nret 0\n");
    ContextRef context;
    context->Bind(&program, 2, nullptr);
    int32_t entry = Entry("F");
    program.AddLineRecord(entry + 1, 10, String::StringFromCStr("f.orl"));
    program.AddLineRecord(entry + 3, 20, String::StringFromCStr("f.orl"));
    struct Case {
        int32_t position;
        bool found;
        int32_t line;
    };
    for (const Case& c : {Case{entry, true, 10}, {entry + 1, true, 10}, {entry + 2, true, 10}, {entry + 3, true, 20},
                          {entry + 4, false, 0}}) {
        // No script runs here. The current code address is set by hand, since it is all the lookup
        // reads from the stack.
        context->Stack().currentCode = program.code.data + c.position;
        String file;
        int32_t line = 0;
        EXPECT_EQ(context->GetSourcePosition(&file, &line), c.found) << c.position;
        if (c.found) {
            EXPECT_EQ(line, c.line) << c.position;
            EXPECT_STREQ(file.CStr(), "f.orl");
        }
    }
}

TEST_F(ScriptContextTest, GlobalsAreListedWithTheirValues)
{
    Build("func F\nret 0\n");
    ContextRef context;
    context->Bind(&program, 2, nullptr);
    // The returned number is a byte offset into the global data, which is how the values are
    // stored below.
    int32_t count = program.AllocNamedGlobal(TypeRef(program.BuiltinType(Kind_Int)), String::StringFromCStr("count"));
    int32_t target = program.AllocNamedGlobal(TypeRef(program.BuiltinType(Kind_Int), kTypeReference),
                                              String::StringFromCStr("target"));
    int32_t value = 9;
    StoreAt<int32_t>(program.data.globals.data + count, 3);
    // A reference global holds a pointer, and the listing follows it to print "ref 9". The
    // variable it points to has to be alive when GetGlobals runs.
    StoreAt<void*>(program.data.globals.data + target, &value);
    Array<String> lines;
    context->GetGlobals(lines, 100);
    ASSERT_EQ(lines.count, 2);
    EXPECT_STREQ(lines[0].CStr(), "count = 3");
    EXPECT_STREQ(lines[1].CStr(), "target = ref 9");
}

TEST_F(ScriptContextTest, ProfilerCountsInclusiveTimeOncePerOutermostCall)
{
    Build("func P\npush_iconst 0\nbcall *PROF_ENTER\npush_iconst 0\nbcall *PROF_EXIT\nret 0\n");
    int32_t p = program.AddStringConstant(String::StringFromCStr("P"));
    ASSERT_EQ(p, 0); // the constant P's code pushes
    int32_t a = program.AddStringConstant(String::StringFromCStr("A"));
    int32_t b = program.AddStringConstant(String::StringFromCStr("B"));
    Messages messages;
    {
        ContextRef context;
        context->Bind(&program, 1, nullptr);
        messages.Attach(context.context);
        // B calls A and A calls itself, with the sleep in the inner A. A's inclusive time is added
        // only when its outermost call ends, so a sleep of 2 ms counts as about 2 ms and not 4.
        // That makes it equal to the time B spent in callees, inclusive minus exclusive. Only B
        // was entered with no profiled caller, so only B has top-level time.
        context->ProfileEnter(b);
        context->ProfileEnter(a);
        context->ProfileEnter(a);
        Thread::Sleep(2); // the inner call takes time, so counting it twice would show
        context->ProfileExit(a);
        context->ProfileExit(a);
        context->ProfileExit(b);
        const ProfileRecord& recordA = *context->ProfileRecords().FindValue(a);
        const ProfileRecord& recordB = *context->ProfileRecords().FindValue(b);
        EXPECT_EQ(recordA.calls, 2u);
        EXPECT_EQ(recordA.depth, 0);
        EXPECT_GT(recordA.inclusive, 0u);
        EXPECT_EQ(recordA.inclusive, recordB.inclusive - recordB.exclusive);
        EXPECT_EQ(recordA.topLevel, 0u);
        EXPECT_EQ(recordB.topLevel, recordB.inclusive);
        EXPECT_EQ(recordA.callers.Count(), 2); // B and A itself
        // Callers are identified by the result of Find on the record map, not by the string
        // constant index that ProfileEnter takes.
        EXPECT_TRUE(recordA.callers.Contains(context->ProfileRecords().Find(b)));

        // The interpreter's profiling builtins reach the context by its stack.
        EXPECT_EQ(context->Call(String::StringFromCStr("P")), 0);
        EXPECT_EQ(context->ProfileRecords().FindValue(p)->calls, 1u);
        // The report is written when the context is released, so no line may have arrived yet.
        EXPECT_TRUE(messages.lines.empty());
    }
    ASSERT_GE(messages.lines.size(), 7u);
    EXPECT_EQ(messages.lines[0], "");
    EXPECT_EQ(messages.lines[1].rfind("context 0x", 0), 0u);
    EXPECT_NE(messages.lines[1].find(" (percentage of context totals, 100% = "), std::string::npos);
    EXPECT_EQ(messages.lines[2], std::string(79, '-'));
    // The sleep happened inside A, which gives A the largest exclusive time and the first place.
    // The 2 after the sign is its number of calls.
    EXPECT_EQ(messages.lines[3].rfind("A #2 (", 0), 0u) << messages.lines[3]; // largest exclusive time first
    bool calledFromB = false;
    for (const std::string& line : messages.lines)
        calledFromB = calledFromB || line == "    called from: B";
    EXPECT_TRUE(calledFromB);
}

TEST_F(ScriptContextTest, ContextWithoutProfiledCodeWritesNoReport)
{
    Build("func F\nret 0\n");
    Messages messages;
    int32_t detached = 0;
    {
        ContextRef context;
        context->Bind(&program, 1, nullptr);
        messages.Attach(context.context);
        // The counter lives outside the block, because the delegate is called during the context's
        // release and the count is checked after it.
        context->detach = ScriptContext::DetachDelegate::FromLambda([&detached](ScriptContext*) { detached++; });
        EXPECT_EQ(context->Call(String::StringFromCStr("F")), 0);
        context->SetName(String::StringFromCStr("worker"));
        char expected[64];
        // The address is formatted here the same way as in the display name, which is the given
        // name followed by the context's address.
        snprintf(expected, sizeof expected, "worker (0x%lx)", static_cast<unsigned long>(uintptr_t(context.context)));
        EXPECT_STREQ(context->GetDisplayName().CStr(), expected);
    }
    EXPECT_TRUE(messages.lines.empty());
    EXPECT_EQ(detached, 1);
}

// The default handler reports the stop and waits until the pause flag is
// cleared from another thread; then the run steps over the breakpoint.
TEST_F(ScriptContextTest, DefaultDebugBreakWaitsWhilePaused)
{
    Build("func F\npush_iconst 7\ngstore32 0\nret 0\n");
    program.SaveOpcodes();
    program.AddLineRecord(Entry("F"), 4, String::StringFromCStr("f.orl"));
    BreakpointList breakpoints;
    // The breakpoint is on the second instruction, the store, so the 7 is already pushed when the
    // run stops and global 0 is not yet written.
    ASSERT_EQ(breakpoints.ToggleBreakpoint(&program, 2, String::StringFromCStr("f.orl"), Entry("F") + 1, 1), 0);
    ContextRef context;
    context->Bind(&program, 2, nullptr);
    Messages messages;
    messages.Attach(context.context);
    // Written by the runner thread and read only after join, so it needs no lock or atomic.
    int32_t result = -1;
    std::thread runner([&] { result = context->Call(String::StringFromCStr("F")); });
    while (messages.Count() == 0)
        Thread::Sleep(1);
    // The first message is the signal that the handler has started. This check depends on the
    // handler raising the pause flag before it sends that line.
    EXPECT_EQ(__atomic_load_n(&context->Stack().pauseFlag, __ATOMIC_RELAXED), 1);
    // Atomic because the waiting thread reads the flag at the same time. Clearing it lets the run
    // go on, and the 7 in global 0 shows that the instruction under the breakpoint was still
    // executed.
    __atomic_store_n(&context->Stack().pauseFlag, 0, __ATOMIC_RELAXED);
    runner.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Global(), 7);
    char first[64];
    snprintf(first, sizeof first, "debug break in context 0x%lx", static_cast<unsigned long>(uintptr_t(context.context)));
    // After join no other thread adds lines, so they are read without the lock. The stop message
    // comes first, then the locals, and the script position is last.
    ASSERT_GE(messages.lines.size(), 2u);
    EXPECT_EQ(messages.lines[0], first);
    EXPECT_EQ(messages.lines[1], "=== locals: ===");
    EXPECT_EQ(messages.lines.back(), "F [4: f.orl]");
}

TEST_F(ScriptContextTest, LockedArrayOpRunsTheOperation)
{
    // This context is never bound, so the operation needs no program.
    ContextRef context;
    int32_t out = 0;
    auto operation = [](const DataType*, void*, void* result, void* argument) {
        *static_cast<int32_t*>(result) = *static_cast<int32_t*>(argument) * 2;
        return 1;
    };
    int32_t argument = 21;
    // The type and the array are null because this operation touches neither. It doubles 21 into
    // out, and its own return value 1 comes back through the context.
    EXPECT_EQ(context->LockedArrayOp(nullptr, operation, nullptr, &out, &argument), 1);
    EXPECT_EQ(out, 42);
}

} // namespace
