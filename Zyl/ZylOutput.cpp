/*
 * Settles where encode and decode write and whether they may. GetZylOutputPath picks the path,
 * PrepareZylOutput checks it, and CreateZylOutput opens the file only after that check has passed,
 * so a null result means nothing was created.
 */
#include "Zyl/ZylOutput.h"

#include "Core/IO/File.h"
#include "Core/IO/FileIdentity.h"

#include <cstdio>

String GetZylOutputPath(const ZylSettings& settings, const char* extension)
{
    if (!settings.outputPath.IsEmpty())
        return settings.outputPath;
    String path = settings.inputPath;
    path.SetExtension(extension);
    return path;
}

static bool IsSameFile(const String& a, const String& b)
{
    // Without both identities the answer is false, which lets an output that does not exist yet
    // pass.
    FileIdentity first;
    FileIdentity second;
    return GetFileIdentity(a, first) && GetFileIdentity(b, second) && first == second;
}

static bool AskOverwrite(const String& outputPath)
{
    RefPtr<File> probe(new File(outputPath, kFileRead, kShareAll));
    if (!probe->IsOpen())
        return true;
    probe->Close();
    std::printf("file already exists: %s\n", outputPath.CStr());
    std::puts("overwrite? (Y/N)");
    std::fflush(stdout);
    // Only y or Y agrees; Enter, end of input or any other character declines.
    int answer = std::getchar();
    if (answer == 'y' || answer == 'Y')
        return true;
    std::puts("aborting...");
    return false;
}

bool PrepareZylOutput(const ZylSettings& settings, const String& outputPath)
{
    // The finished output would replace the very file being read.
    if (IsSameFile(settings.inputPath, outputPath)) {
        std::fprintf(stderr, "input and output are the same file: %s\n", outputPath.CStr());
        return false;
    }
    // force skips only the question; the refusal above holds with it too.
    return settings.force || AskOverwrite(outputPath);
}

RefPtr<File> CreateZylOutput(const ZylSettings& settings, const String& outputPath, int32_t shareFlags)
{
    if (!PrepareZylOutput(settings, outputPath))
        return nullptr;
    RefPtr<File> output(new File());
    if (!output->CreateSafe(outputPath, shareFlags)) {
        std::printf("failed to create: %s\n", outputPath.CStr());
        return nullptr;
    }
    return output;
}
