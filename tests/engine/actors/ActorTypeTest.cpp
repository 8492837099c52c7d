#include "engine/classes/EngineClasses.h"

#include "Core/Containers/PooledReference.h"
#include "Core/Reflect/TypeInfo.h"
#include "tests/engine/classes/EngineClassesFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

using namespace Engine;

namespace {

class ActorType : public EngineClassesFixture {};

void DumpProperties(std::ostringstream& out, const StructInfo& scope)
{
    for (const PropertyInfo* property : scope.properties) {
        char flags[64];
        snprintf(flags, sizeof flags, " flags=0x%x bits=0x%x", uint32_t(property->flags), uint32_t(property->bits));
        out << "  " << property->name.ToString().CStr() << " : " << property->type->name.ToString().CStr() << flags;
        if (!property->description.IsEmpty())
            out << " \"" << property->description.CStr() << "\"";
        out << "\n";
    }
}

// The nested record types in the order the class scope got them, then the
// class's own properties: name, type name, flags, bit field, description.
std::string DumpClass(const ClassInfo& classInfo)
{
    std::ostringstream out;
    for (const TypeInfo* type : classInfo.types)
        if (type->kind == TypeStruct && type->structure) {
            out << "struct " << type->name.ToString().CStr() << "\n";
            DumpProperties(out, *type->structure);
        }
    out << "class " << classInfo.name.ToString().CStr() << "\n";
    DumpProperties(out, classInfo);
    return out.str();
}

// Each class property's value text on a fresh object: the reflected
// defaults, with owned records expanded.
std::string DumpValues(const ClassInfo& classInfo, const void* object)
{
    std::ostringstream out;
    for (const PropertyInfo* property : classInfo.properties)
        out << property->name.ToString().CStr() << " = "
            << PropertyInfo::ToText(property, object, true, false).CStr() << "\n";
    return out.str();
}

std::string ReadGolden(const char* name)
{
    std::ifstream file(std::string(TEST_DATA_DIR "/engine/") + name);
    std::stringstream golden;
    golden << file.rdbuf();
    return golden.str();
}

} // namespace

TEST_F(ActorType, MatchesTheGoldenDump)
{
    ASSERT_NE(Actor::StaticClass(), nullptr);
    std::string dump = DumpClass(*Actor::StaticClass());
    std::ifstream file(TEST_DATA_DIR "/engine/ActorType.txt");
    std::stringstream golden;
    golden << file.rdbuf();
    EXPECT_EQ(dump, golden.str());
}

// The editor's bit view writes bit 1 of the editor flags word and is not
// saved on its own: the word carries it.
TEST_F(ActorType, ShowAnglesIsABitOfTheEditorFlags)
{
    ObjectPtr<Actor> actor = CreateEngineObject<Actor>();
    ASSERT_TRUE(actor);
    const TypeInfo* type = Actor::StaticClass()->FindType(Name::FromCStr("Engine::Actor::EditorVars"));
    ASSERT_TRUE(type && type->structure);
    PropertyInfo* const* found = type->structure->propertyMap.FindValue(Name::FromCStr("showAngles"));
    ASSERT_NE(found, nullptr);
    const PropertyInfo* showAngles = *found;
    EXPECT_TRUE(showAngles->flags & PropTransient);
    actor->editor->flags = 0x8;
    ASSERT_TRUE(PropertyInfo::SetValueFromText(showAngles, actor->editor.Get(), "1", 1));
    EXPECT_EQ(actor->editor->flags, 0xAu);
    ASSERT_TRUE(PropertyInfo::SetValueFromText(showAngles, actor->editor.Get(), "0", 1));
    EXPECT_EQ(actor->editor->flags, 0x8u);
}

// The physics actor's and the brush's types: enums and records in the
// class scope, properties in the editor's order with their flags, and the
// defaults a fresh object shows through them.
TEST_F(ActorType, PhysActorAndBrushMatchTheirGoldenDumps)
{
    struct Case {
        ClassInfo* classInfo;
        const char* golden;
    };
    ObjectPtr<PhysActor> phys = CreateEngineObject<PhysActor>();
    ObjectPtr<Brush> brush = CreateEngineObject<Brush>();
    ASSERT_TRUE(phys && brush);
    for (const Case& c : { Case{ PhysActor::StaticClass(), "PhysActorType.txt" }, Case{ Brush::StaticClass(), "BrushType.txt" } }) {
        ASSERT_NE(c.classInfo, nullptr) << c.golden;
        std::string dump = DumpClass(*c.classInfo);
        const void* object = c.classInfo == Brush::StaticClass() ? static_cast<const void*>(brush.Get()) : phys.Get();
        for (const TypeInfo* type : c.classInfo->types)
            if (type->kind == TypeEnum) {
                dump += "enum " + std::string(type->name.ToString().CStr());
                for (const EnumItem& item : type->items)
                    dump += " " + std::string(item.name.ToString().CStr()) + "=" + std::to_string(item.value);
                dump += "\n";
            }
        dump += DumpValues(*c.classInfo, object);
        EXPECT_EQ(dump, ReadGolden(c.golden)) << c.golden;
    }
}

namespace {

// The pool each owned record of a physics actor comes from.
template<class T>
Pool* PoolOf(const PooledPtr<T>&)
{
    return &PooledReferencePool(sizeof(T), alignof(T));
}

std::map<Pool*, uint64_t> CountRecordPools(const PhysActor& a)
{
    Pool* pools[] = { PoolOf(a.localToWorld), PoolOf(a.worldToLocal), PoolOf(a.timers), PoolOf(a.editor),
                      PoolOf(a.renderInfo), PoolOf(a.ambientSound), PoolOf(a.corona), PoolOf(a.state_info),
                      PoolOf(a.state_stack), PoolOf(a.state_threads), PoolOf(a.collision), PoolOf(a.physics),
                      PoolOf(a.movement), PoolOf(a.rigid), PoolOf(a.controller), PoolOf(a.senses),
                      PoolOf(a.basedActors), PoolOf(a.inventory), PoolOf(a.health), PoolOf(a.think),
                      PoolOf(a.startLerpInfo) };
    std::map<Pool*, uint64_t> records;
    for (Pool* pool : pools)
        records[pool]++;
    return records;
}

} // namespace

// A physics actor takes each owned record from the shared pool of the
// record's size and gives it back when destroyed.
TEST_F(ActorType, OwnedRecordsComeFromTheirSizesPools)
{
    ObjectPtr<PhysActor> first = CreateEngineObject<PhysActor>();
    ASSERT_TRUE(first);
    std::map<Pool*, uint64_t> records = CountRecordPools(*first.Get());
    std::map<Pool*, uint64_t> before;
    for (const auto& entry : records) {
        EXPECT_STREQ(entry.first->GetName(), "pooled_reference");
        before[entry.first] = entry.first->GetItemCount();
    }
    {
        ObjectPtr<PhysActor> second = CreateEngineObject<PhysActor>();
        for (const auto& entry : records)
            EXPECT_EQ(entry.first->GetItemCount(), before[entry.first] + entry.second) << entry.first->GetItemSize();
        EXPECT_EQ(second->health->health, 100.0f) << "records are built with their defaults";
    }
    for (const auto& entry : records)
        EXPECT_EQ(entry.first->GetItemCount(), before[entry.first]) << entry.first->GetItemSize();
}
