// The builtin routines called on a stack the way bcall calls them: the table
// and its registration, strings and text conversions, objects and their
// counts, delegates, array references, and 64-bit results against Python.
#include "Core/Reflect/ObjHeap.h"
#include "Core/Text/Name.h"
#include "script/vm/BuiltinRoutines.h"
#include "script/vm/ScriptObject.h"
#include "tests/Support/PythonOracle.h"
#include "tests/script/vm/ScriptTestSupport.h"
#include "tests/script/vm/VmTestRig.h"

#include <cinttypes>
#include <sstream>
#include <vector>

namespace {

// Goes straight to the table row and hands it the rig's stack, so no bytecode is assembled or run.
// The index is not checked. Operands must already be pushed with the last one on top, and the
// caller pops what the routine leaves.
void Call(VmRig& rig, int32_t index) { kBuiltinTable[index].routine(&rig.stack); }

String Text(const char* text) { return String::StringFromCStr(text); }

// Slots count from the top of the stack, so slot 0 is the last word pushed. The characters are
// copied into a std::string, which stays valid after the slot's own string is released.
std::string SlotText(VmRig& rig, int32_t slot) { return rig.stack.ArgString(slot)->CStr(); }

// A class "name" of the given size registered in the program's class map.
DataType* AddClass(ScriptProgram& program, const char* name, DataType* base = nullptr)
{
    DataType* type = DataType::New();
    type->kind = Kind_Class;
    // 40 bytes are five 64-bit words, the size of the uint64_t object[5] buffers that stand for
    // instances in the tests below.
    type->size = 40;
    type->alignment = 8;
    type->name = Text(name);
    if (base)
        type->base = TypeRef(base);
    // AddType returns the type to use from here on, so the ancestor list and the name binding must
    // go to the returned pointer and not to the one passed in.
    type = program.AddType(type);
    // The base has to be set before this, or the list would lack it and the class tests against a
    // base class would fail.
    type->BuildAncestorList();
    program.BindClassName(type->className, type);
    return type;
}

} // namespace

class VmBuiltinTest : public ScriptVmTest {};

TEST_F(VmBuiltinTest, TableIsInIndexOrderAndRegistersItself)
{
    // Callers index the table with an enumerator, so a row in the wrong place would run a
    // different routine without any error. Comparing the stored index and name with the position
    // catches that.
    for (int32_t i = 0; i < Builtin_Count; i++) {
        EXPECT_EQ(kBuiltinTable[i].index, i);
        EXPECT_STREQ(kBuiltinTable[i].name, kBuiltinNames[i]);
        EXPECT_NE(kBuiltinTable[i].routine, nullptr);
    }
    // One extra row follows the last builtin and ends the table with index -1 and a null name.
    EXPECT_EQ(kBuiltinTable[Builtin_Count].index, -1);
    EXPECT_EQ(kBuiltinTable[Builtin_Count].name, nullptr);
    // A new program already holds the builtins, which is why the lookups below work before
    // RegisterBuiltins is called here. Their registered names carry a leading asterisk.
    ScriptProgram program(false);
    EXPECT_EQ(program.FindNativeCStr("*FMOD"), 0);
    EXPECT_EQ(program.FindNativeCStr("*MARK_STR_DG"), 131);
    EXPECT_EQ(program.data.natives[Builtin_LSTRADD], kBuiltinTable[Builtin_LSTRADD].routine);
    // Registering a second time still succeeds, because the names resolve to the indices the rows
    // expect.
    EXPECT_TRUE(RegisterBuiltins(program));
    // A registry that already holds a native gives the rows other indices.
    ScriptProgram other(false);
    // The name map and the array are emptied together so that "Early" takes index 0. The first
    // builtin can then no longer sit at 0, and RegisterBuiltins reports the mismatch by returning
    // false.
    other.data.nativeIndex.Clear();
    other.data.natives.Resize(0);
    other.RegisterNative(Text("Early"), nullptr);
    EXPECT_FALSE(RegisterBuiltins(other));
}

TEST_F(VmBuiltinTest, StringSlotsComparisonsAndCharacters)
{
    VmRig rig;
    String held = Text("abc");
    struct Case {
        int32_t builtin;
        const char* left;
        const char* right;
        int32_t result;
    };
    // Ordering goes by the first differing character and then by length: "ab" is below "abc" as
    // its prefix, while "b" is above "abc" although it is shorter.
    for (const Case& c : {Case{Builtin_SCMPLT, "abc", "abd", 1}, {Builtin_SCMPEQ, "abc", "abd", 0},
                          {Builtin_SCMPGE, "abc", "abd", 0}, {Builtin_SCMPNE, "abc", "abd", 1},
                          {Builtin_SCMPEQ, "", "", 1}, {Builtin_SCMPLE, "ab", "abc", 1},
                          {Builtin_SCMPGT, "b", "abc", 1}}) {
        // The left operand comes in three forms: "abc" shares the string of held, an empty text is
        // a default String, and other texts are fresh strings owned by the slot alone. Sharing
        // held is what lets the uniqueness check after the loop notice a reference that was not
        // released.
        rig.stack.PushString(c.left[0] ? held.EqualsCStr(c.left) ? held : Text(c.left) : String());
        rig.stack.PushString(Text(c.right));
        Call(rig, c.builtin);
        // Both string slots are consumed and one integer takes their place.
        EXPECT_EQ(rig.Depth(), 1);
        EXPECT_EQ(rig.Int(0), c.result) << kBuiltinNames[c.builtin] << " " << c.left << " " << c.right;
        rig.stack.Pop(1);
    }
    EXPECT_TRUE(held.IsUnique()); // the comparisons released their slots

    String accented = Text("a\xC3\xA9");
    // The index counts bytes, not characters: the text is three bytes long, and index 2 gives the
    // second byte of the accented letter as 0xA9, not as a negative char. Index 3, the length, and
    // index -1 are outside and give -1.
    for (auto [index, expected] : {std::pair{0, 97}, {2, 0xA9}, {3, -1}, {-1, -1}}) {
        rig.stack.PushPointer(&accented);
        rig.stack.PushInt(index);
        Call(rig, Builtin_GETSTRCHAR);
        EXPECT_EQ(rig.Int(0), expected) << index;
        rig.stack.Pop(1);
    }
    // Truth depends on the string having characters, not on its numeric meaning, so "0" is true.
    for (auto [text, expected] : {std::pair{"", 0}, {"0", 1}}) {
        rig.stack.PushString(Text(text));
        Call(rig, Builtin_CONV_STOBOOL);
        EXPECT_EQ(rig.Int(0), expected) << text;
        rig.stack.Pop(1);
    }

    // Appending, storing into slots and through pointers.
    rig.stack.PushString(held);
    // The right operand is on top and the left one below it. The left slot shares its characters
    // with held, so the append has to produce a separate string: "abc" plus "def" gives "abcdef"
    // while held stays "abc".
    rig.stack.PushString(Text("def"));
    Call(rig, Builtin_LSTRADD);
    EXPECT_EQ(SlotText(rig, 0), "abcdef");
    EXPECT_STREQ(held.CStr(), "abc");
    String variable = Text("x");
    // This form takes the address of a String variable below the text and changes the variable
    // itself.
    rig.stack.PushPointer(&variable);
    rig.stack.PushString(Text("yz"));
    Call(rig, Builtin_PSTRADD_ASSIGN);
    EXPECT_STREQ(variable.CStr(), "xyz");
    // The address is pushed first and the byte offset above it. A null base gives the empty
    // string, so the routine must test the base before adding 8, or it would read from address 8.
    rig.stack.PushPointer(nullptr);
    rig.stack.PushInt(8);
    Call(rig, Builtin_PLOADSTR);
    EXPECT_EQ(SlotText(rig, 0), "");
    rig.stack.Pop(1);
    // The target slot is zeroed first, so it holds no string when the store writes to it.
    rig.stack.PushZeros(1);
    rig.stack.PushString(variable);
    rig.stack.PushInt(1);
    Call(rig, Builtin_LSTRSTORE); // the empty slot below takes the copy
    EXPECT_EQ(SlotText(rig, 0), "xyz");
    // The digit in the name selects the slot. The string is released and the word zeroed, but the
    // slot stays on the stack, so both words can still be read below.
    Call(rig, Builtin_LDELSTR0);
    Call(rig, Builtin_LDELSTR1);
    EXPECT_EQ(rig.Word(0), 0u);
    EXPECT_EQ(rig.Word(1), 0u);
    // A reference left behind by any of the steps above would keep these counts above one.
    EXPECT_TRUE(variable.IsUnique());
    EXPECT_TRUE(held.IsUnique());
}

TEST_F(VmBuiltinTest, TextConversions)
{
    VmRig rig;
    struct Case {
        int32_t builtin;
        uint64_t operand;
        const char* text;
    };
    // 0.25 and 1.5 are exact in binary, so the six decimals in the expected texts involve no
    // rounding.
    double quarter = 0.25;
    float half = 1.5f;
    // A 32-bit operand sits in the low half of its word: -5 is pushed as 0xFFFFFFFB with a zero
    // upper half, and ITOS must still read it as signed. CTOS uses the low 16 bits, so 0x10041
    // becomes 0x41, "A", and 0xE9 is written as two UTF-8 bytes.
    for (const Case& c : {Case{Builtin_CONV_ITOS, uint32_t(-5), "-5"}, {Builtin_CONV_UITOS, 0xFFFFFFFFu, "4294967295"},
                          {Builtin_CONV_LTOS, uint64_t(INT64_MIN), "-9223372036854775808"},
                          {Builtin_CONV_ULTOS, UINT64_MAX, "18446744073709551615"},
                          {Builtin_CONV_FTOS, FloatBits(half), "1.500000"},
                          {Builtin_CONV_DTOS, LoadAt<uint64_t>(&quarter), "0.250000"},
                          {Builtin_CONV_CTOS, 0xE9, "\xC3\xA9"}, {Builtin_CONV_CTOS, 0x10041, "A"}}) {
        rig.stack.PushWord(c.operand);
        Call(rig, c.builtin);
        EXPECT_EQ(rig.Depth(), 1);
        EXPECT_EQ(SlotText(rig, 0), c.text) << kBuiltinNames[c.builtin];
        // The slot owns the new string, so it is released before the slot is dropped.
        Call(rig, Builtin_LDELSTR0);
        rig.stack.Pop(1);
    }
    // A Name splits off trailing digits, so "door12" becomes "door" with the number 12 in a single
    // word. Converting back joins the two parts again.
    rig.stack.PushString(Text("door12"));
    Call(rig, Builtin_CONV_STON);
    EXPECT_EQ(Name(rig.Word(0)).Number(), 12);
    Call(rig, Builtin_CONV_NTOS);
    EXPECT_EQ(SlotText(rig, 0), "door12");
    Call(rig, Builtin_LDELSTR0);
    rig.stack.Pop(1);

    int32_t k = rig.program.AddStringConstant(Text("const"));
    // The operand is the index that AddStringConstant returned, and the routine replaces it with
    // the string.
    rig.stack.PushInt(k);
    Call(rig, Builtin_LPUSHSTR_CONST);
    EXPECT_EQ(SlotText(rig, 0), "const");
    Call(rig, Builtin_LDELSTR0);
    rig.stack.Pop(1);
}

TEST_F(VmBuiltinTest, StringToArrayReferenceOwnsNoReference)
{
    VmRig rig;
    // A temporary held only by the slot gives the empty view.
    rig.stack.PushString(Text("temporary"));
    // Converting gives up the slot's reference. Here that is the last one, so a view of the bytes
    // would dangle, and the result is an empty view instead.
    Call(rig, Builtin_CONV_STR_TO_AREF);
    // A view takes two slots, with the pointer on top in slot 0 and the count below it in slot 1.
    EXPECT_EQ(rig.Int(1), 0);
    rig.stack.Pop(2);
    // A String with another holder gives its bytes, and its count is back
    // where it was.
    String held = Text("held text");
    rig.stack.PushString(held);
    Call(rig, Builtin_CONV_STR_TO_AREF);
    // The count is the text length without the terminating zero: "held text" has 9 bytes.
    EXPECT_EQ(rig.Int(1), 9);
    // No bytes are copied, so the view is valid just as long as held keeps its string.
    EXPECT_EQ(rig.stack.ArgPointer(0), held.CStr());
    EXPECT_TRUE(held.IsUnique());
    // The way back takes both slots and leaves one string that owns its characters, which is why
    // it needs a release.
    Call(rig, Builtin_CONV_AREF_TO_STR);
    EXPECT_EQ(SlotText(rig, 0), "held text");
    Call(rig, Builtin_LDELSTR0);
    rig.stack.Pop(1);
    // A negative count gives the null string, even though the pointer is valid.
    rig.stack.PushInt(-3);
    rig.stack.PushPointer(held.CStr());
    Call(rig, Builtin_CONV_AREF_TO_STR);
    EXPECT_EQ(rig.Word(0), 0u);
    rig.stack.Pop(1);

    // Slices: n above the count leaves 0 and still advances by n elements.
    const char* data = "0123456789";
    // From bottom to top the operands are count 4, the pointer, n = 6 and the element size 1. The
    // count is clamped, as 4 - 6 would be negative, but the pointer moves the full 6 * 1 bytes.
    rig.stack.PushInt(4);
    rig.stack.PushPointer(data);
    rig.stack.PushInt(6);
    rig.stack.PushInt(1);
    Call(rig, Builtin_SLICEFWD);
    EXPECT_EQ(rig.stack.ArgPointer(0), data + 6);
    EXPECT_EQ(rig.Int(1), 0);
    rig.stack.Pop(2);
    // The in-place form works on a view in memory, laid out as the pointer followed by the count.
    struct {
        const char* pointer;
        uint64_t count;
    } reference = {data, 10};
    rig.stack.PushPointer(&reference);
    // Three elements of two bytes each move the pointer by 3 * 2 = 6 bytes, while the count falls
    // by elements, 10 - 3 = 7.
    rig.stack.PushInt(3);
    rig.stack.PushInt(2);
    Call(rig, Builtin_SLICEFWD_INPLACE);
    EXPECT_EQ(reference.pointer, data + 6);
    // Just the low 32 bits are compared, since the count proper is a 32-bit value.
    EXPECT_EQ(uint32_t(reference.count), 7u);
    EXPECT_EQ(rig.Depth(), 1);
}

TEST_F(VmBuiltinTest, NewObjectsAndTheirCounts)
{
    VmRig rig;
    DataType* thing = AddClass(rig.program, "Thing");
    // The counter covers the whole heap, not this rig, so the checks below compare against its
    // value at the start.
    int32_t live = AtomicLoad(*ObjHeap::GetCounter());
    // The operand is the word of the class name, looked up in the class map, and not a type
    // pointer.
    rig.stack.PushWord(thing->className.value);
    Call(rig, Builtin_NEW);
    ASSERT_EQ(rig.Depth(), 2);
    void* object = rig.stack.ArgPointer(0);
    ASSERT_NE(object, nullptr);
    // The object is pushed twice. Neither copy is counted, since the strong count starts at 0.
    EXPECT_EQ(rig.stack.ArgPointer(1), object);
    ScriptObjectHeader* header = ObjectHeader(object);
    EXPECT_EQ(header->nativeTable, kScriptObjectBaseTable);
    EXPECT_EQ(header->scriptTable, nullptr);
    EXPECT_EQ(header->strong, 0);
    // The initial weak count belongs to the strong references as a group. It keeps the memory
    // until STRONG_ZERO gives it up, even when no weak reference was ever taken.
    EXPECT_EQ(header->weak, 1);
    EXPECT_EQ(AtomicLoad(*ObjHeap::GetCounter()), live + 1);
    rig.stack.Pop(1);

    // The two ADD routines leave the pointer in its slot, so the calls can follow each other on
    // the same operand.
    Call(rig, Builtin_ADD_STRONG);
    Call(rig, Builtin_ADD_WEAK);
    EXPECT_EQ(header->strong, 1);
    EXPECT_EQ(header->weak, 2);
    // The result goes above the pointer: 0, because the one strong reference is gone. The memory
    // remains, since weak is still 2, so the header can be read further on.
    Call(rig, Builtin_DEC_STRONG);
    EXPECT_EQ(rig.Int(0), 0);
    rig.stack.Pop(1);
    // With strong at 0 the object counts as dead and the slot is nulled, but the weak count is not
    // touched.
    Call(rig, Builtin_TEST_WEAK_NULL);
    EXPECT_EQ(rig.stack.ArgPointer(0), nullptr);
    // The raw pointer is put back because the last call cleared the slot. This is valid while at
    // least one weak count is left.
    rig.stack.SetPointer(0, object);
    Call(rig, Builtin_DEC_WEAK); // weak 2 -> 1, dead: the slot becomes null
    EXPECT_EQ(rig.stack.ArgPointer(0), nullptr);
    rig.stack.SetPointer(0, object);
    // From here on the header must not be read, since weak falls from 1 to 0. The heap counter
    // shows the release instead.
    Call(rig, Builtin_STRONG_ZERO); // the last weak reference frees it
    EXPECT_EQ(rig.stack.ArgPointer(0), nullptr);
    EXPECT_EQ(AtomicLoad(*ObjHeap::GetCounter()), live);
    rig.stack.Pop(1);

    // Null objects: DEC_STRONG pushes 1, the rest leave the slot alone.
    rig.stack.PushPointer(nullptr);
    for (int32_t builtin : {Builtin_ADD_STRONG, Builtin_ADD_WEAK, Builtin_DEC_WEAK, Builtin_ADD_WEAK_NULL})
        Call(rig, builtin);
    Call(rig, Builtin_DEC_STRONG);
    EXPECT_EQ(rig.Int(0), 1);
    // Two slots go: the result of DEC_STRONG and the null pointer under it.
    rig.stack.Pop(2);

    // An unknown class gives null twice.
    rig.stack.PushWord(Name::FromCStr("Nothing").value);
    Call(rig, Builtin_NEW_DYNAMIC);
    EXPECT_EQ(rig.Depth(), 2);
    EXPECT_EQ(rig.Word(0) | rig.Word(1), 0u);
    rig.stack.Pop(2);

    // With a constructor, NEW_DYNAMIC also pushes its code address.
    thing->constructorEntry = 1;
    rig.stack.PushWord(thing->className.value);
    Call(rig, Builtin_NEW_DYNAMIC);
    ASSERT_EQ(rig.Depth(), 3);
    EXPECT_EQ(rig.stack.ArgPointer(0), rig.program.code.data + 1);
    // No reference was ever counted on this object, so no count will free it and the test has to.
    FreeScriptObject(rig.stack.ArgPointer(1));
}

TEST_F(VmBuiltinTest, ClassTestsFollowTheScriptTable)
{
    VmRig rig;
    DataType* base = AddClass(rig.program, "Base");
    DataType* derived = AddClass(rig.program, "Derived", base);
    AddClass(rig.program, "Other");
    // The class of an object is found in the word just before its script table. The header
    // therefore points at table + 1, and table[0] holds the type.
    uint64_t table[2] = {uint64_t(uintptr_t(derived)), 0};
    ScriptObjectHeader object = {kScriptObjectBaseTable, table + 1, 1, 1};
    // With a null script table there is no word to read the class from, so the object matches no
    // class.
    ScriptObjectHeader bare = {kScriptObjectBaseTable, nullptr, 1, 1};
    struct Case {
        void* object;
        const char* name;
        int32_t isA;
    };
    // A Derived object passes the test for Base through its ancestor list. An unrelated class, an
    // object without a class and a null object all fail.
    for (const Case& c : {Case{&object, "Base", 1}, {&object, "Derived", 1}, {&object, "Other", 0},
                          {&bare, "Base", 0}, {nullptr, "Base", 0}}) {
        uint64_t name = Name::FromCStr(c.name).value;
        rig.stack.PushPointer(c.object);
        rig.stack.PushWord(name);
        Call(rig, Builtin_CONV_ISA);
        EXPECT_EQ(rig.Int(0), c.isA) << c.name;
        rig.stack.Pop(1);
        rig.stack.PushPointer(c.object);
        rig.stack.PushWord(name);
        // The same class test works here as a checked cast: the slot keeps the object on a match
        // and becomes null otherwise.
        Call(rig, Builtin_FIX_STRONG);
        EXPECT_EQ(rig.stack.ArgPointer(0), c.isA ? c.object : nullptr) << c.name;
        rig.stack.Pop(1);
    }
    // A weak fix also wants the object alive.
    object.strong = 0;
    rig.stack.PushPointer(&object);
    rig.stack.PushWord(Name::FromCStr("Base").value);
    Call(rig, Builtin_FIX_ADD_WEAK);
    EXPECT_EQ(rig.stack.ArgPointer(0), nullptr);
    EXPECT_EQ(object.weak, 1);
    rig.stack.Pop(1);

    // A weak variable whose object died is cleared and drops its weak count.
    object.weak = 2;
    void* variable = &object;
    // The operand is the address of the variable, not its value, so that the routine can clear the
    // variable itself.
    rig.stack.PushPointer(&variable);
    Call(rig, Builtin_FIX_WEAK_REF);
    EXPECT_EQ(variable, nullptr);
    EXPECT_EQ(object.weak, 1);
    rig.stack.Pop(1);
}

namespace {
void* g_constructed = nullptr;
void* g_destroyed = nullptr;
// Returns the memory it was given, as a constructor working in place would, and notes the address
// for the test.
void* ConstructHook(void* memory)
{
    g_constructed = memory;
    return memory;
}
void DestroyHook(void* object) { g_destroyed = object; }
} // namespace

TEST_F(VmBuiltinTest, NativeHooksComeFromTheTypeIndex)
{
    VmRig rig;
    DataType* bound = AddClass(rig.program, "Bound");
    DataType* plain = AddClass(rig.program, "Plain");
    // The hooks are stored as untyped pointers, so nothing checks that their signatures fit the
    // way the routines call them.
    bound->nativeConstructor = reinterpret_cast<void*>(&ConstructHook);
    bound->nativeDestructor = reinterpret_cast<void*>(&DestroyHook);
    uint64_t object[5] = {};
    for (int32_t builtin : {Builtin_NATIVE_CTOR, Builtin_NATIVE_DTOR}) {
        // Both records are cleared per round, or the constructor round could satisfy a check meant
        // for the destructor.
        g_constructed = g_destroyed = nullptr;
        rig.stack.PushPointer(object);
        // The type index is popped and the object pointer below it stays, so one pushed object
        // serves all three calls. A type without hooks is passed over.
        rig.stack.PushInt(plain->typeIndex);
        Call(rig, builtin);
        // An index outside the type list must be ignored, not used to read past its end.
        rig.stack.PushInt(9999);
        Call(rig, builtin);
        EXPECT_EQ(g_constructed, nullptr);
        EXPECT_EQ(g_destroyed, nullptr);
        rig.stack.PushInt(bound->typeIndex);
        Call(rig, builtin);
        EXPECT_EQ(rig.Depth(), 1);
        EXPECT_EQ(builtin == Builtin_NATIVE_CTOR ? g_constructed : g_destroyed, object);
        rig.stack.Pop(1);
    }
}

TEST_F(VmBuiltinTest, DelegatesCompareWithTheStrongMarker)
{
    VmRig rig;
    struct Case {
        uint64_t word1, object1, word2, object2;
        int32_t equal;
    };
    // The second case differs from the first in bit 1 of the code word alone, 0x1000 against
    // 0x1002, and that is enough to make the delegates unequal. The third differs in the object.
    for (const Case& c : {Case{0x1000, 0x50, 0x1000, 0x50, 1}, {0x1000, 0x50, 0x1002, 0x50, 0}, {0x1000, 0x50, 0x1000, 0x58, 0}}) {
        for (int32_t builtin : {Builtin_CMPDG_EQ, Builtin_CMPDG_NE}) {
            // A delegate takes two slots, with the object above the code word. The second delegate
            // is pushed first and lies below the first.
            rig.stack.PushWord(c.word2);
            rig.stack.PushWord(c.object2);
            rig.stack.PushWord(c.word1);
            rig.stack.PushWord(c.object1);
            Call(rig, builtin);
            EXPECT_EQ(rig.Depth(), 1);
            EXPECT_EQ(rig.Int(0), builtin == Builtin_CMPDG_EQ ? c.equal : !c.equal);
            rig.stack.Pop(1);
        }
    }
    rig.stack.PushWord(0x1001);
    rig.stack.PushWord(0x50);
    Call(rig, Builtin_MARK_STR_DG);
    // The marker is bit 1 of the code word, so 0x1001 becomes 0x1003 and the low bit already set
    // is kept.
    EXPECT_EQ(rig.Word(1), 0x1003u);
}

TEST_F(VmBuiltinTest, BitScansIncludingZero)
{
    VmRig rig;
    struct Case {
        int32_t builtin;
        uint64_t operand;
        uint64_t result;
    };
    // Zero has no set bit to find. The forward scans then answer with the operand width, 32 or 64,
    // and the reverse scans with -1, so neither can be confused with a real position.
    for (const Case& c : {Case{Builtin_BSF, 0x80, 7}, {Builtin_BSF, 0, 32}, {Builtin_BSR, 0x80000001u, 31}, {Builtin_BSR, 0, uint32_t(-1)},
                          {Builtin_BSFL, 1ull << 40, 40}, {Builtin_BSFL, 0, 64}, {Builtin_BSRL, 3ull << 62, 63}, {Builtin_BSRL, 0, uint32_t(-1)},
                          {Builtin_POPCNT, 0xF0F0F0F0u, 16}, {Builtin_POPCNTL, UINT64_MAX, 64},
                          {Builtin_BSWAP, 0x11223344u, 0x44332211u}, {Builtin_BSWAPL, 0x1122334455667788ull, 0x8877665544332211ull}}) {
        rig.stack.PushWord(c.operand);
        Call(rig, c.builtin);
        // Apart from BSWAPL the results are 32 bits wide, so the upper half of the slot is left
        // out of the comparison.
        uint64_t mask = c.builtin == Builtin_BSWAPL ? UINT64_MAX : 0xFFFFFFFFu;
        EXPECT_EQ(rig.Word(0) & mask, c.result) << kBuiltinNames[c.builtin];
        rig.stack.Pop(1);
    }
}

// 64-bit arithmetic, conversions and the floating-point remainders against
// Python integers, struct and math.fmod.
TEST_F(VmBuiltinTest, SixtyFourBitResultsMatchPython)
{
    VmRig rig;
    // The values sit on edges: 63 and 64 as shift counts, both ends of the signed range, and 2^53
    // + 1, which a double cannot hold and must round.
    const uint64_t values[] = {0, 1, 2, 3, 63, 64, uint64_t(-1), uint64_t(-7), uint64_t(INT64_MIN), uint64_t(INT64_MAX),
                               0x123456789ABCDEFull, 0xFEDCBA9876543210ull, 1ull << 53, (1ull << 53) + 1};
    const int32_t binary[] = {Builtin_LADD, Builtin_LSUB, Builtin_LMUL, Builtin_LDIV, Builtin_LMOD, Builtin_ULDIV, Builtin_ULMOD,
                              Builtin_LSAR, Builtin_LSHR, Builtin_LSHL, Builtin_LAND, Builtin_LOR, Builtin_LXOR,
                              Builtin_LCMPLT, Builtin_ULCMPLT, Builtin_LCMPGE, Builtin_ULCMPGE, Builtin_LCMPEQ};
    std::ostringstream input;
    // Gets one entry per line written to input, in the same order. The comparison at the end pairs
    // them by position, so a case must add to both or to neither.
    std::vector<uint64_t> ours;
    for (int32_t builtin : binary)
        for (uint64_t a : values)
            for (uint64_t b : values) {
                // INT64_MIN divided by -1 is among these pairs. The oracle takes 2^63 modulo 2^64,
                // so the quotient wraps to INT64_MIN and the remainder is 0.
                bool division = builtin == Builtin_LDIV || builtin == Builtin_LMOD || builtin == Builtin_ULDIV || builtin == Builtin_ULMOD;
                // Skipped before anything is pushed or written, which keeps results and lines in
                // step. Division by zero has its own test below.
                if (division && b == 0)
                    continue;
                rig.stack.PushWord(a);
                rig.stack.PushWord(b);
                // The division routines have another signature and return a trap pointer, null on
                // success, so they are called through a cast and not through Call.
                if (division)
                    EXPECT_EQ(CastRoutine<TrapFunction>(kBuiltinTable[builtin].routine)(&rig.stack), nullptr);
                else
                    Call(rig, builtin);
                // Relies on the 64-bit comparisons being contiguous in the enumeration. Their
                // result is a 32-bit integer, so the upper half is dropped.
                bool compare = builtin >= Builtin_LCMPEQ && builtin <= Builtin_ULCMPGE;
                ours.push_back(compare ? uint32_t(rig.Word(0)) : rig.Word(0));
                rig.stack.Pop(1);
                // Adding 1 skips the leading asterisk, so the script sees plain names such as
                // LADD.
                input << kBuiltinNames[builtin] + 1 << " " << a << " " << b << "\n";
            }
    // These cross the limits of both targets: 1e19 fits the unsigned range but not the signed one,
    // and 1.8446744073709552e19 is 2^64 itself. For the unsigned conversions -1e19 wraps to 2^64 -
    // 10^19 = 8446744073709551616.
    const double reals[] = {0.0, -0.0, 2.5, -2.5, 1e19, -1e19, 9.3e18, 1.8446744073709552e19, 3e19, -3e19, NAN, 123456789.75};
    const int32_t conversions[] = {Builtin_CONV_DTOL, Builtin_CONV_DTOUL, Builtin_CONV_FTOL, Builtin_CONV_FTOUL};
    for (int32_t builtin : conversions)
        for (double d : reals) {
            bool single = builtin == Builtin_CONV_FTOL || builtin == Builtin_CONV_FTOUL;
            float f = float(d);
            rig.stack.PushWord(single ? FloatBits(f) : LoadAt<uint64_t>(&d));
            Call(rig, builtin);
            ours.push_back(rig.Word(0));
            rig.stack.Pop(1);
            char line[96];
            // Hexadecimal floats carry the exact bits. For the single conversions the narrowed
            // value is printed, since 123456789.75 becomes 123456792 as a float. The trailing 0
            // fills the third field that the script splits off.
            snprintf(line, sizeof line, "%s %a 0\n", kBuiltinNames[builtin] + 1, single ? double(f) : d);
            input << line;
        }
    for (uint64_t v : values)
        for (int32_t builtin : {Builtin_CONV_ULTOD, Builtin_CONV_LTOD, Builtin_CONV_ULTOF, Builtin_CONV_LTOF}) {
            rig.stack.PushWord(v);
            Call(rig, builtin);
            bool single = builtin == Builtin_CONV_ULTOF || builtin == Builtin_CONV_LTOF;
            ours.push_back(single ? uint32_t(rig.Word(0)) : rig.Word(0));
            rig.stack.Pop(1);
            input << kBuiltinNames[builtin] + 1 << " " << v << " 0\n";
        }
    // The remainder takes the sign of the dividend: -7.5 by 2 gives -1.5, and 7.5 by -2 gives 1.5.
    const double mods[][2] = {{7.5, 2.0}, {-7.5, 2.0}, {7.5, -2.0}, {1e20, 3.0}, {0.1, 0.03}, {5.0, 0.0}};
    for (int32_t builtin : {Builtin_DMOD, Builtin_FMOD})
        for (const auto& m : mods) {
            bool single = builtin == Builtin_FMOD;
            if (single) {
                rig.stack.PushWord(FloatBits(float(m[0])));
                rig.stack.PushWord(FloatBits(float(m[1])));
            } else {
                rig.stack.PushWord(LoadAt<uint64_t>(&m[0]));
                rig.stack.PushWord(LoadAt<uint64_t>(&m[1]));
            }
            Call(rig, builtin);
            ours.push_back(single ? uint32_t(rig.Word(0)) : rig.Word(0));
            rig.stack.Pop(1);
            char line[128];
            snprintf(line, sizeof line, "%s %a %a\n", kBuiltinNames[builtin] + 1, single ? double(float(m[0])) : m[0],
                     single ? double(float(m[1])) : m[1]);
            input << line;
        }
    // The helpers come first because the script uses sys and struct without importing them. Taking
    // results modulo M turns unbounded Python integers into 64-bit words. tdiv exists because
    // Python's // rounds down: -7 // 2 is -4, while the routines truncate to -3. Shift counts are
    // masked with 63, so a shift by 64 moves nothing.
    std::string script = std::string(PythonFloatHelpers()) +
                         "import math\n"
                         "M = 1 << 64\n"
                         "def s(x): return x - M if x >= 1 << 63 else x\n"
                         "def tdiv(a, b): q = abs(a) // abs(b); return q if (a < 0) == (b < 0) else -q\n"
                         "def d64(x): return struct.unpack('<Q', struct.pack('<d', x))[0]\n"
                         "def f32(x): return struct.unpack('<I', struct.pack('<f', x))[0]\n"
                         "def ftol(x):\n"
                         "    if math.isnan(x) or not (-2.0**63 <= x < 2.0**63): return 1 << 63\n"
                         "    return int(x) % M\n"
                         "def ftoul(x):\n"
                         "    if math.isnan(x) or abs(x) >= 2.0**64: return 0\n"
                         "    return int(x) % M\n"
                         "for line in open(sys.argv[1]):\n"
                         "    op, a, b = line.split()\n"
                         "    if op in ('CONV_DTOL', 'CONV_FTOL', 'CONV_DTOUL', 'CONV_FTOUL', 'DMOD', 'FMOD'):\n"
                         "        x, y = float.fromhex(a), float.fromhex(b)\n"
                         "    else:\n"
                         "        x, y = int(a), int(b)\n"
                         "    if op == 'LADD': v = (x + y) % M\n"
                         "    elif op == 'LSUB': v = (x - y) % M\n"
                         "    elif op == 'LMUL': v = (x * y) % M\n"
                         "    elif op == 'LDIV': v = tdiv(s(x), s(y)) % M\n"
                         "    elif op == 'LMOD': v = (s(x) - tdiv(s(x), s(y)) * s(y)) % M\n"
                         "    elif op == 'ULDIV': v = x // y\n"
                         "    elif op == 'ULMOD': v = x % y\n"
                         "    elif op == 'LSAR': v = (s(x) >> (y & 63)) % M\n"
                         "    elif op == 'LSHR': v = x >> (y & 63)\n"
                         "    elif op == 'LSHL': v = (x << (y & 63)) % M\n"
                         "    elif op == 'LAND': v = x & y\n"
                         "    elif op == 'LOR': v = x | y\n"
                         "    elif op == 'LXOR': v = x ^ y\n"
                         "    elif op == 'LCMPLT': v = int(s(x) < s(y))\n"
                         "    elif op == 'ULCMPLT': v = int(x < y)\n"
                         "    elif op == 'LCMPGE': v = int(s(x) >= s(y))\n"
                         "    elif op == 'ULCMPGE': v = int(x >= y)\n"
                         "    elif op == 'LCMPEQ': v = int(x == y)\n"
                         "    elif op in ('CONV_DTOL', 'CONV_FTOL'): v = ftol(x)\n"
                         "    elif op in ('CONV_DTOUL', 'CONV_FTOUL'): v = ftoul(x)\n"
                         "    elif op == 'CONV_ULTOD': v = d64(float(x))\n"
                         "    elif op == 'CONV_LTOD': v = d64(float(s(x)))\n"
                         "    elif op == 'CONV_ULTOF': v = f32(float(x))\n"
                         "    elif op == 'CONV_LTOF': v = f32(float(s(x)))\n"
                         "    elif op == 'DMOD': v = d64(math.fmod(x, y)) if y != 0 else d64(math.nan)\n"
                         "    elif op == 'FMOD': v = f32(math.fmod(x, y)) if y != 0 else f32(math.nan)\n"
                         "    print(v)\n";
    std::istringstream expected(RunPython(script, input.str()));
    // The input is read again alongside the answers, to name the failing case and to recognise the
    // zero-divisor lines.
    std::istringstream lines(input.str());
    for (size_t i = 0; i < ours.size(); i++) {
        uint64_t value = 0;
        std::string line;
        std::getline(lines, line);
        // Stops at the first missing answer, since later comparisons would have no expected value.
        ASSERT_TRUE(bool(expected >> value)) << "oracle output short at " << line;
        bool nanResult = line.rfind("DMOD", 0) == 0 || line.rfind("FMOD", 0) == 0;
        // The leading space and %a's form of zero pick out a zero operand. None of the dividends
        // is zero, so a match means the divisor.
        if (nanResult && line.find(" 0x0p+0") != std::string::npos) {
            // Any NaN will do for a zero divisor.
            EXPECT_TRUE(line.rfind("FMOD", 0) == 0 ? std::isnan(BitsFloat(uint32_t(ours[i]))) : std::isnan(LoadAt<double>(&ours[i])));
            continue;
        }
        // Floating-point results are compared as bits, so a zero with the wrong sign fails.
        EXPECT_EQ(ours[i], value) << line;
    }
}

TEST_F(VmBuiltinTest, SixtyFourBitDivisionByZeroIsARuntimeError)
{
    for (int32_t mode : kAllModes)
        for (const char* op : {"*LDIV", "*LMOD", "*ULDIV", "*ULMOD"}) {
            // Each combination gets its own rig, so the stop state of one error cannot reach the
            // next run.
            VmRig rig;
            ErrorSink errors;
            errors.Attach(rig.state);
            rig.Assemble((std::string("func t\nbcall_trap ") + op + "\nhalt\n").c_str(), false);
            // The operands are put on the stack before the run, as the assembled function pushes
            // nothing itself: 5 is the dividend and 0, on top, the divisor.
            rig.stack.PushWord(5);
            rig.stack.PushWord(0);
            // Keeps text printed during the failing run out of the test log. The captured text is
            // discarded.
            testing::internal::CaptureStdout();
            EXPECT_EQ(rig.RunFrom("t", mode), VmResult_Error);
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(errors.last, "divide by zero");
            // Recorded at the instruction after the call; the stack is as it was.
            EXPECT_EQ(rig.stack.stopIndex, rig.Entry("t") + 1);
            EXPECT_EQ(rig.Depth(), 2);
            EXPECT_EQ(rig.Word(1), 5u);
        }
}

namespace {
uint64_t g_contextTarget[2] = {};
std::string g_profiled;
// Ignores the owner it is given and returns the two-word buffer, so any non-null owner will do in
// the test.
void* StateTarget(void*) { return g_contextTarget; }
void ProfileEnterHook(void*, const String& function) { g_profiled = function.CStr(); }
} // namespace

TEST_F(VmBuiltinTest, StateLabelsAndProfilingReachTheirOwners)
{
    VmRig rig;
    rig.Assemble("func idle\nret 0\n");
    DataType* actor = AddClass(rig.program, "Actor");
    // Offset 24 is word 3 of the object. A delegate takes 16 bytes, so it fills words 3 and 4 and
    // ends exactly at the class size of 40.
    actor->stateDelegateOffset = 24;
    uint64_t object[5] = {};
    // The object to change comes from this register. The stack carries just the class name and the
    // label.
    rig.stack.thisReg = object;
    const uint64_t idle = uint64_t(uintptr_t(rig.program.code.data + rig.Entry("idle")));

    // Without a context the delegate goes into the object at the class's offset.
    rig.stack.PushWord(actor->className.value);
    rig.stack.PushString(Text("idle"));
    Call(rig, Builtin_SETSTATELABEL);
    EXPECT_EQ(rig.Depth(), 0);
    // In memory the object comes first and the code address second.
    EXPECT_EQ(object[3], uint64_t(uintptr_t(object)));
    EXPECT_EQ(object[4], idle);

    // A context with a state-delegate target takes it there instead.
    VmHostHooks saved = g_vmHostHooks;
    g_vmHostHooks.stateDelegateTarget = &StateTarget;
    g_vmHostHooks.profileEnter = &ProfileEnterHook;
    // Cleared so that a write to the object instead of the context's target would show below.
    object[4] = 0;
    rig.stack.owner = &rig;
    rig.stack.PushWord(actor->className.value);
    rig.stack.PushString(Text("missing")); // an unknown function names word 0
    Call(rig, Builtin_SETSTATELABEL);
    EXPECT_EQ(g_contextTarget[0], uint64_t(uintptr_t(object)));
    EXPECT_EQ(g_contextTarget[1], uint64_t(uintptr_t(rig.program.code.data)));
    EXPECT_EQ(object[4], 0u);

    int32_t k = rig.program.AddStringConstant(Text("Actor::Tick"));
    rig.stack.PushInt(k);
    Call(rig, Builtin_PROF_ENTER);
    EXPECT_EQ(g_profiled, "Actor::Tick");
    // Without an owner the profiling routines only pop their operand.
    g_profiled.clear();
    // The hook stays installed, so the empty name below is due to the missing owner alone.
    rig.stack.owner = nullptr;
    rig.stack.PushInt(k);
    Call(rig, Builtin_PROF_ENTER);
    EXPECT_EQ(g_profiled, "");
    EXPECT_EQ(rig.Depth(), 0);
    g_vmHostHooks = saved;
}
