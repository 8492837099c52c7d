#include "Zembra2/app/ScriptSourceSet.h"

#include "Core/IO/MemoryStream.h"
#include "Core/Diag/Log.h"
#include "Core/Locks/Mutex.h"
#include "Core/Threads/GlobalMutex.h"
#include "engine/scripthost/EngineServices.h"
#include "script/vm/ScriptModule.h"
#include "script/vm/ScriptProgram.h"

ScriptSourceSet::ScriptSourceSet() = default;
ScriptSourceSet::~ScriptSourceSet() = default;

void ScriptSourceSet::AddSource(const String& path, const String& text)
{
    paths.Add(path);
    texts.Add(text);
}

void ScriptSourceSet::LogError(const Error& error)
{
    Log::PrintLevel(Log::LevelError, "%s(%d): %s\n", error.file.CStr(), int(error.line), error.message.CStr());
}

bool ScriptSourceSet::Compile()
{
    // Mode 1 (interpreted) needs no machine-code translator. The module is
    // the set's own: generating its code checks what name resolution cannot
    // (values missing where an expression needs one, bad initialisers) and
    // leaves the engine's running program alone. The engine's natives,
    // structs and classes are registered as in the engine's own module, so
    // the scripts' native declarations find them; nothing of it runs.
    RefPtr<ScriptModule> fresh(new ScriptModule(1));
    {
        // The engine fills one class layout table for every registration;
        // a script tab's check on the main thread may meet the background
        // one here.
        MutexLock lock(GlobalMutex::Get());
        RegisterGlobalNatives(*fresh);
        RegisterEngineStructs(*fresh);
        RegisterEngineClasses(*fresh);
    }
    errors.Clear();
    fresh->onError = ScriptModule::ErrorEvent::FromLambda([this](const String& message, const SourcePosition& at) {
        const Error error{ at.file, int32_t(at.line), int32_t(at.column), message };
        if (logErrors)
            LogError(error);
        errors.Add(error);
    });
    bool ok = true;
    for (int32_t i = 0; ok && i < paths.Count(); i++) {
        RefPtr<MemoryStream> source(new MemoryStream(texts[i].CStr(), texts[i].Length()));
        ok = fresh->AddSource(*source, paths[i]);
    }
    ok = ok && fresh->Compile(0);
    // The module may outlive this set: later reports only go to the log.
    fresh->onError = ScriptModule::ErrorEvent::FromLambda(
        [](const String& message, const SourcePosition& at) { LogError(Error{ at.file, int32_t(at.line), int32_t(at.column), message }); });
    if (ok)
        module = fresh;
    return ok;
}
