/*
 * Checks ScriptProgram as a container, without running any script: its constructor's starting
 * state, its registries and constant pools, the layout of globals, its line and type tables, and
 * the passes that finish or patch the code. Each test builds its own program, so nothing carries
 * over between them. Within a test the expected indices, offsets and code positions are exact and
 * depend on the order of the calls. Emitted code starts at position 2, behind the two words the
 * constructor writes.
 */
#include "ScriptTestSupport.h"

#include "script/vm/Builtins.h"

#include <cmath>
#include <cstring>
#include <limits>

using ScriptProgramTest = ScriptVmTest;

TEST_F(ScriptProgramTest, StartsWithHaltAndReturn)
{
    ScriptProgram program(false);
    ASSERT_EQ(program.code.count, 2);
    EXPECT_EQ(program.code[0], uint32_t(Op_halt));
    EXPECT_EQ(program.code[1], uint32_t(Op_ret));
    ASSERT_EQ(program.labelPositions.count, 2);
    EXPECT_EQ(program.labelPositions[0], 1);
    EXPECT_EQ(program.labelPositions[1], 2);
    // The constructor entry is the position just past the two initial words, while -1 stands for
    // having no destructor function.
    EXPECT_EQ(program.globalCtorEntry, 2);
    EXPECT_EQ(program.globalDtorEntry, -1);
}

TEST_F(ScriptProgramTest, BuiltinsTakeTheirOwnNativeIndices)
{
    ScriptProgram program(false);
    // A builtin's native index equals its enum value, so kBuiltinNames has to stay in the same
    // order as the enum.
    for (int32_t i = 0; i < Builtin_Count; i++) {
        EXPECT_EQ(program.FindNativeCStr(kBuiltinNames[i]), i);
        EXPECT_STREQ(program.NativeName(i).CStr(), kBuiltinNames[i]);
    }
    // An index just past either end gives an empty name.
    EXPECT_TRUE(program.NativeName(Builtin_Count).IsEmpty());
    EXPECT_TRUE(program.NativeName(-1).IsEmpty());
}

// Two functions, so that the address left in the table shows which registration won.
static void VM_CALL NativeA(NativeFrame*) {}
static void VM_CALL NativeB(NativeFrame*) {}

TEST_F(ScriptProgramTest, NativeRegistrationKeepsTheFirst)
{
    ScriptProgram program(false);
    String name = String::StringFromCStr("Actor::Spawn");
    int32_t index = program.RegisterNative(name, NativeA);
    EXPECT_EQ(index, Builtin_Count);
    // Registering a known name returns the old index and leaves the old function in place.
    EXPECT_EQ(program.RegisterNative(name, NativeB), index);
    EXPECT_EQ(program.data.natives[index], &NativeA);
    EXPECT_EQ(program.FindNative(name), index);
    EXPECT_EQ(program.FindNativeCStr("missing"), -1);

    int32_t cls = program.RegisterNativeClass(String::StringFromCStr("Actor"), nullptr, nullptr, 64, 8, false);
    int32_t st = program.RegisterNativeClass(String::StringFromCStr("Vec3"), nullptr, nullptr, 12, 4, true);
    // Duplicates are found by name alone: asking for a struct called Actor returns the existing
    // class, and its size stays 64 instead of becoming 1. The two lookups below do tell classes
    // from structs.
    EXPECT_EQ(program.RegisterNativeClass(String::StringFromCStr("Actor"), nullptr, nullptr, 1, 1, true), cls);
    EXPECT_EQ(program.FindNativeClass(String::StringFromCStr("Actor")), cls);
    EXPECT_EQ(program.FindNativeStruct(String::StringFromCStr("Actor")), -1);
    EXPECT_EQ(program.FindNativeStruct(String::StringFromCStr("Vec3")), st);
    EXPECT_EQ(program.FindNativeClass(String::StringFromCStr("Vec3")), -1);
    EXPECT_EQ(program.data.nativeClasses[cls].size, 64);
}

// Gives the bit pattern, because == treats -0.0f and 0.0f as equal and so cannot show which one
// was stored.
static uint32_t FloatBits(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, 4);
    return bits;
}

TEST_F(ScriptProgramTest, PoolsDeduplicate)
{
    ScriptProgram program(false);
    EXPECT_EQ(program.AddIntConstant(0x1000000), 0);
    EXPECT_EQ(program.AddIntConstant(-0x1000000), 1);
    EXPECT_EQ(program.AddIntConstant(0x1000000), 0);

    // Negative zero goes in first on purpose: the pool must store it as positive zero, not merely
    // match it with a later 0.0f.
    EXPECT_EQ(program.AddFloatConstant(-0.0f), 0);
    EXPECT_EQ(program.AddFloatConstant(0.0f), 0);
    ASSERT_EQ(program.data.floatPool.count, 1);
    EXPECT_EQ(FloatBits(program.data.floatPool[0]), 0u);

    float nanA, nanB;
    // Two NaNs that differ only in the lowest bit. They get separate entries, 1 and 2, yet adding
    // nanA again finds 1, which a float comparison could not do since a NaN never equals itself.
    uint32_t a = 0x7FC00000, b = 0x7FC00001;
    memcpy(&nanA, &a, 4);
    memcpy(&nanB, &b, 4);
    EXPECT_EQ(program.AddFloatConstant(nanA), 1);
    EXPECT_EQ(program.AddFloatConstant(nanB), 2);
    EXPECT_EQ(program.AddFloatConstant(nanA), 1);

    EXPECT_EQ(program.AddDoubleConstant(-0.0), 0);
    EXPECT_EQ(program.AddDoubleConstant(0.0), 0);
    EXPECT_FALSE(std::signbit(program.data.doublePool[0]));
    EXPECT_EQ(program.AddDoubleConstant(0.5), 1);

    // Longs are numbered apart from doubles: the double pool already has two entries, but the
    // first long gets index 0.
    EXPECT_EQ(program.AddLongConstant(1ull << 40), 0);
    EXPECT_EQ(program.AddLongConstant(1ull << 40), 0);
    EXPECT_EQ(program.AddWideConstant(1ull << 40), 0);
    EXPECT_EQ(program.AddWideConstant(7), 1);

    EXPECT_EQ(program.AddStringConstant(String::StringFromCStr("hi")), 0);
    EXPECT_EQ(program.AddStringConstant(String::StringFromCStr("there")), 1);
    EXPECT_EQ(program.AddStringConstant(String::StringFromCStr("hi")), 0);
}

TEST_F(ScriptProgramTest, GlobalsAlignAndZero)
{
    ScriptProgram program(false);
    EXPECT_EQ(program.AllocGlobal(TypeRef(program.BuiltinType(Kind_Byte))), 0);
    // A reference is 8 bytes aligned to 8 whatever it refers to.
    EXPECT_EQ(program.AllocGlobal(TypeRef(program.BuiltinType(Kind_Byte), kTypeReference)), 8);
    // The reference starts at 8 and takes 8 bytes, so the count includes the padding behind the
    // byte.
    EXPECT_EQ(program.data.globals.count, 16);
    EXPECT_EQ(program.data.globalsAlignment, 8);
    // Size 0: the current end, nothing reserved.
    EXPECT_EQ(program.AllocGlobal(TypeRef(program.BuiltinType(Kind_Void))), 16);
    EXPECT_EQ(program.data.globals.count, 16);
    EXPECT_EQ(program.AllocNamedGlobal(TypeRef(program.BuiltinType(Kind_Delegate)), String::StringFromCStr("onHit")), 16);
    EXPECT_EQ(program.data.globals.count, 32);
    const NamedGlobal* named = program.data.namedGlobals.FindValue(String::StringFromCStr("onHit"));
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->offset, 16);
    program.AllocGlobal(TypeRef(program.BuiltinType(Kind_Short)));
    // The short lands at 32, and aligning the end to 16 moves it up to 48. The recorded alignment
    // rises from 8 to 16 as well.
    program.AlignGlobals(16);
    EXPECT_EQ(program.data.globals.count, 48);
    EXPECT_EQ(program.data.globalsAlignment, 16);
    // Padding has to be zero too, not just the allocated variables.
    for (uint8_t byte : program.data.globals)
        EXPECT_EQ(byte, 0);
}

TEST_F(ScriptProgramTest, LineTable)
{
    ScriptProgram program(false);
    String file = String::StringFromCStr("a.orl");
    String other = String::StringFromCStr("b.orl");
    program.AddLineRecord(2, 10, file);
    program.AddLineRecord(2, 11, file);  // same position: replaced
    program.AddLineRecord(3, 11, file);  // same line and file: ignored
    program.AddLineRecord(4, 11, other); // other file: appended
    program.AddLineRecord(5, 12, other);
    ASSERT_EQ(program.lines.count, 3);
    EXPECT_EQ(program.lines[0].position, 2);
    EXPECT_EQ(program.lines[0].line, 11);
    EXPECT_EQ(program.lines[1].position, 4);
    EXPECT_EQ(program.lines[2].line, 12);
}

TEST_F(ScriptProgramTest, BuiltinTypesRegisteredInOrder)
{
    ScriptProgram program(false);
    // Kind numbers listed by type index. The two differ from index 6 on; kind 7, for example, sits
    // at index 12.
    const int32_t order[] = {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 7, 14, 17, 19, 16, 18, 15, 21, 20};
    ASSERT_EQ(program.types.count, 21);
    for (int32_t i = 0; i < 21; i++) {
        EXPECT_EQ(program.types[i]->kind, order[i]);
        EXPECT_EQ(program.types[i]->typeIndex, i);
    }
    // The struct kind has a builtin type object but no place in the type table.
    EXPECT_EQ(program.BuiltinType(Kind_Struct)->typeIndex, -1);
    EXPECT_EQ(program.BuiltinType(Kind_Delegate)->size, 16);
    EXPECT_EQ(program.BuiltinType(Kind_Delegate)->alignment, 8);
    EXPECT_EQ(program.BuiltinType(Kind_Char)->size, 4);
}

TEST_F(ScriptProgramTest, AddTypeDeduplicatesDerivedTypesByName)
{
    ScriptProgram program(false);
    DataType* first = DataType::New();
    first->kind = Kind_DynamicArray;
    first->element = TypeRef(program.BuiltinType(Kind_Int));
    // Copied before registration, so the copy does not carry a type index of its own.
    DataType* second = DataType::NewCopy(*first);
    DataType* registered = program.AddType(first);
    EXPECT_EQ(registered, first);
    // AddType takes ownership, so second must not be used after this call; the returned pointer is
    // the one to keep.
    EXPECT_EQ(program.AddType(second), first); // the copy is freed
    EXPECT_EQ(first->typeIndex, 21);

    // Structs are not deduplicated by name.
    DataType* a = DataType::New();
    a->kind = Kind_Struct;
    a->name = String::StringFromCStr("S");
    DataType* b = DataType::NewCopy(*a);
    EXPECT_EQ(program.AddType(a), a);
    EXPECT_EQ(program.AddType(b), b);
}

TEST_F(ScriptProgramTest, Breakpoints)
{
    ScriptProgram program(false);
    // Lands at position 2, the word the breakpoint is set on.
    program.Emit(MakeWord(Op_pop, 7));
    EXPECT_FALSE(program.SetBreakpoint(2, true)); // no saved opcodes yet
    program.SaveOpcodes();
    uint32_t before = program.code[2];
    EXPECT_TRUE(program.SetBreakpoint(2, true));
    // Only the opcode is swapped. The operand 7 stays in the word, and clearing the breakpoint
    // restores the saved opcode.
    EXPECT_EQ(WordOpcode(program.code[2]), uint32_t(Op_break));
    EXPECT_EQ(WordUnsigned(program.code[2]), 7u);
    EXPECT_TRUE(program.SetBreakpoint(2, false));
    EXPECT_EQ(program.code[2], before);
    EXPECT_FALSE(program.SetBreakpoint(program.code.count, true));
    EXPECT_FALSE(program.SetBreakpoint(-1, true));
    EXPECT_TRUE(program.IsCodeAddress(&program.code[2]));
    // The end is exclusive: one past the last word is not a code address.
    EXPECT_FALSE(program.IsCodeAddress(program.code.data + program.code.count));
}

TEST_F(ScriptProgramTest, InlineDataRanges)
{
    ScriptProgram program(false);
    // The range is half open: 5 to 8 covers positions 5, 6 and 7.
    program.AddInlineData(5, 8);
    program.AddInlineData(10, 11);
    struct Case { int32_t position; bool inside; };
    // Only the first element names Case, since the list's element type is deduced from it.
    for (const Case& c : {Case{4, false}, {5, true}, {7, true}, {8, false}, {10, true}, {11, false}})
        EXPECT_EQ(program.IsInlineData(c.position), c.inside) << c.position;
}

TEST_F(ScriptProgramTest, NoDestructorFunctionWithoutDestructors)
{
    ScriptProgram program(false);
    program.FinishCode();
    EXPECT_EQ(program.globalDtorEntry, -1);
    EXPECT_EQ(program.code.count, 2);
    EXPECT_EQ(program.codeEnds[0], 2);
}

TEST_F(ScriptProgramTest, DestructorListCallsReachTheirTargets)
{
    ScriptProgram program(false);
    // The two destructors are one word each, at positions 2 and 3, which puts the generated
    // function at 4.
    program.DefineFunction(String::StringFromCStr("A::~A"), nullptr, String());
    program.EmitOp(Op_ret, 1);
    program.DefineFunction(String::StringFromCStr("B::~B"), nullptr, String());
    program.EmitOp(Op_ret, 1);
    // Filled at the front: the last global's destruction runs first.
    program.PushDestructorWord(MakeWord(Op_pop, 1));
    // Each group is pushed backwards as pop, call, gloadadr, so it runs as gloadadr, call, pop.
    program.PushDestructorCall(2);
    program.PushDestructorWord(MakeWord(Op_gloadadr, 0));
    program.PushDestructorWord(MakeWord(Op_pop, 1));
    program.PushDestructorCall(3);
    program.PushDestructorWord(MakeWord(Op_gloadadr, 8));
    program.FinishCode();
    int32_t entry = program.globalDtorEntry;
    EXPECT_EQ(entry, 4);
    EXPECT_EQ(program.FunctionNameAt(entry), "$$global_dtor");
    // The words run as gloadadr 8, call, pop, gloadadr 0, call, ret. The calls therefore sit at 5
    // and 8, and reach B::~B at 3 and A::~A at 2.
    EXPECT_EQ(BranchTarget(entry + 1, program.code[entry + 1]), 3);
    EXPECT_EQ(BranchTarget(entry + 4, program.code[entry + 4]), 2);
    // The closing ret takes the last pop with it.
    EXPECT_EQ(program.code[entry + 5], MakeWord(Op_ret, 1));
    EXPECT_EQ(program.code.count, entry + 6);
    EXPECT_EQ(program.codeEnds[0], program.code.count);
}

TEST_F(ScriptProgramTest, VirtualTables)
{
    ScriptProgram program(false);
    int32_t offset = program.AllocGlobal(TypeRef(program.BuiltinType(Kind_Long)));
    program.AllocGlobal(TypeRef(program.BuiltinType(Kind_Long)));
    // Registers two 8-byte slots starting at offset, which the two longs above reserve side by
    // side.
    program.AddVirtualTable(offset, 2);
    // Slots hold code positions at this stage. The -1 makes the check fail, and replacing it with
    // 0 makes it pass.
    int64_t slots[2] = {1, -1};
    memcpy(&program.data.globals[offset], slots, 16);
    EXPECT_FALSE(program.CheckVirtualTables());
    slots[1] = 0;
    memcpy(&program.data.globals[offset], slots, 16);
    EXPECT_TRUE(program.CheckVirtualTables());
    // Replaces the positions in the tables with machine addresses: slot 0 changes from 1 to the
    // address of code[1]. That address is valid only while the code buffer stays where it is.
    program.ResolveCodeAddresses();
    uint64_t address;
    memcpy(&address, &program.data.globals[offset], 8);
    EXPECT_EQ(address, uint64_t(reinterpret_cast<uintptr_t>(&program.code[1])));
}
