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

bool ScriptSourceSet::Compile()
{
    // Mode 1 (interpreted) needs no machine-code translator; resolving is
    // what tells the user whether the scripts compile.
    RefPtr<ScriptModule> fresh(new ScriptModule(1));
    fresh->onError = ScriptModule::ErrorEvent::FromLambda([](const String& message, const SourcePosition& at) {
        Log::PrintLevel(Log::LevelError, "%s(%d): %s\n", at.file.CStr(), int(at.line), message.CStr());
    });
    for (int32_t i = 0; i < paths.Count(); i++) {
        RefPtr<MemoryStream> source(new MemoryStream(texts[i].CStr(), texts[i].Length()));
        if (!fresh->AddSource(*source, paths[i]))
            return false;
    }
    if (!fresh->Compile(ScriptModule::kResolveOnly))
        return false;
    module = fresh;
    return true;
}
