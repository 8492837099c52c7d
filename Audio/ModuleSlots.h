// The two objects the audio module's record may hold in its second and
// third slots (AudioModule.h). Nothing in the system calls them yet: they
// are extension points whose operations answer 0, the first kind with a
// delegate (a no-op until bound) that its fifth operation forwards to.
// Installing one replaces and releases what the slot held.
#pragma once

#include "Core/Containers/Delegate.h"
#include "Core/Containers/RefCounted.h"

#include <cstdint>

class ModuleForwardingObject : public RefCounted {
public:
    using Function = Delegate<void(intptr_t first, intptr_t second)>;

    virtual int32_t Operation1() { return 0; }
    virtual int32_t Operation2() { return 0; }
    virtual int32_t Operation3() { return 0; }
    virtual int32_t Operation4() { return 0; }
    // Invokes the function with both arguments.
    virtual int32_t Operation5(intptr_t first, intptr_t second);

    Function function;
};

class ModuleIdleObject : public RefCounted {
public:
    virtual int32_t Operation1() { return 0; }
    virtual int32_t Operation2() { return 0; }
    virtual int32_t Operation3() { return 0; }
    virtual int32_t Operation4() { return 0; }
    virtual int32_t Operation5() { return 0; }
};

namespace Audio {

// A new object in the started module's second slot; null without a module.
ModuleForwardingObject* InstallForwardingObject();
// A new object in the started module's third slot; null without a module.
ModuleIdleObject* InstallIdleObject();

} // namespace Audio
