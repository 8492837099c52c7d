/*
 * Forwards console creation and teardown to Console, and binds a script module's actor events
 * first, then its drawing events, through ActorScript.
 */
#include "engine/EngineServices.h"

#include "Core/Diag/Log.h"
#include "engine/ActorScript.h"
#include "engine/EngineConsole.h"
#include "engine/EngineRoot.h"
#include "script/vm/ScriptModule.h"
#include "engine/ScriptDebugServer.h"

void CreateEngineConsole() { Console::Create(); }

void DestroyEngineConsole() { Console::Destroy(); }

void BindEngineScriptEvents(ScriptModule& module)
{
    ActorScript::BindActorEvents(module);
    ActorScript::BindDrawingEvents(module);
}
