// The configuration variables the render state and map renderer read, found
// by name in the variable manager. A variable is looked up until it is
// registered and then kept; while none is registered its default stands.
// Any thread may read.
#pragma once

#include "Core/Config/CVar.h"

#include <atomic>
#include <cstdint>

class RenderVariable {
public:
    constexpr RenderVariable(const char* variableName, int32_t defaultValue)
        : name(variableName), fallback(defaultValue), found(nullptr)
    {
    }

    // The integer value; the default while the variable is missing or not
    // an integer.
    int32_t Get()
    {
        IntCVar* variable = Find();
        return variable ? variable->value : fallback;
    }

    // The registered variable, or null.
    IntCVar* Find()
    {
        IntCVar* variable = found.load(std::memory_order_acquire);
        if (variable)
            return variable;
        CVarManager* manager = CVarManager::Get();
        CVar* any = manager ? manager->Find(String::StringFromCStr(name)) : nullptr;
        if (!any || any->GetKind() != CVAR_INT)
            return nullptr;
        variable = static_cast<IntCVar*>(any);
        found.store(variable, std::memory_order_release);
        return variable;
    }

private:
    const char* name;
    int32_t fallback;
    std::atomic<IntCVar*> found;
};
