// Engine classes brought up for one test. The test environment registers
// Engine::MapInfo for the whole binary, so the fixture hands it to the class
// table and takes it back afterwards. CreateEngineObject<C>() makes an
// engine object by its class name, as maps and packages do.
#pragma once

#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/Object.h"
#include "engine/scripthost/EngineServices.h"
#include "engine/map/MapInfo.h"

#include <gtest/gtest.h>

class EngineClassesFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        Engine::MapInfo::RegisterClass(false);
        RegisterNativeClasses();
    }
    void TearDown() override
    {
        UnregisterNativeClasses();
        Engine::MapInfo::RegisterClass(true);
    }
};

template<class C>
ObjectPtr<C> CreateEngineObject()
{
    return ObjectPtr<C>(static_cast<C*>(ClassRegistry::CreateObject(Name::FromCStr(C::kClassName))));
}
