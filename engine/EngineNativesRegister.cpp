// Registration of the engine's natives with a script module. Kept apart from
// the adapters because the module's headers and the engine classes' headers
// do not mix in one file.
#include "engine/EngineNatives.h"
#include "engine/EngineServices.h"

#include "script/vm/ScriptModule.h"

void RegisterGlobalNatives(ScriptModule& module)
{
    const EngineNative* natives = nullptr;
    int32_t count = GetGlobalNatives(&natives);
    for (int32_t i = 0; i < count; i++)
        module.RegisterNative(natives[i].name, natives[i].function);
}
