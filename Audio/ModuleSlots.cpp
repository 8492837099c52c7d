#include "Audio/ModuleSlots.h"

#include "Audio/AudioModule.h"

int32_t ModuleForwardingObject::Operation5(intptr_t first, intptr_t second)
{
    function.Invoke(first, second);
    return 0;
}

namespace Audio {

// A new object of the kind in the slot, which releases what it held.
template<class Object>
static Object* Install(RefPtr<RefCounted> ModuleRecord::*slot)
{
    ModuleRecord* module = GetModule();
    if (!module)
        return nullptr;
    Object* object = new Object();
    module->*slot = object;
    return object;
}

ModuleForwardingObject* InstallForwardingObject()
{
    return Install<ModuleForwardingObject>(&ModuleRecord::secondObject);
}

ModuleIdleObject* InstallIdleObject()
{
    return Install<ModuleIdleObject>(&ModuleRecord::thirdObject);
}

} // namespace Audio
