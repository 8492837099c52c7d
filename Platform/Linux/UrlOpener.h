// Opens URLs with the desktop's opener: "xdg-open", looked up on PATH and
// started through ChildProcess with the URL as its one argument, so no shell
// ever reads the URL. Each opener is watched by a thread of its own until it
// ends; finished watchers are collected at the next Open and at destruction.
//
// Used by the X11 application on the main thread, which calls StopAll before
// Core stops; destruction does the same for what is left.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

// The first absolute folder of the colon-separated search path that holds
// an executable regular file named name, joined with it; empty when none.
// Empty and relative entries are skipped: the current folder is never
// searched.
String FindProgramOnPath(const char* name, const char* searchPath);

class UrlLaunch;

class UrlOpener {
public:
    UrlOpener() = default;
    ~UrlOpener();
    UrlOpener(const UrlOpener&) = delete;
    UrlOpener& operator=(const UrlOpener&) = delete;

    // Starts the opener for the URL; false (and a log line) when there is no
    // opener on PATH or it could not be started.
    bool Open(const String& url);
    // Waits for every started opener to end.
    void WaitForAll();
    // Ends the openers still running and waits for their watchers.
    void StopAll();

private:
    void CollectFinished(bool wait);

    Array<UrlLaunch*> launches;
};
