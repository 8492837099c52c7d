#include "Zembra2/app/ScriptSourceSet.h"

#include "Core/IO/MemoryStream.h"
#include "Core/Diag/Log.h"
#include "script/vm/ScriptModule.h"
#include "script/vm/ScriptProgram.h"

ScriptSourceSet::ScriptSourceSet() = default;
ScriptSourceSet::~ScriptSourceSet() = default;

void ScriptSourceSet::AddSource(const String& path, const String& text)
{
    paths.Add(path);
    texts.Add(text);
}

static void LogScriptError(const String& message, const SourcePosition& at)
{
    Log::PrintLevel(Log::LevelError, "%s(%d): %s\n", at.file.CStr(), int(at.line), message.CStr());
}

bool ScriptSourceSet::Compile()
{
    // Mode 1 (interpreted) needs no machine-code translator; resolving is
    // what tells the user whether the scripts compile.
    RefPtr<ScriptModule> fresh(new ScriptModule(1));
    errors.Clear();
    fresh->onError = ScriptModule::ErrorEvent::FromLambda([this](const String& message, const SourcePosition& at) {
        LogScriptError(message, at);
        errors.Add(Error{ at.file, int32_t(at.line), int32_t(at.column), message });
    });
    bool ok = true;
    for (int32_t i = 0; ok && i < paths.Count(); i++) {
        RefPtr<MemoryStream> source(new MemoryStream(texts[i].CStr(), texts[i].Length()));
        ok = fresh->AddSource(*source, paths[i]);
    }
    ok = ok && fresh->Compile(ScriptModule::kResolveOnly);
    // The module may outlive this set: later reports only go to the log.
    fresh->onError = ScriptModule::ErrorEvent::FromLambda(
        [](const String& message, const SourcePosition& at) { LogScriptError(message, at); });
    if (ok)
        module = fresh;
    return ok;
}
