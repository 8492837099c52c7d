/*
 * Checks how the reflection layer describes C++ types: the names it builds, the kind, size and
 * flags of each descriptor, and which scope a type is found in. Properties are added from a sample
 * object and its fields, and each field's type is looked up by name in the scope it is added to.
 * Basic types come from the global scope, while nested structures have to be registered in their
 * class before a field can use them. The later tests use the finished descriptors to compare two
 * objects, to cut bit fields out of a word and to print a layout.
 */
#include "ReflectionFixture.h"

#include <cmath>

using namespace ReflectionTest;

namespace {

class TypeInfoTest : public ReflectionFixture {};

struct Keyframe {
    int32_t time;
};

} // namespace

// This text is the key by which fields of type Keyframe find their descriptor, so it must match
// the name given to the StructInfo in the tests below, letter for letter.
REFLECT_TYPE_NAME(Keyframe, "Test::Mover::Keyframe")

namespace {

// The three fields take different routes: an array whose element is a global type, a reference to
// a stack array of a nested structure, and that structure held by value.
class Mover : public Core::Object {
public:
    static constexpr const char* kClassName = "Test::Mover";
    Array<int32_t> times;
    ValueRef<StackArray<Keyframe, 4>> frames;
    Keyframe first;
};

// Keyframe is registered in Mover and not here, so adding this field succeeds only if the lookup
// goes on to the base class.
class MoverChild : public Mover {
public:
    static constexpr const char* kClassName = "Test::MoverChild";
    Keyframe second;
};

TEST_F(TypeInfoTest, BasicTypesAndCompositeNames)
{
    TypeScope* global = GetGlobalTypeScope();
    struct Case { const char* name; int32_t kind; uint64_t size; };
    for (const Case& c : {Case{"Bool", 1, 1}, {"Byte", 2, 1}, {"SByte", 3, 1}, {"UShort", 4, 2}, {"Short", 5, 2}, {"UInt", 6, 4},
                          {"Int", 7, 4}, {"ULong", 8, 8}, {"Long", 9, 8}, {"Float", 10, 4}, {"Double", 11, 8}, {"Name", 12, 8},
                          {"String", 13, 8}}) {
        TypeInfo* type = global->FindType(N(c.name));
        ASSERT_NE(type, nullptr) << c.name;
        EXPECT_EQ(type->kind, c.kind) << c.name;
        EXPECT_EQ(type->size, c.size) << c.name;
        // Each of these basic types is aligned to its own size, so one column of the table serves
        // both checks.
        EXPECT_EQ(type->alignment, c.size) << c.name;
        EXPECT_EQ(type->flags, TypeFlagPlain) << c.name;
    }
    // The helpers work on text alone, so one result can be the input of the next: a StackArray
    // name goes into MakeRefTypeName to give the nested form checked last.
    EXPECT_EQ(MakeFixedArrayTypeName("Geom::Vec4", 4), N("Geom::Vec4[4]"));
    EXPECT_EQ(MakeStackArrayTypeName("Engine::Actor::StateStack", 4), N("StackArray<Engine::Actor::StateStack,4>"));
    EXPECT_EQ(MakeArrayTypeName("Int"), N("Array<Int>"));
    EXPECT_EQ(MakePtrTypeName("Engine::Model"), N("Ptr<Engine::Model>"));
    EXPECT_EQ(MakeRefPtrTypeName("Engine::Model"), N("RefPtr<Engine::Model>"));
    EXPECT_EQ(MakeRefTypeName("StackArray<X,4>"), N("ref<StackArray<X,4>>"));
}

TEST_F(TypeInfoTest, MembersGetTheirShapes)
{
    struct Case { const char* property; const char* type; int32_t kind; uint64_t size; int32_t flags; };
    // Strong and weak pointers share kind 17 and size 8, and only the flags tell them apart.
    // Int[4] takes 4 * 4 = 16 bytes inside the object, whereas Array<Int> keeps its 16 bytes
    // whatever it holds.
    for (const Case& c : {Case{"ints", "Array<Int>", 20, 16, 0}, {"points", "Array<Test::Point>", 20, 16, 0},
                          {"strong", "Ptr<Test::Thing>", 17, 8, TypeFlagStrongRef}, {"weak", "RefPtr<Test::Thing>", 17, 8, TypeFlagWeakRef},
                          {"fixed", "Int[4]", 18, 16, 0}, {"stackInts", "StackArray<Int,4>", 20, sizeof(StackArray<int32_t, 4>), 0},
                          {"refPoint", "ref<Test::Point>", 127, 8, 0}, {"callback", "void delegate()", 21, 16, 0},
                          {"mode", "Test::Thing::Mode", 14, 4, 0}, {"point", "Test::Point", 15, 8, TypeFlagPlain}}) {
        PropertyInfo* property = thingClass->FindProperty(N(c.property), false);
        ASSERT_NE(property, nullptr) << c.property;
        EXPECT_EQ(property->type->name, N(c.type)) << c.property;
        EXPECT_EQ(property->type->kind, c.kind) << c.property;
        EXPECT_EQ(property->type->size, c.size) << c.property;
        EXPECT_EQ(property->type->flags, c.flags) << c.property;
    }
    TypeInfo* global = GetGlobalTypeScope()->FindType(N("Int"));
    // Descriptors are compared by address: an element type must be the one global descriptor, not
    // an equal copy of it.
    EXPECT_EQ(thingClass->FindProperty(N("ints"), false)->type->target, global);
    EXPECT_EQ(thingClass->FindProperty(N("fixed"), false)->type->target, global);
    EXPECT_EQ(thingClass->FindProperty(N("points"), false)->type->target, GetGlobalTypeScope()->FindType(N("Test::Point")));
    TypeInfo* pointer = thingClass->FindProperty(N("strong"), false)->type;
    EXPECT_EQ(pointer->target->kind, TypeClass);
    EXPECT_EQ(pointer->target->nameSpace, N("Test"));
    // Inherited from Core::Object, found through the base.
    EXPECT_NE(thingClass->FindProperty(N("name"), true), nullptr);
    // With false the search stays within the class itself, so an inherited property is not found.
    EXPECT_EQ(thingClass->FindProperty(N("name"), false), nullptr);
    // The mask leaves other flags out of the comparison, so the class may carry more than these
    // three.
    EXPECT_EQ(thingClass->propertyFlags & (PropEditable | PropTransient | PropHintTarget), PropEditable | PropTransient | PropHintTarget);
}

TEST_F(TypeInfoTest, EachClassGetsItsOwnArrayDescriptorLinkedToTheGlobalElement)
{
    ClassInfo* mover = ClassInfo::Make<Mover>(Core::Object::kClassName, 0);
    StructInfo* keyframe = new StructInfo(N("Test::Mover::Keyframe"), nullptr, sizeof(Keyframe), alignof(Keyframe), mover);
    Keyframe k{};
    AddProperty(keyframe, &k, &k.time, "time", 0);
    // This has to come before frames and first are added, because both need Keyframe's descriptor
    // at that moment and a type that can't be found ends the program.
    mover->AddType(TypeInfo::FromStruct(keyframe, keyframe->name, TypeStruct, TypeFlagPlain));
    Mover sample;
    AddProperty(mover, &sample, &sample.times, "times", 0);
    AddProperty(mover, &sample, &sample.frames, "frames", 0);
    AddProperty(mover, &sample, &sample.first, "first", 0);
    ASSERT_TRUE(ClassRegistry::AddClass(mover));

    TypeInfo* moverInts = mover->FindProperty(N("times"), false)->type;
    TypeInfo* thingInts = thingClass->FindProperty(N("ints"), false)->type;
    // The two Array<Int> descriptors are separate objects, one for each class, yet both point to
    // the same global Int.
    EXPECT_NE(moverInts, thingInts);
    EXPECT_EQ(moverInts->target, thingInts->target);

    // ref<StackArray<Keyframe,4>>: the stack array is built and registered
    // in the class scope with the nested structure as its element.
    TypeInfo* frames = mover->FindProperty(N("frames"), false)->type;
    EXPECT_EQ(frames->kind, TypeRef);
    ASSERT_NE(frames->target, nullptr);
    EXPECT_EQ(frames->target->kind, TypeArray);
    EXPECT_EQ(frames->target->name, N("StackArray<Test::Mover::Keyframe,4>"));
    EXPECT_EQ(frames->target->target, mover->FindType(N("Test::Mover::Keyframe")));
    // No step above adds this type by hand. It is in Mover's own scope because adding frames put
    // it there.
    EXPECT_EQ(mover->FindTypeInParents(N("StackArray<Test::Mover::Keyframe,4>"), false), frames->target);

    // The nested structure is found from the class, a derived class and a
    // structure nested in the class.
    ClassInfo* child = ClassInfo::Make<MoverChild>(Mover::kClassName, 0);
    MoverChild childSample;
    AddProperty(child, &childSample, &childSample.second, "second", 0);
    ASSERT_TRUE(ClassRegistry::AddClass(child));
    EXPECT_NE(child->FindType(N("Test::Mover::Keyframe")), nullptr);
    EXPECT_NE(keyframe->FindType(N("Test::Mover::Keyframe")), nullptr);
    // The last argument decides whether base classes are searched: false finds nothing in the
    // child itself, true reaches Mover's entry.
    EXPECT_EQ(child->FindTypeInParents(N("Test::Mover::Keyframe"), false), nullptr);
    EXPECT_NE(child->FindTypeInParents(N("Test::Mover::Keyframe"), true), nullptr);
    // The derived class goes before its base, the reverse of the order in which they were
    // registered.
    delete child;
    delete mover;
}

TEST_F(TypeInfoTest, MissingPropertyTypeStopsTheProgram)
{
    // The block runs in a child process, so the exit doesn't end the test run. Only the child's
    // stderr is matched against the message, which is why the log is copied there first.
    EXPECT_EXIT(
        {
            CopyLogToStderr();
            StructInfo scope(N("Test::Lonely"), nullptr, 8, 4, nullptr);
            Keyframe k{};
            AddProperty(&scope, &k, &k, "frame", 0);
        },
        ::testing::ExitedWithCode(1), "Property type not found for Test::Mover::Keyframe");
}

TEST_F(TypeInfoTest, EqualsByKind)
{
    ObjectPtr<Thing> a(static_cast<Thing*>(ClassRegistry::CreateObject(N("Test::Thing"))));
    ObjectPtr<Thing> b(static_cast<Thing*>(ClassRegistry::CreateObject(N("Test::Thing"))));
    auto equal = [&](const char* name) {
        const PropertyInfo* property = thingClass->FindProperty(N(name), true);
        return property->Equals(a.Get(), b.Get());
    };
    EXPECT_TRUE(equal("floatValue"));
    a->floatValue = NAN;
    b->floatValue = NAN;
    // NaN is unequal to itself, so a float property compares as a number and not byte by byte.
    EXPECT_FALSE(equal("floatValue"));
    a->text = String::StringFromCStr("same");
    b->text = String::StringFromCStr("same");
    EXPECT_TRUE(equal("text"));
    a->ints.Add(1);
    EXPECT_FALSE(equal("ints"));
    b->ints.Add(1);
    EXPECT_TRUE(equal("ints"));
    // Bit fields compare only their own bits.
    a->bitWord = 0x0F;
    // The words differ only from bit 8 up. lowBits reads 15 from both, while highBits begins at
    // bit 4 and reaches far enough to see the difference.
    b->bitWord = 0x0F | 0xF00;
    EXPECT_TRUE(equal("lowBits"));
    EXPECT_FALSE(equal("highBits"));
    a->ownPoint.x = 2;
    // The reference is followed: its own pointer is left alone here, and changing the Point behind
    // it is enough to make the objects differ.
    EXPECT_FALSE(equal("refPoint"));
    b->ownPoint.x = 2;
    EXPECT_TRUE(equal("refPoint"));
    a->point.y = 1;
    EXPECT_FALSE(equal("point"));
}

TEST_F(TypeInfoTest, BitFields)
{
    // The code holds the shift in its upper 16 bits and the width in its lower ones. Here 0xABCD
    // >> 4 is 0xABC, and its low 8 bits are 0xBC.
    EXPECT_EQ(BitField::Extract(0xABCD, (4 << 16) | 8, false), 0xBCu);
    // Bits 4 to 7 are all ones, and with the sign extended a 4-bit 1111 reads as -1.
    EXPECT_EQ(int64_t(BitField::Extract(0x0F0, (4 << 16) | 4, true)), -1);
    // Only bits 4 to 7 are replaced, so 0xFFFF becomes 0xFF3F.
    EXPECT_EQ(BitField::Insert(0xFFFF, 0x3, (4 << 16) | 4), 0xFF3Fu);
    EXPECT_EQ(BitField::Extract(0x1234, 64, false), 0x1234u); // whole value
}

TEST_F(TypeInfoTest, LayoutDump)
{
    // The capture has to exist before the dump, whose only output is log lines: one for the
    // structure, then one for each property.
    LogCapture log;
    const TypeInfo* point = GetGlobalTypeScope()->FindType(N("Test::Point"));
    DumpStructLayout(point->structure);
    ASSERT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(log.lines[0], "Test::Point");
    EXPECT_EQ(log.lines[1], "\tx : Float {ofs=0 align=4 size=4}");
    EXPECT_EQ(log.lines[2], "\ty : Float {ofs=4 align=4 size=4}");
}

} // namespace
