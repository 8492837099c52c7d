/*
 * Checks the binary format of saved reflected objects, from single numbers, names and strings up
 * to whole instances with children. A typical test writes into a MemoryStream through one
 * SerializeContext, rewinds, and reads through a second, fresh one: a context holds the tables of
 * names and strings already sent, and the reader must rebuild them in the same order. Names and
 * instances find their context through the stream, so it has to be attached before the first of
 * them. Later tests change the registered classes between save and load or write records by hand,
 * and compare object counts to see that failed loads leave nothing behind.
 */
#include "ReflectionFixture.h"

#include <cstring>
#include <functional>

using namespace ReflectionTest;

namespace {

class SerializeTest : public ReflectionFixture {};

std::vector<uint8_t> Bytes(MemoryStream& stream)
{
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.DataSize());
}

// A number travels in groups of seven bits, highest first, and 0x80 marks that another byte
// follows. 300 is 2 * 128 + 44, hence 0x82, 0x2C. 0xFFFFFFFF needs five bytes, the first carrying
// just the top four bits: 0x8F.
TEST_F(SerializeTest, VarUInt)
{
    struct Case { uint32_t value; std::vector<uint8_t> bytes; };
    for (const Case& c : {Case{0, {0x00}}, {127, {0x7F}}, {128, {0x81, 0x00}}, {300, {0x82, 0x2C}},
                          {0xFFFFFFFF, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}}}) {
        MemoryStream stream;
        ASSERT_TRUE(WriteVarUInt(&stream, c.value));
        EXPECT_EQ(Bytes(stream), c.bytes) << c.value;
        stream.Rewind();
        // Starts at a value that no case uses, so a read that leaves it untouched is noticed, also
        // for 0.
        uint32_t back = 1;
        ASSERT_TRUE(ReadVarUInt(&stream, back));
        EXPECT_EQ(back, c.value);
    }
    MemoryStream truncated;
    // The high bit promises a second byte that the stream does not have.
    uint8_t continued = 0x81;
    int32_t written = 0;
    truncated.Write(&continued, 1, written);
    truncated.Rewind();
    uint32_t value;
    EXPECT_FALSE(ReadVarUInt(&truncated, value));
}

// Indexes count from 1. A new name sends its index, length and text: A is 1, 1, 'A' and B is 2, 1,
// 'B'. The second A is the index 1 alone, and the null name is 0 once the table has entries.
TEST_F(SerializeTest, NamesTravelOnceThenByIndex)
{
    MemoryStream stream;
    SerializeContext writer;
    stream.serializeContext = &writer;
    ASSERT_TRUE(WriteName(&stream, N("A")));
    ASSERT_TRUE(WriteName(&stream, N("B")));
    ASSERT_TRUE(WriteName(&stream, N("A")));
    ASSERT_TRUE(WriteName(&stream, Name()));
    EXPECT_EQ(Bytes(stream), (std::vector<uint8_t>{1, 1, 'A', 2, 1, 'B', 1, 0}));

    // The first null name of a fresh table is entered with empty text.
    MemoryStream first;
    SerializeContext fresh;
    first.serializeContext = &fresh;
    // With the table still empty, the null name takes index 1 with length 0, so Light12 becomes
    // entry 2.
    ASSERT_TRUE(WriteName(&first, Name()));
    ASSERT_TRUE(WriteName(&first, N("Light12")));
    EXPECT_EQ(Bytes(first), (std::vector<uint8_t>{1, 0, 2, 7, 'L', 'i', 'g', 'h', 't', '1', '2'}));
    first.Rewind();
    SerializeContext reader;
    first.serializeContext = &reader;
    Name a, b;
    ASSERT_TRUE(ReadName(&first, a));
    ASSERT_TRUE(ReadName(&first, b));
    EXPECT_TRUE(a.IsNull());
    EXPECT_EQ(b, N("Light12"));

    // An index past the table and an overlong name fail.
    for (std::vector<uint8_t> bad : {std::vector<uint8_t>{5}, std::vector<uint8_t>{1, 0x84, 0x80, 0x01}}) {
        // In an empty table the next new index is 1, so 5 refers to nothing. The second input does
        // introduce entry 1, but its length bytes 0x84, 0x80, 0x01 give 4 * 16384 + 0 * 128 + 1 =
        // 65537.
        MemoryStream input(bad.data(), int32_t(bad.size()));
        SerializeContext context;
        input.serializeContext = &context;
        Name name;
        EXPECT_FALSE(ReadName(&input, name));
    }
}

// A new string sends its length as four bytes, lowest first, then its text; the empty string is
// just the length 0. A repeated one sends the complement of its table index, which counts from 0:
// hello is entry 0, so ~0 gives four bytes of 0xFF. A negative number thus means an index, not a
// length.
TEST_F(SerializeTest, StringsTravelOnceThenByComplementedIndex)
{
    MemoryStream stream;
    SerializeContext writer;
    String hello = String::StringFromCStr("hello");
    ASSERT_TRUE(writer.WriteString(hello, &stream));
    ASSERT_TRUE(writer.WriteString(String(), &stream));
    ASSERT_TRUE(writer.WriteString(hello, &stream));
    EXPECT_EQ(Bytes(stream), (std::vector<uint8_t>{5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    stream.Rewind();
    SerializeContext reader;
    String a, b, c;
    ASSERT_TRUE(reader.ReadString(a, &stream));
    ASSERT_TRUE(reader.ReadString(b, &stream));
    ASSERT_TRUE(reader.ReadString(c, &stream));
    EXPECT_STREQ(a.CStr(), "hello");
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_STREQ(c.CStr(), "hello");

    // A string index past the table fails; a huge length without its bytes
    // fails without allocating for it.
    for (std::vector<uint8_t> bad : {std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}, std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x7F, 'x'}}) {
        // The first input is -2, the complement of index 1 in an empty table. The second claims
        // 2147483647 bytes and brings one.
        MemoryStream input(bad.data(), int32_t(bad.size()));
        SerializeContext context;
        String out;
        EXPECT_FALSE(context.ReadString(out, &input));
    }

    // Long strings arrive in chunks.
    std::string longText(100000, 'q');
    MemoryStream big;
    SerializeContext bigWriter;
    ASSERT_TRUE(bigWriter.WriteString(String::StringFromCStr(longText.c_str()), &big));
    big.Rewind();
    SerializeContext bigReader;
    String back;
    ASSERT_TRUE(bigReader.ReadString(back, &big));
    EXPECT_EQ(std::string(back.CStr()), longText);
}

// Saves one instance and loads it back through a fresh context.
Core::Object* RoundTrip(Core::Object* object, int32_t version = 3)
{
    // One stream serves both ways with the context exchanged in between. The version is set on
    // both contexts, as the reader is not told it by the stream here. The result holds no counted
    // reference of its own, so the caller has to take it into an ObjectPtr.
    MemoryStream stream;
    SerializeContext writer;
    writer.version = version;
    InstallHooks(&writer);
    stream.serializeContext = &writer;
    EXPECT_TRUE(ClassInfo::SaveInstance(object->GetClass(), object, &stream, nullptr));
    stream.Rewind();
    SerializeContext reader;
    reader.version = version;
    InstallHooks(&reader);
    stream.serializeContext = &reader;
    Core::Object* loaded = nullptr;
    EXPECT_TRUE(ClassInfo::LoadInstance(loaded, &stream, false));
    // The load must use up exactly what the save wrote.
    EXPECT_TRUE(stream.AtEnd());
    return loaded;
}

// Moves the registered members away from their defaults, so that they are written at all; strong,
// weak and refs stay empty. Values such as 200, 60000 and 4000000000 exceed the signed type of the
// same size, so a mix-up of signed and unsigned shows.
void Fill(Thing* t)
{
    t->flag = true;
    t->byteValue = 200;
    t->sbyteValue = -100;
    t->ushortValue = 60000;
    t->shortValue = -30000;
    t->uintValue = 4000000000u;
    t->intValue = -2000000000;
    t->ulongValue = 0xFEDCBA9876543210ull;
    t->longValue = -0x123456789ABCll;
    t->floatValue = 1.5f;
    t->doubleValue = -2.25;
    t->nameValue = Name::FromCStr("Lamp7");
    t->text = String::StringFromCStr("some text");
    t->mode = Mode::Broken;
    t->point = Point{3, 4};
    t->info.label = String::StringFromCStr("info");
    t->info.count = 9;
    t->info.values.Add(5);
    t->fixed[1] = 11;
    t->fixed[3] = -11;
    t->external = 0x1122334455667788ull;
    for (int32_t i = 0; i < 40; i++)
        t->ints.Add(i * i);
    t->points.Add(Point{1, 2});
    t->points.Add(Point{-1, -2});
    Info info;
    info.label = String::StringFromCStr("element");
    info.count = 2;
    info.values.Add(7);
    t->infos.Add(info);
    t->infos.Add(Info{});
    // The cast wraps after 255: element 256 is 0 again and the last one is 43.
    for (int32_t i = 0; i < 300; i++)
        t->bytes.Add(uint8_t(i));
    t->strings.Add(String::StringFromCStr("one"));
    // Repeats the value of the member text, so one record also contains a string sent by index.
    t->strings.Add(String::StringFromCStr("some text"));
    t->names.Add(Name::FromCStr("Light3"));
    // A null name as an element is the same byte that ends a list of properties, and must not be
    // taken for that end.
    t->names.Add(Name());
    for (int32_t i = 0; i < 6; i++)
        t->stackInts.Add(-i);
    // A made-up address: the hooks copy its bytes and do not follow it.
    t->callback = ScriptDelegate{reinterpret_cast<void*>(uintptr_t(0xAAAA)), 0xBBBB};
    t->ownPoint = Point{8, 9};
    t->bitWord = 0x5A;
    t->transientValue = 77;
}

// Every saved property compares equal (pointers aside).
void ExpectSameValues(ClassInfo* thingClass, const Thing* a, const Thing* b)
{
    for (const PropertyInfo* property : thingClass->properties) {
        // Leaves out pointers and containers of pointers, such as refs, since they name other
        // objects, and transient members, which are not saved. The target is tested for null first
        // because not every type has one.
        if (property->type->kind == TypePointer || (property->type->target && property->type->target->kind == TypePointer) ||
            (property->flags & PropTransient))
            continue;
        EXPECT_TRUE(property->Equals(a, b)) << property->name.ToString().CStr();
    }
    EXPECT_EQ(a->name, b->name);
}

TEST_F(SerializeTest, InstanceWithEveryMemberKindRoundTrips)
{
    for (int32_t version : {1, 3}) {
        ObjectPtr<Thing> thing(static_cast<Thing*>(ClassRegistry::CreateObject(N("Test::Thing"))));
        Fill(thing.Get());
        thing->name = N("Thing5");
        ObjectPtr<Thing> child(static_cast<Thing*>(ClassRegistry::CreateObject(N("Test::Thing"))));
        child->intValue = 5;
        thing->AddChild(child.Get());
        ObjectPtr<Thing> loaded(static_cast<Thing*>(RoundTrip(thing.Get(), version)));
        ASSERT_TRUE(loaded) << version;
        ExpectSameValues(thingClass, thing.Get(), loaded.Get());
        EXPECT_EQ(loaded->transientValue, 0);
        // ownPoint is not a property, so 8 can have arrived just through refPoint.
        EXPECT_EQ(loaded->ownPoint.x, 8);
        ASSERT_EQ(loaded->children.Count(), 1);
        EXPECT_EQ(loaded->children[0]->outer, loaded.Get());
        EXPECT_EQ(static_cast<Thing*>(loaded->children[0].Get())->intValue, 5);
        // The pointer in this test holds the one reference: neither the reader nor the child's
        // outer keeps the parent alive.
        EXPECT_EQ(loaded->strongCount, 1);
    }
}

TEST_F(SerializeTest, DefaultValuesAndTransientMembersAreNotWritten)
{
    ObjectPtr<Thing> plain(static_cast<Thing*>(ClassRegistry::CreateObject(N("Test::Thing"))));
    plain->transientValue = 5;
    MemoryStream stream;
    // No hooks are needed, because external and callback still have their default values and are
    // not written.
    SerializeContext writer;
    stream.serializeContext = &writer;
    ASSERT_TRUE(ClassInfo::SaveInstance(thingClass, plain.Get(), &stream, nullptr));
    // Only "flags" differs from the default object, which carries the
    // default flag: index, class name, child count, flags, end marker.
    std::vector<uint8_t> expected = {1, 1, 11, 'T', 'e', 's', 't', ':', ':', 'T', 'h', 'i', 'n', 'g', 0,
                                     2, 5, 'f', 'l', 'a', 'g', 's', 0x86, 3, 4, 'U', 'I', 'n', 't', 0, 0, 0, 0, 0};
    // After the child count 0, flags enters the name table as entry 2. 0x86 is the kind byte with
    // its high bit set, then the type name UInt follows as entry 3 and the value as four zero
    // bytes. The last 0 is the null name that ends the properties.
    EXPECT_EQ(Bytes(stream), expected);
}

// Two versions of one class: members change type between save and load.
struct OtherPoint {
    // Laid out like Point but named differently, so a load that went by size alone would wrongly
    // accept it.
    float x;
    float y;
};

} // namespace

// Stands at global scope like the type names in the fixture header, which is why the unnamed
// namespace is closed and opened again around it.
REFLECT_TYPE_NAME(OtherPoint, "Test::OtherPoint")

namespace {

class ChangeBefore : public Core::Object {
public:
    static constexpr const char* kClassName = "Test::Change";
    float a = 1.5f;
    double b = 2.5;
    int32_t c = -7;
    Name d;
    String e;
    Point f{5, 6};
    int32_t fixed[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    Mode mode = Mode::Open;
    int32_t kept = 3;
};

// Shares its reflected name with ChangeBefore, so the two can be registered just one after the
// other. The defaults differ from the saved values, and 99 in c shows that a skipped property
// keeps what the constructor gave it.
class ChangeAfter : public Core::Object {
public:
    static constexpr const char* kClassName = "Test::Change";
    double a = 0;
    float b = 0;
    uint32_t c = 99;
    String d;
    Name e;
    OtherPoint f{0, 0};
    int32_t fixed[4] = {0, 0, 0, 0};
    Mode mode = Mode::Closed;
    int32_t kept = 0;
};

// Registers either version under the same property names, by which a load matches them. With
// withMissingItem the enum lacks MODE_OPEN.
template<class C>
ClassInfo* RegisterChange(bool withMissingItem)
{
    ClassInfo* c = ClassInfo::Make<C>(Core::Object::kClassName, 0);
    TypeInfo* mode = c->AddBasicType("Test::Thing::Mode", TypeEnum, 4, 4, 0)->AddEnumValue("MODE_CLOSED", 0);
    if (!withMissingItem)
        mode->AddEnumValue("MODE_OPEN", 1);
    C s;
    AddProperty(c, &s, &s.a, "a", 0);
    AddProperty(c, &s, &s.b, "b", 0);
    AddProperty(c, &s, &s.c, "c", 0);
    AddProperty(c, &s, &s.d, "d", 0);
    AddProperty(c, &s, &s.e, "e", 0);
    AddProperty(c, &s, &s.f, "f", 0);
    AddProperty(c, &s, &s.fixed, "fixed", 0);
    AddProperty(c, &s, &s.mode, "mode", 0);
    AddProperty(c, &s, &s.kept, "kept", 0);
    EXPECT_TRUE(ClassRegistry::AddClass(c));
    return c;
}

TEST_F(SerializeTest, LoadingToleratesTypeChanges)
{
    StructInfo* otherPoint = new StructInfo(N("Test::OtherPoint"), nullptr, 8, 4, nullptr);
    OtherPoint p{};
    AddProperty(otherPoint, &p, &p.x, "x", 0);
    AddProperty(otherPoint, &p, &p.y, "y", 0);
    GetGlobalTypeScope()->AddType(TypeInfo::FromStruct(otherPoint, otherPoint->name, TypeStruct, TypeFlagPlain));

    MemoryStream stream;
    {
        ClassInfo* before = RegisterChange<ChangeBefore>(false);
        ObjectPtr<ChangeBefore> object(static_cast<ChangeBefore*>(ClassRegistry::CreateObject(N("Test::Change"))));
        object->d = N("Lamp3");
        object->e = String::StringFromCStr("Torch4");
        object->kept = 42;
        // Everything differs from the defaults except what must be written anyway.
        object->a = 0.25f;
        object->b = 0.125;
        object->c = -8;
        object->f = Point{1, 1};
        // One changed element makes the whole array differ from the default, so the unchanged
        // first four are written too and can be checked after the load.
        object->fixed[7] = 80;
        SerializeContext writer;
        stream.serializeContext = &writer;
        ASSERT_TRUE(ClassInfo::SaveInstance(before, object.Get(), &stream, nullptr));
        // The object goes before the description of its class. Deleting that in turn frees the
        // name Test::Change for ChangeAfter.
        object = nullptr;
        delete before;
    }
    ClassInfo* after = RegisterChange<ChangeAfter>(true);
    stream.Rewind();
    SerializeContext reader;
    stream.serializeContext = &reader;
    Core::Object* loaded = nullptr;
    ASSERT_TRUE(ClassInfo::LoadInstance(loaded, &stream, false));
    ObjectPtr<ChangeAfter> object(static_cast<ChangeAfter*>(loaded));
    EXPECT_TRUE(stream.AtEnd());
    EXPECT_EQ(object->a, 0.25);          // Float into Double
    EXPECT_EQ(object->b, 0.125f);        // Double into Float
    EXPECT_EQ(object->c, 99u);           // Int into UInt: skipped
    EXPECT_STREQ(object->d.CStr(), "Lamp3"); // Name into String
    EXPECT_EQ(object->e, N("Torch4"));   // String into Name
    EXPECT_EQ(object->f.x, 0);           // another structure: skipped whole
    EXPECT_EQ(object->fixed[0], 1);      // 8 into capacity 4: first four
    EXPECT_EQ(object->fixed[3], 4);
    EXPECT_EQ(object->mode, Mode::Closed); // item gone: default kept
    EXPECT_EQ(object->kept, 42);         // members after all that still load
    object = nullptr;
    delete after;
}

TEST_F(SerializeTest, UnknownClassIsSkippedWithItsChildren)
{
    class Gone : public Core::Object {
    public:
        int32_t value = 0;
    };
    MemoryStream stream;
    SerializeContext writer;
    stream.serializeContext = &writer;
    {
        // The parent has two children: gone, of class Test::Other with a Thing below it, and
        // after. The block releases the whole tree before Test::Other is taken out of the
        // registry.
        ObjectPtr<Thing> parent(static_cast<Thing*>(ClassRegistry::CreateObject(N("Test::Thing"))));
        ObjectPtr<Core::Object> gone(ClassRegistry::CreateObject(N("Test::Other")));
        ObjectPtr<Thing> grandchild(static_cast<Thing*>(ClassRegistry::CreateObject(N("Test::Thing"))));
        ObjectPtr<Thing> after(static_cast<Thing*>(ClassRegistry::CreateObject(N("Test::Thing"))));
        after->intValue = 12;
        parent->AddChild(gone.Get());
        gone->AddChild(grandchild.Get());
        parent->AddChild(after.Get());
        ASSERT_TRUE(ClassInfo::SaveInstance(thingClass, parent.Get(), &stream, nullptr));
    }
    ClassRegistry::RemoveClass(otherClass);
    LogCapture log;
    stream.Rewind();
    SerializeContext reader;
    stream.serializeContext = &reader;
    Core::Object* loaded = nullptr;
    ASSERT_TRUE(ClassInfo::LoadInstance(loaded, &stream, false));
    ObjectPtr<Thing> parent(static_cast<Thing*>(loaded));
    // Put back so that the registry is complete again when TearDown shuts it down.
    ClassRegistry::AddClass(otherClass);
    EXPECT_TRUE(log.Contains("Failed to find class Test::Other, skipping instance"));
    ASSERT_EQ(parent->children.Count(), 1);
    // The value 12 shows that reading resumed right behind the skipped branch. The grandchild went
    // with its parent although its own class is known, hence the single child.
    EXPECT_EQ(static_cast<Thing*>(parent->children[0].Get())->intValue, 12);
}

// Cuts a full record at each length from 0 to one byte short of the end, so the load breaks off
// once at every position: within names, arrays, hooks and the child. As the end marker is needed,
// even the longest cut must fail. The count must return to live, and the context must not keep
// entries for objects that are gone.
TEST_F(SerializeTest, FailedLoadReleasesThePartialObject)
{
    ObjectPtr<Thing> thing(static_cast<Thing*>(ClassRegistry::CreateObject(N("Test::Thing"))));
    Fill(thing.Get());
    ObjectPtr<Thing> child(static_cast<Thing*>(ClassRegistry::CreateObject(N("Test::Thing"))));
    thing->AddChild(child.Get());
    MemoryStream stream;
    SerializeContext writer;
    InstallHooks(&writer);
    stream.serializeContext = &writer;
    ASSERT_TRUE(ClassInfo::SaveInstance(thingClass, thing.Get(), &stream, nullptr));
    std::vector<uint8_t> bytes = Bytes(stream);
    int32_t live = *ObjHeap::GetCounter();
    LogCapture log;
    for (size_t cut = 0; cut < bytes.size(); cut++) {
        MemoryStream input(bytes.data(), int32_t(cut));
        SerializeContext reader;
        InstallHooks(&reader);
        input.serializeContext = &reader;
        Core::Object* loaded = nullptr;
        EXPECT_FALSE(ClassInfo::LoadInstance(loaded, &input, false)) << cut;
        EXPECT_EQ(loaded, nullptr);
        EXPECT_EQ(reader.fixups.Count(), 0);
        EXPECT_EQ(reader.loadedObjects.Count(), 0);
        EXPECT_EQ(*ObjHeap::GetCounter(), live) << cut;
    }
    // Without hooks, kinds 19 and 21 cannot be read.
    MemoryStream input(bytes.data(), int32_t(bytes.size()));
    SerializeContext noHooks;
    input.serializeContext = &noHooks;
    Core::Object* loaded = nullptr;
    EXPECT_FALSE(ClassInfo::LoadInstance(loaded, &input, false));
    // The message names external because it is registered, and so written, before callback.
    EXPECT_TRUE(log.Contains("failed to load/skip property for class Test::Thing, property external"));
}

TEST_F(SerializeTest, CraftedInputFailsCleanly)
{
    // Each record is an instance of Test::Thing whose property "ints" (or a
    // child list) carries a hostile value.
    auto instance = [](MemoryStream& s, SerializeContext& c, uint32_t children) {
        // Writes the head of a record: object index, class name and child count. The properties
        // must follow, closed by a null name, and then the children.
        s.serializeContext = &c;
        WriteVarUInt(&s, 1);
        WriteName(&s, N("Test::Thing"));
        WriteVarUInt(&s, children);
    };
    struct Case {
        const char* what;
        std::function<void(MemoryStream&, SerializeContext&)> build;
    };
    std::vector<Case> cases = {
        {"array count without elements", [&](MemoryStream& s, SerializeContext& c) {
             instance(s, c, 0);
             WriteName(&s, N("ints"));
             WriteByte(&s, TypeArray);
             WriteVarUInt(&s, 0x7FFFFFFF);
             WriteByte(&s, TypeInt | 0x80);
             WriteName(&s, N("Int"));
         }},
        {"negative array count", [&](MemoryStream& s, SerializeContext& c) {
             // Read as a signed 32-bit number, this count is negative.
             instance(s, c, 0);
             WriteName(&s, N("ints"));
             WriteByte(&s, TypeArray);
             WriteVarUInt(&s, 0x80000000u);
         }},
        {"byte array without bytes", [&](MemoryStream& s, SerializeContext& c) {
             instance(s, c, 0);
             WriteName(&s, N("bytes"));
             WriteByte(&s, TypeArray);
             WriteVarUInt(&s, 0x7FFFFFFF);
             WriteByte(&s, TypeByte | 0x80);
             WriteName(&s, N("Byte"));
             WriteByte(&s, 1);
         }},
        {"children without records", [&](MemoryStream& s, SerializeContext& c) {
             // The properties end properly, but none of the promised children follows.
             instance(s, c, 0x7FFFFFFF);
             WriteName(&s, Name());
         }},
        {"deeply nested children", [&](MemoryStream& s, SerializeContext& c) {
             // Each record announces one child, and the next record is that child. The load has to
             // give up at some depth, as following 100000 levels by recursion could exhaust the
             // stack.
             for (int32_t i = 0; i < 100000; i++) {
                 instance(s, c, 1);
                 WriteName(&s, Name());
             }
         }},
        {"deeply nested unknown structures", [&](MemoryStream& s, SerializeContext& c) {
             // The same through skipping: each structure opens another inside it and none is
             // closed.
             instance(s, c, 0);
             for (int32_t i = 0; i < 100000; i++) {
                 WriteName(&s, N("unknown"));
                 WriteByte(&s, TypeStruct);
                 WriteName(&s, N("Test::Nested"));
             }
         }},
        {"missing plain element type", [&](MemoryStream& s, SerializeContext& c) {
             // Thing has no such property, so the array has to be skipped. For plain elements that
             // takes the size of their type, and Test::Missing is not registered, so the reader
             // cannot know where the array ends.
             instance(s, c, 0);
             WriteName(&s, N("unknown"));
             WriteByte(&s, TypeArray);
             WriteVarUInt(&s, 3);
             WriteByte(&s, TypeStruct | 0x80);
             WriteName(&s, N("Test::Missing"));
         }},
    };
    // Counts the default objects that exist already; each case has to come back to this number.
    int32_t live = *ObjHeap::GetCounter();
    LogCapture log;
    for (const Case& c : cases) {
        MemoryStream stream;
        SerializeContext writer;
        c.build(stream, writer);
        stream.Rewind();
        SerializeContext reader;
        stream.serializeContext = &reader;
        Core::Object* loaded = nullptr;
        EXPECT_FALSE(ClassInfo::LoadInstance(loaded, &stream, false)) << c.what;
        EXPECT_EQ(*ObjHeap::GetCounter(), live) << c.what;
    }
    EXPECT_TRUE(log.Contains("Bad array size => aborting"));
    EXPECT_TRUE(log.Contains("Mandatory type Test::Missing not found => aborting"));
}

TEST_F(SerializeTest, SkippingNameArraysKeepsTheNameTableInStep)
{
    // An unknown member holding names is skipped element by element, so a
    // name introduced inside it can be referred to afterwards.
    MemoryStream stream;
    SerializeContext writer;
    stream.serializeContext = &writer;
    WriteVarUInt(&stream, 1);
    WriteName(&stream, N("Test::Thing"));
    WriteVarUInt(&stream, 0);
    WriteName(&stream, N("gone"));
    WriteByte(&stream, TypeArray);
    WriteVarUInt(&stream, 2);
    WriteByte(&stream, TypeName | 0x80);
    WriteName(&stream, N("Name"));
    WriteName(&stream, N("Lamp1"));
    WriteName(&stream, N("Lamp2"));
    WriteName(&stream, N("nameValue"));
    WriteByte(&stream, TypeName | 0x80);
    WriteName(&stream, N("Name"));
    // By now the table holds Test::Thing, gone, Name, Lamp1, Lamp2 and nameValue as entries 1 to
    // 6, so this sends just the index 5. Had the reader passed over the array without entering its
    // names, 5 would not lead to Lamp2.
    WriteName(&stream, N("Lamp2"));
    WriteName(&stream, Name());
    stream.Rewind();
    SerializeContext reader;
    stream.serializeContext = &reader;
    Core::Object* loaded = nullptr;
    ASSERT_TRUE(ClassInfo::LoadInstance(loaded, &stream, false));
    ObjectPtr<Thing> thing(static_cast<Thing*>(loaded));
    EXPECT_EQ(thing->nameValue, N("Lamp2"));
}

TEST_F(SerializeTest, InvalidEnumValueFailsTheSave)
{
    ObjectPtr<Thing> thing(static_cast<Thing*>(ClassRegistry::CreateObject(N("Test::Thing"))));
    // 5 is not among the registered items 0, 1 and 7. The save has to fail as a whole, unlike with
    // Mode::Broken in Fill, whose 7 is registered.
    thing->mode = Mode(5);
    MemoryStream stream;
    SerializeContext writer;
    InstallHooks(&writer);
    stream.serializeContext = &writer;
    LogCapture log;
    EXPECT_FALSE(ClassInfo::SaveInstance(thingClass, thing.Get(), &stream, nullptr));
    EXPECT_TRUE(log.Contains("Invalid item value: 5, aborting save"));
}

} // namespace
