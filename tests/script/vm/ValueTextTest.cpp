// Value text: scalars, bit fields, enums, strings, delegates, pointers with
// their one-level expansion, cycles, memory that is gone, and the length
// limit; and the readability query it relies on.
#include "script/vm/ReadableMemory.h"
#include "script/vm/ScriptObject.h"
#include "script/vm/ScriptProgram.h"
#include "script/vm/ValueText.h"
#include "Core/Text/StringBuilder.h"
#include "tests/script/vm/ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Builds script types by hand, points them at host memory and compares the text FormatValueText
// produces with exact strings. The fixture owns a ScriptProgram, and since the inherited core is
// constructed before it and destroyed after it, Core is up for the program's whole life. A test
// takes a type from Builtin or Make, gives it members through AddMember where it needs them, and
// passes it to Text with the address of a value. The closing ReadableMemory test uses no fixture
// and checks the memory queries directly on real pages.
class ValueTextTest : public ScriptVmTest {
protected:
    ScriptProgram program{false};

    DataType* Builtin(int32_t kind) { return program.BuiltinType(kind); }

    // Callers must use the pointer AddType returns. Members and elementCount are not set here, so
    // a struct, enum or static array is completed after this call.
    DataType* Make(int32_t kind, const char* name, int32_t size, DataType* element = nullptr)
    {
        DataType* type = DataType::New();
        type->kind = kind;
        type->name = String::StringFromCStr(name);
        type->size = size;
        type->alignment = 8;
        if (element)
            type->element = TypeRef(element);
        return program.AddType(type);
    }

    // A bitWidth of 0 makes an ordinary member that fills its whole type. For an enum constant the
    // offset carries the constant's value instead of a position.
    static void AddMember(DataType* type, const char* name, TypeRef memberType, int64_t offset, int16_t bitOffset = 0,
                          int16_t bitWidth = 0)
    {
        TypeMember member;
        member.name = String::StringFromCStr(name);
        member.type = memberType;
        member.offset = offset;
        member.bitOffset = bitOffset;
        member.bitWidth = bitWidth;
        type->members.Add(member);
    }

    // The address is that of the value itself, so for a pointer or string type it is the address
    // of the variable holding it, not what the variable points to.
    static std::string Text(const DataType* type, const void* address, int32_t maxLength = 1024)
    {
        StringBuilder text;
        FormatValueText(type, text, address, maxLength);
        return text.CStr();
    }
};

// A script object with the class in its script table: header, then fields.
struct TestObject {
    // Must stay first: script pointers in these tests hold the object's address, and the offsetof
    // values given to the members count from there, header included.
    ScriptObjectHeader header;
    int32_t value;
    // Fills the four bytes after value, so next starts on an 8-byte boundary with no hidden
    // padding.
    int32_t pad;
    void* next;
};

std::string Hex(const void* pointer)
{
    char text[32];
    snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pointer)));
    return text;
}

TEST_F(ValueTextTest, ScalarsPrintInTheirOwnForms)
{
    struct Case {
        int32_t kind;
        uint64_t bits;
        const char* text;
    };
    float f = 1.5f;
    double d = 0.25;
    uint32_t fBits;
    uint64_t dBits;
    memcpy(&fBits, &f, 4);
    memcpy(&dBits, &d, 8);
    for (const Case& c : {Case{Kind_Bool, 1, "true"},
                          {Kind_Bool, 0, "false"},
                          {Kind_Byte, 200, "200"},
                          {Kind_SByte, 0xFB, "-5"},
                          {Kind_Short, 0xFED4, "-300"},
                          {Kind_UShort, 0xFFFF, "65535"},
                          {Kind_Int, 0xFFFFFFF9, "-7"},
                          {Kind_UInt, 4000000000u, "4000000000"},
                          {Kind_Long, uint64_t(-1234567890123ll), "-1234567890123"},
                          {Kind_ULong, ~uint64_t(0), "18446744073709551615"},
                          {Kind_Float, fBits, "1.5"},
                          {Kind_Double, dBits, "0.25"},
                          {Kind_Char, 0xE9, "u'\xC3\xA9'"}}) {
        // Every case is stored in 64 bits, and the formatter must read only the width of its kind
        // from the low bytes. 0xFB read as one signed byte is 251 - 256 = -5; a wider read would
        // give 251. The char 0xE9 comes out as the two UTF-8 bytes C3 A9.
        uint64_t value = c.bits;
        EXPECT_EQ(Text(Builtin(c.kind), &value), c.text) << KindName(c.kind);
    }
}

TEST_F(ValueTextTest, BitFieldsAreSignExtendedForSignedKinds)
{
    DataType* flags = Make(Kind_Struct, "Flags", 8);
    AddMember(flags, "s", TypeRef(Builtin(Kind_Int)), 0, 2, 3);
    AddMember(flags, "u", TypeRef(Builtin(Kind_UInt)), 0, 5, 3);
    AddMember(flags, "whole", TypeRef(Builtin(Kind_Int)), 4);
    // Bits 2 to 4 and bits 5 to 7 of the first word all hold binary 111. The signed field reads
    // that as 7 - 8 = -1, the unsigned one as 7. The member at byte offset 4 takes the entire
    // second word, 12.
    uint32_t words[2] = {(7u << 2) | (7u << 5), 12};
    EXPECT_EQ(Text(flags, words), "{s=-1, u=7, whole=12}");
}

TEST_F(ValueTextTest, EnumsPrintTheirConstantOrNothing)
{
    DataType* color = Make(Kind_Enum, "Color", 4, Builtin(Kind_Int));
    AddMember(color, "Red", TypeRef(color), 0);
    AddMember(color, "Green", TypeRef(color), 1);
    int32_t value = 1;
    EXPECT_EQ(Text(color, &value), "Green");
    // No constant has the value 9, and the result is empty text rather than the number.
    value = 9;
    EXPECT_EQ(Text(color, &value), "");
}

TEST_F(ValueTextTest, StringsNamesAndArrays)
{
    String hello = String::StringFromCStr("hello");
    String empty;
    EXPECT_EQ(Text(Builtin(Kind_String), &hello), "\"hello\"");
    EXPECT_EQ(Text(Builtin(Kind_String), &empty), "\"\"");

    Name name = Name::FromCStr("Thing");
    // The index depends on what the name table already holds, so the expected text asks the name
    // for it.
    EXPECT_EQ(Text(Builtin(Kind_Name), &name), "'Thing' #" + std::to_string(name.Index()));
    Name outside(uint64_t(0x7FFFFFF0));
    EXPECT_EQ(Text(Builtin(Kind_Name), &outside), "?");

    DataType* three = Make(Kind_StaticArray, "[3](int)", 12, Builtin(Kind_Int));
    // The elements lie directly at the address passed, so the count has to come from the type; 3
    // ints of 4 bytes make the size 12.
    three->elementCount = 3;
    int32_t values[3] = {1, 2, 3};
    EXPECT_EQ(Text(three, values), "[3]{1, 2, 3}");
}

TEST_F(ValueTextTest, DelegatesAndFunctionPointers)
{
    DataType* onHit = Make(Kind_Delegate, "OnHit", 16);
    DataType* callback = Make(Kind_FunctionPointer, "Callback", 8);
    // The low two bits of the second word are a tag. Tag 1 leaves a table index above it: (3 << 2)
    // | 1 is 13, and 13 >> 2 gives 3. Tag 2 marks a struct call, and 0x2000 | 2 prints as 0x2000
    // once the tag is removed.
    uint64_t virtualWord[2] = {0x1000, (3 << 2) | 1};
    uint64_t structWord[2] = {0x1000, 0x2000 | 2};
    // With a zero object word the delegate prints as null even though its second word is set.
    uint64_t none[2] = {0, 0x2000};
    EXPECT_EQ(Text(onHit, virtualWord), "OnHit obj: 0x1000 vtblidx: 3");
    EXPECT_EQ(Text(onHit, structWord), "OnHit struct: 0x1000 funptr: 0x2000");
    EXPECT_EQ(Text(onHit, none), "OnHit null");
    uint64_t code = 0x4440;
    EXPECT_EQ(Text(callback, &code), "Callback funptr: 0x4440");
    code = 0;
    EXPECT_EQ(Text(callback, &code), "Callback null");
}

TEST_F(ValueTextTest, SelfReferencingObjectPrintsOnce)
{
    DataType* node = Make(Kind_Class, "Node", int32_t(sizeof(TestObject)));
    DataType* nodePointer = Make(Kind_StrongPointer, "Node", 8, node);
    AddMember(node, "value", TypeRef(Builtin(Kind_Int)), offsetof(TestObject, value));
    AddMember(node, "next", TypeRef(nodePointer), offsetof(TestObject, next));
    // The header receives the address of table[1], which puts the class pointer one word before
    // the address the object holds.
    uint64_t table[2] = {uint64_t(reinterpret_cast<uintptr_t>(node)), 0};
    TestObject object = {{kScriptObjectBaseTable, &table[1], 1, 1}, 5, 0, nullptr};
    // The object points at itself. The outer pointer is expanded, while the inner one prints only
    // address and counts, which ends the cycle after one level.
    object.next = &object;
    void* pointer = &object;
    std::string address = Hex(&object) + "#1/1";
    EXPECT_EQ(Text(nodePointer, &pointer), address + " Node {value=5, next=" + address + "}");

    // A weak pointer to an object without strong references is not expanded.
    DataType* weak = Make(Kind_WeakPointer, "weak Node", 8, node);
    object.header.strong = 0;
    EXPECT_EQ(Text(weak, &pointer), "weak " + Hex(&object) + "#0/1");
    pointer = nullptr;
    EXPECT_EQ(Text(nodePointer, &pointer), "null");
}

TEST_F(ValueTextTest, MemoryThatIsGonePrintsQuestionMark)
{
    long pageSize = sysconf(_SC_PAGESIZE);
    void* page = mmap(nullptr, size_t(pageSize), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    DataType* node = Make(Kind_Class, "Node", int32_t(sizeof(TestObject)));
    DataType* nodePointer = Make(Kind_StrongPointer, "Node", 8, node);
    AddMember(node, "value", TypeRef(Builtin(Kind_Int)), offsetof(TestObject, value));
    // A valid object is written first, so the address was good until the page is unmapped.
    new (page) TestObject{{kScriptObjectBaseTable, nullptr, 1, 1}, 5, 0, nullptr};
    void* dangling = page;
    ASSERT_EQ(munmap(page, size_t(pageSize)), 0);

    EXPECT_EQ(Text(nodePointer, &dangling), "?");
    EXPECT_EQ(Text(node, dangling), "?");
    EXPECT_EQ(Text(Builtin(Kind_Int), dangling), "?");
    // The variable is readable and only the address inside it is dead, so the check has to cover
    // the string's data as well as its slot.
    uint64_t danglingString = uint64_t(reinterpret_cast<uintptr_t>(dangling));
    EXPECT_EQ(Text(Builtin(Kind_String), &danglingString), "?");
}

TEST_F(ValueTextTest, LongListingsStopAfterTheLimitAndStillClose)
{
    DataType* ints = Make(Kind_DynamicArray, "array<int>", 16, Builtin(Kind_Int));
    std::vector<int32_t> values(1000);
    for (int32_t i = 0; i < 1000; i++)
        values[size_t(i)] = i;
    // Mirrors the 16 bytes of a script array: an 8-byte data pointer, then two 4-byte counts.
    struct {
        int32_t* data;
        int32_t count;
        int32_t capacity;
    } array = {values.data(), 1000, 1000};
    std::string text = Text(ints, &array, 100);
    // rfind with position 0 tests for a prefix. The listing gives the true count of 1000 although
    // few elements follow.
    EXPECT_EQ(text.rfind("[1000]{0, 1, 2, ", 0), 0u) << text;
    // Stops the test here on a shorter text, because size() - 4 would wrap around and substr would
    // throw.
    ASSERT_GE(text.size(), 4u);
    EXPECT_EQ(text.substr(text.size() - 4), "...}") << text;
    // The limit of 100 is soft: the last element, the dots and the closing brace may run past it,
    // within 20 characters.
    EXPECT_LT(text.size(), 120u) << text;

    array.count = 2;
    EXPECT_EQ(Text(ints, &array, 100), "[2]{0, 1}");
}

TEST(ReadableMemory, AnswersForMappedUnmappedAndProtectedPages)
{
    long pageSize = sysconf(_SC_PAGESIZE);
    // One mapping of three pages keeps them adjacent. The first stays readable, the second loses
    // all access and the third is unmapped.
    uint8_t* pages = static_cast<uint8_t*>(
        mmap(nullptr, size_t(pageSize) * 3, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + pageSize, size_t(pageSize), PROT_NONE), 0);
    ASSERT_EQ(munmap(pages + 2 * pageSize, size_t(pageSize)), 0);
    int32_t local = 3;

    EXPECT_TRUE(IsReadableMemory(&local, sizeof local));
    // An empty range touches no byte, so even null passes; with 8 bytes it fails.
    EXPECT_TRUE(IsReadableMemory(nullptr, 0));
    EXPECT_TRUE(IsReadableMemory(pages, pageSize));
    EXPECT_FALSE(IsReadableMemory(nullptr, 8));
    EXPECT_FALSE(IsReadableMemory(pages + pageSize, 1));
    EXPECT_FALSE(IsReadableMemory(pages + pageSize - 4, 8)); // runs into the protected page
    EXPECT_FALSE(IsReadableMemory(pages + 2 * pageSize, 8));

    // The fallback for kernels that refuse the copy gives the same answers.
    EXPECT_TRUE(IsReadableInMemoryMap(&local, sizeof local));
    EXPECT_TRUE(IsReadableInMemoryMap(pages, pageSize));
    EXPECT_FALSE(IsReadableInMemoryMap(pages + pageSize - 4, 8));
    EXPECT_FALSE(IsReadableInMemoryMap(pages + 2 * pageSize, 8));
    EXPECT_FALSE(IsReadableInMemoryMap(nullptr, 8));

    int32_t copy = 0;
    EXPECT_TRUE(ReadMemorySafe(&copy, &local, sizeof copy));
    EXPECT_EQ(copy, 3);
    EXPECT_FALSE(ReadMemorySafe(&copy, pages + pageSize, sizeof copy));
    // Two pages only, since the third was given back above.
    munmap(pages, size_t(pageSize) * 2);
}

} // namespace
