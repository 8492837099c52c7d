// The process entry of Zembra2 on Linux.
#include "Zembra2/app/EditorApp.h"
#include "Platform/Linux/ProgramEntry.h"

// The Windows entry hands EditorMain a list it may change; here the list is
// a copy of the process's arguments.
static int32_t RunEditor(const Array<String>& arguments)
{
    Array<String> copy = arguments;
    return EditorMain(copy);
}

int main(int argc, char** argv)
{
    return RunProgramMain(argc, argv, &RunEditor);
}
