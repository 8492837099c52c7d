// Registration of the engine's natives with a script module. Kept apart from
// the adapters because the module's headers and the engine classes' headers
// do not mix in one file.
#include "engine/classes/EngineNatives.h"
#include "engine/scripthost/EngineServices.h"

#include "engine/scripthost/ActorScript.h"

#include "engine/scripthost/EngineRoot.h"
#include "script/vm/ScriptContext.h"
#include "script/vm/ScriptModule.h"

#include <cstring>

void RegisterGlobalNatives(ScriptModule& module)
{
    const EngineNative* natives = nullptr;
    int32_t count = GetGlobalNatives(&natives);
    for (int32_t i = 0; i < count; i++)
        module.RegisterNative(natives[i].name, natives[i].function);
    ActorScript::RegisterHostNatives(module);
}

String ScriptDelegateMethodName(const void* delegate)
{
    EngineRoot* root = GetEngineRoot();
    if (!root || !root->module || !delegate)
        return String();
    ScriptDelegate value;
    memcpy(&value, delegate, sizeof value);
    String name = root->module->GetDelegateFunctionName(value);
    const char* text = name.CStr();
    const char* last = strrchr(text, ':');
    return last ? String::StringFromCStr(last + 1) : name;
}
