// The autosave of the open maps: a countdown per map on the frame tick, a
// copy of the map made on the main thread, and a background job that saves
// the copy into memory, compares its MD5 with the last autosave's and
// writes it under "<base>/autosave/" only when it changed. One autosave runs
// at a time; its completion comes back through the main-thread queue.
#include "Zembra2/app/EditorApp.h"

#include "Core/Crypto/HashStream.h"
#include "Core/IO/FileSystem.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Diag/Log.h"
#include "Core/Threads/JobSystem.h"
#include "Gui/ProgressDialog.h"
#include "editor/map/EdMap.h"
#include "editor/map/EdMapFile.h"
#include "engine/map/MapInfo.h"

#include <algorithm>
#include <string>

// The map's own name: the last part of its path without the extension, or
// "*new" (the title the first map shows) when it has no path yet. The name
// becomes a file name inside the autosave folder, so whatever could lead out
// of it (separators, a drive colon, "..") is made "_" like the "*".
static String AutosaveName(const String& mapPath)
{
    String path = mapPath.GetNormalizedPath();
    int32_t slash = std::max(path.FindLastChar('/'), path.FindLastChar('\\'));
    String name = path.Mid(slash + 1, -1);
    int32_t extension = name.FindExtension();
    if (extension >= 0)
        name = String::StringFromChars(name.CStr(), extension);
    if (name.IsEmpty() || name.EqualsCStr("."))
        name = String::StringFromCStr("*new");
    const std::string given(name.CStr());
    std::string safe(given);
    for (size_t i = 0; i < safe.size(); i++) {
        char c = given[i];
        bool dots = c == '.' && ((i > 0 && given[i - 1] == '.') || (i + 1 < given.size() && given[i + 1] == '.'));
        if (c == '*' || c == '/' || c == '\\' || c == ':' || dots)
            safe[i] = '_';
    }
    return String::StringFromCStr(safe.c_str());
}

String EditorApp::AutosavePath(const String& mapPath)
{
    String folder = GetBaseFolder();
    folder.AppendPathCStr("autosave");
    folder.AppendPath(String::Printf("autosave_%s.xmap", AutosaveName(mapPath).CStr()));
    return folder;
}

float& EditorApp::AutosaveCountdown(EdMap* map)
{
    for (AutosaveTimer& timer : autosaveTimers)
        if (timer.map == map)
            return timer.countdown;
    autosaveTimers.Add(AutosaveTimer{ map, -1.0f });
    return autosaveTimers.Last().countdown;
}

void EditorApp::RestartAutosave(EdMap* map)
{
    for (AutosaveTimer& timer : autosaveTimers)
        if (timer.map == map)
            timer.countdown = -1.0f;
}

void EditorApp::ForgetAutosave(EdMap* map)
{
    for (int32_t i = 0; i < autosaveTimers.Count(); i++)
        if (autosaveTimers[i].map == map) {
            autosaveTimers.RemoveAt(i);
            return;
        }
}

// The map's autosave interval while its countdown runs, else 0. [s]
float EditorApp::AutosaveInterval(EdMap* map)
{
    if (!autosaveReady || !map)
        return 0.0f;
    if (progressDialog && progressDialog->IsVisible())
        return 0.0f;
    // While a script reload holds a map's packages in memory, the map is
    // empty and must not be saved over its last autosave.
    if ((currentMap && currentMap->scriptReloadSnapshot) || map->scriptReloadSnapshot)
        return 0.0f;
    Core::Object* info = map->FindMapInfo();
    if (!info)
        return 0.0f;
    Engine::MapInfo::EditorVars* vars = static_cast<Engine::MapInfo*>(info)->editor.target;
    if (!vars)
        return 0.0f;
    float interval = vars->autosaveTimeSeconds;
    return interval > 0.0f ? interval : 0.0f;
}

float EditorApp::AutosaveDue(EdMap* map)
{
    float interval = AutosaveInterval(map);
    if (interval <= 0.0f)
        return kNoUpdateDue;
    float countdown = AutosaveCountdown(map);
    return std::min(countdown > 0.0f ? countdown : interval, interval);
}

bool EditorApp::TickAutosave(EdMap* map, float dt)
{
    float interval = AutosaveInterval(map);
    if (interval <= 0.0f)
        return false;
    float& countdown = AutosaveCountdown(map);
    float left = countdown > 0.0f ? countdown : interval;
    countdown = std::min(left, interval) - dt;
    if (countdown > 0.0f)
        return false;

    autosaveReady = 0;
    // The copy and the source are referenced until the completion releases
    // them on the main thread, so neither map is ever freed on a worker.
    EdMap* copy = new EdMap(&materials, &models);
    copy->AddRef();
    map->CopyTo(*copy);
    map->AddRef();
    JobSystem* jobs = GetJobSystem();
    if (!jobs) {
        // No job system (tools and tests): the save runs here.
        Autosave(copy, map);
        return true;
    }
    autosaveJob = RefPtr<Job>(Job::Allocate());
    autosaveJob->work = Job::Work::FromLambda([this, copy, map](Job*) { Autosave(copy, map); });
    jobs->Add(autosaveJob.Get(), JobBackground);
    return true;
}

// The autosave runs on a worker; the message box is made on the main thread.
void EditorApp::ReportAutosaveFailure(const String& path, const String& reason)
{
    RunOnMainThread(Delegate<void()>::FromLambda([this, path, reason]() { ShowSaveFailure(path, reason); }));
}

void EditorApp::Autosave(EdMap* copy, EdMap* source)
{
    RefPtr<MemoryStream> stream(new MemoryStream());
    // A map that does not save whole is neither hashed nor written: a partial
    // file would replace the last good autosave.
    if (!copy->Save(stream.Get())) {
        Log::PrintLevel(Log::LevelError, "unexpected failure to save map to memory stream\n");
    } else {
        // The saved bytes are copied into a hashing stream (a memory stream
        // always reads whole); the digest tells whether the map changed
        // since the last autosave.
        RefPtr<MD5Stream> hash(new MD5Stream());
        stream->Rewind();
        hash->CopyFrom(stream.Get(), -1);
        String digest = hash->GetDigestHex();
        if (digest != source->autosaveDigest) {
            String path = AutosavePath(copy->filePath);
            String folder = path;
            int32_t slash = folder.FindLastChar('/');
            if (slash > 0)
                folder = String::StringFromChars(folder.CStr(), slash);
            CreateFolder(folder);
            // The autosave is written beside the old one and moved over it
            // once whole, so an interrupted write keeps the last good copy.
            String reason;
            MapSaveResult result =
                SaveMapBytes(stream->GetData(), int32_t(stream->GetSize()), path, &reason);
            if (result == MapSaveResult::kSaved) {
                Log::Printf("autosaved %s", path.CStr());
                source->autosaveDigest = digest;
            } else {
                Log::Printf(result == MapSaveResult::kCreateFailed ? "autosave failed: can't create %s"
                                                                   : "autosave failed: can't save %s",
                            path.CStr());
                ReportAutosaveFailure(path, reason);
            }
        }
    }
    RunOnMainThread(Delegate<void()>::FromLambda([this, copy, source]() {
        copy->Release();
        source->Release();
        autosaveReady = 1;
    }));
}
