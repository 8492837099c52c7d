// Benchmarks that draw on Mesa through GLX need an X server; `make bench`
// runs every benchmark bare, so without one the program starts itself again
// under xvfb-run. A marker argument stops a loop and is dropped again.
#pragma once

#include "Render/Linux/XlibHeaders.h"

#include <cstring>
#include <unistd.h>
#include <vector>

inline void RunUnderXvfbWhenHeadless(int argc, char** argv)
{
    static char kMarker[] = "--under-xvfb";
    bool marked = argc > 1 && std::strcmp(argv[1], kMarker) == 0;
    Display* display = marked ? nullptr : XOpenDisplay(nullptr);
    if (display) {
        XCloseDisplay(display);
        return;
    }
    if (marked)
        return;
    static char kXvfbRun[] = "/usr/bin/xvfb-run";
    static char kAuto[] = "-a";
    static char kServerFlag[] = "-s";
    static char kServerArgs[] = "-screen 0 1024x768x24 -noreset";
    std::vector<char*> args = { kXvfbRun, kAuto, kServerFlag, kServerArgs, argv[0], kMarker };
    args.insert(args.end(), argv + 1, argv + argc);
    args.push_back(nullptr);
    execv(kXvfbRun, args.data());
}

// Drops the marker argument that RunUnderXvfbWhenHeadless added.
inline void DropXvfbMarker(int& argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--under-xvfb") == 0) {
        for (int i = 1; i + 1 <= argc; i++)
            argv[i] = argv[i + 1];
        argc--;
    }
}
