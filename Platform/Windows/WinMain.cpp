#include "Platform/Windows/WinMain.h"

#include "Platform/Windows/CommandLine.h"

int WinMain(HINSTANCE, HINSTANCE, char*, int)
{
    // Through String and back, as the rest of the program sees text.
    String line = String::StringFromWide(GetCommandLineW());
    Array<char16_t> wide;
    Array<String> arguments;
    SplitCommandLine(line.ToWide(wide), arguments);
    if (arguments.Count() > 0)
        arguments.RemoveAt(0);
    return EditorMain(arguments);
}
