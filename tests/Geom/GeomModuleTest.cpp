// The Geom module: what RegisterTypes puts in the global type scope, the
// counted init and shutdown, and Geom values saved and read back through
// the reflection descriptors.
#include "Core/Core.h"
#include "Core/Diag/Log.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/Serialize.h"
#include "Core/Text/Name.h"
#include "Geom/GeomModule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Captures log lines while alive: through the sink while the log is down,
// and through a callback while it is up (Attach adds it again after a
// Core restart, which drops every callback).
class LogLines {
public:
    LogLines()
    {
        // The old sink comes back as the return value and its user pointer through the last
        // argument; both are kept so that the destructor can put them back.
        previous = Log::SetSink(&Capture, this, &previousUser);
        callback.Bind(this, &Record); // bound to the object: no pooled closure
        Attach();
    }
    // The callback is removed only while the log is up, because a Core shutdown has already
    // dropped it otherwise. The sink is restored in both cases, since it holds a pointer to this
    // object.
    ~LogLines()
    {
        if (Log::IsInitialized())
            Log::RemoveCallback(callback);
        Log::SetSink(previous, previousUser);
    }
    void Attach() { Log::AddCallback(callback); }
    // Counts lines, not occurrences: a line holding the text twice adds one.
    int32_t Count(const std::string& text) const
    {
        int32_t count = 0;
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                count++;
        return count;
    }
    // The index of the first line holding the text, or -1.
    int32_t IndexOf(const std::string& text) const
    {
        for (size_t i = 0; i < lines.size(); i++)
            if (lines[i].find(text) != std::string::npos)
                return int32_t(i);
        return -1;
    }
    // Both capture routes append here in order of arrival, which lets IndexOf show which of two
    // messages came first.
    std::vector<std::string> lines;

private:
    // Static so that it can be passed as a plain function pointer; the object travels through
    // user, which the constructor set to this.
    static void Capture(int, const char* text, void* user) { static_cast<LogLines*>(user)->lines.push_back(text); }
    static void Record(LogLines* self, int32_t, const String& message) { self->lines.push_back(message.CStr()); }
    Log::SinkFn previous;
    Log::Callback callback;
    void* previousUser = nullptr;
};

TypeInfo* FindGlobalType(const char* name)
{
    return GetGlobalTypeScope()->FindType(Name::FromCStr(name));
}

// Core up (with the name table and the global type scope) around each test.
class GeomModuleTest : public ::testing::Test {
protected:
    // Core starts without the Geom types, so a test that needs them must call RegisterTypes or
    // GeomInit itself.
    void SetUp() override { Core::Init(nullptr); }
    void TearDown() override { Core::Shutdown(); }

    static TypeInfo* Find(const char* name) { return FindGlobalType(name); }
};

// The Geom types registered in the global scope.
int32_t GeomStructCount()
{
    const Array<TypeInfo*>& types = GetGlobalTypeScope()->types;
    int32_t count = 0;
    // rfind with start position 0 can match only at the beginning, which makes it a prefix test.
    // The kind check keeps out array types such as Geom::Vec2[2], whose names share the prefix.
    for (int32_t i = 0; i < types.Count(); i++)
        if (types[i]->kind == TypeStruct && std::string(types[i]->name.ToString().CStr()).rfind("Geom::", 0) == 0)
            count++;
    return count;
}

// One expected member of a registered structure. elementName and count are read only when kind is
// TypeFixedArray, and are null and 0 otherwise.
struct PropertyCase {
    const char* name;
    int32_t offset;
    int32_t kind;
    const char* typeName;
    const char* elementName; // fixed arrays: the element type's name
    int32_t count;           // fixed arrays: the element count
};

// One expected structure: size and alignment are checked on both the TypeInfo and its StructInfo,
// and propertyFlags applies to all of its members.
struct TypeCase {
    const char* name;
    uint64_t size;
    uint64_t alignment;
    int32_t typeFlags;
    int32_t propertyFlags;
    std::vector<PropertyCase> properties;
};

const PropertyCase F(const char* name, int32_t offset) { return {name, offset, TypeFloat, "Float", nullptr, 0}; }
const PropertyCase D(const char* name, int32_t offset) { return {name, offset, TypeDouble, "Double", nullptr, 0}; }
const PropertyCase S(const char* name, int32_t offset, const char* type) { return {name, offset, TypeStruct, type, nullptr, 0}; }
// The offset is fixed at 0 because the arrays in the table are the sole member of their structure.
const PropertyCase A(const char* name, const char* type, const char* element, int32_t count)
{
    return {name, 0, TypeFixedArray, type, element, count};
}

// Every registered type in registration order.
const std::vector<TypeCase>& Table()
{
    // Built on first use and kept, so the returned reference stays valid. Row order is part of the
    // expectation, and a structure used as a member comes before the one holding it: Geom::Vec3
    // precedes Geom::Box3, whose maxv starts at 12, the size of one Vec3.
    static const std::vector<TypeCase> table = {
        {"Geom::Angle", 4, 4, 4, 1, {F("angle", 0)}},
        {"Geom::Vec2", 8, 4, 4, 1, {F("x", 0), F("y", 4)}},
        {"Geom::Vec3", 12, 4, 4, 1, {F("x", 0), F("y", 4), F("z", 8)}},
        {"Geom::Vec4", 16, 4, 4, 1, {F("x", 0), F("y", 4), F("z", 8), F("w", 12)}},
        {"Geom::Box2", 16, 4, 4, 1, {S("minv", 0, "Geom::Vec2"), S("maxv", 8, "Geom::Vec2")}},
        {"Geom::Box3", 24, 4, 4, 1, {S("minv", 0, "Geom::Vec3"), S("maxv", 12, "Geom::Vec3")}},
        {"Geom::Quat", 16, 4, 4, 1, {F("x", 0), F("y", 4), F("z", 8), F("w", 12)}},
        {"Geom::Mat2", 16, 4, 4, 1, {A("rows", "Geom::Vec2[2]", "Geom::Vec2", 2)}},
        {"Geom::Mat3", 36, 4, 4, 1, {A("rows", "Geom::Vec3[3]", "Geom::Vec3", 3)}},
        {"Geom::Mat4", 64, 4, 4, 1, {A("rows", "Geom::Vec4[4]", "Geom::Vec4", 4)}},
        {"Geom::Plane2", 12, 4, 4, 1, {S("n", 0, "Geom::Vec2"), F("d", 8)}},
        {"Geom::Plane3", 16, 4, 4, 1, {S("n", 0, "Geom::Vec3"), F("d", 12)}},
        {"Geom::Ray2", 16, 4, 0, 0, {S("c", 0, "Geom::Vec2"), S("d", 8, "Geom::Vec2")}},
        {"Geom::Ray3", 24, 4, 0, 0, {S("c", 0, "Geom::Vec3"), S("d", 12, "Geom::Vec3")}},
        {"Geom::DVec2", 16, 8, 4, 1, {D("x", 0), D("y", 8)}},
        {"Geom::DVec3", 24, 8, 4, 1, {D("x", 0), D("y", 8), D("z", 16)}},
        {"Geom::DVec4", 32, 8, 4, 1, {D("x", 0), D("y", 8), D("z", 16), D("w", 24)}},
        {"Geom::DQuat", 32, 8, 4, 1, {D("x", 0), D("y", 8), D("z", 16), D("w", 24)}},
        {"Geom::DMat2", 32, 8, 4, 1, {A("rows", "Geom::DVec2[2]", "Geom::DVec2", 2)}},
        {"Geom::DMat3", 72, 8, 4, 1, {A("rows", "Geom::DVec3[3]", "Geom::DVec3", 3)}},
        {"Geom::DMat4", 128, 8, 4, 1, {A("rows", "Geom::DVec4[4]", "Geom::DVec4", 4)}},
        {"Geom::DPlane2", 24, 8, 4, 1, {S("n", 0, "Geom::DVec2"), D("d", 16)}},
        {"Geom::DPlane3", 32, 8, 4, 1, {S("n", 0, "Geom::DVec3"), D("d", 24)}},
        {"Geom::IVec2", 8, 4, 4, 1, {{"x", 0, TypeInt, "Int", nullptr, 0}, {"y", 4, TypeInt, "Int", nullptr, 0}}},
        {"Geom::Vec8", 32, 4, 4, 1, {A("v", "Float[8]", "Float", 8)}},
        {"Geom::Mat8", 256, 4, 4, 1, {A("rows", "Geom::Vec8[8]", "Geom::Vec8", 8)}},
    };
    return table;
}

TEST_F(GeomModuleTest, RegistersEveryTypeWithItsProperties)
{
    ASSERT_TRUE(Geom::RegisterTypes());
    for (const TypeCase& c : Table()) {
        SCOPED_TRACE(c.name);
        TypeInfo* type = Find(c.name);
        // ASSERT rather than EXPECT, since the following lines dereference the pointer and a null
        // would crash the run.
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->kind, TypeStruct);
        EXPECT_STREQ(type->name.ToString().CStr(), c.name);
        EXPECT_EQ(type->size, c.size);
        EXPECT_EQ(type->alignment, c.alignment);
        EXPECT_EQ(type->flags, c.typeFlags);
        const StructInfo* structure = type->structure;
        ASSERT_NE(structure, nullptr);
        EXPECT_EQ(structure->size, c.size);
        EXPECT_EQ(structure->alignment, c.alignment);
        // The count must match before the loop, which uses the same index for the registered
        // members and the expected ones.
        ASSERT_EQ(structure->GetPropertyCount(), int32_t(c.properties.size()));
        for (int32_t i = 0; i < structure->GetPropertyCount(); i++) {
            const PropertyCase& expected = c.properties[size_t(i)];
            SCOPED_TRACE(expected.name);
            const PropertyInfo* property = structure->GetProperty(i);
            EXPECT_STREQ(property->name.ToString().CStr(), expected.name);
            EXPECT_EQ(property->offset, expected.offset);
            EXPECT_EQ(property->flags, c.propertyFlags);
            EXPECT_EQ(property->bits, 0);
            EXPECT_TRUE(property->description.IsEmpty());
            ASSERT_NE(property->type, nullptr);
            EXPECT_EQ(property->type->kind, expected.kind);
            EXPECT_STREQ(property->type->name.ToString().CStr(), expected.typeName);
            // Lookup by name has to give the very same object as access by index, not an equal
            // copy.
            EXPECT_EQ(structure->FindProperty(Name::FromCStr(expected.name), false), property);
            if (expected.kind == TypeStruct) {
                EXPECT_EQ(property->type, Find(expected.typeName)) << "member type is the registered one";
            }
            if (expected.kind == TypeFixedArray) {
                const TypeInfo* element = property->type->target;
                ASSERT_NE(element, nullptr);
                EXPECT_STREQ(element->name.ToString().CStr(), expected.elementName);
                // An array type spans its elements without gaps: for Geom::Mat3 that is 12 * 3 =
                // 36 bytes.
                EXPECT_EQ(property->type->size, element->size * uint64_t(expected.count));
                EXPECT_EQ(property->type->alignment, c.alignment);
                // Structure elements must be the registered descriptor itself. Float elements, as
                // in Geom::Vec8, are not Geom structures and get only the name check.
                if (element->kind == TypeStruct) {
                    EXPECT_EQ(element, Find(expected.elementName));
                }
            }
        }
    }
}

TEST_F(GeomModuleTest, RegistersInTableOrder)
{
    ASSERT_TRUE(Geom::RegisterTypes());
    const Array<TypeInfo*>& types = GetGlobalTypeScope()->types;
    std::vector<std::string> structs;
    // Other kinds in the scope, such as the array types, are left out. Structures are taken
    // whatever their name, so an additional one from elsewhere would also break the comparison.
    for (int32_t i = 0; i < types.Count(); i++)
        if (types[i]->kind == TypeStruct)
            structs.push_back(types[i]->name.ToString().CStr());
    std::vector<std::string> expected;
    for (const TypeCase& c : Table())
        expected.push_back(c.name);
    EXPECT_EQ(structs, expected);
}

// Without Core there is no global type scope.
TEST(GeomModule, RegisterWithoutGlobalScopeFails)
{
    // This test uses no fixture because it needs Core down; if an earlier test left Core running,
    // it stops here instead of giving a misleading result.
    ASSERT_FALSE(Core::IsInitialized());
    LogLines log;
    EXPECT_FALSE(Geom::RegisterTypes());
    EXPECT_EQ(log.Count("no global type scope"), 1);
}

TEST_F(GeomModuleTest, InitAndShutdownAreCounted)
{
    LogLines log;
    GeomInit();
    // Taken after the first init, so that the second one can be shown to add no types of whatever
    // kind.
    int32_t typeCount = GetGlobalTypeScope()->types.Count();
    GeomInit();
    EXPECT_EQ(log.Count("Geom initialized"), 1);
    EXPECT_EQ(log.Count("Core initialized"), 0) << "Core was up already";
    ASSERT_NE(Find("Geom::Mat4"), nullptr);
    // 26 is the number of rows in Table(), so a newly registered type needs both places updated.
    EXPECT_EQ(GeomStructCount(), 26);
    EXPECT_EQ(GetGlobalTypeScope()->types.Count(), typeCount) << "the second init registers nothing";

    // Two inits need two shutdowns: this one takes the count from 2 to 1 and logs nothing, the
    // next reaches 0 and logs.
    GeomShutdown();
    EXPECT_EQ(log.Count("shutting down Geom"), 0);
    GeomShutdown();
    EXPECT_EQ(log.Count("shutting down Geom"), 1);
    EXPECT_TRUE(Core::IsInitialized()) << "the test's own Core start-up still holds";
    EXPECT_EQ(log.Count("shutting down Core"), 0);
    // Types stay registered after the module is down, because the scope belongs to Core and lives
    // as long as Core does.
    EXPECT_NE(Find("Geom::Mat4"), nullptr);

    // An unmatched shutdown changes nothing (Core stays up): the next init
    // starts again.
    GeomShutdown();
    EXPECT_EQ(log.Count("shutting down Geom"), 1);
    EXPECT_TRUE(Core::IsInitialized());
    EXPECT_EQ(log.Count("shutting down Core"), 0);
    // A Core restart clears the global scope of the Geom types.
    Core::Shutdown();
    Core::Init(nullptr);
    log.Attach();
    ASSERT_EQ(Find("Geom::Vec3"), nullptr);
    GeomInit();
    // The log object spans the whole test, so counts add up: one line from the first cycle and one
    // from this init.
    EXPECT_EQ(log.Count("Geom initialized"), 2);
    EXPECT_NE(Find("Geom::Vec3"), nullptr);
    GeomShutdown();
    EXPECT_EQ(log.Count("shutting down Geom"), 2);
    EXPECT_TRUE(Core::IsInitialized());
}

// Without anyone else holding Core, the first init brings Core up before the
// module (the types land in Core's global scope) and the last shutdown takes
// it down after the module has logged its own shutdown.
TEST(GeomModule, InitStartsCoreFirstAndShutdownStopsItLast)
{
    ASSERT_FALSE(Core::IsInitialized());
    LogLines log;
    GeomInit();
    EXPECT_TRUE(Core::IsInitialized());
    EXPECT_NE(FindGlobalType("Geom::Mat4"), nullptr) << "Core was up before the types were registered";
    // Core came up inside GeomInit, so the callback is attached here to record the shutdown
    // messages checked below.
    log.Attach();
    GeomInit();

    GeomShutdown();
    EXPECT_TRUE(Core::IsInitialized());
    EXPECT_EQ(log.Count("shutting down Core"), 0);
    GeomShutdown();
    EXPECT_FALSE(Core::IsInitialized());
    EXPECT_EQ(log.Count("shutting down Core"), 1);
    // Needed before the order check: a missing Geom line gives -1, which would be less than the
    // Core index and pass.
    ASSERT_GE(log.IndexOf("shutting down Geom"), 0);
    EXPECT_LT(log.IndexOf("shutting down Geom"), log.IndexOf("shutting down Core"));

    // A shutdown too many leaves Core down and the counter at zero.
    GeomShutdown();
    EXPECT_FALSE(Core::IsInitialized());
    EXPECT_EQ(log.Count("shutting down Geom"), 1);
    // A counter that had dropped below zero would upset this pair; one init and one shutdown must
    // be enough to start and stop Core.
    GeomInit();
    EXPECT_TRUE(Core::IsInitialized());
    GeomShutdown();
    EXPECT_FALSE(Core::IsInitialized());
}

// Writes the value with its header and reads it back into a value filled
// with other bytes.
template<class T>
void RoundTrip(const TypeInfo* type, const T& value, T& back)
{
    MemoryStream stream;
    SerializeContext writer;
    stream.serializeContext = &writer;
    ASSERT_TRUE(TypeInfo::WriteValue(type, 0, &value, nullptr, &stream, 0));
    // Writing leaves the position at the end, so reading has to start over from the beginning.
    stream.Rewind();
    // A new context for reading means that nothing the writer gathered can help the reader; the
    // stream has to be sufficient by itself.
    SerializeContext reader;
    stream.serializeContext = &reader;
    // A member the reader skips keeps the 0x5A bytes and shows up in the caller's comparison.
    std::memset(static_cast<void*>(&back), 0x5A, sizeof back);
    ASSERT_TRUE(TypeInfo::ReadValue(type, 0, GetGlobalTypeScope(), &back, &stream, nullptr));
    // Reading must use up exactly what was written; leftover bytes would mean the two directions
    // disagree on the format.
    EXPECT_TRUE(stream.AtEnd());
}

TEST_F(GeomModuleTest, ValuesTravelThroughTheDescriptors)
{
    ASSERT_TRUE(Geom::RegisterTypes());
    Geom::Vec3 v{1.5f, -2.25f, 1e30f};
    Geom::Vec3 vBack;
    RoundTrip(Find("Geom::Vec3"), v, vBack);
    // Compares bits, which is stricter than comparing floats with a tolerance. It works because
    // three 4-byte floats fill the 12 bytes with no padding.
    EXPECT_EQ(std::memcmp(&v, &vBack, sizeof v), 0);

    Geom::Mat4 m;
    // Gives each element its own value, from -3 at i = 0 to 4.5 at i = 15, so swapped rows or
    // columns cannot go unnoticed. Steps of 0.5 are exact in a float.
    for (int32_t i = 0; i < 16; i++)
        m.rows[i / 4][i % 4] = float(i) * 0.5f - 3.0f;
    Geom::Mat4 mBack;
    RoundTrip(Find("Geom::Mat4"), m, mBack);
    EXPECT_EQ(std::memcmp(&m, &mBack, sizeof m), 0);

    // 1e-300 is far below the float range and would turn into 0 if a member passed through a float
    // on the way.
    Geom::DPlane3 p{{0.1, -0.2, 1e-300}, 12345.678};
    Geom::DPlane3 pBack;
    RoundTrip(Find("Geom::DPlane3"), p, pBack);
    EXPECT_EQ(std::memcmp(&p, &pBack, sizeof p), 0);

    // A cut stream fails at every length short of the whole value (a double
    // needs all 8 bytes).
    MemoryStream whole;
    SerializeContext writer;
    whole.serializeContext = &writer;
    Geom::DVec2 d{1.0 / 3.0, -7.5};
    ASSERT_TRUE(TypeInfo::WriteValue(Find("Geom::DVec2"), 0, &d, nullptr, &whole, 0));
    // Starts with an empty stream and ends one byte short of the full data, so the length at which
    // reading should succeed is not included.
    for (int32_t cut = 0; cut < int32_t(whole.DataSize()); cut++) {
        MemoryStream input(whole.GetData(), cut);
        SerializeContext reader;
        input.serializeContext = &reader;
        Geom::DVec2 dBack{};
        EXPECT_FALSE(TypeInfo::ReadValue(Find("Geom::DVec2"), 0, GetGlobalTypeScope(), &dBack, &input, nullptr)) << cut;
    }

    // Value text shows the members.
    String text = TypeInfo::ToText(Find("Geom::Vec3"), 0, &v, false, false);
    // Looks only for one member's digits, leaving the rest of the text layout free to change.
    EXPECT_NE(std::string(text.CStr()).find("1.5"), std::string::npos) << text.CStr();
}

TEST_F(GeomModuleTest, ReflectedMembersOfGeomTypes)
{
    // A structure of another module with Geom members, as actors declare them.
    struct Holder {
        // The leading 4-byte id moves the Geom members off offset 0: bounds starts at 4 and points
        // at 4 + 24 = 28.
        int32_t id;
        Geom::Box3 bounds;
        Geom::Vec3 points[2];
    };
    // Has to come before the AddProperty calls, as the checks below expect the members to refer to
    // the registered Geom descriptors.
    ASSERT_TRUE(Geom::RegisterTypes());
    // A sample object whose address is passed along with those of its members, which is what
    // places a member within the structure. Its values play no part in the checks.
    Holder h{};
    StructInfo* info = new StructInfo(Name::FromCStr("Test::Holder"), nullptr, sizeof(Holder), alignof(Holder), nullptr);
    AddProperty(info, &h, &h.id, "id", PropEditable);
    AddProperty(info, &h, &h.bounds, "bounds", PropEditable);
    AddProperty(info, &h, &h.points, "points", PropEditable);
    TypeInfo* holder = GetGlobalTypeScope()->AddType(TypeInfo::FromStruct(info, info->name, TypeStruct, 0));
    EXPECT_EQ(info->GetProperty(1)->type, Find("Geom::Box3"));
    // points has an array type, so the registered element type is one step further, behind target.
    EXPECT_EQ(info->GetProperty(2)->type->target, Find("Geom::Vec3"));

    // Distinct numbers throughout, so a member read into the wrong place changes the result.
    Holder value{7, {{1, 2, 3}, {4, 5, 6}}, {{-1, -2, -3}, {8, 9, 10}}};
    Holder back;
    RoundTrip(holder, value, back);
    EXPECT_EQ(back.id, 7);
    // Box3 and the Vec3 array consist of floats without padding, so comparing raw bytes is exact
    // here too.
    EXPECT_EQ(std::memcmp(&back.bounds, &value.bounds, sizeof value.bounds), 0);
    EXPECT_EQ(std::memcmp(&back.points, &value.points, sizeof value.points), 0);
}

} // namespace
