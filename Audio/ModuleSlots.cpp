#include "Audio/ModuleSlots.h"

#include "Audio/AudioModule.h"

int32_t ModuleForwardingObject::Operation5(intptr_t first, intptr_t second)
{
    function.Invoke(first, second);
    return 0;
}

namespace Audio {

ModuleForwardingObject* InstallForwardingObject()
{
    ModuleRecord* module = GetModule();
    if (!module)
        return nullptr;
    ModuleForwardingObject* object = new ModuleForwardingObject();
    module->secondObject = object;
    return object;
}

ModuleIdleObject* InstallIdleObject()
{
    ModuleRecord* module = GetModule();
    if (!module)
        return nullptr;
    ModuleIdleObject* object = new ModuleIdleObject();
    module->thirdObject = object;
    return object;
}

} // namespace Audio
