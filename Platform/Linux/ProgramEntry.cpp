#include "Platform/Linux/ProgramEntry.h"

int32_t RunProgramMain(int argc, char** argv, ProgramMain programMain)
{
    int32_t result = 0;
    {
        // The arguments are freed before the program returns.
        Array<String> arguments;
        for (int i = 1; i < argc; i++)
            arguments.Add(String::StringFromCStr(argv[i]));
        result = programMain(arguments);
    }
    return result;
}
