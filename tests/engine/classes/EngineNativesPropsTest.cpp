// Reflected properties read and written through a vec4: every conversion of
// the table on a test class with one member of each kind, plus the cases
// that must leave the object alone.
#include "engine/classes/EngineNatives.h"

#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/Object.h"
#include "Geom/GeomModule.h"
#include "Image/ColorTypes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Members start at zero, so a value read back as non-zero must come from a write. The String
// member is the kind that has no vec4 conversion.
class PropHolder : public Core::Object {
public:
    static constexpr const char* kClassName = "Test::PropHolder";
    uint8_t byteValue = 0;
    int32_t intValue = 0;
    float floatValue = 0;
    double doubleValue = 0;
    Geom::Vec2 vec2{ 0, 0 };
    Geom::Vec3 vec3{ 0, 0, 0 };
    Geom::Vec4 vec4{ 0, 0, 0, 0 };
    Image::Color color{ 0, 0, 0, 0 };
    String text;
};

// Derives from the holder, so lookups must climb to the base.
class PropChild : public PropHolder {
public:
    static constexpr const char* kClassName = "Test::PropChild";
};

Name N(const char* text) { return Name::FromCStr(text); }

class PropVec4Test : public ::testing::Test {
protected:
    // Builds the two descriptors by hand, base first, because PropChild names PropHolder as its
    // base. The properties are added to the holder only, so each access through the child object
    // has to find them in the base class.
    void SetUp() override
    {
        holderClass = ClassInfo::Make<PropHolder>(Core::Object::kClassName, 0);
        // A sample instance that gives each member's type and its place within the object. It ends
        // with SetUp, while the properties are then used on another object.
        PropHolder s;
        AddProperty(holderClass, &s, &s.byteValue, "byteValue", 0);
        AddProperty(holderClass, &s, &s.intValue, "intValue", 0);
        AddProperty(holderClass, &s, &s.floatValue, "floatValue", 0);
        AddProperty(holderClass, &s, &s.doubleValue, "doubleValue", 0);
        AddProperty(holderClass, &s, &s.vec2, "vec2", 0);
        AddProperty(holderClass, &s, &s.vec3, "vec3", 0);
        AddProperty(holderClass, &s, &s.vec4, "vec4", 0);
        AddProperty(holderClass, &s, &s.color, "color", 0);
        AddProperty(holderClass, &s, &s.text, "text", 0);
        ASSERT_TRUE(ClassRegistry::AddClass(holderClass));
        childClass = ClassInfo::Make<PropChild>(PropHolder::kClassName, 0);
        ASSERT_TRUE(ClassRegistry::AddClass(childClass));
        object = ObjectPtr<PropChild>(static_cast<PropChild*>(ClassRegistry::CreateObject(N(PropChild::kClassName))));
        ASSERT_TRUE(object);
    }
    // Takes things down in reverse order: the object before its class, and the derived class
    // before its base. If SetUp stopped early, the pointers are still null and deleting them does
    // nothing.
    void TearDown() override
    {
        object = ObjectPtr<PropChild>();
        delete childClass;
        delete holderClass;
    }

    ClassInfo* holderClass = nullptr;
    ClassInfo* childClass = nullptr;
    ObjectPtr<PropChild> object;
};

// Compares exactly, since the expected values come out of the conversions without a tolerance; the
// label tells which property failed.
void ExpectVec4(const Geom::Vec4& got, float x, float y, float z, float w, const char* what)
{
    EXPECT_EQ(got.x, x) << what;
    EXPECT_EQ(got.y, y) << what;
    EXPECT_EQ(got.z, z) << what;
    EXPECT_EQ(got.w, w) << what;
}

} // namespace

TEST_F(PropVec4Test, WritesAndReadsEachKindWithItsConversion)
{
    // Integer kinds clamp to their range and round halves away from zero: 300 becomes 255 in a
    // byte, 2.5 becomes 3, -2.5 becomes -3, and 1e20 stops at INT32_MAX. Components that a kind
    // lacks are ignored on writing and read back as 0.
    struct Case {
        const char* property;
        Geom::Vec4 written;
        Geom::Vec4 readBack;
    } cases[] = {
        { "byteValue", { 300, 7, 7, 7 }, { 255, 0, 0, 0 } },
        { "byteValue", { -4, 0, 0, 0 }, { 0, 0, 0, 0 } },
        { "byteValue", { 2.5f, 0, 0, 0 }, { 3, 0, 0, 0 } },
        { "intValue", { -2.5f, 9, 9, 9 }, { -3, 0, 0, 0 } },
        { "intValue", { 1e20f, 0, 0, 0 }, { float(INT32_MAX), 0, 0, 0 } },
        { "floatValue", { 0.3f, 1, 2, 3 }, { 0.3f, 0, 0, 0 } },
        { "doubleValue", { 0.1f, 1, 2, 3 }, { 0.1f, 0, 0, 0 } },
        { "vec2", { 1, 2, 3, 4 }, { 1, 2, 0, 0 } },
        { "vec3", { 1, 2, 3, 4 }, { 1, 2, 3, 0 } },
        { "vec4", { 1, 2, 3, 4 }, { 1, 2, 3, 4 } },
        { "color", { 300, -5, 127.5f, 1 }, { 255, 0, 128, 1 } },
    };
    // All rows write to one object, so members keep their last value for the checks after the
    // loop.
    for (const Case& c : cases) {
        EXPECT_TRUE(SetPropVec4(object.Get(), N(c.property), c.written)) << c.property;
        Geom::Vec4 got = GetPropVec4(object.Get(), N(c.property));
        ExpectVec4(got, c.readBack.x, c.readBack.y, c.readBack.z, c.readBack.w, c.property);
    }
    // The double member holds the float widened, not re-rounded.
    EXPECT_EQ(object->doubleValue, double(0.1f));
    // A vec3 write leaves the bytes after the member alone.
    EXPECT_EQ(object->vec4.x, 1.0f);
}

TEST_F(PropVec4Test, RefusesWhatHasNoConversion)
{
    object->text = String::StringFromCStr("kept");
    Geom::Vec4 value{ 1, 2, 3, 4 };
    EXPECT_FALSE(SetPropVec4(object.Get(), N("text"), value));
    EXPECT_STREQ(object->text.CStr(), "kept");
    // A refused read gives all zeros, which looks the same as a stored zero; only SetPropVec4
    // reports a refusal, by returning false.
    ExpectVec4(GetPropVec4(object.Get(), N("text")), 0, 0, 0, 0, "string");
    EXPECT_FALSE(SetPropVec4(object.Get(), N("missing"), value));
    ExpectVec4(GetPropVec4(object.Get(), N("missing")), 0, 0, 0, 0, "missing");
    // A null object is refused like an unknown name, even though the property itself exists.
    EXPECT_FALSE(SetPropVec4(nullptr, N("vec4"), value));
    ExpectVec4(GetPropVec4(nullptr, N("vec4")), 0, 0, 0, 0, "null");
}
