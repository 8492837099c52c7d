/*
 * Checks the conversion of property values to text and back, and the two ways of reaching a value
 * nested inside an object. Each test works on a fresh Thing: it either sets fields directly and
 * reads their text, or sets them from text and prints them again. PropertyPath is built step by
 * step from elements that carry offsets, while FindPropertyByPath takes a dotted name and keeps
 * the paths it has looked up in the class's cache. Both give a null address when a step can't be
 * followed.
 */
#include "ReflectionFixture.h"

#include "Core/Reflect/ValueText.h"

#include <cstring>

using namespace ReflectionTest;

namespace {

class ValueTextTest : public ReflectionFixture {
protected:
    void SetUp() override
    {
        ReflectionFixture::SetUp();
        thing = static_cast<Thing*>(ClassRegistry::CreateObject(N("Test::Thing")));
        // The raw pointer keeps the tests short, and this reference is what holds the object for
        // the length of the test.
        hold = thing;
    }
    void TearDown() override
    {
        // The reference is dropped while the fixture is still up, before the base class takes its
        // own state down.
        hold = nullptr;
        ReflectionFixture::TearDown();
    }
    // With expand false an array prints as "..." instead of its elements. With editableOnly a
    // structure leaves out the fields that aren't editable.
    std::string Text(const char* property, bool expand = true, bool editableOnly = false)
    {
        return PropertyInfo::ToText(thingClass->FindProperty(N(property), true), thing, expand, editableOnly).CStr();
    }
    bool Set(const char* property, const char* text)
    {
        return PropertyInfo::SetValueFromText(thingClass->FindProperty(N(property), true), thing, text, int32_t(std::strlen(text)));
    }

    Thing* thing = nullptr;
    ObjectPtr<Thing> hold;
};

TEST_F(ValueTextTest, PrintsEveryKind)
{
    thing->flag = true;
    thing->sbyteValue = -5;
    thing->uintValue = 4000000000u;
    thing->ulongValue = 18000000000000000000ull;
    thing->longValue = -9000000000ll;
    thing->floatValue = 1.0f / 3.0f;
    thing->doubleValue = 2.5;
    thing->nameValue = N("Lamp7");
    thing->text = String::StringFromCStr("hello");
    thing->mode = Mode::Broken;
    thing->point = Point{1, 2};
    thing->ints.Add(3);
    thing->ints.Add(4);
    thing->bitWord = 0x5A;
    thing->ownPoint = Point{7, 8};
    struct Case { const char* property; const char* text; };
    // Floats print with six significant digits. The word 0x5A splits into 10 for lowBits and 5 for
    // highBits. An Info with an empty name, a zero count and no elements still prints its
    // separators, as "{, 0, []}".
    for (const Case& c : {Case{"flag", "true"}, {"sbyteValue", "-5"}, {"uintValue", "4000000000"},
                          {"ulongValue", "18000000000000000000"}, {"longValue", "-9000000000"}, {"floatValue", "0.333333"},
                          {"doubleValue", "2.5"}, {"nameValue", "Lamp7"}, {"text", "hello"}, {"mode", "MODE_BROKEN"},
                          {"point", "{1, 2}"}, {"ints", "[3, 4]"}, {"fixed", "[0, 0, 0, 0]"}, {"strong", "null"},
                          {"lowBits", "10"}, {"highBits", "5"}, {"refPoint", "{7, 8}"}, {"callback", ""}, {"external", ""},
                          {"info", "{, 0, []}"}})
        EXPECT_EQ(Text(c.property), c.text) << c.property;
    EXPECT_EQ(Text("ints", false), "...");
    EXPECT_EQ(Text("info", true, true), "{, 0}");
    // No named value matches 5, so the text is a fixed marker and not the number.
    thing->mode = Mode(5);
    EXPECT_EQ(Text("mode"), "<invalid>");
    thing->strong = thing;
    // The address changes from run to run, so only its prefix is compared.
    EXPECT_EQ(Text("strong").substr(0, 2), "0x");
    // The object must not keep a strong pointer to itself, or it would still be referenced after
    // TearDown lets go of it.
    thing->strong = nullptr;
}

TEST_F(ValueTextTest, ParsesByKind)
{
    struct Case { const char* property; const char* text; bool ok; const char* printed; };
    // All rows write to the same object, so their order matters: "YES" is refused and the false
    // from the row before remains, just as MODE_AJAR leaves MODE_OPEN in place. A byte keeps the
    // low 8 bits, so 300 becomes 300 - 256 = 44. Text stops at the line break.
    for (const Case& c : {Case{"flag", "yes", true, "true"}, {"flag", "no", true, "false"}, {"flag", "YES", false, "false"},
                          {"intValue", "-5", true, "-5"}, {"uintValue", "-5", false, "0"}, {"uintValue", "0x10", true, "16"},
                          {"floatValue", "3", true, "3"}, {"floatValue", "-2.5", true, "-2.5"}, {"doubleValue", "1e3", true, "1000"},
                          {"byteValue", "300", true, "44"}, {"mode", "MODE_OPEN", true, "MODE_OPEN"},
                          {"mode", "MODE_AJAR", false, "MODE_OPEN"}, {"nameValue", "Light 4", true, "Light 4"},
                          {"text", "two words\nnext", true, "two words"}, {"point", "{1, 2}", false, "{0, 0}"},
                          {"ints", "[1]", false, "[]"}, {"highBits", "3", true, "3"}, {"lowBits", "15", true, "15"},
                          {"refPoint", "1", false, "{0, 0}"}})
    {
        EXPECT_EQ(Set(c.property, c.text), c.ok) << c.property << " " << c.text;
        EXPECT_EQ(Text(c.property), c.printed) << c.property << " " << c.text;
    }
    // Writing 3 to highBits gave 0x30, and writing 15 to lowBits then filled the low four bits
    // without touching the others.
    EXPECT_EQ(thing->bitWord, 0x3Fu);
}

TEST_F(ValueTextTest, PropertyPaths)
{
    thing->infos.Add(Info{});
    thing->infos.Add(Info{});
    thing->infos[1].count = 4;
    const TypeInfo* infoType = GetGlobalTypeScope()->FindType(N("Test::Info"));
    auto element = [&](int32_t index) {
        // An array element has no name to look up, so the step brings its own PropertyInfo, and
        // its offset counts bytes from the start of the array's data.
        PropertyPathElement e{Name(), TypeStruct, int32_t(index * sizeof(Info)), new PropertyInfo{0, 0, const_cast<TypeInfo*>(infoType), Name(), String(), 0}};
        return e;
    };
    PropertyPath path;
    PropertyPathElement infos{N("infos"), TypeArray, 0, nullptr};
    infos.offset = thingClass->FindProperty(N("infos"), false)->offset;
    path.Append(infos);
    PropertyPathElement second = element(1);
    path.Append(second);
    // Append takes over the PropertyInfo and clears the caller's pointer, so the element has to be
    // a named variable and has a single owner afterwards.
    EXPECT_EQ(second.ownProperty, nullptr);
    PropertyPathElement count{N("count"), TypeInt, infoType->structure->FindProperty(N("count"), false)->offset, nullptr};
    path.Append(count);
    const PropertyInfo* resolved = path.Resolve(thing);
    ASSERT_NE(resolved, nullptr);
    EXPECT_EQ(resolved->name, N("count"));
    // The address is built up step by step: the array inside the object, then its data plus 1 *
    // sizeof(Info), then the offset of count within Info.
    EXPECT_EQ(path.GetValueAddress(thing, 0), &thing->infos[1].count);
    EXPECT_TRUE(path.SetValueFromText(thing, "12"));
    EXPECT_EQ(thing->infos[1].count, 12);

    // An index at or past the array's count gives no address.
    PropertyPath beyond;
    PropertyPathElement infos2 = infos;
    beyond.Append(infos2);
    // The array holds two elements, so index 2 is the first one out of range.
    PropertyPathElement third = element(2);
    beyond.Append(third);
    PropertyPathElement count2 = count;
    beyond.Append(count2);
    EXPECT_EQ(beyond.GetValueAddress(thing, 0), nullptr);
    EXPECT_FALSE(beyond.SetValueFromText(thing, "1"));
    thing->infos.Clear();
    // The same path worked before the array was cleared, so the count is checked on every call and
    // not once when the path is built.
    EXPECT_EQ(path.GetValueAddress(thing, 0), nullptr);

    PropertyPath missing;
    PropertyPathElement nothing{N("nothing"), TypeInt, 0, nullptr};
    missing.Append(nothing);
    EXPECT_EQ(missing.Resolve(thing), nullptr);
}

TEST_F(ValueTextTest, DottedPaths)
{
    thing->ownPoint = Point{5, 6};
    TypeInfo* type = nullptr;
    void* address = ClassInfo::FindPropertyByPath(thingClass, thing, N("refPoint.y"), &type);
    EXPECT_EQ(address, &thing->ownPoint.y);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->kind, TypeFloat);
    EXPECT_EQ(ClassInfo::FindPropertyByPath(thingClass, thing, N("point.x"), &type), &thing->point.x);
    EXPECT_EQ(ClassInfo::FindPropertyByPath(thingClass, thing, N("name"), &type), &thing->name);
    // Point has no z. The failed lookup gives null but still takes a place in the cache, as the
    // count below shows.
    EXPECT_EQ(ClassInfo::FindPropertyByPath(thingClass, thing, N("point.z"), &type), nullptr);
    EXPECT_EQ(ClassInfo::FindPropertyByPath(thingClass, nullptr, N("point.x"), &type), nullptr);
    // The second lookup comes from the cache.
    EXPECT_EQ(ClassInfo::FindPropertyByPath(thingClass, thing, N("refPoint.y"), &type), &thing->ownPoint.y);
    // The four entries are refPoint.y, point.x, name and point.z. Repeated paths add nothing.
    EXPECT_EQ(thingClass->pathCache.Count(), 4);
    thing->refPoint.target = nullptr;
    // The path is already cached, yet the reference is read anew, so a null target gives null and
    // not the earlier address.
    EXPECT_EQ(ClassInfo::FindPropertyByPath(thingClass, thing, N("refPoint.y"), &type), nullptr);
    thing->refPoint.target = &thing->ownPoint;
}

} // namespace
