/*
 * Starts the desktop's URL opener and keeps a watcher thread for each one. Open collects finished
 * watchers, finds the program and starts a new UrlLaunch, which runs the child process and waits
 * for it. The list of launches holds one reference for each watcher, given up once that thread has
 * been stopped.
 */
#include "Platform/Linux/UrlOpener.h"

#include "Core/Diag/Log.h"
#include "Core/Process/ChildProcess.h"
#include "Core/Threads/Thread.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

static const char kOpener[] = "xdg-open";

// Runs one opener to its end on its own thread. A stop request ends an
// opener that is still running.
class UrlLaunch : public Thread {
public:
    UrlLaunch(const String& openerPath, const String& openedUrl) : program(openerPath), url(openedUrl) {}
    void RequestStop() override { MarkStopRequested(); }
    void Run() override;

    String program;
    String url;
};

void UrlLaunch::Run()
{
    ChildProcess child;
    Array<String> arguments;
    arguments.Add(url);
    if (!child.Start(program, String(), arguments)) {
        Log::Printf("failed to load process %s", program.CStr());
        return;
    }
    // The opener gets no input from here; if it reads any, it meets the end of the stream.
    child.CloseInput();
    // The short waits let the thread notice a stop request while the opener is still running.
    while (!child.Wait(100))
        if (IsStopRequested()) {
            child.Terminate();
            break;
        }
}

String FindProgramOnPath(const char* name, const char* searchPath)
{
    if (!name || !name[0] || !searchPath)
        return String();
    for (const String& folder : String::StringFromCStr(searchPath).SplitCStr(":", false)) {
        if (!folder.StartsWithChar('/'))
            continue;
        String candidate = folder;
        candidate.AppendPathCStr(name);
        struct stat info;
        // A directory can also pass the X_OK test, so the regular-file check is needed too.
        if (stat(candidate.CStr(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.CStr(), X_OK) == 0)
            return candidate;
    }
    return String();
}

UrlOpener::~UrlOpener() { StopAll(); }

void UrlOpener::StopAll()
{
    for (UrlLaunch* launch : launches) {
        // Requested before Stop, so that Run terminates its child and the wait is short.
        launch->RequestStop();
        launch->Stop();
        launch->Release();
    }
    launches.Clear();
    launches.FreeStorage();
}

bool UrlOpener::Open(const String& url)
{
    CollectFinished(false);
    String program = FindProgramOnPath(kOpener, std::getenv("PATH"));
    if (program.IsEmpty()) {
        Log::Printf("failed to load process %s", kOpener);
        return false;
    }
    UrlLaunch* launch = new UrlLaunch(program, url);
    // This reference belongs to the launches list, or is released below when the thread does not
    // start.
    launch->AddRef();
    launch->SetName(String::StringFromCStr("url opener"));
    if (!launch->Start()) {
        launch->Release();
        Log::Printf("failed to load process %s", program.CStr());
        return false;
    }
    launches.Add(launch);
    return true;
}

void UrlOpener::WaitForAll() { CollectFinished(true); }

void UrlOpener::CollectFinished(bool wait)
{
    // Runs backwards, so that RemoveAt does not move an entry that has yet to be looked at.
    for (int32_t i = launches.Count() - 1; i >= 0; i--) {
        UrlLaunch* launch = launches[i];
        if (!wait && !launch->IsFinished())
            continue;
        launch->Stop();
        launch->Release();
        launches.RemoveAt(i);
    }
}
