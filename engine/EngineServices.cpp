#include "engine/EngineServices.h"

#include "Core/Diag/Log.h"
#include "engine/EngineRoot.h"
#include "script/vm/ScriptModule.h"
#include "engine/ScriptDebugServer.h"

static void ForwardLogToDebuggers(int32_t, const String& message) { ScriptDebugServer::BroadcastOutput(message); }

static Log::Callback ConsoleLogCallback()
{
    return Log::Callback::FromFunctionPointer(&ForwardLogToDebuggers);
}

static Log::Callback g_consoleLog;

void CreateEngineConsole()
{
    g_consoleLog = ConsoleLogCallback();
    Log::AddCallback(g_consoleLog);
}

void DestroyEngineConsole()
{
    Log::RemoveCallback(g_consoleLog);
    g_consoleLog.Reset();
}

void RegisterGlobalNatives(ScriptModule&) {}

void BindEngineScriptEvents(ScriptModule&) {}
