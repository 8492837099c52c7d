// libFuzzer entry of the game-script reload: each input replaces one script
// file of a running game (compiled in the default debug mode) and the engine
// reloads its scripts, compiling them and running the global constructors
// and destructors (under the set-up step budget, made small here so that an
// endless constructor costs little); the small game's own tick is called
// afterwards when the reload compiled.
#include "engine/scripthost/ScriptHost.h"
#include "fuzz/FuzzGame.h"
#include "script/vm/ScriptContext.h"
#include "script/vm/ScriptModule.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzGame::Start(false);
    CVar::SetFromText(CVarManager::Get()->Find(String::StringFromCStr("script_init_steps")), "100000");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    if (!FuzzGame::WriteBytes(FuzzGame::Path("scripts/fuzz.script"), data, int32_t(size)))
        abort();
    if (ReloadScripts()) {
        EngineRoot* root = GetEngineRoot();
        ScriptStepBudget budget(root->mainContext.Get(), 100000);
        root->mainContext->Call(String::StringFromCStr("Tick"));
    }
    return 0;
}
