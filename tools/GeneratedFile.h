// How the data generators under tools/ write what they make: through a safe
// save, so a failed run keeps the file that was there, then one line on
// stdout naming the file (or one on stderr saying it could not be written).
#pragma once

#include "Core/IO/File.h"
#include "Core/Text/String.h"

#include <cstdio>

// write(File*) fills the open file and answers whether every byte went out.
template<class Write>
bool WriteGeneratedFile(const String& target, Write write)
{
    File output;
    if (!output.CreateSafe(target, kShareRead) || !write(&output) || !output.Close()) {
        output.Discard();
        std::fprintf(stderr, "unable to write %s\n", target.CStr());
        return false;
    }
    std::printf("%s\n", target.CStr());
    return true;
}
