// The string and dynamic-array intrinsics: the element rules (growth,
// lifetimes, comparators, refusal without change), the mended slice, and the
// searching, sorting and editing natives against Python on random data.
#include "script/vm/ScriptArray.h"
#include "script/vm/ScriptModule.h"
#include "tests/Support/OracleProcess.h"
#include "tests/script/vm/NativeCallRig.h"
#include "tests/script/vm/ScriptAssembler.h"
#include "tests/script/vm/ScriptTestSupport.h"

#include <random>
#include <sstream>

namespace {

// Calls the script machine's array and string natives through hand-filled argument slots and
// checks the result slots and the array or string they leave behind. ArrayDriver wraps one such
// array: its helpers set the slots, pass the array as receiver and read the answer, while some
// tests go straight to ArrayElements or DynamicArrayOp. The random tests first build a text input
// and their own output, then give the same input to a Python script and compare line by line, so
// both sides must print in the same order. Drivers release their storage on destruction; a bare
// ScriptArray that owns storage is emptied with SetCapacity(array, 0).
class ArrayNativesTest : public ScriptVmTest {
protected:
    // GoogleTest builds a new fixture for each test, so types and functions added to this module's
    // program do not reach another test. Drivers are locals of the test body and are destroyed
    // before the module they refer to.
    RefPtr<ScriptModule> module{new ScriptModule(1)};
};

// A dynamic array of one element type driven through the natives.
class ArrayDriver {
public:
    ArrayDriver(ScriptModule& owner, const DataType* type) : module(owner), elementType(type) {}
    // The reset runs as a native on the module, so the module and the element type must still be
    // alive here. It is harmless after a test has already reset the array itself.
    ~ArrayDriver() { Op("__da_reset"); }

    // For natives whose answer is the changed array itself. The type index goes in slot 0 and the
    // argument in slot 2; natives without an argument, such as __da_sort, are run with the default
    // 0 in that slot.
    void Op(const char* name, int32_t argument = 0)
    {
        NativeCall call(module, 3);
        call.Int(0, elementType->typeIndex);
        call.Int(2, argument);
        call.Run(name, &array);
    }
    // A native taking an int element: its int result (0 for none).
    int32_t WithInt(const char* name, int32_t element)
    {
        NativeCall call(module, 4);
        call.Int(0, elementType->typeIndex);
        call.Int(2, element);
        call.Run(name, &array);
        return call.IntAt(3);
    }
    // Insertion takes both a position and an element, so the position moves into slot 2 and the
    // element into slot 3, where WithInt expects its result.
    void Insert(int32_t before, int32_t element)
    {
        NativeCall call(module, 4);
        call.Int(0, elementType->typeIndex);
        call.Int(2, before);
        call.Int(3, element);
        call.Run("__da_insert", &array);
    }
    // Slot 0 carries the element size here, not the type index the other helpers pass. The
    // returned reference is 16 bytes and fills slots 4 and 5, hence six slots. It points into this
    // array's storage, so use it before the array grows or is reset.
    ScriptArrayRef Slice(int32_t from, int32_t to)
    {
        NativeCall call(module, 6);
        call.Int(0, elementType->size);
        call.Int(2, from);
        call.Int(3, to);
        call.Run("__da_slice", &array);
        return call.ValueAt<ScriptArrayRef>(4);
    }
    // Copies the elements out, so the result stays valid after later edits. It reads them as
    // int32_t and fits only int arrays; an empty array with null data gives an empty vector.
    std::vector<int32_t> Ints() const
    {
        const int32_t* values = reinterpret_cast<const int32_t*>(array.data);
        return std::vector<int32_t>(values, values + array.count);
    }

    ScriptModule& module;
    const DataType* elementType;
    // Data, count and capacity, in that order. The natives change it in place through the receiver
    // pointer. A negative capacity marks storage the array only borrows, as the tests on borrowed
    // storage rely on.
    ScriptArray array{nullptr, 0, 0};
};

// Puts a space between numbers and none at the ends, the same form as Python's ' '.join, so the
// random tests can compare plain text.
std::string Join(const std::vector<int32_t>& values)
{
    std::string text;
    for (size_t i = 0; i < values.size(); i++)
        text += (i ? " " : "") + std::to_string(values[i]);
    return text;
}

TEST_F(ArrayNativesTest, GrowthAndEdits)
{
    ArrayDriver ints(*module, module->Program()->BuiltinType(Kind_Int));
    std::vector<int32_t> capacities;
    for (int32_t i = 0; i < 6; i++) {
        ints.WithInt("__da_push", i);
        capacities.push_back(ints.array.capacity);
    }
    // Each growth takes the larger of the needed count and one and a half times the old capacity,
    // rounded down: from 2 it is 3, from 4 it is 6. The sixth push still fits in 6, so the last
    // value repeats.
    EXPECT_EQ(capacities, (std::vector<int32_t>{1, 2, 3, 4, 6, 6}));
    // Six elements have indices 0 to 5, so 6 and -1 are both out of range and must leave the array
    // as it was.
    ints.Op("__da_erase", 6);
    ints.Op("__da_erase", -1);
    EXPECT_EQ(Join(ints.Ints()), "0 1 2 3 4 5");
    ints.Op("__da_erase", 1);
    // The ordered erase has left 0 2 3 4 5. The unordered one fills the hole at index 0 with the
    // last element instead of shifting, which gives 5 2 3 4.
    ints.Op("__da_erase_unordered", 0);
    EXPECT_EQ(Join(ints.Ints()), "5 2 3 4");
    // A position equal to the count appends, so 9 lands at the end. After the insert at 0 the
    // count is 6, and position 7 lies past the end, so the last insert is refused.
    ints.Insert(4, 9);
    ints.Insert(0, 8);
    ints.Insert(7, 1);
    EXPECT_EQ(Join(ints.Ints()), "8 5 2 3 4 9");
    ints.Op("__da_reverse");
    EXPECT_EQ(Join(ints.Ints()), "9 4 3 2 5 8");
    ints.Op("__da_shrink");
    EXPECT_EQ(ints.array.capacity, 6);
    // One more than the capacity of 6 is asked for, but the growth rule gives 6 + 3 = 9.
    ints.Op("__da_reserve", 7);
    EXPECT_EQ(ints.array.capacity, 9) << "reserve grows by the growth rule";
    ints.Op("__da_reserve", 2);
    EXPECT_EQ(ints.array.capacity, 9) << "reserve never shrinks";
    ints.Op("__da_resize", 8);
    EXPECT_EQ(Join(ints.Ints()), "9 4 3 2 5 8 0 0");
    // A negative size acts as zero: the elements go, the capacity of 9 stays. The pop that follows
    // meets an empty array and must not take the count below zero.
    ints.Op("__da_resize", -4);
    EXPECT_EQ(ints.array.count, 0);
    ints.Op("__da_pop");
    EXPECT_EQ(ints.array.count, 0);
    EXPECT_EQ(ints.array.capacity, 9) << "clearing keeps the storage";
    ints.Op("__da_reset");
    EXPECT_EQ(ints.array.data, nullptr);
    EXPECT_EQ(ints.array.capacity, 0);
}

// Drives the same array rules by operation number. As used here: 0 gives the count, 1 copies an
// element out, 2 gives the data pointer, 3 clears, 4 inserts, 5 pushes and returns the new index,
// 6 resizes, 7 erases at an index, 8 reverses and 9 pops.
TEST_F(ArrayNativesTest, NumberedOperationsUnderTheContextLock)
{
    ScriptContext* context = module->GetMainContext();
    const DataType* stringType = module->Program()->BuiltinType(Kind_String);
    ScriptArray array{nullptr, 0, 0};
    String word = String::StringFromCStr("one");
    EXPECT_EQ(DynamicArrayOp(context, stringType, 5, &array, &word, 0), 0);
    word = String::StringFromCStr("two");
    EXPECT_EQ(DynamicArrayOp(context, stringType, 5, &array, &word, 0), 1);
    word = String::StringFromCStr("zero");
    // Inserting at index 0 makes the array zero, one, two, so index 2 read below is "two".
    DynamicArrayOp(context, stringType, 4, &array, &word, 0);
    String copy;
    DynamicArrayOp(context, stringType, 1, &array, &copy, 2);
    EXPECT_STREQ(copy.CStr(), "two");
    void* data = nullptr;
    DynamicArrayOp(context, stringType, 2, &array, &data, 0);
    EXPECT_EQ(data, array.data);
    DynamicArrayOp(context, stringType, 8, &array, nullptr, 0);
    EXPECT_STREQ(reinterpret_cast<const String*>(array.data)[0].CStr(), "two");
    // The reversed array is two, one, zero; erasing index 0 leaves one, zero. The resize to 3 then
    // adds one slot, which must hold an empty string and not leftover bytes.
    DynamicArrayOp(context, stringType, 7, &array, nullptr, 0);
    EXPECT_STREQ(reinterpret_cast<const String*>(array.data)[0].CStr(), "one");
    DynamicArrayOp(context, stringType, 6, &array, nullptr, 3);
    EXPECT_EQ(DynamicArrayOp(context, stringType, 0, &array, nullptr, 0), 3);
    EXPECT_TRUE(reinterpret_cast<const String*>(array.data)[2].IsEmpty());
    DynamicArrayOp(context, stringType, 9, &array, nullptr, 0);
    EXPECT_EQ(array.count, 2);
    // An unknown operation number answers 0 and is expected to have no other effect.
    EXPECT_EQ(DynamicArrayOp(context, stringType, 42, &array, nullptr, 0), 0);
    DynamicArrayOp(context, stringType, 3, &array, nullptr, 0);
    EXPECT_EQ(array.count, 0);
    // Clearing with operation 3 only drops the elements. This array has no driver to reset it, so
    // its storage is given back here.
    ArrayElements(stringType, context).SetCapacity(array, 0);
}

TEST_F(ArrayNativesTest, SortedInsertion)
{
    ArrayDriver ints(*module, module->Program()->BuiltinType(Kind_Int));
    ints.WithInt("__da_push", 1);
    ints.WithInt("__da_push", 3);
    // The 1 says that the element was inserted; it is not the index, though the two agree here.
    // RunArrayTrial expects 1 for insertions at every position.
    EXPECT_EQ(ints.WithInt("__da_insert_sorted", 2), 1);
    EXPECT_EQ(Join(ints.Ints()), "1 2 3");
    // The unique form answers with a position in both cases: 2 is where the existing 3 sits, and
    // nothing is added. The 0 below is the index at which the new element went in.
    EXPECT_EQ(ints.WithInt("__da_insert_sorted_unique", 3), 2);
    EXPECT_EQ(Join(ints.Ints()), "1 2 3");
    EXPECT_EQ(ints.WithInt("__da_insert_sorted_unique", 0), 0);
    EXPECT_EQ(Join(ints.Ints()), "0 1 2 3");
    // The value 2 is already present at index 2, so the 0 returned is a refusal and not a
    // position.
    EXPECT_EQ(ints.WithInt("__da_push_unique", 2), 0);
    EXPECT_EQ(ints.array.count, 4);
}

TEST_F(ArrayNativesTest, GrowthArithmeticStaysWithinInt32)
{
    struct Case {
        int64_t needed;
        int64_t capacity;
        int64_t grown;
    };
    // Covers both sides of the rule: 7 needed from 6 gives 9, while 100 needed from 4 gives 100
    // because 6 would be too small. From 1500000000 the half step would reach 2250000000, which is
    // cut to INT32_MAX. The 64-bit parameters keep that sum from wrapping.
    for (const Case& c : {Case{1, 0, 1}, {2, 1, 2}, {3, 2, 3}, {5, 4, 6}, {7, 6, 9}, {100, 4, 100},
                          {1500000001, 1500000000, INT32_MAX}, {INT32_MAX, INT32_MAX - 1, INT32_MAX}})
        EXPECT_EQ(ArrayElements::GrownCapacity(c.needed, c.capacity), c.grown) << c.needed << " " << c.capacity;
}

// A full array of storage it does not own: growth past INT32_MAX elements is
// refused and nothing changes (the storage is never touched).
TEST_F(ArrayNativesTest, GrowthPastInt32IsRefusedWithoutChange)
{
    uint8_t byte = 0;
    ArrayElements elements(module->Program()->BuiltinType(Kind_Int), module->GetMainContext());
    // Claims INT32_MAX elements over a single byte, so any attempt to copy or shift them would run
    // far outside it. The negative capacity marks the byte as borrowed, so nobody may free it
    // either.
    ScriptArray full{&byte, INT32_MAX, -INT32_MAX};
    int32_t element = 5;
    EXPECT_EQ(elements.Push(full, reinterpret_cast<const uint8_t*>(&element)), -1);
    EXPECT_FALSE(elements.Insert(full, 0, reinterpret_cast<const uint8_t*>(&element)));
    EXPECT_FALSE(elements.Resize(full, int64_t(INT32_MAX) + 1));
    EXPECT_FALSE(elements.Reserve(full, int64_t(INT32_MAX) + 1));
    EXPECT_FALSE(elements.SetCapacity(full, int64_t(INT32_MAX) + 1));
    EXPECT_EQ(full.data, &byte);
    EXPECT_EQ(full.count, INT32_MAX);
    EXPECT_EQ(full.capacity, -INT32_MAX);
}

TEST_F(ArrayNativesTest, BorrowedStorageMovesToOwnedStorageOnGrowth)
{
    int32_t borrowed[2] = {4, 5};
    ArrayDriver ints(*module, module->Program()->BuiltinType(Kind_Int));
    // Capacity -2 means two usable slots that belong to someone else. The third element does not
    // fit, so the push must copy both values into new storage, make the capacity positive and
    // leave the borrowed array alone. The driver's reset then frees only the new storage.
    ints.array = ScriptArray{reinterpret_cast<uint8_t*>(borrowed), 2, -2};
    ints.WithInt("__da_push", 6);
    EXPECT_NE(ints.array.data, reinterpret_cast<uint8_t*>(borrowed));
    EXPECT_GT(ints.array.capacity, 0);
    EXPECT_EQ(Join(ints.Ints()), "4 5 6");
    EXPECT_EQ(borrowed[0], 4);
}

TEST_F(ArrayNativesTest, SliceIsClampedToTheArray)
{
    ArrayDriver ints(*module, module->Program()->BuiltinType(Kind_Int));
    for (int32_t i = 0; i < 5; i++)
        ints.WithInt("__da_push", i * 10);
    struct Case {
        int32_t from;
        int32_t to;
        int32_t first;
        int32_t count;
    };
    // An end that is negative or past the count means the count, and a negative start means 0, so
    // -5..-1 covers all five elements. A start at or behind the end, as in 4..2 or 7..9, gives an
    // empty view whose data is the start of the array.
    for (const Case& c : {Case{1, 3, 1, 2}, {2, 100, 2, 3}, {-5, -1, 0, 5}, {4, 2, 0, 0}, {7, 9, 0, 0}}) {
        ScriptArrayRef view = ints.Slice(c.from, c.to);
        EXPECT_EQ(view.count, c.count) << c.from << ".." << c.to;
        // The data pointer counts bytes, so the first index is scaled by the four bytes of an int.
        EXPECT_EQ(view.data, ints.array.data + c.first * 4) << c.from << ".." << c.to;
    }
}

TEST_F(ArrayNativesTest, AssignAndFromArrayReference)
{
    const DataType* stringType = module->Program()->BuiltinType(Kind_String);
    ArrayElements strings(stringType, module->GetMainContext());
    String source[3] = {String::StringFromCStr("a"), String::StringFromCStr("bb"), String::StringFromCStr("ccc")};
    ArrayDriver target(*module, stringType);
    ScriptArrayRef view{reinterpret_cast<uint8_t*>(source), 3, 0};
    NativeCall assign(*module, 3);
    assign.Int(0, stringType->typeIndex);
    // Assign takes the address of the reference in slot 2, not the 16 bytes themselves, so view
    // must live until the call has run.
    assign.Pointer(2, &view);
    assign.Run("__da_assign", &target.array);
    ASSERT_EQ(target.array.count, 3);
    const String* copied = reinterpret_cast<const String*>(target.array.data);
    EXPECT_STREQ(copied[2].CStr(), "ccc");
    // Compares the character pointers, not the text: copying a string element shares its buffer.
    EXPECT_EQ(copied[1].CStr(), source[1].CStr()) << "strings share their buffer";

    // Assigning the array (or a slice of it) to itself changes nothing.
    ScriptArrayRef self{target.array.data + sizeof(String), 2, 0};
    assign.Pointer(2, &self);
    assign.Run("__da_assign", &target.array);
    EXPECT_EQ(target.array.count, 3);
    EXPECT_STREQ(reinterpret_cast<const String*>(target.array.data)[0].CStr(), "a");

    // __da_fromaref: the reference becomes a dynamic array one slot higher.
    VmStack& stack = module->GetMainContext()->Stack();
    // Works on the raw stack, since the stack pointer after the call is part of what is tested.
    // Three slots are pushed, one for the type index and two for the reference. The native drops
    // one, so 16 bytes remain below the old pointer, and the test must restore it by hand.
    uint8_t* before = stack.sp;
    stack.PushZeros(3);
    stack.SetInt(0, stringType->typeIndex);
    memcpy(stack.Arg(1), &view, 16);
    module->Program()->data.natives[module->Program()->FindNativeCStr("__da_fromaref")](&stack);
    EXPECT_EQ(stack.sp, before - 16);
    ScriptArray made;
    memcpy(&made, stack.Arg(0), 16);
    stack.sp = before;
    ASSERT_EQ(made.count, 3);
    EXPECT_STREQ(reinterpret_cast<const String*>(made.data)[1].CStr(), "bb");
    // The new array owns its storage, unlike the reference it was made from, and has no driver, so
    // it is released here.
    strings.SetCapacity(made, 0);
}

TEST_F(ArrayNativesTest, ComparatorsByKind)
{
    ScriptProgram& program = *module->Program();
    struct Case {
        int32_t kind;
        uint64_t a;
        uint64_t b;
        int32_t order;
    };
    uint32_t nan = 0x7FC00000u;
    uint32_t one = 0x3F800000u;
    // The same bits are ordered by kind: 0xFF beats 1 as a byte but is -1 as a signed byte, and
    // 0x8000 is negative only as a short. NaN against one gives 0, neither smaller nor larger. The
    // values sit in 64-bit fields and the narrow kinds read the low bytes, which relies on
    // little-endian storage.
    for (const Case& c : {Case{Kind_Byte, 0xFF, 0x01, 1}, {Kind_SByte, 0xFF, 0x01, -1}, {Kind_Short, 0x8000, 1, -1},
                          {Kind_UShort, 0x8000, 1, 1}, {Kind_Int, 0xFFFFFFFF, 0, -1}, {Kind_UInt, 0xFFFFFFFF, 0, 1},
                          {Kind_Long, ~0ull, 0, -1}, {Kind_ULong, ~0ull, 0, 1}, {Kind_Float, nan, one, 0},
                          {Kind_Float, one, 0, 1}, {Kind_Name, 3, 9, -1}, {Kind_StrongPointer, 9, 3, 1}}) {
        // No context is passed, because these kinds are compared natively; only a struct with a
        // script compare function has to run code.
        ArrayElements elements(program.BuiltinType(c.kind), nullptr);
        ASSERT_TRUE(elements.HasComparator()) << c.kind;
        EXPECT_EQ(elements.Compare(&c.a, &c.b), c.order) << KindName(c.kind) << " " << c.a << " " << c.b;
    }
    DataType* plainStruct = DataType::New();
    plainStruct->kind = Kind_Struct;
    plainStruct->size = 8;
    // Continue with the pointer AddType returns, since the driver takes the type index from it.
    plainStruct = program.AddType(plainStruct);
    ArrayDriver structs(*module, plainStruct);
    structs.WithInt("__da_push", 1);
    // The same element was pushed just before, so -1 shows that the search gives up without a
    // comparator and does not fall back to comparing bytes.
    EXPECT_EQ(structs.WithInt("__da_find", 1), -1) << "a struct without compare function";
    EXPECT_EQ(structs.WithInt("__da_lower_bound", 1), -1);

    // Arrays of class pointers compare addresses.
    DataType* pointer = DataType::New();
    pointer->kind = Kind_RawPointer;
    pointer->size = 8;
    pointer->alignment = 8;
    pointer = program.AddType(pointer);
    int objects[3];
    ArrayElements pointers(pointer, nullptr);
    ScriptArray array{nullptr, 0, 0};
    for (int& object : objects) {
        int* address = &object;
        // Push takes the address of the element. The element is itself a pointer, so the address
        // of the local pointer is passed, not the object's address.
        pointers.Push(array, reinterpret_cast<const uint8_t*>(&address));
    }
    int* wanted = &objects[2];
    EXPECT_EQ(pointers.Find(array.data, array.count, reinterpret_cast<const uint8_t*>(&wanted)), 2);
    pointers.SetCapacity(array, 0);
}

// A struct {int key; int payload} whose compare function is script code:
// the result slot, then b and a (a nearest the return address).
TEST_F(ArrayNativesTest, StructCompareFunctionRunsOnTheContext)
{
    ScriptProgram& program = *module->Program();
    ScriptAssembler assembler(program);
    // Slot 1 holds a and slot 2 holds b on entry. Once a's key is on the stack every offset is one
    // higher, so b is read with 3 and the result in slot 3 is written with 4. The outcome is a.key
    // - b.key, negative when a sorts first.
    assembler.Assemble("func Pair::__cmp\n"
                       "lpushptr 1\n"
                       "pload32_imm 0\n"
                       "lpushptr 3\n"
                       "pload32_imm 0\n"
                       "isub\n"
                       "lstore32 4\n"
                       "ret 0\n");
    assembler.Finish();
    DataType* pair = DataType::New();
    pair->kind = Kind_Struct;
    pair->size = 8;
    pair->alignment = 4;
    // The entry position is known only once the assembler has finished, and it has to be set
    // before a native compares elements of this type.
    pair->compareEntry = program.FindFunction(String::StringFromCStr("Pair::__cmp"))->entry;
    pair = program.AddType(pair);
    ArrayDriver pairs(*module, pair);
    std::mt19937 random(7);
    std::vector<int32_t> keys;
    for (int32_t i = 0; i < 50; i++) {
        // Keys from 0 to 99 keep the script's subtraction within range. With 50 draws repeats are
        // likely, so only keys are checked after the sort, not the order of payloads among equal
        // keys.
        int32_t key = int32_t(random() % 100);
        keys.push_back(key);
        int32_t element[2] = {key, i};
        NativeCall call(*module, 3);
        call.Int(0, pair->typeIndex);
        call.Value(2, element);
        call.Run("__da_push", &pairs.array);
    }
    pairs.Op("__da_sort");
    std::sort(keys.begin(), keys.end());
    const int32_t* sorted = reinterpret_cast<const int32_t*>(pairs.array.data);
    for (int32_t i = 0; i < 50; i++)
        EXPECT_EQ(sorted[i * 2], keys[i]) << i;
    // No element has payload -1, so a match shows that only the key counts. Among equal keys the
    // search must return the first, which is what lower_bound gives.
    int32_t probe[2] = {keys[10], -1};
    NativeCall find(*module, 4);
    find.Int(0, pair->typeIndex);
    find.Value(2, probe);
    find.Run("__da_find_sorted", &pairs.array);
    EXPECT_EQ(find.IntAt(3), int32_t(std::lower_bound(keys.begin(), keys.end(), keys[10]) - keys.begin()));
    // The compare function runs on the same context in the middle of the native, so the receiver
    // register has to be put back after each call.
    EXPECT_EQ(module->GetMainContext()->Stack().thisReg, &pairs.array) << "the receiver is back after the compare calls";
}

// ---- Against Python on random data ----

const char kArrayScript[] = R"PY(
import bisect, sys
for line in open(sys.argv[1]):
    values, queries, slices, erases = [[int(x) for x in part.split()] for part in line.split('|')]
    s = sorted(values)
    out = [' '.join(map(str, s))]
    out.append(' '.join(str(values.index(q)) if q in values else '-1' for q in queries))
    out.append(' '.join(str(bisect.bisect_left(s, q)) for q in queries))
    out.append(' '.join(str(bisect.bisect_right(s, q)) for q in queries))
    fs = []
    for q in queries:
        i = bisect.bisect_left(s, q)
        fs.append(str(i if i < len(s) and s[i] == q else -1))
    out.append(' '.join(fs))
    ins = []
    for v in values:
        bisect.insort_right(ins, v)
    out.append(' '.join(map(str, ins)))
    uniq, results = [], []
    for v in values:
        i = bisect.bisect_left(uniq, v)
        if i < len(uniq) and uniq[i] == v:
            results.append(i)
        else:
            uniq.insert(i, v)
            results.append(i)
    out.append(' '.join(map(str, uniq)) + ' / ' + ' '.join(map(str, results)))
    parts = []
    n = len(values)
    for k in range(0, len(slices), 2):
        f, t = slices[k], slices[k + 1]
        if t < 0 or t > n: t = n
        if f < 0: f = 0
        parts.append(' '.join(map(str, values[f:t])) if f < t else '')
    out.append(';'.join(parts))
    kept, loose = list(values), list(values)
    for e in erases:
        if 0 <= e < len(kept): del kept[e]
        if 0 <= e < len(loose):
            loose[e] = loose[-1]
            loose.pop()
    out.append(' '.join(map(str, kept)) + ' / ' + ' '.join(map(str, loose)))
    print('\n'.join(out))
)PY";

// Returns nine lines per trial, in the order the Python script appends them: sorted values, first
// index, lower bound, upper bound, sorted search, sorted insertion, unique insertion, slices and
// erasures. Change both sides together, or every later line is compared with the wrong one.
std::string RunArrayTrial(ScriptModule& module, const std::vector<int32_t>& values, const std::vector<int32_t>& queries,
                          const std::vector<int32_t>& slices, const std::vector<int32_t>& erases)
{
    const DataType* intType = module.Program()->BuiltinType(Kind_Int);
    std::vector<std::string> out;
    ArrayDriver original(module, intType);
    for (int32_t v : values)
        original.WithInt("__da_push", v);
    ArrayDriver sorted(module, intType);
    for (int32_t v : values)
        sorted.WithInt("__da_push", v);
    sorted.Op("__da_sort");
    out.push_back(Join(sorted.Ints()));
    std::vector<int32_t> found, lower, upper, findSorted;
    for (int32_t q : queries) {
        found.push_back(original.WithInt("__da_find", q));
        lower.push_back(sorted.WithInt("__da_lower_bound", q));
        upper.push_back(sorted.WithInt("__da_upper_bound", q));
        findSorted.push_back(sorted.WithInt("__da_find_sorted", q));
    }
    out.push_back(Join(found));
    out.push_back(Join(lower));
    out.push_back(Join(upper));
    out.push_back(Join(findSorted));
    ArrayDriver inserted(module, intType);
    for (int32_t v : values)
        EXPECT_EQ(inserted.WithInt("__da_insert_sorted", v), 1);
    out.push_back(Join(inserted.Ints()));
    ArrayDriver unique(module, intType);
    std::vector<int32_t> results;
    for (int32_t v : values)
        results.push_back(unique.WithInt("__da_insert_sorted_unique", v));
    out.push_back(Join(unique.Ints()) + " / " + Join(results));
    std::string sliced;
    for (size_t k = 0; k + 1 < slices.size(); k += 2) {
        ScriptArrayRef view = original.Slice(slices[k], slices[k + 1]);
        const int32_t* first = reinterpret_cast<const int32_t*>(view.data);
        // An empty slice adds only its separator, as in the script, and its data pointer is not
        // read.
        sliced += (k ? ";" : "") + Join(view.count > 0 ? std::vector<int32_t>(first, first + view.count) : std::vector<int32_t>());
    }
    out.push_back(sliced);
    ArrayDriver kept(module, intType);
    ArrayDriver loose(module, intType);
    for (int32_t v : values) {
        kept.WithInt("__da_push", v);
        loose.WithInt("__da_push", v);
    }
    // Indices apply to the array as earlier erasures left it, so one that was valid at the start
    // may be out of range later and must then be ignored by both forms.
    for (int32_t e : erases) {
        kept.Op("__da_erase", e);
        loose.Op("__da_erase_unordered", e);
    }
    out.push_back(Join(kept.Ints()) + " / " + Join(loose.Ints()));
    std::string text;
    for (const std::string& line : out)
        text += line + "\n";
    return text;
}

TEST_F(ArrayNativesTest, IntArraysMatchPython)
{
    std::mt19937 random(51);
    // Both bounds are included: pick(-2, 1) yields -2, -1, 0 or 1. A fixed seed with a plain
    // remainder gives the same cases on every standard library, which the standard distributions
    // do not promise.
    auto pick = [&](int32_t low, int32_t high) { return low + int32_t(random() % uint32_t(high - low + 1)); };
    std::string input;
    std::string ours;
    for (int32_t trial = 0; trial < 60; trial++) {
        int32_t n = pick(0, 40);
        std::vector<int32_t> values, queries, slices, erases;
        for (int32_t i = 0; i < n; i++)
            values.push_back(pick(-20, 20));
        // Queries reach two beyond the values at either end, so searches also miss below the
        // smallest and above the largest element.
        for (int32_t i = 0; i < 8; i++)
            queries.push_back(pick(-22, 22));
        for (int32_t i = 0; i < 4; i++) {
            slices.push_back(pick(-3, n + 3));
            slices.push_back(pick(-3, n + 3));
        }
        for (int32_t i = 0; i < 5; i++)
            erases.push_back(pick(-2, n + 1));
        input += Join(values) + " | " + Join(queries) + " | " + Join(slices) + " | " + Join(erases) + "\n";
        ours += RunArrayTrial(*module, values, queries, slices, erases);
    }
    std::string expected = OracleProcess::RunPythonOnInput("arrays", kArrayScript, input);
    ASSERT_FALSE(expected.empty());
    std::istringstream want(expected);
    std::istringstream got(ours);
    std::string a, b;
    int32_t line = 0;
    while (std::getline(want, a)) {
        ASSERT_TRUE(std::getline(got, b));
        EXPECT_EQ(b, a) << "line " << line;
        line++;
    }
    EXPECT_FALSE(std::getline(got, b));
}

const char kStringScript[] = R"PY(
import re, sys
def clip_erase(s, pos, count):
    if pos < 0: pos = 0
    if pos >= len(s): return s
    if count < 0 or count > len(s) - pos: count = len(s) - pos
    return s[:pos] + s[pos + count:]
for line in open(sys.argv[1]):
    f = line.rstrip('\n').split('|')
    s, op = f[0], f[1]
    if op == 'find':
        w, pos = f[2], int(f[3])
        # The core string search finds no empty needle.
        print(s.find(w, max(pos, 0)) if w and max(pos, 0) <= len(s) else -1)
    elif op == 'split':
        if not s: parts = []
        elif not f[2]: parts = [s]
        else: parts = re.split('[' + re.escape(f[2]) + ']', s)
        if f[3] == '0': parts = [p for p in parts if p]
        print(len(parts), '[' + ']['.join(parts) + ']')
    elif op == 'replace':
        w, r = f[2], f[3]
        if w and w in s: print(1, s.replace(w, r))
        else: print(0, s)
    elif op == 'erase':
        t = clip_erase(s, int(f[2]), int(f[3]))
        print(len(t), t)
    elif op == 'slice':
        n, a, b = len(s), int(f[2]), int(f[3])
        if b < 0 or b > n: b = n
        a = min(max(a, 0), n)
        print(s[a:b] if a <= b else '')
)PY";

// Length runs from 0 to maxLength inclusive, so empty pieces occur. Alphabets must not contain '|'
// or a newline, which separate the fields and cases of the input.
std::string Piece(std::mt19937& random, const char* alphabet, int32_t maxLength)
{
    std::string text;
    int32_t length = int32_t(random() % uint32_t(maxLength + 1));
    for (int32_t i = 0; i < length; i++)
        text += alphabet[random() % strlen(alphabet)];
    return text;
}

TEST_F(ArrayNativesTest, StringNativesMatchPython)
{
    std::mt19937 random(1051);
    std::string input;
    std::string ours;
    const char* ops[] = {"find", "split", "replace", "erase", "slice"};
    for (int32_t trial = 0; trial < 400; trial++) {
        std::string s = Piece(random, "ab,;", 14);
        std::string op = ops[trial % 5];
        String text = String::StringFromChars(s.data(), int32_t(s.size()));
        std::string line = s + "|" + op;
        if (op == "find") {
            std::string what = Piece(random, "ab,", 3);
            // Gives -3 to 16 while the text has at most 14 characters, so starts before the
            // beginning and past the end both occur.
            int32_t pos = int32_t(random() % 20) - 3;
            line += "|" + what + "|" + std::to_string(pos);
            NativeCall call(*module, 4);
            call.Text(1, what.c_str());
            call.Int(2, pos);
            call.Run("__str_find", &text);
            ours += std::to_string(call.IntAt(3)) + "\n";
        } else if (op == "split") {
            std::string separators = Piece(random, ",;a", 2);
            bool keepEmpty = random() % 2;
            line += "|" + separators + "|" + (keepEmpty ? "1" : "0");
            NativeCall call(*module, 5);
            call.Text(1, separators.c_str());
            call.Int(2, keepEmpty ? 1 : 0);
            call.Run("__str_split", &text);
            ScriptArray parts = call.ValueAt<ScriptArray>(3);
            std::string joined;
            for (int32_t i = 0; i < parts.count; i++)
                joined += std::string("[") + reinterpret_cast<const String*>(parts.data)[i].CStr() + "]";
            // With no parts the script still prints one pair of brackets, so that case is written
            // out. For "a,,b" split at a comma the line is "3 [a][][b]" when empty parts are kept
            // and "2 [a][b]" when they are dropped.
            ours += std::to_string(parts.count) + " " + (parts.count ? joined : "[]") + "\n";
            // The native hands over an owned array in its result slots, so the test must release
            // the strings and their storage.
            ArrayElements(module->Program()->BuiltinType(Kind_String), nullptr).SetCapacity(parts, 0);
        } else if (op == "replace") {
            std::string what = Piece(random, "ab,", 2);
            // The replacement shares no letters with the searched text, but it may be empty:
            // removing "ab" from "aabb" must give "ab", because the joined remains are not
            // searched again.
            std::string with = Piece(random, "xy", 3);
            line += "|" + what + "|" + with;
            NativeCall call(*module, 4);
            call.Text(1, what.c_str());
            call.Text(2, with.c_str());
            call.Run("__str_replace", &text);
            ours += std::string(call.BoolAt(3) ? "1 " : "0 ") + text.CStr() + "\n";
        } else if (op == "erase") {
            int32_t pos = int32_t(random() % 20) - 3;
            int32_t count = int32_t(random() % 20) - 3;
            line += "|" + std::to_string(pos) + "|" + std::to_string(count);
            NativeCall call(*module, 4);
            call.Int(1, pos);
            call.Int(2, count);
            call.Run("__str_erase", &text);
            // The result is the new length. Position -3 with count 2 on "ab,;" starts at 0 and
            // removes two full characters, leaving ",;" and 2; a negative count removes everything
            // up to the end.
            ours += std::to_string(call.IntAt(3)) + " " + text.CStr() + "\n";
        } else {
            int32_t from = int32_t(random() % 20) - 3;
            int32_t to = int32_t(random() % 20) - 3;
            line += "|" + std::to_string(from) + "|" + std::to_string(to);
            NativeCall call(*module, 5);
            call.Int(1, from);
            call.Int(2, to);
            call.Run("__str_slice", &text);
            ScriptArrayRef view = call.ValueAt<ScriptArrayRef>(3);
            // The view is part of the text and has no terminator of its own, so the count decides
            // the length.
            ours += std::string(reinterpret_cast<const char*>(view.data), size_t(view.count > 0 ? view.count : 0)) + "\n";
        }
        input += line + "\n";
    }
    std::string expected = OracleProcess::RunPythonOnInput("strings", kStringScript, input);
    // The loop below runs once per expected line, so an empty answer from Python would otherwise
    // pass without a single comparison.
    ASSERT_FALSE(expected.empty());
    // Python prints the empty split as "0 []" already; compare line by line.
    std::istringstream want(expected);
    std::istringstream got(ours);
    // Each case gives exactly one output line, so reading the input in step lets a failure show
    // the case that caused it.
    std::istringstream cases(input);
    std::string a, b, c;
    while (std::getline(want, a)) {
        ASSERT_TRUE(std::getline(got, b));
        std::getline(cases, c);
        EXPECT_EQ(b, a) << c;
    }
}

TEST_F(ArrayNativesTest, StringEditsInPlace)
{
    String text = String::StringFromCStr("  Hello, World \t");
    NativeCall call(*module, 4);
    call.Run("__str_trim", &text);
    EXPECT_STREQ(text.CStr(), "Hello, World");
    call.Run("__strlen", &text);
    EXPECT_EQ(call.IntAt(1), 12);
    call.Run("__str_toupper", &text);
    EXPECT_STREQ(text.CStr(), "HELLO, WORLD");
    call.Run("__str_tolower", &text);
    EXPECT_STREQ(text.CStr(), "hello, world");
    // The call object is reused, and slot 1 last held the length from __strlen, so the position
    // must be set before inserting. Two characters go in before index 5, and the result is the new
    // length, 12 + 2 = 14.
    call.Int(1, 5);
    call.Text(2, "!!");
    call.Run("__str_insert", &text);
    EXPECT_EQ(call.IntAt(3), 14);
    EXPECT_STREQ(text.CStr(), "hello!!, world");
    NativeCall prefix(*module, 3);
    prefix.Text(1, "hello");
    prefix.Run("__str_starts_with", &text);
    EXPECT_TRUE(prefix.BoolAt(2));
    // Reuses "hello" from slot 1. It begins the text but does not end it, so the second answer
    // must replace the true left in slot 2.
    prefix.Run("__str_ends_with", &text);
    EXPECT_FALSE(prefix.BoolAt(2));

    // Without a receiver: 0, -1, false and empty results.
    NativeCall none(*module, 5);
    none.Run("__strlen");
    EXPECT_EQ(none.IntAt(1), 0);
    none.Run("__str_find");
    EXPECT_EQ(none.IntAt(3), -1);
    none.Run("__str_insert");
    EXPECT_EQ(none.IntAt(3), -1);
    none.Run("__str_split");
    EXPECT_EQ(none.ValueAt<ScriptArray>(3).count, 0);
}

} // namespace
