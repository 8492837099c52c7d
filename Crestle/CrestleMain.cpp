// Crestle: turns a PNG (or a .tex) into a block-compressed .tex texture, a
// DDS file (-e) or a PNG (-n). See CrestleOptions.h for the command line and
// CrestleRun.h for the exit codes.
#include "Core/Core.h"
#include "Geom/GeomModule.h"
#include "Image/ImageModule.h"
#include "Crestle/CrestleOptions.h"
#include "Crestle/CrestleRun.h"

#include <cstdio>

int main(int argc, char** argv)
{
    Core::Init(nullptr);
    GeomInit();
    ImageInit();
    int code = 0;
    {
        CrestleSettings settings;
        CrestleParse parse = ParseCrestleArguments(argc, argv, settings);
        if (parse != CrestleParse::Ok) {
            PrintCrestleUsage(settings);
            // A rejected command line did nothing: say so to scripts.
            code = parse == CrestleParse::Help ? 0 : 1;
        } else {
            if (settings.verbose)
                std::puts("Crestle v1.8");
            code = RunCrestle(settings);
        }
    }
    std::fflush(stdout);
    ImageShutdown();
    GeomShutdown();
    Core::Shutdown();
    return code;
}
