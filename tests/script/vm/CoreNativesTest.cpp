// The native registry as a module offers it and the core natives other than
// the string and array intrinsics: registration rules and indices, UTF-8
// decoding, hashes (against a Python rendering), byte views and copies, and
// reflection on script objects.
#include "script/vm/CoreNatives.h"
#include "script/vm/ScriptModule.h"
#include "script/vm/ScriptObject.h"
#include "tests/Support/OracleProcess.h"
#include "tests/script/vm/NativeCallRig.h"
#include "tests/script/vm/ScriptTestSupport.h"

#include <cmath>
#include <random>
#include <sstream>

namespace {

class CoreNativesTest : public ScriptVmTest {
protected:
    // Each test gets a module of its own, so natives and classes registered in one test are not
    // seen by another. The tests call core natives without registering them, because the new
    // module already has them.
    RefPtr<ScriptModule> module{new ScriptModule(1)};
};

// One counter per thunk shows which function a name is really bound to.
int g_thunkCalls[2];
void VM_CALL ThunkA(NativeFrame*) { g_thunkCalls[0]++; }
void VM_CALL ThunkB(NativeFrame*) { g_thunkCalls[1]++; }

TEST_F(CoreNativesTest, CoreNativesTakeTheirFixedIndices)
{
    // The position in this list is the expected index, counted from kFirstCoreNative. Moving or
    // inserting an entry shifts the index of those after it.
    static const char* const kOrder[] = {
        "decode_utf8", "__strlen", "__str_trim", "__str_find", "__str_insert", "__str_starts_with", "__str_ends_with",
        "__str_replace", "__str_erase", "__str_slice", "__str_split", "__str_toupper", "__str_tolower", "__da_resize",
        "__da_reserve", "__da_push", "__da_push_unique", "__da_pop", "__da_clear", "__da_shrink", "__da_reset",
        "__da_insert", "__da_erase", "__da_erase_unordered", "__da_reverse", "__da_find", "__da_sort",
        "__da_lower_bound", "__da_upper_bound", "__da_find_sorted", "__da_insert_sorted", "__da_insert_sorted_unique",
        "__da_slice", "__da_assign", "__da_fromaref", "object::vtable", "object::is_anyof", "object::class_name",
        "object::nonstate_class_name", "object::fix_state_name", "object::set_state_delegate_ref",
        "object::reset_state_delegate_ref", "object::member_name_from_offset", "object::find_member_offset",
        "class_name_from_delegate", "func_name_from_delegate", "class_name_is", "class_name_is_anyof", "callstack",
        "__float::hash", "__double::hash", "__name::hash", "__string::hash", "__float::floor", "__float::ceil",
        "__double::floor", "__double::ceil", "float_from_binary", "float_to_binary", "double_from_binary",
        "double_to_binary", "to_bytes", "to_bytes_mutable", "memset", "memcmp", "memcpy", "is_null_struct_type",
    };
    // Ties the list to the declared count, so a native added without extending this list stops the
    // build.
    static_assert(sizeof(kOrder) / sizeof(kOrder[0]) == kCoreNativeCount);
    const ScriptProgram& program = *module->Program();
    // The total leaves no room for extra natives: the core ones follow directly on those before
    // kFirstCoreNative and are the last in a new module.
    EXPECT_EQ(program.data.natives.count, kFirstCoreNative + kCoreNativeCount);
    for (int32_t i = 0; i < kCoreNativeCount; i++) {
        // Checked in both directions, since the name lookup and the list of names could disagree.
        EXPECT_EQ(program.FindNativeCStr(kOrder[i]), kFirstCoreNative + i) << kOrder[i];
        EXPECT_STREQ(program.NativeName(kFirstCoreNative + i).CStr(), kOrder[i]);
    }
}

TEST_F(CoreNativesTest, FirstRegistrationWins)
{
    g_thunkCalls[0] = g_thunkCalls[1] = 0;
    EXPECT_TRUE(module->RegisterNative("f", &ThunkA));
    int32_t index = module->Program()->FindNativeCStr("f");
    // The first native a module adds takes the next free index, right behind the core natives.
    EXPECT_EQ(index, kFirstCoreNative + kCoreNativeCount);
    // The second registration reports success although it changes nothing, so the return value
    // does not tell whether the function was taken. This call also goes through the overload that
    // takes a String.
    EXPECT_TRUE(module->RegisterNative(String::StringFromCStr("f"), &ThunkB));
    EXPECT_EQ(module->Program()->FindNativeCStr("f"), index);
    // Looking at the index alone would miss a function replaced in place, so the native is run to
    // see which thunk answers.
    NativeCall call(*module, 1);
    call.Run("f");
    EXPECT_EQ(g_thunkCalls[0], 1);
    EXPECT_EQ(g_thunkCalls[1], 0);
    // Builtins keep their own names, the core natives theirs.
    EXPECT_TRUE(module->RegisterNative("decode_utf8", &ThunkB));
    EXPECT_EQ(module->Program()->FindNativeCStr("decode_utf8"), kFirstCoreNative);
}

// The create and destroy functions do no work. They supply addresses for the record, and the
// create address is compared below.
void* CreateNothing(void* memory) { return memory; }
void DestroyNothing(void*) {}

TEST_F(CoreNativesTest, ClassesAndStructsAreKeptApart)
{
    NativeClassBinder actor = module->RegisterClass("Engine::Actor", 64, 16, &CreateNothing, &DestroyNothing);
    EXPECT_TRUE(actor.active);
    // AddProperty returns the binder, so calls can be chained. "health" is bound twice on purpose,
    // first to 8 and then to 20.
    actor.AddProperty("health", 8).AddProperty("speed", 12).AddProperty("health", 20);
    NativeClassBinder vec = module->RegisterStruct("Vec3", 12, 4);
    ScriptProgram& program = *module->Program();
    String actorName = String::StringFromCStr("Engine::Actor");
    String vecName = String::StringFromCStr("Vec3");
    // A name is found just by the lookup for its own kind; the other one answers -1.
    EXPECT_EQ(program.FindNativeClass(actorName), actor.classIndex);
    EXPECT_EQ(program.FindNativeStruct(actorName), -1);
    EXPECT_EQ(program.FindNativeStruct(vecName), vec.classIndex);
    EXPECT_EQ(program.FindNativeClass(vecName), -1);
    const NativeClassRecord& record = program.data.nativeClasses[actor.classIndex];
    EXPECT_EQ(*record.members.FindValue(String::StringFromCStr("health")), 20) << "the last binding wins";
    EXPECT_EQ(*record.members.FindValue(String::StringFromCStr("speed")), 12);
    EXPECT_EQ(record.size, 64);
    EXPECT_EQ(record.create, &CreateNothing);

    // Registering again returns the first record, unchanged, and binds into it.
    NativeClassBinder again = module->RegisterClass(actorName, 8, 8, nullptr, nullptr);
    EXPECT_EQ(again.classIndex, actor.classIndex);
    again.AddProperty("armor", 24);
    EXPECT_EQ(program.data.nativeClasses[actor.classIndex].size, 64);
    EXPECT_EQ(*program.data.nativeClasses[actor.classIndex].members.FindValue(String::StringFromCStr("armor")), 24);
    // Built by hand with a valid class index but active set to false. The flag alone must turn
    // AddProperty into a call without effect.
    NativeClassBinder inactive{module.Get(), 0, actor.classIndex, false};
    inactive.AddProperty("ignored", 4);
    EXPECT_EQ(program.data.nativeClasses[actor.classIndex].members.FindValue(String::StringFromCStr("ignored")), nullptr);
}

TEST_F(CoreNativesTest, DecodeUtf8)
{
    struct Case {
        std::vector<uint8_t> bytes;
        int32_t result;
        int32_t consumed;
    };
    // On failure the result is -1, but the bytes consumed differ. A byte that cannot start a
    // sequence consumes nothing, so a caller looping over the view must deal with -1 itself. Once
    // a lead byte is accepted, the bytes read are consumed, including the 0x41 that breaks the
    // sequence. In the good case E2 82 AC the payload bits give 0x2000 + 0x80 + 0x2C = 0x20AC.
    const Case kCases[] = {
        {{0x41}, 65, 1},
        {{0xC3, 0xA9}, 233, 2},
        {{0xE2, 0x82, 0xAC, 0x41}, 0x20AC, 3},
        {{0xF0, 0x9F, 0x98, 0x80}, 0x1F600, 4},
        {{0x80}, -1, 0},
        {{0xFF}, -1, 0},
        {{0xC3, 0x41}, -1, 2},
        {{0xE2, 0x82}, -1, 2}, // the view ends inside the sequence
        {{}, -1, 0},
    };
    for (const Case& c : kCases) {
        ScriptArrayRef view{const_cast<uint8_t*>(c.bytes.data()), int32_t(c.bytes.size()), 0};
        // Saved beforehand because the native moves the view's pointer forward in place.
        uint8_t* start = view.data;
        NativeCall call(*module, 2);
        // The view is passed by address, so what the native consumes shows in the local variable.
        call.Pointer(0, &view);
        call.Run("decode_utf8");
        EXPECT_EQ(call.IntAt(1), c.result) << c.bytes.size();
        EXPECT_EQ(view.data - start, c.consumed);
        // Pointer and count must move by the same amount, or the view would reach past the end of
        // the bytes.
        EXPECT_EQ(view.count, int32_t(c.bytes.size()) - c.consumed);
    }
}

// The hashes rendered in Python from their definition.
const char kHashScript[] = R"PY(
import struct, sys
M32 = 0xFFFFFFFF
M64 = 0xFFFFFFFFFFFFFFFF
def hash_float(bits):
    if struct.unpack('<f', struct.pack('<I', bits))[0] == 0.0:
        bits = 0
    x = ((bits ^ (bits >> 15)) * 0xDB91908D) & M32
    x ^= x >> 16
    x = (x * 0x6BE5BE6F) & M32
    return x ^ (x >> 17)
def hash_double(bits):
    if struct.unpack('<d', struct.pack('<Q', bits))[0] == 0.0:
        bits = 0
    x = ((bits ^ (bits >> 15)) * 0xDB91908D) & M64
    x ^= x >> 16
    x = (x * 0x6BE5BE6F) & M64
    return (x ^ (x >> 17)) & M32
for line in open(sys.argv[1]):
    kind, bits = line.split()
    print(hash_float(int(bits, 16)) if kind == 'f' else hash_double(int(bits, 16)))
)PY";

TEST_F(CoreNativesTest, FloatAndDoubleHashesMatchTheirDefinition)
{
    // A fixed seed gives the same inputs in each run, so a failure can be repeated.
    std::mt19937_64 random(51);
    std::vector<std::pair<char, uint64_t>> inputs;
    // The fixed inputs cover what random bits are unlikely to hit: both zeros, a NaN, 1.0 and, for
    // the float, negative infinity.
    for (uint64_t fixed : {0x0ull, 0x80000000ull, 0x7FC00000ull, 0x3F800000ull, 0xFF800000ull})
        inputs.push_back({'f', fixed});
    for (uint64_t fixed : {0x0ull, 0x8000000000000000ull, 0x7FF8000000000000ull, 0x3FF0000000000000ull})
        inputs.push_back({'d', fixed});
    for (int i = 0; i < 200; i++) {
        // The mask keeps a float input to 32 bits, as the Python side unpacks exactly four bytes.
        inputs.push_back({'f', random() & 0xFFFFFFFFull});
        inputs.push_back({'d', random()});
    }
    // One line per input with its kind and its bits in hexadecimal, so NaN patterns reach Python
    // unchanged. The answers come back in the same order.
    std::ostringstream text;
    for (const auto& input : inputs)
        text << input.first << " " << std::hex << input.second << std::dec << "\n";
    std::string output = OracleProcess::RunPythonOnInput("hashes", kHashScript, text.str());
    // Without this check a failed Python run would leave want at 0 and report a mismatch for
    // nearly every input.
    ASSERT_FALSE(output.empty());
    std::istringstream expected(output);
    for (const auto& input : inputs) {
        uint64_t want = 0;
        expected >> want;
        NativeCall call(*module, 2);
        call.Word(0, input.second);
        call.Run(input.first == 'f' ? "__float::hash" : "__double::hash");
        // Both hashes are 32 bits wide, so the comparison is made on the low half of the result.
        EXPECT_EQ(uint32_t(call.IntAt(1)), uint32_t(want)) << input.first << " " << std::hex << input.second;
    }
    // The two zeros compare equal, so they must hash equal as well, or a lookup with one would
    // miss a key stored with the other.
    EXPECT_EQ(HashFloatValue(0.0f), HashFloatValue(-0.0f));
    EXPECT_EQ(HashDoubleValue(-0.0), HashDoubleValue(0.0));
}

TEST_F(CoreNativesTest, NameAndStringHashes)
{
    NativeCall call(*module, 2);
    Name name = Name::FromCStr("Actor");
    call.Word(0, name.value);
    call.Run("__name::hash");
    EXPECT_EQ(uint32_t(call.IntAt(1)), name.GetHash());
    // A zero name word has the hash 0. The same call object is reused, so the result slot held the
    // hash of "Actor" before.
    call.Word(0, 0);
    call.Run("__name::hash");
    EXPECT_EQ(call.IntAt(1), 0);
    // No argument is written, so the native works on a string slot as a new call object leaves it.
    NativeCall empty(*module, 2);
    empty.Run("__string::hash");
    EXPECT_EQ(uint32_t(empty.IntAt(1)), 0x424C5FBFu);
    NativeCall text(*module, 2);
    text.Text(0, "hello");
    text.Run("__string::hash");
    // The native must agree with String::GetHash, so hashes made in script and in C++ can be used
    // together.
    EXPECT_EQ(uint32_t(text.IntAt(1)), String::StringFromCStr("hello").GetHash());
}

TEST_F(CoreNativesTest, RoundingAndBitConversions)
{
    // The negative values separate floor from truncation: -2.5 goes down to -3 and up to -2. For
    // -0.5 the ceiling is a negative zero, which compares equal to zero here.
    for (double value : {2.5, -2.5, 0.0, -0.5, 1e10, -7.0}) {
        NativeCall call(*module, 2);
        float single = float(value);
        call.Value(0, single);
        call.Run("__float::floor");
        EXPECT_EQ(call.ValueAt<float>(1), floorf(single)) << value;
        call.Run("__float::ceil");
        EXPECT_EQ(call.ValueAt<float>(1), ceilf(single)) << value;
        // The slot that held the float is reused for the double, so the whole word is written
        // again before the double natives run.
        call.Value(0, value);
        call.Run("__double::floor");
        EXPECT_EQ(call.ValueAt<double>(1), floor(value)) << value;
        call.Run("__double::ceil");
        EXPECT_EQ(call.ValueAt<double>(1), ceil(value)) << value;
    }
    NativeCall call(*module, 2);
    // These go by bit pattern, not by value: 0x3F800000 is the float 1.0, and -2.0 has the sign
    // bit and the lowest bit of the exponent field above it, giving 0xC000000000000000.
    call.Word(0, 0x3F800000u);
    call.Run("float_from_binary");
    EXPECT_EQ(call.ValueAt<float>(1), 1.0f);
    call.Value(0, -2.0);
    call.Run("double_to_binary");
    EXPECT_EQ(call.WordAt(1), 0xC000000000000000ull);
}

TEST_F(CoreNativesTest, ByteViewsAndCopies)
{
    // The array reference types are built by hand and not handed to the program, so the test
    // deletes them itself after use.
    DataType* intRef = DataType::New();
    intRef->kind = Kind_ArrayRef;
    intRef->size = 16;
    intRef->element = TypeRef(module->Program()->BuiltinType(Kind_Int));
    // The copy differs from the original in one respect: its element type is const.
    DataType* constRef = DataType::NewCopy(*intRef);
    constRef->element = TypeRef(module->Program()->BuiltinType(Kind_Int), kTypeConst);
    int32_t ints[3] = {1, 2, 3};
    for (bool mutableView : {false, true})
        for (DataType* type : {intRef, constRef}) {
            NativeCall call(*module, 6);
            call.Int(0, 1);
            call.Pointer(1, type);
            // A view fills two slots, here 2 and 3, so the result starts at slot 4 and also takes
            // two.
            call.Value(2, ScriptArrayRef{reinterpret_cast<uint8_t*>(ints), 3, 0});
            call.Run(mutableView ? "to_bytes_mutable" : "to_bytes");
            ScriptArrayRef view = call.ValueAt<ScriptArrayRef>(4);
            // A mutable byte view of const elements would allow writing to them, so that one
            // combination gives an empty view with a null pointer.
            bool empty = mutableView && type == constRef;
            // The count changes from elements to bytes, 3 * 4 = 12, while the data pointer stays
            // the same because nothing is copied.
            EXPECT_EQ(view.count, empty ? 0 : 12);
            EXPECT_EQ(view.data, empty ? nullptr : reinterpret_cast<uint8_t*>(ints));
        }
    DataType::Delete(intRef);
    DataType::Delete(constRef);

    uint8_t four[4] = {1, 2, 3, 4};
    NativeCall set(*module, 4);
    set.Value(0, ScriptArrayRef{four, 4, 0});
    // Just the low byte of the value is used, so 0x1FF writes 0xFF. The count 2 leaves the last
    // two bytes of the view as they were.
    set.Int(2, 0x1FF);
    set.Int(3, 2);
    set.Run("memset");
    EXPECT_EQ(std::vector<uint8_t>(four, four + 4), (std::vector<uint8_t>{0xFF, 0xFF, 3, 4}));

    uint8_t two[2] = {7, 8};
    uint8_t three[3] = {7, 8, 9};
    struct CompareCase {
        int32_t limit;
        int32_t result;
    };
    // The limit caps the bytes compared. With a huge limit the first two bytes match and the
    // shorter view counts as less, giving -1. With limits 2 and 1 both views are cut to equal
    // bytes, giving 0.
    for (CompareCase c : {CompareCase{0x7fffffff, -1}, {2, 0}, {1, 0}}) {
        NativeCall compare(*module, 6);
        compare.Value(0, ScriptArrayRef{two, 2, 0});
        compare.Value(2, ScriptArrayRef{three, 3, 0});
        compare.Int(4, c.limit);
        compare.Run("memcmp");
        EXPECT_EQ(compare.IntAt(5), c.result) << c.limit;
    }

    // Overlapping copy: the bytes move as if through a buffer.
    uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    // The destination starts one byte after the source. Copying byte by byte from the front would
    // read bytes already overwritten and fill the array with 1. The limit is far above the size of
    // the views, so their count of 5 decides.
    NativeCall copy(*module, 5);
    copy.Value(0, ScriptArrayRef{bytes + 1, 5, 0});
    copy.Value(2, ScriptArrayRef{bytes, 5, 0});
    copy.Int(4, 0x7fffffff);
    copy.Run("memcpy");
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 6), (std::vector<uint8_t>{1, 1, 2, 3, 4, 5}));
    // Source and destination are now the same address, so the copy must change nothing.
    copy.Value(2, ScriptArrayRef{bytes + 1, 5, 0});
    copy.Run("memcpy");
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 6), (std::vector<uint8_t>{1, 1, 2, 3, 4, 5})) << "same array";
}

// Classes laid out by hand: Base, then A and B deriving from it without
// members of their own, and C adding one.
struct Classes {
    DataType* base;
    DataType* a;
    DataType* b;
    DataType* c;
};

DataType* AddClass(ScriptProgram& program, const char* name, DataType* base, int32_t size, bool withMember)
{
    DataType* type = DataType::New();
    type->kind = Kind_Class;
    type->name = String::StringFromCStr(name);
    type->size = size;
    type->alignment = 8;
    type->elementCount = withMember ? 2 : 1;
    if (base)
        type->base = TypeRef(base);
    // The added member lies at offset 32, directly after the 32 bytes that the other classes have,
    // and so inside the 40 bytes of C.
    if (withMember)
        type->members.Add(TypeMember{String::StringFromCStr("extra"), 0, 0, TypeRef(program.BuiltinType(Kind_Int)), 32});
    // As AddType may hand back another pointer, everything after this line uses the returned one.
    type = program.AddType(type);
    type->BuildAncestorList();
    // The table is read as 64-bit words, so its start is aligned before space is reserved.
    program.AlignGlobals(8);
    // An offset is kept and not an address, because growing the globals for a further class can
    // move them.
    int32_t header = program.data.globals.count;
    program.data.globals.Resize(header + 6 * 8);
    memset(program.data.globals.data + header, 0, 6 * 8);
    // The reserved 48 bytes split into four words before the table and two in it. The type pointer
    // goes to byte 24, the word just before the table at byte 32, which is where the class of an
    // object is looked up.
    type->virtualTableOffset = header + 32;
    uint64_t word = uint64_t(uintptr_t(type));
    memcpy(program.data.globals.data + header + 24, &word, 8);
    program.BindClassName(type->className, type);
    return type;
}

Classes AddClasses(ScriptProgram& program)
{
    Classes classes;
    classes.base = AddClass(program, "Base", nullptr, 32, false);
    // Added to Base after its registration but before any object is used. At offset 24 it lies
    // inside the 32 bytes shared by the derived classes, so they can all find it.
    classes.base->members.Add(TypeMember{String::StringFromCStr("health"), 0, 0, TypeRef(program.BuiltinType(Kind_Int)), 24});
    classes.a = AddClass(program, "A", classes.base, 32, false);
    classes.b = AddClass(program, "B", classes.base, 32, false);
    classes.c = AddClass(program, "C", classes.base, 40, true);
    return classes;
}

struct VtableEvents {
    int count = 0;
    Name last;
    // The callback is static and gets the bound VtableEvents as its first argument, which takes
    // the place of a member function's object.
    static void Changed(VtableEvents* events, void*, Name name)
    {
        events->count++;
        events->last = name;
    }
};

TEST_F(CoreNativesTest, ObjectReflection)
{
    ScriptProgram& program = *module->Program();
    Classes classes = AddClasses(program);
    VtableEvents events;
    // Bound before any change is tried, so refused attempts would be counted as well.
    module->onVtableChanged.Bind(&events, &VtableEvents::Changed);
    // Zeroed raw memory serves as the object. The reflection natives used here need no more than
    // its header, and the script table is the one field filled in.
    alignas(8) uint8_t memory[48] = {};
    ScriptObjectHeader* object = reinterpret_cast<ScriptObjectHeader*>(memory);
    // Set after all classes have been added, because the pointer leads into the globals, which
    // grow with each class.
    object->scriptTable = reinterpret_cast<const uint64_t*>(program.data.globals.data + classes.a->virtualTableOffset);

    NativeCall call(*module, 4);
    call.Run("object::class_name", object);
    EXPECT_EQ(call.WordAt(1), Name::FromCStr("A").value);
    // With a receiver, the arguments start at slot 1 and the result follows them. Switching an A
    // object to C must be refused, since the object was laid out without C's extra member, and its
    // class stays A.
    call.Word(1, Name::FromCStr("C").value);
    call.Run("object::vtable", object);
    EXPECT_EQ(call.IntAt(2), 0) << "C adds a member";
    EXPECT_EQ(ObjectClass(object), classes.a);
    call.Word(1, Name::FromCStr("Nowhere").value);
    call.Run("object::vtable", object);
    EXPECT_EQ(call.IntAt(2), 0);
    // B adds no member to Base, just like A, so the object's layout fits and its script table can
    // be exchanged.
    call.Word(1, Name::FromCStr("B").value);
    call.Run("object::vtable", object);
    EXPECT_EQ(call.IntAt(2), 1);
    EXPECT_EQ(ObjectClass(object), classes.b);
    // A count of 1 shows that the two refused attempts did not raise the event.
    EXPECT_EQ(events.count, 1);
    EXPECT_EQ(events.last, Name::FromCStr("B"));

    // Offset 24 is found through the base class, as B has no members of its own. An offset that
    // belongs to no member gives the zero name.
    call.Int(1, 24);
    call.Run("object::member_name_from_offset", object);
    EXPECT_EQ(call.WordAt(2), Name::FromCStr("health").value);
    call.Int(1, 4);
    call.Run("object::member_name_from_offset", object);
    EXPECT_EQ(call.WordAt(2), 0u);
    call.Word(1, Name::FromCStr("health").value);
    call.Run("object::find_member_offset", object);
    EXPECT_EQ(call.IntAt(2), 24);
    call.Word(1, Name::FromCStr("mana").value);
    call.Run("object::find_member_offset", object);
    // A missing member gives -1, which cannot be mistaken for an offset.
    EXPECT_EQ(call.IntAt(2), -1);

    // A receiver without a script vtable answers as no class.
    ScriptObjectHeader bare{};
    // Slot 1 receives the result of class_name, so a nonzero word is put there first. Reading 0
    // then proves that the native wrote it.
    call.Word(1, 0x55);
    call.Run("object::class_name", &bare);
    EXPECT_EQ(call.WordAt(1), 0u);
    call.Word(1, Name::FromCStr("B").value);
    call.Run("object::vtable", &bare);
    EXPECT_EQ(call.IntAt(2), 0);
    // Slot 1 still holds the name "B" from the call before. With no class to resolve against, the
    // name comes back unchanged.
    call.Run("object::fix_state_name", &bare);
    EXPECT_EQ(call.WordAt(2), Name::FromCStr("B").value);

    // Names are passed as an array of 64-bit words. With a count of 2 the search reaches "Base",
    // an ancestor of the object's class. With a count of 1 it sees just "Zed" and fails.
    uint64_t names[2] = {Name::FromCStr("Zed").value, Name::FromCStr("Base").value};
    NativeCall anyOf(*module, 4);
    anyOf.Value(1, ScriptArrayRef{reinterpret_cast<uint8_t*>(names), 2, 0});
    anyOf.Run("object::is_anyof", object);
    EXPECT_TRUE(anyOf.BoolAt(3));
    anyOf.Value(1, ScriptArrayRef{reinterpret_cast<uint8_t*>(names), 1, 0});
    anyOf.Run("object::is_anyof", object);
    EXPECT_FALSE(anyOf.BoolAt(3));
}

TEST_F(CoreNativesTest, ClassNameTests)
{
    AddClasses(*module->Program());
    struct Case {
        const char* test;
        const char* n;
        bool result;
    };
    // The test runs from a class to its ancestors and not back, so Base is not an A. A class does
    // pass for itself, but equal names are not enough: "Ghost" is no known class and fails even
    // against itself.
    for (const Case& c : {Case{"A", "Base", true}, {"A", "A", true}, {"Base", "A", false}, {"Ghost", "Ghost", false}}) {
        NativeCall call(*module, 3);
        call.Word(0, Name::FromCStr(c.test).value);
        call.Word(1, Name::FromCStr(c.n).value);
        call.Run("class_name_is");
        EXPECT_EQ(call.BoolAt(2), c.result) << c.test << " " << c.n;
    }
    // C is not a B, so the answer has to come from the second entry; a search stopping at the
    // first would fail.
    uint64_t names[2] = {Name::FromCStr("B").value, Name::FromCStr("Base").value};
    NativeCall call(*module, 4);
    call.Word(0, Name::FromCStr("C").value);
    call.Value(1, ScriptArrayRef{reinterpret_cast<uint8_t*>(names), 2, 0});
    call.Run("class_name_is_anyof");
    EXPECT_TRUE(call.BoolAt(3));
    // Just the class name is replaced; the view in slots 1 and 2 is used again. A name that is no
    // class matches nothing.
    call.Word(0, Name::FromCStr("Ghost").value);
    call.Run("class_name_is_anyof");
    EXPECT_FALSE(call.BoolAt(3));
}

TEST_F(CoreNativesTest, StateNamesAndDelegates)
{
    ScriptProgram& program = *module->Program();
    Classes classes = AddClasses(program);
    // A state class of A, resolved for A's non-state class.
    DataType* state = AddClass(program, "A/Walking", classes.a, 32, false);
    // The flag marks the class as a state. nonstate_class_name relies on it to pass over
    // "A/Walking" and answer with its base A.
    state->declarationFlags |= kDeclState;
    // Resolution takes two steps: the state name gives a key, here 7, and the pair of non-state
    // class and key gives the class to use. So "Base/Walking" on an A object goes to 7, then (A,
    // 7) to "A/Walking".
    program.stateKeys.ValueAt(program.stateKeys.FindOrAdd(Name::FromCStr("Base/Walking"))) = 7;
    StateResolutionKey key{Name::FromCStr("A").value, 7};
    program.stateResolution.ValueAt(program.stateResolution.FindOrAdd(key)) = Name::FromCStr("A/Walking");
    alignas(8) uint8_t memory[48] = {};
    ScriptObjectHeader* object = reinterpret_cast<ScriptObjectHeader*>(memory);
    // The object is already in the state class, so its non-state class has to be found before the
    // pair can be looked up.
    object->scriptTable = reinterpret_cast<const uint64_t*>(program.data.globals.data + state->virtualTableOffset);

    NativeCall call(*module, 4);
    call.Run("object::nonstate_class_name", object);
    EXPECT_EQ(call.WordAt(1), Name::FromCStr("A").value);
    call.Word(1, Name::FromCStr("Base/Walking").value);
    call.Run("object::fix_state_name", object);
    EXPECT_EQ(call.WordAt(2), Name::FromCStr("A/Walking").value);
    // No key exists for this name, so the first step ends the search and the name is returned as
    // it came.
    call.Word(1, Name::FromCStr("Base/Running").value);
    call.Run("object::fix_state_name", object);
    EXPECT_EQ(call.WordAt(2), Name::FromCStr("Base/Running").value) << "unknown state names stay";

    NativeCall delegate(*module, 3);
    // A delegate fills slots 0 and 1, and the result goes to slot 2. Bit 1 of the code word marks
    // a struct delegate: 5 has it clear, so the object's class is read, while 6 has it set and
    // gives the zero name.
    delegate.Value(0, ScriptDelegate{object, 5});
    delegate.Run("class_name_from_delegate");
    EXPECT_EQ(delegate.WordAt(2), Name::FromCStr("A/Walking").value);
    delegate.Value(0, ScriptDelegate{object, 6});
    delegate.Run("class_name_from_delegate");
    EXPECT_EQ(delegate.WordAt(2), 0u) << "struct delegate";

    // The answer depends on the name being in this set, so the class A, which is not, gives false.
    program.nullStructTypes.Insert(Name::FromCStr("Empty"));
    NativeCall nullStruct(*module, 2);
    nullStruct.Word(0, Name::FromCStr("Empty").value);
    nullStruct.Run("is_null_struct_type");
    EXPECT_TRUE(nullStruct.BoolAt(1));
    nullStruct.Word(0, Name::FromCStr("A").value);
    nullStruct.Run("is_null_struct_type");
    EXPECT_FALSE(nullStruct.BoolAt(1));

    int32_t target[4] = {};
    NativeCall stateRef(*module, 2);
    // The pointer itself is stored in the main context, not what it points to, so the target has
    // to outlive its use. The reset afterwards takes the local array out of the context again.
    stateRef.Pointer(1, target);
    stateRef.Run("object::set_state_delegate_ref", object);
    EXPECT_EQ(module->GetMainContext()->stateDelegateTarget, target);
    stateRef.Run("object::reset_state_delegate_ref", object);
    EXPECT_EQ(module->GetMainContext()->stateDelegateTarget, nullptr);
}

} // namespace
