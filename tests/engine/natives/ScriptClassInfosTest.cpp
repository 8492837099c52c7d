/*
 * Checks what script classes look like in the engine's reflection registry. One test compiles a
 * script with many kinds of members and compares the class records, property flags, types and
 * logged messages; the other creates an object of a script-only class, saves its package to memory
 * and loads it again. Find and Property are the lookups both tests rest on. Script classes have no
 * C++ type here, so member values are reached through the offsets and array operations in their
 * property records.
 */
#include "tests/engine/scripthost/ScriptGameStarter.h"

#include "Core/IO/MemoryStream.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/Object.h"
#include "Core/Reflect/Package.h"
#include "Core/Reflect/TypeInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

ClassInfo* Find(const char* name) { return ClassRegistry::FindClass(Name::FromCStr(name)); }

// A missing class gives null just as a missing property does, so a caller's null check covers
// both.
const PropertyInfo* Property(ClassInfo* classInfo, const char* name)
{
    return classInfo ? classInfo->FindProperty(Name::FromCStr(name), false) : nullptr;
}

// The property must not be null; the loop that uses this asserts that first.
std::string TypeNameOf(const PropertyInfo* property) { return property->type->name.ToString().CStr(); }

constexpr const char* kWeapons =
    "namespace Core { native class Object { native uint flags; } }\n"
    "[group Weapons]\n"
    "placeable class Gun : Core::Object\n"
    "{\n"
    "    [model_name] editable transient string model;\n"
    "    [desc = \"shots left\"] editable int ammo;\n"
    "    [class_name] string wrongHint;\n"
    "    char letter;\n"
    "    weak Plain plain;\n"
    "    weak Rifle better;\n"
    "    array<float> spread;\n"
    "    [vec4_color] Geom::Vec4 tint;\n"
    "    Mode mode;\n"
    "    int[3] slots;\n"
    "    Sight sight;\n"
    "}\n"
    "enum Mode { Single, Burst = 3 }\n"
    "struct Lens { float zoom; }\n"
    "struct Sight : Lens { int marks; }\n"
    "class Rifle : Gun { float range; }\n"
    "class Twin : Gun { int ammo; }\n"
    "class Plain { int x; }\n"
    "namespace Geom { struct Vec4 { float x; float y; float z; float w; } }\n"
    "namespace Engine { class Light : Core::Object { int bogus; } }\n";

} // namespace

// Script classes derived from Core::Object become reflection classes, bases
// first, with one property per own data member and the flags their
// declarations and attributes give; what cannot be reflected is reported and
// left out without stopping the binding.
TEST(ScriptClassInfos, ScriptClassesBecomeReflectionClasses)
{
    ScriptGame game(kWeapons);
    ASSERT_TRUE(game.Compiled());

    ClassInfo* gun = Find("Gun");
    ClassInfo* rifle = Find("Rifle");
    ASSERT_NE(gun, nullptr);
    ASSERT_NE(rifle, nullptr);
    EXPECT_EQ(gun->baseClass, Find("Core::Object"));
    EXPECT_EQ(rifle->baseClass, gun);
    EXPECT_TRUE(rifle->IsA(gun));
    // Rifle derives from Gun but is not declared placeable, and its flags are 0: class flags do
    // not pass to derived classes.
    EXPECT_EQ(gun->classFlags, 1u);
    EXPECT_EQ(rifle->classFlags, 0u);
    EXPECT_TRUE(gun->IsScriptClass());
    EXPECT_EQ(gun->group, Name::FromCStr("Weapons"));
    ASSERT_NE(gun->GetSourceInfo(), nullptr);
    EXPECT_EQ(gun->GetSourceInfo()->line, 3);
    EXPECT_NE(std::string(gun->GetSourceInfo()->file.CStr()).find("classes.script"), std::string::npos);

    struct Expected {
        const char* name;
        const char* type;
        int32_t flags;
    };
    // The flags add up from the declaration. ammo is only editable and has 1, so desc adds no bit;
    // model is also transient and has a model_name hint, which bring 4 and 0x1000. wrongHint stays
    // at 0 because its hint is refused, while the property itself is kept.
    for (const Expected& e : {
             Expected{ "model", "String", 1 | 4 | 0x1000 },
             Expected{ "ammo", "Int", 1 },
             Expected{ "wrongHint", "String", 0 },
             Expected{ "spread", "array<float>", 0 },
             Expected{ "tint", "Geom::Vec4", 0x4000 },
         }) {
        const PropertyInfo* property = Property(gun, e.name);
        ASSERT_NE(property, nullptr) << e.name;
        EXPECT_EQ(TypeNameOf(property), e.type) << e.name;
        EXPECT_EQ(property->flags, e.flags) << e.name;
    }
    EXPECT_STREQ(Property(gun, "ammo")->description.CStr(), "shots left");
    EXPECT_EQ(Property(gun, "spread")->type->kind, TypeArray);
    // Compares addresses: the element type must be the one Float record of the global scope, not
    // an equal copy.
    EXPECT_EQ(Property(gun, "spread")->type->target, GetGlobalTypeScope()->FindType(Name::FromCStr("Float")));
    EXPECT_EQ(Property(gun, "tint")->type->kind, TypeStruct);
    EXPECT_NE(Property(gun, "tint")->type->structure->FindProperty(Name::FromCStr("w"), false), nullptr);

    const PropertyInfo* mode = Property(gun, "mode");
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->type->kind, TypeEnum);
    ASSERT_EQ(mode->type->items.Count(), 2);
    // Single has no value in the script, so the explicit 3 of Burst is what shows that values are
    // taken from the declaration and not from the position, which would give 1.
    EXPECT_EQ(mode->type->items[1].name, Name::FromCStr("Burst"));
    EXPECT_EQ(mode->type->items[1].value, 3);
    const PropertyInfo* slots = Property(gun, "slots");
    ASSERT_NE(slots, nullptr);
    EXPECT_EQ(slots->type->kind, TypeFixedArray);
    // Three ints of 4 bytes each make 12.
    EXPECT_EQ(slots->type->size, 12u);
    EXPECT_EQ(slots->type->target, GetGlobalTypeScope()->FindType(Name::FromCStr("Int")));
    // A struct brings its bases' members first.
    const PropertyInfo* sight = Property(gun, "sight");
    ASSERT_NE(sight, nullptr);
    ASSERT_EQ(sight->type->kind, TypeStruct);
    ASSERT_EQ(sight->type->structure->GetPropertyCount(), 2);
    EXPECT_EQ(sight->type->structure->GetProperty(0)->name, Name::FromCStr("zoom"));
    EXPECT_EQ(sight->type->structure->GetProperty(1)->name, Name::FromCStr("marks"));

    // Weak references to reflection classes point at the class type.
    const PropertyInfo* better = Property(gun, "better");
    // Rifle derives from Gun and is also the target of a Gun member. Binding has to cope with this
    // circle, though bases come first.
    ASSERT_NE(better, nullptr);
    EXPECT_EQ(better->type->kind, TypePointer);
    EXPECT_EQ(better->type->flags, TypeFlagWeakRef);
    EXPECT_EQ(better->type->target, rifle->GetClassType());
    // The two failures differ: plain keeps its property although its target class is not found,
    // while letter, checked below, gets no property at all.
    ASSERT_NE(Property(gun, "plain"), nullptr);
    EXPECT_EQ(game.Logged("error: pointer class not found: `Plain'"), 1);

    EXPECT_EQ(Property(gun, "letter"), nullptr);
    EXPECT_EQ(game.Logged("cannot bind char to native RTTI"), 1);
    EXPECT_EQ(game.Logged("failed to set special native flags for Gun::wrongHint (type mismatch)"), 1);

    // Own members only; the base's stay with the base.
    EXPECT_NE(Property(rifle, "range"), nullptr);
    EXPECT_EQ(Property(rifle, "model"), nullptr);

    // An engine class keeps its name; the script class of that name is skipped.
    EXPECT_EQ(game.Logged("warning: class already exists: `Engine::Light' => skipping script class"), 1);
    EXPECT_FALSE(Find("Engine::Light")->IsScriptClass());
    // Plain does not derive from Core::Object, so it gets no class record, which is also why the
    // weak reference to it had no target.
    EXPECT_EQ(Find("Plain"), nullptr);

    // A class that repeats a saved property of its base fails validation.
    EXPECT_EQ(game.Logged("1 class validation errors (serialization will break)"), 1);

    // Stopping takes the script classes out of the registry, so the checks that use gun and rifle
    // have to come before this.
    game.Stop();
    EXPECT_EQ(Find("Gun"), nullptr);
    EXPECT_EQ(Find("Rifle"), nullptr);
}

// An object of a class written only in scripts is created by name, saved in
// a package and read back with its values.
TEST(ScriptClassInfos, PureScriptObjectsRoundTripThroughAPackage)
{
    ScriptGame game("namespace Core { native class Object { native uint flags; } }\n"
                    "class Crate : Core::Object { editable int count = 7; string label; float weight; array<int> marks; }\n");
    ASSERT_TRUE(game.Compiled());
    ClassInfo* crate = Find("Crate");
    ASSERT_NE(crate, nullptr);
    // Byte offsets from the start of the object. They serve for the saved and the loaded object
    // alike, as both have the same class.
    int32_t count = Property(crate, "count")->offset;
    int32_t label = Property(crate, "label")->offset;
    int32_t weight = Property(crate, "weight")->offset;
    const PropertyInfo* marks = Property(crate, "marks");
    ASSERT_NE(marks, nullptr);

    // Declared outside the block so that the saved bytes outlive the first package, whose pointer
    // is released at the end of the block.
    MemoryStream stream;
    {
        ObjectPtr<Core::Package> package(
            static_cast<Core::Package*>(ClassRegistry::CreateObject(Name::FromCStr("Core::Package"))));
        ASSERT_TRUE(package);
        package->name = Name::FromCStr("crates");
        Core::Object* object = package->CreateObject(Name::FromCStr("Crate"), false);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->GetClass(), crate);
        EXPECT_NE(object->flags & 0x40000000u, 0u);
        char* bytes = reinterpret_cast<char*>(object);
        // The script's initial value is already there. Writing 42 over it lets the check after
        // loading tell a restored value from a freshly initialised one.
        EXPECT_EQ(*reinterpret_cast<int32_t*>(bytes + count), 7);
        *reinterpret_cast<int32_t*>(bytes + count) = 42;
        *reinterpret_cast<String*>(bytes + label) = String::StringFromCStr("fragile");
        *reinterpret_cast<float*>(bytes + weight) = 2.5f;
        // The array grows through the script program, as a load does.
        for (int32_t value : { 3, 1, 4 }) {
            int32_t item = value;
            marks->type->arrayOps(ArrayOpAppend, bytes + marks->offset, &item, 0);
        }
        // Three appends to a new array give 3, so it started out empty.
        EXPECT_EQ(marks->type->arrayOps(ArrayOpCount, bytes + marks->offset, nullptr, 0), 3u);
        ASSERT_TRUE(Core::Package::Save(package.Get(), &stream, false, false));
    }
    ObjectPtr<Core::Package> loaded(
        static_cast<Core::Package*>(ClassRegistry::CreateObject(Name::FromCStr("Core::Package"))));
    MemoryStream input(stream.GetData(), stream.DataSize());
    ASSERT_TRUE(Core::Package::Load(loaded.Get(), &input));
    // Only the crate was created in the package, so it must be the single child.
    ASSERT_EQ(loaded->children.Count(), 1);
    Core::Object* object = loaded->children[0].Get();
    ASSERT_NE(object, nullptr);
    // The game is still running, so the loaded object can get the very class record the first one
    // had.
    EXPECT_EQ(object->GetClass(), crate);
    char* bytes = reinterpret_cast<char*>(object);
    EXPECT_EQ(*reinterpret_cast<int32_t*>(bytes + count), 42);
    EXPECT_STREQ(reinterpret_cast<String*>(bytes + label)->CStr(), "fragile");
    // 2.5 is exact in binary floating point, so a plain comparison is enough.
    EXPECT_EQ(*reinterpret_cast<float*>(bytes + weight), 2.5f);
    void* container = bytes + marks->offset;
    ASSERT_EQ(marks->type->arrayOps(ArrayOpCount, container, nullptr, 0), 3u);
    // The values are not sorted, so the loop also shows that the order survived.
    const int32_t expected[] = { 3, 1, 4 };
    for (int32_t i = 0; i < 3; i++) {
        // Reset in each round, so a read that writes nothing cannot pass with the previous
        // element.
        int32_t item = 0;
        marks->type->arrayOps(ArrayOpGet, container, &item, i);
        EXPECT_EQ(item, expected[i]) << i;
    }
}
