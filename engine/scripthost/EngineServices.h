// Engine services that start-up, shutdown and the script host call at fixed
// points: the engine's native classes in the reflection registry, the
// console, the natives, structs and classes offered to scripts, the
// reflection classes made for script classes and the script events of the
// engine classes. Each has its final signature; those whose work is not
// part of the engine yet do nothing. Declared here, below the host that
// calls them; defined beside what they reach (the console's and the script
// events' in engine/startup/EngineServices.cpp, the classes' and natives'
// with them).
#pragma once

#include <cstdint>

class EngineRoot;
class ScriptModule;

// The engine classes in the reflection registry, base classes first;
// unregistered in reverse order.
void RegisterNativeClasses();
void UnregisterNativeClasses();

// The console (EngineConsole.h): its log ring, which also hands every log
// message to the connected debuggers, and its commands.
void CreateEngineConsole();
void DestroyEngineConsole();

// Registered into every new module before its sources compile.
void RegisterGlobalNatives(ScriptModule& module);
void RegisterEngineStructs(ScriptModule& module);
void RegisterEngineClasses(ScriptModule& module);

// The class binding after a successful compile. BindScriptClassInfos writes
// the script debug dumps first (ScriptDumps.h).
void BindScriptClassInfos(EngineRoot& root);
// Joins each engine class's reflection class with the compiled script class
// of the same name (both directions); a class missing on either side stays
// unlinked. Unlinking gives the classes their own method tables back before
// the module that held the script tables goes.
void LinkEngineClassInfos(EngineRoot& root);
void UnlinkEngineClassInfos(EngineRoot& root);
// The number of script classes whose serialised properties clash.
int32_t ValidateScriptClasses(EngineRoot& root);
void DeleteScriptClassInfos(EngineRoot& root);
// Looks up the script event indices of the engine's actor, physics actor,
// zone, custom render, render texture, mover and light classes.
void BindEngineScriptEvents(ScriptModule& module);
