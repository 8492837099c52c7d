// Shared set-up of the reflection tests: Core brought up (names, object
// heap, class registry, Core::Object and Core::Package among its services),
// and test classes with a member of every
// kind. Kinds 19 and 21 are written by hooks that the tests install.
#pragma once

#include "Core/Core.h"
#include "Core/Diag/Log.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/Object.h"
#include "Core/Reflect/ObjHeap.h"
#include "Core/Reflect/Package.h"
#include "Core/Reflect/Serialize.h"
#include "Core/Reflect/TypeInfo.h"
#include "Core/Text/Name.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <vector>

namespace ReflectionTest {

// The values leave a gap: 5 lies between Open and Broken without an enumerator, which the test of
// invalid enum values relies on.
enum class Mode : int32_t { Closed = 0, Open = 1, Broken = 7 };

struct Point {
    float x;
    float y;
};

struct Info {
    String label;
    int32_t count;
    Array<int32_t> values;
};

} // namespace ReflectionTest

REFLECT_TYPE_NAME(ReflectionTest::Mode, "Test::Thing::Mode")
REFLECT_TYPE_NAME(ReflectionTest::Point, "Test::Point")
REFLECT_TYPE_NAME(ReflectionTest::Info, "Test::Info")

namespace ReflectionTest {

// A class with a member of every kind.
class Thing : public Core::Object {
public:
    static constexpr const char* kClassName = "Test::Thing";

    // Plain members all get a defined value, since a save compares an instance with the default
    // object of its class: an indeterminate member would be written or left out by chance.
    Thing() : flag(false), byteValue(0), sbyteValue(0), ushortValue(0), shortValue(0), uintValue(0), intValue(0),
              ulongValue(0), longValue(0), floatValue(0), doubleValue(0), mode(Mode::Closed), point{0, 0},
              fixed{0, 0, 0, 0}, external(0), callback{nullptr, 0}, bitWord(0), transientValue(0)
    {
        // Info gives count no initial value, so it would be indeterminate without this.
        info.count = 0;
        ownPoint = Point{0, 0};
        // refPoint refers to the instance's own ownPoint, which is not registered itself, so a
        // load through refPoint ends up in ownPoint.
        refPoint.target = &ownPoint;
    }

    bool flag;
    uint8_t byteValue;
    int8_t sbyteValue;
    uint16_t ushortValue;
    int16_t shortValue;
    uint32_t uintValue;
    int32_t intValue;
    uint64_t ulongValue;
    int64_t longValue;
    float floatValue;
    double doubleValue;
    Name nameValue;
    String text;
    Mode mode;
    Point point;
    Info info;
    ObjectPtr<Thing> strong;
    WeakObjectPtr<Thing> weak;
    int32_t fixed[4];
    uint64_t external;
    Array<int32_t> ints;
    Array<Point> points;
    Array<Info> infos;
    Array<ObjectPtr<Thing>> refs;
    Array<uint8_t> bytes;
    Array<String> strings;
    Array<Name> names;
    StackArray<int32_t, 4> stackInts;
    ScriptDelegate callback;
    ValueRef<Point> refPoint;
    Point ownPoint;
    uint32_t bitWord;
    int32_t transientValue;
};

// An unrelated class, for pointers that must not take it.
class Other : public Core::Object {
public:
    static constexpr const char* kClassName = "Test::Other";
    Other() : value(0) {}
    int32_t value;
};

// Describes Point and Info to the global type scope. Members are registered with the address of a
// sample object and of the member in it, from which the offset follows: in Point, x is at 0 and y
// at 4. SetUp calls this before RegisterThing, whose properties use both structures.
inline void RegisterStructs()
{
    TypeScope* global = GetGlobalTypeScope();
    Point point{};
    StructInfo* pointInfo = new StructInfo(Name::FromCStr("Test::Point"), nullptr, sizeof(Point), alignof(Point), nullptr);
    AddProperty(pointInfo, &point, &point.x, "x", PropEditable);
    AddProperty(pointInfo, &point, &point.y, "y", PropEditable);
    // Point holds two floats and nothing that needs construction or release, so it can be plain;
    // Info holds a String and an Array and gets no such flag.
    global->AddType(TypeInfo::FromStruct(pointInfo, pointInfo->name, TypeStruct, TypeFlagPlain));

    Info info;
    StructInfo* infoInfo = new StructInfo(Name::FromCStr("Test::Info"), nullptr, sizeof(Info), alignof(Info), nullptr);
    AddProperty(infoInfo, &info, &info.label, "label", PropEditable);
    AddProperty(infoInfo, &info, &info.count, "count", PropEditable);
    AddProperty(infoInfo, &info, &info.values, "values", 0);
    global->AddType(TypeInfo::FromStruct(infoInfo, infoInfo->name, TypeStruct, 0));
}

// Builds the description in the order its parts need: the base class, then the enum and handle
// types, then the properties that use them, and the registry last, when the description is
// complete.
inline ClassInfo* RegisterThing()
{
    ClassInfo* c = ClassInfo::Make<Thing>(Core::Object::kClassName, 0);
    c->AddBasicType("Test::Thing::Mode", TypeEnum, 4, 4, 0)->AddEnumValue("MODE_CLOSED", 0)->AddEnumValue("MODE_OPEN", 1)->AddEnumValue("MODE_BROKEN", 7);
    // Kept in a variable because external is a uint64_t: going by its C++ type, it would be
    // described as a number like ulongValue. Its property below therefore passes type and offset
    // by hand.
    TypeInfo* handle = c->AddBasicType("Test::Handle", TypeExternal, 8, 8, 0);
    Thing s;
    AddProperty(c, &s, &s.flag, "flag", PropEditable);
    AddProperty(c, &s, &s.byteValue, "byteValue", PropEditable);
    AddProperty(c, &s, &s.sbyteValue, "sbyteValue", PropEditable);
    AddProperty(c, &s, &s.ushortValue, "ushortValue", PropEditable);
    AddProperty(c, &s, &s.shortValue, "shortValue", PropEditable);
    AddProperty(c, &s, &s.uintValue, "uintValue", PropEditable);
    AddProperty(c, &s, &s.intValue, "intValue", PropEditable);
    AddProperty(c, &s, &s.ulongValue, "ulongValue", PropEditable);
    AddProperty(c, &s, &s.longValue, "longValue", PropEditable);
    AddProperty(c, &s, &s.floatValue, "floatValue", PropEditable);
    AddProperty(c, &s, &s.doubleValue, "doubleValue", PropEditable);
    AddProperty(c, &s, &s.nameValue, "nameValue", PropEditable);
    AddProperty(c, &s, &s.text, "text", PropEditable | PropHintMultiline);
    AddProperty(c, &s, &s.mode, "mode", PropEditable);
    AddProperty(c, &s, &s.point, "point", PropEditable);
    AddProperty(c, &s, &s.info, "info", PropEditable);
    AddProperty(c, &s, &s.strong, "strong", PropEditable | PropHintTarget);
    AddProperty(c, &s, &s.weak, "weak", 0);
    AddProperty(c, &s, &s.fixed, "fixed", 0);
    c->AddProperty(handle, int32_t(reinterpret_cast<char*>(&s.external) - reinterpret_cast<char*>(&s)), "external", 0, nullptr, 0);
    AddProperty(c, &s, &s.ints, "ints", 0);
    AddProperty(c, &s, &s.points, "points", 0);
    AddProperty(c, &s, &s.infos, "infos", 0);
    AddProperty(c, &s, &s.refs, "refs", 0);
    AddProperty(c, &s, &s.bytes, "bytes", 0);
    AddProperty(c, &s, &s.strings, "strings", 0);
    AddProperty(c, &s, &s.names, "names", 0);
    AddProperty(c, &s, &s.stackInts, "stackInts", 0);
    AddProperty(c, &s, &s.callback, "callback", 0);
    AddProperty(c, &s, &s.refPoint, "refPoint", 0);
    // Two properties share one word. The last argument packs the first bit in its upper half and
    // the number of bits in its lower half: lowBits takes bits 0 to 3, highBits bits 4 to 11. With
    // bitWord at 0x5A, lowBits is 10 and highBits is 5.
    AddProperty(c, &s, &s.bitWord, "lowBits", 0, nullptr, (0 << 16) | 4);
    AddProperty(c, &s, &s.bitWord, "highBits", 0, nullptr, (4 << 16) | 8);
    AddProperty(c, &s, &s.transientValue, "transientValue", PropTransient);
    // EXPECT and not ASSERT, because ASSERT returns without a value, which does not compile in a
    // function that returns a pointer.
    EXPECT_TRUE(ClassRegistry::AddClass(c));
    return c;
}

inline ClassInfo* RegisterOther()
{
    ClassInfo* c = ClassInfo::Make<Other>(Core::Object::kClassName, 0);
    Other s;
    AddProperty(c, &s, &s.value, "value", PropEditable);
    EXPECT_TRUE(ClassRegistry::AddClass(c));
    return c;
}

// The hooks of kinds 19 and 21: their raw bytes.
inline void InstallHooks(SerializeContext* context)
{
    // The three hooks of a kind must move the same number of bytes, here eight, or whatever
    // follows the value would be read from the wrong place. The count is compared too, so a short
    // write is a failure.
    context->writeExternal = SerializeContext::ValueHook::FromLambda([](void* value, Stream* stream) {
        int32_t written = 0;
        return stream->Write(value, 8, written) && written == 8;
    });
    context->readExternal = SerializeContext::ValueHook::FromLambda([](void* value, Stream* stream) { return stream->ReadExact(value, 8); });
    context->skipExternal = SerializeContext::SkipHook::FromLambda([](Stream* stream) { return stream->Skip(8); });
    // The pointer in the callback travels as a raw value, so it has a meaning just within the
    // process that wrote it.
    context->writeDelegate = SerializeContext::ValueHook::FromLambda([](void* value, Stream* stream) {
        int32_t written = 0;
        return stream->Write(value, 16, written) && written == 16;
    });
    context->readDelegate = SerializeContext::ValueHook::FromLambda([](void* value, Stream* stream) { return stream->ReadExact(value, 16); });
    context->skipDelegate = SerializeContext::SkipHook::FromLambda([](Stream* stream) { return stream->Skip(16); });
}

// Captures log lines while alive: through a callback while the log is up,
// through the sink while it is not.
class LogCapture {
public:
    // Takes over the sink and tries to add a callback as well. Both hold the address of this
    // object, so it must stay in place while it captures.
    LogCapture()
    {
        previous = Log::SetSink(&Capture, this, &previousUser);
        callback.Bind(this, &Record); // bound to the object: no pooled closure
        attached = Log::AddCallback(callback);
    }
    // The callback is removed just when it was added and the log is still up, since Core may have
    // been shut down in between. The old sink comes back in either case, so nested captures must
    // end in the reverse order of their start.
    ~LogCapture()
    {
        if (attached && Log::IsInitialized())
            Log::RemoveCallback(callback);
        Log::SetSink(previous, previousUser);
    }
    bool Contains(const std::string& text) const
    {
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> lines;

private:
    static void Capture(int, const char* text, void* user) { static_cast<LogCapture*>(user)->lines.push_back(text); }
    // Lines from the log come with their "hh:mm:ss.mmm  " stamp; the
    // capture keeps the message alone, as the sink gets it.
    static void Record(LogCapture* self, int32_t, const String& message)
    {
        std::string line = message.CStr();
        // The length is checked first, so the indexes are in range. In "01:02:03.456  text" the
        // colons stand at 2 and 5, the dot at 8 and the spaces at 12 and 13, so 14 characters go
        // and "text" stays. A line of another shape is kept whole.
        if (line.size() >= 14 && line[2] == ':' && line[5] == ':' && line[8] == '.' && line.compare(12, 2, "  ") == 0)
            line.erase(0, 14);
        self->lines.push_back(line);
    }
    Log::SinkFn previous;
    void* previousUser = nullptr;
    Log::Callback callback;
    bool attached = false;
};

// Copies log lines to stderr, where a death test reads them.
inline void CopyLogToStderr()
{
    Log::AddCallback(Log::Callback::FromFunctionPointer(
        +[](int32_t, const String& message) { std::fprintf(stderr, "%s\n", message.CStr()); }));
}

// Brings Core up, registers the test classes, and checks at the end that no
// object is left alive, neither before nor after the classes go.
class ReflectionFixture : public ::testing::Test {
protected:
    // The checks end the set-up early if Core did not come up, since RegisterStructs uses the type
    // scope at once.
    void SetUp() override
    {
        Core::Init(nullptr);
        ASSERT_NE(NameTable::Global(), nullptr);
        ASSERT_NE(GetGlobalTypeScope(), nullptr);
        RegisterStructs();
        thingClass = RegisterThing();
        otherClass = RegisterOther();
    }
    void TearDown() override
    {
        // Just the default objects may remain here; an object that a test still holds or has
        // leaked makes the count too high.
        EXPECT_EQ(*ObjHeap::GetCounter(), GetDefaultObjectCount()) << "objects left alive";
        // The classes go first, as in Core::Shutdown (which finds them gone),
        // so that the default objects can be seen freed.
        ClassInit::ShutdownAll();
        ClassRegistry::Shutdown();
        EXPECT_EQ(*ObjHeap::GetCounter(), 0);
        Core::Shutdown();
    }

    static Name N(const char* text) { return Name::FromCStr(text); }

    Thing* NewThing(Core::Package* package)
    {
        return static_cast<Thing*>(package->CreateObject(N(Thing::kClassName), false));
    }

    ClassInfo* thingClass = nullptr;
    ClassInfo* otherClass = nullptr;
};

} // namespace ReflectionTest
