/*
 * Forwards engine start-up and shutdown requests to the console and, for a script module,
 * registers the actor events before the drawing events.
 */
#include "engine/scripthost/EngineServices.h"

#include "Core/Diag/Log.h"
#include "engine/scripthost/ActorScript.h"
#include "engine/startup/EngineConsole.h"
#include "engine/scripthost/EngineRoot.h"
#include "script/vm/ScriptModule.h"
#include "engine/scripthost/ScriptDebugServer.h"

void CreateEngineConsole() { Console::Create(); }

void DestroyEngineConsole() { Console::Destroy(); }

void BindEngineScriptEvents(ScriptModule& module)
{
    ActorScript::BindActorEvents(module);
    ActorScript::BindDrawingEvents(module);
}
