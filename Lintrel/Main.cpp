// The process entry of Lintrel.
#include "Lintrel/LintrelApp.h"
#include "Platform/Linux/ProgramEntry.h"

int main(int argc, char** argv)
{
    return RunProgramMain(argc, argv, &LintrelMain);
}
