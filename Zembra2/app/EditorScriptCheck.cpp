// The check compile of the game scripts while the user types: a snapshot of
// the open script tabs taken on the main thread, a compile of every script
// on a worker (the snapshot's text replacing the file of an open tab), and
// the result handed back to the main thread, where it becomes the editor's
// compiled module.
#include "Zembra2/app/EditorApp.h"

#include "Core/Threads/ParallelFor.h"
#include "Core/Text/StringSort.h"
#include "Core/Vfs/Vfs.h"
#include "Core/Diag/Log.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Zembra2/app/EditorTextFiles.h"
#include "Zembra2/app/ScriptSourceSet.h"
#include "engine/startup/Engine.h"
#include "script/vm/ScriptCodeAssist.h"

#include <cstdlib>
#include <cstring>

namespace {

// The whole file read through the file system as text; empty when it cannot
// be read (the compile then reports what is missing).
String ReadScriptFile(const String& path)
{
    RefPtr<VfsFile> file(new VfsFile());
    if (!file->Open(path, 1, 7))
        return String();
    Array<uint8_t> bytes;
    if (!file->ReadAll(bytes, 0, INT32_MAX))
        return String();
    return String::StringFromChars(reinterpret_cast<const char*>(bytes.Data()), bytes.Count());
}

}  // namespace

bool EditorApp::StartScriptCheck()
{
    if (scriptCheckJob && !scriptCheckJob->IsDone()) {
        if (scriptCheckCountdown < 0.0f)
            scriptCheckCountdown = 1.0f;
        return false;
    }
    scriptCheckCountdown = -1.0f;
    SnapshotScriptTabs();
    JobSystem* jobs = GetJobSystem();
    if (!jobs) {
        // No job system (tools and tests): the check runs here; a job that
        // was never added would never count as done.
        CompileScripts(false);
        return true;
    }
    scriptCheckJob = RefPtr<Job>(Job::Allocate());
    scriptCheckJob->work = Job::Work::FromLambda([this](Job*) { CompileScripts(false); });
    jobs->Add(scriptCheckJob.Get(), JobBackground);
    return true;
}

void EditorApp::SnapshotScriptTabs()
{
    MutexLock held(&scriptSnapshotMutex);
    scriptGeneration++;
    scriptSnapshotGeneration = scriptGeneration;
    scriptSnapshotPaths.Clear();
    scriptSnapshotTexts.Clear();
    if (snapshotScriptTabs.IsBound())
        snapshotScriptTabs.Invoke(scriptGeneration);
}

bool EditorApp::CompileScripts(bool parallel)
{
    RefPtr<ScriptSourceSet> sources(new ScriptSourceSet());
    Vfs* vfs = GetVfs();
    Array<String> files;
    if (vfs)
        files = vfs->ListFiles(String::StringFromCStr("scripts/*.script"), true);
    Array<String> snapshotPaths, snapshotTexts;
    int64_t generation = 0;
    {
        MutexLock held(&scriptSnapshotMutex);
        snapshotPaths = static_cast<Array<String>&&>(scriptSnapshotPaths);
        snapshotTexts = static_cast<Array<String>&&>(scriptSnapshotTexts);
        scriptSnapshotPaths.Clear();
        scriptSnapshotTexts.Clear();
        generation = scriptSnapshotGeneration;
    }
    SortStrings(files);
    // The first check runs while the engine compiles the same files at
    // start-up, which logs their errors itself: this check keeps its own
    // until the main thread knows whether that compile failed.
    sources->logErrors = generation != 1;
    Array<String> texts;
    texts.Resize(files.Count());
    auto readOne = [&](int32_t i) {
        for (int32_t k = 0; k < snapshotPaths.Count(); k++)
            if (snapshotPaths[k] == files[i]) {
                texts[i] = snapshotTexts[k];
                return;
            }
        texts[i] = ReadScriptFile(files[i]);
    };
    if (parallel)
        ParallelFor::Run(ParallelFor::IndexBody::FromLambda([&](int32_t i, int32_t) { readOne(i); }), files.Count(), 1);
    else
        for (int32_t i = 0; i < files.Count(); i++)
            readOne(i);
    for (int32_t i = 0; i < files.Count(); i++)
        sources->AddSource(files[i], texts[i]);
    bool ok = sources->Compile();
    RefPtr<ScriptCodeAssist> assist;
    if (ok) {
        // The completion lists and go to definition read a resolved tree of
        // the same texts, so the windows' line numbers of this check fit it.
        assist = new ScriptCodeAssist();
        for (int32_t i = 0; i < files.Count(); i++)
            assist->SetFileText(files[i], texts[i]);
        if (!assist->Rebuild())
            assist = nullptr;
    }
    if (parallel) {
        if (ok)
            AcceptCompiledScripts(sources.Get(), assist.Get(), generation);
        ShowScriptCheckResult(sources.Get(), ok);
    } else {
        RefPtr<ScriptSourceSet> result(sources);
        RunOnMainThread(Delegate<void()>::FromLambda([this, result, assist, generation, ok]() {
            if (ok)
                AcceptCompiledScripts(result.Get(), assist.Get(), generation);
            ShowScriptCheckResult(result.Get(), ok);
        }));
    }
    return ok;
}

void EditorApp::ShowScriptCheckResult(const ScriptSourceSet* checked, bool ok)
{
    lastScriptCheck = RefPtr<ScriptSourceSet>(const_cast<ScriptSourceSet*>(checked));
    // Errors the start-up check kept back reach the log unless the engine's
    // own start-up compile of the same files failed, which logged them.
    if (!checked->logErrors && !(initialized && !GetScriptsCompiled()))
        for (const ScriptSourceSet::Error& error : checked->GetErrors())
            ScriptSourceSet::LogError(error);
    for (const ScriptSourceSet::Error& error : checked->GetErrors()) {
        bool known = false;
        for (const String& file : scriptFilesWithErrors)
            known = known || file == error.file;
        if (!known)
            scriptFilesWithErrors.Add(error.file);
    }
    // A failed compile stops early, so only a clean one says a file is good.
    if (ok) {
        for (const String& file : scriptFilesWithErrors)
            Log::Printf("%s: fixed", file.CStr());
        scriptFilesWithErrors.Clear();
    }
    for (int32_t i = 0; i < textWindows.Count(); i++)
        if (textWindows.KeyAt(i).EndsWithCStr(".script"))
            MarkScriptErrors(textWindows.KeyAt(i), textWindows.ValueAt(i).edit);
}

void EditorApp::MarkScriptErrors(const String& windowPath, CodeEdit* edit)
{
    if (!edit || !lastScriptCheck)
        return;
    edit->ClearMarkers();
    for (const ScriptSourceSet::Error& error : lastScriptCheck->GetErrors())
        if (ResolveTextWindowPath(error.file) == windowPath)
            edit->AddMarker(error.line, error.column, error.message, -1);
}

// The check's lines read "<file>(<line>): <message>" and the engine's
// compile's "<file> <line>(<column>): <message>", after the log's time
// stamp; the file is the last word before the line number.
void EditorApp::OpenConsoleLineSource(const String& text)
{
    const char* s = text.CStr();
    const char* found = std::strstr(s, ".script(");
    const bool engineForm = !found;
    if (engineForm)
        found = std::strstr(s, ".script ");
    if (!found)
        return;
    const char* open = found + 7;
    const char* start = found;
    while (start > s && start[-1] != ' ' && start[-1] != '\t' && start[-1] != ']')
        start--;
    char* end = nullptr;
    long line = std::strtol(open + 1, &end, 10);
    if (end == open + 1 || *end != (engineForm ? '(' : ')') || line < 1 || line > INT32_MAX)
        return;
    FileLocation location;
    location.column = 1;
    location.line = int32_t(line);
    location.path = String::StringFromChars(start, int32_t(open - start));
    OpenTextWindow(location, false, false);
}

void EditorApp::AcceptCompiledScripts(ScriptSourceSet* compiled, ScriptCodeAssist* assist, int64_t generation)
{
    compiledScripts = RefPtr<ScriptSourceSet>(compiled);
    if (assist)
        SetScriptAssist(assist);
    if (commitScriptTabs.IsBound())
        commitScriptTabs.Invoke(generation);
}
