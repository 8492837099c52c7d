// Script function pointers and delegates through a serialisation stream:
// written by name, read into fix-up lists and resolved by name in the
// running program, with the object index of version-3 streams, empty and
// unsaved delegates, version-2 streams and names that no longer resolve.
#include "engine/scripthost/ScriptReferences.h"

#include "Core/IO/MemoryStream.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/Package.h"
#include "Core/Reflect/Serialize.h"
#include "engine/scripthost/ActorScript.h"
#include "engine/classes/EngineClasses.h"
#include "engine/scripthost/EngineRoot.h"
#include "engine/scripthost/ScriptHost.h"
#include "tests/engine/scripthost/ScriptGameStarter.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Engine;

namespace {

// Walker derives from the script views of two native classes. Step adds 1 and Leap adds 10, so the
// final value of scale tells which of them ran.
constexpr const char* kScene =
    "namespace Core { native class Object { native int flags; } }\n"
    "namespace Engine { native class Actor : Core::Object { native float scale; } }\n"
    "class Walker : Engine::Actor {\n"
    "    void Step() { scale = scale + 1.0; }\n"
    "    void Leap() { scale = scale + 10.0; }\n"
    "}\n"
    "int Twice(int x) { return x * 2; }\n";

// Builds the delegate that the streams are compared with. The check is an EXPECT because ASSERT
// returns without a value and cannot stand in a function that returns one.
ScriptDelegate MethodDelegate(const char* method, Actor* object)
{
    ScriptDelegate d = {};
    EXPECT_TRUE(ActorScript::MakeMethodDelegate("Walker", method, object, d)) << method;
    return d;
}

// One stream written with one context and read back with another, both
// bound to the engine's script hooks.
struct HookedStream {
    MemoryStream stream;
    SerializeContext writer;
    SerializeContext reader;

    // Writer and reader share one version, since it decides whether an object index comes before
    // the names; a reader set to another version would take the index for part of a name.
    explicit HookedStream(int32_t version)
    {
        writer.version = version;
        reader.version = version;
        BindScriptSerializationHooks(*GetEngineRoot(), writer);
        BindScriptSerializationHooks(*GetEngineRoot(), reader);
        stream.serializeContext = &writer;
    }
    // Ends the writing: the stream goes back to its start and from here on carries the reader's
    // context.
    void StartReading()
    {
        stream.Seek(0, 0);
        stream.serializeContext = &reader;
    }
    // What a package load does between reading and completion: each object
    // fix-up's slot gets the object, found here by name.
    void PatchObjects(Core::Object* object)
    {
        // Call it after the last read and before the reader's completion, which binds a method
        // only where the object is already in place. Fix-ups that name another object keep their
        // slots as they are.
        for (const PointerFixup& fixup : reader.fixups)
            if (fixup.object == object->name)
                std::memcpy(reader.ResolveFixupSlot(fixup), &object, sizeof object);
    }
};

class ScriptReferencesTest : public ::testing::Test {
protected:
    // The game comes first, because the class Walker exists only once the scripts are compiled.
    // The name matters as well: the stream refers to the object by it, and PatchObjects looks for
    // it.
    void SetUp() override
    {
        game = std::make_unique<ScriptGame>(kScene);
        ASSERT_TRUE(game->Compiled());
        walker = ObjectPtr<Actor>(static_cast<Actor*>(ClassRegistry::CreateObject(Name::FromCStr("Walker"))));
        ASSERT_TRUE(walker);
        walker->name = Name::FromCStr("walker_1");
    }
    // The walker is released while the engine still runs, as its class comes from the game's
    // scripts.
    void TearDown() override
    {
        walker = ObjectPtr<Actor>();
        game.reset();
    }
    std::unique_ptr<ScriptGame> game;
    ObjectPtr<Actor> walker;
};

} // namespace

TEST_F(ScriptReferencesTest, DelegatesAndFunctionsComeBackByName)
{
    HookedStream io(3);
    ScriptDelegate step = MethodDelegate("Step", walker.Get());
    ScriptDelegate leap = MethodDelegate("Leap", walker.Get());
    // A copy of step that differs only in bit 2 of function. That bit keeps it from being saved,
    // so it comes back as empty as none does.
    ScriptDelegate unsaved = step;
    unsaved.function |= 2;
    ScriptDelegate none = {};
    void* twice = ScriptReferenceLookup::FunctionAddress(*GetEngineRoot(), String::StringFromCStr("Twice"));
    ASSERT_NE(twice, nullptr);
    void* nullFunction = nullptr;

    // The stream has no tags between its records, so the reads below follow the same order: four
    // delegates, then two function pointers.
    ASSERT_TRUE(io.writer.writeDelegate(&step, &io.stream));
    ASSERT_TRUE(io.writer.writeDelegate(&leap, &io.stream));
    ASSERT_TRUE(io.writer.writeDelegate(&unsaved, &io.stream));
    ASSERT_TRUE(io.writer.writeDelegate(&none, &io.stream));
    ASSERT_TRUE(io.writer.writeExternal(&twice, &io.stream));
    ASSERT_TRUE(io.writer.writeExternal(&nullFunction, &io.stream));
    // Two delegates on one object share its index; the counter moved once.
    EXPECT_EQ(io.writer.nextIndex, 2);
    // Indices start at 1, so one object leaves the counter at 2. The unsaved and the empty
    // delegate add no object.
    ASSERT_EQ(io.writer.objectIndices.Count(), 1);
    EXPECT_EQ(*io.writer.objectIndices.FindValue(walker.Get()), 1);

    io.StartReading();
    ScriptDelegate read[4] = {};
    // Both start at a value that is neither null nor a function, so a slot that completion failed
    // to write would show.
    void* functions[2] = { reinterpret_cast<void*>(1), reinterpret_cast<void*>(1) };
    for (ScriptDelegate& d : read)
        ASSERT_TRUE(io.reader.readDelegate(&d, &io.stream));
    for (void*& f : functions)
        ASSERT_TRUE(io.reader.readExternal(&f, &io.stream));
    // The six reads have used up exactly what the six writes produced.
    EXPECT_TRUE(io.stream.AtEnd());
    // Only step and leap ask for an object; the two empty delegates leave no fix-up. Both entries
    // carry the walker's index.
    ASSERT_EQ(io.reader.fixups.Count(), 2);
    EXPECT_EQ(io.reader.fixups[0].index, 1);
    EXPECT_EQ(io.reader.fixups[1].index, 1);
    // Two for the methods of step and leap and two for the function pointers. The null pointer has
    // one as well, and it is the one that fails below.
    ASSERT_EQ(io.reader.scriptFixups.Count(), 4);

    // Objects first, then completion: the methods are looked up for the objects that are now in
    // the delegates.
    io.PatchObjects(walker.Get());
    io.reader.completion(&io.reader);
    // Completion empties the list, so no fix-up is applied twice.
    EXPECT_EQ(io.reader.scriptFixups.Count(), 0);
    EXPECT_EQ(read[0].object, step.object);
    EXPECT_EQ(read[0].function, step.function);
    EXPECT_EQ(read[1].function, leap.function);
    for (int i : { 2, 3 }) {
        EXPECT_EQ(read[i].object, nullptr) << "empty delegates stay empty";
        EXPECT_EQ(read[i].function, 0u);
    }
    // The address found by name equals the one written, since the program has not changed in
    // between.
    EXPECT_EQ(functions[0], twice);
    EXPECT_EQ(functions[1], nullptr);
    EXPECT_EQ(game->Logged("function fixup failed for"), 1) << "the null name";

    // The delegate read back calls the method it named.
    walker->scale = 0;
    ASSERT_TRUE(ActorScript::RunStateDelegate(read[0]));
    ASSERT_TRUE(ActorScript::RunStateDelegate(read[1]));
    // 0 + 1 from Step + 10 from Leap. Had both delegates been bound to the same method, the result
    // would be 2 or 20.
    EXPECT_EQ(walker->scale, 11.0f);
}

// Streams written before object indices existed carry only the names; a
// name that no method has any more clears the delegate and says so; the
// skip hooks consume exactly what was written.
TEST_F(ScriptReferencesTest, VersionTwoStreamsMissingMethodsAndSkipping)
{
    struct Case {
        int32_t version;
        const char* method;
        bool resolves;
    };
    // The method that exists is tried without an index, the missing one both without and with it.
    for (const Case& c : { Case{ 2, "Leap", true }, Case{ 2, "Gone", false }, Case{ 3, "Gone", false } }) {
        HookedStream io(c.version);
        if (c.version >= 3) {
            ASSERT_TRUE(WriteVarUInt(&io.stream, 1));
        }
        ASSERT_TRUE(WriteName(&io.stream, Name()));
        // The record is written by hand so that it can name a method the scripts lack: the index
        // in version 3 only, an empty name, the object's name, the method's name and a zero byte.
        ASSERT_TRUE(WriteName(&io.stream, walker->name));
        ASSERT_TRUE(WriteName(&io.stream, Name::FromCStr(c.method)));
        ASSERT_TRUE(WriteByte(&io.stream, 0));
        // Not part of the delegate. Reading and skipping must both leave the stream just before
        // this byte.
        ASSERT_TRUE(WriteByte(&io.stream, 0x5A));

        io.StartReading();
        ScriptDelegate read = {};
        ASSERT_TRUE(io.reader.readDelegate(&read, &io.stream)) << c.version << c.method;
        int32_t marker = io.stream.GetByte();
        EXPECT_EQ(marker, 0x5A) << "the reader stopped where the delegate ended";
        // The object is supplied for the missing method too, so what fails there is the method's
        // name and nothing else.
        io.PatchObjects(walker.Get());
        // The log is shared by the cases, so the count is taken anew each time: the first "Gone"
        // moves it from 0 to 1, the second from 1 to 2.
        int32_t before = game->Logged("delegate fixup failed for function Gone");
        io.reader.completion(&io.reader);
        if (c.resolves) {
            EXPECT_EQ(read.object, static_cast<void*>(walker.Get()));
            EXPECT_EQ(read.function, MethodDelegate(c.method, walker.Get()).function);
        } else {
            // The object was patched in a moment ago; the failed lookup takes it out again, so no
            // delegate is left with an object and no method.
            EXPECT_EQ(read.object, nullptr);
            EXPECT_EQ(read.function, 0u);
            EXPECT_EQ(game->Logged("delegate fixup failed for function Gone"), before + 1);
        }

        // The same bytes skipped.
        io.stream.Seek(0, 0);
        // A context of its own, with the same version: skipping, too, has to know whether an index
        // comes first.
        SerializeContext skipper;
        skipper.version = c.version;
        BindScriptSerializationHooks(*GetEngineRoot(), skipper);
        io.stream.serializeContext = &skipper;
        ASSERT_TRUE(skipper.skipDelegate(&io.stream));
        EXPECT_EQ(io.stream.GetByte(), 0x5A);
    }

    // A function pointer's name skipped; a delegate whose object was not
    // found is left alone.
    HookedStream io(3);
    ScriptDelegate step = MethodDelegate("Step", walker.Get());
    void* twice = ScriptReferenceLookup::FunctionAddress(*GetEngineRoot(), String::StringFromCStr("Twice"));
    ASSERT_TRUE(io.writer.writeExternal(&twice, &io.stream));
    ASSERT_TRUE(io.writer.writeDelegate(&step, &io.stream));
    io.StartReading();
    // The delegate read next begins where the skipped name ends, so a skip of the wrong length
    // would spoil it.
    ASSERT_TRUE(io.reader.skipExternal(&io.stream));
    ScriptDelegate orphan = {};
    ASSERT_TRUE(io.reader.readDelegate(&orphan, &io.stream));
    // PatchObjects is left out on purpose. Step exists, yet with no object in the slot completion
    // leaves the function at 0.
    io.reader.completion(&io.reader);
    EXPECT_EQ(orphan.object, nullptr);
    EXPECT_EQ(orphan.function, 0u);
}

namespace {

// The method the delegate names moves in the program after the reload: a
// method is added in front of it.
constexpr const char* kHolderBefore =
    "namespace Core { native class Object { native uint flags; } }\n"
    "class Holder : Core::Object {\n"
    "    int hits;\n"
    "    void delegate() callback;\n"
    "    void Ring() { hits = hits + 1; }\n"
    "}\n";
// Knock takes the place in front of Ring and adds 100, so a delegate that kept an old position
// could not pass for Ring, which adds 1.
constexpr const char* kHolderAfter =
    "namespace Core { native class Object { native uint flags; } }\n"
    "class Holder : Core::Object {\n"
    "    int hits;\n"
    "    void delegate() callback;\n"
    "    void Knock() { hits = hits + 100; }\n"
    "    void Ring() { hits = hits + 1; }\n"
    "}\n";

// Scripted members have no C++ declaration, so the address is the object's start plus the offset
// in its class info. The class is asked on each call, which makes this work before and after the
// reload. An unknown name fails the test and gives null.
void* PropertyOf(Core::Object* object, const char* name)
{
    const PropertyInfo* property = object->GetClass()->FindProperty(Name::FromCStr(name), false);
    EXPECT_NE(property, nullptr) << name;
    return property ? reinterpret_cast<char*>(object) + property->offset : nullptr;
}

ObjectPtr<Core::Package> NewPackage()
{
    // Used for saving and for loading alike. The context hook binds the script hooks to the
    // context the package works with, so that the callback travels by name and not as an address.
    ObjectPtr<Core::Package> package(
        static_cast<Core::Package*>(ClassRegistry::CreateObject(Name::FromCStr("Core::Package"))));
    package->name = Name::FromCStr("level");
    package->contextHook = Delegate<void(SerializeContext*)>::FromLambda(
        [](SerializeContext* context) { BindScriptSerializationHooks(*GetEngineRoot(), *context); });
    return package;
}

} // namespace

TEST(ScriptReferencesReload, DelegateInAPackageCallsTheSameMethodAfterAReload)
{
    ScriptGame game(kHolderBefore);
    ASSERT_TRUE(game.Compiled());
    MemoryStream saved;
    ScriptDelegate before = {};
    {
        // The package is released at the end of this block, before the reload. What crosses over
        // is the saved stream and the copy in before, which serves only for comparison.
        ObjectPtr<Core::Package> package = NewPackage();
        Core::Object* holder = package->CreateObject(Name::FromCStr("Holder"), false);
        ASSERT_NE(holder, nullptr);
        ASSERT_TRUE(ActorScript::MakeMethodDelegate("Holder", "Ring", holder, before));
        // The property is known by address alone, so the delegate is copied in as bytes and copied
        // out the same way below.
        std::memcpy(PropertyOf(holder, "callback"), &before, sizeof before);
        ASSERT_TRUE(Core::Package::Save(package.Get(), &saved, false, false));
    }

    // This changes only the text on disk; the running program stays the same until ReloadScripts.
    game.Rewrite(kHolderAfter);
    ASSERT_TRUE(ReloadScripts());
    ObjectPtr<Core::Package> package = NewPackage();
    saved.Seek(0, 0);
    ASSERT_TRUE(Core::Package::Load(package.Get(), &saved));
    ASSERT_EQ(package->children.Count(), 1);
    Core::Object* holder = package->children[0].Get();
    ScriptDelegate after = {};
    std::memcpy(&after, PropertyOf(holder, "callback"), sizeof after);
    // Made from the reloaded program, as the value the loaded delegate must have.
    ScriptDelegate ring = {};
    ASSERT_TRUE(ActorScript::MakeMethodDelegate("Holder", "Ring", holder, ring));
    EXPECT_EQ(after.object, static_cast<void*>(holder));
    EXPECT_EQ(after.function, ring.function);
    EXPECT_NE(after.function, before.function) << "the method moved with the reload";
    ASSERT_TRUE(ActorScript::RunStateDelegate(after));
    // Ring ran once. Knock would have left 100.
    EXPECT_EQ(*static_cast<int32_t*>(PropertyOf(holder, "hits")), 1);
    // The text is the common part of the function and the delegate message, so neither may have
    // been logged.
    EXPECT_EQ(game.Logged("fixup failed"), 0);
}
