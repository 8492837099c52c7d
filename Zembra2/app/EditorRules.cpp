/*
 * Turns desktop, window, processor and mod settings into start-up values with stateless integer
 * and rounding arithmetic.
 */
#include "Zembra2/app/EditorRules.h"

#include <cmath>

// Multiplying before dividing keeps the fraction: 1920 x 1080 gives 1800 x 945.
void EditorWindowSize(int32_t desktopWidth, int32_t desktopHeight, int32_t* outWidth, int32_t* outHeight)
{
    *outWidth = desktopWidth * 15 / 16;
    *outHeight = desktopHeight * 7 / 8;
}

int32_t EditorScalePercent(int32_t windowWidth, int32_t windowHeight)
{
    int32_t largest = windowWidth > windowHeight ? windowWidth : windowHeight;
    // Adding 512 moves each step down by a third: 2559 gives 1, 2560 gives 2, 4096 gives 3. Sums
    // under 1536 would divide to 0, hence the 1.
    int32_t factor = largest + 512 >= 1536 ? (largest + 512) / 1536 : 1;
    return 100 * factor;
}

bool EditorScaleUnset(int32_t percent)
{
    return percent < 1;
}

int32_t EditorJobWorkers(bool reduceWorkload, int32_t logicalProcessors)
{
    int32_t workers = (reduceWorkload ? 8 : 10) * logicalProcessors / 10;
    // One processor at the reduced share truncates to 0, so one worker is kept.
    return workers > 1 ? workers : 1;
}

double EditorGuiCoordinate(double windowPixels, int32_t percent)
{
    // Avoids dividing by zero; the value goes back unrounded.
    if (percent < 1)
        return windowPixels;
    double v = windowPixels * 100.0 / double(percent);
    // Negatives are mirrored: -5 at 200 percent is -2.5 and gives -3, where a plain floor(v + 0.5)
    // gives -2.
    return v < 0.0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
}

// MountConfiguredFolders mounts the folders in the order returned here.
Array<String> EditorModFolders(const String& mods)
{
    Array<String> folders;
    Array<String> names = mods.SplitCStr(",;", false);
    for (int32_t i = 0; i < names.Count(); i++) {
        String folder = String::StringFromCStr("mods/");
        folder.Append(names[i]);
        folders.Add(folder);
    }
    return folders;
}
