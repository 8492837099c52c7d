// The check compile of the game scripts while the user types: a snapshot of
// the open script tabs taken on the main thread, a compile of every script
// on a worker (the snapshot's text replacing the file of an open tab), and
// the result handed back to the main thread, where it becomes the editor's
// compiled module.
#include "Zembra2/app/EditorApp.h"

#include "Core/Threads/ParallelFor.h"
#include "Core/Text/StringSort.h"
#include "Core/Vfs/Vfs.h"
#include "script/vm/ScriptCodeAssist.h"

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
    if (!ok)
        return false;
    // The completion lists and go to definition read a resolved tree of
    // the same texts, so the windows' line numbers of this check fit it.
    RefPtr<ScriptCodeAssist> assist(new ScriptCodeAssist());
    for (int32_t i = 0; i < files.Count(); i++)
        assist->SetFileText(files[i], texts[i]);
    if (!assist->Rebuild())
        assist = nullptr;
    if (parallel) {
        AcceptCompiledScripts(sources.Get(), assist.Get(), generation);
    } else {
        RefPtr<ScriptSourceSet> result(sources);
        RunOnMainThread(Delegate<void()>::FromLambda([this, result, assist, generation]() {
            AcceptCompiledScripts(result.Get(), assist.Get(), generation);
        }));
    }
    return true;
}

void EditorApp::AcceptCompiledScripts(ScriptSourceSet* compiled, ScriptCodeAssist* assist, int64_t generation)
{
    compiledScripts = RefPtr<ScriptSourceSet>(compiled);
    if (assist)
        SetScriptAssist(assist);
    if (commitScriptTabs.IsBound())
        commitScriptTabs.Invoke(generation);
}
