/*
 * Checks the script functions that construct, destroy and copy values, and the code that stores
 * and destroys globals. The tests build their types by hand, with explicit offsets and sizes, and
 * have the generators emit code for them. They then compare the listing or run the code on raw
 * memory, where reference counts and the live-object count show what was taken and released. Where
 * script objects are made, the order matters: global space for the class tables comes first, then
 * generation, then filling the tables, and only then the first constructor call.
 */
#include "script/compiler/LifetimeFunctions.h"

#include "script/compiler/CompileContext.h"
#include "script/vm/Builtins.h"
#include "tests/script/compiler/CompilerTestTypes.h"
#include "tests/script/vm/ScriptTestSupport.h"
#include "tests/script/vm/VmTestRig.h"

#include <initializer_list>

using LifetimeFunctionsTest = ScriptVmTest;

// Calls a generated function with its arguments pushed in order, then pops
// them as a caller does; fails the test when the stack is not balanced.
static void RunLifetimeFunction(VmRig& rig, const char* function, std::initializer_list<uint64_t> args)
{
    // The first argument ends up deepest, so generated code finds the last one nearest the top of
    // the stack.
    for (uint64_t arg : args)
        rig.stack.PushWord(arg);
    EXPECT_EQ(rig.Call(function, kCheckedMode), VmResult_Halt) << function;
    // The callee leaves its arguments in place. The depth equals the argument count only if the
    // stack was empty before the pushes, so this helper cannot be used with other words already on
    // the stack.
    EXPECT_EQ(rig.Depth(), int32_t(args.size())) << function;
    rig.stack.Pop(int32_t(args.size()));
}

// Goes through uintptr_t so that a pointer of the platform's width becomes one 64-bit stack word.
static uint64_t Address(const void* pointer) { return uint64_t(uintptr_t(pointer)); }

template<class T>
static T& At(uint8_t* base, int32_t offset)
{
    // What an assignment through this reference does depends on T. String counts a reference,
    // while void* stores bare bits, so tests that plant an object pointer must adjust the object's
    // counts themselves.
    return *reinterpret_cast<T*>(base + offset);
}

// "object" (table at 8) and "Thing" deriving from it (table at 24).
struct ObjectClasses {
    DataType* object;
    DataType* thing;
};

// Leaves both tables unfilled. Callers generate the rest of their functions first and then call
// kit.FillTable for both classes before constructing a Thing.
static ObjectClasses MakeObjectClasses(VmRig& rig, TypeKit& kit)
{
    // The tables at offsets 8 and 24 lie in the global data, so the space must exist before the
    // classes do.
    rig.MakeGlobals(64);
    ObjectClasses classes;
    classes.object = kit.Class("object", nullptr, 8);
    classes.thing = kit.Class("Thing", classes.object, 24);
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void.
    EXPECT_TRUE(GenerateConstructor(classes.thing, rig.program));
    EXPECT_TRUE(GenerateDestructorAndCopy(classes.thing, rig.program));
    return classes;
}

// Fills one struct with the member kinds that need care, copies it, then destroys the copy and the
// source. The counts after each step show that every reference taken is given back exactly once.
TEST_F(LifetimeFunctionsTest, StructSurvivesConstructCopyAndDestroy)
{
    VmRig rig;
    TypeKit kit(rig.program);
    ObjectClasses classes = MakeObjectClasses(rig, kit);
    TypeRef text(kit.Kind(Kind_String));
    DataType* inner = kit.Struct("Inner", {{"x", TypeRef(kit.Kind(Kind_Int)), 0}, {"label", text, 8}}, 16);
    // The offsets are laid out by hand and must agree with the raw accesses below: names takes 24
    // to 47 (3 strings of 8), inner takes 48 to 79 (2 elements of 16), w follows at 80, giving 88
    // in total.
    DataType* outer = kit.Struct("Outer",
                                 {{"a", TypeRef(kit.Kind(Kind_Int)), 0},
                                  {"b", TypeRef(kit.Kind(Kind_Float)), 4},
                                  {"s", text, 8},
                                  {"p", TypeRef(kit.Pointer(Kind_StrongPointer, classes.thing)), 16},
                                  {"names", TypeRef(kit.Array(Kind_StaticArray, text, 3)), 24},
                                  {"inner", TypeRef(kit.Array(Kind_StaticArray, TypeRef(inner), 2)), 48},
                                  {"w", TypeRef(kit.Pointer(Kind_WeakPointer, classes.thing)), 80}},
                                 88);
    ASSERT_TRUE(GenerateConstructor(outer, rig.program));
    ASSERT_TRUE(GenerateDestructorAndCopy(outer, rig.program));
    kit.FillTable(classes.object);
    kit.FillTable(classes.thing);

    // Taken before the allocation, so the later comparisons count only this one object.
    int32_t liveBefore = rig.program.data.liveObjects;
    void* thing = AllocScriptObject(classes.thing);
    ASSERT_NE(thing, nullptr);
    RunLifetimeFunction(rig, "$ctor$Thing", {Address(thing)});
    EXPECT_EQ(rig.program.data.liveObjects, liveBefore + 1);
    EXPECT_EQ(ObjectClass(thing), classes.thing);

    String hello = String::StringFromCStr("hello");
    String names[3] = {String::StringFromCStr("n0"), String::StringFromCStr("n1"), String::StringFromCStr("n2")};
    String label = String::StringFromCStr("label");
    // Plain byte buffers have no C++ destructor, so only the generated functions release what is
    // stored in them. b is merely zeroed and never goes through the constructor, which makes the
    // copy start from all-zero slots.
    alignas(8) uint8_t a[88] = {};
    alignas(8) uint8_t b[88] = {};
    RunLifetimeFunction(rig, "$ctor$Outer", {Address(a)});
    At<int32_t>(a, 0) = -7;
    At<float>(a, 4) = 2.5f;
    At<String>(a, 8) = hello;
    At<void*>(a, 16) = thing;
    // The line above stored the pointer without counting it, so the reference held by a is entered
    // by hand. The weak count for offset 80 needs the same treatment.
    ObjectHeader(thing)->strong = 1;
    for (int32_t i = 0; i < 3; i++)
        At<String>(a, 24 + 8 * i) = names[i];
    At<int32_t>(a, 48) = 11;
    At<String>(a, 56) = label;
    // This is the label of the second inner element: 48 + 16 + 8 = 72.
    At<String>(a, 72) = label;
    At<void*>(a, 80) = thing;
    ObjectHeader(thing)->weak++;

    RunLifetimeFunction(rig, "$copy$Outer", {Address(a), Address(b)});
    EXPECT_EQ(At<int32_t>(b, 0), -7);
    EXPECT_EQ(At<float>(b, 4), 2.5f);
    EXPECT_STREQ(At<String>(b, 8).CStr(), "hello");
    EXPECT_EQ(At<void*>(b, 16), thing);
    EXPECT_STREQ(At<String>(b, 40).CStr(), "n2");
    EXPECT_EQ(At<int32_t>(b, 48), 11);
    EXPECT_STREQ(At<String>(b, 72).CStr(), "label");
    EXPECT_EQ(ObjectHeader(thing)->strong, 2);
    // One weak reference was added by hand and one by the copy, so the count stood at 1 before
    // either.
    EXPECT_EQ(ObjectHeader(thing)->weak, 3);
    // The local variable, a and b hold one reference each. The label has 5: the local plus two
    // inner elements in each of the two structs.
    EXPECT_EQ(StringRefs(hello), 3);
    EXPECT_EQ(StringRefs(label), 5);

    RunLifetimeFunction(rig, "$dtor$Outer", {Address(b)});
    EXPECT_EQ(ObjectHeader(thing)->strong, 1);
    // Destroying b gives up one of two strong references, so the object must outlive it. It goes
    // only when a is destroyed too.
    EXPECT_EQ(rig.program.data.liveObjects, liveBefore + 1);
    RunLifetimeFunction(rig, "$dtor$Outer", {Address(a)});
    EXPECT_EQ(rig.program.data.liveObjects, liveBefore);
    // The destructor also clears the pointer slot and does not leave the old address behind.
    EXPECT_EQ(At<void*>(a, 16), nullptr);
    EXPECT_EQ(StringRefs(hello), 1);
    EXPECT_EQ(StringRefs(label), 1);
    for (const String& name : names)
        EXPECT_EQ(StringRefs(name), 1);
}

// The int at 0 and the float at 4 need no reference counting and touch each other, so a single
// 8-byte block copy serves both. The string at 8 needs its own counted copy.
TEST_F(LifetimeFunctionsTest, CopyMergesAdjacentPlainMembers)
{
    ScriptProgram program(false);
    TypeKit kit(program);
    DataType* type = kit.Struct("Mixed",
                                {{"i", TypeRef(kit.Kind(Kind_Int)), 0},
                                 {"f", TypeRef(kit.Kind(Kind_Float)), 4},
                                 {"s", TypeRef(kit.Kind(Kind_String)), 8}},
                                16);
    ASSERT_TRUE(GenerateDestructorAndCopy(type, program));
    std::string copy = ListCode(program, type->copyEntry);
    // The listing runs on past the end of the function, so it is cut after the first "ret 1",
    // which is 5 characters long.
    copy = copy.substr(0, copy.find("ret 1") + 5);
    // Both pushes of a pair use index 2: pushing the source moves the destination one slot further
    // from the top, from 1 to 2.
    EXPECT_EQ(copy, "lpushptr 2\n"
                    "lpushptr 2\n"
                    "pcopy 8\n"
                    "lpushptr 2\n"
                    "aadd_iconst 8\n"
                    "lpushptr 2\n"
                    "aadd_iconst 8\n"
                    "bcall 8 (*PCOPYSTR)\n"
                    "ret 1"); // pop 1 and ret 0 combined
}

TEST_F(LifetimeFunctionsTest, VectorConstructorRunsPerElementAndNotForZero)
{
    VmRig rig;
    TypeKit kit(rig.program);
    ObjectClasses classes = MakeObjectClasses(rig, kit);
    // The Thing is held by value at offset 0, so each 24-byte Holder begins with the object
    // itself, and its class can be read at items + 24 * i.
    DataType* holder = kit.Struct("Holder", {{"t", TypeRef(classes.thing, kTypeForceConstruct), 0}}, 24);
    ASSERT_TRUE(GenerateConstructor(holder, rig.program));
    kit.FillTable(classes.object);
    kit.FillTable(classes.thing);
    int32_t live = rig.program.data.liveObjects;

    // A null address with count 0: any access would be a runtime error.
    RunLifetimeFunction(rig, "$vctor$Holder", {0, 0});
    EXPECT_EQ(rig.program.data.liveObjects, live);

    alignas(8) uint8_t items[3 * 24] = {};
    RunLifetimeFunction(rig, "$vctor$Holder", {Address(items), 3});
    // The items lie in a local buffer and were never allocated, so it is the constructor that
    // raises the live count.
    EXPECT_EQ(rig.program.data.liveObjects, live + 3);
    for (int32_t i = 0; i < 3; i++)
        EXPECT_EQ(ObjectClass(items + 24 * i), classes.thing) << i;
}

// Assigns a variable the object it already holds as its sole owner. Releasing the old value before
// referencing the new one would take the count from 1 to 0 and destroy the object in
// mid-assignment.
TEST_F(LifetimeFunctionsTest, StrongSelfAssignmentKeepsObjectAlive)
{
    VmRig rig;
    TypeKit kit(rig.program);
    ObjectClasses classes = MakeObjectClasses(rig, kit);
    DataType* pointer = kit.Pointer(Kind_StrongPointer, classes.thing);
    ASSERT_TRUE(GenerateDestructorAndCopy(pointer, rig.program));
    kit.FillTable(classes.object);
    kit.FillTable(classes.thing);
    int32_t live = rig.program.data.liveObjects;

    void* thing = AllocScriptObject(classes.thing);
    RunLifetimeFunction(rig, "$ctor$Thing", {Address(thing)});
    ObjectHeader(thing)->strong = 1;
    void* variable = thing;
    String copyName = String::Printf("$copy$%s", pointer->ToString().CStr());
    // Unlike the struct copy, which takes two addresses, the pointer copy takes the pointer value
    // itself and the address of the variable to change.
    RunLifetimeFunction(rig, copyName.CStr(), {Address(thing), Address(&variable)});
    EXPECT_EQ(variable, thing);
    EXPECT_EQ(ObjectHeader(thing)->strong, 1);
    EXPECT_EQ(rig.program.data.liveObjects, live + 1);

    String dtorName = String::Printf("$dtor$%s", pointer->ToString().CStr());
    RunLifetimeFunction(rig, dtorName.CStr(), {Address(&variable)});
    EXPECT_EQ(variable, nullptr);
    EXPECT_EQ(rig.program.data.liveObjects, live);
}

// Destroying a pointer does not depend on the class pointed to, so all weak pointers here use one
// destructor pair and the strong pointer uses another. Copy functions stay separate for each
// pointer type.
TEST_F(LifetimeFunctionsTest, PointerKindsShareOneDestructorPairEach)
{
    ScriptProgram program(false);
    TypeKit kit(program);
    program.data.globals.Resize(64);
    DataType* first = kit.Class("First", nullptr, 8);
    DataType* second = kit.Class("Second", nullptr, 24);
    DataType* weakFirst = kit.Pointer(Kind_WeakPointer, first);
    DataType* weakSecond = kit.Pointer(Kind_WeakPointer, second);
    DataType* strongFirst = kit.Pointer(Kind_StrongPointer, first);
    for (DataType* type : {weakFirst, weakSecond, strongFirst})
        ASSERT_TRUE(GenerateDestructorAndCopy(type, program));
    EXPECT_EQ(weakFirst->destructorEntry, weakSecond->destructorEntry);
    EXPECT_EQ(weakFirst->vectorDestructorEntry, weakSecond->vectorDestructorEntry);
    EXPECT_NE(weakFirst->copyEntry, weakSecond->copyEntry);
    EXPECT_NE(strongFirst->destructorEntry, weakFirst->destructorEntry);
    // The first index selects the kind, 0 for weak and 1 for strong; element 0 of each row is the
    // single-value destructor.
    EXPECT_EQ(program.pointerDestructors[0][0], weakFirst->destructorEntry);
    EXPECT_EQ(program.pointerDestructors[1][0], strongFirst->destructorEntry);
    // The second weak type gets no function under its own name, so code that destroys such a value
    // must go by destructorEntry and not look up a name.
    EXPECT_EQ(program.FindFunction(String::Printf("$dtor$%s", weakSecond->ToString().CStr())), nullptr);
}

TEST_F(LifetimeFunctionsTest, ClassDestructorRestoresOwnTableBeforeBody)
{
    ScriptProgram program(false);
    TypeKit kit(program);
    DataType* type = kit.Class("Actorish", nullptr, 40);
    int marker = 0;
    // Only the address matters: the generator hands the body on as an opaque pointer, and the test
    // looks for the same address in the pending list.
    type->destructorBody = &marker;
    Array<PendingBody> bodies;
    // A refused call leaves the entry at -1, so the same type can be tried again with a list and
    // then succeeds.
    EXPECT_FALSE(GenerateDestructorAndCopy(type, program)) << "a body needs somewhere to go";
    EXPECT_EQ(type->destructorEntry, -1);
    ASSERT_TRUE(GenerateDestructorAndCopy(type, program, &bodies));
    ASSERT_EQ(bodies.count, 1);
    EXPECT_TRUE(bodies[0].destructor);
    EXPECT_EQ(bodies[0].body, &marker);
    std::string listing = ListCode(program, type->destructorEntry);
    // The listing is cut at the first loadthis. Before that point the address of the class's table
    // at global offset 40 has already been written through the object pointer.
    EXPECT_EQ(listing.substr(0, listing.find("loadthis")), "gloadadr 40\n"
                                                           "lpushptr 2\n"
                                                           "pstoreptr_imm 8\n"
                                                           "lpushptr 1\n");
    // A class gets neither a vector destructor nor a copy function; -1 marks both as absent.
    EXPECT_EQ(type->vectorDestructorEntry, -1);
    EXPECT_EQ(type->copyEntry, -1);
}

// The same function is generated for both targets, and its first instruction reads the last
// argument: slot 1 without the JIT flag, slot 0 with it. Generated code must therefore take the
// flag into account when it computes argument slots.
TEST_F(LifetimeFunctionsTest, JitTargetUsesArgumentSlotsOneLower)
{
    struct Case { bool jit; const char* head; };
    for (const Case& c : {Case{false, "lpush32 1\n"}, Case{true, "lpush32 0\n"}}) {
        ScriptProgram program(c.jit);
        TypeKit kit(program);
        DataType* type = kit.Struct("Named", {{"s", TypeRef(kit.Kind(Kind_String)), 0}}, 8);
        ASSERT_TRUE(GenerateDestructorAndCopy(type, program));
        EXPECT_EQ(ListCode(program, type->vectorDestructorEntry).substr(0, 10), c.head) << c.jit;
    }
}

TEST_F(LifetimeFunctionsTest, StaticArrayOfClassValuesIsRefused)
{
    ScriptProgram program(false);
    TypeKit kit(program);
    program.data.globals.Resize(64);
    DataType* element = kit.Class("Boxed", nullptr, 8);
    DataType* array = kit.Array(Kind_StaticArray, TypeRef(element, kTypeForceConstruct), 2);
    // Code is appended, so an entry at or beyond this length was generated by the calls below.
    int32_t length = program.CodeLength();
    EXPECT_FALSE(GenerateConstructor(array, program));
    EXPECT_FALSE(GenerateDestructorAndCopy(array, program));
    EXPECT_EQ(array->constructorEntry, -1);
    EXPECT_EQ(array->destructorEntry, -1);
    EXPECT_EQ(array->copyEntry, -1);
    // Only the element's own functions were generated.
    EXPECT_GE(element->constructorEntry, length);
}

// The hook is a plain function pointer without a context argument, so it reports through
// file-level variables.
static int32_t nativeHookCalls = 0;
static void* nativeHookObject = nullptr;
static void* NativeHook(void* memory)
{
    nativeHookCalls++;
    nativeHookObject = memory;
    return memory;
}

// For a native struct the constructor only passes the address and the type index to the builtin
// and returns. No code is emitted for the string member, although it is marked for construction.
TEST_F(LifetimeFunctionsTest, NativeConstructorHookGetsTypeIndex)
{
    VmRig rig;
    TypeKit kit(rig.program);
    DataType* type = kit.Struct("Handle", {{"s", TypeRef(kit.Kind(Kind_String), kTypeForceConstruct), 8}}, 16);
    type->declarationFlags |= kDeclNative;
    type->nativeConstructor = reinterpret_cast<void*>(&NativeHook);
    ASSERT_TRUE(GenerateConstructor(type, rig.program));
    std::string listing = ListCode(rig.program, type->constructorEntry);
    // The type index depends on how many types are registered already, so the expected text is
    // built from the actual value.
    std::string expected = "lpushptr 1\npush_iconst " + std::to_string(type->typeIndex) + "\nbcall 61 (*NATIVE_CTOR)\nret 1\n";
    EXPECT_EQ(listing.substr(0, expected.size()), expected);
    alignas(8) uint8_t memory[16] = {};
    nativeHookCalls = 0;
    RunLifetimeFunction(rig, "$ctor$Handle", {Address(memory)});
    EXPECT_EQ(nativeHookCalls, 1);
    EXPECT_EQ(nativeHookObject, memory);
}

// Shared by the two natives below, which have no other way to report to the test. The element
// index starts at -1 so that a call that never happened cannot pass for type 0.
struct ArrayNativeLog {
    int32_t resets = 0;
    int32_t assigns = 0;
    int32_t elementIndex = -1;
    void* self = nullptr;
};
static ArrayNativeLog arrayLog;

static void VM_CALL StandInReset(NativeFrame* frame)
{
    arrayLog.resets++;
    arrayLog.elementIndex = frame->ArgInt(0);
    arrayLog.self = frame->thisReg;
}

static void VM_CALL StandInAssign(NativeFrame* frame)
{
    arrayLog.assigns++;
    arrayLog.elementIndex = frame->ArgInt(0);
    arrayLog.self = frame->thisReg;
}

// Array destruction and copying are left to natives that receive the target array in the this
// register and the element's type index as argument 0. The natives here only record the call, so
// the zeroed arrays are never interpreted.
TEST_F(LifetimeFunctionsTest, DynamicArraysCallTheArrayNatives)
{
    VmRig rig;
    TypeKit kit(rig.program);
    // Must come before generation, which fails for a dynamic array while these names are
    // unregistered.
    rig.program.RegisterNative(String::StringFromCStr("__da_reset"), &StandInReset);
    rig.program.RegisterNative(String::StringFromCStr("__da_assign"), &StandInAssign);
    DataType* array = kit.Array(Kind_DynamicArray, TypeRef(kit.Kind(Kind_String)));
    ASSERT_TRUE(GenerateDestructorAndCopy(array, rig.program));
    alignas(8) uint8_t from[16] = {};
    alignas(8) uint8_t to[16] = {};
    arrayLog = ArrayNativeLog();
    RunLifetimeFunction(rig, String::Printf("$dtor$%s", array->ToString().CStr()).CStr(), {Address(to)});
    EXPECT_EQ(arrayLog.resets, 1);
    EXPECT_EQ(arrayLog.self, to);
    EXPECT_EQ(arrayLog.elementIndex, kit.Kind(Kind_String)->typeIndex);
    RunLifetimeFunction(rig, String::Printf("$copy$%s", array->ToString().CStr()).CStr(), {Address(from), Address(to)});
    EXPECT_EQ(arrayLog.assigns, 1);
    EXPECT_EQ(arrayLog.self, to);
    // The natives ran with the target array in this register; the generated code must put the
    // earlier value back afterwards.
    EXPECT_EQ(rig.stack.thisReg, nullptr);
}

// Nothing registers the array natives in this program, so generation has nothing to call. It
// reports failure and leaves no usable entry.
TEST_F(LifetimeFunctionsTest, DynamicArrayWithoutNativeIsRefused)
{
    ScriptProgram program(false);
    TypeKit kit(program);
    DataType* array = kit.Array(Kind_DynamicArray, TypeRef(kit.Kind(Kind_String)));
    EXPECT_FALSE(GenerateDestructorAndCopy(array, program));
    EXPECT_EQ(array->destructorEntry, -1);
}

TEST_F(LifetimeFunctionsTest, GlobalsAreDestroyedLastAddedFirst)
{
    VmRig rig;
    TypeKit kit(rig.program);
    TypeRef text(kit.Kind(Kind_String));
    DataType* pair = kit.Struct("Pair", {{"x", text, 0}, {"y", text, 8}}, 16);
    ASSERT_TRUE(GenerateDestructorAndCopy(pair, rig.program));
    rig.MakeGlobals(0x20000 + 16);
    ASSERT_TRUE(AddGlobalDestructor(rig.program, text.type, 0));
    ASSERT_TRUE(AddGlobalDestructor(rig.program, pair, 16));
    // An int needs no destruction. The call still succeeds but adds no code, which is why the
    // listing starts with the pair at 16, added before it.
    ASSERT_TRUE(AddGlobalDestructor(rig.program, kit.Kind(Kind_Int), 40));
    // The global destructor is listed and run only after this call completes the code.
    rig.program.FinishCode();
    std::string listing = ListCode(rig.program, rig.program.globalDtorEntry);
    EXPECT_EQ(listing.substr(0, 12), "gloadadr 16\n");
    // The two kinds of global are handled differently: the struct's address is pushed, its
    // destructor called and the address popped, while the string needs only its offset and a
    // builtin.
    EXPECT_NE(listing.find("($dtor$Pair)\npop 1\npush_iconst 0\nbcall 5 (*GDELSTR)\nret 0\n"), std::string::npos) << listing;

    String value = String::StringFromCStr("global");
    At<String>(rig.Globals(), 0) = value;
    At<String>(rig.Globals(), 16) = value;
    At<String>(rig.Globals(), 24) = value;
    // One reference is the local variable's, one the string global's and two the pair's. Running
    // the destructor must bring the count back to 1.
    EXPECT_EQ(StringRefs(value), 4);
    EXPECT_EQ(rig.Call("$$global_dtor", kCheckedMode), VmResult_Halt);
    EXPECT_EQ(StringRefs(value), 1);
}

// An offset too large for one immediate is built from its low 16 bits and the rest: 0x1234560
// splits into 0x4560 = 17760 and 0x123 = 291, and (291 << 16) + 17760 gives the offset again. The
// code is only listed, so no globals of that size are needed.
TEST_F(LifetimeFunctionsTest, LargeGlobalOffsetsSplitIntoTwoParts)
{
    ScriptProgram program(false);
    TypeKit kit(program);
    ASSERT_TRUE(AddGlobalDestructor(program, kit.Kind(Kind_String), 0x1234560));
    program.FinishCode();
    EXPECT_EQ(ListCode(program, program.globalDtorEntry), "push_iconst 17760\n"
                                                           "push_iconst 291\n"
                                                           "ishl_iconst 16\n"
                                                           "iadd\n"
                                                           "bcall 5 (*GDELSTR)\n"
                                                           "ret 0\n");
}

// Plain values are stored by one instruction with the offset inside it, while a string goes
// through a builtin that takes the offset from the stack. A delegate is refused with exactly one
// message.
TEST_F(LifetimeFunctionsTest, StoreGlobalByKind)
{
    ScriptProgram program(false);
    CompileContext context(program);
    MessageLog log;
    log.Attach(context);
    TypeKit kit(program);
    struct Case { int32_t kind; const char* listing; };
    for (const Case& c : {Case{Kind_Int, "gstore32 24\n"}, {Kind_Double, "gstore64d 24\n"},
                          {Kind_String, "push_iconst 24\nbcall 15 (*GSTRSTORE)\n"}}) {
        // Every case appends to the same program, so each listing starts where the previous code
        // ended.
        int32_t start = program.CodeLength();
        program.MarkLabel(false);
        ASSERT_TRUE(EmitStoreGlobal(context, nullptr, kit.Kind(c.kind), 24)) << c.kind;
        EXPECT_EQ(ListCode(program, start), c.listing) << c.kind;
    }
    EXPECT_TRUE(log.errors.empty());
    EXPECT_FALSE(EmitStoreGlobal(context, nullptr, kit.Kind(Kind_Delegate), 24));
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_EQ(log.errors[0], "unsupported type for global copy");
}

TEST_F(LifetimeFunctionsTest, StoreGlobalPointerTakesItsOwnReference)
{
    VmRig rig;
    TypeKit kit(rig.program);
    ObjectClasses classes = MakeObjectClasses(rig, kit);
    CompileContext context(rig.program);
    DataType* pointer = kit.Pointer(Kind_StrongPointer, classes.thing);
    // This first call is made for its side effect of generating the pointer's functions; the store
    // code it emits is never run. The second call then finds them made, and "store" holds just the
    // store itself.
    ASSERT_TRUE(EmitStoreGlobal(context, nullptr, pointer, 40)) << "the pointer functions are made on demand";
    rig.program.DefineFunction(String::StringFromCStr("store"), nullptr, String());
    ASSERT_TRUE(EmitStoreGlobal(context, nullptr, pointer, 40));
    // RunFrom starts directly at "store", so the code ends with a halt instead of a return.
    rig.program.Emit(MakeWord(Op_halt, 0));
    kit.FillTable(classes.object);
    kit.FillTable(classes.thing);

    void* thing = AllocScriptObject(classes.thing);
    RunLifetimeFunction(rig, "$ctor$Thing", {Address(thing)});
    ObjectHeader(thing)->strong = 1; // the temporary's reference
    rig.stack.PushPointer(thing);
    ASSERT_EQ(rig.RunFrom("store", kCheckedMode), VmResult_Halt);
    EXPECT_EQ(rig.Depth(), 0);
    EXPECT_EQ(At<void*>(rig.Globals(), 40), thing);
    // The global takes a reference (1 to 2) and the temporary's is released (2 to 1), so the
    // global is left as the only owner.
    EXPECT_EQ(ObjectHeader(thing)->strong, 1);

    String release = String::Printf("$dtor$%s", pointer->ToString().CStr());
    RunLifetimeFunction(rig, release.CStr(), {Address(rig.Globals() + 40)});
    // Releasing the global's slot drops the last reference. The rig is new and made only this
    // object, so the live count can be compared with 0 directly.
    EXPECT_EQ(rig.program.data.liveObjects, 0);
}
