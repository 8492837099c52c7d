// libFuzzer entry of the debugger requests: each input is one request as a
// connected debugger sends it, handled by the engine with the debugger link
// on (a small game compiled in debug mode); answers go to a socket that is
// not connected. Pauses a request sets are cleared after it, as a resume
// would, since no script runs here.
#include "engine/scripthost/DebugMessages.h"
#include "fuzz/FuzzGame.h"
#include "Platform/Socket.h"
#include "script/vm/ScriptModule.h"

#include <cstddef>
#include <cstdint>

namespace {

EngineRoot* g_root = nullptr;
Socket* g_client = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_root = FuzzGame::Start(true);
    g_client = new Socket(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    String message = String::StringFromChars(reinterpret_cast<const char*>(data), int32_t(size));
    HandleDebugRequest(*g_root, *g_client, message);
    HandleDebugRequest(*g_root, *g_client, String::StringFromCStr("resume_all"));
    return 0;
}
